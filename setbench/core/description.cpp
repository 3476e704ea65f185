/*
 * Splits a description payload into its header and a chain of length-prefixed channel records,
 * collecting a message for each stop or refused record.
 */
#include "setbench/core/description.h"

#include <algorithm>

namespace orv::setbench {

// The four header bytes 7..10 are read little-endian.
std::uint32_t ModuleDescription::switchOffMask() const { return readLe32(header, 7); }

ModuleDescription parseDescription(ByteView payload, int channels) {
  ModuleDescription d;
  if (payload.size() < kMinDescription) {
    d.messages.push_back("module description of " + std::to_string(payload.size()) + " bytes: no header");
    return d;
  }
  d.valid = true;
  std::copy_n(payload.begin(), kHeaderSize, d.header.begin());
  // The record chain starts one byte past the little-endian word at bytes 1-2; a word of 44 puts
  // the first length byte at offset 45.
  std::size_t at = static_cast<std::size_t>(readLe16(payload, 1)) + 1;
  // The channel count is clamped to 1..6, so zero or negative values still walk one record.
  const int limit = std::clamp(channels, 1, 6);
  for (int ch = 0; ch < limit; ++ch) {
    if (at >= payload.size()) {
      d.messages.push_back("channel " + std::to_string(ch + 1) + ": no record in the description");
      break;
    }
    const std::size_t len = payload[at];
    if (len == 0) {
      d.messages.push_back("channel " + std::to_string(ch + 1) + ": record of length 0 ends the list");
      break;
    }
    ChannelRecord r;
    r.length = len;
    // A record announced longer than the payload's remaining bytes is kept truncated.
    const std::size_t available = std::min(len, payload.size() - at);
    r.original.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
                      payload.begin() + static_cast<std::ptrdiff_t>(at + available));
    std::copy_n(r.original.begin(), std::min(available, kRecordSlot), r.slot.begin());
    // Only the first matching reason is kept, checked in this order: truncation, then too long,
    // then too short. A 40-byte record is therefore refused only as too short.
    if (available < len) {
      r.problem = "record runs past the description (" + std::to_string(len) + " announced, " +
                  std::to_string(available) + " received)";
    } else if (len > kRecordSlot) {
      r.problem = "record of " + std::to_string(len) + " bytes is longer than 156";
    } else if (len < kMinEditableRecord) {
      r.problem = "record of " + std::to_string(len) + " bytes is shorter than its edited fields";
    }
    r.editable = r.problem.empty();
    if (!r.editable) d.messages.push_back("channel " + std::to_string(ch + 1) + " not editable: " + r.problem);
    d.records.push_back(std::move(r));
    // After a truncated record the next length byte is unknown, so the walk stops.
    if (available < len) break;
    at += len;
  }
  return d;
}

std::optional<Bytes> recordForWrite(const ChannelRecord& r) {
  if (!r.editable) return std::nullopt;
  // An editable record has 64 to 156 bytes, so the slice stays inside slot.
  return Bytes(r.slot.begin(), r.slot.begin() + static_cast<std::ptrdiff_t>(r.length));
}

}  // namespace orv::setbench
