/*
 * Fills a TableBlock, a header followed by kRecords fixed-size records that each hold one output
 * program, its PMT packets and its stream list. The accessors check every index and offset,
 * returning empty spans or 0, or ignoring the write, when out of range. fillTableBlockHeader
 * writes the header from the model and a rate header. fillProgramRecord writes one record and
 * returns a message for each stream that found no room. Every 16-bit field is written low byte
 * first.
 */
#include "output/table_block.h"

#include "psi/dvb_text.h"

#include <algorithm>
#include <cmath>

#include "output/output_model.h"
#include "psi/hex4.h"

namespace orv::output {

std::span<std::uint8_t> TableBlock::record(std::size_t r) {
  // Record r starts at kHeaderSize + r * kRecordSize; an r past the last record gives an empty
  // span.
  if (r >= kRecords) return {};
  return std::span<std::uint8_t>(bytes_).subspan(kHeaderSize + r * kRecordSize, kRecordSize);
}

std::span<const std::uint8_t> TableBlock::record(std::size_t r) const {
  if (r >= kRecords) return {};
  return std::span<const std::uint8_t>(bytes_).subspan(kHeaderSize + r * kRecordSize, kRecordSize);
}

bool TableBlock::setPmtPackets(std::size_t r, ByteView packets) {
  // The whole area is zeroed before the copy, so a shorter PMT leaves zeros behind it rather than
  // bytes of an earlier one. Packets longer than kPmtRoom are refused and nothing changes.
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

void TableBlock::setLe16(std::size_t offset, std::uint16_t value) {
  // A write that would pass the block's end is dropped without notice, and le16 answers 0 in the
  // same case.
  if (offset + 2 > kSize) return;
  bytes_[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t TableBlock::le16(std::size_t offset) const {
  if (offset + 2 > kSize) return 0;
  return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
}

std::uint16_t reserveOf(std::uint16_t rateLimit, double recordedExcess) {
  // recordedExcess is scaled by 1000 against rateLimit, and a negative excess counts as none.
  // Example: limit 5000 and excess 1.25 give 3750, while an excess of 6 gives a negative reserve,
  // returned as 0.
  const double reserve = static_cast<double>(rateLimit) - 1000.0 * std::max(0.0, recordedExcess);
  // The negated test also turns a NaN reserve into 0.
  if (!(reserve > 0.0)) return 0;
  // The 1e-6 keeps a product that lands a hair below a whole number from being floored one lower.
  // The result never exceeds rateLimit, so it fits 16 bits.
  return static_cast<std::uint16_t>(std::floor(reserve + 1e-6));
}

bool fillTableBlockHeader(TableBlock& block, const OutputModel& model, const TableBlockHeader& header) {
  block.setLe16(TableBlock::kNetworkIdOffset, kNetworkId);
  block.setLe16(TableBlock::kTransportStreamIdOffset, kTransportStreamId);
  block.setLe16(TableBlock::kReserveOffset, reserveOf(header.rateLimit, header.recordedExcess));
  block.setLe16(TableBlock::kRateLimitOffset, header.rateLimit);
  block.setLe16(TableBlock::kControlWordOffset, 0);
  const auto descriptor = cableDeliveryDescriptor(model.delivery);
  auto area = block.header().subspan(TableBlock::kDeliveryOffset, kCableDeliveryDescriptorBytes);
  // Without a delivery descriptor the area is zeroed and false is returned, but the fields above
  // are already written.
  if (!descriptor) {
    std::fill(area.begin(), area.end(), 0);
    return false;
  }
  std::copy(descriptor->begin(), descriptor->end(), area.begin());
  return true;
}

std::vector<std::string> fillProgramRecord(TableBlock& block, std::size_t r, const OutputProgram& program) {
  std::vector<std::string> left;
  auto rec = block.record(r);
  // An r outside the block writes nothing and reports nothing.
  if (rec.empty()) return left;
  const auto put16 = [&](std::size_t at, std::uint16_t v) {
    rec[at] = static_cast<std::uint8_t>(v & 0xFF);
    rec[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(TableBlock::kProgramNumberOffset, program.programNumber);
  put16(TableBlock::kPmtPidOffset, program.pmtPid);
  // The model keeps no flag bytes of the input program: they are written as 0.
  rec[TableBlock::kFlagOffset] = 0;
  // The name area is zeroed first, so a shorter name ends in zero bytes. A longer one is cut at
  // kNameRoom with no message.
  std::fill_n(rec.begin() + TableBlock::kNameOffset, TableBlock::kNameRoom, 0);
  // The name as the system keeps names: Windows-1251 bytes, the stream's character table selector
  // and ISO 8859-5 already converted (what the previous-scan viewer reads back).
  const std::string name = psi::dvbTextToWindows(program.serviceNameBytes);
  const std::size_t nameBytes = std::min(name.size(), TableBlock::kNameRoom);
  std::copy_n(name.begin(), nameBytes, rec.begin() + TableBlock::kNameOffset);
  rec[TableBlock::kSecondFlagOffset] = 0;
  rec[TableBlock::kThirdFlagOffset] = 0;
  put16(TableBlock::kInputProgramOffset, program.inputProgramNumber);
  // Only the low three bits of input are kept, 0..7.
  rec[TableBlock::kInputOffset] = static_cast<std::uint8_t>(program.input & 7);
  // Time-shift channel and delay: set on a delayed copy (channel 1..3, "hh:mm:ss"), else 0.
  rec[TableBlock::kShiftChannelOffset] = static_cast<std::uint8_t>(program.shiftChannel);
  // The delay area is zeroed in every case and filled only for a delayed copy, cut at
  // kShiftDelayRoom.
  std::fill_n(rec.begin() + TableBlock::kShiftDelayOffset, TableBlock::kShiftDelayRoom, 0);
  if (program.shiftChannel != 0) {
    const std::size_t n = std::min(program.shiftDelay.size(), TableBlock::kShiftDelayRoom);
    std::copy_n(program.shiftDelay.begin(), n, rec.begin() + TableBlock::kShiftDelayOffset);
  }
  rec[TableBlock::kGroupOffset] = static_cast<std::uint8_t>(program.group);
  rec[TableBlock::kPositionOffset] = static_cast<std::uint8_t>(program.position);

  struct Entry {
    std::uint16_t pid;
    std::uint8_t kind;
  };
  std::vector<Entry> entries;
  const auto add = [&](std::uint16_t pid, StreamKind kind) {
    // Only PID 0xFFFF is skipped; other repeats stay, so a PCR carried on the video PID is listed
    // twice.
    if (pid != 0xFFFF) entries.push_back({pid, static_cast<std::uint8_t>(kind)});
  };
  const OutputStream* video = program.blockVideo();
  const OutputStream* modelVideo = program.video();
  const OutputStream* ota = program.ota();
  const OutputStream* audio = program.firstAudio();
  // The entry order is fixed: PCR, block video, OTA, first audio, other audio, PES, then user
  // streams. Since only entries past the room are dropped, the later kinds lose their places
  // first.
  add(program.pcrPidIn, StreamKind::Pcr);
  add(video ? video->pidIn : kNoPid, StreamKind::Video);
  add(ota ? ota->pidIn : kNoPid, StreamKind::Ota);
  add(audio ? audio->pidIn : kNoPid, StreamKind::Audio);
  for (const OutputStream& s : program.streams)
    if (s.kind == StreamKind::Audio && &s != audio && !(audio && s.pidIn == audio->pidIn)) add(s.pidIn, StreamKind::Audio);
  for (const OutputStream& s : program.streams)
    if (s.kind == StreamKind::Pes) add(s.pidIn, StreamKind::Pes);
  // A DSM-CC stream the model keeps in the video's place is listed with the other streams the
  // output carries but no class of the block names, so the module still drops it with its program.
  if (modelVideo && modelVideo != video) add(modelVideo->pidIn, StreamKind::User);
  for (const OutputStream& s : program.streams)
    if (s.kind == StreamKind::User) add(s.pidIn, StreamKind::User);

  auto area = rec.subspan(TableBlock::kStreamEntriesOffset);
  std::fill(area.begin(), area.end(), 0);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // An entry past the room is not written but gets its own message, and the loop goes on so that
    // every such entry is reported.
    if (k >= TableBlock::kStreamEntryRoom) {
      left.push_back("\r\n!!!Program " + psi::hex4(program.programNumber) + ": stream " + psi::hex4(entries[k].pid) +
                     " (kind " + std::to_string(entries[k].kind) + ") has no room in the table block record");
      continue;
    }
    const std::size_t at = TableBlock::kStreamEntriesOffset + k * TableBlock::kStreamEntrySize;
    // Each entry is the PID, low byte first, then the StreamKind value as one byte.
    put16(at, entries[k].pid);
    rec[at + 2] = entries[k].kind;
  }
  return left;
}

}  // namespace orv::output
