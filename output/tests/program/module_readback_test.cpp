// What a module holds after a programming, against the new and the previous output.
#include "output/module_readback.h"

#include <gtest/gtest.h>

namespace orv::output {
namespace {

// Turns a braced list into a remap table so each case can write its table inline.
std::vector<RemapEntry> table(std::initializer_list<RemapEntry> entries) { return entries; }

Bytes block(std::uint8_t fill) {
  // A full-size table block filled with one byte value, so fills 1, 2 and 3 stand for three
  // different outputs.
  Bytes b(TableBlock::kSize, fill);
  return b;
}

TEST(ModuleReadback, EntryRanges) {
  EXPECT_EQ(entryRanges({}), "");
  EXPECT_EQ(entryRanges({4}), "4");
  // Runs of consecutive indices collapse into "a-b": 0,1,2 becomes "0-2", a lone 5 stays "5", and
  // 7,8 becomes "7-8".
  EXPECT_EQ(entryRanges({0, 1, 2, 5, 7, 8}), "0-2, 5, 7-8");
}

TEST(ModuleReadback, NewPreviousOrMixed) {
  // Entry 2 is {0x1FFF, 0x1FFF} in both tables. The descriptions mention only entries 0-1, because
  // an entry that matches both outputs is not counted for either.
  const ExpectedState fresh{table({{0x2100, 0x100}, {0x2101, 0x101}, {0x1FFF, 0x1FFF}}), block(1)};
  const HeldState previous{table({{0x4100, 0x200}, {0x4101, 0x201}, {0x1FFF, 0x1FFF}}), block(2)};
  const struct {
    const char* name;
    HeldState held;
    Verdict verdict;
    std::string text;
  } cases[] = {
      {"all new", {fresh.remap, block(1)}, Verdict::New,
       "new (remap entries 0-1 new; table block new)"},
      {"all previous", {previous.remap, block(2)}, Verdict::Previous,
       "previous (remap entries 0-1 previous; table block previous)"},
      {"entries new, block previous", {fresh.remap, block(2)}, Verdict::Mixed,
       "mixed: remap entries 0-1 new; table block previous"},
      {"one entry each", {table({{0x2100, 0x100}, {0x4101, 0x201}, {0x1FFF, 0x1FFF}}), block(2)}, Verdict::Mixed,
       "mixed: remap entries 0 new, 1 previous; table block previous"},
      {"new input side beside the old output side", {table({{0x2100, 0x200}, {0x2101, 0x201}, {0x1FFF, 0x1FFF}}), block(2)},
       Verdict::Mixed, "mixed: remap entries 0-1 neither; table block previous"},
      {"remap not readable", {std::nullopt, block(1)}, Verdict::New,
       "new (remap table not checked (the module does not answer reads of it); table block new)"},
      {"block of a third output", {fresh.remap, block(3)}, Verdict::Mixed,
       "mixed: remap entries 0-1 new; table block neither the new nor the previous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // compareHeld gives the verdict, and describeHeld turns the same comparison into the text.
    // Both are checked for every case.
    const HeldComparison got = compareHeld(c.held, fresh, previous);
    EXPECT_EQ(got.verdict, c.verdict);
    EXPECT_EQ(describeHeld(got), c.text);
  }
}

// The reserve word depends on the estimate's excess, which the archive does not keep; any other
// byte makes another output.
TEST(ModuleReadback, BlocksDifferOnlyOutsideTheReserve) {
  const Bytes a = block(0);
  Bytes reserve = a, other = a, name = a;
  // Only these two reserve bytes may differ between blocks of the same output. A change to the
  // rate limit, the name or the size makes them different.
  reserve[TableBlock::kReserveOffset] = 0x12;
  reserve[TableBlock::kReserveOffset + 1] = 0x34;
  other[TableBlock::kRateLimitOffset] = 1;
  name[TableBlock::kHeaderSize + TableBlock::kNameOffset] = 'X';
  EXPECT_TRUE(sameOutputBlock(a, reserve));
  EXPECT_FALSE(sameOutputBlock(a, other));
  EXPECT_FALSE(sameOutputBlock(a, name));
  // A block of another size is never the same output, even when its bytes are all zero.
  EXPECT_FALSE(sameOutputBlock(a, Bytes(100, 0)));
}

TEST(ModuleReadback, VerifyNamesTheEntriesThatDiffer) {
  const ExpectedState archive{table({{0x2100, 0x100}, {0x2101, 0x101}, {0x1FFF, 0x1FFF}}), block(1)};
  // Verify compares only against the archive, with no previous output. A matching table and block
  // agree.
  Disagreement same = compareWithArchive({archive.remap, block(1)}, archive);
  EXPECT_TRUE(same.agrees());
  Disagreement entry = compareWithArchive({table({{0x2100, 0x100}, {0x2101, 0x999}, {0x1FFF, 0x1FFF}}), block(1)}, archive);
  EXPECT_FALSE(entry.agrees());
  // Only entry 1 differs (0x101 against 0x999), so entries is {1}.
  EXPECT_EQ(entry.entries, std::vector<unsigned>{1});
  Disagreement blockOnly = compareWithArchive({std::nullopt, block(1)}, archive);
  // An unreadable remap table still agrees if the block matches, and remapChecked records that the
  // table was not compared.
  EXPECT_TRUE(blockOnly.agrees());
  EXPECT_FALSE(blockOnly.remapChecked);
  EXPECT_FALSE(compareWithArchive({std::nullopt, block(4)}, archive).agrees());
  // An empty held block is reported as blockUnread.
  EXPECT_TRUE(compareWithArchive({archive.remap, {}}, archive).blockUnread);
}

}  // namespace
}  // namespace orv::output
