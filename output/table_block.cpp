#include "output/table_block.h"

#include <algorithm>

namespace orv::output {

std::span<std::uint8_t> TableBlock::record(std::size_t r) {
  if (r >= kRecords) return {};
  return std::span<std::uint8_t>(bytes_).subspan(kHeaderSize + r * kRecordSize, kRecordSize);
}

std::span<const std::uint8_t> TableBlock::record(std::size_t r) const {
  if (r >= kRecords) return {};
  return std::span<const std::uint8_t>(bytes_).subspan(kHeaderSize + r * kRecordSize, kRecordSize);
}

bool TableBlock::setPmtPackets(std::size_t r, ByteView packets) {
  if (r >= kRecords || packets.size() > kPmtRoom) return false;
  auto area = record(r).subspan(kPmtOffset, kPmtRoom);
  std::fill(area.begin(), area.end(), 0);
  std::copy(packets.begin(), packets.end(), area.begin());
  return true;
}

std::span<const std::uint8_t> TableBlock::pmtPackets(std::size_t r) const {
  if (r >= kRecords) return {};
  return record(r).subspan(kPmtOffset, kPmtRoom);
}

}  // namespace orv::output
