// Streams made by ffmpeg, played by the simulator on three inputs and scanned whole: the input
// programs tree against ffprobe's reading of the same files (programs in PAT order, names, PCR,
// video, audio and private-data PIDs, stream types as the program type, languages). The files and
// ffprobe's JSON are made at build time by tests/fixtures/make_psi_streams.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame/tests/sim_process.h"
#include "psi/hex4.h"
#include "scan/tests/scan_rig.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using psi::TreeNode;
using testing::ScanRig;
using testing::SimProcess;

const fs::path kFixtures = ORV_PSI_FIXTURE_DIR;

// How ffmpeg was told to write a file, where ffprobe does not say it.
struct FileKind {
  const char* name;
  bool radioServices;  // -mpegts_service_type digital_radio (else ffmpeg's digital_tv)
  bool ac3Private;     // -mpegts_flags system_b: AC-3 as private data (else stream type 0x81)
};

const FileKind kFiles[] = {{"multi", false, true}, {"many", true, false}, {"cyr", true, false}};

std::string pidText(unsigned pid) { return psi::hex4(static_cast<std::uint16_t>(pid)); }
unsigned idOf(const json& stream) { return static_cast<unsigned>(std::stoul(stream["id"].get<std::string>(), nullptr, 16)); }
std::string languageOf(const json& stream) {
  return stream.contains("tags") && stream["tags"].contains("language") ? stream["tags"]["language"].get<std::string>()
                                                                         : "";
}

// The program subtree the scan must build for one of ffprobe's programs, one line per node,
// indented by depth; the rate line is left out (ffprobe has no rate of a program).
std::string expectedProgram(const json& program, const FileKind& kind, int input) {
  const unsigned number = program["program_num"].get<unsigned>();
  std::optional<unsigned> video;
  std::string videoTag;
  std::vector<std::string> audio, pes;
  for (const json& s : program["streams"]) {
    const unsigned pid = idOf(s);
    const std::string language = languageOf(s);
    if (s["codec_type"] == "video") {
      video = pid;
      videoTag = s["codec_tag"].get<std::string>();  // ffprobe gives the stream_type here
    } else if (s["codec_name"] == "ac3") {
      // Private data carries it as a PES stream with an AC-3 entry; with the ATSC stream type it is a
      // user-defined stream, which counts only with a 0x4A descriptor ffmpeg never writes.
      if (kind.ac3Private)
        pes.push_back("  PID PES Packet- " + pidText(pid) + "\n    type stream- audio(AC-3) \n    language code page- " +
                      (language.empty() ? "unknow" : language) + "\n");
    } else {
      audio.push_back("  PID Audio- " + pidText(pid) + ";" + (language.empty() ? "no" : language) + "\n");
    }
  }
  std::string type;
  if (video) type = videoTag == "0x001b" ? "~ video(AVC h.264)" : "~ video";
  else if (kind.radioServices) type = "~ radio";
  const std::string prefix = type.empty() ? "" : (type == "~ radio" ? "radio  " : "video  ");
  std::string out = prefix + program["tags"]["service_name"].get<std::string>() + " [" + pidText(number) + "]\n";
  out += "  Input ASI- " + std::to_string(input) + "\n";
  out += "  Number of Program " + pidText(number) + "\n";
  out += "  Type of program " + (type.empty() ? std::string("Not defined ") : type) + "\n";
  out += "  PID PCR- " + pidText(program["pcr_pid"].get<unsigned>()) + "\n";
  out += "  PID Video- " + pidText(video.value_or(0x1FFF)) + "\n";
  for (const auto& line : audio) out += line;
  for (const auto& line : pes) out += line;
  // A service type that says television without a picture is no DVB program type.
  if (type.empty())
    out += "  CAUTION!!!Is not compliant with DVB format => CAUTION!!!Service information  error.Programm type is "
           "not compliant with DVB format.Probability of transmission distortion\n";
  return out;
}

void renderLines(const TreeNode& node, int depth, std::string& out) {
  if (node.kind == psi::NodeKind::RateLine) return;
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.text;
  if (node.kind == psi::NodeKind::Warning && node.ownedText) out += " => " + *node.ownedText;
  out += "\n";
  for (const auto& c : node.children) renderLines(*c, depth + 1, out);
}

TEST(ScanFfmpegStreams, TreeMatchesFfprobe) {
  const auto dir = testing::scanScratch("ffmpeg-config");
  std::string streams;
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    const fs::path ts = kFixtures / (std::string(kFiles[i].name) + ".ts");
    ASSERT_TRUE(fs::exists(ts)) << ts;
    streams += std::string(i ? "," : "") + R"({"input":)" + std::to_string(i + 1) + R"(,"file":")" + ts.string() + "\"}";
  }
  std::ofstream(dir / "chassis.json") << R"({"modules":[{"slot":1,"type":8,"firmware":{"software":6,"hardware":1},)"
                                      << R"("signal_inputs":[1,2,3],"streams":[)" << streams << "]}]}";
  SimProcess sim({"--config", (dir / "chassis.json").string()});
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, "ffmpeg-scan");
  ASSERT_TRUE(rig.opened);
  ASSERT_TRUE(rig.activity->initInputs(true));
  ASSERT_EQ(rig.activity->chosenMask(), 0b111);
  ASSERT_EQ(rig.workflow->startScan(), ScanWorkflow::Outcome::Completed);
  // No SDT was missing, so the operator was never asked.
  EXPECT_EQ(rig.window.asked, 0);

  const auto& roots = rig.workflow->tree().roots();
  ASSERT_EQ(roots.size(), std::size(kFiles));
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    const FileKind& kind = kFiles[i];
    SCOPED_TRACE(kind.name);
    std::ifstream in(kFixtures / (std::string(kind.name) + ".json"));
    const json probe = json::parse(in, nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    const TreeNode& input = *roots[i];
    EXPECT_EQ(input.text, "Input " + std::to_string(i + 1) + " ");
    ASSERT_EQ(input.children.size(), probe["programs"].size());
    std::size_t p = 0;
    for (const json& program : probe["programs"]) {
      const TreeNode& node = *input.children[p++];
      std::string actual;
      renderLines(node, 0, actual);
      EXPECT_EQ(actual, expectedProgram(program, kind, static_cast<int>(i + 1)));
      // Every program was measured on the module: a rate in Mbit/s with three decimals, above 0.
      const TreeNode& rate = *node.children.at(1);
      ASSERT_EQ(rate.kind, psi::NodeKind::RateLine);
      const std::string value = rate.text.substr(rate.text.find_last_of(' ') + 1);
      EXPECT_EQ(value.size() - value.find('.'), 4u) << rate.text;
      EXPECT_GT(std::stod(value), 0.0) << rate.text;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace orv
