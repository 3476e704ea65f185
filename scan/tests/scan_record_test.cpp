// The scan record: after a real scan, a fresh process state rebuilt from the disk shows the same
// input programs tree (texts, icons, state icons, owned texts, bitrates) as the scan built; a
// damaged or missing record is refused with a reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame/tests/sim_process.h"
#include "scan/scan_record.h"
#include "scan/tests/scan_rig.h"

namespace orv {
namespace {

using testing::ScanRig;
using testing::SimProcess;

// Writes one line per node, indented two spaces per depth, as icon/stateIcon, text, then " => "
// and the owned text and the flag in brackets when present, and then recurses into the children;
// depth 1, icon 4, state 9, text "x" gives "  4/9 x". Two trees render alike only if order,
// nesting and all these fields match.
void render(const psi::TreeNode& node, int depth, std::string& out) {
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + std::to_string(node.icon) + "/" +
         std::to_string(node.stateIcon) + " " + node.text;
  if (node.ownedText) out += " => " + *node.ownedText;
  if (node.flag) out += " [" + std::to_string(*node.flag) + "]";
  out += "\n";
  for (const auto& c : node.children) render(*c, depth + 1, out);
}

std::string render(const psi::TreeModel& tree) {
  std::string out;
  // Roots start at depth 0, so a whole tree becomes one string that EXPECT_EQ can compare and
  // print on a mismatch.
  for (const auto& r : tree.roots()) render(*r, 0, out);
  return out;
}

TEST(ScanRecord, AFreshStateRebuildsTheScannedTree) {
  const auto dir = testing::scanScratch("record-config");
  const auto config = dir / "chassis.json";
  // The signal is on inputs 1 and 3 only, so pins 0 and 2 become active and pin 1 does not, and
  // the record names two inputs.
  std::ofstream(config) << R"({"modules":[{"slot":1,"type":6,"firmware":{"software":6,"hardware":1},)"
                        << R"("signal_inputs":[1,3],"streams":[{"input":1,"generated":"shared-streams"},)"
                        << R"({"input":3,"generated":"service-warnings"}]}]})";
  SimProcess sim({"--config", config.string()});
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, "record");
  ASSERT_TRUE(rig.opened);
  ASSERT_TRUE(rig.activity->initInputs(true));
  ASSERT_EQ(rig.workflow->startScan(), ScanWorkflow::Outcome::Completed);
  const std::string scanned = render(rig.workflow->tree());
  // Requiring a bitrate line means the rates took part in the scan, so the comparison below also
  // covers them being rebuilt from disk.
  ASSERT_NE(scanned.find("Bitrate of programm stream 6.979"), std::string::npos) << scanned;

  const auto base = rig.workflow->scanBaseFolder();
  ASSERT_TRUE(std::filesystem::exists(base / kScanRecordFileName));
  psi::PsiState fresh;
  psi::TreeModel tree;
  // A fresh state and an empty tree make every later check rest on the record alone; the same
  // catalogue gives both trees texts in the same language.
  const LoadedScan loaded = loadScannedInputs(base, rig.station.module->inputCount, fresh,
                                              rig.station.reporter.catalogue(), tree);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loaded.inputs, 2);
  EXPECT_TRUE(fresh.pins[0].active);
  EXPECT_FALSE(fresh.pins[1].active);
  EXPECT_TRUE(fresh.pins[2].active);
  EXPECT_EQ(fresh.pins[2].folder, rig.folder(2));
  EXPECT_EQ(render(tree), scanned);

  // A module with fewer inputs than the record names refuses it.
  psi::PsiState other;
  psi::TreeModel otherTree;
  // A module count of 2 leaves the record's third input out of range; the refusal names that input
  // and leaves the tree empty.
  const LoadedScan tooFew = loadScannedInputs(base, 2, other, rig.station.reporter.catalogue(), otherTree);
  EXPECT_FALSE(tooFew.ok);
  EXPECT_NE(tooFew.error.find("input 3"), std::string::npos) << tooFew.error;
  EXPECT_TRUE(otherTree.roots().empty());

  // A damaged record is refused with its reason, not half read.
  std::filesystem::remove(base / kScanRecordFileName);
  // The second entry of the input list is not a number.
  std::ofstream(base / kScanRecordFileName) << "[SCAN]\nINPUTS=1,x\n";
  psi::PsiState damaged;
  psi::TreeModel damagedTree;
  // A count of 8 covers any input the list could name, so the refusal comes from parsing the list
  // and not from the count.
  const LoadedScan bad = loadScannedInputs(base, 8, damaged, rig.station.reporter.catalogue(), damagedTree);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("bad input list"), std::string::npos) << bad.error;
  std::filesystem::remove_all(dir);
}

TEST(ScanRecord, MissingRecordSaysScanFirst) {
  const auto dir = testing::scanScratch("record-missing");
  psi::PsiState state;
  psi::TreeModel tree;
  MessageCatalogue catalogue(Program::Muxdesk, UiLanguage::English);
  // The scratch folder was just emptied, so there is no record file.
  const LoadedScan r = loadScannedInputs(dir, 8, state, catalogue, tree);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("scan the inputs first"), std::string::npos) << r.error;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orv
