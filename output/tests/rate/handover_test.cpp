// The hand-over to Ratewatch against chassis-sim and the real stand-in (tools/ratewatch.cpp):
// the block it receives is the one Muxdesk filled, its answer decides whether Muxdesk ends, and
// with the block's connection texts it logs in and measures the working stream itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "frame/tests/sim_process.h"
#include "output/ratewatch.h"
#include "output/tests/rate/child_process.h"
#include "platform/copy_data.h"
#include "psi/crc32_mpeg.h"
#include "scan/tests/scan_rig.h"

namespace orv::output {
namespace {

namespace fs = std::filesystem;
const std::string kRatewatch = ORV_BIN_DIR "/Ratewatch";

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "rate_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

class RecordingView final : public RatewatchView {
 public:
  int ended = 0, closed = 0;
  void endForRatewatch() override { ++ended; }
  void closeMainWindow() override { ++closed; }
};

std::string crcText(const Bytes& b) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", psi::crc32Mpeg(b));
  return text;
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    dir = testing::scanScratch("handover");
    // A runtime folder of its own: no other run's Ratewatch can answer here.
    ::setenv("ORV_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fs::create_directories(dir / "state");
    // Two programs in the module's table block: records 0 and 1.
    Bytes block(16512, 0);
    for (std::size_t r = 0; r < 2; ++r) {
      const std::size_t at = 128 + 512 * r;
      block[at] = static_cast<std::uint8_t>(r);
      block[at + 1] = 0x08;
      block[at + 2] = static_cast<std::uint8_t>(r);
      block[at + 3] = 0x04;
      std::memcpy(&block[at + 5], r ? "Second" : "First", r ? 6 : 5);
      block[at + 405] = static_cast<std::uint8_t>(r);
    }
    std::ofstream(dir / "state" / "table-slot-1.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    sim = std::make_unique<testing::SimProcess>(std::vector<std::string>{"--state", (dir / "state").string()});
    ASSERT_TRUE(sim->running());
    rig = std::make_unique<testing::ScanRig>(sim->port(), 1, "handover-rig");
    ASSERT_TRUE(rig->opened);
    ASSERT_TRUE(rig->station.muxSession.busTaken);
  }
  void TearDown() override {
    rig.reset();
    sim.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  RatewatchRequest workingStreamRequest(fs::path folder) {
    RatewatchRequest request;
    request.mode = RatewatchMode::WorkingStream;
    request.header = {rig->station.module->subCodeOffset, rig->station.commands.softwareVersion(),
                      rig->station.module->moduleNumber, rig->station.commands.mainUnit(),
                      rig->station.module->rateLimit};
    request.programs = programsOfTableBlock(rig->station.muxSession.tableBlock);
    request.programFolder = std::move(folder);
    return request;
  }
  HandOverResult handOver(RatewatchRequest request, RatewatchTiming timing = {}) {
    MuxdeskStation& s = rig->station;
    return startRatewatch(std::move(request), {s.link, s.session, s.muxSession, s.reporter}, view, timing);
  }
  std::unique_ptr<testing::ChildProcess> startStandIn(const char* exitAfter) {
    auto child = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{kRatewatch, "-GtRt", "--exit-after", exitAfter});
    EXPECT_EQ(child->waitLine("ratewatch listening"), "ratewatch listening");
    return child;
  }

  fs::path dir;
  std::unique_ptr<testing::SimProcess> sim;
  std::unique_ptr<testing::ScanRig> rig;
  RecordingView view;
};

TEST_F(HandOver, TheRunningStandInTakesTheBlockAndMeasures) {
  // The stand-in is a window program: a build without the windows (the sanitizer build) has none.
  if (!fs::exists(kRatewatch)) GTEST_SKIP() << kRatewatch << " is not built here";
  auto ratewatch = startStandIn("2");
  EXPECT_EQ(handOver(workingStreamRequest(dir)), HandOverResult::Accepted);
  EXPECT_EQ(view.ended, 1);
  EXPECT_EQ(view.closed, 0);
  EXPECT_FALSE(rig->station.link.isOpen()) << "the server connection is left to Ratewatch";
  EXPECT_FALSE(rig->station.muxSession.busTaken);

  const Bytes& block = rig->station.muxSession.ratewatch.bytes;
  ASSERT_EQ(block.size(), 24980u);
  EXPECT_EQ(block[305], 0);
  EXPECT_EQ(block[24786], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[307]), 6), "0x0800");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[306 + 255 + 8]), 6), "Second");
  EXPECT_EQ(ratewatch->waitLine("block "), "block 24980 bytes crc32 " + crcText(block) + " answer 0");
  EXPECT_EQ(ratewatch->waitLine("slot "), "slot 1 unit " + std::to_string(block[3]) + " mode 0 programs 2 pids 0");
  // Its own session with the block's texts: the simulator's working-stream register of slot 1.
  EXPECT_EQ(ratewatch->waitLine("rate "), "rate 38.000 peak 0.000");
  EXPECT_EQ(ratewatch->waitExit(std::chrono::seconds(20)), 0);
  for (const std::string& line : ratewatch->seen) EXPECT_EQ(line.find("orv\n"), std::string::npos);
}

TEST_F(HandOver, ABlockTheStandInCannotReadIsRefusedAndMuxdeskCloses) {
  // The stand-in is a window program: a build without the windows (the sanitizer build) has none.
  if (!fs::exists(kRatewatch)) GTEST_SKIP() << kRatewatch << " is not built here";
  auto ratewatch = startStandIn("1");
  // A host text that did not fit its field stays empty: the measuring program cannot log in.
  std::fill_n(rig->station.muxSession.ratewatch.bytes.begin() + 8, 128, std::uint8_t{0});
  EXPECT_EQ(handOver(workingStreamRequest(dir)), HandOverResult::Refused);
  EXPECT_EQ(view.ended, 0);
  EXPECT_EQ(view.closed, 1);
  EXPECT_TRUE(rig->op.saw("Connection error"));
  EXPECT_EQ(ratewatch->waitLine("refused: "), "refused: no host");
}

TEST_F(HandOver, TheStandInAnswersByTheShapeOfTheBlock) {
  // The stand-in is a window program: a build without the windows (the sanitizer build) has none.
  if (!fs::exists(kRatewatch)) GTEST_SKIP() << kRatewatch << " is not built here";
  auto ratewatch = startStandIn("0");
  Bytes good = rig->station.muxSession.ratewatch.bytes;
  struct Case {
    const char* what;
    Bytes block;
    std::uint32_t answer;
  };
  Bytes tooManyPrograms = good, tooManyPids = good, badMode = good;
  tooManyPrograms[24786] = 97;
  tooManyPids[24979] = 97;
  badMode[305] = 2;
  // The well-formed block last: the stand-in then logs in with it, which ties up its window.
  const Case cases[] = {{"short", Bytes(good.begin(), good.begin() + 24979), 1},
                        {"long", [&] { Bytes b = good; b.push_back(0); return b; }(), 1},
                        {"97 programs", tooManyPrograms, 1},
                        {"97 PIDs", tooManyPids, 1},
                        {"mode 2", badMode, 1},
                        {"well formed", good, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sendCopyData(std::string(kRatewatchWindowClass), c.block), c.answer);
  }
}

TEST_F(HandOver, WithoutAWindowRatewatchIsStartedFromMuxdesksFolder) {
  // The stand-in is a window program: a build without the windows (the sanitizer build) has none.
  if (!fs::exists(kRatewatch)) GTEST_SKIP() << kRatewatch << " is not built here";
  ASSERT_FALSE(copyDataReceiverExists(std::string(kRatewatchWindowClass)));
  // The started stand-in ends after one reading (the environment is inherited).
  ::setenv("RATEWATCH_EXIT_AFTER", "1", 1);
  RatewatchTiming timing;
  timing.startWaitMs = 5000;  // a loaded machine may take longer than the module's 2 s to show a window
  const HandOverResult result = handOver(workingStreamRequest(ORV_BIN_DIR), timing);
  ::unsetenv("RATEWATCH_EXIT_AFTER");
  EXPECT_EQ(result, HandOverResult::Accepted);
  EXPECT_EQ(view.ended, 1);
  // It measures and ends by itself, taking its window with it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (copyDataReceiverExists(std::string(kRatewatchWindowClass), std::chrono::milliseconds(200)) &&
         std::chrono::steady_clock::now() < end)
    ::usleep(100000);
  EXPECT_FALSE(copyDataReceiverExists(std::string(kRatewatchWindowClass)));
}

TEST_F(HandOver, AProgramThatCannotBeStartedIsReportedAndMuxdeskCloses) {
  fs::create_directories(dir / "empty");
  EXPECT_EQ(handOver(workingStreamRequest(dir / "empty")), HandOverResult::StartFailed);
  EXPECT_TRUE(rig->op.saw("Error CreateProcess(" + (dir / "empty" / "Ratewatch").string() + " -GtRt)"));
  EXPECT_EQ(view.closed, 1) << "the connection was already closed: the second release fails on the link";
  EXPECT_EQ(view.ended, 0);
}

TEST_F(HandOver, AFailedLoadLetsGoOfNothing) {
  RatewatchRequest request = workingStreamRequest(dir);
  request.mode = RatewatchMode::ComposedOutput;
  request.prepare = [](RatewatchRequest&) { return false; };
  EXPECT_EQ(handOver(std::move(request)), HandOverResult::LoadFailed);
  EXPECT_TRUE(rig->station.link.isOpen());
  EXPECT_TRUE(rig->station.muxSession.busTaken);
  EXPECT_EQ(view.closed + view.ended, 0);
}

}  // namespace
}  // namespace orv::output
