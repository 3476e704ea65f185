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
#include <memory>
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
using testing::readFile;
using testing::runProgram;
using testing::SimProcess;
namespace fs = std::filesystem;

const std::string kMuxctl = ORV_BIN_DIR "/muxctl";
const fs::path kFixtures = ORV_PSI_FIXTURE_DIR;
using Bytes = std::vector<std::uint8_t>;

unsigned hexValue(const std::string& text) { return static_cast<unsigned>(std::stoul(text, nullptr, 16)); }

Bytes readBytes(const fs::path& p) {
  const std::string text = readFile(p);
  return Bytes(text.begin(), text.end());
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

// One module of the simulator with the ffmpeg files on inputs 1 and 2, muxctl against it, and
// the simulator's output file.
struct OnAirRig {
  testing::ScratchFolder scratch;
  std::unique_ptr<SimProcess> sim;
  fs::path onAir;
  std::vector<std::pair<std::string, std::string>> env;

  OnAirRig(const std::string& name, json module) : scratch("program", name), onAir(scratch.dir / "on-air.ts") {
    fs::create_directories(scratch.dir / "state");
    module["slot"] = 1;
    module["firmware"] = {{"software", 6}, {"hardware", 1}};
    module["output"] = {{"kind", "cable"}, {"symbol_rate", 6875}, {"modulation_class", 5}};
    module["streams"] = {{{"input", 1}, {"file", (kFixtures / "onair-a.ts").string()}},
                         {{"input", 2}, {"file", (kFixtures / "onair-b.ts").string()}}};
    const json chassis = {{"accounts", {{{"user", "operator"}, {"password", "orv"}}}}, {"modules", {module}}};
    const fs::path config = scratch.write("chassis.json", chassis.dump(2));
    sim = std::make_unique<SimProcess>(std::vector<std::string>{
        "--config", config.string(), "--state", (scratch.dir / "state").string(), "--store-ms", "40", "--output",
        onAir.string(), "--output-slot", "1"});
    env = {{"MUXCTL_PASSWORD", "orv"}, {"XDG_CONFIG_HOME", (scratch.dir / "config").string()}};
  }

  ProgramRun muxctl(const std::string& command, const std::vector<std::string>& extra) const {
    std::vector<std::string> args{command, "127.0.0.1", sim->portText(), "1", "operator", "--data",
                                  (scratch.dir / "data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(kMuxctl, args, env);
  }

  // Scans both inputs and composes the plan; the archive folder, or empty on a failure.
  fs::path scanAndCompose(const std::string& plan) const {
    const ProgramRun scanned = muxctl("scan", {"--inputs", "1,2"});
    EXPECT_EQ(scanned.exitCode, muxctl::kExitOk) << scanned.err;
    if (scanned.exitCode != muxctl::kExitOk) return {};
    const fs::path planFile = scratch.write("plan.json", plan);
    const ProgramRun composed =
        muxctl("compose", {planFile.string(), "--tick-ms", "20", "--settle-ms", "5", "--yes", "--json"});
    EXPECT_EQ(composed.exitCode, muxctl::kExitOk) << composed.err;
    if (composed.exitCode != muxctl::kExitOk) return {};
    return json::parse(composed.out)["archive"].get<std::string>();
  }

  // What the module puts on air from `waitMs` on, for `takeMs`: whole packets, at most 25,000.
  Bytes onAirAfter(int waitMs, int takeMs) const {
    ::usleep(static_cast<useconds_t>(waitMs) * 1000);
    std::error_code ec;
    const auto from = (fs::file_size(onAir, ec) / 188 + 1) * 188;
    ::usleep(static_cast<useconds_t>(takeMs) * 1000);
    Bytes ts(188 * 25000);
    std::ifstream in(onAir, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    in.read(reinterpret_cast<char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
    ts.resize(static_cast<std::size_t>(in.gcount()) / 188 * 188);
    return ts;
  }
};

// ffprobe's reading of a transport stream: each program's number, PMT PID, service name and
// streams (PID, codec), with the packets ffprobe counted on each stream.
using Service = std::tuple<unsigned, unsigned, std::string, std::set<std::pair<unsigned, std::string>>>;
struct Probed {
  std::set<Service> services;
  std::map<unsigned, std::vector<unsigned>> streamsOf;  // program number -> stream PIDs in PMT order
  std::map<unsigned, unsigned long> packets;            // stream PID -> packets read
};

Probed probeServices(const fs::path& file) {
  Probed out;
  const ProgramRun run = runProgram("ffprobe", {"-v", "fatal", "-count_packets", "-show_programs", "-of", "json", file.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const json probed = json::parse(run.out, nullptr, false);
  EXPECT_TRUE(probed.contains("programs")) << probed.dump();
  if (!probed.contains("programs")) return out;
  for (const auto& p : probed["programs"]) {
    const unsigned number = p["program_num"].get<unsigned>();
    std::set<std::pair<unsigned, std::string>> streams;
    for (const auto& st : p["streams"]) {
      const unsigned pid = hexValue(st["id"].get<std::string>());
      streams.insert({pid, st.value("codec_name", "")});
      out.streamsOf[number].push_back(pid);
      out.packets[pid] = std::stoul(st.value("nb_read_packets", "0"));
    }
    out.services.insert({number, p["pmt_pid"].get<unsigned>(),
                         p.contains("tags") ? p["tags"].value("service_name", "") : "", streams});
  }
  return out;
}

// ffprobe's reading of the two input files: (input counted from 0, PID) -> codec.
std::map<std::pair<int, unsigned>, std::string> inputCodecs() {
  std::map<std::pair<int, unsigned>, std::string> codecs;
  const char* files[] = {"onair-a.json", "onair-b.json"};
  for (int i = 0; i < 2; ++i) {
    const json probed = json::parse(readFile(kFixtures / files[i]));
    for (const auto& st : probed["streams"])
      codecs[{i, hexValue(st["id"].get<std::string>())}] = st["codec_name"].get<std::string>();
  }
  return codecs;
}

// Packet by packet: nothing on air but `allowed`; each output PID of `sourceOf` carries its input
// PID's packets, one after the other as the input file has them (the files play in a loop).
void expectRemappedPackets(const Bytes& ts, const std::set<unsigned>& allowed,
                           const std::map<unsigned, std::pair<int, unsigned>>& sourceOf) {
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

constexpr const char* kPlan = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0001"}, {"input": 2, "program": "0x0022"}],
  "FTA": [{"input": 1, "program": "0x0002"}, {"input": 1, "program": "0x0030"}, {"input": 2, "program": "0x0021"},
          {"input": 2, "program": "0x0023"}]}}})";

TEST(OnAirFfmpeg, ProgrammedModulePlaysExactlyTheComposedServicesOfFfmpegInputs) {
  for (const char* name : {"onair-a.ts", "onair-b.ts", "onair-a.json", "onair-b.json"})
    ASSERT_TRUE(fs::exists(kFixtures / name)) << name;
  const OnAirRig rig("onair-ffmpeg", {{"type", 6}, {"label", "ffmpeg inputs"}, {"version_text", "Ver. 06.01 remux ASI-4"},
                                      {"scrambling", true}, {"program_capacity", 19}});
  ASSERT_TRUE(rig.sim->running());
  const fs::path archive = rig.scanAndCompose(kPlan);
  ASSERT_FALSE(archive.empty());
  const ProgramRun programmed = rig.muxctl("program", {"--yes", "--json"});
  ASSERT_EQ(programmed.exitCode, muxctl::kExitOk) << programmed.err;

  // The composition as the archive keeps it, with the codecs of its input streams.
  const auto model = json::parse(readFile(archive / "OutputModel.json"));
  const auto& rows = model.at("rows");
  ASSERT_EQ(rows.size(), 6u);
  const auto inputCodec = inputCodecs();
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

  // What the module puts on air after the programming.
  const Bytes ts = rig.onAirAfter(0, 3000);
  ASSERT_GT(ts.size(), 188u * 2000) << "the simulator wrote too little";
  const fs::path tail = rig.scratch.dir / "after-programming.ts";
  std::ofstream(tail, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));

  // ffprobe: the services, their PMT PIDs and names, each stream on its output PID with the codec
  // of the input stream it comes from, and packets on every one of them.
  const Probed probed = probeServices(tail);
  EXPECT_EQ(probed.services, planned);
  for (const auto& [pid, count] : probed.packets) EXPECT_GT(count, 0u) << "no packets on PID " << pid;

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

  expectRemappedPackets(ts, allowed, sourceOf);
}

// ffprobe's reading of an input file: program number -> (stream PID -> codec type), and the
// stream types libdvbpsi finds there.
std::map<unsigned, std::map<unsigned, std::string>> inputPrograms(const char* file) {
  std::map<unsigned, std::map<unsigned, std::string>> out;
  const json probed = json::parse(readFile(kFixtures / file));
  for (const auto& p : probed["programs"])
    for (const auto& st : p["streams"])
      out[p["program_num"].get<unsigned>()][hexValue(st["id"].get<std::string>())] = st["codec_type"].get<std::string>();
  return out;
}

// The real flow with the scan's own channel files: a plan that leaves streams out, then the same
// plan without exclusions, then the programming. On air (read by libdvbpsi) every stream of every
// composed program is there, and the audio of each scrambled program leaves on the scrambled block
// of its position (0x1000 + 16 p), not the audio block.
TEST(OnAirFfmpeg, ARecomposedOutputCarriesEveryStreamAndScrambledAudioInTheScrambledBlock) {
  const OnAirRig rig("onair-recompose", {{"type", 6}, {"label", "ffmpeg inputs"}, {"version_text", "Ver. 06.01 remux ASI-4"},
                                         {"scrambling", true}, {"program_capacity", 19}});
  ASSERT_TRUE(rig.sim->running());
  const auto inputA = inputPrograms("onair-a.json"), inputB = inputPrograms("onair-b.json");
  // Studio Two's second sound and Shared Two's own sound are left out the first time.
  std::vector<unsigned> studioTwoAudio, sharedTwoAudio;
  for (const auto& [pid, type] : inputA.at(2))
    if (type == "audio") studioTwoAudio.push_back(pid);
  for (const auto& [pid, type] : inputB.at(34))
    if (type == "audio" && !inputB.at(33).count(pid)) sharedTwoAudio.push_back(pid);
  ASSERT_EQ(studioTwoAudio.size(), 2u);
  ASSERT_EQ(sharedTwoAudio.size(), 1u);
  char excluding[512];
  std::snprintf(excluding, sizeof excluding, R"({"compose": {"groups": {
    "CA1": [{"input": 1, "program": "0x0001"}, {"input": 1, "program": "0x0002", "exclude": ["0x%04X"]}],
    "CA2": [{"input": 2, "program": "0x0022", "exclude": ["0x%04X"]}],
    "FTA": [{"input": 1, "program": "0x0030"}, {"input": 2, "program": "0x0021"}]}}})",
                studioTwoAudio.back(), sharedTwoAudio.front());
  const fs::path first = rig.scanAndCompose(excluding);
  ASSERT_FALSE(first.empty());
  const auto firstModel = json::parse(readFile(first / "OutputModel.json"));
  std::size_t firstStreams = 0;
  for (const auto& r : firstModel.at("rows")) firstStreams += r.at("streams").size();

  const fs::path planFile = rig.scratch.write("whole.json", R"({"compose": {"groups": {
    "CA1": [{"input": 1, "program": "0x0001"}, {"input": 1, "program": "0x0002"}],
    "CA2": [{"input": 2, "program": "0x0022"}],
    "FTA": [{"input": 1, "program": "0x0030"}, {"input": 2, "program": "0x0021"}]}}})");
  const ProgramRun composed =
      rig.muxctl("compose", {planFile.string(), "--tick-ms", "20", "--settle-ms", "5", "--yes", "--json"});
  ASSERT_EQ(composed.exitCode, muxctl::kExitOk) << composed.err;
  const fs::path archive = json::parse(composed.out)["archive"].get<std::string>();
  const ProgramRun programmed = rig.muxctl("program", {"--yes", "--json", "--archive", archive.string()});
  ASSERT_EQ(programmed.exitCode, muxctl::kExitOk) << programmed.err;

  const Bytes ts = rig.onAirAfter(0, 3000);
  ASSERT_GT(ts.size(), 188u * 2000) << "the simulator wrote too little";
  const auto model = json::parse(readFile(archive / "OutputModel.json"));
  const auto& rows = model.at("rows");
  ASSERT_EQ(rows.size(), 5u);
  std::size_t streams = 0;
  std::set<unsigned> onAir;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) onAir.insert(pidOf(ts, at));
  for (const auto& r : rows) {
    const int input = r.at("input").get<int>();
    const unsigned inNumber = hexValue(r.at("inputProgramNumber").get<std::string>());
    const unsigned number = hexValue(r.at("programNumber").get<std::string>());
    const auto pmt = psi_test::oraclePmt(packetsOf(ts, hexValue(r.at("pmtPid").get<std::string>())),
                                         static_cast<std::uint16_t>(number));
    ASSERT_TRUE(pmt) << "no PMT of program " << number;
    // Every stream of the input program, each on air.
    const auto& in = (input == 0 ? inputA : inputB).at(inNumber);
    EXPECT_EQ(pmt->streams.size(), in.size()) << "program " << inNumber << " of input " << input + 1;
    streams += pmt->streams.size();
    for (const auto& st : pmt->streams) EXPECT_TRUE(onAir.count(st.pid)) << "PID " << st.pid << " is not on air";
    if (!r.at("scrambled").get<bool>()) continue;
    const unsigned block = 0x1000 + 16 * r.at("position").get<unsigned>();
    for (const auto& st : pmt->streams)
      if (st.type == 0x03 || st.type == 0x04 || st.type == 0x0F) {
        EXPECT_GT(st.pid, block) << "audio of program " << number;
        EXPECT_LT(st.pid, block + 16) << "audio of program " << number;
      }
  }
  EXPECT_EQ(streams, firstStreams + 2) << "the two streams the first plan left out are back";
}

// A two-input module with a flash card: muxctl programs two delayed copies of a program of the
// ffmpeg input; both are on air as services of their own whose streams carry the source's packets.
TEST(OnAirFfmpeg, TimeShiftCopiesProgrammedByMuxctlAreOnAirWithTheSourcesPackets) {
  const OnAirRig rig("onair-shift", {{"type", 3}, {"time_shift", true}, {"version_text", "Ver. 06.03 remux ASI-2 TS"},
                                     {"flash_card", {{"present", true}, {"sectors", 4000000}}}});
  ASSERT_TRUE(rig.sim->running());
  const fs::path archive = rig.scanAndCompose(R"({"compose": {"groups": {"FTA": [
    {"input": 1, "program": "0x0001"}, {"input": 1, "program": "0x0002"}, {"input": 2, "program": "0x0021"}]}}})");
  ASSERT_FALSE(archive.empty());
  const auto model = json::parse(readFile(archive / "OutputModel.json"));
  const auto& rows = model.at("rows");
  ASSERT_EQ(rows.size(), 3u);
  const auto source = std::find_if(rows.begin(), rows.end(), [](const json& r) { return r.at("serviceName") == "Studio One"; });
  ASSERT_NE(source, rows.end());
  const std::string sourceNumber = source->at("programNumber").get<std::string>();

  // Refusals first: a program the output lacks, a delay longer than the card holds.
  EXPECT_EQ(rig.muxctl("program", {"--yes", "--shift", "0x7777", "--delay", "1=00:00:01"}).exitCode, muxctl::kExitRefused);
  const ProgramRun tooLong = rig.muxctl("program", {"--yes", "--shift", sourceNumber, "--delay", "1=99:00:00"});
  EXPECT_EQ(tooLong.exitCode, muxctl::kExitRefused) << tooLong.err;
  EXPECT_EQ(rig.muxctl("program", {"--yes", "--shift", sourceNumber, "--delay", "4=00:00:01"}).exitCode, muxctl::kExitUsage);
  EXPECT_EQ(rig.muxctl("program", {"--yes", "--shift", sourceNumber}).exitCode, muxctl::kExitUsage);

  const ProgramRun programmed = rig.muxctl(
      "program", {"--yes", "--json", "--shift", sourceNumber, "--delay", "1=00:00:01", "--delay", "3=00:00:02"});
  ASSERT_EQ(programmed.exitCode, muxctl::kExitOk) << programmed.err;
  const auto out = json::parse(programmed.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << programmed.out;
  EXPECT_EQ(out["programs"], 5);
  EXPECT_EQ(out["shift_delays_result"], 0);
  ASSERT_EQ(out["shift_copies"].size(), 2u);
  EXPECT_EQ(out["shift_copies"][0]["channel"], 1);
  EXPECT_EQ(out["shift_copies"][0]["delay"], "00:00:01");
  EXPECT_EQ(out["shift_copies"][0]["service_name"], "1+Studio One");
  EXPECT_EQ(out["shift_copies"][1]["channel"], 3);
  EXPECT_EQ(out["shift_copies"][1]["service_name"], "3+Studio One");

  // After the longer delay, everything is on air.
  const Bytes ts = rig.onAirAfter(2500, 1500);
  ASSERT_GT(ts.size(), 188u * 2000) << "the simulator wrote too little";
  const fs::path tail = rig.scratch.dir / "after-programming.ts";
  std::ofstream(tail, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
  const Probed probed = probeServices(tail);
  std::map<unsigned, std::string> names;
  for (const auto& [number, pmtPid, name, streams] : probed.services) names[number] = name;
  std::map<unsigned, std::string> expectedNames;
  for (const auto& r : rows) expectedNames[hexValue(r.at("programNumber").get<std::string>())] = r.at("serviceName");
  for (const auto& c : out["shift_copies"]) expectedNames[hexValue(c["program_number"].get<std::string>())] = c["service_name"];
  EXPECT_EQ(names, expectedNames);

  // The live streams come from their input PIDs; the k-th stream of each copy carries the packets
  // of the source's k-th stream under a PID of its own.
  std::map<unsigned, std::pair<int, unsigned>> sourceOf;
  std::set<unsigned> allowed{0x0000, 0x0010, 0x0011, 0x1FFF};
  for (const auto& r : rows) {
    allowed.insert(hexValue(r.at("pmtPid").get<std::string>()));
    for (const auto& st : r.at("streams")) {
      const unsigned pidOut = hexValue(st.at("pidOut").get<std::string>());
      sourceOf[pidOut] = {r.at("input").get<int>(), hexValue(st.at("pidIn").get<std::string>())};
      allowed.insert(pidOut);
    }
  }
  const auto& sourceStreams = probed.streamsOf.at(hexValue(sourceNumber));
  for (const auto& c : out["shift_copies"]) {
    allowed.insert(hexValue(c["pmt_pid"].get<std::string>()));
    const unsigned number = hexValue(c["program_number"].get<std::string>());
    ASSERT_TRUE(probed.streamsOf.count(number)) << "copy " << number << " is not on air";
    const auto& copyStreams = probed.streamsOf.at(number);
    ASSERT_EQ(copyStreams.size(), sourceStreams.size());
    for (std::size_t k = 0; k < copyStreams.size(); ++k) {
      EXPECT_FALSE(sourceOf.count(copyStreams[k])) << "copy stream " << copyStreams[k] << " on a live PID";
      sourceOf[copyStreams[k]] = sourceOf.at(sourceStreams[k]);
      allowed.insert(copyStreams[k]);
      EXPECT_GT(probed.packets.at(copyStreams[k]), 0u) << "copy " << number << " stream " << k;
    }
  }
  expectRemappedPackets(ts, allowed, sourceOf);
}

}  // namespace
}  // namespace orv
