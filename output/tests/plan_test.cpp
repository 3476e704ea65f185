// Plans: a composition written as a plan and applied to fresh inputs comes out the same; plans
// that break a rule stop with the rule's message; the JSON form and its refusals.
#include "output/plan.h"

#include <gtest/gtest.h>

#include "output/tests/composition_fixture.h"

namespace orv::output {
namespace {

using testing::Desk;
using testing::ordinaryPrograms;
using testing::Prog;
using Slots = std::vector<std::string>;

// Input 0 for the plan tests is five ordinary programs plus two extras. Twin (0x0106) uses a
// resource of 0x0103, so it may only sit in the slot that lines up with 0x0103. Multi (0x0107) has
// two audio streams and one PES, so some of its streams can be left out.
std::vector<Prog> inputOne() {
  auto v = ordinaryPrograms(5);
  v.push_back(Prog{"0x0106", "Twin", "~ video", "0x1300", "0x110C", {"0x1300;eng"}, {}, ""});  // 0x0103's video
  v.push_back(Prog{"0x0107", "Multi", "~ video", "0x0700", "0x0700", {"0x0711;rus", "0x0712;eng"}, {"0x0714;rus"}, ""});
  return v;
}

void compose(Desk& d) {
  // Desk inputs are 0-based and plan JSON inputs are 1-based. Desk input 2 is "input": 3 in the
  // refusal cases, as their "program 0x0302 of input 3" message shows.
  d.input(0, inputOne());
  d.input(2, ordinaryPrograms(4, 0x0300));
  // CA1 is the basic group and is filled first: a plan that fills CA2 with CA1 empty is refused
  // with the basic-group message.
  d.add(kCa1, {{0, "0x0101"}, {0, "0x0102"}, {0, "0x0103"}, {2, "0x0301"}});
  // 0x0103 is third in CA1, so Twin goes to position 2 of group 1, and positions 0 and 1 become
  // Reserved. The round-trip test asserts exactly Reserved, Reserved, 0x0106.
  d.add(1, 0, "0x0106");                                 // aligned to 0x0103: Reserved, Reserved, Twin
  d.add(2, {{0, "0x0104"}, {0, "0x0105"}, {2, "0x0302"}});
  // Removing position 1 (0x0105) leaves a Reserved hole: 0x0104, Reserved, 0x0302.
  d.remove(2, {1});                                      // Reserved in the middle
  // FTA holds 0x0107, whose streams are clicked out below, and 0x0303.
  d.add(kFta, {{0, "0x0107"}, {2, "0x0303"}});
  // Each click rebuilds the group's tree, so the line is looked up again.
  auto line = [&](std::size_t i) -> const psi::TreeNode& {
    // Index 2 is 0x0712 and index 3 is the PES, per the click comments below. The lambda fetches
    // the child afresh because each click rebuilds the tree.
    return *d.composition.group(kFta).tree.roots()[0]->children[i];
  };
  // A plan carries left-out streams as its slot's "exclude" PIDs, so these two clicks must survive
  // the trip through JSON.
  d.composition.onGroupTreeMouseDown(kFta, line(2));  // 0x0712 left out
  d.composition.onGroupTreeMouseDown(kFta, line(3));  // the PES too
}

// Builds a composition by hand, writes it as a plan, and passes it through JSON. It then applies
// the plan to a second desk that has the same inputs and an empty composition, and compares slots,
// output entries, channel models and used flags.
TEST(Plan, RoundTripThroughJsonGivesTheSameComposition) {
  Desk a;
  compose(a);
  // These two preconditions pin the Reserved layouts that the plan has to reproduce, so a change
  // to compose shows up here first.
  ASSERT_EQ(a.slots(1), (Slots{"Reserved", "Reserved", "0x0106"}));
  ASSERT_EQ(a.slots(2), (Slots{"0x0104", "Reserved", "0x0302"}));
  CompositionPlan plan = planFromComposition(a.composition);
  // Sets the main audio language on FTA's first slot (0x0107, which has rus and eng audio), so
  // that field also goes through the JSON round trip.
  plan.groups[kFta][0]->mainAudioLanguage = "rus";
  const std::string json = planToJson(plan);
  std::string error;
  const auto parsed = parsePlan(json, error);
  ASSERT_TRUE(parsed) << error;
  // Serializing the parsed plan must give the same text byte for byte. Parsing and writing are
  // exact inverses for this plan.
  EXPECT_EQ(planToJson(*parsed), json);

  Desk b;
  b.input(0, inputOne());
  b.input(2, ordinaryPrograms(4, 0x0300));
  // Desk b got only the scanned inputs. Every slot, Reserved hole and exclusion must come from
  // applyPlan.
  const PlanResult r = applyPlan(*parsed, b.composition);
  ASSERT_TRUE(r.applied) << r.refusal;
  // The group index is streamed on failure so a mismatch names the group.
  for (int g = 0; g < kGroupCount; ++g) EXPECT_EQ(b.slots(g), a.slots(g)) << groupName(g);
  std::set<std::tuple<int, std::string, int, int>> ea, eb;
  // Output entries are compared as sets of (input, program, group, position), so only their
  // content matters, not their order in the list.
  for (const auto& e : a.composition.outputList().entries) ea.insert({e.input, e.programNumber, e.group, e.position});
  for (const auto& e : b.composition.outputList().entries) eb.insert({e.input, e.programNumber, e.group, e.position});
  EXPECT_EQ(ea, eb);
  // The channel models say the same about every stream.
  for (int input : {0, 2}) EXPECT_EQ(b.savedModel(input).text(), a.savedModel(input).text()) << input;
  // Nothing of the stand-in programs stays behind.
  for (auto& root : b.tree.roots())
    for (auto& p : root->children) {
      // applyPlan adds and removes programs to open Reserved slots. A program line must be marked
      // used exactly when a group slot points at it, so those extra programs leave no used mark.
      bool inGroup = false;
      for (int g = 0; g < kGroupCount; ++g)
        for (const auto& s : b.composition.group(g).groupSlots) inGroup |= s.source == p.get();
      // p->text names the program line whose used flag disagrees.
      EXPECT_EQ(p->used, inGroup) << p->text;
    }
}

// One refused plan: a name for failure messages, the plan as JSON, and the exact refusal text that
// applyPlan must return.
struct RefusalCase {
  const char* name;
  const char* plan;
  std::string refusal;
};

TEST(Plan, RefusedPlansSayWhichRule) {
  // A rule message from the composition comes as one string with '|' between its two parts, as the
  // first two cases and the OTA test show. Messages of the plan's own checks have no '|'.
  const std::vector<RefusalCase> cases = {
      {"empty basic group", R"({"compose":{"groups":{"CA2":[{"input":1,"program":"0x0101"}]}}})",
       "Program selection |The basic group does not contain any program.\r\nYou should have programs in the basic group "
       "to fill the supplementary groups"},
      {"partner already placed",
       R"({"compose":{"groups":{"CA1":[{"input":1,"program":"0x0101"},{"input":1,"program":"0x0102"},{"input":1,"program":"0x0103"}],
           "CA2":[{"input":3,"program":"0x0301"},{"input":3,"program":"0x0302"},{"input":3,"program":"0x0303"},{"input":1,"program":"0x0106"}]}}})",
       "Selection error|Program 0x0106refers to the resources of the elementary program streams-0x0103 when mutually "
       "accessing the progams.They must be placed in one CAS category."},
      {"ninth in CA1",
       R"({"compose":{"groups":{"CA1":[{"input":1,"program":1},{"input":1,"program":2},{"input":1,"program":3},{"input":1,"program":4},
          {"input":1,"program":5},{"input":1,"program":6},{"input":1,"program":7},{"input":3,"program":769},{"input":3,"program":770}]}}})",
       "program 0x0302 of input 3: Group full"},
      {"trailing reserved", R"({"compose":{"groups":{"CA1":[{"input":1,"program":1}],"CA2":[null]}}})",
       "CA2 ends in a \"Reserved\" slot"},
      {"reserved in FTA", R"({"compose":{"groups":{"FTA":[null,{"input":1,"program":1}]}}})",
       "FTA holds no \"Reserved\" slots"},
      {"unknown program", R"({"compose":{"groups":{"FTA":[{"input":2,"program":"0x0101"}]}}})",
       "program 0x0101 of input 2 is not in the scanned inputs"},
      {"twice", R"({"compose":{"groups":{"CA1":[{"input":1,"program":1}],"FTA":[{"input":1,"program":1}]}}})",
       "program 0x0001 of input 1 cannot be selected: it is in the output already or for service use only"},
      {"only audio", R"({"compose":{"groups":{"FTA":[{"input":1,"program":"0x0101","exclude":["0x1105"]}]}}})",
       "program 0x0101 of input 1: audio 0x1105 is its only audio and cannot be left out"},
      {"no such stream", R"({"compose":{"groups":{"FTA":[{"input":1,"program":"0x0101","exclude":[4000]}]}}})",
       "program 0x0101 of input 1 has no audio or PES stream 0x0FA0"},
  };
  // Each case gets a fresh desk, so one refusal cannot leave slots behind for the next.
  for (const auto& c : cases) {
    Desk d;
    auto one = inputOne();
    // Programs 1..7 for the plain numbers.
    for (int i = 1; i <= 7; ++i) one.push_back(ordinaryPrograms(7, 0x2000)[static_cast<std::size_t>(i - 1)]);
    // Sets section to hex4(i - 6), so index 7 gets 1 and index 13 gets 7. The plain JSON numbers
    // 1..7 name these programs, as the "twice" case's "program 0x0001" shows. In "ninth in CA1",
    // 769 and 770 are 0x0301 and 0x0302, and the ninth one, 0x0302, finds CA1 full.
    for (std::size_t i = 7; i < one.size(); ++i) one[i].section = psi::hex4(static_cast<std::uint16_t>(i - 6));
    d.input(0, one);
    d.input(2, ordinaryPrograms(4, 0x0300));
    std::string error;
    const auto plan = parsePlan(c.plan, error);
    // Every case must parse. These refusals come from applyPlan's rules, not from the parser.
    ASSERT_TRUE(plan) << c.name << ": " << error;
    const PlanResult r = applyPlan(*plan, d.composition);
    EXPECT_FALSE(r.applied) << c.name;
    // The refusal is compared in full, so a change to the wording of any rule breaks this test.
    EXPECT_EQ(r.refusal, c.refusal) << c.name;
  }
}

// An OTA service placed in a CA group refuses the whole plan with the composition's OTA warning.
// The service is not moved to FTA.
TEST(Plan, UserServiceInACaGroupIsRefusedWithItsWarning) {
  Desk d;
  auto programs = ordinaryPrograms(1);
  // The last field carries an OTA_PID line, which is what marks this program as the OTA service.
  programs.push_back(Prog{"0x0102", "OTA_Stream", "~ota stream", "0x1FFF", "0x1FFF", {}, {}, "OTA_PID=0x0371\r\n"});
  d.input(0, programs);
  std::string error;
  const auto plan =
      parsePlan(R"({"compose":{"groups":{"CA1":[{"input":1,"program":"0x0101"},{"input":1,"program":"0x0102"}]}}})", error);
  ASSERT_TRUE(plan);
  const PlanResult r = applyPlan(*plan, d.composition);
  EXPECT_FALSE(r.applied);
  EXPECT_EQ(r.refusal, "Warning!!!|Ota service can't select in CA groups.\nIt will be removed in FTA group");
}

// Each malformed text must fail in parsePlan with the given message. A program given as "zz" fails
// the same range check as input 9. An exclude PID of 0x1FFF is outside 0..0x1FFE.
TEST(Plan, MalformedJsonIsRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "the plan is not JSON"},
      {R"({"groups":{}})", "the plan has no \"compose\" object"},
      {R"({"compose":{}})", "the plan has no \"groups\" object"},
      {R"({"compose":{"groups":{"CA9":[]}}})", "unknown group \"CA9\" (CA1..CA8, FTA)"},
      {R"({"compose":{"groups":{"FTA":{}}}})", "FTA is not a list of slots"},
      {R"({"compose":{"groups":{"FTA":[{"input":9,"program":1}]}}})", "FTA slot 0: input must be 1..8 and program 0..0xFFFF"},
      {R"({"compose":{"groups":{"FTA":[{"input":1,"program":"zz"}]}}})",
       "FTA slot 0: input must be 1..8 and program 0..0xFFFF"},
      {R"({"compose":{"groups":{"FTA":[{"input":1}]}}})",
       "FTA slot 0: a slot is null or {\"input\": 1..8, \"program\": number}"},
      {R"({"compose":{"groups":{"FTA":[{"input":1,"program":1,"exclude":["0x1FFF"]}]}}})",
       "FTA slot 0: a PID of \"exclude\" is not 0..0x1FFE"},
      {R"({"compose":{"groups":{"FTA":[]},"output":[]}})", "\"output\" is not an object"},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the others.
  for (const auto& [text, why] : cases) {
    std::string error;
    EXPECT_FALSE(parsePlan(text, error)) << text;
    EXPECT_EQ(error, why) << text;
  }
}

// A misspelt key would leave the stream the operator meant to keep off the air on it.
TEST(Plan, KeysTheFormatDoesNotHaveAreRefusedWithTheirPath) {
  // An unknown key is named by its full path: dotted keys plus the [index] of the slot, e.g.
  // compose.groups.CA1[1].main_audo for the second CA1 slot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"compose":{"groups":{"FTA":[{"input":1,"program":1,"exlcude":["0x0112"]}]}}})",
       "unknown key compose.groups.FTA[0].exlcude"},
      {R"({"compose":{"groups":{"CA1":[{"input":1,"program":1},{"input":1,"program":2,"main_audo":"eng"}]}}})",
       "unknown key compose.groups.CA1[1].main_audo"},
      {R"({"compose":{"groups":{},"ouptut":{}}})", "unknown key compose.ouptut"},
      {R"({"compose":{"groups":{}},"comment":"x"})", "unknown key comment"},
  };
  for (const auto& [text, why] : cases) {
    std::string error;
    EXPECT_FALSE(parsePlan(text, error)) << text;
    EXPECT_EQ(error, why) << text;
  }
  // Every key the format has is still taken.
  std::string error;
  // A plan that uses exclude, main_audio and output must still parse, so the unknown-key check
  // cannot reject a key that the format has.
  EXPECT_TRUE(parsePlan(R"({"compose":{"groups":{"FTA":[{"input":1,"program":1,"exclude":["0x0112"],)"
                        R"("main_audio":"eng"}]},"output":{}}})",
                        error))
      << error;
}

// The "output" object is kept as compact JSON text. planToJson writes it back with a space after
// the colon, so only the key and value are looked for.
TEST(Plan, OutputPanelValuesAreKept) {
  std::string error;
  const auto plan = parsePlan(R"({"compose":{"groups":{},"output":{"network_name":"Word_OrvTV"}}})", error);
  ASSERT_TRUE(plan) << error;
  EXPECT_EQ(plan->outputPanel, R"({"network_name":"Word_OrvTV"})");
  EXPECT_NE(planToJson(*plan).find("\"network_name\": \"Word_OrvTV\""), std::string::npos);
}

}  // namespace
}  // namespace orv::output

namespace orv::output {
namespace {

// A "Reserved" slot is made by adding a free program and removing it again; the program the plan
// places right after it (the first free one of the input) must not be taken for that.
TEST(Plan, ReservedSlotNeverBorrowsAProgramThePlanPlaces) {
  // Six ordinary programs on input 0. CA1 takes 0x0101 and 0x0102, and the next free program is
  // 0x0103, which the plan itself places in CA2.
  Desk d;
  d.input(0, ordinaryPrograms(6));
  std::string error;
  const auto plan = parsePlan(R"({"compose": {"groups": {
      "CA1": [{"input": 1, "program": "0x0101"}, {"input": 1, "program": "0x0102"}],
      "CA2": [null, {"input": 1, "program": "0x0103"}]}}})",
                              error);
  ASSERT_TRUE(plan) << error;
  const PlanResult r = applyPlan(*plan, d.composition);
  ASSERT_TRUE(r.applied) << r.refusal;
  // The Reserved slot must be opened with some program other than 0x0103, or 0x0103 would be taken
  // out again with it.
  EXPECT_EQ(d.slots(1), (Slots{"Reserved", "0x0103"}));
  // The stand-in left no trace.
  EXPECT_EQ(d.composition.outputList().size(), 3u);
}

}  // namespace
}  // namespace orv::output
