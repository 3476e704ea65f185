// muxctl as a process against the real chassis-sim: exit codes, where the password comes from,
// the input and SDT choices, and the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "frame/tests/sim_process.h"
#include "muxctl/options.h"
#include "muxctl/tests/run_program.h"
#include "psi/hex4.h"
#include "sim/chassis/ts_input.h"

#include <nlohmann/json.hpp>

namespace orv {
namespace {

using testing::ProgramRun;
using testing::runProgram;
using testing::SimProcess;
namespace fs = std::filesystem;

const std::string kMuxctl = ORV_BIN_DIR "/muxctl";

struct Scratch : testing::ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("muxctl", name) {}
  // The registry stand-in's file of this run (read as text: the settings library keeps the first
  // configuration folder it saw for the whole test process).
  std::string registryText() const {
    std::ifstream in(dir / "config" / "Muxdesk.conf", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path pin(int input) const { return dir / "data" / "Table_PSI" / "Stream_in" / ("Pin_" + std::to_string(input)); }
};

// Runs "muxctl scan" on slot `slot` with the password in the environment and a private data root
// and configuration folder.
ProgramRun scan(const SimProcess& sim, const Scratch& s, const std::string& slot, std::vector<std::string> extra,
                std::vector<std::pair<std::string, std::string>> env = {{"MUXCTL_PASSWORD", "orv"}}) {
  std::vector<std::string> args{"scan", "127.0.0.1", sim.portText(), slot, "operator", "--data", (s.dir / "data").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  env.emplace_back("XDG_CONFIG_HOME", (s.dir / "config").string());
  return runProgram(kMuxctl, args, env);
}

TEST(Muxctl, InputListsAreChecked) {
  EXPECT_EQ(muxctl::parseInputList("1,3,5"), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(muxctl::parseInputList("8"), (std::vector<int>{8}));
  for (const char* bad : {"", "0", "9", "1,,2", "1,1", "12", "a", "1;2", "1,"})
    EXPECT_FALSE(muxctl::parseInputList(bad).has_value()) << bad;
}

TEST(Muxctl, ScanOfTheDefaultChassis) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  Scratch s("default");
  const ProgramRun r = scan(sim, s, "1", {"--on-bad-sdt", "continue"});
  EXPECT_EQ(r.exitCode, muxctl::kExitOk) << r.err;
  for (int n = 1; n <= 8; ++n) EXPECT_TRUE(fs::exists(s.pin(n) / "PAT.tpsi")) << n;
  EXPECT_TRUE(fs::exists(s.pin(2) / "SDT_2.tpsi"));
  // The question about the missing SDTs, answered from the command line, is on stderr.
  EXPECT_NE(r.err.find("going on without it"), std::string::npos) << r.err;
  // The report log has the run, with the password masked.
  std::ifstream log(s.dir / "data" / "Table_PSI" / "Log" / "Report_log.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("operator ***"), std::string::npos) << text;
  EXPECT_EQ(text.find("orv\r"), std::string::npos);
  // Every input's registry entry is made, 0 as the scan's reset writes it; only the operator's
  // own choice (--inputs) writes 1.
  const std::string settings = s.registryText();
  for (int n = 0; n < 8; ++n)
    EXPECT_NE(settings.find("ASI_PIN_" + std::to_string(n) + "\\Active=0"), std::string::npos) << settings;
}

// The outcomes a script tells apart by the exit code.
TEST(Muxctl, ExitCodes) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  const struct {
    const char* name;
    std::string slot;
    std::vector<std::string> extra;
    std::vector<std::pair<std::string, std::string>> env;
    int exitCode;
    const char* says;  // on stderr
  } cases[] = {
      {"stop at a missing SDT", "1", {"--inputs", "3"}, {{"MUXCTL_PASSWORD", "orv"}}, muxctl::kExitScanStopped,
       "stopping (--on-bad-sdt stop)"},
      {"wrong password", "1", {}, {{"MUXCTL_PASSWORD", "wrong"}}, muxctl::kExitConnection, "no connection"},
      {"no password anywhere", "1", {}, {}, muxctl::kExitUsage, "no password"},
      {"input beyond the module", "2", {"--inputs", "6"}, {{"MUXCTL_PASSWORD", "orv"}}, muxctl::kExitUsage,
       "the module has 4 inputs"},
      {"input without signal", "2", {"--inputs", "2"}, {{"MUXCTL_PASSWORD", "orv"}}, muxctl::kExitScanStopped,
       "input 2 has no signal"},
      {"bad input list", "1", {"--inputs", "1,x"}, {{"MUXCTL_PASSWORD", "orv"}}, muxctl::kExitUsage, "--inputs"},
      {"bad answer", "1", {"--on-bad-sdt", "maybe"}, {{"MUXCTL_PASSWORD", "orv"}}, muxctl::kExitUsage, "on-bad-sdt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s("exit");
    const ProgramRun r = scan(sim, s, c.slot, c.extra, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// The password from a file, or from the command line for scripts; neither is written anywhere.
TEST(Muxctl, PasswordSources) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  Scratch s("password");
  std::ofstream(s.dir / "secret") << "orv\n";
  const ProgramRun fromFile =
      scan(sim, s, "1", {"--inputs", "1", "--password-file", (s.dir / "secret").string()}, {});
  EXPECT_EQ(fromFile.exitCode, muxctl::kExitOk) << fromFile.err;
  const ProgramRun fromLine = scan(sim, s, "1", {"--inputs", "1", "--password", "orv"}, {});
  EXPECT_EQ(fromLine.exitCode, muxctl::kExitOk) << fromLine.err;
  const ProgramRun missingFile = scan(sim, s, "1", {"--password-file", (s.dir / "none").string()}, {});
  EXPECT_EQ(missingFile.exitCode, muxctl::kExitUsage);
  for (const auto& entry : fs::recursive_directory_iterator(s.dir / "data")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(" orv"), std::string::npos) << entry.path();
  }
}

// Chosen inputs and SDT exclusion: only input 1 and 2, input 2 without its SDT.
TEST(Muxctl, InputsAndSdtExclusion) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  Scratch s("choice");
  // An earlier run's leftovers in a folder this run does not scan go too.
  fs::create_directories(s.pin(5));
  std::ofstream(s.pin(5) / "PMT_0777.tpsi") << std::string(188, '\xFF');
  const ProgramRun r = scan(sim, s, "1", {"--inputs", "1,2", "--skip-sdt", "2"});
  EXPECT_EQ(r.exitCode, muxctl::kExitOk) << r.err;
  EXPECT_TRUE(fs::exists(s.pin(1) / "SDT.tpsi"));
  EXPECT_TRUE(fs::exists(s.pin(2) / "PAT.tpsi"));
  EXPECT_FALSE(fs::exists(s.pin(2) / "SDT_1.tpsi"));
  EXPECT_FALSE(fs::exists(s.pin(3) / "PAT.tpsi"));
  EXPECT_FALSE(fs::exists(s.pin(5) / "PMT_0777.tpsi"));
  const std::string settings = s.registryText();
  EXPECT_NE(settings.find("ASI_PIN_0\\Active=1"), std::string::npos) << settings;
  EXPECT_NE(settings.find("ASI_PIN_2\\Active=0"), std::string::npos) << settings;
}

// The tree as JSON against what the simulator plays on each input: every program with its number,
// name, PIDs and audio languages; warnings with their full texts.
TEST(Muxctl, JsonTreeMatchesTheInputs) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  Scratch s("json");
  const ProgramRun r = scan(sim, s, "1", {"--inputs", "1,2,4", "--json"});
  ASSERT_EQ(r.exitCode, muxctl::kExitOk) << r.err;
  const auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.out;
  const auto streams = sim::defaultStreamDescriptions(4);
  const auto& inputs = doc.at("inputs");
  ASSERT_EQ(inputs.size(), 3u);
  const int numbers[] = {1, 2, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("input " + std::to_string(numbers[i]));
    const auto& in = inputs[i];
    EXPECT_EQ(in.at("input"), numbers[i]);
    const auto& d = streams[static_cast<std::size_t>(numbers[i] - 1)];
    ASSERT_EQ(in.at("programs").size(), d.programs.size());
    for (std::size_t p = 0; p < d.programs.size(); ++p) {
      const auto& want = d.programs[p];
      const auto& got = in.at("programs")[p];
      SCOPED_TRACE(want.number);
      EXPECT_EQ(got.at("number"), psi::hex4(want.number));
      // The simulator's names are DVB text; its one Cyrillic name is "Первый" in ISO/IEC 8859-5.
      if (want.name == "\x01\xBF\xD5\xE0\xD2\xEB\xD9") {
        EXPECT_EQ(got.at("name"), "Первый");
      } else if (!want.name.empty()) {
        EXPECT_EQ(got.at("name"), want.name);
      }
      EXPECT_EQ(got.at("pids").at("pcr"), psi::hex4(want.pcrPid));
      std::vector<std::string> audio;
      for (const auto& es : want.streams)
        if (es.streamType == 0x03 || es.streamType == 0x04) audio.push_back(psi::hex4(es.pid));
      std::vector<std::string> shown;
      for (const auto& st : got.at("streams"))
        if (st.at("kind") == "audio") shown.push_back(st.at("text").get<std::string>());
      ASSERT_EQ(shown.size(), audio.size());
      for (std::size_t a = 0; a < audio.size(); ++a) EXPECT_NE(shown[a].find(audio[a]), std::string::npos) << shown[a];
      for (const auto& w : got.at("warnings")) EXPECT_FALSE(w.at("text").get<std::string>().empty());
    }
  }
  // The same run as text: the input lines at the left, programs indented below them.
  const ProgramRun t = scan(sim, s, "1", {"--inputs", "4"});
  ASSERT_EQ(t.exitCode, muxctl::kExitOk) << t.err;
  EXPECT_EQ(t.out.rfind("Input 4", 0), 0u) << t.out;
  EXPECT_NE(t.out.find("\n  video  Regional [0x00A2]  [FTA]\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("\n    PID PCR- 0x0621\n"), std::string::npos) << t.out;
}

// The control defaults word of the block a module holds goes into control register 1 with every
// input selection; whatever its high byte, the input captured is the input asked for. Each slot
// holds a block with another high byte; each input plays a stream of its own program numbers.
TEST(Muxctl, ControlDefaultsNeverChangeTheScannedInput) {
  const char* names[] = {"eight-programs", "shared-streams", "two-programs", "compose-mix"};
  const std::uint8_t highBytes[] = {0x00, 0x01, 0x02, 0x07, 0x3F, 0xFF};
  nlohmann::json chassis = {{"accounts", {{{"user", "operator"}, {"password", "orv"}}}}, {"modules", nlohmann::json::array()}};
  for (std::size_t k = 0; k < std::size(highBytes); ++k) {
    nlohmann::json streams = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) streams.push_back({{"input", i + 1}, {"generated", names[i]}});
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", highBytes[k]);
    chassis["modules"].push_back({{"slot", k + 1}, {"type", 6}, {"firmware", {{"software", 6}, {"hardware", 1}}},
                                  {"version_text", "Ver. 06.01 remux ASI-4"}, {"streams", streams},
                                  {"table_block", {{{"offset", 127}, {"hex", hex}}}}});
  }
  Scratch s("defaults");
  std::ofstream(s.dir / "chassis.json") << chassis.dump();
  SimProcess sim({"--config", (s.dir / "chassis.json").string()});
  ASSERT_TRUE(sim.running());
  for (std::size_t k = 0; k < std::size(highBytes); ++k)
    for (int input : {1, 3, 4}) {
      SCOPED_TRACE("high byte " + std::to_string(highBytes[k]) + ", input " + std::to_string(input));
      const ProgramRun r = scan(sim, s, std::to_string(k + 1), {"--inputs", std::to_string(input), "--on-bad-sdt",
                                                                "continue", "--json"});
      ASSERT_EQ(r.exitCode, muxctl::kExitOk) << r.err;
      const auto doc = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_TRUE(doc.is_object()) << r.out;
      ASSERT_EQ(doc.at("inputs").size(), 1u);
      EXPECT_EQ(doc.at("inputs")[0].at("input"), input);
      const auto want = sim::generatedStreamDescription(names[input - 1], 1);
      ASSERT_TRUE(want.has_value());
      std::vector<std::string> expected, got;
      for (const auto& p : want->programs) expected.push_back(psi::hex4(p.number));
      for (const auto& p : doc.at("inputs")[0].at("programs")) got.push_back(p.at("number").get<std::string>());
      EXPECT_EQ(got, expected);
    }
}

// The exit codes are one table: what `--help` lists is what docs/muxctl.md lists, code for code.
TEST(MuxctlHelp, ExitCodesAreTheDocumentedTable) {
  const ProgramRun help = runProgram(kMuxctl, {"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  std::set<int> inHelp;
  const std::regex helpRow(R"(\n  ([0-9])  )");
  for (std::sregex_iterator i(help.out.begin(), help.out.end(), helpRow), end; i != end; ++i)
    inHelp.insert(std::stoi((*i)[1]));
  std::ifstream doc(ORV_SOURCE_DIR "/docs/muxctl.md");
  ASSERT_TRUE(doc) << "docs/muxctl.md";
  std::set<int> inDocs;
  const std::regex docRow(R"(^\| ([0-9]) \| )");
  std::smatch m;
  for (std::string line; std::getline(doc, line);)
    if (std::regex_search(line, m, docRow)) inDocs.insert(std::stoi(m[1]));
  EXPECT_FALSE(inDocs.empty());
  EXPECT_EQ(inHelp, inDocs);
  EXPECT_EQ(inHelp.count(orv::muxctl::kExitProgramming), 1u);
}

}  // namespace
}  // namespace orv
