// NCMD_MODULE_CMD against the real binary: routing by sub-code and target, the unit list, the
// remultiplexer's operations and the shape of the answer.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace orv::sim::test {
namespace {

// Target bytes of the three units. The unit list reports each of them, with another byte before
// it.
constexpr std::uint8_t kMain = 0x11;
constexpr std::uint8_t kMemory = 0x12;
constexpr std::uint8_t kDelay = 0x13;

class SimModule : public ::testing::Test {
 protected:
  // The fatal assertions here end the test before its body runs, so every test body can take a
  // running simulator and a logged-in client for granted.
  void SetUp() override {
    ASSERT_TRUE(sim.started()) << sim.errorOutput();
    ASSERT_EQ(client.connect(sim.port()), true);
    ASSERT_EQ(client.login(), 0);
  }
  // The module's answer code, checked to come with result 0 and the five zero bytes after it.
  int answer(std::uint8_t sub, const ModuleCommand& command, Bytes* data = nullptr) {
    // A missing reply gives -1, so a caller comparing against a real code (0, 2 or 8) fails
    // instead of reading past an absent frame.
    auto reply = client.moduleCommand(sub, command);
    if (!reply) return -1;
    EXPECT_EQ(reply->result(), 0);
    EXPECT_EQ(reply->header.command, NCMD_MODULE_CMD);
    // A payload too short for the six-byte head gives -2. In that case, and on -1, data is left as
    // the caller passed it.
    if (reply->payload.size() < 6) return -2;
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(reply->payload[i], 0) << "answer byte " << i;
    // The bytes after offset 6 are the module's data. For example, a 10-byte payload gives four
    // data bytes.
    if (data) data->assign(reply->payload.begin() + 6, reply->payload.end());
    return reply->payload[0];
  }

  SimProcess sim;
  SimClient client;
};

// Sub-codes 1, 2, 4 and 7 answer with the same three pairs, each a unit target preceded by another
// byte. Sub-codes 8 and 9 answer with an empty list.
TEST_F(SimModule, UnitListNamesMainMemoryAndDelayUnits) {
  const struct {
    std::uint8_t sub;
    Bytes list;
  } cases[] = {
      {1, {8, kMain, 7, kMemory, 20, kDelay}},
      {2, {8, kMain, 7, kMemory, 20, kDelay}},
      {4, {8, kMain, 7, kMemory, 20, kDelay}},
      {7, {8, kMain, 7, kMemory, 20, kDelay}},
      {8, {}},  // the transmodulator has no units of the remultiplexer
      {9, {}},
  };
  for (const auto& c : cases) {
    Bytes data;
    // Target 0xFD with operation 1 asks for the list. The other parameters are zero and there is
    // no data.
    EXPECT_EQ(answer(c.sub, ModuleCommand{0xFD, 1, 0, 0, 0, {}}, &data), 0) << int(c.sub);
    EXPECT_EQ(data, c.list) << int(c.sub);
  }
  // Any other operation on the list target, here 3, is answered as wrong format (2).
  EXPECT_EQ(answer(1, ModuleCommand{0xFD, 3, 0, 0, 0, {}}), 2);
}

TEST_F(SimModule, UnknownTargetsAndShortCommandsAreWrongFormat) {
  // Result 0 in the header, answer code 2 in payload byte 0.
  EXPECT_EQ(answer(1, ModuleCommand{0x44, 1, 0, 0x38, 1, {}}), 2);
  // 0xFE is not a unit target.
  EXPECT_EQ(answer(1, ModuleCommand{0xFE, 1, 0, 0, 0, {}}), 2);
  // Sub-code 8 lists no units, so even the main-unit target is wrong format there.
  EXPECT_EQ(answer(8, ModuleCommand{kMain, 1, 0x01, 0x38, 1, {}}), 2);
  EXPECT_EQ(answer(1, ModuleCommand{kMain, 0x42, 0, 0, 0, {}}), 2);
  // Operation 0xFF, which the register tests use as a write on the main unit, is refused on the
  // memory unit.
  EXPECT_EQ(answer(1, ModuleCommand{kMemory, 0xFF, 0, 0, 0, {1}}), 2);
  // A raw one-byte payload holding only the target skips the ModuleCommand encoding. It still gets
  // result 0 and code 2.
  auto tooShort = client.exchange(NCMD_MODULE_CMD, 1, Bytes{kMain});
  ASSERT_TRUE(tooShort);
  EXPECT_EQ(tooShort->result(), 0);
  ASSERT_GE(tooShort->payload.size(), 1u);
  EXPECT_EQ(tooShort->payload[0], 2);
  // A sub-code that is neither a slot nor a bus address reaches no module.
  auto nowhere = client.moduleCommand(3, registerRead(kMain, 0x3801, 1));
  ASSERT_TRUE(nowhere);
  // This failure is carried in the header result, not in an answer code, which is why answer() is
  // not used here.
  EXPECT_EQ(nowhere->result(), link_status::kNotConnected);
}

TEST_F(SimModule, VersionTextAndFirmwareRegister) {
  const struct {
    std::uint8_t sub;
    const char* text;
    int firmware;
  } cases[] = {{1, "Ver. 06.01 remux ASI-8", (6 << 3) | 1},
               {2, "Ver. 03.07 remux ASI-4", (3 << 3) | 2},
               {5, "Ver. 06.02 remux ASI-2x4", (6 << 3) | 1}};
  for (const auto& c : cases) {
    Bytes text;
    EXPECT_EQ(answer(c.sub, ModuleCommand{kMain, 3, 0, 0, 0, {}}, &text), 0);
    // The text comes back with its terminating zero, hence the appended '\0'.
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string(c.text) + '\0');
    Bytes firmware;
    EXPECT_EQ(answer(c.sub, registerRead(kMain, 0x3801, 1), &firmware), 0);
    EXPECT_EQ(firmware, Bytes{static_cast<std::uint8_t>(c.firmware)}) << int(c.sub);
  }
}

TEST_F(SimModule, SignalAndFlashRegistersOfTheDefaultChassis) {
  Bytes data;
  ASSERT_EQ(answer(1, registerRead(kMain, 0x3800, 4), &data), 0);
  EXPECT_EQ(data, (Bytes{0x3C, 0x31, 0x78, 0x00}));  // inputs 1..4 and 5..8 with signal
  ASSERT_EQ(answer(2, registerRead(kMain, 0x3800, 1), &data), 0);
  EXPECT_EQ(data, Bytes{0x14});  // inputs 1 and 3
  ASSERT_EQ(answer(1, registerRead(kMain, 0x3810, 4), &data), 0);
  // Read little-endian, 0x40 | 0x42<<8 | 0x0F<<16 = 1,000,000. Bit 7 of the fourth byte is the
  // presence flag, as the FlashCard test in module_side_test.cpp shows.
  EXPECT_EQ(data, (Bytes{0x40, 0x42, 0x0F, 0x80}));  // 1,000,000 sectors, card present
  ASSERT_EQ(answer(2, registerRead(kMain, 0x3810, 4), &data), 0);
  EXPECT_EQ(data, (Bytes{0, 0, 0, 0}));
  ASSERT_EQ(answer(1, registerRead(kMain, 0x380A, 2), &data), 0);
  // readLe16 takes the low byte first.
  EXPECT_EQ(readLe16(data, 0), 35500);
}

TEST_F(SimModule, RegistersWrittenAreReadBackPerBoard) {
  Bytes data;
  ASSERT_EQ(answer(1, registerWrite(kMain, 0x5002, {0x11, 0x00}), &data), 0);
  // A register write answers code 0 with no data bytes.
  EXPECT_TRUE(data.empty());
  ASSERT_EQ(answer(1, registerRead(kMain, 0x5002, 2), &data), 0);
  EXPECT_EQ(data, (Bytes{0x11, 0x00}));
  ASSERT_EQ(answer(2, registerRead(kMain, 0x5002, 2), &data), 0);
  EXPECT_EQ(data, (Bytes{0x00, 0x00}));  // slot 2 is another board
  // Quarter D (slot 7) writes a PID entry with its own module number; quarter B reads it through
  // the bus address 4 that its offset-adjusted sub-code names.
  ASSERT_EQ(answer(7, registerWrite(kMain, 0x520E, {0x00, 0x41}), &data), 0);
  // 5 - 1 = 4, the bus address named in the comment above.
  ASSERT_EQ(answer(5 - 1, registerRead(kMain, 0x520E, 2), &data), 0);
  EXPECT_EQ(data, (Bytes{0x00, 0x41}));
  // A second connection sees the same board.
  SimClient other(sim.port());
  ASSERT_EQ(other.login(), 0);
  // Sub-code 6 on a fresh connection reads the entry written through sub-code 7. The register
  // state therefore lives in the simulator process, not in a client session.
  auto reply = other.moduleCommand(6, registerRead(kMain, 0x520E, 2));
  ASSERT_TRUE(reply);
  EXPECT_EQ(Bytes(reply->payload.begin() + 6, reply->payload.end()), (Bytes{0x00, 0x41}));
}

TEST_F(SimModule, RegisterOperationLimits) {
  const struct {
    ModuleCommand command;
    int code;
    std::size_t dataSize;
  } cases[] = {
      {registerRead(kMain, 0x3800, 80), 0, 80},
      {registerRead(kMain, 0x3800, 81), 8, 0},
      {registerWrite(kMain, 0x3801, {0x00}), 8, 0},       // status page: the module's own
      {registerWrite(kMain, 0x5000, {0x01, 0x02, 0x03}), 0, 0},
      {ModuleCommand{kMain, 0xFF, 0x00, 0x50, 2, {0x01}}, 8, 0},
      {ModuleCommand{kMain, 2, 0, 0, 3, {1, 0, 2, 0, 3, 0}}, 0, 0},
      {ModuleCommand{kMain, 2, 5, 0, 1, {1, 0}}, 8, 0},
  };
  for (const auto& c : cases) {
    Bytes data;
    EXPECT_EQ(answer(1, c.command, &data), c.code)
        << "op " << int(c.command.operation) << " p3 " << int(c.command.param3);
    EXPECT_EQ(data.size(), c.dataSize);
  }
}

TEST_F(SimModule, DelayTableTakesTwelveBytes) {
  // Operation 4 of the delay unit takes exactly 12 bytes: 12 answer 0, 13 answer 8, and operation
  // 1 is wrong format.
  EXPECT_EQ(answer(1, ModuleCommand{kDelay, 4, 0, 0, 0, Bytes(12, 0x01)}), 0);
  EXPECT_EQ(answer(1, ModuleCommand{kDelay, 4, 0, 0, 0, Bytes(13, 0x01)}), 8);
  EXPECT_EQ(answer(1, ModuleCommand{kDelay, 1, 0, 0, 0, {}}), 2);
}

TEST(SimMemory, ReadsWhatTheConfigurationPlaced) {
  TempDir dir;
  const auto config = dir.write("chassis.json", R"({"modules": [{"slot": 3, "type": 8,
      "memory": [{"address": "0x2000", "hex": "474000100000b00d0001c100000001e100"},
                 {"bank": 1, "address": 0, "hex": "a5a5"}]}]})");
  SimProcess sim({"--config", config.string()});
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  SimClient c(sim.port());
  ASSERT_EQ(c.login(), 0);
  const struct {
    unsigned bank;
    std::uint32_t offset;
    std::uint8_t count;
    Bytes data;
  } cases[] = {
      {0, 0x2000, 4, {0x47, 0x40, 0x00, 0x10}},
      {0, 0x2004, 2, {0x00, 0x00}},
      {0, 0x1FFF, 2, {0x00, 0x47}},
      {1, 0x0000, 3, {0xA5, 0xA5, 0x00}},
      {0, 0x0000, 2, {0x00, 0x00}},
  };
  for (const auto& e : cases) {
    auto reply = c.moduleCommand(3, memoryRead(kMemory, e.bank, e.offset, e.count));
    ASSERT_TRUE(reply);
    // The payload is exactly the six-byte head plus the bytes asked for.
    ASSERT_EQ(reply->payload.size(), 6u + e.count);
    EXPECT_EQ(reply->payload[0], 0);
    EXPECT_EQ(Bytes(reply->payload.begin() + 6, reply->payload.end()), e.data) << std::hex << e.offset;
  }
  // 60-byte pieces, as packets are read, come back whole.
  auto piece = c.moduleCommand(3, memoryRead(kMemory, 0, 0x2000, 60));
  ASSERT_TRUE(piece);
  // 6 + 60 = 66.
  EXPECT_EQ(piece->payload.size(), 66u);
}

}  // namespace
}  // namespace orv::sim::test
