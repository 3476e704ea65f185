// The simulator's "compose-mix" input, proven twice: a real scan records in the channel model what
// the output composition will read (PCR on the video PID, shared video and clock, AAC, LATM, the
// stream types 0x0B, 0x05 and 0xD1, 18 streams, a two-packet PMT, the OTA service), and ffprobe,
// reading the same generated packets as a file, finds the same programs and streams.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "frame/tests/sim_process.h"
#include "psi/hex4.h"
#include "scan/tests/scan_rig.h"
#include "sim/chassis/ts_input.h"

namespace orv {
namespace {

using testing::ScanRig;
using testing::SimProcess;

// One line per program section: the keys the composition and the estimate read.
std::string summary(const psi::ChannelModel& model) {
  std::string out;
  for (const auto& section : model.programSections()) {
    const psi::ProgramRecord p = model.readProgram(section);
    out += section + " " + p.name + " pcr " + psi::hex4(p.pcrPid) + " video " + psi::hex4(p.videoPid);
    if (p.otaPid != psi::kNullPid) out += " ota " + psi::hex4(p.otaPid);
    out += " type " + p.typeOrv.value_or("-");
    out += " audio";
    for (const auto& a : p.audio) out += " " + a.value + (a.selected ? "" : "(off)");
    out += " pes";
    for (const auto& e : p.pes) out += " " + psi::hex4(e.pid) + (e.selected ? "" : "(off)");
    out += " user";
    for (const auto& u : p.user) out += " " + psi::hex4(u.pid);
    out += "\n";
  }
  return out;
}

TEST(ComposeMixInput, TheScanRecordsEveryCase) {
  const auto dir = testing::scanScratch("compose-mix-config");
  const auto config = dir / "chassis.json";
  std::ofstream(config) << R"({"modules":[{"slot":1,"type":6,"firmware":{"software":6,"hardware":1},)"
                        << R"("signal_inputs":[1],"streams":[{"input":1,"generated":"compose-mix"}]}]})";
  SimProcess sim({"--config", config.string()});
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, "compose-mix");
  ASSERT_TRUE(rig.opened);
  ASSERT_TRUE(rig.activity->initInputs(true));
  ASSERT_EQ(rig.workflow->startScan(), ScanWorkflow::Outcome::Completed);

  const psi::ChannelModel model(rig.folder(0) / "StreamInfo.ini");
  std::string many = "0x0505 Many Streams pcr 0x0551 video 0x0551 type ~ video audio";
  for (int i = 0; i < 17; ++i) many += " " + psi::hex4(static_cast<std::uint16_t>(0x0552 + i)) + ";no";
  many += " pes user\n";
  std::string two = "0x0506 Two Packet PMT pcr 0x0581 video 0x0581 type ~ video audio";
  const char* languages[] = {"rus", "eng", "deu", "fra", "ita", "spa", "fin", "swe",
                             "nor", "dan", "pol", "ces", "ukr", "bel", "kaz", "tur"};
  for (int i = 0; i < 16; ++i) two += " " + psi::hex4(static_cast<std::uint16_t>(0x0582 + i)) + ";" + languages[i];
  two += " pes user\n";
  EXPECT_EQ(summary(model),
            "0x0501 PCR On Video pcr 0x0511 video 0x0511 type ~ video audio 0x0512;rus 0x0513;eng pes user\n"
            "0x0502 Shared Clock pcr 0x0511 video 0x0511 type ~ video audio 0x0522;deu pes user\n"
            // Stream type 0x11 is taken for a picture stream (the H.264 NVOD rule of the decoder),
            // so the LATM radio's only stream lands on the video key.
            "0x0503 LATM Radio pcr 0x0531 video 0x0531 type ~ video(AVC h.264 NVOD) audio pes user\n"
            // 0x0B and 0x05 are neither audio nor PES; the 0xD1 stream is recorded as a user stream
            // without a 0x4A descriptor, which leaves COUNT_USER at 0.
            "0x0504 Private Mix pcr 0x0541 video 0x0541 type ~ video audio 0x0542;rus pes user\n" +
                many + two + "0x0507 OTA_Stream pcr 0x1FFF video 0x1FFF ota 0x015B type ~ota stream audio pes 0x015B user\n");

  // The two-packet PMT is stored as two packets, the others as one.
  const auto size = [&](const char* name) { return std::filesystem::file_size(rig.folder(0) / name); };
  EXPECT_EQ(size("PMT_0506.tpsi"), 2u * 188u);
  EXPECT_EQ(size("PMT_0505.tpsi"), 188u);
  std::filesystem::remove_all(dir);
}

// ffprobe's JSON of a file, read through a pipe (argument list, no shell).
std::string runFfprobe(const std::filesystem::path& file) {
  int out[2];
  if (::pipe(out) != 0) return "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string path = file.string();
    ::execlp("ffprobe", "ffprobe", "-v", "error", "-show_programs", "-of", "json", path.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

TEST(ComposeMixInput, FfprobeFindsTheSameProgramsAndStreams) {
  const auto description = sim::generatedStreamDescription("compose-mix", 0x0042);
  ASSERT_TRUE(description);
  const sim::TsStream stream = sim::generateStream(*description);
  const auto dir = testing::scanScratch("compose-mix-ffprobe");
  const auto file = dir / "compose-mix.ts";
  {
    std::ofstream out(file, std::ios::binary);
    for (int cycle = 0; cycle < 20; ++cycle)
      for (const auto& p : stream.packets) out.write(reinterpret_cast<const char*>(p.data()), 188);
  }
  const std::string json = runFfprobe(file);
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(json.empty());
  const auto probed = nlohmann::json::parse(json);

  // program_number -> "name|provider|pcr|pid:type ..." from both sides.
  std::map<int, std::string> seen, expected;
  for (const auto& p : probed.at("programs")) {
    std::string line = p.at("tags").value("service_name", "") + "|" + p.at("tags").value("service_provider", "") +
                       "|" + std::to_string(p.at("pcr_pid").get<int>()) + "|";
    for (const auto& s : p.at("streams"))
      line += std::to_string(std::stoi(s.at("id").get<std::string>(), nullptr, 16)) + ":" +
              std::to_string(std::stoi(s.at("codec_tag").get<std::string>(), nullptr, 16)) + " ";
    seen[p.at("program_id").get<int>()] = line;
  }
  for (const auto& p : description->programs) {
    std::string line = p.name + "|" + p.provider + "|" + std::to_string(p.pcrPid == sim::kNullPid ? 8191 : p.pcrPid) + "|";
    for (const auto& s : p.streams) line += std::to_string(s.pid) + ":" + std::to_string(s.streamType) + " ";
    expected[p.number] = line;
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(description->programs.at(4).streams.size(), 18u);
}

}  // namespace
}  // namespace orv
