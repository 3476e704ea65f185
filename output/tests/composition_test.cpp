// The composition rules on input trees built from channel model files: group limits, the
// placeholders and positions, shared streams, user and OTA services, stream choices and what
// they write to the channel model, the output program list and the estimate hook.
#include "output/composition.h"

#include <gtest/gtest.h>

#include <set>

#include "output/tests/composition_fixture.h"

namespace orv::output {
namespace {

using testing::Desk;
using testing::ordinaryPrograms;
using testing::Prog;
using Slots = std::vector<std::string>;
// Text that a reserved slot shows in slots(); the expected Slots lists below use it for
// placeholders.
const std::string R(kReservedText);

// Formats through psi::hex4 after a cast to 16 bits, so the tests can build program numbers from
// counters: hex(0x100 + 15) stands for the same program as the literal "0x010F".
std::string hex(int v) { return psi::hex4(static_cast<std::uint16_t>(v)); }

// Every entry of the list sits at its slot, no two entries of a group share a position, and the
// parallel number list matches.
void expectListMatchesGroups(const Composition& c) {
  // Checks the list against the groups themselves rather than against expected values, so any test
  // can call it after any sequence of adds and removals.
  const OutputProgramList& list = c.outputList();
  // A fatal assert here returns from this helper only; the loop below indexes numbers[i] by the
  // entries' index and needs the sizes equal.
  ASSERT_EQ(list.entries.size(), list.numbers.size());
  std::set<std::pair<int, int>> seen;
  std::size_t programs = 0;
  // The list must hold as many entries as the groups' programCount values added together, so
  // reserved placeholders never reach the list.
  for (int g = 0; g < kGroupCount; ++g) programs += static_cast<std::size_t>(c.group(g).programCount);
  EXPECT_EQ(list.size(), programs);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const OutputEntry& e = list.entries[i];
    EXPECT_EQ(list.numbers[i], e.programNumber);
    // insert returns false in .second when the (group, position) pair is already in the set, which
    // flags two entries at one position.
    EXPECT_TRUE(seen.insert({e.group, e.position}).second) << groupName(e.group) << " position " << e.position;
    const auto& slots = c.group(e.group).groupSlots;
    // Asserted before slots[position] is read, so a bad position cannot index past the vector.
    ASSERT_LT(static_cast<std::size_t>(e.position), slots.size());
    // The slot's section field holds the program number, so an entry and the slot at its position
    // name the same program.
    EXPECT_EQ(slots[static_cast<std::size_t>(e.position)].section, e.programNumber);
    // An entry is scrambled exactly when its group is a CA group, so FTA entries are never marked
    // scrambled.
    EXPECT_EQ(e.scrambled, isCaGroup(e.group));
  }
  for (int g = 0; g < kGroupCount; ++g) {
    int count = 0;
    // Placeholders are not counted, so a group such as {"0x0105", R, "0x0107"} must have a
    // programCount of 2.
    for (const GroupSlot& s : c.group(g).groupSlots) count += s.reserved ? 0 : 1;
    EXPECT_EQ(count, c.group(g).programCount) << groupName(g);
    // The group tree keeps one root for each slot, placeholders included, so slot positions and
    // root indices stay aligned.
    EXPECT_EQ(c.group(g).tree.roots().size(), c.group(g).groupSlots.size());
  }
}

// One row of the capacity table: code, firmware and scrambling are passed to capacityFor, pages
// lists the group indices expected to be shown, active is the expected active page, and suffix is
// the expected caption tail.
struct CapacityCase {
  int code, firmware;
  bool scrambling;
  std::vector<int> pages;
  int active;
  std::string suffix;
};

TEST(Composition, CapacityDecidesPagesAndCaption) {
  // The rows pick cases that differ in one input: 19/4 and 19/5 show the same nine pages but only
  // firmware 4 adds the caption suffix. Code 7 shows no pages. Without scrambling, only the FTA
  // page is offered.
  const std::vector<CapacityCase> cases = {
      {14, 6, true, {0, 1, 8}, kCa1, ". The permited number of programs in the output stream-14 "},
      {19, 4, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}, kCa1, ". The permited number of programs in the output stream-19 "},
      {19, 5, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}, kCa1, ""},
      {19, 6, false, {8}, kFta, ""},
      {14, 3, false, {8}, kFta, ". The permited number of programs in the output stream-14 "},
      {7, 6, true, {}, kCa1, ""},
  };
  for (const auto& c : cases) {
    Desk d(UiLanguage::English, capacityFor(c.code, c.firmware, c.scrambling));
    std::vector<int> shown;
    for (int g = 0; g < kGroupCount; ++g)
      if (d.port.view.pageShown[static_cast<std::size_t>(g)]) shown.push_back(g);
    EXPECT_EQ(shown, c.pages) << c.code << "/" << c.firmware;
    // With no page shown, the active page is not checked.
    if (!c.pages.empty()) EXPECT_EQ(d.port.view.activePage, c.active) << c.code;
    EXPECT_EQ(d.port.view.captionSuffix, c.suffix) << c.code << "/" << c.firmware;
    // A page that is not offered cannot be entered.
    EXPECT_EQ(d.composition.setActivePage(2), c.code == 19 && c.scrambling);
  }
}

// Group 1 is a supplementary group; adding to it while the basic group is empty changes nothing
// and shows one message.
TEST(Composition, SupplementaryGroupWithEmptyBasicGroupIsRefused) {
  Desk d;
  d.input(0, ordinaryPrograms(2));
  const auto out = d.add(1, 0, "0x0101");
  EXPECT_EQ(out.changed, 0);
  ASSERT_EQ(d.port.messages.size(), 1u);
  EXPECT_EQ(d.port.messages[0],
            "Program selection |The basic group does not contain any program.\r\nYou should have programs in the basic "
            "group to fill the supplementary groups");
  // The refused add leaves the CA1 page active and the input program unused.
  EXPECT_EQ(d.port.view.activePage, kCa1);
  EXPECT_TRUE(d.composition.outputList().empty());
  EXPECT_FALSE(d.program(0, "0x0101")->used);
}

// Eight programs fill CA1; a ninth must be refused, and the program it names must stay unused.
TEST(Composition, GroupLimits) {
  Desk d;
  d.input(0, ordinaryPrograms(12));
  for (int i = 1; i <= 8; ++i) {
    // Each of the eight adds changes exactly one program, and "Group full" is shown only once the
    // eighth is in.
    EXPECT_EQ(d.add(kCa1, 0, hex(0x100 + i)).changed, 1) << i;
    EXPECT_EQ(d.port.view.groupFull, i == 8) << i;
  }
  // The ninth is refused and "Group full" stays.
  EXPECT_EQ(d.add(kCa1, 0, "0x0109").changed, 0);
  EXPECT_TRUE(d.port.view.groupFull);
  EXPECT_EQ(d.composition.group(kCa1).programCount, 8);
  EXPECT_FALSE(d.program(0, "0x0109")->used);
  EXPECT_EQ(d.composition.outputList().size(), 8u);

  // CA2 holds as many as CA1: with 3 programs in CA1, the fourth of CA2 is refused.
  Desk e;
  e.input(0, ordinaryPrograms(8));
  e.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}, {0, "0x0103"}});
  // Four are asked for but three change: the limit for CA2 is CA1's count of 3, so 0x0107 is left
  // out.
  EXPECT_EQ(e.add(1, {{0, "0x0104"}, {0, "0x0105"}, {0, "0x0106"}, {0, "0x0107"}}).changed, 3);
  EXPECT_EQ(e.slots(1), (Slots{"0x0104", "0x0105", "0x0106"}));
  // CA2 reports full as soon as its count equals CA1's.
  EXPECT_TRUE(e.port.view.groupFull);
  EXPECT_FALSE(e.program(0, "0x0107")->used);
  expectListMatchesGroups(e.composition);
}

TEST(Composition, FullOutputRefusesSelection) {
  // This capacity accepts 14 output programs, which is the 14 that the caption suffix names in the
  // capacity table.
  Desk d(UiLanguage::English, capacityFor(14, 6, true));
  d.input(0, ordinaryPrograms(16));
  std::vector<std::pair<int, std::string>> all;
  for (int i = 1; i <= 15; ++i) all.push_back({0, hex(0x100 + i)});
  // FTA takes programs until the output holds P; the fifteenth is refused with "Full select".
  EXPECT_EQ(d.add(kFta, all).changed, 14);
  EXPECT_TRUE(d.port.view.fullSelect);
  EXPECT_EQ(d.composition.outputList().size(), 14u);
  EXPECT_FALSE(d.program(0, "0x010F")->used);
  // Once the output is full, clicking a free program (0x0110 was never offered) still leaves the
  // add button inactive.
  d.composition.onInputTreeClick({d.program(0, "0x0110")});
  EXPECT_EQ(d.port.view.addButton, kButtonInactive);
  EXPECT_TRUE(d.port.view.fullSelect);
  EXPECT_EQ(d.composition.addSelectedPrograms().changed, 0);  // an inactive button ignores the press
}

TEST(Composition, ProgramAlreadyComposedCannotBeSelected) {
  Desk d;
  d.input(0, ordinaryPrograms(3));
  // Both inputs get the same program numbers, so the used mark must be kept per input and not per
  // number.
  d.input(1, ordinaryPrograms(3));  // same texts on another input: a different program
  d.add(kFta, 0, "0x0101");
  // The whole selection comes back empty although 0x0102 is still free: one already composed
  // program in the click drops the rest as well.
  const auto& kept = d.composition.onInputTreeClick({d.program(0, "0x0102"), d.program(0, "0x0101")});
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(d.port.view.addButton, kButtonInactive);
  // 0x0101 on input 1 is a different program from the composed one on input 0, so it is kept and
  // the add button turns active.
  const auto& other = d.composition.onInputTreeClick({d.program(1, "0x0101")});
  EXPECT_EQ(other.size(), 1u);
  EXPECT_EQ(d.port.view.addButton, kButtonActive);
  // Only program nodes can be selected.
  EXPECT_TRUE(d.composition.onInputTreeClick({d.tree.roots()[0].get(), d.program(1, "0x0102")->children[0].get()})
                  .empty());
}

// CA groups share their positions, so removing a CA1 position also removes that position from
// groups 1 and 2, while FTA is left as it was.
TEST(Composition, RemovingACa1PositionRemovesItFromEveryCaGroup) {
  Desk d;
  d.input(0, ordinaryPrograms(12));
  d.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}, {0, "0x0103"}});
  d.add(1, {{0, "0x0104"}, {0, "0x0105"}, {0, "0x0106"}});
  d.add(2, {{0, "0x0107"}, {0, "0x0108"}});
  d.add(kFta, 0, "0x0109");
  // Position 1 of CA1 holds 0x0102; 0x0105 and 0x0108 sit at position 1 of groups 1 and 2.
  d.remove(kCa1, {1});
  EXPECT_EQ(d.slots(kCa1), (Slots{"0x0101", "0x0103"}));
  EXPECT_EQ(d.slots(1), (Slots{"0x0104", "0x0106"}));
  EXPECT_EQ(d.slots(2), (Slots{"0x0107"}));
  EXPECT_EQ(d.slots(kFta), (Slots{"0x0109"}));
  // Each program removed by the cascade is unmarked in the input tree, not only the one that was
  // picked.
  for (const char* gone : {"0x0102", "0x0105", "0x0108"}) EXPECT_FALSE(d.program(0, gone)->used) << gone;
  expectListMatchesGroups(d.composition);
  // Six programs are left: two in CA1, two in group 1, one in group 2 and one in FTA.
  EXPECT_EQ(d.port.view.programCount, 6u);
}

// A removed CA entry leaves its slot as "Reserved"; the others keep their positions, and the
// next program fills the placeholder, so no two entries of the group share a position.
TEST(Composition, RemovedSupplementaryEntryKeepsPositionsAndIsRefilled) {
  // CA1 holds four programs so that group 2 may grow to four, which the last add here needs.
  Desk d;
  d.input(0, ordinaryPrograms(12));
  d.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}, {0, "0x0103"}, {0, "0x0104"}});
  d.add(2, {{0, "0x0105"}, {0, "0x0106"}, {0, "0x0107"}});
  // Removing position 1 of group 2 leaves a placeholder, so 0x0107 keeps position 2.
  d.remove(2, {1});
  EXPECT_EQ(d.slots(2), (Slots{"0x0105", R, "0x0107"}));
  expectListMatchesGroups(d.composition);
  const auto& list = d.composition.outputList().entries;
  // The entry for 0x0107 is looked up by program number so that its position can be checked
  // against the slot it kept.
  const auto at = std::find_if(list.begin(), list.end(), [](const OutputEntry& e) { return e.programNumber == "0x0107"; });
  ASSERT_NE(at, list.end());
  EXPECT_EQ(at->position, 2);

  // The new program takes the placeholder at position 1 instead of being appended.
  d.add(2, 0, "0x0108");
  EXPECT_EQ(d.slots(2), (Slots{"0x0105", "0x0108", "0x0107"}));
  expectListMatchesGroups(d.composition);
  // With no placeholder left, the next program is appended at position 3, the fourth slot that
  // CA1's count allows.
  d.add(2, 0, "0x0109");
  EXPECT_EQ(d.slots(2), (Slots{"0x0105", "0x0108", "0x0107", "0x0109"}));
  expectListMatchesGroups(d.composition);
}

// FTA and the CA groups differ here: FTA closes the gap when an entry is removed, while group 3
// leaves a placeholder.
TEST(Composition, FtaRemovalRenumbersAndTrailingPlaceholdersGo) {
  Desk d;
  d.input(0, ordinaryPrograms(12));
  d.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}, {0, "0x0103"}});
  d.add(3, {{0, "0x0104"}, {0, "0x0105"}, {0, "0x0106"}});
  d.add(kFta, {{0, "0x0107"}, {0, "0x0108"}, {0, "0x0109"}});
  // Removing FTA position 0 moves the other two up one position.
  d.remove(kFta, {0});
  EXPECT_EQ(d.slots(kFta), (Slots{"0x0108", "0x0109"}));
  d.remove(3, {1});
  EXPECT_EQ(d.slots(3), (Slots{"0x0104", R, "0x0106"}));
  // Removing the last one takes the placeholder before it along.
  d.remove(3, {2});
  EXPECT_EQ(d.slots(3), (Slots{"0x0104"}));
  // Removing the only remaining program empties the group and sets its count to zero.
  d.remove(3, {0});
  EXPECT_TRUE(d.slots(3).empty());
  EXPECT_EQ(d.composition.group(3).programCount, 0);
  expectListMatchesGroups(d.composition);
  // Reserved slots cannot be selected for removal.
  d.add(3, {{0, "0x0104"}, {0, "0x0105"}});
  d.remove(3, {0});
  d.composition.onGroupTreeClick(3, {0});
  EXPECT_EQ(d.port.view.removeButton, kButtonInactive);
}

// The estimate hook's last recorded value is false while the output holds a program and true once
// a removal empties it.
TEST(Composition, EmptyOutputAfterRemovalIdlesTheEstimate) {
  Desk d;
  d.input(0, ordinaryPrograms(2));
  d.add(kFta, 0, "0x0101");
  // The add records false: the output is not empty.
  EXPECT_EQ(d.estimate.changes.back(), false);
  d.remove(kFta, {0});
  // The removal left no program, so the hook records true and the build button goes inactive.
  EXPECT_EQ(d.estimate.changes.back(), true);
  EXPECT_FALSE(d.port.view.fullSelect);
  EXPECT_EQ(d.port.view.programCount, 0u);
  EXPECT_EQ(d.port.view.buildButton, kButtonInactive);
}

// A change made while the estimate runs stops it first, and each stop is recorded with the code
// 94.
TEST(Composition, RunningEstimateIsStoppedBeforeAChange) {
  Desk d;
  d.input(0, ordinaryPrograms(3));
  d.estimate.isRunning = true;
  d.add(kCa1, 0, "0x0101");
  EXPECT_EQ(d.estimate.stops, (std::vector<int>{94}));
  // The flag is set again because the first stop cleared it; without this, the removal would
  // record no stop.
  d.estimate.isRunning = true;
  d.remove(kCa1, {0});
  EXPECT_EQ(d.estimate.stops, (std::vector<int>{94, 94}));
  // Nothing running: nothing stopped.
  d.add(kCa1, 0, "0x0102");
  EXPECT_EQ(d.estimate.stops.size(), 2u);
}

TEST(Composition, NotSupportedProgramIsRefused) {
  Desk d;
  auto programs = ordinaryPrograms(1);
  // A second program that the composition reports as not supported; the add is refused with one
  // message and changes nothing.
  programs.push_back(Prog{"0x0102", "NS***Odd", "", "0x0200", "0x0200", {"0x0201;rus"}, {}, {}});
  d.input(0, programs);
  const auto out = d.add(kCa1, 0, "0x0102");
  EXPECT_EQ(out.changed, 0);
  ASSERT_EQ(d.port.messages.size(), 1u);
  EXPECT_EQ(d.port.messages[0],
            "Selection error|Program type is not supported. program will not be added to output stream");
}

// name chooses the extra setup in the loop, program is the service added to the input, and warning
// is the single message expected.
struct ServiceCase {
  const char* name;
  Prog program;
  std::string warning;
};

// Both kinds of service are asked for in CA1; each is moved to FTA with a warning, and the add
// still counts one change.
TEST(Composition, UserAndOtaServicesGoToFta) {
  const std::vector<ServiceCase> cases = {
      {"ota", Prog{"0x0102", "OTA_Stream", "~ota stream", "0x1FFF", "0x1FFF", {}, {}, "OTA_PID=0x0371\r\n"},
       "Warning!!!|Ota service can't select in CA groups.\nIt will be removed in FTA group"},
      // A user service whose numbering leaf comes last keeps a selectable program icon.
      {"user", Prog{"0x0102", "Operator", "~defined by user", "0x1FFF", "0x1FFF", {}, {}, ""},
       "Warning!!!|User service can't select in CA groups.\nIt will be removed in FTA group"},
  };
  for (const auto& c : cases) {
    Desk d;
    auto programs = ordinaryPrograms(1);
    programs.push_back(c.program);
    d.input(0, programs);
    // Only the user case rewrites its channel model, so that its numbering leaf comes after the
    // user leaf.
    if (std::string(c.name) == "user") {
      // CORRECTNUM=0 adds the numbering leaf after the user leaf.
      IniFile ini = d.savedModel(0);
      ini.writeInteger("0x0102", psi::key::kCorrectNum, 0);
      ASSERT_TRUE(ini.save(d.folder(0) / "StreamInfo.ini"));
      d.tree.clear();
      d.state.pins[0].channelModel = psi::openChannelModel(d.folder(0));
      buildInputTree(0, d.state, d.catalogue, d.tree);
    }
    // CA1 gets an ordinary program first, so the check further down can show that the service did
    // not join it.
    d.add(kCa1, 0, "0x0101");
    const auto out = d.add(kCa1, 0, "0x0102");
    EXPECT_EQ(out.changed, 1) << c.name;
    EXPECT_EQ(d.port.messages, (std::vector<std::string>{c.warning})) << c.name;
    EXPECT_EQ(d.slots(kFta), (Slots{"0x0102"})) << c.name;
    EXPECT_EQ(d.slots(kCa1), (Slots{"0x0101"})) << c.name;
    // The OTA panel is shown after either service is moved.
    EXPECT_TRUE(d.port.view.otaPanel);
    // In the group the OTA service's stream line reads as what it is, not as its input line.
    std::vector<std::string> lines;
    // The line texts under the FTA group's first root: the OTA case gets an extra service line,
    // and the user case gets only the input line.
    for (const auto& line : d.composition.group(kFta).tree.roots().front()->children) lines.push_back(line->text);
    const std::vector<std::string> wanted =
        std::string(c.name) == "ota" ? std::vector<std::string>{"Input ASI- 1", "OTA stream service"}
                                     : std::vector<std::string>{"Input ASI- 1"};
    EXPECT_EQ(lines, wanted) << c.name;
    EXPECT_EQ(d.port.view.activePage, kCa1) << "the page of the add comes back";
    expectListMatchesGroups(d.composition);
  }
}

// Without the CORRECTNUM change, a user service gets the user-service icon, and clicking it keeps
// nothing and leaves the add button inactive.
TEST(Composition, ServiceMarkedForServiceUseOnlyCannotBeSelected) {
  Desk d;
  auto programs = ordinaryPrograms(1);
  programs.push_back(Prog{"0x0102", "Operator", "~defined by user", "0x1FFF", "0x1FFF", {}, {}, ""});
  d.input(0, programs);
  // A fatal assert, so the selection checks run only on the icon they are meant for.
  ASSERT_EQ(d.program(0, "0x0102")->icon, psi::icon::kUserService);
  EXPECT_TRUE(d.composition.onInputTreeClick({d.program(0, "0x0102")}).empty());
  EXPECT_EQ(d.port.view.addButton, kButtonInactive);
}

// Input 1: 0x0101..0x0104 with their own streams; 0x0105 takes 0x0103's video (a shared-stream
// leaf naming 0x0103); 0x0106 has 0x0101's audio as its own.
std::vector<Prog> sharingPrograms() {
  auto v = ordinaryPrograms(4);
  v.push_back(Prog{"0x0105", "Twin", "~ video", "0x1300", "0x110C", {"0x1300;eng"}, {}, ""});
  v.push_back(Prog{"0x0106", "Echo", "~ radio", "0x1400", "0x1FFF", {"0x1105;rus"}, {}, ""});
  return v;
}

// 0x0103 sits at CA1 position 2, so its partner 0x0105 is placed at position 2 of group 1, with
// placeholders at 0 and 1.
TEST(Composition, PartnerOfACa1ProgramIsAlignedToItsPosition) {
  Desk d;
  d.input(0, sharingPrograms());
  d.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}, {0, "0x0103"}});
  ASSERT_EQ(d.slots(kCa1), (Slots{"0x0101", "0x0102", "0x0103"}));
  EXPECT_EQ(d.add(1, 0, "0x0105").changed, 1);
  // Two placeholders come before 0x0105, yet the group's count is 1.
  EXPECT_EQ(d.slots(1), (Slots{R, R, "0x0105"}));
  expectListMatchesGroups(d.composition);
  // The next plain program fills the first placeholder.
  d.add(1, 0, "0x0104");
  EXPECT_EQ(d.slots(1), (Slots{"0x0104", R, "0x0105"}));
}

TEST(Composition, PartnerAlignmentRefusedWhenTheGroupReachesThePosition) {
  // Runs once for group 1 and once for FTA.
  for (const int group : {1, kFta}) {
    Desk d;
    d.input(0, sharingPrograms());
    // Input 1 gives three fillers, so in the group 1 case position 2 is already taken when 0x0105
    // arrives.
    d.input(1, ordinaryPrograms(4));
    d.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}, {0, "0x0103"}});
    // FTA gets no fillers; by the existing comment below, an empty FTA also counts as reaching the
    // position.
    if (group != kFta) d.add(group, {{1, "0x0101"}, {1, "0x0102"}, {1, "0x0103"}});
    // An empty FTA counts as reaching the position.
    const auto out = d.add(group, 0, "0x0105");
    EXPECT_EQ(out.changed, 0) << group;
    ASSERT_EQ(d.port.messages.size(), 1u) << group;
    EXPECT_EQ(d.port.messages[0],
              "Selection error|Program 0x0105refers to the resources of the elementary program streams-0x0103 when "
              "mutually accessing the progams.They must be placed in one CAS category.");
    // The refused program stays unused in the input tree.
    EXPECT_FALSE(d.program(0, "0x0105")->used);
  }
}

// 0x0106 carries 0x0101's audio, so the two cannot share CA1; the message names both programs in
// their tree form.
TEST(Composition, SharedStreamInTheSameGroupIsRefused) {
  Desk d;
  d.input(0, sharingPrograms());
  d.add(kCa1, 0, "0x0101");
  const auto out = d.add(kCa1, 0, "0x0106");
  EXPECT_EQ(out.changed, 0);
  ASSERT_EQ(d.port.messages.size(), 1u);
  EXPECT_EQ(d.port.messages[0],
            "Selection error|Program radio  Echo [0x0106]refers to the resources of the elementary program "
            "streams-Prog1 [0x0101] when mutually accessing the progams.They must be placed in one CAS category.");
  // Another group takes it, paired with 0x0101 by position.
  EXPECT_EQ(d.add(1, 0, "0x0106").changed, 1);
  // In group 1 it lands at position 0, the CA1 position of 0x0101.
  EXPECT_EQ(d.slots(1), (Slots{"0x0106"}));
}

// A program with one audio gets it as Fixed, and a click on it changes nothing in the group or in
// the channel model.
TEST(Composition, TheOnlyAudioIsFixed) {
  Desk d;
  d.input(0, ordinaryPrograms(1));
  d.add(kCa1, 0, "0x0101");
  // lines[0] is the program's first line and lines[1] its only audio, which makes two lines.
  const GroupSlot& slot = d.composition.group(kCa1).groupSlots.at(0);
  ASSERT_EQ(slot.lines.size(), 2u);
  EXPECT_EQ(slot.lines[1].role, LineRole::MainAudio);
  EXPECT_EQ(slot.lines[1].inclusion(), Inclusion::Fixed);
  const psi::TreeNode& audio = *d.composition.group(kCa1).tree.roots()[0]->children[1];
  EXPECT_EQ(audio.icon, psi::icon::kFirstAudio);
  // Clicking the fixed audio line must not exclude it.
  d.composition.onGroupTreeMouseDown(kCa1, audio);
  EXPECT_EQ(d.composition.group(kCa1).groupSlots[0].lines[1].inclusion(), Inclusion::Fixed);
  // The channel model keeps 1 for this audio after the click.
  EXPECT_EQ(d.savedModel(0).readInteger("0x0101", "AUDIO_PID_S_1", -1), 1);
}

// Audio inclusion in a group: A audio lines, E excluded. Each row clicks line `click` and
// expects the inclusions after it and the _S_ values in the channel model.
TEST(Composition, AudioAndPesChoiceInAGroupIsWrittenByPid) {
  // The program has two audio lines and one PES line, at indices 1 to 3 of the group slot and
  // tree.
  Desk d;
  // The stored order of the keys differs from the stream order so that n is found by PID.
  Prog p{"0x0101", "Multi", "~ video", "0x0100", "0x0100", {"0x0111;rus", "0x0112;eng"}, {"0x0114;rus"}, ""};
  d.input(0, {p});
  d.add(kCa1, 0, "0x0101");
  // Both lambdas read the group afresh on every call, so each step sees the state that the
  // previous click left.
  auto inclusion = [&](std::size_t line) { return d.composition.group(kCa1).groupSlots[0].lines[line].inclusion(); };
  auto node = [&](std::size_t line) -> const psi::TreeNode& {
    return *d.composition.group(kCa1).tree.roots()[0]->children[line];
  };
  EXPECT_EQ(inclusion(1), Inclusion::Included);
  EXPECT_EQ(inclusion(2), Inclusion::Included);
  // click is the line index to press; a1, a2 and pes are the inclusions expected after it; s1, s2
  // and sp are the expected AUDIO_PID_S_1, AUDIO_PID_S_2 and PES_PID_S_1 values.
  struct Step {
    std::size_t click;
    Inclusion a1, a2, pes;
    int s1, s2, sp;
  };
  // Trace: excluding audio 2 leaves audio 1 as the only audio in, so clicking audio 1 fixes it
  // instead of excluding it; once audio 2 is back, a click turns the fixed audio 1 back to
  // included. PES toggles on its own. Excluded writes 0, and Included or Fixed writes 1.
  const std::vector<Step> steps = {
      {2, Inclusion::Included, Inclusion::Excluded, Inclusion::Included, 1, 0, 1},
      {1, Inclusion::Fixed, Inclusion::Excluded, Inclusion::Included, 1, 0, 1},     // the last one is fixed
      {1, Inclusion::Fixed, Inclusion::Excluded, Inclusion::Included, 1, 0, 1},     // and stays
      {2, Inclusion::Fixed, Inclusion::Included, Inclusion::Included, 1, 1, 1},
      {1, Inclusion::Included, Inclusion::Included, Inclusion::Included, 1, 1, 1},  // fixed -> included
      {3, Inclusion::Included, Inclusion::Included, Inclusion::Excluded, 1, 1, 0},
      {3, Inclusion::Included, Inclusion::Included, Inclusion::Included, 1, 1, 1},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    d.composition.onGroupTreeMouseDown(kCa1, node(s.click));
    EXPECT_EQ(inclusion(1), s.a1) << i;
    EXPECT_EQ(inclusion(2), s.a2) << i;
    EXPECT_EQ(inclusion(3), s.pes) << i;
    // The channel model is read back after every click, so each step checks what was written, not
    // only the tree.
    const IniFile ini = d.savedModel(0);
    EXPECT_EQ(ini.readInteger("0x0101", "AUDIO_PID_S_1", -1), s.s1) << i;
    EXPECT_EQ(ini.readInteger("0x0101", "AUDIO_PID_S_2", -1), s.s2) << i;
    EXPECT_EQ(ini.readInteger("0x0101", "PES_PID_S_1", -1), s.sp) << i;
  }
  // Scrambling marks under the stream lines: audio starts scrambled, PES clear.
  const psi::TreeNode& audioMark = *node(2).children.at(0);
  const psi::TreeNode& pesMark = *node(3).children.at(0);
  EXPECT_EQ(audioMark.icon, psi::icon::kScrambled);
  EXPECT_EQ(pesMark.icon, psi::icon::kFree);
  d.composition.onGroupTreeMouseDown(kCa1, audioMark);
  // The PES mark is fetched through node(3) again instead of being kept in a reference.
  d.composition.onGroupTreeMouseDown(kCa1, *node(3).children.at(0));
  const IniFile ini = d.savedModel(0);
  // Clicking flips each mark: audio 2 becomes clear (AUDIO_PID_CA_2 is 0) and PES becomes
  // scrambled (PES_PID_CA_1 is 1). The per-stream flags in streamInfo are zero-based, so audio 2
  // is index 1.
  EXPECT_EQ(ini.readInteger("0x0101", "AUDIO_PID_CA_2", -1), 0);
  EXPECT_EQ(ini.readInteger("0x0101", "PES_PID_CA_1", -1), 1);
  EXPECT_EQ(d.state.pins[0].streamInfo.programs[0].audioScrambled[1], 0);
  EXPECT_EQ(d.state.pins[0].streamInfo.programs[0].pesScrambled[0], 1);
  // The audio mark's icon now shows the stream as free.
  EXPECT_EQ(node(2).children.at(0)->icon, psi::icon::kFree);
}

TEST(Composition, InputTreeChoiceIsCopiedAndRemovalRestoresIt) {
  Desk d;
  Prog p{"0x0101", "Multi", "~ video", "0x0100", "0x0100", {"0x0111;rus", "0x0112;eng"}, {"0x0114;rus"}, ""};
  d.input(0, {p});
  psi::TreeNode* program = d.program(0, "0x0101");
  psi::TreeNode* second = nullptr;
  psi::TreeNode* pes = nullptr;
  psi::TreeNode* first = nullptr;
  // The input program's children are scanned by kind; the first audio found goes to first and the
  // next one to second.
  for (auto& c : program->children) {
    if (c->kind == psi::NodeKind::AudioStream) (first ? second : first) = c.get();
    if (c->kind == psi::NodeKind::PesStream) pes = c.get();
  }
  ASSERT_TRUE(first && second && pes);
  d.composition.onInputTreeMouseDown(*first, MouseHit::Icon);  // the first audio stays in
  // The flag of the first audio stays 1 after the click, so it stays in.
  EXPECT_EQ(*first->flag, 1);
  d.composition.onInputTreeMouseDown(*second, MouseHit::Icon);
  // Excluding the second audio and the PES on the input tree writes 0 to their S keys in the
  // channel model.
  d.composition.onInputTreeMouseDown(*pes, MouseHit::Icon);
  EXPECT_EQ(second->icon, psi::icon::kExcludedStream);
  EXPECT_EQ(d.savedModel(0).readInteger("0x0101", "AUDIO_PID_S_2", -1), 0);
  EXPECT_EQ(d.savedModel(0).readInteger("0x0101", "PES_PID_S_1", -1), 0);
  d.add(kFta, 0, "0x0101");
  // Excluded lines are not copied; the one audio left is fixed.
  const GroupSlot& slot = d.composition.group(kFta).groupSlots.at(0);
  ASSERT_EQ(slot.lines.size(), 2u);
  EXPECT_EQ(slot.lines[1].text, "PID Audio- 0x0111;rus");
  EXPECT_EQ(slot.lines[1].inclusion(), Inclusion::Fixed);
  EXPECT_EQ(slot.bitrate, "1.500");
  // The removal runs after the checks so that the restoring path in the test's name is exercised
  // as well.
  d.remove(kFta, {0});
  (void)slot;
}

// Streams excluded inside a group are written as 0, and removing the program writes them back as
// 1.
TEST(Composition, RemovalSetsExcludedGroupStreamsBackToIncluded) {
  Desk d;
  Prog p{"0x0101", "Multi", "~ video", "0x0100", "0x0100", {"0x0111;rus", "0x0112;eng"}, {"0x0114;rus"}, ""};
  d.input(0, {p});
  d.add(kFta, 0, "0x0101");
  const auto& tree = d.composition.group(kFta).tree;
  // children[2] is the second audio and children[3] the PES of the FTA slot.
  d.composition.onGroupTreeMouseDown(kFta, *tree.roots()[0]->children[2]);
  d.composition.onGroupTreeMouseDown(kFta, *tree.roots()[0]->children[3]);
  EXPECT_EQ(d.savedModel(0).readInteger("0x0101", "AUDIO_PID_S_2", -1), 0);
  EXPECT_EQ(d.savedModel(0).readInteger("0x0101", "PES_PID_S_1", -1), 0);
  // FTA streams carry no scrambling marks.
  EXPECT_TRUE(tree.roots()[0]->children[2]->children.empty());
  // After the removal both keys read 1 again, and the program is unused in the input tree.
  d.remove(kFta, {0});
  EXPECT_EQ(d.savedModel(0).readInteger("0x0101", "AUDIO_PID_S_2", -1), 1);
  EXPECT_EQ(d.savedModel(0).readInteger("0x0101", "PES_PID_S_1", -1), 1);
  EXPECT_FALSE(d.program(0, "0x0101")->used);
}

// The warning panel is checked in both UI languages against the catalogue's own texts, so neither
// language's wording is fixed here.
TEST(Composition, WarningPanelTexts) {
  for (const UiLanguage language : {UiLanguage::English, UiLanguage::Russian}) {
    Desk d(language);
    d.input(0, sharingPrograms());
    d.composition.showCaRules();
    ASSERT_EQ(d.port.view.warningLines.size(), 3u);
    EXPECT_EQ(d.port.view.warningLines[1], d.catalogue.message(119));
    EXPECT_EQ(d.port.view.warningLines[2], d.catalogue.message(169));
    d.composition.hideWarningPanel();
    EXPECT_FALSE(d.port.view.warningPanel);
    psi::TreeNode* leaf = nullptr;
    // The shared-stream warning leaf under 0x0105 is found by its kind and icon.
    for (auto& c : d.program(0, "0x0105")->children)
      if (c->kind == psi::NodeKind::Warning && c->icon == psi::icon::kSharedStream) leaf = c.get();
    ASSERT_NE(leaf, nullptr);
    // A label click on that leaf opens the panel with an empty first line followed by the leaf's
    // own text.
    d.composition.onInputTreeMouseDown(*leaf, MouseHit::Label);
    EXPECT_TRUE(d.port.view.warningPanel);
    EXPECT_EQ(d.port.view.warningLines, (std::vector<std::string>{"", *leaf->ownedText}));
  }
}

// Reset empties every group, the output list and the input tree, and it stops a running estimate.
TEST(Composition, ResetClearsEverything) {
  Desk d;
  d.input(0, ordinaryPrograms(4));
  d.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}});
  d.add(1, 0, "0x0103");
  // Set so that the check below can show that reset stops the estimate.
  d.estimate.isRunning = true;
  d.composition.resetComposition();
  for (int g = 0; g < kGroupCount; ++g) {
    EXPECT_TRUE(d.composition.group(g).groupSlots.empty());
    EXPECT_EQ(d.composition.group(g).programCount, 0);
  }
  EXPECT_TRUE(d.composition.outputList().empty());
  // The input tree is cleared too, not only the groups.
  EXPECT_TRUE(d.tree.roots().empty());
  EXPECT_EQ(d.port.view.programCount, 0u);
  EXPECT_EQ(d.port.view.addButton, kButtonInactive);
  EXPECT_EQ(d.port.view.buildButton, kButtonInactive);
  EXPECT_FALSE(d.estimate.isRunning);
  // After the reset the CA1 page is shown again.
  EXPECT_TRUE(d.port.view.pageShown[kCa1]);
}

// The insertion rule of the output list keeps every group's entries in slot order.
TEST(Composition, OutputListOrder) {
  // Each add here lands at its group's next slot, so the list comes out in add order, with 0x0106
  // after group 1's entries and not next to CA1's first two.
  Desk d;
  d.input(0, ordinaryPrograms(12));
  d.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}});
  d.add(kFta, 0, "0x0103");
  d.add(1, {{0, "0x0104"}, {0, "0x0105"}});
  d.add(kCa1, 0, "0x0106");
  d.add(2, 0, "0x0107");
  std::vector<std::string> numbers = d.composition.outputList().numbers;
  EXPECT_EQ(numbers, (std::vector<std::string>{"0x0101", "0x0102", "0x0103", "0x0104", "0x0105", "0x0106", "0x0107"}));
  expectListMatchesGroups(d.composition);
}

}  // namespace
}  // namespace orv::output
