// The estimate against a real chassis-sim: a station scans two inputs, the composed output's PIDs
// go into the module's measurement table, and the ticks read the peak the module counts from the
// inputs' packets.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "frame/tests/sim_process.h"
#include "output/estimate.h"
#include "scan/tests/scan_rig.h"
#include "sim/chassis/ts_input.h"

namespace orv::output {
namespace {

using testing::ScanRig;
using testing::SimControl;
using testing::SimProcess;

class RecordingEstimatePort : public EstimatePort {
 public:
  std::vector<std::string> panel4;
  int timerStarts = 0, timerStops = 0, messageHides = 0;
  int periodMs = 0;
  EstimateScreen last;
  void estimateScreenChanged(const EstimateScreen& s) override { last = s; }
  void setStatusPanel4(const std::string& text) override { panel4.push_back(text); }
  void hideMessagePanel() override { ++messageHides; }
  void startTimer(int period) override {
    ++timerStarts;
    periodMs = period;
  }
  void stopTimer() override { ++timerStops; }
};

// kbit/s of these PIDs in a generated input, counted from its packets: the rate the module should
// see, found without the simulator's own measurement.
double countedKbps(const std::string& generated, const std::set<std::uint16_t>& pids) {
  const auto description = sim::generatedStreamDescription(generated, 1);
  EXPECT_TRUE(description);
  const sim::TsStream stream = sim::generateStream(*description);
  std::size_t packets = 0;
  for (const auto& p : stream.packets)
    if (pids.count(static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]))) ++packets;
  return static_cast<double>(packets) * 188 * 8 / stream.cycleSeconds / 1000.0;
}

struct Rig {
  // `symbolRate` 6875 ksym/s class 5 gives the 49.786 Mbit/s limit; 100 gives none (0).
  Rig(const std::string& name, int software, int symbolRate)
      : dir(testing::scanScratch("estimate-config-" + name)),
        sim({"--config", writeConfig(dir / "chassis.json", software, symbolRate)}, SimControl::Stdin),
        scan(sim.port(), 1, "estimate-" + name) {}
  ~Rig() { std::filesystem::remove_all(dir); }

  static std::string writeConfig(const std::filesystem::path& file, int software, int symbolRate) {
    std::ofstream(file) << R"({"modules":[{"slot":1,"type":6,"firmware":{"software":)" << software
                        << R"(,"hardware":1},"signal_inputs":[1,2],"output":{"kind":"cable","symbol_rate":)"
                        << symbolRate << R"(,"modulation_class":5},"streams":[)"
                        << R"({"input":1,"generated":"two-programs"},{"input":2,"generated":"shared-streams"}]}]})";
    return file.string();
  }

  bool scanned() {
    return scan.opened && scan.activity->initInputs(true) &&
           scan.workflow->startScan() == ScanWorkflow::Outcome::Completed;
  }
  ChannelLookup channels() {
    return [this](int input) -> const psi::ChannelModel* {
      return &scan.station.state.pins.at(static_cast<std::size_t>(input)).channelModel;
    };
  }
  EstimateModule module(int pidCapacity = 128) const {
    EstimateModule m;
    m.softwareVersion = scan.station.commands.softwareVersion();
    m.rateLimit = scan.station.module->rateLimit;
    m.pidCapacity = pidCapacity;
    return m;
  }
  // The first `count` entries of the module's measurement table, read back.
  std::vector<std::uint16_t> measurementTable(int count) {
    std::vector<std::uint16_t> entries;
    for (int first = 0; first < count; first += 40) {
      const int n = std::min(40, count - first);
      const RegisterRead r =
          scan.station.commands.readRegisters(static_cast<std::uint16_t>(0x5100 + 2 * first), 2 * n);
      EXPECT_EQ(r.code, 0);
      for (int i = 0; i + 1 < static_cast<int>(r.bytes.size()); i += 2)
        entries.push_back(static_cast<std::uint16_t>(r.bytes[i] | (r.bytes[i + 1] << 8)));
    }
    return entries;
  }

  std::filesystem::path dir;
  SimProcess sim;
  ScanRig scan;
};

OutputEntry entry(const std::string& number, int input) {
  OutputEntry e;
  e.programNumber = number;
  e.input = input;
  e.bitrate = "1.000";
  return e;
}

// Every program of both inputs, their sections as the scan wrote them.
OutputProgramList everyProgram(Rig& rig) {
  OutputProgramList list;
  for (int input = 0; input < 2; ++input)
    for (const auto& section : rig.scan.station.state.pins[static_cast<std::size_t>(input)].channelModel.programSections())
      list.append(entry(section, input));
  return list;
}

// The PIDs each input contributes, read from the channel files by the same rules as the array.
std::set<std::uint16_t> pidsOf(const MeasurementArrays& arrays, int input) {
  std::set<std::uint16_t> pids;
  for (std::size_t i = 0; i < arrays.input.count; ++i)
    if ((arrays.input.entries[i] >> 13) == input) pids.insert(arrays.input.entries[i] & 0x1FFF);
  return pids;
}

class EstimateOnSim : public ::testing::TestWithParam<int> {};

// Firmware 2 reads 0x3808; firmware 6 reads 0x380A and restarts it with the bit-6 pulse.
TEST_P(EstimateOnSim, TheTicksShowThePeakOfTheComposedOutputAndTheEleventhAllowsBuilding) {
  Rig rig("ticks-" + std::to_string(GetParam()), GetParam(), 6875);
  ASSERT_TRUE(rig.scanned());
  const OutputProgramList list = everyProgram(rig);
  ASSERT_GE(list.size(), 4u);

  RecordingEstimatePort port;
  BitrateEstimate estimate(rig.scan.station.commands, rig.scan.station.reporter, port, rig.module(),
                           EstimateTiming{1, 816});
  estimate.setOutput(&list, rig.channels());
  estimate.startEstimate();  // the output was never announced: the buttons are unavailable
  EXPECT_EQ(port.timerStarts, 0);
  estimate.compositionChanged(false);
  EXPECT_EQ(port.last.estimateButton, EstimateButtonState::Ready);
  estimate.startEstimate();
  ASSERT_TRUE(estimate.running());
  EXPECT_EQ(port.timerStarts, 1);
  EXPECT_EQ(port.periodMs, 816);
  EXPECT_EQ(port.last.estimateButton, EstimateButtonState::Measured);
  EXPECT_FALSE(port.last.closeCommandEnabled);
  const auto& status = rig.scan.op.status;
  EXPECT_NE(std::find(status.begin(), status.end(), "Reset measure registers..."), status.end());
  EXPECT_NE(std::find(status.begin(), status.end(), "Settings parametrs of measurings..."), status.end());

  // The module holds the array and 8191 behind it.
  const MeasurementArrays& arrays = estimate.lastArrays();
  ASSERT_GT(arrays.input.count, 4);
  const auto table = rig.measurementTable(128);
  ASSERT_EQ(table.size(), 128u);
  for (std::size_t i = 0; i < 128; ++i)
    ASSERT_EQ(table[i], i < arrays.input.count ? arrays.input.entries[i] : 8191) << i;

  estimate.startEstimate();  // ignored while running
  EXPECT_EQ(port.timerStarts, 1);

  const double expected = std::round(countedKbps("two-programs", pidsOf(arrays, 0)) +
                                     countedKbps("shared-streams", pidsOf(arrays, 1))) / 1000.0;
  ASSERT_GT(expected, 0.5);
  for (int tick = 1; tick <= 11; ++tick) {
    EXPECT_FALSE(port.last.buildTablesActive) << tick;
    estimate.onEstimateTick();
  }
  EXPECT_TRUE(port.last.buildTablesActive);
  EXPECT_EQ(port.messageHides, 1);
  EXPECT_NEAR(estimate.peakRate(), expected, 0.0005);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", expected);
  EXPECT_EQ(port.last.estimatedRate, text);
  EXPECT_EQ(port.panel4.back(), std::string("Peak bitrate ") + text);
  EXPECT_EQ(port.last.verdict, "Normal ");
  EXPECT_EQ(port.last.verdictColour, VerdictColour::Green);
  EXPECT_EQ(port.last.barColour, kBarGreen);
  EXPECT_EQ(port.last.barValue, static_cast<int>(expected));
  EXPECT_EQ(port.last.recordedExcess, "0.000");

  // A stop keeps "Build tables" as it was; a new start reuses the loaded table and asks again.
  estimate.stopEstimate(BitrateEstimate::kUserAbort);
  EXPECT_FALSE(estimate.running());
  EXPECT_EQ(port.timerStops, 1);
  EXPECT_EQ(port.panel4.back(), "User abort...");
  EXPECT_TRUE(port.last.buildTablesActive);
  EXPECT_TRUE(port.last.readyGlyph);
  const std::size_t statusBefore = status.size();
  estimate.startEstimate();
  EXPECT_TRUE(estimate.running());
  EXPECT_FALSE(port.last.buildTablesActive);
  EXPECT_EQ(std::count(status.begin() + static_cast<std::ptrdiff_t>(statusBefore), status.end(),
                       "Reset measure registers..."),
            0);

  // A composition change stops it with message 94 and needs a new estimate.
  estimate.compositionChanged(false);
  EXPECT_FALSE(estimate.running());
  EXPECT_EQ(port.panel4.back(), "Output stream is under correction procedure ");
  EXPECT_EQ(port.last.estimateButton, EstimateButtonState::Ready);
  EXPECT_FALSE(port.last.buildTablesActive);
}

INSTANTIATE_TEST_SUITE_P(Firmware, EstimateOnSim, ::testing::Values(2, 6));

// Without a rate limit every peak is over it; the excess keeps its largest value when the peak
// drops (input 2 loses its signal).
TEST(EstimateOnSimOverflow, TheRecordedExcessKeepsItsMaximum) {
  Rig rig("excess", 6, 100);
  ASSERT_TRUE(rig.scanned());
  ASSERT_EQ(rig.scan.station.module->rateLimit, 0.0f);
  const OutputProgramList list = everyProgram(rig);
  RecordingEstimatePort port;
  BitrateEstimate estimate(rig.scan.station.commands, rig.scan.station.reporter, port, rig.module(),
                           EstimateTiming{1, 816});
  estimate.setOutput(&list, rig.channels());
  estimate.compositionChanged(false);
  estimate.startEstimate();
  estimate.onEstimateTick();
  const double both = estimate.peakRate();
  ASSERT_GT(both, 0.0);
  EXPECT_EQ(port.last.verdict, "Relative height ");
  EXPECT_EQ(port.last.verdictColour, VerdictColour::Red);
  EXPECT_EQ(port.last.barColour, kBarRed);
  EXPECT_DOUBLE_EQ(estimate.recordedExcess(), both);

  ASSERT_EQ(rig.sim.send("signal 1 2 off"), "ok");
  estimate.onEstimateTick();  // the pulse of the last tick restarted the peak
  EXPECT_LT(estimate.peakRate(), both);
  EXPECT_GT(estimate.peakRate(), 0.0);
  EXPECT_DOUBLE_EQ(estimate.recordedExcess(), both);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", both);
  EXPECT_EQ(port.last.recordedExcess, text);
}

// An output whose PIDs exceed the module's table is refused before the module is touched.
TEST(EstimateOnSimRefusal, TooManyPidsLeaveTheTableAndTheTimerAlone) {
  Rig rig("refusal", 6, 6875);
  ASSERT_TRUE(rig.scanned());
  const OutputProgramList list = everyProgram(rig);
  const auto before = rig.measurementTable(8);
  RecordingEstimatePort port;
  BitrateEstimate estimate(rig.scan.station.commands, rig.scan.station.reporter, port, rig.module(4),
                           EstimateTiming{1, 816});
  estimate.setOutput(&list, rig.channels());
  estimate.compositionChanged(false);
  estimate.startEstimate();
  EXPECT_FALSE(estimate.running());
  EXPECT_EQ(port.timerStarts, 0);
  ASSERT_FALSE(rig.scan.op.shown.empty());
  EXPECT_NE(rig.scan.op.shown.back().text.find("the module's PID table holds 4"), std::string::npos)
      << rig.scan.op.shown.back().text;
  EXPECT_EQ(rig.measurementTable(8), before);
  EXPECT_EQ(port.last.estimateButton, EstimateButtonState::Ready);
  EXPECT_TRUE(port.last.closeCommandEnabled);
}

}  // namespace
}  // namespace orv::output
