#pragma once
// Reading back what a remultiplexer holds of a programming, and saying whether it is the output
// just built, the one it held before, or a mix of the two: a programming that failed half-way
// must say which output is on air, not leave the operator to guess.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "output/output_model.h"
#include "output/pid_array.h"
#include "output/table_block.h"
#include "remux/remux_commands.h"

namespace orv::output {

// One entry of the scrambler's remap table (the 0x5200 table: input side, then output side).
struct RemapEntry {
  std::uint16_t input = kEmptyPidEntry;
  std::uint16_t output = kEmptyPidEntry;
  bool operator==(const RemapEntry&) const = default;
};

// What a module holds, as far as it could be read.
struct HeldState {
  // None: the module does not answer register reads of the remap table, so it is not checked.
  std::optional<std::vector<RemapEntry>> remap;
  Bytes block;  // the table block; empty when it could not be read
};

// What the module holds after a complete programming with an output.
struct ExpectedState {
  std::vector<RemapEntry> remap;  // every entry the programming writes (the empty ones too)
  Bytes block;
};

// The entries the programming writes: those of the arrays, then empty ones up to the capacity.
std::vector<RemapEntry> remapEntries(const PidArray& input, const PidArray& output, int pidCapacity);

ExpectedState expectedState(const OutputModel& model, const TableBlock& built, int pidCapacity,
                            std::uint16_t rateLimit, bool russian = false);

// Reads `entries` entries of the remap table with register reads; nullopt when the module does
// not answer them.
std::optional<std::vector<RemapEntry>> readRemapTable(RemuxCommands& commands, std::size_t entries);

// Two blocks are the same output when they agree everywhere but in the reserve word, which comes
// from the excess of an estimate that the archive does not keep.
bool sameOutputBlock(ByteView a, ByteView b);

enum class Verdict { New, Previous, Mixed };

struct HeldComparison {
  Verdict verdict = Verdict::Mixed;
  bool remapChecked = false;
  // Among the entries where the new and the previous output differ: those that hold the new one,
  // the previous one, or neither.
  std::vector<unsigned> newEntries, previousEntries, otherEntries;
  enum class Block { New, Previous, Other, Unread } block = Block::Unread;
};

HeldComparison compareHeld(const HeldState& held, const ExpectedState& fresh, const HeldState& previous);

// "new", "previous", or "mixed: remap entries 0-93 new, 94-127 previous; table block previous".
std::string describeHeld(const HeldComparison& comparison);

// The verify of an archive: where the module and the archive disagree (empty when they agree).
struct Disagreement {
  bool remapChecked = false;
  std::vector<unsigned> entries;  // remap entries that differ
  bool blockDiffers = false;
  bool blockUnread = false;
  bool agrees() const { return entries.empty() && !blockDiffers && !blockUnread; }
};
Disagreement compareWithArchive(const HeldState& held, const ExpectedState& archive);

// "0-93, 95, 97-99"
std::string entryRanges(const std::vector<unsigned>& entries);

}  // namespace orv::output
