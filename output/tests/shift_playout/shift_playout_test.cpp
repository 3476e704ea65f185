// A delayed copy on air: Muxdesk programs the two-input time-shift module of chassis-sim (served
// in this process) with one live program and a copy of it on shift channel 1; the simulator's
// play-out of the following seconds is read by ffprobe (the services and their PIDs) and packet by
// packet (the copy carries the source's packets, each the delay later).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/build_tables.h"
#include "output/output_list.h"
#include "output/program_module.h"
#include "output/time_shift.h"
#include "scan/tests/scan_rig.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/module_playout.h"
#include "sim/chassis/server.h"

namespace orv::output {
namespace {

constexpr std::uint8_t kSlot = 2;

class InProcessSim {
 public:
  InProcessSim() {
    std::ifstream in(ORV_SOURCE_DIR "/sim/chassis/tests/fixtures/timeshift-chassis.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto config = sim::parseChassisConfig(text.str(), error);
    EXPECT_TRUE(config) << error;
    if (!config) return;
    chassis_ = sim::Chassis::build(*config, nullptr, error);
    EXPECT_TRUE(chassis_) << error;
    if (!chassis_) return;
    sim::ServerOptions options;
    options.port = 0;
    server_ = std::make_unique<sim::Server>(*chassis_, options, trace_);
    EXPECT_TRUE(server_->listen(error)) << error;
    const std::string address = server_->address();
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
    thread_ = std::thread([this] { server_->run(); });
  }
  ~InProcessSim() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  sim::Chassis& chassis() { return *chassis_; }

 private:
  sim::TraceLog trace_;
  std::unique_ptr<sim::Chassis> chassis_;
  std::unique_ptr<sim::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

OutputProgram program(std::uint16_t inNumber, std::uint16_t number, std::uint16_t pmtPid, const std::string& name,
                      std::uint16_t videoIn, std::uint16_t videoOut, std::uint16_t audioIn, std::uint16_t audioOut,
                      int position) {
  OutputProgram p;
  p.input = 0;
  p.inputProgramNumber = inNumber;
  p.programNumber = number;
  p.pmtPid = pmtPid;
  p.pcrPidIn = videoIn;  // the PCR rides on the video
  p.pcrPidOut = videoOut;
  p.serviceName = name;
  p.serviceNameBytes.assign(name.begin(), name.end());
  p.providerName = "Compose Net";
  p.providerNameBytes.assign(p.providerName.begin(), p.providerName.end());
  p.serviceType = 1;
  p.group = kFta;
  p.position = position;
  p.bitrate = "3.5";  // rate class 1: 5 Mbit/s
  OutputStream v;
  v.kind = StreamKind::Video;
  v.streamType = 0x02;
  v.pidIn = videoIn;
  v.pidOut = videoOut;
  OutputStream a;
  a.kind = StreamKind::Audio;
  a.streamType = 0x03;
  a.pidIn = audioIn;
  a.pidOut = audioOut;
  p.streams = {v, a};
  return p;
}

// Two programs of input 1 ("compose-mix") as the output carries them.
BuiltOutput liveOutput() {
  BuiltOutput b;
  b.status = BuildStatus::Built;
  b.model.slot = kSlot;
  b.model.rows.push_back(program(0x0501, 0x0100, 0x0400, "PCR On Video", 0x0511, 0x1800, 0x0512, 0x1801, 0));
  b.model.rows.push_back(program(0x0504, 0x0101, 0x0401, "Private Mix", 0x0541, 0x1810, 0x0542, 0x1811, 1));
  for (std::size_t r = 0; r < b.model.rows.size(); ++r) {
    EXPECT_TRUE(rebuildPmt(b.model.rows[r]));
    EXPECT_TRUE(b.block.setPmtPackets(r, b.model.rows[r].pmtPackets));
  }
  EXPECT_TRUE(buildPatSdtNit(b.model));
  return b;
}

struct Operator : ProgrammingOperator {
  FinishAnswer finishPanel(const std::string&, const std::string&) override { return FinishAnswer::Continue; }
};

struct Packet {
  std::size_t index;  // in the output
  Bytes body;         // everything after the continuity counter's byte
  std::uint8_t control;  // scrambling and adaptation bits of byte 3
};

std::map<std::uint16_t, std::vector<Packet>> packetsByPid(const Bytes& ts) {
  std::map<std::uint16_t, std::vector<Packet>> out;
  for (std::size_t at = 0, i = 0; at + 188 <= ts.size(); at += 188, ++i) {
    if (ts[at] != 0x47) {
      ADD_FAILURE() << "no sync byte at " << at;
      break;
    }
    const auto pid = static_cast<std::uint16_t>(((ts[at + 1] & 0x1F) << 8) | ts[at + 2]);
    out[pid].push_back({i, Bytes(ts.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 ts.begin() + static_cast<std::ptrdiff_t>(at + 188)),
                        static_cast<std::uint8_t>(ts[at + 3] & 0xF0)});
  }
  return out;
}

nlohmann::json probe(const std::filesystem::path& file) {
  FILE* pipe = ::popen(("ffprobe -v error -show_programs -of json '" + file.string() + "'").c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << text;
  return nlohmann::json::parse(text, nullptr, false);
}

TEST(ShiftPlayout, TheCopyIsOnAirUnderItsOwnPidsWithTheSourcePacketsOfTheDelayEarlier) {
  InProcessSim sim;
  ASSERT_GT(sim.port(), 0);
  testing::ScanRig rig(sim.port(), kSlot, "shift-playout");
  ASSERT_TRUE(rig.opened);
  ASSERT_TRUE(rig.station.module->timeShift);
  const std::filesystem::path dir = testing::scanScratch("shift-playout-files");

  const BuiltOutput live = liveOutput();
  TimeShift shift;
  shift.open(live.model.rows[0], 4'000'000);
  shift.toggleChannel(1, true);
  ASSERT_TRUE(shift.validateTime(1, {"00", "00", "02"}, false).accepted);
  ASSERT_TRUE(shift.addToStream());
  ASSERT_EQ(shift.channelRate(), 5'000'000u);
  const std::uint32_t sectors = shift.channel(1).sectors;
  ASSERT_EQ(sectors, 2u * 5'000'000 / 3008);
  const double delay = sectors * 3008.0 / 5'000'000.0;  // just under two seconds

  ProgrammingModule m;
  m.moduleNumber = rig.station.muxSession.moduleNumber;
  m.inputCount = rig.station.module->inputCount;
  m.firmwareVersion = rig.station.commands.softwareVersion();
  // The module's own table: flash blocks past it are refused, and a refused block is a failure.
  m.pidCapacity =
      capacityFor(rig.station.module->capacityCode, m.firmwareVersion, rig.station.module->scrambling).pidCapacity;
  m.rateLimit = static_cast<std::uint16_t>(rig.station.module->rateLimitRaw);
  m.timeShift = true;
  ProgrammingTiming timing;
  timing.busSettleMs = timing.beforeBlockMs = 1;
  timing.statusPollMs = 5;
  timing.statusPollLimit = 600;
  Operator op;
  ModuleProgramming programming(m, rig.station.session, rig.station.muxSession.busTaken, rig.station.commands,
                                rig.station.reporter, op, timing);
  programming.setTimeShift(&shift);
  programming.programModule(live, dir);
  ASSERT_TRUE(programming.last().has_value());
  const ProgrammingResult& result = *programming.last();
  ASSERT_EQ(result.outcome, ProgrammingOutcome::Ready);
  ASSERT_EQ(result.programmed.rows.size(), 3u);
  ASSERT_EQ(result.shiftDelaysWritten, std::optional<int>(0));
  const OutputProgram& source = result.programmed.rows[0];
  const OutputProgram& copy = result.programmed.rows[2];
  ASSERT_EQ(copy.shiftChannel, 1);
  ASSERT_EQ(copy.streams.size(), 2u);
  // The copy is a service of its own: number, PMT PID and stream PIDs differ from the source's.
  EXPECT_NE(copy.programNumber, source.programNumber);
  EXPECT_NE(copy.pmtPid, source.pmtPid);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NE(copy.streams[i].pidOut, source.streams[i].pidOut) << i;

  // Four seconds of output, computed at once.
  Bytes ts;
  std::string error;
  ASSERT_TRUE(sim::playOutSeconds(sim.chassis(), kSlot, 4.0, ts, error)) << error;
  ASSERT_GT(ts.size(), 188u * 1000);
  const std::filesystem::path file = dir / "on-air.ts";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));

  // ffprobe: the two live services and the copy, each with its own number, PMT PID and streams.
  const auto probed = probe(file);
  ASSERT_TRUE(probed.contains("programs")) << probed.dump();
  std::map<unsigned, std::pair<unsigned, std::set<unsigned>>> onAir;  // number -> PMT PID, stream PIDs
  std::map<unsigned, std::string> names;
  for (const auto& p : probed["programs"]) {
    std::set<unsigned> pids;
    for (const auto& s : p["streams"]) pids.insert(static_cast<unsigned>(std::stoul(s["id"].get<std::string>(), nullptr, 16)));
    const unsigned number = p["program_num"].get<unsigned>();
    onAir[number] = {p["pmt_pid"].get<unsigned>(), pids};
    if (p.contains("tags")) names[number] = p["tags"].value("service_name", "");
  }
  std::map<unsigned, std::pair<unsigned, std::set<unsigned>>> planned;
  for (const OutputProgram& r : result.programmed.rows) {
    std::set<unsigned> pids;
    for (const OutputStream& s : r.streams) pids.insert(s.pidOut);
    planned[r.programNumber] = {r.pmtPid, pids};
  }
  EXPECT_EQ(onAir, planned);
  EXPECT_EQ(names[copy.programNumber], "1+PCR On Video");
  EXPECT_EQ(names[source.programNumber], "PCR On Video");

  // Packet by packet: each copy stream carries its source stream's packets in the same order,
  // each one the delay after the source's (to within the output's queueing), and nothing earlier.
  const auto byPid = packetsByPid(ts);
  const double slot = 4.0 / static_cast<double>(ts.size() / 188);  // seconds per output packet
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& src = byPid.at(source.streams[i].pidOut);
    ASSERT_TRUE(byPid.count(copy.streams[i].pidOut)) << "copy stream " << i << " is not on air";
    const auto& cp = byPid.at(copy.streams[i].pidOut);
    ASSERT_GT(src.size(), cp.size());
    // About 4 - delay seconds of the stream's packets, with a margin for the rate.
    EXPECT_NEAR(static_cast<double>(cp.size()), static_cast<double>(src.size()) * (4.0 - delay) / 4.0,
                static_cast<double>(src.size()) * 0.05) << i;
    for (std::size_t n = 0; n < cp.size(); ++n) {
      ASSERT_EQ(cp[n].body, src[n].body) << "stream " << i << " packet " << n;
      ASSERT_EQ(cp[n].control, src[n].control) << "stream " << i << " packet " << n;
      const double lag = static_cast<double>(cp[n].index - src[n].index) * slot;
      ASSERT_NEAR(lag, delay, 0.02) << "stream " << i << " packet " << n;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orv::output
