// What the module does around its programming: the busy time after a table write (also one that
// never ends, and status reads that fail meanwhile), a table block preloaded from the
// configuration, the flash card put in and taken out while running, and the output destination
// that must stay on this machine.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "sim/chassis/chassis.h"
#include "sim/chassis/capture_unit.h"
#include "sim/chassis/control_channel.h"
#include "sim/chassis/remux_main_unit.h"
#include "sim/chassis/tests/sim_harness.h"

namespace orv::sim {
namespace {

using test::SimClient;
using test::SimProcess;
using test::TempDir;

// Builds a one-module configuration for slot 1, with extra spliced in after the firmware object.
// Extra must start with a comma: module(R"(, "store_ms": 200)") ends in {"software": 6,
// "hardware": 1}, "store_ms": 200}]}.
std::string module(const std::string& extra) {
  return R"({"modules": [{"slot": 1, "type": 8, "firmware": {"software": 6, "hardware": 1})" + extra + "}]}";
}

TEST(StoreStatus, AfterATableWriteTheStatusSaysBusyFailsOrNeverClears) {
  const struct {
    std::string extra;
    std::vector<std::string> flags;
    int result;        // of the status reads while storing
    bool clears;       // within a second
  } cases[] = {
      {R"(, "store_ms": 200)", {}, 0, true},
      {R"(, "store_ms": "never")", {}, 0, false},
      {R"(, "store_ms": 200, "store_status": "fail")", {}, 3, true},
      {"", {"--store-ms", "never", "--store-status", "fail"}, 3, false},
  };
  for (const auto& k : cases) {
    TempDir dir;
    std::vector<std::string> args{"--config", dir.write("c.json", module(k.extra)).string()};
    args.insert(args.end(), k.flags.begin(), k.flags.end());
    SimProcess sim(args);
    ASSERT_TRUE(sim.started()) << sim.errorOutput();
    SimClient c(sim.port());
    ASSERT_EQ(c.login(), 0);
    auto before = c.exchange(NCMD_STATUS_GET, 1);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->result(), 0) << k.extra;  // nothing stored yet
    // Writing a full block starts the store that the status reads follow.
    auto w = c.exchange(NCMD_TABLE_WRITE, 1, Bytes(kTableBlockSize, 0x11));
    ASSERT_TRUE(w && w->result() == 0);
    auto during = c.exchange(NCMD_STATUS_GET, 1);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->result(), k.result) << k.extra;
    // The status payload is only checked when the read itself succeeded.
    if (k.result == 0) {
      EXPECT_EQ(during->payload.at(6) & 1, 1);
    }
    // One second is five times the 200 ms store.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto after = c.exchange(NCMD_STATUS_GET, 1);
    ASSERT_TRUE(after);
    if (k.clears) {
      EXPECT_EQ(after->result(), 0) << k.extra;
      EXPECT_EQ(after->payload.at(6) & 1, 0) << k.extra;
    } else {
      // Cases that never clear answer exactly as they did during the store.
      EXPECT_EQ(after->result(), k.result) << k.extra;
      if (k.result == 0) {
        EXPECT_EQ(after->payload.at(6) & 1, 1) << k.extra;
      }
    }
  }
}

TEST(PreloadedBlock, TheConfigurationGivesTheBlockTheSlotStartsWith) {
  TempDir dir;
  Bytes file(kTableBlockSize, 0);
  file[0] = 0xD2;
  // 16511 is the last index of the block, so this file fills it exactly.
  file[16511] = 0x7E;
  std::ofstream(dir.path() / "block.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // A three-byte file, far shorter than a block.
  std::ofstream(dir.path() / "short.bin", std::ios::binary) << "abc";
  const struct {
    std::string extra;
    std::optional<Bytes> head;  // the first bytes read back, nullopt: refused
    std::string error;
  } cases[] = {
      {R"(, "table_block": [{"offset": 0, "hex": "D2007000"}, {"offset": 126, "hex": "3C05"}])", Bytes{0xD2, 0x00, 0x70, 0x00}, ""},
      {R"(, "table_block": {"file": ")" + (dir.path() / "block.bin").string() + R"("})", Bytes{0xD2, 0x00}, ""},
      {R"(, "table_block": {"file": ")" + (dir.path() / "short.bin").string() + R"("})", std::nullopt, "holds 3 bytes"},
      {R"(, "table_block": [{"offset": 16511, "hex": "0102"}])", std::nullopt, "runs past the end of the block"},
      {R"(, "table_block": [{"offset": 0, "hex": "0"}])", std::nullopt, "not an even number"},
  };
  for (const auto& k : cases) {
    std::string error;
    auto config = parseChassisConfig(module(k.extra), error);
    // Each refused case must fail parsing with an error naming both the cause and the path
    // modules[0].table_block.
    if (!k.head) {
      EXPECT_FALSE(config) << k.extra;
      EXPECT_NE(error.find(k.error), std::string::npos) << error;
      EXPECT_NE(error.find("modules[0].table_block"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(config) << error;
    auto chassis = Chassis::build(*config, nullptr, error);
    ASSERT_TRUE(chassis) << error;
    const Bytes& block = chassis->slot(1)->tableBlock;
    ASSERT_EQ(block.size(), kTableBlockSize);
    // Only the head given in the case is compared; the rest of the block is not checked here.
    EXPECT_TRUE(std::equal(k.head->begin(), k.head->end(), block.begin())) << k.extra;
  }
  // Offset 126 is kept as given; the simulator does not read it.
  std::string error;
  // The first case is rebuilt to look at the bytes placed at offset 126.
  auto config = parseChassisConfig(module(cases[0].extra), error);
  auto chassis = Chassis::build(*config, nullptr, error);
  EXPECT_EQ(chassis->slot(1)->tableBlock.at(126), 0x3C);
  EXPECT_EQ(chassis->slot(1)->tableBlock.at(127), 0x05);
}

TEST(FlashCard, GoesInAndOutWhileRunning) {
  std::string error;
  auto config = parseChassisConfig(module(R"(, "flash_card": {"present": true, "sectors": 1000000})"), error);
  ASSERT_TRUE(config) << error;
  auto chassis = Chassis::build(*config, nullptr, error);
  ASSERT_TRUE(chassis);
  // Executes text commands against the chassis built above, as the control interface of a running
  // simulator would.
  ControlChannel control(*chassis);
  RemuxMainUnit& main = *chassis->slot(1)->device->mainUnit();
  const auto card = [&] {
    // Register read (operation 1) of four bytes at 0x3810 on the main unit: the same card
    // registers the module-command test reads.
    auto a = main.handle({0x11, 1, 0x10, 0x38, 4, {}});
    return a.data;
  };
  const struct {
    std::string command, answer;
    Bytes registers;
  } steps[] = {
      {"card 1", "ok on 1000000", {0x40, 0x42, 0x0F, 0x80}},
      {"card 1 off", "ok", {0, 0, 0, 0}},
      {"card 1", "ok off", {0, 0, 0, 0}},
      {"card 1 on", "ok", {0x40, 0x42, 0x0F, 0x80}},  // the configured card again
      {"card 1 on 67108863", "ok", {0xFF, 0xFF, 0xFF, 0x83}},
      {"card 1 on 67108864", "error: sectors \"67108864\": 0..67108863", {0xFF, 0xFF, 0xFF, 0x83}},
      {"card 1 in", "error: \"in\": on or off", {0xFF, 0xFF, 0xFF, 0x83}},
      {"card 1 off 5", "error: expected \"card SLOT on [SECTORS]\", \"card SLOT off\" or \"card SLOT\"", {0xFF, 0xFF, 0xFF, 0x83}},
      {"card 2 off", "error: no module in slot 2", {0xFF, 0xFF, 0xFF, 0x83}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(control.execute(s.command), s.answer) << s.command;
    EXPECT_EQ(card(), s.registers) << s.command;
  }
}

TEST(OutputDestination, StaysOnThisMachine) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--output-udp", "192.0.2.7:1234"}, "neither a loopback address"},
      {{"--output-udp", "8.8.8.8:53"}, "neither a loopback address"},
      {{"--output-udp", "127.0.0.1"}, "expected IPv4-ADDRESS:PORT"},
      {{"--output-udp", "127.0.0.1:0"}, "expected IPv4-ADDRESS:PORT"},
      {{"--output-udp", "localhost:1234"}, "expected IPv4-ADDRESS:PORT"},
      {{"--output", "/nonexistent-folder/out.ts"}, "--output /nonexistent-folder/out.ts"},
      {{"--output", "x.ts", "--output-slot", "3"}, "no module in slot 3"},
      {{"--output", "x.ts", "--output-slot", "8"}, "has no inputs to play out"},
  };
  for (const auto& k : cases) {
    // Each case listens on a free loopback port, so only the output option can fail. Startup must
    // end with exit code 2.
    std::vector<std::string> args{"--listen", "127.0.0.1:0"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    std::string errorText;
    EXPECT_EQ(SimProcess::runToExit(args, errorText), 2) << k.args.back();
    EXPECT_NE(errorText.find(k.error), std::string::npos) << errorText;
  }
}

}  // namespace
}  // namespace orv::sim

namespace orv::sim {
namespace {

TEST(TimeShiftFixture, ATwoInputModuleWithTimeShiftChannelsAndACard) {
  std::ifstream in(ORV_SOURCE_DIR "/sim/chassis/tests/fixtures/timeshift-chassis.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string error;
  auto config = parseChassisConfig(text, error);
  ASSERT_TRUE(config) << error;
  auto chassis = Chassis::build(*config, nullptr, error);
  ASSERT_TRUE(chassis) << error;
  // The fixture puts its two-input module in slot 2.
  SlotModule& m = *chassis->slot(2);
  EXPECT_EQ(m.config.inputs, 2);
  EXPECT_EQ(m.info.at(32) & 0x20, 0x20);  // time-shift channels
  EXPECT_EQ(m.device->captureUnit()->inputs().size(), 2u);
  ASSERT_NE(m.device->delayUnit(), nullptr);
  // 0x3D0900 read little-endian from 00 09 3D is 4,000,000. 0x80 is the presence flag.
  const auto card = m.device->mainUnit()->handle({0x11, 1, 0x10, 0x38, 4, {}}).data;
  EXPECT_EQ(card, (Bytes{0x00, 0x09, 0x3D, 0x80}));  // 4,000,000 sectors, present
}

}  // namespace
}  // namespace orv::sim
