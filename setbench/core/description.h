#pragma once
// The module description (link command 0x22): an 11-byte header and one ChannelRecord per
// channel, each beginning with its own length byte. The walk is bounded by the received payload,
// stops at a length of 0, and copies at most 156 bytes; a record too short or too long for the
// edited fields is kept but marked not editable.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/bytes.h"

namespace orv::setbench {

inline constexpr std::size_t kRecordSlot = 156;
inline constexpr std::size_t kHeaderSize = 11;
inline constexpr std::size_t kMinDescription = 46;  // 45 bytes or fewer carry no header
// The edited fields of a record end here (byte 54 is the encoder variant; the encoder and channel settings edit up
// to byte 63).
inline constexpr std::size_t kMinEditableRecord = 64;

struct ChannelRecord {
  std::array<std::uint8_t, kRecordSlot> slot{};
  std::size_t length = 0;   // the record's own length byte
  bool editable = false;
  std::string problem;      // why it is not editable
  Bytes original;           // the bytes as received (at most the payload holds)
  std::uint8_t variant() const { return slot[54]; }
};

struct ModuleDescription {
  bool valid = false;  // a header was read
  std::array<std::uint8_t, kHeaderSize> header{};
  std::vector<ChannelRecord> records;
  std::vector<std::string> messages;  // one per record refused for editing, or the walk's stop

  // The module this header names (header byte 0).
  std::uint8_t moduleNumber() const { return header[0]; }
  std::uint32_t switchOffMask() const;
};

// Parses a 0x22 payload; `channels` bounds the walk (ModuleInfo byte 4, 1..6).
ModuleDescription parseDescription(ByteView payload, int channels);

// The record as it goes back (0x23): unchanged, or nothing when it is not editable.
std::optional<Bytes> recordForWrite(const ChannelRecord& r);

}  // namespace orv::setbench
