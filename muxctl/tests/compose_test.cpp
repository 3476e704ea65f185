// muxctl compose as a process against the real chassis-sim: a scan, then a plan over it — the
// archive it writes, read back by ffprobe; the rules and questions that refuse a plan, with
// their exit codes; and a compose without a scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "frame/tests/sim_process.h"
#include "muxctl/options.h"
#include "muxctl/tests/run_program.h"

namespace orv {
namespace {

using testing::ProgramRun;
using testing::readFile;
using testing::runProgram;
using testing::SimProcess;
namespace fs = std::filesystem;

const std::string kMuxctl = ORV_BIN_DIR "/muxctl";
const std::string kChassis = ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json";

struct Scratch : testing::ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("compose", name) {}
};

std::vector<std::pair<std::string, std::string>> environment(const Scratch& s) {
  return {{"MUXCTL_PASSWORD", "orv"}, {"XDG_CONFIG_HOME", (s.dir / "config").string()}};
}

ProgramRun muxctl(const SimProcess& sim, const Scratch& s, const std::string& command, const std::string& slot,
                  std::vector<std::string> extra) {
  std::vector<std::string> args{command, "127.0.0.1", sim.portText(), slot, "operator", "--data", (s.dir / "data").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return runProgram(kMuxctl, args, environment(s));
}

ProgramRun compose(const SimProcess& sim, const Scratch& s, const fs::path& plan, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{plan.string(), "--tick-ms", "20", "--settle-ms", "5"};
  args.insert(args.end(), extra.begin(), extra.end());
  return muxctl(sim, s, "compose", "1", args);
}

// Input 1 plays compose-mix (PCR on the video, AAC, an OTA service, a two-packet PMT), input 2
// shared-streams.
constexpr const char* kPlan = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501", "main_audio": "eng"}, {"input": 2, "program": "0x0205"}],
  "CA2": [{"input": 1, "program": "0x0502"}],
  "FTA": [{"input": 1, "program": "0x0503"}, {"input": 1, "program": "0x0507"}, {"input": 2, "program": "0x0204"}]},
  "output": {"exclusion": {"input": 1, "program": "0x0501"}}}})";

class MuxctlCompose : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.running());
    const ProgramRun scanned = muxctl(sim, s, "scan", "1", {"--inputs", "1,2", "--on-bad-sdt", "continue"});
    ASSERT_EQ(scanned.exitCode, muxctl::kExitOk) << scanned.err;
  }
  SimProcess sim{{"--config", kChassis}};
  Scratch s{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(MuxctlCompose, APlanBecomesAnArchiveThatFfprobeReads) {
  const ProgramRun run = compose(sim, s, s.write("plan.json", kPlan), {"--yes", "--json"});
  ASSERT_EQ(run.exitCode, muxctl::kExitOk) << run.err;
  const auto out = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << run.out;
  EXPECT_EQ(out["programs"], 6);
  EXPECT_EQ(out["ticks"].size(), 11u);
  // Every tick printed its peak against the limit on the terminal.
  EXPECT_NE(run.err.find("tick 11: peak "), std::string::npos) << run.err;
  // The exclusion key of the plan: input 0 (the first) and the video PID 0x0511.
  EXPECT_EQ(out["exclusion_key"], "0x0511");

  const fs::path archive = out["archive"].get<std::string>();
  ASSERT_TRUE(fs::is_directory(archive / "Data_Out")) << archive;
  EXPECT_TRUE(fs::exists(archive / "OutputModel.json"));
  EXPECT_TRUE(fs::exists(archive / "Data_In" / "Pin_1" / "StreamInfo.ini"));
  EXPECT_TRUE(fs::exists(archive / "Data_In" / "Pin_2" / "StreamInfo.ini"));
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(archive / "Data_Out")) files.insert(e.path().filename().string());
  // Slot 1: CA1 0x0800, 0x0801; CA2 position 0: 0x1000; FTA k = 0 and 2: 0x0A00, 0x0A02, while the
  // OTA service between them (k = 1) keeps its own number.
  EXPECT_EQ(files, (std::set<std::string>{"PAT.tpsi", "SDT.tpsi", "SDT.bin", "NIT.tpsi", "PMT0800.tpsi", "PMT0801.tpsi",
                                          "PMT1000.tpsi", "PMT0A00.tpsi", "PMT0A02.tpsi", "PMT0507.tpsi"}));

  // ffprobe reads the tables as a stream: the six services with their names.
  const fs::path ts = s.dir / "tables.ts";
  {
    std::ofstream o(ts, std::ios::binary);
    for (int k = 0; k < 10; ++k)
      for (const auto& name : files)
        if (name.size() > 5 && name.substr(name.size() - 5) == ".tpsi") o << readFile(archive / "Data_Out" / name);
  }
  const ProgramRun probed = runProgram("ffprobe", {"-v", "error", "-show_programs", "-of", "json", ts.string()});
  ASSERT_EQ(probed.exitCode, 0) << probed.err;
  const auto probe = nlohmann::json::parse(probed.out, nullptr, false);
  ASSERT_TRUE(probe.contains("programs")) << probed.out;
  std::set<std::pair<int, std::string>> services;
  for (const auto& p : probe["programs"]) services.insert({p["program_num"].get<int>(), p["tags"]["service_name"]});
  EXPECT_EQ(services, (std::set<std::pair<int, std::string>>{{0x0800, "PCR On Video"},
                                                              {0x0801, "Simulcast"},
                                                              {0x1000, "Shared Clock"},
                                                              {0x0A00, "LATM Radio"},
                                                              {0x0A02, "Teletext Twin"},
                                                              {0x0507, "OTA_Stream"}}));
}

// A plan that is refused: the exit code and what stderr says.
struct RefusedPlan {
  const char* name;
  std::string plan;
  std::vector<std::string> extra;
  int exitCode;
  std::string said;
};

TEST_F(MuxctlCompose, RefusalsSayWhyAndExitNonZero) {
  const RefusedPlan cases[] = {
      {"supplementary group before CA1",
       R"({"compose": {"groups": {"CA2": [{"input": 1, "program": "0x0501"}]}}})", {"--yes"}, muxctl::kExitRefused,
       "The basic group does not contain any program"},
      {"shared streams in two groups",
       R"({"compose": {"groups": {"CA1": [{"input": 1, "program": "0x0501"}], "FTA": [{"input": 1, "program": "0x0502"}]}}})",
       {"--yes"}, muxctl::kExitRefused, "They must be placed in one CAS category"},
      {"a question refused without --yes", kPlan, {}, muxctl::kExitRefused, "add --yes"},
      {"a program the scan did not find",
       R"({"compose": {"groups": {"FTA": [{"input": 1, "program": "0x0999"}]}}})", {"--yes"}, muxctl::kExitRefused,
       "is not in the scanned inputs"},
      {"malformed plan", R"({"compose": {"groups": {"CA9": []}}})", {"--yes"}, muxctl::kExitUsage, "CA9"},
      {"unknown output value", R"({"compose": {"groups": {}, "output": {"colour": 1}}})", {"--yes"}, muxctl::kExitUsage,
       "unknown key output.colour"},
  };
  for (const RefusedPlan& c : cases) {
    const ProgramRun run = compose(sim, s, s.write("refused.json", c.plan), c.extra);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << "\n" << run.err;
  }
  // Nothing was archived by a refused plan.
  EXPECT_FALSE(fs::exists(s.dir / "data" / "Table_PSI" / "ArchivePSI" / "ASI")) << "an archive was written";
}

// What the plan alone decides is refused before anything is sent: nothing listens on the port
// these runs name, so a run that tried to log in would end with exit 3 instead.
TEST(MuxctlComposePlanChecks, RefusedBeforeLoggingIn) {
  Scratch s("before-login");
  const RefusedPlan cases[] = {
      {"misspelt exclude", R"({"compose": {"groups": {"FTA": [{"input": 1, "program": "0x0501", "exlcude": ["0x0513"]}]}}})",
       {"--yes"}, muxctl::kExitUsage, "unknown key compose.groups.FTA[0].exlcude"},
      {"unknown top-level key", R"({"compose": {"groups": {}}, "Compose": {}})", {"--yes"}, muxctl::kExitUsage,
       "unknown key Compose"},
      {"unknown key of the exclusion",
       R"({"compose": {"groups": {"FTA": [{"input": 1, "program": "0x0501"}]},
           "output": {"exclusion": {"input": 1, "program": "0x0501", "prgram": "0x0502"}}}})",
       {"--yes"}, muxctl::kExitUsage, "unknown key output.exclusion.prgram"},
      {"empty plan", R"({"compose": {"groups": {}}})", {"--yes"}, muxctl::kExitRefused, "places no program"},
      {"only reserved slots", R"({"compose": {"groups": {"CA2": [null]}}})", {"--yes"}, muxctl::kExitRefused,
       "places no program"},
      {"no --yes", kPlan, {}, muxctl::kExitRefused, "add --yes"},
      // The port is really dead: a plan that passes every check meets it.
      {"a sound plan", kPlan, {"--yes"}, muxctl::kExitConnection, "no connection"},
  };
  for (const RefusedPlan& c : cases) {
    std::vector<std::string> args{"compose", "127.0.0.1", "1", "1", "operator", s.write("plan.json", c.plan).string(),
                                  "--data", (s.dir / "data").string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun run = runProgram(kMuxctl, args, environment(s));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << "\n" << run.err;
  }
}

// A composition whose PID pairs pass the module's table: on the 14-program module (48 entries)
// every program of compose-mix and Base of shared-streams make 49 pairs once the DSM-CC and 0x05
// streams of Private Mix count. Refused with the programming's words, nothing archived.
TEST(MuxctlComposePidTable, PairsBeyondTheTableAreRefusedAndNothingIsWritten) {
  SimProcess sim({"--config", kChassis});
  ASSERT_TRUE(sim.running());
  Scratch s("pid-table");
  const ProgramRun scanned = muxctl(sim, s, "scan", "3", {"--inputs", "1,2", "--on-bad-sdt", "continue"});
  ASSERT_EQ(scanned.exitCode, muxctl::kExitOk) << scanned.err;
  const std::string plan = R"({"compose": {"groups": {"FTA": [
      {"input": 1, "program": "0x0501"}, {"input": 1, "program": "0x0502"}, {"input": 1, "program": "0x0503"},
      {"input": 1, "program": "0x0504"}, {"input": 1, "program": "0x0505"}, {"input": 1, "program": "0x0506"},
      {"input": 1, "program": "0x0507"}, {"input": 2, "program": "0x0201"}]}}})";
  const ProgramRun run = muxctl(sim, s, "compose", "3",
                                {s.write("plan.json", plan).string(), "--tick-ms", "20", "--settle-ms", "5", "--yes"});
  EXPECT_EQ(run.exitCode, muxctl::kExitRefused) << run.err;
  EXPECT_NE(run.err.find("The output stream carries 49 PIDs, the module's PID table holds 48"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(s.dir / "data" / "Table_PSI" / "ArchivePSI")) << "an archive was written";
}

TEST(MuxctlComposeWithoutScan, SaysToScanFirst) {
  SimProcess sim({"--config", kChassis});
  ASSERT_TRUE(sim.running());
  Scratch s("no-scan");
  const ProgramRun run = compose(sim, s, s.write("plan.json", kPlan), {"--yes"});
  EXPECT_EQ(run.exitCode, muxctl::kExitFiles) << run.err;
  EXPECT_NE(run.err.find("scan the inputs first"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orv
