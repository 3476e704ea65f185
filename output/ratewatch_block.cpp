/*
 * Fills the Ratewatch hand-over block and reads program lists for it. fillRatewatchBlock writes
 * the header, up to kProgramRoom program entries and up to kPidRoom measured PIDs, zero-padding
 * every unused slot, and returns how much did not fit as RatewatchCuts. describeCuts turns those
 * counts into a log phrase. programsOfTableBlock reads programs back from the records of a module
 * table block, while programsOfOutput builds them from the channel files of an output list with
 * input-tagged PIDs.
 */
#include "output/ratewatch_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "output/table_block.h"
#include "psi/hex4.h"

namespace orv::output {

namespace {

namespace rw = ratewatch;

// Table block record fields read here.
constexpr std::size_t kRecordProgramNumber = 0;
constexpr std::size_t kRecordPmtPid = 2;
constexpr std::size_t kRecordName = 5;
constexpr std::size_t kRecordNameSize = 20;
constexpr std::size_t kRecordInput = 405;
constexpr std::uint8_t kSyncByte = 0x47;

// Zeroes the whole room first, then copies at most `room` bytes, so a short text is zero-padded
// and a longer one is cut with no terminator: room 4 with "AB" gives 'A','B',0,0.
void putBytes(std::span<std::uint8_t> out, std::size_t at, std::size_t room, std::string_view text) {
  std::fill_n(out.begin() + static_cast<long>(at), room, std::uint8_t{0});
  const std::size_t n = std::min(room, text.size());
  std::memcpy(out.data() + at, text.data(), n);
}

// Writes kStreamRoom fixed fields of kStreamSize bytes (index, kind, little-endian PID) and zeroes
// the unused ones. `cut` is added to, not reset: with 9 PIDs and a room of 7 it grows by 2.
void putStreams(std::span<std::uint8_t> entry, std::size_t at, std::uint8_t kind,
                const std::vector<std::uint16_t>& pids, std::size_t& cut) {
  const std::size_t n = std::min(pids.size(), rw::kStreamRoom);
  cut += pids.size() - n;
  for (std::size_t i = 0; i < rw::kStreamRoom; ++i) {
    const std::size_t field = at + i * rw::kStreamSize;
    if (i < n) {
      entry[field] = static_cast<std::uint8_t>(i);
      entry[field + 1] = kind;
      writeLe16(entry, field + 2, pids[i]);
    } else {
      std::fill_n(entry.begin() + static_cast<long>(field), rw::kStreamSize, std::uint8_t{0});
    }
  }
}

}  // namespace

RatewatchCuts fillRatewatchBlock(RatewatchBlock& block, const RatewatchHeader& header, RatewatchMode mode,
                                 const std::vector<RatewatchProgram>& programs, const std::vector<std::uint16_t>& pids) {
  std::span<std::uint8_t> b(block.bytes);
  RatewatchCuts cuts;
  // Clamped to the signed byte range, then stored as two's complement, so -3 becomes 0xFD and -200
  // becomes 0x80.
  b[rw::kSlotOffset] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(header.slotOffset, -128, 127)));
  b[rw::kFirmware] = static_cast<std::uint8_t>(header.firmwareVersion);
  b[rw::kSlot] = header.slot;
  b[rw::kUnit] = header.unit;
  // The rate limit's bit pattern is written unchanged as a little-endian 32-bit word.
  writeLe32(b, rw::kRateLimit, std::bit_cast<std::uint32_t>(header.rateLimit));
  b[rw::kMode] = static_cast<std::uint8_t>(mode);

  const std::size_t count = std::min(programs.size(), rw::kProgramRoom);
  cuts.programs = programs.size() - count;
  // Clears the whole program area, so entries past `count`, and the composed-output fields in
  // other modes, hold zeros instead of bytes from an earlier fill.
  std::fill(b.begin() + rw::kPrograms, b.begin() + rw::kProgramCount, std::uint8_t{0});
  for (std::size_t k = 0; k < count; ++k) {
    const RatewatchProgram& p = programs[k];
    auto entry = b.subspan(rw::kPrograms + k * rw::kProgramSize, rw::kProgramSize);
    entry[rw::kInput] = static_cast<std::uint8_t>(p.input);
    putBytes(entry, rw::kKey, rw::kKeySize, p.key);
    const std::size_t nameLength = std::min(p.name.size(), rw::kNameMaximum);
    // Each name longer than kNameMaximum counts once in cuts.names, however much of it is cut.
    if (nameLength < p.name.size()) ++cuts.names;
    // The name field runs from kName up to the length byte at kNameLength.
    putBytes(entry, rw::kName, rw::kNameLength - rw::kName, std::string_view(p.name).substr(0, nameLength));
    entry[rw::kNameLength] = static_cast<std::uint8_t>(nameLength);
    if (mode == RatewatchMode::ComposedOutput) {
      writeLe16(entry, rw::kPcr, p.pcrPid);
      writeLe16(entry, rw::kVideo, p.videoPid);
      writeLe16(entry, rw::kOta, p.otaPid);
      putStreams(entry, rw::kAudio, rw::kAudioKind, p.audioPids, cuts.audio);
      putStreams(entry, rw::kPes, rw::kPesKind, p.pesPids, cuts.pes);
    }
  }
  b[rw::kProgramCount] = static_cast<std::uint8_t>(count);

  const std::size_t pidCount = std::min(pids.size(), rw::kPidRoom);
  cuts.pids = pids.size() - pidCount;
  // Every one of the kPidRoom slots is written, so slots past pidCount are always zero.
  for (std::size_t i = 0; i < rw::kPidRoom; ++i)
    writeLe16(b, rw::kPids + 2 * i, i < pidCount ? pids[i] : std::uint16_t{0});
  b[rw::kPidCount] = static_cast<std::uint8_t>(pidCount);
  return cuts;
}

// A record holds a program when its PMT PID is non-zero or its PMT packet starts with the sync
// byte. A record shorter than kRecordSize never counts.
bool tableRecordHoldsProgram(ByteView record) {
  if (record.size() < TableBlock::kRecordSize) return false;
  return readLe16(record, kRecordPmtPid) != 0 || record[TableBlock::kPmtOffset] == kSyncByte;
}

std::vector<RatewatchProgram> programsOfTableBlock(ByteView tableBlock) {
  std::vector<RatewatchProgram> programs;
  for (std::size_t r = 0; r < TableBlock::kRecords; ++r) {
    const std::size_t at = TableBlock::kHeaderSize + r * TableBlock::kRecordSize;
    // A truncated block ends the scan at its first incomplete record; the records before it are
    // still returned.
    if (tableBlock.size() < at + TableBlock::kRecordSize) break;
    const ByteView record = tableBlock.subspan(at, TableBlock::kRecordSize);
    if (!tableRecordHoldsProgram(record)) continue;
    RatewatchProgram p;
    // Only the low three bits are kept, so the input is always 0..7.
    p.input = record[kRecordInput] & 7;
    p.key = psi::hex4(readLe16(record, kRecordProgramNumber));
    const auto* name = reinterpret_cast<const char*>(record.data() + kRecordName);
    // strnlen stops at 20 bytes when the name field has no terminator.
    p.name.assign(name, strnlen(name, kRecordNameSize));
    programs.push_back(std::move(p));
  }
  return programs;
}

std::vector<RatewatchProgram> programsOfOutput(const OutputProgramList& list, const ChannelLookup& channels) {
  std::vector<RatewatchProgram> programs;
  for (const OutputEntry& entry : list.entries) {
    // Entries with no lookup, no channel model or no section for the program number are skipped
    // without a log line, so the result can be shorter than the list.
    const psi::ChannelModel* model = channels ? channels(entry.input) : nullptr;
    if (model == nullptr || !model->ini().hasSection(entry.programNumber)) continue;
    const psi::ProgramRecord record = model->readProgram(entry.programNumber);
    RatewatchProgram p;
    p.input = entry.input;
    p.key = entry.programNumber;
    p.name = record.name;
    p.pcrPid = tagPid(entry.input, record.pcrPid);
    p.videoPid = tagPid(entry.input, record.videoPid);
    p.otaPid = tagPid(entry.input, record.otaPid);
    // Only selected audio and PES streams are listed, each PID tagged with the entry's input.
    for (const psi::AudioRecord& audio : record.audio)
      if (audio.selected) p.audioPids.push_back(tagPid(entry.input, audio.pid));
    for (const psi::PesRecord& pes : record.pes)
      if (pes.selected) p.pesPids.push_back(tagPid(entry.input, pes.pid));
    programs.push_back(std::move(p));
  }
  return programs;
}

std::string describeCuts(const RatewatchCuts& cuts) {
  std::string text;
  // Zero counts add nothing, and the parts are joined with ", "; all-zero cuts give an empty
  // string.
  const auto add = [&](std::size_t n, const char* what) {
    if (n == 0) return;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + what;
  };
  add(cuts.programs, "programs past 96");
  add(cuts.audio, "audio streams past 7 of a program");
  add(cuts.pes, "PES streams past 7 of a program");
  add(cuts.pids, "PIDs past 96");
  add(cuts.names, "names cut to 79 characters");
  return text;
}

}  // namespace orv::output
