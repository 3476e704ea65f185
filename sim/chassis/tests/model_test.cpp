// The chassis model without sockets: configuration checks, ModuleInfo layout, the main unit's
// register file, the memory and delay units, the quarters' shared board.
#include <gtest/gtest.h>

#include <string>

#include "sim/chassis/bus_device.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/chassis_config.h"
#include "sim/chassis/delay_unit.h"
#include "sim/chassis/memory_unit.h"
#include "sim/chassis/module_info.h"
#include "sim/chassis/remux_main_unit.h"

namespace orv::sim {
namespace {

ChassisConfig parsed(const std::string& json) {
  std::string error;
  auto config = parseChassisConfig(json, error);
  EXPECT_TRUE(config) << error;
  return config.value_or(ChassisConfig{});
}

const ModuleConfig& module(const ChassisConfig& c, int slot) {
  for (const auto& m : c.modules)
    if (m.slot == slot) return m;
  throw std::runtime_error("no slot " + std::to_string(slot));
}

TEST(ChassisConfig, DefaultChassisHasTheDocumentedSlots) {
  const ChassisConfig c = parsed(std::string(defaultChassisJson()));
  ASSERT_EQ(c.accounts.size(), 1u);
  EXPECT_EQ(c.accounts[0].user, "operator");
  EXPECT_EQ(c.accounts[0].password, "orv");
  // Each row is a slot, its module type, input count, bus address and unit count; the quarters in
  // slots 4 to 7 all carry bus address 4, and slot 3 is left empty.
  const struct {
    int slot;
    int type;
    int inputs;
    int bus;
    std::size_t units;
  } expected[] = {{1, 8, 8, 1, 3}, {2, 6, 4, 2, 3},  {4, 10, 2, 4, 3}, {5, 11, 2, 4, 3},
                  {6, 12, 2, 4, 3}, {7, 13, 2, 4, 3}, {8, 2, 0, 8, 0},  {9, 30, 0, 9, 0}};
  // Comparing the count first means an extra module in an unlisted slot fails here rather than
  // passing unnoticed.
  ASSERT_EQ(c.modules.size(), std::size(expected));
  for (const auto& e : expected) {
    const ModuleConfig& m = module(c, e.slot);
    EXPECT_EQ(m.type, e.type) << "slot " << e.slot;
    EXPECT_EQ(m.inputs, e.inputs) << "slot " << e.slot;
    EXPECT_EQ(m.busAddress, e.bus) << "slot " << e.slot;
    EXPECT_EQ(m.units.size(), e.units) << "slot " << e.slot;
  }
}

// Each case pairs a JSON text with a substring the error must contain, so messages may add context
// around the path without breaking the test. The 34-character password exceeds the 31-byte limit,
// and slot 255 lies just past 0..254.
TEST(ChassisConfig, RefusesBadConfigurationsWithThePath) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "config: expected an object"},
      {R"({"modulez": []})", "config.modulez: unknown key"},
      {R"({"accounts": []})", "accounts: at least one account"},
      {R"({"accounts": [{"user": "a"}]})", "accounts[0]: needs user and password"},
      {R"({"accounts": [{"user": "", "password": "x"}]})", "accounts[0].user: empty"},
      {R"({"accounts": [{"user": "a", "password": "0123456789012345678901234567890123"}]})",
       "accounts[0].password: longer than 31 bytes"},
      {R"({"accounts": [{"user": "a", "password": "x"}, {"user": "a", "password": "y"}]})",
       "accounts[1].user: a second account"},
      {R"({"modules": [{"type": 8}]})", "modules[0].slot: required"},
      {R"({"modules": [{"slot": 255, "type": 8}]})", "modules[0].slot: out of range 0..254"},
      {R"({"modules": [{"slot": 1, "type": 8}, {"slot": 1, "type": 6}]})", "slot 1 is taken twice"},
      {R"({"modules": [{"slot": 1, "type": 8, "colour": 1}]})", "modules[0].colour: unknown key"},
      {R"({"modules": [{"slot": 1, "type": "eight"}]})", "modules[0].type: not an integer"},
      {R"({"modules": [{"slot": 1, "type": 8, "inputs": 9}]})", "modules[0].inputs: out of range 0..8"},
      {R"({"modules": [{"slot": 1, "type": 6, "signal_inputs": [5]}]})",
       "modules[0].signal_inputs[0]: out of range 1..4"},
      {R"({"modules": [{"slot": 1, "type": 8, "firmware": {"software": 32}}]})",
       "modules[0].firmware.software: out of range 0..31"},
      {R"({"modules": [{"slot": 1, "type": 8, "output": {"kind": "wire"}}]})", "modules[0].output.kind"},
      {R"({"modules": [{"slot": 1, "type": 8, "info_length": 40, "info_bytes": {"40": 1}}]})",
       "modules[0].info_bytes.40: offset beyond info_length 40"},
      {R"({"modules": [{"slot": 1, "type": 8, "registers": {"0xFFFF": [1, 2]}}]})", "runs past 0xFFFF"},
      {R"({"modules": [{"slot": 1, "type": 2, "registers": {"0x3804": [1]}}]})", "the module has no main unit"},
      {R"({"modules": [{"slot": 1, "type": 8, "units": [{"model": "main", "kind": 8, "address": 253}]}]})",
       "0xFD is the unit list"},
      {R"({"modules": [{"slot": 1, "type": 8, "units": [{"model": "main", "kind": 8, "address": 1},
          {"model": "memory", "kind": 7, "address": 1}]}]})",
       "modules[0].units[1].address: used by another unit"},
      {R"({"modules": [{"slot": 1, "type": 8, "units": [{"model": "tuner", "kind": 8, "address": 1}]}]})",
       "unknown unit model"},
      {R"({"modules": [{"slot": 1, "type": 8, "memory": [{"address": 0, "hex": "abc"}]}]})",
       "not an even number of hex digits"},
      {R"({"modules": [{"slot": 1, "type": 8, "memory": [{"address": 8388607, "hex": "0102"}]}]})",
       "runs past the end of the bank"},
      {R"({"modules": [{"slot": 1, "type": 13}]})", "a quarter of this type needs a slot of at least 3"},
      // A quarter whose bus address is another board's slot.
      {R"({"modules": [{"slot": 1, "type": 8}, {"slot": 2, "type": 11}]})", "share bus address 1"},
      {R"({"modules": [{"slot": 4, "type": 8, "bus_address": 9}, {"slot": 5, "type": 11}]})",
       "which is slot 4 of another board"},
  };
  // Both halves matter: the parse must fail, and it must fail for the listed reason rather than an
  // earlier one.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseChassisConfig(c.json, error)) << c.json;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.json << "\n  got: " << error;
  }
}

// Multi-byte fields are stored low byte first: symbol_rate 27500 is 0x6B6C, giving 0x6C at 15 and
// 0x6B at 16, and alt_symbol_rate 6875 is 0x1ADB, giving 0xDB at 23 and 0x1A at 24. Byte 40 comes
// from the info_bytes override, and bytes 1 and 2 must stay 0.
TEST(ModuleInfo, FieldsComeFromTheConfiguration) {
  const ChassisConfig c = parsed(R"({"modules": [
    {"slot": 3, "type": 8, "channels": 2, "scrambling": true, "time_shift": true, "slow": true,
     "output": {"kind": "other", "rate_mode": 2, "symbol_rate": 27500, "modulation_class": 5,
                "guard_interval_row": 4, "candidate_modulation": "0x30", "fixed_rate_class": 3,
                "terrestrial": "0x35", "alt_symbol_rate": 6875, "satellite": true, "modcod": 4, "pilots": true},
     "info_bytes": {"40": 7}}]})");
  const Bytes info = buildModuleInfo(c.modules[0]);
  ASSERT_EQ(info.size(), 96u);
  const struct {
    std::size_t offset;
    int value;
  } bytes[] = {{0, 3},     {3, 8},     {4, 2},     {5, 1},    {14, 0x82}, {15, 0x6C}, {16, 0x6B},
               {17, 5},    {19, 4},    {20, 0x30}, {21, 3},   {22, 0x35}, {23, 0xDB}, {24, 0x1A},
               {32, 0x20}, {35, 1},    {40, 7},    {79, 1},   {81, 0x11}, {1, 0},     {2, 0}};
  for (const auto& b : bytes) EXPECT_EQ(info[b.offset], b.value) << "byte " << b.offset;
}

// With info_length 46, offset 35 still falls inside the block and keeps its value 1; at length 30
// that field is cut off entirely.
TEST(ModuleInfo, LengthIsConfigurableAndCutsLaterFields) {
  const ChassisConfig c = parsed(R"({"modules": [{"slot": 1, "type": 3, "info_length": 46, "slow": true},
                                                 {"slot": 2, "type": 3, "info_length": 30, "slow": true}]})");
  EXPECT_EQ(buildModuleInfo(c.modules[0]).size(), 46u);
  EXPECT_EQ(buildModuleInfo(c.modules[0])[35], 1);
  EXPECT_EQ(buildModuleInfo(c.modules[1]).size(), 30u);
}

// Every command is addressed to unit 0x11; the three parameters are passed through unchanged, and
// the data travels separately from the count parameter.
ModuleCommand command(std::uint8_t op, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, Bytes data = {}) {
  return {0x11, op, p1, p2, p3, std::move(data)};
}
// Operation 1 reads: the address goes low byte in param1 and high byte in param2, and the byte
// count goes in param3.
ModuleCommand readAt(std::uint16_t address, std::size_t count) {
  return command(1, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(count));
}
// Operation 0xFF writes, with the count taken from the data size so the two agree unless a test
// builds a mismatch with command() directly.
ModuleCommand writeAt(std::uint16_t address, const Bytes& bytes) {
  return command(0xFF, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(bytes.size()), bytes);
}

// config is declared before unit, so it is initialised first and still alive when the unit is
// built from config.modules[0]; reordering these members would hand the constructor an unparsed
// configuration.
class MainUnit : public ::testing::Test {
 protected:
  MainUnit()
      : config(parsed(R"({"modules": [{"slot": 1, "type": 8, "firmware": {"software": 6, "hardware": 1},
          "signal_inputs": [1, 3, 4, 6, 8], "flash_card": {"present": true, "sectors": 50331649},
          "version_text": "Ver. 06.01", "registers": {"0x380A": [172, 138]}}]})")),
        unit(config.modules[0]) {}
  ChassisConfig config;
  RemuxMainUnit unit;
};

// Firmware packs software into bits 3 and up and hardware into the low bits: (6 << 3) | 1 is 0x31.
// The flash card value 0x03000001 is read low byte first, with 0x80 set in the top byte for a
// present card, making 0x83. Density echoes the 0x380A preset.
TEST_F(MainUnit, StatusRegistersStartFromTheConfiguration) {
  const struct {
    std::uint16_t address;
    Bytes bytes;
  } cases[] = {
      {reg::kFirmware, {(6 << 3) | 1}},
      // inputs 1, 3, 4 in bits 2, 4, 5; inputs 6 and 8 in bits 4 and 6 of 0x3802
      {reg::kCaptureStatus, {0x34}},
      {reg::kActiveInputs, {0x50, 0x00}},
      // 50331649 = 0x03000001 sectors, card present
      {reg::kFlashCard, {0x01, 0x00, 0x00, 0x83}},
      {reg::kDensity, {172, 138}},
  };
  // Each register is read with exactly as many bytes as expected, so a wrong length would show up
  // as a data mismatch.
  for (const auto& c : cases) {
    const UnitAnswer a = unit.handle(readAt(c.address, c.bytes.size()));
    EXPECT_EQ(a.code, module_answer::kDone);
    EXPECT_EQ(a.data, c.bytes) << std::hex << c.address;
  }
}

// Writes are accepted only inside 0x5000 to 0x53FF. 0x53FF takes one byte but not two, because the
// second byte would cross the page end; 0x4FFF, just below the page, is refused.
TEST_F(MainUnit, WritesLandInTheControlPageOnly) {
  const struct {
    std::uint16_t address;
    Bytes bytes;
    std::uint8_t code;
  } cases[] = {
      {0x5000, {0x81}, module_answer::kDone},
      {0x500E, {0x10, 0x27}, module_answer::kDone},
      {0x520E, {0x11, 0x01}, module_answer::kDone},
      {0x53FF, {0x01}, module_answer::kDone},
      {0x53FF, {0x01, 0x02}, module_answer::kParameterError},  // runs out of the page
      {0x3801, {0x00}, module_answer::kParameterError},        // the firmware register is the module's
      {0x4FFF, {0x00}, module_answer::kParameterError},
  };
  for (const auto& c : cases) {
    const UnitAnswer a = unit.handle(writeAt(c.address, c.bytes));
    EXPECT_EQ(a.code, c.code) << std::hex << c.address;
    // Only accepted writes are read back; refused ones are checked at the end to show they changed
    // nothing.
    if (c.code == module_answer::kDone) {
      const UnitAnswer back = unit.handle(readAt(c.address, c.bytes.size()));
      EXPECT_EQ(back.data, c.bytes) << std::hex << c.address;
    }
  }
  // The refused write to 0x3801 left the configured firmware byte intact.
  EXPECT_EQ(unit.registers().byte(reg::kFirmware), (6 << 3) | 1);
}

// Each case breaks one rule: the byte count must equal the data length and be nonzero, reads are
// capped at 80 bytes and must not pass 0xFFFF, and table writes need tables 0 to 4, must stay
// within 256 words, and may carry at most 125 words.
TEST_F(MainUnit, MalformedRegisterCommandsAreParameterErrors) {
  const ModuleCommand cases[] = {
      command(0xFF, 0x00, 0x50, 0, {}),            // no bytes
      command(0xFF, 0x00, 0x50, 2, {0x01}),        // count says 2, one byte given
      command(0xFF, 0x00, 0x50, 1, {0x01, 0x02}),  // count says 1, two given
      command(1, 0x00, 0x38, 81),                  // more than 80 bytes
      command(1, 0xF0, 0xFF, 20),                  // past 0xFFFF
      command(2, 5, 0, 1, {0x01, 0x00}),           // table 5 does not exist
      command(2, 0, 200, 60, Bytes(120, 0)),       // past the table's 256 words
      command(2, 0, 0, 2, {0x01, 0x00}),           // 2 words announced, 1 given
      command(2, 0, 0, 126, Bytes(252, 0)),        // more than 125 words
  };
  for (const auto& c : cases)
    EXPECT_EQ(unit.handle(c).code, module_answer::kParameterError)
        << "op " << int(c.operation) << " p " << int(c.param1) << "," << int(c.param2) << "," << int(c.param3);
  // An unknown operation is reported as a wrong format, not as a parameter error.
  EXPECT_EQ(unit.handle(command(9, 0, 0, 0)).code, module_answer::kWrongFormat);
}

// A count of zero is rejected rather than answered with empty data.
TEST_F(MainUnit, ReadOfZeroBytesIsRefused) {
  EXPECT_EQ(unit.handle(command(1, 0x00, 0x38, 0)).code, module_answer::kParameterError);
}

// Operation 2 takes the table in param1, the first word in param2 and the word count in param3,
// with two data bytes per word, low byte first: 0x00, 0x41 becomes 0x4100. Words 89 and table 0
// prove the neighbouring words and tables are untouched.
TEST_F(MainUnit, TableWordsAreStoredLowByteFirst) {
  const UnitAnswer a = unit.handle(command(2, 1, 90, 3, {0x00, 0x41, 0xFF, 0x1F, 0x34, 0x12}));
  EXPECT_EQ(a.code, module_answer::kDone);
  EXPECT_EQ(unit.registers().tableWord(1, 90), 0x4100);
  EXPECT_EQ(unit.registers().tableWord(1, 91), 0x1FFF);
  EXPECT_EQ(unit.registers().tableWord(1, 92), 0x1234);
  EXPECT_EQ(unit.registers().tableWord(1, 89), 0);
  EXPECT_EQ(unit.registers().tableWord(0, 90), 0);
  // Table 4 is the highest table accepted; 41 and 37 combine into 37 << 8 | 41, which is 9513.
  EXPECT_EQ(unit.handle(command(2, 4, 0, 2, {41, 37, 0, 0})).code, module_answer::kDone);
  EXPECT_EQ(unit.registers().tableWord(4, 0), 37 << 8 | 41);
}

TEST_F(MainUnit, VersionTextAnswersAsConfigured) {
  const UnitAnswer a = unit.handle(command(3, 0, 0, 0));
  EXPECT_EQ(a.code, module_answer::kDone);
  // The answer includes a terminating NUL after the configured text.
  EXPECT_EQ(std::string(a.data.begin(), a.data.end()), std::string("Ver. 06.01") + '\0');
}

// The watcher fires once per client write whose start falls in its range: the single-byte write to
// 0x5001 is not reported, and the two-byte write from 0x5000 is reported once at 0x5000.
TEST_F(MainUnit, WatchersSeeClientWritesAndRefreshReads) {
  std::vector<std::uint16_t> written;
  unit.registers().watchWrites(reg::kControl0, reg::kControl0, [&](RemuxRegisters&, std::uint16_t at, ByteView) {
    written.push_back(at);
  });
  // The refresh callback runs before the read is answered, so the read of 0x3806 to 0x3807 sees
  // the stored 3 in its second byte.
  unit.registers().refreshReads(reg::kPacketCount, reg::kPacketCount,
                                [](RemuxRegisters& r, std::uint16_t, std::size_t) { r.storeByte(reg::kPacketCount, 3); });
  unit.handle(command(0xFF, 0x01, 0x50, 1, {0x02}));  // 0x5001: not watched
  unit.handle(command(0xFF, 0x00, 0x50, 2, {0x01, 0x02}));
  EXPECT_EQ(written, std::vector<std::uint16_t>{0x5000});
  EXPECT_EQ(unit.handle(command(1, 0x06, 0x38, 2)).data, (Bytes{0, 3}));
}

// Each bank ends at 0x7FFFFF, so a one-byte store fits there while a two-byte store returns false.
TEST(MemoryUnit, BankBitSelectsTheBank) {
  MemoryUnit memory;
  ASSERT_TRUE(memory.store(0, 0x2000, Bytes{0x47, 0x40, 0x00}));
  ASSERT_TRUE(memory.store(1, 0x2000, Bytes{0x11, 0x22}));
  ASSERT_TRUE(memory.store(0, 0x7FFFFF, Bytes{0x99}));
  EXPECT_FALSE(memory.store(0, 0x7FFFFF, Bytes{1, 2}));
  // The 24-bit read address is carried in param1 to param3, and its top bit 0x800000 picks bank 1:
  // 0x802000 reads bank 1 at 0x2000, giving 0x11, 0x22 and then an unwritten 0x00.
  const struct {
    std::uint32_t address;
    std::uint8_t count;
    std::uint8_t code;
    Bytes data;
  } cases[] = {
      {0x002000, 3, module_answer::kDone, {0x47, 0x40, 0x00}},
      {0x802000, 3, module_answer::kDone, {0x11, 0x22, 0x00}},
      {0x001FFF, 2, module_answer::kDone, {0x00, 0x47}},
      {0x7FFFFF, 1, module_answer::kDone, {0x99}},
      {0x7FFFFF, 2, module_answer::kParameterError, {}},  // past the end of bank 0
      {0x002000, 0, module_answer::kParameterError, {}},
      {0x002000, 123, module_answer::kParameterError, {}},
  };
  for (const auto& c : cases) {
    // The byte count travels as the single data byte, not in a parameter.
    const UnitAnswer a = memory.handle({0x12, 1, static_cast<std::uint8_t>(c.address),
                                        static_cast<std::uint8_t>(c.address >> 8),
                                        static_cast<std::uint8_t>(c.address >> 16), Bytes{c.count}});
    EXPECT_EQ(a.code, c.code) << std::hex << c.address;
    EXPECT_EQ(a.data, c.data) << std::hex << c.address;
  }
  // A read with no count byte is a parameter error, while an unknown operation is a wrong format.
  EXPECT_EQ(memory.handle({0x12, 1, 0, 0x20, 0, {}}).code, module_answer::kParameterError);  // no count byte
  EXPECT_EQ(memory.handle({0x12, 2, 0, 0, 0, {1}}).code, module_answer::kWrongFormat);
}

// Each channel takes four bytes. The top six bits of the first byte are the rate class, and its
// low two bits head a 26-bit sector count: 0x21 gives class 8 and, with 0x00 0x01 0x00, 0x01000100
// sectors.
TEST(DelayUnit, KeepsTheTwelveBytesAndDecodesTheChannels) {
  DelayUnit delay;
  // channel 1: class 1 with 601 * 5e6 / 3008 = 999,002 sectors (0x000F3E5A); channel 2 off; channel 3: class 8.
  const Bytes table{0x04, 0x0F, 0x3E, 0x5A, 0, 0, 0, 0, 0x21, 0x00, 0x01, 0x00};
  EXPECT_EQ(delay.handle({0x13, 4, 0, 0, 0, table}).code, module_answer::kDone);
  EXPECT_EQ(delay.channel(0).sectors, 0x000F3E5Au);
  EXPECT_EQ(delay.channel(0).rateClass, 1);
  EXPECT_EQ(delay.channel(1).sectors, 0u);
  EXPECT_EQ(delay.channel(2).rateClass, 8);
  EXPECT_EQ(delay.channel(2).sectors, 0x01000100u);
  // Anything other than exactly 12 bytes is refused and is not stored.
  EXPECT_EQ(delay.handle({0x13, 4, 0, 0, 0, Bytes(11, 0)}).code, module_answer::kParameterError);
  EXPECT_EQ(delay.handle({0x13, 1, 0, 0, 0, {}}).code, module_answer::kWrongFormat);
  // Only the accepted table counts as a write; the refused and misformatted commands do not.
  EXPECT_EQ(delay.writes(), 1u);
}

// Slots 4 to 7 resolve to one shared device, and both bus addresses 4 and 6 reach it, while slot 1
// keeps its own device.
TEST(Chassis, QuartersShareOneBoardReachedBySlotAndBusAddress) {
  std::string error;
  auto chassis = Chassis::build(parsed(std::string(defaultChassisJson())), nullptr, error);
  ASSERT_TRUE(chassis) << error;
  BusDevice* board = chassis->slot(4)->device;
  for (int slot = 5; slot <= 7; ++slot) EXPECT_EQ(chassis->slot(static_cast<std::uint8_t>(slot))->device, board);
  EXPECT_NE(chassis->slot(1)->device, board);
  EXPECT_EQ(chassis->deviceFor(4), board);
  EXPECT_EQ(chassis->deviceFor(6), board);
  EXPECT_EQ(chassis->deviceFor(3), nullptr);  // empty slot, no bus address
  // Every quarter still answers its own ModuleInfo.
  for (int slot = 4; slot <= 7; ++slot) {
    EXPECT_EQ(chassis->slot(static_cast<std::uint8_t>(slot))->info[0], slot);
    EXPECT_EQ(chassis->slot(static_cast<std::uint8_t>(slot))->info[3], slot + 6);
  }
}

// With only slots 6 and 7 configured, slot 4 itself stays empty, yet bus address 4 still leads to
// their board.
TEST(Chassis, BusAddressWithoutItsSlotStillReachesTheBoard) {
  std::string error;
  auto chassis = Chassis::build(parsed(R"({"modules": [{"slot": 6, "type": 12}, {"slot": 7, "type": 13}]})"),
                                nullptr, error);
  ASSERT_TRUE(chassis) << error;
  EXPECT_EQ(chassis->deviceFor(4), chassis->slot(6)->device);
  EXPECT_EQ(chassis->slot(4), nullptr);
}

}  // namespace
}  // namespace orv::sim
