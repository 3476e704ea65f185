// The scan workflow against the real chassis-sim: whole scans of the default chassis, the
// operator's SDT answers, SDT exclusion, the stop cases, abort, and a new scan over old files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame/tests/sim_process.h"
#include "frame/wait.h"
#include "psi/channel_model.h"
#include "psi/hex4.h"
#include "scan/tests/scan_rig.h"
#include "sim/chassis/ts_input.h"

namespace orv {
namespace {

using testing::countFilesEnding;
using testing::ScanRig;
using testing::SimProcess;
using Outcome = ScanWorkflow::Outcome;

std::size_t programCount(const std::filesystem::path& folder) {
  return psi::ChannelModel(folder / "StreamInfo.ini").programSections().size();
}

// The default chassis: eight inputs, each with a signal; input 3 (and 7) carries no SDT, input 2
// (and 6) spreads its SDT over three sections.
TEST(ScanWorkflow, DefaultChassisIsScannedWhole) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, "whole");
  ASSERT_TRUE(rig.opened);
  ASSERT_TRUE(rig.activity->initInputs(true));
  ASSERT_EQ(rig.activity->chosenMask(), 0xFF);

  EXPECT_EQ(rig.workflow->startScan(), Outcome::Completed);

  const auto streams = sim::defaultStreamDescriptions(8);
  for (int input = 0; input < 8; ++input) {
    SCOPED_TRACE("input " + std::to_string(input + 1));
    const auto& d = streams[static_cast<std::size_t>(input)];
    const auto folder = rig.folder(input);
    EXPECT_TRUE(std::filesystem::exists(folder / "PAT.tpsi"));
    EXPECT_EQ(programCount(folder), d.programs.size());
    // PAT, NIT, the SDT sections (or one substitute section) and a PMT per program.
    EXPECT_EQ(countFilesEnding(folder, ".tpsi") - 2 - (d.withSdt ? d.sdtSections : 1),
              static_cast<int>(d.programs.size()));
    for (int k = 1; k < d.sdtSections; ++k)
      EXPECT_TRUE(std::filesystem::exists(folder / ("SDT_" + std::to_string(k) + ".tpsi")));
    const auto& pin = rig.station.state.pins[static_cast<std::size_t>(input)];
    EXPECT_EQ(pin.sdtLess, !d.withSdt);
  }
  // The two inputs without SDT each asked the operator once and got a substitute SDT; every input
  // got its substitute NIT.
  EXPECT_EQ(rig.window.asked, 2);
  for (int input = 0; input < 8; ++input) {
    const bool withSdt = streams[static_cast<std::size_t>(input)].withSdt;
    EXPECT_TRUE(std::filesystem::exists(rig.folder(input) / "NIT.tpsi")) << input;
    EXPECT_TRUE(std::filesystem::exists(rig.folder(input) / "SDT.tpsi")) << input;
    const auto& names = rig.station.state.pins[static_cast<std::size_t>(input)].sdtTableNames;
    ASSERT_FALSE(names.empty()) << input;
    EXPECT_EQ(names.back() == "sdt", !withSdt) << input;
  }
  // Finished: the tree built for every chosen input, the build and rate items on, the panel gone.
  EXPECT_EQ(rig.treeInputs(), 8u);
  EXPECT_EQ(rig.window.treesShown, 1);
  std::size_t programNodes = 0;
  for (const auto& root : rig.workflow->tree().roots()) programNodes += root->children.size();
  std::size_t programs = 0;
  for (const auto& d : streams) programs += d.programs.size();
  EXPECT_EQ(programNodes, programs);
  const ScanScreen& s = rig.window.last;
  EXPECT_TRUE(s.buildMenuEnabled);
  EXPECT_EQ(s.buildMenuTag, 1);
  EXPECT_TRUE(s.rateMenuEnabled);
  EXPECT_TRUE(s.scanMenuEnabled);
  EXPECT_FALSE(s.scanPanelVisible);
  EXPECT_FALSE(s.abortActive);
  EXPECT_EQ(s.rateButton, RateButtonImage::Ready);
  EXPECT_TRUE(rig.op.saw("Tables scanning completed"));
  EXPECT_NE(rig.logText().find("**Формирование таблиц.Рабочая директория при формировании**"), std::string::npos);
}

// The operator's answer to a missing SDT: go on without it, or stop the scan there.
TEST(ScanWorkflow, MissingSdtQuestionBothWays) {
  for (bool confirm : {true, false}) {
    SCOPED_TRACE(confirm ? "continue" : "stop");
    SimProcess sim({"--capture-fault", "never:0x0011:0x42@2"});
    ASSERT_TRUE(sim.running());
    ScanRig rig(sim.port(), 1, "sdt-question");
    ASSERT_TRUE(rig.opened);
    rig.activity->initInputs(true);
    for (int n = 3; n < 8; ++n) rig.activity->onInputChosen(n, false);
    rig.window.answer = confirm;
    EXPECT_EQ(rig.workflow->startScan(), confirm ? Outcome::Completed : Outcome::Stopped);
    EXPECT_EQ(rig.window.asked, confirm ? 2 : 1);  // input 3 has no SDT either
    EXPECT_EQ(rig.station.state.pins[1].sdtLess, confirm);
    // Stopped: input 3 was never reached, the completion message never came.
    EXPECT_EQ(std::filesystem::exists(rig.folder(2) / "PAT.tpsi"), confirm);
    EXPECT_EQ(rig.op.saw("Tables scanning completed"), confirm);
    if (!confirm) {
      EXPECT_NE(rig.logText().find("Сканирование завершено"), std::string::npos);
      EXPECT_TRUE(rig.window.last.scanMenuEnabled);
      EXPECT_FALSE(rig.window.last.scanPanelVisible);
      EXPECT_EQ(rig.treeInputs(), 0u);
    }
  }
}

// With SDTs excluded and only input 2's box cleared, input 2 is scanned with its SDT and the
// others without, asking nothing.
TEST(ScanWorkflow, SdtExclusionPerInput) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, "exclude");
  ASSERT_TRUE(rig.opened);
  rig.activity->initInputs(true);
  for (int n = 4; n < 8; ++n) rig.activity->onInputChosen(n, false);
  rig.activity->selectScanMode(ScanMode::ExcludeSdt);
  EXPECT_TRUE(rig.op.saw("Service information from the input stream will be unavailable"));
  for (int n = 0; n < 8; ++n) EXPECT_EQ(rig.activity->sdtExcluded(n), n < 4) << n;
  rig.activity->onSdtBoxChanged(1, false);

  EXPECT_EQ(rig.workflow->startScan(), Outcome::Completed);
  EXPECT_EQ(rig.window.asked, 0);
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(rig.station.state.pins[static_cast<std::size_t>(n)].sdtTableNames.back() == "sdt", n != 1) << n;
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rig.station.state.pins[static_cast<std::size_t>(n)].sdtLess, n != 1);
    EXPECT_EQ(std::filesystem::exists(rig.folder(n) / "SDT_1.tpsi"), n == 1);
  }
  EXPECT_FALSE(std::filesystem::exists(rig.folder(4) / "PAT.tpsi"));
}

// The cases that end the whole scan, and those that only drop a program or a section.
TEST(ScanWorkflow, StopCasesAndDroppedPrograms) {
  const struct {
    const char* name;
    std::vector<std::string> flags;
    Outcome outcome;
    int lastScannedInput;            // the last input whose PAT was stored
    std::size_t programsOfInput1;    // programs recorded for input 1
  } cases[] = {
      {"PAT of input 2 never comes", {"--capture-fault", "never:0x0000:0x00@2"}, Outcome::Stopped, 0, 8},
      {"a PMT never comes", {"--capture-fault", "never:0x0120:0x02@1"}, Outcome::Completed, 3, 7},
      {"a PMT stays damaged", {"--capture-fault", "crc:0x0140:0x02:0:1000@1"}, Outcome::Completed, 3, 7},
      {"input selection fails", {"--write-fault", "0x5001:3"}, Outcome::Stopped, -1, 0},
      {"a filter cannot be armed", {"--write-fault", "0x5002:3"}, Outcome::Stopped, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.flags);
    ASSERT_TRUE(sim.running());
    ScanRig rig(sim.port(), 1, "stop");
    ASSERT_TRUE(rig.opened);
    rig.activity->initInputs(true);
    for (int n = 4; n < 8; ++n) rig.activity->onInputChosen(n, false);
    EXPECT_EQ(rig.workflow->startScan(), c.outcome);
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(std::filesystem::exists(rig.folder(n) / "PAT.tpsi"), n <= c.lastScannedInput) << n;
    EXPECT_EQ(programCount(rig.folder(0)), c.programsOfInput1);
  }
}

// A further SDT section that never comes: the input keeps its multi-section marking, so the
// programs of that section are kept under "Channel_" names instead of being dropped.
TEST(ScanWorkflow, MissingLastSdtSectionKeepsItsPrograms) {
  SimProcess sim({"--capture-fault", "never:0x0011:0x42:2@2"});
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, "last-section");
  ASSERT_TRUE(rig.opened);
  rig.activity->initInputs(true);
  for (int n = 0; n < 8; ++n)
    if (n != 1) rig.activity->onInputChosen(n, false);
  EXPECT_EQ(rig.workflow->startScan(), Outcome::Completed);
  const auto& pin = rig.station.state.pins[1];
  EXPECT_EQ(pin.sdtSectionCount, 1);  // two further sections announced, one came
  EXPECT_TRUE(std::filesystem::exists(rig.folder(1) / "SDT_1.tpsi"));
  EXPECT_FALSE(std::filesystem::exists(rig.folder(1) / "SDT_2.tpsi"));
  const auto d = sim::defaultStreamDescriptions(2)[1];
  psi::ChannelModel model(rig.folder(1) / "StreamInfo.ini");
  ASSERT_EQ(model.programSections().size(), d.programs.size());
  int unnamed = 0;
  for (const auto& section : model.programSections())
    if (model.readProgram(section).name.rfind("Channel_", 0) == 0) ++unnamed;
  EXPECT_GT(unnamed, 0);
}

// The abort button during any capture stops the scan: no completion message, no tree, no
// question about a damaged SDT, and the inputs after it are not scanned.
TEST(ScanWorkflow, AbortDuringACapture) {
  const struct {
    const char* table;  // the capture that never ends on its own
    const char* fault;
    int input;
  } cases[] = {
      {"SDT", "never:0x0011:0x42:0@1", 0},
      {"SDT_1", "never:0x0011:0x42:1@2", 1},
      {"PMT_0003", "never:0x0140:0x02@1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    SimProcess sim({"--capture-fault", c.fault});
    ASSERT_TRUE(sim.running());
    ScanRig rig(sim.port(), 1, "abort");
    ASSERT_TRUE(rig.opened);
    rig.activity->initInputs(true);
    int pumps = 0;
    bool pressed = false;
    setEventPump([&] {
      if (!pressed && rig.station.capture.currentTableName() == c.table && ++pumps == 5) {
        pressed = true;
        rig.workflow->abortScan();
      }
    });
    const Outcome outcome = rig.workflow->startScan();
    setEventPump({});
    EXPECT_TRUE(pressed);
    EXPECT_EQ(outcome, Outcome::Aborted);
    EXPECT_EQ(rig.window.asked, 0);
    EXPECT_FALSE(rig.op.saw("Tables scanning completed"));
    EXPECT_EQ(rig.treeInputs(), 0u);
    EXPECT_FALSE(std::filesystem::exists(rig.folder(c.input + 1) / "PAT.tpsi"));
    EXPECT_FALSE(rig.window.last.abortActive);
    EXPECT_TRUE(rig.window.last.scanMenuEnabled);
    // Once idle, the button does nothing.
    rig.station.reporter.abortFlag() = false;
    rig.workflow->abortScan();
    EXPECT_FALSE(rig.station.reporter.abortFlag());
  }
}

// A new scan starts from clean input folders: a PMT file and a program section left by an earlier
// run do not come back as programs.
TEST(ScanWorkflow, NewScanLeavesNoGhostPrograms) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, "ghosts");
  ASSERT_TRUE(rig.opened);
  rig.activity->initInputs(true);
  for (int n = 1; n < 8; ++n) rig.activity->onInputChosen(n, false);
  // Leftovers of another run, in the scanned input's folder and in one the scan does not visit.
  for (int n : {0, 5}) {
    std::filesystem::create_directories(rig.folder(n));
    std::ofstream(rig.folder(n) / "PMT_0777.tpsi") << std::string(188, '\xFF');
    std::ofstream(rig.folder(n) / "StreamInfo.ini") << "[0x0777]\r\nPROGRAM_NAME=Ghost\r\n";
  }
  rig.workflow->deleteTableFiles();
  EXPECT_EQ(rig.workflow->startScan(), Outcome::Completed);
  EXPECT_FALSE(std::filesystem::exists(rig.folder(0) / "PMT_0777.tpsi"));
  EXPECT_FALSE(std::filesystem::exists(rig.folder(5) / "PMT_0777.tpsi"));
  EXPECT_FALSE(std::filesystem::exists(rig.folder(5) / "StreamInfo.ini"));
  psi::ChannelModel model(rig.folder(0) / "StreamInfo.ini");
  for (const auto& section : model.programSections()) EXPECT_NE(section, "0x0777");
  EXPECT_EQ(model.programSections().size(), 8u);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The data bus cannot be taken again at the start of a scan (the link is gone): the scan ends,
// the operator is told, and the window is asked to close.
TEST(ScanWorkflow, FailedBusEndsTheScanAndTheWindow) {
  testing::SimProcess sim({"--close-after", "NCMD_BUS_TAKE:2"});
  ASSERT_TRUE(sim.running());
  testing::ScanRig rig(sim.port(), 1, "bus");
  ASSERT_TRUE(rig.opened);
  rig.activity->initInputs(true);
  ASSERT_EQ(rig.station.session.releaseBus(rig.station.module->moduleNumber, rig.station.muxSession.busTaken), 0);
  EXPECT_EQ(rig.workflow->startScan(), ScanWorkflow::Outcome::LinkLost);
  EXPECT_EQ(rig.window.closeRequests, 1);
  EXPECT_TRUE(rig.op.saw("Connection error"));
  EXPECT_FALSE(std::filesystem::exists(rig.folder(0) / "PAT.tpsi"));
}

// A module without the register interface (type 2) whose board has the main and memory units of
// a remultiplexer: its capture unit works the legacy way and it has no input selection, so only
// input 1 is scanned and the operator cannot change the choice. Old and new firmware lay their
// packet memory and measure rates differently.
TEST(ScanWorkflow, ModuleWithoutRegisterInterfaceScansInputOne) {
  for (int software : {2, 6}) {
    SCOPED_TRACE("software " + std::to_string(software));
    const auto dir = testing::scanScratch("legacy-config");
    std::ofstream(dir / "chassis.json")
        << R"({"modules":[{"slot":3,"type":2,"inputs":4,"firmware":{"software":)" << software
        << R"(,"hardware":1},"units":[{"model":"main","kind":8,"address":"0x11"},)"
        << R"({"model":"memory","kind":7,"address":"0x12"}],"capture":{"legacy":true}}]})";
    SimProcess sim({"--config", (dir / "chassis.json").string()});
    ASSERT_TRUE(sim.running());
    ScanRig rig(sim.port(), 3, "legacy");
    ASSERT_TRUE(rig.opened);
    ASSERT_FALSE(rig.station.module->registerModule);
    EXPECT_EQ(rig.station.capture.parameters().mode, CaptureMode::Legacy);

    InputActivity& a = *rig.activity;
    EXPECT_EQ(a.inputCount(), 1);
    ASSERT_TRUE(a.initInputs(true));
    EXPECT_EQ(a.chosenMask(), 1);
    a.pollInputs();
    const InputControls& box = a.panel().inputs[0];
    EXPECT_TRUE(box.boxTicked);
    EXPECT_FALSE(box.boxEnabled);
    EXPECT_TRUE(a.panel().startEnabled);
    for (std::size_t n = 1; n < 8; ++n) EXPECT_FALSE(a.panel().inputs[n].boxEnabled || a.panel().inputs[n].boxTicked) << n;

    ASSERT_EQ(rig.workflow->startScan(), Outcome::Completed);
    const auto streams = sim::defaultStreamDescriptions(1);
    EXPECT_EQ(programCount(rig.folder(0)), streams[0].programs.size());
    for (int n = 1; n < 4; ++n) EXPECT_FALSE(std::filesystem::exists(rig.folder(n) / "PAT.tpsi")) << n;
    ASSERT_EQ(rig.treeInputs(), 1u);
    EXPECT_EQ(rig.workflow->tree().roots()[0]->text, "Input 1 ");
    EXPECT_EQ(rig.workflow->tree().roots()[0]->children.size(), streams[0].programs.size());
    // Every program was measured on the module; the last one has nothing but a user-defined
    // stream, which the measurement does not count.
    const auto& rates = rig.station.state.pins[0].rates;
    ASSERT_EQ(rates.size(), streams[0].programs.size());
    for (std::size_t p = 0; p + 1 < rates.size(); ++p) EXPECT_GT(std::stod(rates[p]), 0.0) << p << " " << rates[p];
    EXPECT_EQ(rates.back(), "0.000");
    std::filesystem::remove_all(dir);
  }
}

// The transmodulator of the default chassis has no units of a remultiplexer: it cannot be
// scanned, and connecting to it reports nothing.
TEST(ScanWorkflow, TransmodulatorWithoutUnitsIsNotScannable) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 8, "transmodulator");
  EXPECT_FALSE(rig.opened);
  ASSERT_TRUE(rig.station.module.has_value());
  EXPECT_FALSE(rig.station.module->registerModule);
  EXPECT_TRUE(rig.op.shown.empty());
  EXPECT_TRUE(rig.station.firmwareText().empty());
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A PMT that fails otherwise than by not being found (here its file cannot be written: a folder
// stands where it would go) stops the scan; the inputs after it are not scanned.
TEST(ScanWorkflow, PmtFileFailureStopsTheScan) {
  testing::SimProcess sim;
  ASSERT_TRUE(sim.running());
  testing::ScanRig rig(sim.port(), 1, "pmt-file");
  ASSERT_TRUE(rig.opened);
  rig.activity->initInputs(true);
  std::filesystem::create_directories(rig.folder(0) / "PMT_0003.tpsi" / "in-the-way");
  EXPECT_EQ(rig.workflow->startScan(), ScanWorkflow::Outcome::Stopped);
  EXPECT_TRUE(std::filesystem::exists(rig.folder(0) / "PMT_0002.tpsi"));
  EXPECT_FALSE(std::filesystem::exists(rig.folder(0) / "PMT_0004.tpsi"));
  EXPECT_FALSE(std::filesystem::exists(rig.folder(1) / "PAT.tpsi"));
  EXPECT_FALSE(rig.op.saw("Tables scanning completed"));
}

}  // namespace
}  // namespace orv
