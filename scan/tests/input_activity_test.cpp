// Input activity against the real chassis-sim: the signal registers, the operator's choice, the
// registry entries and the SDT boxes.
#include "scan/input_activity.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "frame/tests/sim_process.h"
#include "platform/registry.h"
#include "scan/tests/scan_rig.h"

namespace orv {
namespace {

using testing::ScanRig;
using testing::SimProcess;

TEST(InputActivity, SignalMaskFromBothRegisters) {
  const struct {
    std::uint8_t low, high;
    int inputs;
    std::uint16_t mask;
  } cases[] = {
      {0x3C, 0x78, 8, 0xFF}, {0x04, 0x00, 8, 0x01}, {0x20, 0x40, 8, 0x88},
      {0x3C, 0x78, 4, 0x0F},  // a 4-input module has no second register
      {0xC3, 0x87, 8, 0x00},  // only bits 2..5 and 3..6 carry signals
      {0x14, 0x08, 8, 0x15},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signalMask(c.low, c.high, c.inputs), c.mask) << int(c.low) << " " << int(c.high) << " " << c.inputs;
}

// Slot 2 of the default chassis: four inputs, signals on 1 and 3.
TEST(InputActivity, ConnectionChoosesTheInputsWithASignal) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 2, "activity");
  ASSERT_TRUE(rig.opened);
  InputActivity& a = *rig.activity;
  EXPECT_TRUE(a.initInputs(true));
  EXPECT_EQ(a.chosenMask(), 0b0101);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    const bool chosen = n == 0 || n == 2;
    const InputControls& c = a.panel().inputs[static_cast<std::size_t>(n)];
    EXPECT_EQ(c.signal, chosen);
    EXPECT_EQ(c.boxTicked, chosen);
    EXPECT_EQ(c.boxEnabled, chosen);
    EXPECT_EQ(c.markerChosen, chosen);
    EXPECT_EQ(rig.station.state.pins[static_cast<std::size_t>(n)].active, chosen);
  }
  a.pollInputs();
  EXPECT_TRUE(a.panel().startEnabled);
  EXPECT_TRUE(a.panel().modeButtonsEnabled);

  // Unticking writes the registry only where the key exists (the scan menu makes the keys).
  rig.registry.active[2] = 1;
  a.onInputChosen(0, false);
  a.onInputChosen(2, false);
  EXPECT_EQ(a.chosenMask(), 0);
  EXPECT_EQ(rig.registry.active[0], -1);
  EXPECT_EQ(rig.registry.active[2], 0);
  a.pollInputs();
  EXPECT_FALSE(a.panel().startEnabled);
  EXPECT_EQ(a.panel().connectButtonState, 0);
  EXPECT_FALSE(a.initInputs(false));
}

// An input ticked while it has no signal loses the tick and its place in the scan at the next
// poll, so the scan does not stop at a PAT that cannot come.
TEST(InputActivity, PollingDropsAnInputWithoutSignalFromTheScan) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 2, "no-signal");
  ASSERT_TRUE(rig.opened);
  InputActivity& a = *rig.activity;
  a.initInputs(true);
  a.onInputChosen(1, true);  // input 2 carries no signal
  EXPECT_EQ(a.chosenMask(), 0b0111);
  a.pollInputs();
  EXPECT_EQ(a.chosenMask(), 0b0101);
  EXPECT_FALSE(a.panel().inputs[1].boxTicked);
  EXPECT_FALSE(a.panel().inputs[1].boxEnabled);
  a.initInputs(false);  // as the scan does at its start
  EXPECT_FALSE(rig.station.state.pins[1].active);
  EXPECT_EQ(rig.workflow->startScan(), ScanWorkflow::Outcome::Completed);
}

// The SDT boxes follow the scan mode and the input choice.
TEST(InputActivity, SdtBoxesFollowModeAndChoice) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 2, "sdt-boxes");
  ASSERT_TRUE(rig.opened);
  InputActivity& a = *rig.activity;
  a.initInputs(true);
  a.selectScanMode(ScanMode::ExcludeSdt);
  EXPECT_TRUE(rig.op.saw("Service information from the input stream will be unavailable"));
  for (int n = 0; n < 8; ++n) {
    const bool active = n == 0 || n == 2;
    EXPECT_EQ(a.panel().inputs[static_cast<std::size_t>(n)].sdtBoxEnabled, active) << n;
    EXPECT_EQ(a.sdtExcluded(n), active) << n;
  }
  a.onInputChosen(2, false);
  EXPECT_FALSE(a.panel().inputs[2].sdtBoxEnabled);
  EXPECT_FALSE(a.sdtExcluded(2));
  a.onInputChosen(2, true);
  EXPECT_TRUE(a.panel().inputs[2].sdtBoxEnabled);
  a.onSdtBoxChanged(3, true);  // disabled: no effect
  EXPECT_FALSE(a.sdtExcluded(3));
  a.selectScanMode(ScanMode::AllTables);
  for (int n = 0; n < 8; ++n) EXPECT_FALSE(a.panel().inputs[static_cast<std::size_t>(n)].sdtBoxEnabled || a.sdtExcluded(n));
}

// Without measurement registers only input 1 is scanned, and its box cannot be changed.
TEST(InputActivity, ModuleWithoutMeasurementRegisters) {
  DeviceLink link(LinkVariant::Muxdesk);
  EventLog log;
  Reporter reporter(log, MessageCatalogue(Program::Muxdesk, UiLanguage::English));
  testing::RecordingOperator op;
  reporter.setOperator(&op);
  RemuxCommands commands(link, reporter);
  commands.timing().outcomeWaitMs = 1;
  psi::PsiState state;
  InputActivity a(commands, reporter, state, nullptr, 4, false);
  EXPECT_TRUE(a.initInputs(true));
  EXPECT_EQ(a.chosenMask(), 1);
  // Nothing was read: a read on this unconnected link would have reported its failure.
  EXPECT_TRUE(op.shown.empty());
  EXPECT_TRUE(a.panel().inputs[0].boxTicked);
  EXPECT_FALSE(a.panel().inputs[0].boxEnabled);
  EXPECT_TRUE(state.pins[0].active);
  EXPECT_FALSE(state.pins[1].active);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The registry entries other tools read: every key written 0 by the reset, then the choice.
TEST(InputActivity, RegistryEntriesFollowTheChoice) {
  const auto dir = std::filesystem::temp_directory_path() / ("orv-inputs-registry-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  RegistryInputs registry;
  EXPECT_FALSE(registry.keyExists(0));
  resetInputRegistry(registry);
  for (int n = 0; n < 8; ++n) EXPECT_EQ(registry::readInteger(inputRegistryKey(n), "Active"), 0) << n;

  SimProcess sim;
  ASSERT_TRUE(sim.running());
  testing::ScanRig rig(sim.port(), 2, "registry");
  ASSERT_TRUE(rig.opened);
  InputActivity a(rig.station.commands, rig.station.reporter, rig.station.state, &registry, 4, true);
  a.initInputs(true);
  a.onInputChosen(2, true);
  a.onInputChosen(0, false);
  EXPECT_EQ(registry::readInteger("\\Muxdesk\\ASI_PINS\\ASI_PIN_2", "Active"), 1);
  EXPECT_EQ(registry::readInteger("\\Muxdesk\\ASI_PINS\\ASI_PIN_0", "Active"), 0);
  std::filesystem::remove_all(dir);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

using testing::SimControl;

// The signal of an input is pulled and plugged back while the panel polls: the lamp, box, label
// and marker follow at the next poll, the dropped input leaves the choice, and a returning signal
// offers the box again without ticking it for the operator.
TEST(InputActivity, PollingSeesASignalDropAndReturn) {
  SimProcess sim({}, SimControl::Stdin);
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, "signal-drop");
  ASSERT_TRUE(rig.opened);
  InputActivity& a = *rig.activity;
  ASSERT_TRUE(a.initInputs(true));
  ASSERT_EQ(a.chosenMask(), 0xFF);
  a.pollInputs();

  auto expectInput = [&](int n, bool signal, bool ticked) {
    SCOPED_TRACE("input " + std::to_string(n + 1));
    const InputControls& c = a.panel().inputs[static_cast<std::size_t>(n)];
    EXPECT_EQ(c.signal, signal);
    EXPECT_EQ(c.boxTicked, ticked);
    EXPECT_EQ(c.boxEnabled, signal);
    EXPECT_EQ(c.labelEnabled, signal);
    EXPECT_EQ(c.markerChosen, ticked);
  };

  // One of each register: input 3 in 0x3800, input 6 in 0x3802.
  ASSERT_EQ(sim.send("signal 1 3 off"), "ok");
  ASSERT_EQ(sim.send("signal 1 6 off"), "ok");
  a.pollInputs();
  EXPECT_EQ(a.chosenMask(), 0xDB);
  for (int n = 0; n < 8; ++n) expectInput(n, n != 2 && n != 5, n != 2 && n != 5);
  EXPECT_TRUE(a.panel().startEnabled);
  a.pollInputs();  // the active flags follow the boxes at the poll after the one that unticked them
  EXPECT_FALSE(rig.station.state.pins[2].active);
  EXPECT_FALSE(rig.station.state.pins[5].active);

  ASSERT_EQ(sim.send("signal 1 3 on"), "ok");
  a.pollInputs();
  expectInput(2, true, false);
  expectInput(5, false, false);
  EXPECT_EQ(a.chosenMask(), 0xDB);
  a.onInputChosen(2, true);
  a.pollInputs();
  EXPECT_EQ(a.chosenMask(), 0xDF);
  expectInput(2, true, true);

  // Every signal gone: nothing can be scanned, and the connect button drops back.
  for (int n = 1; n <= 8; ++n) ASSERT_EQ(sim.send("signal 1 " + std::to_string(n) + " off"), "ok");
  a.pollInputs();
  EXPECT_EQ(a.chosenMask(), 0);
  for (int n = 0; n < 8; ++n) expectInput(n, false, false);
  EXPECT_FALSE(a.panel().startEnabled);
  EXPECT_FALSE(a.panel().modeButtonsEnabled);
  EXPECT_EQ(a.panel().connectButtonState, 0);
  EXPECT_FALSE(a.initInputs(false));
}

// A four-input module reads only 0x3800; the drop of its input 4 shows there.
TEST(InputActivity, PollingOfAFourInputModuleSeesTheDrop) {
  SimProcess sim({}, SimControl::Stdin);
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 2, "signal-drop-4");
  ASSERT_TRUE(rig.opened);
  InputActivity& a = *rig.activity;
  ASSERT_EQ(sim.send("signal 2 4 on"), "ok");
  ASSERT_TRUE(a.initInputs(true));
  EXPECT_EQ(a.chosenMask(), 0b1101);
  ASSERT_EQ(sim.send("signal 2 1 off"), "ok");
  a.pollInputs();
  EXPECT_EQ(a.chosenMask(), 0b1100);
  EXPECT_FALSE(a.panel().inputs[0].signal);
  EXPECT_TRUE(a.panel().inputs[3].signal);
}

// A scan started after the drop was polled does not visit the dropped input. Without that poll
// the scan still counts on the input, finds its PAT missing (a silent input brings no tables)
// and stops there.
TEST(InputActivity, ScanAfterASignalDrop) {
  const struct {
    const char* name;
    bool polled;
    ScanWorkflow::Outcome outcome;
    std::vector<bool> patStored;  // inputs 1..3
    std::vector<std::string> treeInputs;
  } cases[] = {
      {"polled", true, ScanWorkflow::Outcome::Completed, {true, false, true}, {"Input 1 ", "Input 3 "}},
      {"not polled", false, ScanWorkflow::Outcome::Stopped, {true, false, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim({}, SimControl::Stdin);
    ASSERT_TRUE(sim.running());
    ScanRig rig(sim.port(), 1, "signal-scan");
    ASSERT_TRUE(rig.opened);
    InputActivity& a = *rig.activity;
    ASSERT_TRUE(a.initInputs(true));
    for (int n = 3; n < 8; ++n) a.onInputChosen(n, false);
    a.pollInputs();
    ASSERT_EQ(a.chosenMask(), 0b111);
    ASSERT_EQ(sim.send("signal 1 2 off"), "ok");
    if (c.polled) a.pollInputs();
    EXPECT_EQ(rig.workflow->startScan(), c.outcome);
    for (int n = 0; n < 3; ++n)
      EXPECT_EQ(std::filesystem::exists(rig.folder(n) / "PAT.tpsi"), c.patStored[static_cast<std::size_t>(n)]) << n;
    std::vector<std::string> roots;
    for (const auto& root : rig.workflow->tree().roots()) roots.push_back(root->text);
    EXPECT_EQ(roots, c.treeInputs);
    if (!c.polled) {
      EXPECT_TRUE(rig.op.saw("not found"));
    }
  }
}

}  // namespace
}  // namespace orv
