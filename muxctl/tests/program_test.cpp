// muxctl scan, compose and program in a row against the real chassis-sim: what the module stores
// afterwards (its table block, kept by the simulator's state folder) is checked against the
// archive the composition wrote, read without the programming code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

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
  explicit Scratch(const std::string& name) : ScratchFolder("program", name) { fs::create_directories(dir / "state"); }
};

unsigned hexValue(const std::string& text) { return static_cast<unsigned>(std::stoul(text, nullptr, 16)); }

constexpr const char* kPlan = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501"}, {"input": 2, "program": "0x0205"}],
  "FTA": [{"input": 1, "program": "0x0503"}, {"input": 1, "program": "0x0507"}, {"input": 2, "program": "0x0204"}]},
  "output": {"exclusion": {"input": 1, "program": "0x0501"}}}})";


TEST(MuxctlProgram, ScanComposeProgramLeaveTheArchiveInTheModule) {
  Scratch s("e2e");
  const fs::path onAir = s.dir / "on-air.ts";
  SimProcess sim{{"--config", kChassis, "--state", (s.dir / "state").string(), "--store-ms", "40", "--output",
                  onAir.string(), "--output-slot", "1"}};
  ASSERT_TRUE(sim.running());
  const std::vector<std::pair<std::string, std::string>> env{{"MUXCTL_PASSWORD", "orv"},
                                                             {"XDG_CONFIG_HOME", (s.dir / "config").string()}};
  const auto muxctl = [&](const std::string& command, std::vector<std::string> extra) {
    std::vector<std::string> args{command, "127.0.0.1", sim.portText(), "1", "operator", "--data", (s.dir / "data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(kMuxctl, args, env);
  };
  ASSERT_EQ(muxctl("scan", {"--inputs", "1,2", "--on-bad-sdt", "continue"}).exitCode, muxctl::kExitOk);
  std::ofstream(s.dir / "plan.json") << kPlan;
  const ProgramRun composed = muxctl("compose", {(s.dir / "plan.json").string(), "--tick-ms", "20", "--settle-ms", "5", "--yes", "--json"});
  ASSERT_EQ(composed.exitCode, muxctl::kExitOk) << composed.err;
  const fs::path archive = nlohmann::json::parse(composed.out)["archive"].get<std::string>();

  // Without --yes nothing is sent.
  const ProgramRun asked = muxctl("program", {});
  EXPECT_EQ(asked.exitCode, muxctl::kExitRefused) << asked.err;
  EXPECT_FALSE(fs::exists(s.dir / "state" / "table-slot-1.bin"));

  const ProgramRun programmed = muxctl("program", {"--yes", "--json"});
  ASSERT_EQ(programmed.exitCode, muxctl::kExitOk) << programmed.err;
  const auto out = nlohmann::json::parse(programmed.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << programmed.out;
  EXPECT_EQ(out["outcome"], "ready");
  EXPECT_EQ(out["module_state"], "ready");
  EXPECT_EQ(fs::path(out["archive"].get<std::string>()), archive);
  EXPECT_EQ(out["programs"], 5);
  EXPECT_EQ(out["exclusion_keys"][0], "0x0511");

  // The block the module keeps, against the archive's output model and PMT files.
  const std::string block = readFile(s.dir / "state" / "table-slot-1.bin");
  ASSERT_EQ(block.size(), 16512u);
  const auto b = [&](std::size_t at) { return static_cast<unsigned>(static_cast<std::uint8_t>(block[at])); };
  const auto le16 = [&](std::size_t at) { return b(at) | (b(at + 1) << 8); };
  EXPECT_EQ(le16(0), 0x00D2u);
  EXPECT_EQ(le16(2), 0x0070u);
  EXPECT_EQ(b(4), 0x44u);
  EXPECT_EQ(b(5), 11u);
  EXPECT_EQ(le16(126), 0u);
  const auto model = nlohmann::json::parse(readFile(archive / "OutputModel.json"));
  const auto& rows = model.at("rows");
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t at = 128 + 512 * r;
    const unsigned number = hexValue(rows[r].at("programNumber").get<std::string>());
    EXPECT_EQ(le16(at), number) << r;
    EXPECT_EQ(le16(at + 2), hexValue(rows[r].at("pmtPid").get<std::string>())) << r;
    EXPECT_EQ(le16(at + 403), hexValue(rows[r].at("inputProgramNumber").get<std::string>())) << r;
    char name[16];
    std::snprintf(name, sizeof name, "PMT%04X.tpsi", number);
    const std::string pmt = readFile(archive / "Data_Out" / name);
    ASSERT_FALSE(pmt.empty()) << name;
    EXPECT_EQ(block.substr(at + 27, pmt.size()), pmt) << name;
  }
  EXPECT_EQ(le16(128 + 512 * 5), 0u);  // no sixth record

  // What the module now puts on air: two seconds of the simulator's output from here on, read by
  // ffprobe, carry exactly the planned services under their output numbers and PMT PIDs.
  std::error_code ec;
  const auto from = (fs::file_size(onAir, ec) / 188 + 1) * 188;
  ::usleep(2'500'000);
  // Only what came after the programming is read (the file grows at the module's rate from the
  // simulator's start, which under a sanitizer is a long time ago).
  std::string stream;
  {
    std::ifstream in(onAir, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    stream.resize(188 * 20000);  // about 3.7 MB: more than two seconds at the limit
    in.read(stream.data(), static_cast<std::streamsize>(stream.size()));
    stream.resize(static_cast<std::size_t>(in.gcount()) / 188 * 188);
  }
  ASSERT_GT(stream.size(), 188u * 1000) << "the simulator wrote too little";
  const fs::path tail = s.dir / "after-programming.ts";
  std::ofstream(tail, std::ios::binary) << stream;
  const ProgramRun probed = runProgram("ffprobe", {"-v", "error", "-show_programs", "-show_streams", "-of", "json", tail.string()});
  ASSERT_EQ(probed.exitCode, 0) << probed.err;
  const auto probe = nlohmann::json::parse(probed.out, nullptr, false);
  ASSERT_TRUE(probe.contains("programs")) << probed.out;
  std::set<std::tuple<unsigned, unsigned, std::string>> onAirServices, planned;
  for (const auto& p : probe["programs"])
    onAirServices.insert({p["program_num"].get<unsigned>(), p["pmt_pid"].get<unsigned>(),
                          p.contains("tags") ? p["tags"].value("service_name", "") : ""});
  for (const auto& r : rows)
    planned.insert({hexValue(r.at("programNumber").get<std::string>()), hexValue(r.at("pmtPid").get<std::string>()),
                    r.at("serviceName").get<std::string>()});
  EXPECT_EQ(onAirServices, planned);
  // Every stream ffprobe found sits on an output PID of the model.
  std::set<unsigned> outputPids;
  for (const auto& r : rows)
    for (const auto& st : r.at("streams")) outputPids.insert(hexValue(st.at("pidOut").get<std::string>()));
  for (const auto& st : probe["streams"])
    EXPECT_TRUE(outputPids.count(std::stoul(st["id"].get<std::string>(), nullptr, 16)) == 1) << st["id"];
}

TEST(MuxctlProgram, NoArchiveIsAFilesError) {
  Scratch s("none");
  SimProcess sim{{"--config", kChassis}};
  ASSERT_TRUE(sim.running());
  const ProgramRun run = runProgram(kMuxctl, {"program", "127.0.0.1", sim.portText(), "1", "operator", "--data",
                                              (s.dir / "data").string(), "--yes"},
                                    {{"MUXCTL_PASSWORD", "orv"}, {"XDG_CONFIG_HOME", (s.dir / "config").string()}});
  EXPECT_EQ(run.exitCode, muxctl::kExitFiles);
  EXPECT_NE(run.err.find("no archive"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orv
