// The working-stream rate read from the module's registers 0x3804 and 0x380E, in the core and
// through `muxctl rate`.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "frame/tests/sim_process.h"
#include "muxctl/tests/run_program.h"
#include "output/working_rate.h"
#include "scan/tests/scan_rig.h"

namespace orv::output {
namespace {

// The muxctl binary in the build directory.
const std::string kMuxctl = ORV_BIN_DIR "/muxctl";

// A pair of register values, in kbit/s, with the Mbit/s texts expected for each: 38000 reads as
// "38.000".
struct Value {
  std::uint16_t rate, peak;
  const char* rateText;
  const char* peakText;
};
const Value kValues[] = {{0, 0, "0.000", "0.000"},
                         {1, 2, "0.001", "0.002"},
                         {38000, 40125, "38.000", "40.125"},
                         {49786, 49787, "49.786", "49.787"},
                         {65535, 65535, "65.535", "65.535"}};

// One four-input remultiplexer per value, in slots 1..5, with the registers set.
std::string writeConfig(const std::filesystem::path& file) {
  // Each value goes to its own module, in slot i + 1, and each register pair is written low byte
  // first. 40125 becomes [189,156].
  std::ofstream out(file);
  out << R"({"modules":[)";
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    const Value& v = kValues[i];
    out << (i ? "," : "") << R"({"slot":)" << i + 1 << R"(,"type":6,"firmware":{"software":6,"hardware":1},)"
        << R"("registers":{"0x3804":[)" << (v.rate & 0xFF) << "," << (v.rate >> 8) << R"(],"0x380E":[)"
        << (v.peak & 0xFF) << "," << (v.peak >> 8) << "]}}";
  }
  out << "]}";
  return file.string();
}

// dir is declared before sim, so the scratch path exists when the config is written. The
// destructor deletes the directory.
class WorkingRateTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = testing::scanScratch("working-rate");
  testing::SimProcess sim{{"--config", writeConfig(dir / "chassis.json")}};
  ~WorkingRateTest() override { std::filesystem::remove_all(dir); }
};

TEST_F(WorkingRateTest, RegisterValuesAreShownInMbitWithThreeDecimals) {
  ASSERT_TRUE(sim.running());
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    SCOPED_TRACE(kValues[i].rateText);
    // Slot i + 1 holds kValues[i].
    testing::ScanRig rig(sim.port(), static_cast<int>(i + 1), "working-rate-" + std::to_string(i));
    ASSERT_TRUE(rig.opened);
    const WorkingRate r = measureWorkingStream(rig.station.commands);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.peakCode, remux_code::kDone);
    EXPECT_EQ(r.rateKbps, kValues[i].rate);
    EXPECT_EQ(r.peakKbps, kValues[i].peak);
    EXPECT_EQ(r.text(), kValues[i].rateText);
    EXPECT_EQ(r.peakText(), kValues[i].peakText);
    // A good read shows the operator nothing.
    EXPECT_TRUE(rig.op.shown.empty());
  }
}

TEST_F(WorkingRateTest, ALostLinkGivesZeroAndIsReported) {
  ASSERT_TRUE(sim.running());
  testing::ScanRig rig(sim.port(), 3, "working-rate-lost");
  ASSERT_TRUE(rig.opened);
  // Stopped after the rig opens, so it is the read itself that fails.
  sim.stop();
  const WorkingRate r = measureWorkingStream(rig.station.commands);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.rateKbps, 0);
  EXPECT_EQ(r.text(), "0.000");
}

// Slot 3 holds 38000 and 40125.
TEST_F(WorkingRateTest, MuxctlPrintsOneLinePerReading) {
  ASSERT_TRUE(sim.running());
  const std::vector<std::pair<std::string, std::string>> env{{"MUXCTL_PASSWORD", "orv"},
                                                             {"XDG_CONFIG_HOME", (dir / "config").string()}};
  std::vector<std::string> args{"rate", "127.0.0.1", sim.portText(), "3", "operator", "--data", (dir / "data").string(),
                                "--count", "3", "--interval-ms", "20"};
  const auto text = testing::runProgram(kMuxctl, args, env);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "38.000 Mbit/s  (peak 40.125)\n"
                       "38.000 Mbit/s  (peak 40.125)\n"
                       "38.000 Mbit/s  (peak 40.125)\n");
  args.push_back("--json");
  // Index 8 is the value after "--count", so this run takes two readings.
  args[8] = "2";
  const auto json = testing::runProgram(kMuxctl, args, env);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::istringstream lines(json.out);
  int n = 0;
  // One JSON object per line, with ticks counted from 1.
  for (std::string line; std::getline(lines, line); ++n) {
    const auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["tick"], n + 1);
    EXPECT_EQ(j["rate"], "38.000");
    EXPECT_EQ(j["rate_kbps"], 38000);
    EXPECT_EQ(j["peak_kbps"], 40125);
  }
  EXPECT_EQ(n, 2);
}

TEST_F(WorkingRateTest, MuxctlRateRefusesABadCount) {
  const auto run = testing::runProgram(kMuxctl, {"rate", "127.0.0.1", sim.portText(), "3", "operator", "--count", "-1"},
                                       {{"MUXCTL_PASSWORD", "orv"}});
  // A negative count gives exit code 2.
  EXPECT_EQ(run.exitCode, 2);
}

TEST_F(WorkingRateTest, MuxctlRateEndsWithAnErrorWhenTheServerGoes) {
  ASSERT_TRUE(sim.running());
  const int port = sim.port();
  sim.stop();
  const auto run = testing::runProgram(
      kMuxctl, {"rate", "127.0.0.1", std::to_string(port), "3", "operator", "--data", (dir / "data").string()},
      {{"MUXCTL_PASSWORD", "orv"}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
  // An unreachable server gives exit code 3 and prints nothing to standard output.
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace orv::output
