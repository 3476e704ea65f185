/*
 * Compares what a remultiplexer holds after a programming with what the new output and the
 * previous one would leave in it. expectedState rebuilds the remap entries and the table block an
 * output programs, and readRemapTable reads the remap table back in chunks. compareHeld sorts each
 * remap entry where the two outputs differ, and the block, into new, previous or neither to reach
 * a verdict, which describeHeld turns into text. compareWithArchive lists where the module differs
 * from one archived output. Blocks are compared without their two reserve bytes.
 */
#include "output/module_readback.h"

#include <algorithm>

#include "output/program_module.h"

namespace orv::output {
namespace {

constexpr std::size_t kEntryBytes = 4;                                        // input side, output side
constexpr std::size_t kEntriesPerRead = kMaxRegisterRead / kEntryBytes;       // 20
// The reserve word at TableBlock::kReserveOffset spans two bytes.
constexpr std::size_t kReserveBytes = 2;

}  // namespace

std::vector<RemapEntry> remapEntries(const PidArray& input, const PidArray& output, int pidCapacity) {
  // The same span the programming writes: its entries, then the empty ones up to the capacity.
  const std::size_t capacity = static_cast<std::size_t>(std::clamp(pidCapacity, 0, static_cast<int>(kPidArraySize)));
  // Arrays longer than the capacity still appear in full. With counts 3 and 5 and a capacity of
  // 48, there are 48 entries; input entries 3..47 and output entries 5..47 keep kEmptyPidEntry.
  const std::size_t end = std::max<std::size_t>({capacity, input.count, output.count});
  std::vector<RemapEntry> entries(end);
  for (std::size_t i = 0; i < end; ++i) {
    if (i < input.count) entries[i].input = input.entries[i];
    if (i < output.count) entries[i].output = output.entries[i];
  }
  return entries;
}

ExpectedState expectedState(const OutputModel& model, const TableBlock& built, int pidCapacity,
                            std::uint16_t rateLimit, bool russian) {
  ExpectedState expected;
  const ProgrammingArrays arrays = buildPidArrays(model, pidCapacity, russian);
  expected.remap = remapEntries(arrays.input, arrays.output, pidCapacity);
  TableBlockHeader header;
  header.rateLimit = rateLimit;
  const TableBlock block = programmedBlock(model, built, header);
  expected.block.assign(block.bytes().begin(), block.bytes().end());
  return expected;
}

std::optional<std::vector<RemapEntry>> readRemapTable(RemuxCommands& commands, std::size_t entries) {
  std::vector<RemapEntry> table;
  table.reserve(entries);
  // With 128 entries this makes seven reads, six of 20 entries and one of 8. Each entry is
  // little-endian, input side first. Any read that is not kDone discards the whole table, and zero
  // entries makes no read at all.
  for (std::size_t first = 0; first < entries; first += kEntriesPerRead) {
    const std::size_t count = std::min(kEntriesPerRead, entries - first);
    const auto address = static_cast<std::uint16_t>(remux_reg::kPidTable2 + first * kEntryBytes);
    const RegisterRead read = commands.readRegisters(address, count * kEntryBytes);
    if (read.code != remux_code::kDone) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i)
      table.push_back({readLe16(read.bytes, i * kEntryBytes), readLe16(read.bytes, i * kEntryBytes + 2)});
  }
  return table;
}

bool sameOutputBlock(ByteView a, ByteView b) {
  // A block of the wrong size never matches, even when both are equally short.
  if (a.size() != TableBlock::kSize || b.size() != TableBlock::kSize) return false;
  const auto reserveEnd = TableBlock::kReserveOffset + kReserveBytes;
  return std::equal(a.begin(), a.begin() + TableBlock::kReserveOffset, b.begin()) &&
         std::equal(a.begin() + reserveEnd, a.end(), b.begin() + reserveEnd);
}

HeldComparison compareHeld(const HeldState& held, const ExpectedState& fresh, const HeldState& previous) {
  HeldComparison c;
  // The remap is checked only when both the held and the previous tables were read.
  c.remapChecked = held.remap.has_value() && previous.remap.has_value();
  if (c.remapChecked) {
    const auto& now = *held.remap;
    const auto& before = *previous.remap;
    // Entries past the end of a read table count as empty. An entry that equals the fresh one
    // counts as new, even if it also equals the previous one.
    for (std::size_t i = 0; i < fresh.remap.size(); ++i) {
      const RemapEntry was = i < before.size() ? before[i] : RemapEntry{};
      if (fresh.remap[i] == was) continue;  // the same in both outputs: it tells nothing
      const RemapEntry is = i < now.size() ? now[i] : RemapEntry{};
      (is == fresh.remap[i] ? c.newEntries : is == was ? c.previousEntries : c.otherEntries)
          .push_back(static_cast<unsigned>(i));
    }
  }
  // An empty previous block fails the size check, so the block can then only be New, Other or
  // Unread.
  if (held.block.empty())
    c.block = HeldComparison::Block::Unread;
  else if (sameOutputBlock(held.block, fresh.block))
    c.block = HeldComparison::Block::New;
  else if (sameOutputBlock(held.block, previous.block))
    c.block = HeldComparison::Block::Previous;
  else
    c.block = HeldComparison::Block::Other;

  // An unchecked remap leaves all three lists empty, so both flags hold and the block alone
  // decides the verdict.
  const bool remapNew = c.previousEntries.empty() && c.otherEntries.empty();
  const bool remapPrevious = c.newEntries.empty() && c.otherEntries.empty();
  if (c.block == HeldComparison::Block::New && remapNew)
    c.verdict = Verdict::New;
  else if (c.block == HeldComparison::Block::Previous && remapPrevious)
    c.verdict = Verdict::Previous;
  else
    c.verdict = Verdict::Mixed;
  return c;
}

// Expects ascending indices: {0, 1, 2, 5} gives "0-2, 5", and an empty list gives "".
std::string entryRanges(const std::vector<unsigned>& entries) {
  std::string text;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j + 1 < entries.size() && entries[j + 1] == entries[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(entries[i]);
    if (j > i) text += "-" + std::to_string(entries[j]);
    i = j + 1;
  }
  return text;
}

std::string describeHeld(const HeldComparison& c) {
  const char* block = c.block == HeldComparison::Block::New        ? "new"
                      : c.block == HeldComparison::Block::Previous ? "previous"
                      : c.block == HeldComparison::Block::Other    ? "neither the new nor the previous"
                                                                   : "not read";
  std::string remap;
  if (!c.remapChecked) {
    remap = "remap table not checked (the module does not answer reads of it)";
  } else {
    const auto part = [&](const std::vector<unsigned>& list, const char* what) {
      if (list.empty()) return;
      if (!remap.empty()) remap += ", ";
      remap += entryRanges(list) + " " + what;
    };
    part(c.newEntries, "new");
    part(c.previousEntries, "previous");
    part(c.otherEntries, "neither");
    // Checked remap lists that are all empty mean the two outputs program the same remap table.
    remap = remap.empty() ? "remap table the same in both" : "remap entries " + remap;
  }
  const std::string detail = remap + "; table block " + block;
  switch (c.verdict) {
    case Verdict::New: return "new (" + detail + ")";
    case Verdict::Previous: return "previous (" + detail + ")";
    case Verdict::Mixed: break;
  }
  return "mixed: " + detail;
}

Disagreement compareWithArchive(const HeldState& held, const ExpectedState& archive) {
  Disagreement d;
  d.remapChecked = held.remap.has_value();
  // Entries the module's read did not reach count as differing.
  if (d.remapChecked)
    for (std::size_t i = 0; i < archive.remap.size(); ++i)
      if (i >= held.remap->size() || (*held.remap)[i] != archive.remap[i]) d.entries.push_back(static_cast<unsigned>(i));
  d.blockUnread = held.block.empty();
  // An unread block is not counted as differing, but agrees() still fails on blockUnread.
  d.blockDiffers = !d.blockUnread && !sameOutputBlock(held.block, archive.block);
  return d;
}

}  // namespace orv::output
