#pragma once
// The module's table block: 16512 bytes sent whole with the table-write command. A header of 128
// bytes and one record of 512 bytes per output row (at most 32). The table builder clears it at
// each build and puts each row's PMT packets at record offset 27; the module programming fills
// the header and the rest of each record from the output model.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/bytes.h"

namespace orv::output {

class TableBlock {
 public:
  static constexpr std::size_t kSize = 16512;
  static constexpr std::size_t kHeaderSize = 128;
  static constexpr std::size_t kRecordSize = 512;
  static constexpr std::size_t kRecords = (kSize - kHeaderSize) / kRecordSize;  // 32
  static constexpr std::size_t kPmtOffset = 27;
  static constexpr std::size_t kPmtRoom = 2 * 188;  // two transport packets

  TableBlock() { clear(); }
  void clear() { bytes_.fill(0); }

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::span<std::uint8_t> header() { return std::span<std::uint8_t>(bytes_).first(kHeaderSize); }
  // Record r (0..31); an empty span beyond the last record.
  std::span<std::uint8_t> record(std::size_t r);
  std::span<const std::uint8_t> record(std::size_t r) const;

  // Clears the PMT area of record r and copies the packets into it. False, leaving the block as
  // it was, when r has no record or the packets pass the two packets the record holds.
  bool setPmtPackets(std::size_t r, ByteView packets);
  // The PMT area of record r (376 bytes).
  std::span<const std::uint8_t> pmtPackets(std::size_t r) const;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace orv::output
