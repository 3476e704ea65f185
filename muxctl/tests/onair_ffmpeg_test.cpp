// Streams made by ffmpeg on two inputs of the simulated module: muxctl scans them, composes them
// (several programs per input, an audio stream shared by two programs, PCR on the video PIDs, a
// program whose PMT takes two packets) and programs the module. What the simulator then puts on
// air is read by tools we did not write: ffprobe lists the services with their numbers, PMT PIDs,
// names and streams, and counts packets on every stream; libdvbpsi decodes the PAT, every PMT and
// the SDT. Packet by packet, each output PID carries its input PID's packets in their order, and
// nothing else is on air.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/tests/sim_process.h"
#include "muxctl/options.h"
#include "muxctl/tests/run_program.h"
#include "psi/tests/dvbpsi_oracle.h"

namespace orv {
namespace {

using nlohmann::json;
using testing::ProgramRun;
using testing::runProgram;
using testing::SimProcess;
namespace fs = std::filesystem;

const std::string kMuxctl = ORV_BIN_DIR "/muxctl";
const fs::path kFixtures = ORV_PSI_FIXTURE_DIR;
using Bytes = std::vector<std::uint8_t>;

unsigned hexValue(const std::string& text) { return static_cast<unsigned>(std::stoul(text, nullptr, 16)); }

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes readBytes(const fs::path& p) {
  const std::string text = readFile(p);
  return Bytes(text.begin(), text.end());
}

json runJson(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return json::parse(text, nullptr, false);
}

unsigned pidOf(const Bytes& ts, std::size_t at) { return static_cast<unsigned>(((ts[at + 1] & 0x1F) << 8) | ts[at + 2]); }

// Every packet of each PID: the payload-unit-start bit, the scrambling and adaptation bits and
// everything after the continuity counter's byte (the module counts continuity afresh).
std::map<unsigned, std::vector<Bytes>> packetsByPid(const Bytes& ts) {
  std::map<unsigned, std::vector<Bytes>> out;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
    Bytes p{static_cast<std::uint8_t>(ts[at + 1] & 0x40), static_cast<std::uint8_t>(ts[at + 3] & 0xF0)};
    p.insert(p.end(), ts.begin() + static_cast<std::ptrdiff_t>(at + 4), ts.begin() + static_cast<std::ptrdiff_t>(at + 188));
    out[pidOf(ts, at)].push_back(std::move(p));
  }
  return out;
}

Bytes packetsOf(const Bytes& ts, unsigned pid) {
  Bytes out;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188)
    if (pidOf(ts, at) == pid) out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(at), ts.begin() + static_cast<std::ptrdiff_t>(at + 188));
  return out;
}

constexpr const char* kPlan = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0001"}, {"input": 2, "program": "0x0022"}],
  "FTA": [{"input": 1, "program": "0x0002"}, {"input": 1, "program": "0x0030"}, {"input": 2, "program": "0x0021"},
          {"input": 2, "program": "0x0023"}]}}})";

TEST(OnAirFfmpeg, ProgrammedModulePlaysExactlyTheComposedServicesOfFfmpegInputs) {
  for (const char* name : {"onair-a.ts", "onair-b.ts", "onair-a.json", "onair-b.json"})
    ASSERT_TRUE(fs::exists(kFixtures / name)) << name;
  testing::ScratchFolder s("program", "onair-ffmpeg");
  fs::create_directories(s.dir / "state");
  // One four-input module with scrambling, the ffmpeg files on inputs 1 and 2.
  const json chassis = {
      {"accounts", {{{"user", "operator"}, {"password", "orv"}}}},
      {"modules",
       {{{"slot", 1}, {"type", 6}, {"label", "ffmpeg inputs"}, {"firmware", {{"software", 6}, {"hardware", 1}}},
         {"version_text", "Ver. 06.01 remux ASI-4"}, {"scrambling", true}, {"program_capacity", 19},
         {"output", {{"kind", "cable"}, {"symbol_rate", 6875}, {"modulation_class", 5}}},
         {"streams",
          {{{"input", 1}, {"file", (kFixtures / "onair-a.ts").string()}},
           {{"input", 2}, {"file", (kFixtures / "onair-b.ts").string()}}}}}}}};
  const fs::path config = s.write("chassis.json", chassis.dump(2));
  const fs::path onAir = s.dir / "on-air.ts";
  SimProcess sim{{"--config", config.string(), "--state", (s.dir / "state").string(), "--store-ms", "40", "--output",
                  onAir.string(), "--output-slot", "1"}};
  ASSERT_TRUE(sim.running());
  const std::vector<std::pair<std::string, std::string>> env{{"MUXCTL_PASSWORD", "orv"},
                                                             {"XDG_CONFIG_HOME", (s.dir / "config").string()}};
  const auto muxctl = [&](const std::string& command, std::vector<std::string> extra) {
    std::vector<std::string> args{command, "127.0.0.1", sim.portText(), "1", "operator", "--data", (s.dir / "data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(kMuxctl, args, env);
  };
  const ProgramRun scanned = muxctl("scan", {"--inputs", "1,2"});
  ASSERT_EQ(scanned.exitCode, muxctl::kExitOk) << scanned.err;
  s.write("plan.json", kPlan);
  const ProgramRun composed =
      muxctl("compose", {(s.dir / "plan.json").string(), "--tick-ms", "20", "--settle-ms", "5", "--yes", "--json"});
  ASSERT_EQ(composed.exitCode, muxctl::kExitOk) << composed.err;
  const fs::path archive = json::parse(composed.out)["archive"].get<std::string>();
  const ProgramRun programmed = muxctl("program", {"--yes", "--json"});
  ASSERT_EQ(programmed.exitCode, muxctl::kExitOk) << programmed.err;

  // The composition as the archive keeps it, and ffprobe's reading of the input files.
  const auto model = json::parse(readFile(archive / "OutputModel.json"));
  const auto& rows = model.at("rows");
  ASSERT_EQ(rows.size(), 6u);
  const std::array<json, 2> inputs{json::parse(readFile(kFixtures / "onair-a.json")),
                                   json::parse(readFile(kFixtures / "onair-b.json"))};
  std::map<std::pair<int, unsigned>, std::string> inputCodec;  // (input 0-based, PID) -> codec
  for (int i = 0; i < 2; ++i)
    for (const auto& st : inputs[static_cast<std::size_t>(i)]["streams"])
      inputCodec[{i, hexValue(st["id"].get<std::string>())}] = st["codec_name"].get<std::string>();

  using Service = std::tuple<unsigned, unsigned, std::string, std::set<std::pair<unsigned, std::string>>>;
  std::set<Service> planned;
  std::map<unsigned, std::pair<int, unsigned>> sourceOf;  // output PID -> (input, input PID)
  std::set<unsigned> allowed{0x0000, 0x0010, 0x0011, 0x1FFF};
  bool twoPacketPmt = false, sharedStream = false;
  for (const auto& r : rows) {
    const int input = r.at("input").get<int>();
    std::set<std::pair<unsigned, std::string>> streams;
    for (const auto& st : r.at("streams")) {
      const unsigned in = hexValue(st.at("pidIn").get<std::string>()), out = hexValue(st.at("pidOut").get<std::string>());
      ASSERT_TRUE(inputCodec.count({input, in})) << "input " << input << " PID " << in;
      streams.insert({out, inputCodec.at({input, in})});
      const auto [it, fresh] = sourceOf.insert({out, {input, in}});
      EXPECT_EQ(it->second, std::make_pair(input, in)) << "output PID " << out << " fed from two inputs";
      if (!fresh) sharedStream = true;
      allowed.insert(out);
    }
    allowed.insert(hexValue(r.at("pmtPid").get<std::string>()));
    if (r.at("pmtPackets").get<std::string>().size() > 2 * 188) twoPacketPmt = true;  // hex text
    planned.insert({hexValue(r.at("programNumber").get<std::string>()), hexValue(r.at("pmtPid").get<std::string>()),
                    r.at("serviceName").get<std::string>(), streams});
  }
  EXPECT_TRUE(sharedStream) << "the audio both programs of input 2 carry should be one output PID";
  EXPECT_TRUE(twoPacketPmt) << "the fifteen-language program's PMT should take two packets";

  // Three seconds of what the module put on air after its programming.
  std::error_code ec;
  const auto from = (fs::file_size(onAir, ec) / 188 + 1) * 188;
  ::usleep(3'000'000);
  Bytes ts;
  {
    std::ifstream in(onAir, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    ts.resize(188 * 25000);
    in.read(reinterpret_cast<char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
    ts.resize(static_cast<std::size_t>(in.gcount()) / 188 * 188);
  }
  ASSERT_GT(ts.size(), 188u * 2000) << "the simulator wrote too little";
  const fs::path tail = s.dir / "after-programming.ts";
  std::ofstream(tail, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));

  // ffprobe: the services, their PMT PIDs and names, each stream on its output PID with the codec
  // of the input stream it comes from, and packets on every one of them.
  const json probed = runJson("ffprobe -v fatal -count_packets -show_programs -of json '" + tail.string() + "'");
  ASSERT_TRUE(probed.contains("programs")) << probed.dump();
  std::set<Service> onAirServices;
  for (const auto& p : probed["programs"]) {
    std::set<std::pair<unsigned, std::string>> streams;
    for (const auto& st : p["streams"]) {
      const unsigned pid = hexValue(st["id"].get<std::string>());
      streams.insert({pid, st.value("codec_name", "")});
      EXPECT_GT(std::stoul(st.value("nb_read_packets", "0")), 0u) << "no packets on PID " << pid;
    }
    onAirServices.insert({p["program_num"].get<unsigned>(), p["pmt_pid"].get<unsigned>(),
                          p.contains("tags") ? p["tags"].value("service_name", "") : "", streams});
  }
  EXPECT_EQ(onAirServices, planned);

  // libdvbpsi: PAT, each PMT (PCR PID and streams as the archive's PMT section says) and the SDT.
  const auto pat = psi_test::oraclePat(packetsOf(ts, 0x0000));
  ASSERT_TRUE(pat);
  std::set<std::pair<unsigned, unsigned>> patPrograms, plannedPat{{0, 0x0010}};
  for (const auto& [number, pid] : pat->programs) patPrograms.insert({number, pid});
  for (const auto& r : rows) {
    const unsigned number = hexValue(r.at("programNumber").get<std::string>());
    const unsigned pmtPid = hexValue(r.at("pmtPid").get<std::string>());
    plannedPat.insert({number, pmtPid});
    const auto pmt = psi_test::oraclePmt(packetsOf(ts, pmtPid), static_cast<std::uint16_t>(number));
    ASSERT_TRUE(pmt) << "no PMT of program " << number;
    EXPECT_EQ(pmt->pcrPid, hexValue(r.at("pcrPidOut").get<std::string>())) << number;
    std::vector<unsigned> pmtPids, modelPids;
    for (const auto& st : pmt->streams) pmtPids.push_back(st.pid);
    for (const auto& st : r.at("streams")) modelPids.push_back(hexValue(st.at("pidOut").get<std::string>()));
    EXPECT_EQ(pmtPids, modelPids) << number;
  }
  EXPECT_EQ(patPrograms, plannedPat);
  const auto sdt = psi_test::oracleSdt(packetsOf(ts, 0x0011));
  ASSERT_TRUE(sdt);
  std::set<std::pair<unsigned, std::string>> sdtServices, plannedSdt;
  for (const auto& svc : sdt->services) sdtServices.insert({svc.id, svc.name});
  for (const auto& r : rows)
    plannedSdt.insert({hexValue(r.at("programNumber").get<std::string>()), r.at("serviceName").get<std::string>()});
  EXPECT_EQ(sdtServices, plannedSdt);

  // Packet by packet: nothing on air but the tables, the composed streams and stuffing; each output
  // PID carries its input PID's packets, one after the other as the input has them.
  const auto out = packetsByPid(ts);
  const std::array<std::map<unsigned, std::vector<Bytes>>, 2> in{packetsByPid(readBytes(kFixtures / "onair-a.ts")),
                                                                 packetsByPid(readBytes(kFixtures / "onair-b.ts"))};
  for (const auto& [pid, packets] : out) EXPECT_TRUE(allowed.count(pid)) << "PID " << pid << " should not be on air";
  for (const auto& [pid, source] : sourceOf) {
    ASSERT_TRUE(out.count(pid)) << "output PID " << pid << " is not on air";
    const auto& played = out.at(pid);
    const auto& original = in[static_cast<std::size_t>(source.first)].at(source.second);
    // The run may start at any packet of the input's loop (a steady tone repeats its packets, so
    // every place where the first one matches is tried).
    std::size_t longest = 0;
    for (std::size_t start = 0; start < original.size() && longest < played.size(); ++start) {
      std::size_t k = 0;
      while (k < played.size() && played[k] == original[(start + k) % original.size()]) ++k;
      longest = std::max(longest, k);
    }
    EXPECT_EQ(longest, played.size()) << "output PID " << pid << " (input " << source.first + 1 << " PID "
                                      << source.second << "): packet " << longest << " is not the input's next";
  }
}

}  // namespace
}  // namespace orv
