#pragma once
// The module's table block: 16512 bytes sent whole with the table-write command. A header of 128
// bytes and one record of 512 bytes per output row (at most 32). The table builder clears it at
// each build and puts each row's PMT packets at record offset 27; the module programming fills
// the header and the rest of each record from the output model.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "output/nit.h"

namespace orv::output {

class TableBlock {
 public:
  static constexpr std::size_t kSize = 16512;
  static constexpr std::size_t kHeaderSize = 128;
  static constexpr std::size_t kRecordSize = 512;
  static constexpr std::size_t kRecords = (kSize - kHeaderSize) / kRecordSize;  // 32
  static constexpr std::size_t kPmtOffset = 27;
  static constexpr std::size_t kPmtRoom = 2 * 188;  // two transport packets

  // Header fields (little-endian words).
  static constexpr std::size_t kNetworkIdOffset = 0;
  static constexpr std::size_t kTransportStreamIdOffset = 2;
  static constexpr std::size_t kDeliveryOffset = 4;  // 13 bytes: the cable delivery descriptor
  static constexpr std::size_t kReserveOffset = 17;
  static constexpr std::size_t kRateLimitOffset = 19;
  static constexpr std::size_t kControlWordOffset = 126;

  // Program record fields.
  static constexpr std::size_t kProgramNumberOffset = 0;
  static constexpr std::size_t kPmtPidOffset = 2;
  static constexpr std::size_t kFlagOffset = 4;
  static constexpr std::size_t kNameOffset = 5;
  static constexpr std::size_t kNameRoom = 20;
  static constexpr std::size_t kSecondFlagOffset = 25;
  static constexpr std::size_t kThirdFlagOffset = 26;
  static constexpr std::size_t kInputProgramOffset = 403;
  static constexpr std::size_t kInputOffset = 405;
  static constexpr std::size_t kShiftChannelOffset = 406;
  static constexpr std::size_t kShiftDelayOffset = 407;  // 10 bytes of text
  static constexpr std::size_t kShiftDelayRoom = 10;
  static constexpr std::size_t kGroupOffset = 462;
  static constexpr std::size_t kPositionOffset = 463;
  static constexpr std::size_t kStreamEntriesOffset = 464;
  static constexpr std::size_t kStreamEntrySize = 3;
  // What is left of the record after the first entry: 16 entries of 3 bytes.
  static constexpr std::size_t kStreamEntryRoom = (kRecordSize - kStreamEntriesOffset) / kStreamEntrySize;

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

  void setLe16(std::size_t offset, std::uint16_t value);
  std::uint16_t le16(std::size_t offset) const;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

struct OutputModel;
struct OutputProgram;

// What the header says besides the output's identity.
struct TableBlockHeader {
  std::uint16_t rateLimit = 0;   // kbit/s: the module's limit
  double recordedExcess = 0.0;   // Mbit/s over the limit seen by the estimate
};

// The reserve word: rate limit minus 1000 x the excess, never below 0 (a fraction of a kbit/s is
// dropped).
std::uint16_t reserveOf(std::uint16_t rateLimit, double recordedExcess);

// Fills the header: network_id 0x00D2, transport_stream_id 0x0070, the model's cable delivery
// descriptor, the reserve, the rate limit, and 0 at offset 126. False (and the descriptor left
// zero) when the delivery values have no descriptor code.
bool fillTableBlockHeader(TableBlock& block, const OutputModel& model, const TableBlockHeader& header);

// Fills record r from a row (the PMT packets stay as they are). Stream entries: PCR (kind 0),
// video (1), OTA (209), first audio (3), then the further audio streams (3; one on the first
// audio's PID is left out), PES (6) and other private streams (128); a PID of 0xFFFF is left out.
// The record holds 16 entries; the ones that do not fit are returned as log lines.
std::vector<std::string> fillProgramRecord(TableBlock& block, std::size_t r, const OutputProgram& program);

}  // namespace orv::output
