// muxctl against a data root that is damaged, shared or hostile, with the real chassis-sim: every
// file it reads is a file of a bounded size and is named when it is not; a damaged or foreign
// archive programs nothing; one run at a time writes a data root; the password leaves no trace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "frame/tests/sim_process.h"
#include "muxctl/options.h"
#include "muxctl/tests/run_program.h"
#include "output/archive.h"

namespace orv {
namespace {

using testing::ProgramRun;
using testing::readFile;
using testing::runProgram;
using testing::SimProcess;
namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kMuxctl = ORV_BIN_DIR "/muxctl";
const std::string kChassis = ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json";

struct Scratch : testing::ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("dataroot", name) { fs::create_directories(dir / "state"); }
  fs::path data() const { return dir / "data"; }
  fs::path stream() const { return data() / "Table_PSI" / "Stream_in"; }
  fs::path pin(int n) const { return stream() / ("Pin_" + std::to_string(n)); }
};

ProgramRun muxctl(const SimProcess& sim, const Scratch& s, const std::string& command, std::vector<std::string> extra,
                  const std::string& slot = "1") {
  std::vector<std::string> args{command, "127.0.0.1", sim.portText(), slot, "operator", "--data", s.data().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return runProgram(kMuxctl, args, {{"MUXCTL_PASSWORD", "orv"}, {"XDG_CONFIG_HOME", (s.dir / "config").string()}});
}

// Input 1 plays compose-mix, input 2 shared-streams.
constexpr const char* kPlan = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501"}, {"input": 2, "program": "0x0205"}],
  "FTA": [{"input": 1, "program": "0x0503"}, {"input": 2, "program": "0x0204"}]},
  "output": {"exclusion": {"input": 1, "program": "0x0501"}}}})";

// Requests of one kind in the simulator's trace, per connection, in connection order.
std::vector<int> requestsPerConnection(const fs::path& trace, int command) {
  std::map<int, int> counts;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("conn")) continue;
    const int conn = j["conn"].get<int>();
    counts.try_emplace(conn, 0);
    if (j.value("dir", "") == "in" && j.value("command", -1) == command) ++counts[conn];
  }
  std::vector<int> out;
  for (const auto& [conn, n] : counts) out.push_back(n);
  return out;
}

class MuxctlDataRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.running());
    const ProgramRun scanned = muxctl(sim, s, "scan", {"--inputs", "1,2", "--on-bad-sdt", "continue"});
    ASSERT_EQ(scanned.exitCode, muxctl::kExitOk) << scanned.err;
    std::ofstream(s.dir / "plan.json") << kPlan;
  }
  ProgramRun compose(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{(s.dir / "plan.json").string(), "--tick-ms", "20", "--settle-ms", "5", "--yes", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return muxctl(sim, s, "compose", args);
  }
  Scratch s{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  SimProcess sim{{"--config", kChassis, "--state", (s.dir / "state").string(), "--store-ms", "40", "--trace",
                  (s.dir / "trace.jsonl").string()}};
};

// Damage to the archive's output model, with its checksum made again so that the field checks
// themselves are what refuses it; and an archive that belongs to another module. Each is refused
// with exit 5 and the field's name, and the module is sent no more than when the operator does
// not confirm (nothing of the programming): no PID entry, no block.
TEST_F(MuxctlDataRoot, ADamagedOrForeignArchiveProgramsNothing) {
  const ProgramRun composed = compose();
  ASSERT_EQ(composed.exitCode, muxctl::kExitOk) << composed.err;
  const fs::path archive = Json::parse(composed.out)["archive"].get<std::string>();
  const Json sound = Json::parse(readFile(archive / "OutputModel.json"));

  // The module commands of a run that sends nothing of the programming.
  const ProgramRun unconfirmed = muxctl(sim, s, "program", {"--archive", archive.string()});
  ASSERT_EQ(unconfirmed.exitCode, muxctl::kExitRefused) << unconfirmed.err;
  const int identification = requestsPerConnection(s.dir / "trace.jsonl", 0x83).back();

  const struct {
    const char* name;
    std::function<void(Json&)> change;
    bool resum;         // make the checksum again
    std::string slot;   // the slot programmed
    const char* field;  // named on stderr
  } cases[] = {
      {"input 99", [](Json& j) { j["rows"][0]["input"] = 99; }, true, "1", "rows[0].input:"},
      {"input -1", [](Json& j) { j["rows"][0]["input"] = -1; }, true, "1", "rows[0].input:"},
      {"pidIn 0x2000", [](Json& j) { j["rows"][0]["streams"][0]["pidIn"] = "0x2000"; }, true, "1", "rows[0].streams[0].pidIn:"},
      {"pidOut 0xFFFF", [](Json& j) { j["rows"][0]["streams"][1]["pidOut"] = "0xFFFF"; }, true, "1", "rows[0].streams[1].pidOut:"},
      {"unknown stream kind", [](Json& j) { j["rows"][1]["streams"][0]["kind"] = 2; }, true, "1", "rows[1].streams[0].kind:"},
      {"PMT packet digit",
       [](Json& j) {
         std::string p = j["rows"][2]["pmtPackets"].get<std::string>();
         p[25] = p[25] == 'F' ? 'E' : 'F';
         j["rows"][2]["pmtPackets"] = p;
       },
       true, "1", "rows[2].pmtPackets:"},
      {"a changed PID, checksum not made again", [](Json& j) { j["rows"][0]["pcrPidOut"] = "0x0123"; }, false, "1", "checksum:"},
      {"input 6 on a module of 4 inputs", [](Json& j) { j["rows"][3]["input"] = 5; }, true, "1", "rows[3].input: input 6"},
      {"an archive of another slot", [](Json&) {}, false, "2", "slot: the archive was written for slot 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json damaged = sound;
    c.change(damaged);
    if (c.resum) damaged["checksum"] = output::outputModelChecksum(damaged);
    const fs::path copy = s.dir / "damaged";
    fs::remove_all(copy);
    fs::copy(archive, copy, fs::copy_options::recursive);
    std::ofstream(copy / "OutputModel.json", std::ios::binary | std::ios::trunc) << damaged.dump(1);
    const ProgramRun run = muxctl(sim, s, "program", {"--archive", copy.string(), "--yes"}, c.slot);
    EXPECT_EQ(run.exitCode, muxctl::kExitFiles) << run.err;
    EXPECT_NE(run.err.find(c.field), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((copy / "OutputModel.json").string()), std::string::npos) << run.err;
    if (c.slot == "1") EXPECT_EQ(requestsPerConnection(s.dir / "trace.jsonl", 0x83).back(), identification);
    EXPECT_EQ(readFile(s.dir / "trace.jsonl").find("\"name\":\"NCMD_TABLE_WRITE\""), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(s.dir / "state" / "table-slot-1.bin"));
  EXPECT_FALSE(fs::exists(s.dir / "state" / "table-slot-2.bin"));
  // The sound archive programs.
  const ProgramRun programmed = muxctl(sim, s, "program", {"--archive", archive.string(), "--yes"});
  EXPECT_EQ(programmed.exitCode, muxctl::kExitOk) << programmed.err;
  EXPECT_TRUE(fs::exists(s.dir / "state" / "table-slot-1.bin"));
}

// Files of the data root that are not files (a folder, a link to a device), each named, within a
// bound of time; none of them aborts the program.
TEST_F(MuxctlDataRoot, FilesThatAreNoFilesAreNamed) {
  const struct {
    const char* name;
    fs::path file;  // below the data root
    bool folder;    // a folder; else a link to /dev/zero
    const char* command;
    int exitCode;
  } cases[] = {
      {"channel file a folder", "Table_PSI/Stream_in/Pin_1/StreamInfo.ini", true, "compose", muxctl::kExitFiles},
      {"channel file a device", "Table_PSI/Stream_in/Pin_2/StreamInfo.ini", false, "compose", muxctl::kExitFiles},
      {"scan record a device", "Table_PSI/Stream_in/ScanRecord.ini", false, "compose", muxctl::kExitFiles},
      // A planned program whose PMT cannot be read: the plan is refused, the file named.
      {"PMT a device", "Table_PSI/Stream_in/Pin_1/PMT_0501.tpsi", false, "compose", muxctl::kExitRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = s.data() / c.file;
    const fs::path saved = s.dir / "saved";
    fs::rename(file, saved);
    if (c.folder)
      fs::create_directory(file);
    else
      fs::create_symlink("/dev/zero", file);
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = compose();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(file.string() + ": is "), std::string::npos) << run.err;
    fs::remove(file);
    fs::rename(saved, file);
  }
  // The archive's output model as a folder, and as a device.
  const ProgramRun composed = compose();
  ASSERT_EQ(composed.exitCode, muxctl::kExitOk) << composed.err;
  const fs::path model = fs::path(Json::parse(composed.out)["archive"].get<std::string>()) / "OutputModel.json";
  fs::remove(model);
  fs::create_directory(model);
  ProgramRun run = muxctl(sim, s, "program", {"--yes"});
  EXPECT_EQ(run.exitCode, muxctl::kExitFiles) << run.err;
  fs::remove(model);
  fs::create_symlink("/dev/zero", model);
  run = muxctl(sim, s, "program", {"--yes", "--archive", model.parent_path().string()});
  EXPECT_EQ(run.exitCode, muxctl::kExitFiles) << run.err;
  EXPECT_NE(run.err.find(model.string() + ": is not a regular file"), std::string::npos) << run.err;
}

// What the window leaves out in silence, a plan does not: a damaged PMT of a planned program
// refuses the plan (exit 6, naming the program), and a channel-file value that is no PID is named
// on stderr and in the report log.
TEST_F(MuxctlDataRoot, NothingIsDroppedInSilence) {
  const fs::path pmt = s.pin(1) / "PMT_0503.tpsi";
  const std::string sound = readFile(pmt);
  std::string damaged = sound;
  damaged[20] = static_cast<char>(damaged[20] ^ 0x55);  // inside the section: its CRC fails
  std::ofstream(pmt, std::ios::binary | std::ios::trunc) << damaged;
  ProgramRun run = compose();
  EXPECT_EQ(run.exitCode, muxctl::kExitRefused) << run.err;
  EXPECT_NE(run.err.find("Program 0x0503 of input 1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("plan was refused"), std::string::npos) << run.err;
  std::ofstream(pmt, std::ios::binary | std::ios::trunc) << sound;

  // The first audio of program 0x0205 of input 2, as a value that is no PID.
  const fs::path ini = s.pin(2) / "StreamInfo.ini";
  const std::string text = readFile(ini);
  const auto section = text.find("[0x0205]");
  ASSERT_NE(section, std::string::npos);
  const auto key = text.find("AUDIO_PID_1=", section);
  ASSERT_NE(key, std::string::npos);
  for (const char* bad : {"0x99999", "abc"}) {
    SCOPED_TRACE(bad);
    std::string changed = text;
    changed.replace(key, text.find(';', key) - key, std::string("AUDIO_PID_1=") + bad);
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << changed;
    run = compose();
    const std::string named = "program 0x0205: AUDIO_PID_1=" + std::string(bad) + " is not a PID";
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    EXPECT_NE(readFile(s.data() / "Table_PSI" / "Log" / "Report_log.txt").find(named), std::string::npos);
  }
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
}

// A scan that cannot record itself has not done its work: exit 5, the file named.
TEST_F(MuxctlDataRoot, AScanThatCannotRecordItselfFails) {
  const fs::path record = s.stream() / "ScanRecord.ini";
  fs::remove(record);
  fs::create_directories(record / "blocked");  // a folder with something in it: no file can take its place
  const ProgramRun run = muxctl(sim, s, "scan", {"--inputs", "1", "--on-bad-sdt", "continue"});
  EXPECT_EQ(run.exitCode, muxctl::kExitFiles) << run.err;
  EXPECT_NE(run.err.find("cannot write " + record.string()), std::string::npos) << run.err;
}

// Two runs on one data root: the second is refused while the first runs, says who holds the root,
// and writes nothing; the first completes.
TEST(MuxctlDataRootLock, TheSecondRunWaitsForNoOne) {
  Scratch s("lock");
  // Every module command is held back a little, so that the first scan takes seconds.
  SimProcess sim{{"--config", kChassis, "--delay", "0x83:15"}};
  ASSERT_TRUE(sim.running());
  ProgramRun first;
  std::thread running([&] { first = muxctl(sim, s, "scan", {"--inputs", "1", "--on-bad-sdt", "continue"}); });
  const fs::path lockFile = s.data() / "DataRoot.lock";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (readFile(lockFile).find("program=muxctl scan") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string holder = readFile(lockFile);
  ProgramRun second = muxctl(sim, s, "scan", {"--inputs", "2", "--on-bad-sdt", "continue"});
  std::ofstream(s.dir / "plan.json") << kPlan;
  ProgramRun composing = muxctl(sim, s, "compose", {(s.dir / "plan.json").string(), "--yes"});
  running.join();
  ASSERT_NE(holder.find("pid="), std::string::npos) << "the first scan never took the root";
  const std::string pid = holder.substr(holder.find("pid=") + 4, holder.find('\n') - holder.find("pid=") - 4);
  for (const ProgramRun* refused : {&second, &composing}) {
    EXPECT_EQ(refused->exitCode, muxctl::kExitDataRootBusy) << refused->err;
    EXPECT_NE(refused->err.find("is in use by pid " + pid + ", muxctl scan"), std::string::npos) << refused->err;
  }
  EXPECT_EQ(first.exitCode, muxctl::kExitOk) << first.err;
  EXPECT_TRUE(fs::exists(s.pin(1) / "PAT.tpsi"));
  EXPECT_FALSE(fs::exists(s.pin(2) / "PAT.tpsi"));  // the second scan wrote nothing
  EXPECT_FALSE(fs::exists(s.data() / "Table_PSI" / "ArchivePSI"));
  // The root is free again.
  second = muxctl(sim, s, "scan", {"--inputs", "2", "--on-bad-sdt", "continue"});
  EXPECT_EQ(second.exitCode, muxctl::kExitOk) << second.err;
}

// The slot is one byte of the session: a larger number is refused, never wrapped to another slot.
TEST(MuxctlSlot, ASlotBeyondAByteIsRefused) {
  for (const char* slot : {"1000000000000", "256", "0", "-1", "1x"}) {
    SCOPED_TRACE(slot);
    const ProgramRun run = runProgram(kMuxctl, {"scan", "127.0.0.1", "1", slot, "operator"}, {{"MUXCTL_PASSWORD", "orv"}});
    EXPECT_EQ(run.exitCode, muxctl::kExitUsage) << run.err;
    EXPECT_NE(run.err.find("slot: expected a module slot 1 to 255"), std::string::npos) << run.err;
  }
}

// While muxctl holds a password it cannot be dumped (the kernel then gives the files of its /proc
// entry to root, whoever runs it), and the password given with --password is gone from its arguments.
// Run as an unprivileged user, which only root can arrange.
TEST(MuxctlPassword, TheProcessHoldingItCannotBeDumped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run muxctl as another user";
  Scratch s("secret");
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  fs::create_directories(s.data());
  for (const auto& p : {s.dir, s.data()}) fs::permissions(p, fs::perms::all);
  const fs::path out = s.dir / "out.txt";
  // The unprivileged user may not reach the build folder (a checkout under a private folder): it
  // runs a copy of the program from the scratch folder.
  const fs::path program = s.dir / "muxctl";
  fs::copy_file(kMuxctl, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // Everything the child needs is made before the fork; the child only redirects, drops its
  // privileges and executes.
  std::vector<std::string> argText{program.string(), "rate", "127.0.0.1", sim.portText(), "1", "operator", "--data",
                                   s.data().string(), "--password", "orv", "--count", "0", "--interval-ms", "50"};
  std::vector<std::string> envText{"XDG_CONFIG_HOME=" + (s.dir / "config").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : argText) argv.push_back(a.data());
  for (auto& e : envText) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (readFile(out).find("Mbit/s") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string proc = "/proc/" + std::to_string(child);
  struct stat entry {};
  const bool seen = ::stat((proc + "/status").c_str(), &entry) == 0;
  const std::string status = readFile(proc + "/status");
  const std::string cmdline = readFile(proc + "/cmdline");
  ::kill(child, SIGKILL);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  ASSERT_NE(readFile(out).find("Mbit/s"), std::string::npos) << readFile(out);
  ASSERT_TRUE(seen);
  EXPECT_NE(status.find("\nUid:\t65534"), std::string::npos) << status;
  EXPECT_EQ(entry.st_uid, 0u) << "the process is dumpable";
  // The arguments one by one: "--password" is followed by an emptied value.
  std::vector<std::string> args;
  for (std::size_t at = 0; at < cmdline.size();) {
    const auto end = cmdline.find('\0', at);
    args.push_back(cmdline.substr(at, end - at));
    at = end == std::string::npos ? cmdline.size() : end + 1;
  }
  for (const std::string& a : args) EXPECT_NE(a, "orv");
  EXPECT_NE(std::find(args.begin(), args.end(), "--password"), args.end());
}

}  // namespace
}  // namespace orv
