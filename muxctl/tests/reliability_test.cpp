// A programming that did not take is never reported as done: muxctl program against chassis-sim's
// fault flags (late reply copies, refused words, a busy or failing table write, a process killed
// half-way, signals), judged by what the module then holds: its stored table block (the
// simulator's state folder) and its remap table as muxctl verify reads it back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
using Clock = std::chrono::steady_clock;

const std::string kMuxctl = ORV_BIN_DIR "/muxctl";
const std::string kChassis = ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json";

constexpr const char* kPlanA = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501"}, {"input": 2, "program": "0x0205"}],
  "FTA": [{"input": 1, "program": "0x0503"}, {"input": 1, "program": "0x0507"}, {"input": 2, "program": "0x0204"}]},
  "output": {"exclusion": {"input": 1, "program": "0x0501"}}}})";
constexpr const char* kPlanB = R"({"compose": {"groups": {
  "FTA": [{"input": 2, "program": "0x0204"}, {"input": 1, "program": "0x0503"}]},
  "output": {"exclusion": {"input": 2, "program": "0x0204"}}}})";

// One scan of the fixture chassis and two archives composed from it, A and B, made once for all
// tests: each test starts a simulator of its own and programs them from here.
struct Archives {
  testing::ScratchFolder scratch{"reliability", "archives"};
  fs::path data = scratch.dir / "data";
  fs::path a, b;
  std::string failure;
};

std::vector<std::pair<std::string, std::string>> env(const fs::path& dir) {
  return {{"MUXCTL_PASSWORD", "orv"}, {"XDG_CONFIG_HOME", (dir / "config").string()}};
}

std::vector<std::string> args(const std::string& command, const SimProcess& sim, const fs::path& data,
                              std::vector<std::string> extra) {
  std::vector<std::string> all{command, "127.0.0.1", sim.portText(), "1", "operator", "--data", data.string()};
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

void make(Archives& m) {
    SimProcess sim{{"--config", kChassis}};
    const auto muxctl = [&](const std::string& command, std::vector<std::string> extra) {
      return runProgram(kMuxctl, args(command, sim, m.data, std::move(extra)), env(m.scratch.dir));
    };
    const ProgramRun scan = muxctl("scan", {"--inputs", "1,2", "--on-bad-sdt", "continue"});
    if (scan.exitCode != 0) {
      m.failure = "scan: " + scan.err;
      return;
    }
    for (auto [plan, archive] : {std::pair{kPlanA, &m.a}, std::pair{kPlanB, &m.b}}) {
      const fs::path file = m.scratch.write("plan.json", plan);
      const ProgramRun composed =
          muxctl("compose", {file.string(), "--tick-ms", "20", "--settle-ms", "5", "--yes", "--json"});
      const auto out = nlohmann::json::parse(composed.out, nullptr, false);
      if (composed.exitCode != 0 || !out.is_object()) {
        m.failure = "compose: " + composed.err;
        return;
      }
      *archive = out["archive"].get<std::string>();
    }
}

const Archives& archives() {
  static Archives made;
  static const bool once = (make(made), true);
  (void)once;
  return made;
}

// A simulator of the fixture chassis keeping its table blocks in `state`, with fault flags.
std::unique_ptr<SimProcess> simulator(const fs::path& state, std::vector<std::string> faults,
                                      const fs::path& trace = {}) {
  fs::create_directories(state);
  std::vector<std::string> flags{"--config", kChassis, "--state", state.string(), "--store-ms", "40"};
  if (!trace.empty()) flags.insert(flags.end(), {"--trace", trace.string()});
  flags.insert(flags.end(), faults.begin(), faults.end());
  return std::make_unique<SimProcess>(flags);
}

ProgramRun muxctlOn(const SimProcess& sim, const std::string& command, std::vector<std::string> extra) {
  const Archives& m = archives();
  return runProgram(kMuxctl, args(command, sim, m.data, std::move(extra)), env(m.scratch.dir));
}

nlohmann::json jsonOf(const ProgramRun& run) { return nlohmann::json::parse(run.out, nullptr, false); }

// The simulator's block of slot 1 after a fault-free programming of archive A.
const std::string& referenceBlockA() {
  static const std::string block = [] {
    testing::ScratchFolder s("reliability", "reference");
    auto sim = simulator(s.dir / "state", {});
    const ProgramRun run = muxctlOn(*sim, "program", {"--archive", archives().a.string(), "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readFile(s.dir / "state" / "table-slot-1.bin");
  }();
  return block;
}

#define REQUIRE_ARCHIVES() ASSERT_TRUE(archives().failure.empty()) << archives().failure

// A late copy of a reply at every step of identification and programming (the N-th module
// command's reply and all before it, or every reply of another command): each command still gets
// its own answer, so the module ends up holding exactly what a fault-free programming leaves.
TEST(MuxctlReliability, LateReplyCopiesAtAnyStepLeaveTheModuleAsAFaultFreeProgramming) {
  REQUIRE_ARCHIVES();
  const std::string& reference = referenceBlockA();
  ASSERT_EQ(reference.size(), 16512u);
  const std::vector<std::vector<std::string>> cases = {
      {"--stale", "NCMD_MODULE_CMD:1"},  {"--stale", "NCMD_MODULE_CMD:2"},  {"--stale", "NCMD_MODULE_CMD:3"},
      {"--stale", "NCMD_MODULE_CMD:5"},  {"--stale", "NCMD_MODULE_CMD:12"}, {"--stale", "NCMD_MODULE_CMD:50"},
      {"--stale", "NCMD_MODULE_CMD:200"}, {"--stale", "NCMD_MODULE_CMD"},
      {"--stale", "NCMD_STATUS_GET:2"},  {"--stale", "CFG_GET:1", "--stale", "NCMD_TABLE_READ:1"},
      {"--stale", "NCMD_TABLE_WRITE:1"},
  };
  for (const auto& faults : cases) {
    SCOPED_TRACE(faults[0] + " " + faults[1] + (faults.size() > 2 ? " " + faults[3] : ""));
    testing::ScratchFolder s("reliability", "stale");
    auto sim = simulator(s.dir / "state", faults);
    const ProgramRun run = muxctlOn(*sim, "program", {"--archive", archives().a.string(), "--yes", "--json"});
    EXPECT_EQ(run.exitCode, muxctl::kExitOk) << run.err;
    const auto out = jsonOf(run);
    ASSERT_TRUE(out.is_object()) << run.out;
    EXPECT_EQ(out["outcome"], "ready");
    EXPECT_EQ(readFile(s.dir / "state" / "table-slot-1.bin"), reference);
    const ProgramRun verify = muxctlOn(*sim, "verify", {"--archive", archives().a.string(), "--json"});
    EXPECT_EQ(verify.exitCode, muxctl::kExitOk) << verify.out << verify.err;
    const auto v = jsonOf(verify);
    ASSERT_TRUE(v.is_object()) << verify.out;
    EXPECT_EQ(v["remap_checked"], true);
    EXPECT_EQ(v["remap_entries_differ"], "");
  }
}

// A refused table-word write keeps its message and the writes after it (the block is still
// stored), but the output on air is not the one built: exit 7, never "ready".
TEST(MuxctlReliability, ARefusedWordWriteIsAFailure) {
  REQUIRE_ARCHIVES();
  const struct {
    const char* name;
    std::vector<std::string> faults;
    int refused;
  } cases[] = {
      {"exclusion keys", {"--words-fault", "2:8"}, 1},
      {"first flash block of the input array", {"--words-fault", "0:8:1"}, 1},
      // The 29-program module's flash blocks: 0, 16, ... 80, and 4 words at 90.
      {"every flash block of the output array", {"--words-fault", "1:5"}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder s("reliability", "words");
    auto sim = simulator(s.dir / "state", c.faults);
    const ProgramRun run = muxctlOn(*sim, "program", {"--archive", archives().a.string(), "--yes", "--json"});
    EXPECT_EQ(run.exitCode, muxctl::kExitProgramming) << run.err;
    const auto out = jsonOf(run);
    ASSERT_TRUE(out.is_object()) << run.out;
    EXPECT_EQ(out["outcome"], "words-refused");
    EXPECT_EQ(out["words_refused"], c.refused);
    EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
    // The remaining writes went on: the block is stored.
    EXPECT_EQ(readFile(s.dir / "state" / "table-slot-1.bin").size(), 16512u);
    EXPECT_EQ(out["module_holds"], "new") << out.dump();
  }
}

// A busy table write is repeated within its bound instead of being taken for a lost connection.
TEST(MuxctlReliability, ABusyTableWriteIsRepeated) {
  REQUIRE_ARCHIVES();
  testing::ScratchFolder s("reliability", "busy");
  auto sim = simulator(s.dir / "state", {"--busy", "NCMD_TABLE_WRITE:3"});
  const ProgramRun run = muxctlOn(*sim, "program", {"--archive", archives().a.string(), "--yes", "--json"});
  EXPECT_EQ(run.exitCode, muxctl::kExitOk) << run.err;
  EXPECT_EQ(jsonOf(run)["outcome"], "ready");
  EXPECT_EQ(readFile(s.dir / "state" / "table-slot-1.bin"), referenceBlockA());
}

// After a failure the run reads the module back and says what it holds, and names the command
// that programs the previous archive again.
TEST(MuxctlReliability, AFailureHalfWaySaysWhatTheModuleHolds) {
  REQUIRE_ARCHIVES();
  const Archives& m = archives();
  // The input side of every entry is written, then the first output-side write is refused: the
  // new input keys stand beside the old (here empty) output side.
  {
    testing::ScratchFolder s("reliability", "entry-fault");
    auto sim = simulator(s.dir / "state", {"--write-fault", "0x5202:3:1"});
    const ProgramRun run = muxctlOn(*sim, "program", {"--archive", m.a.string(), "--yes", "--json"});
    EXPECT_EQ(run.exitCode, muxctl::kExitProgramming) << run.err;
    const auto out = jsonOf(run);
    ASSERT_TRUE(out.is_object()) << run.out;
    EXPECT_EQ(out["outcome"], "entry-failed");
    EXPECT_EQ(out["module_holds"], "mixed");
    EXPECT_EQ(out["remap_checked"], true);
    EXPECT_NE(out["other_entries"], "");
    EXPECT_EQ(out["new_entries"], "");
    EXPECT_NE(out["module_holds_detail"].get<std::string>().find("table block previous"), std::string::npos);
    EXPECT_NE(out["program_previous"].get<std::string>().find("--archive PREVIOUS"), std::string::npos);
    EXPECT_NE(run.err.find("module holds: mixed"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(s.dir / "state" / "table-slot-1.bin"));
  }
  // The module took A earlier (its block is kept across a restart); B's entries are all written,
  // then its block is refused: new remap, previous block, and A is the archive to program again.
  {
    testing::ScratchFolder s("reliability", "block-fault");
    {
      auto clean = simulator(s.dir / "state", {});
      ASSERT_EQ(muxctlOn(*clean, "program", {"--archive", m.a.string(), "--yes"}).exitCode, 0);
    }
    auto sim = simulator(s.dir / "state", {"--result", "NCMD_TABLE_WRITE:3"});
    const ProgramRun run = muxctlOn(*sim, "program", {"--archive", m.b.string(), "--yes", "--json"});
    EXPECT_EQ(run.exitCode, muxctl::kExitProgramming) << run.err;
    const auto out = jsonOf(run);
    ASSERT_TRUE(out.is_object()) << run.out;
    EXPECT_EQ(out["outcome"], "block-failed");
    EXPECT_EQ(out["module_holds"], "mixed");
    EXPECT_NE(out["new_entries"], "");
    EXPECT_EQ(out["previous_entries"], "");
    EXPECT_NE(out["module_holds_detail"].get<std::string>().find("table block previous"), std::string::npos);
    EXPECT_EQ(fs::path(out["previous_archive"].get<std::string>()), m.a);
    EXPECT_NE(out["program_previous"].get<std::string>().find("--archive " + m.a.string() + " --yes"),
              std::string::npos);
    EXPECT_EQ(readFile(s.dir / "state" / "table-slot-1.bin"), referenceBlockA());
  }
}

// A process started for a test, with its own stdout and stderr files.
struct Spawned {
  pid_t pid = -1;
  fs::path out, err;
  Spawned(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::pair<std::string, std::string>>& environment, const fs::path& dir)
      : pid(testing::spawnProgram(program, arguments, environment, dir / "out.txt", dir / "err.txt")),
        out(dir / "out.txt"),
        err(dir / "err.txt") {}
  // The exit code (128 + signal when killed), or -1 when it did not end within `bound`.
  int waitFor(std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    int status = 0;
    while (Clock::now() < end) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  ~Spawned() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

int linesWith(const fs::path& trace, const std::vector<std::string>& parts) {
  int seen = 0;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
    seen += all;
  }
  return seen;
}

// Waits (bounded) until the trace holds `times` lines with all of `parts`; false when it never does.
bool traceShows(const fs::path& trace, const std::vector<std::string>& parts, int times = 1,
                std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    if (linesWith(trace, parts) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Ctrl+C and SIGTERM end any exchange within about a second, the login included, with exit 4.
TEST(MuxctlReliability, ASignalEndsAnUnansweredExchangeWithExit4) {
  REQUIRE_ARCHIVES();
  const struct {
    const char* name;
    const char* silent;
    int signal;
  } cases[] = {
      {"SIGTERM during the login", "NCMD_LOGIN_TRY", SIGTERM},
      {"SIGTERM during the table write", "NCMD_TABLE_WRITE", SIGTERM},
      {"SIGINT during the table write", "NCMD_TABLE_WRITE", SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder s("reliability", "signal");
    const fs::path trace = s.dir / "trace.jsonl";
    auto sim = simulator(s.dir / "state", {"--silent", c.silent}, trace);
    Spawned run(kMuxctl, args("program", *sim, archives().data, {"--archive", archives().a.string(), "--yes"}),
                env(archives().scratch.dir), s.dir);
    ASSERT_TRUE(traceShows(trace, {"\"silent\"", c.silent})) << "the request never reached the simulator";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the first wait
    const auto sent = Clock::now();
    ::kill(run.pid, c.signal);
    const int code = run.waitFor(std::chrono::seconds(10));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(code, muxctl::kExitAborted) << readFile(run.err);
    EXPECT_LT(took, 2000);
    EXPECT_NE(readFile(run.err).find("interrupted"), std::string::npos) << readFile(run.err);
  }
}

// Killed half-way through the entries, the module holds neither archive; verify says so, and
// programming the previous archive again brings it back.
TEST(MuxctlReliability, VerifyAfterAProgrammingKilledHalfWay) {
  REQUIRE_ARCHIVES();
  const Archives& m = archives();
  testing::ScratchFolder s("reliability", "killed");
  const fs::path trace = s.dir / "trace.jsonl";
  auto sim = simulator(s.dir / "state", {"--delay", "NCMD_MODULE_CMD:3"}, trace);
  ASSERT_EQ(muxctlOn(*sim, "program", {"--archive", m.a.string(), "--yes"}).exitCode, 0);

  // The documented example: the module holds A.
  const ProgramRun holds = muxctlOn(*sim, "verify", {"--archive", m.a.string()});
  EXPECT_EQ(holds.exitCode, muxctl::kExitOk) << holds.err;
  EXPECT_EQ(holds.out, "archive: " + m.a.string() +
                           "\ntable block: agrees\nremap table: agrees\nmodule: holds the archive\n");

  // Register writes of the main unit as the trace shows the requests.
  const std::vector<std::string> writes{"\"dir\":\"in\"", "\"payload\":\"11ff"};
  const int before = linesWith(trace, writes);
  {
    Spawned run(kMuxctl, args("program", *sim, m.data, {"--archive", m.b.string(), "--yes"}), env(m.scratch.dir), s.dir);
    // 40 of B's 256 entry writes.
    ASSERT_TRUE(traceShows(trace, writes, before + 40));
    ::kill(run.pid, SIGKILL);
    EXPECT_EQ(run.waitFor(std::chrono::seconds(10)), 128 + SIGKILL);
  }
  for (const fs::path& archive : {m.a, m.b}) {
    const ProgramRun v = muxctlOn(*sim, "verify", {"--archive", archive.string(), "--json"});
    EXPECT_EQ(v.exitCode, muxctl::kExitProgramming) << archive << v.out << v.err;
    const auto j = jsonOf(v);
    ASSERT_TRUE(j.is_object()) << v.out;
    EXPECT_EQ(j["agrees"], false);
    EXPECT_NE(j["remap_entries_differ"], "");
  }
  EXPECT_EQ(muxctlOn(*sim, "program", {"--archive", m.a.string(), "--yes"}).exitCode, 0);
  EXPECT_EQ(muxctlOn(*sim, "verify", {"--archive", m.a.string()}).exitCode, muxctl::kExitOk);
  const ProgramRun other = muxctlOn(*sim, "verify", {"--archive", m.b.string()});
  EXPECT_EQ(other.exitCode, muxctl::kExitProgramming);
  EXPECT_NE(other.out.find("module: does not hold the archive"), std::string::npos) << other.out;
}

}  // namespace
}  // namespace orv
