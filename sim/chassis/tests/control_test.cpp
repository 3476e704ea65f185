// The control channel against the chassis model: the signal command and its refusals, the status
// registers and the capture unit following a signal that drops and returns, and the line reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "sim/chassis/bus_device.h"
#include "sim/chassis/capture_unit.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/chassis_config.h"
#include "sim/chassis/control_channel.h"
#include "sim/chassis/remux_main_unit.h"

namespace orv::sim {
namespace {

constexpr std::uint8_t kMain = 0x11;

std::unique_ptr<Chassis> defaultChassis() {
  std::string error;
  auto config = parseChassisConfig(defaultChassisJson(), error);
  EXPECT_TRUE(config) << error;
  auto chassis = Chassis::build(*config, nullptr, error);
  EXPECT_TRUE(chassis) << error;
  return chassis;
}

// The module commands a client sends, straight to the slot's board.
struct Board {
  BusDevice& device;

  Bytes read(std::uint16_t address, std::uint8_t count) {
    const UnitAnswer a = device.handle(ModuleCommand{kMain, 1, static_cast<std::uint8_t>(address),
                                                     static_cast<std::uint8_t>(address >> 8), count, {}});
    EXPECT_EQ(a.code, 0);
    return a.data;
  }
  void write(std::uint16_t address, Bytes bytes) {
    const UnitAnswer a = device.handle(ModuleCommand{kMain, 0xFF, static_cast<std::uint8_t>(address),
                                                     static_cast<std::uint8_t>(address >> 8),
                                                     static_cast<std::uint8_t>(bytes.size()), bytes});
    EXPECT_EQ(a.code, 0);
  }
  // Arms the capture of the PAT of an input (from 0) as Muxdesk does, then polls the status
  // register `polls` times; true when the section showed.
  bool capturePat(std::uint8_t input, int polls) {
    write(0x5001, {input});
    write(0x5000, {0x00});
    write(0x5002, {0x00, 0x00});
    write(0x5004, {0x00});
    write(0x5005, {0x00});
    write(0x5000, {0x01});
    write(0x5000, {0x00});
    for (int i = 0; i < polls; ++i)
      if (read(0x3800, 1).at(0) & 0x01) return true;
    return false;
  }
};

Board board(Chassis& chassis, std::uint8_t slot) { return Board{*chassis.slot(slot)->device}; }

TEST(ControlChannel, SignalCommandsAndTheirAnswers) {
  auto chassis = defaultChassis();
  ASSERT_TRUE(chassis);
  ControlChannel control(*chassis);
  // One after the other on the same chassis: each answer depends on what came before.
  const struct {
    std::string line;
    std::string answer;
  } steps[] = {
      {"signal 1", "ok 1,2,3,4,5,6,7,8"},
      {"signal 2", "ok 1,3"},
      {"signal 1 3 off", "ok"},
      {"signal 1 3 off", "ok"},  // again: nothing left to drop
      {"signal 1 8 off", "ok"},
      {"signal 1", "ok 1,2,4,5,6,7"},
      {"signal 2 2 on", "ok"},
      {"  signal\t2   1 off\r", "ok"},  // blanks, a tab and a CR line end are tolerated
      {"signal 2", "ok 2,3"},
      {"signal 2 1 off", "ok"},
      {"signal 2 2 off", "ok"},
      {"signal 2 3 off", "ok"},
      {"signal 2", "ok none"},
      {"signal 1 3 on", "ok"},
      {"signal 1", "ok 1,2,3,4,5,6,7"},
      // The quarters share one board: a signal dropped through slot 5 is gone in slot 4 too.
      {"signal 5 2 off", "ok"},
      {"signal 4", "ok 1"},
      // Refusals, which change nothing.
      {"signal 1 9 on", "error: input \"9\": the module in slot 1 has inputs 1..8"},
      {"signal 1 0 on", "error: input \"0\": the module in slot 1 has inputs 1..8"},
      {"signal 2 5 off", "error: input \"5\": the module in slot 2 has inputs 1..4"},
      {"signal 1 -1 on", "error: input \"-1\": the module in slot 1 has inputs 1..8"},
      {"signal 1 2 of", "error: \"of\": on or off"},
      {"signal 1 2 ON", "error: \"ON\": on or off"},
      {"signal 3 1 on", "error: no module in slot 3"},
      {"signal 8 1 on", "error: the module in slot 8 has no ASI inputs"},
      {"signal 9", "error: the module in slot 9 has no ASI inputs"},
      {"signal 255 1 on", "error: slot \"255\": 0..254"},
      {"signal 0x1 1 on", "error: slot \"0x1\": 0..254"},
      {"signal 1 2", "error: expected \"signal SLOT INPUT on|off\" or \"signal SLOT\""},
      {"signal 1 2 on now", "error: expected \"signal SLOT INPUT on|off\" or \"signal SLOT\""},
      {"signal", "error: expected \"signal SLOT INPUT on|off\" or \"signal SLOT\""},
      {"Signal 1", "error: unknown command \"Signal\"; expected \"signal SLOT INPUT on|off\" or \"signal SLOT\""},
      {"drop 1 1", "error: unknown command \"drop\"; expected \"signal SLOT INPUT on|off\" or \"signal SLOT\""},
      {std::string("\x01\xFF") + "x 1", "error: unknown command \"??x\"; expected \"signal SLOT INPUT on|off\" or \"signal SLOT\""},
      {"signal 1 " + std::string(300, '1') + " on", "error: line longer than 256 bytes"},
      {"signal 1", "ok 1,2,3,4,5,6,7"},
      {"signal 2", "ok none"},
  };
  for (const auto& s : steps) EXPECT_EQ(control.execute(s.line), s.answer) << s.line;
}

// The word tables answer with what the module took: the words a client wrote, zero elsewhere, and
// nothing of a write the module refused.
TEST(ControlChannel, TableQueryShowsTheWordsTheModuleHolds) {
  auto chassis = defaultChassis();
  ASSERT_TRUE(chassis);
  BusDevice& device = *chassis->slot(1)->device;
  const auto writeWords = [&](std::uint8_t table, std::uint8_t first, const std::vector<std::uint16_t>& words) {
    Bytes data;
    for (std::uint16_t w : words) {
      data.push_back(static_cast<std::uint8_t>(w));
      data.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return device.handle(ModuleCommand{kMain, 2, table, first, static_cast<std::uint8_t>(words.size()), data}).code;
  };
  ASSERT_EQ(writeWords(2, 0, {0x0511, 0x2205}), 0);
  ASSERT_EQ(writeWords(0, 4, {0x2100}), 0);
  EXPECT_NE(writeWords(7, 0, {0x1234}), 0);  // no such table: refused, held nowhere
  ControlChannel control(*chassis);
  const struct {
    std::string line;
    std::string answer;
  } cases[] = {
      {"table 1 2 0", "ok 0x0511"},
      {"table 1 2 0 3", "ok 0x0511 0x2205 0x0000"},
      {"table 1 0 3 2", "ok 0x0000 0x2100"},
      {"table 1 4 0 1", "ok 0x0000"},
      {"table 1 2 255 1", "ok 0x0000"},
      {"table 1 5 0", "error: table \"5\": 0..4"},
      {"table 1 2 256", "error: first \"256\": 0..255"},
      {"table 1 2 255 2", "error: count \"2\": 1..32, within the 256 words of a table"},
      {"table 1 2 0 33", "error: count \"33\": 1..32, within the 256 words of a table"},
      {"table 1 2 0 0", "error: count \"0\": 1..32, within the 256 words of a table"},
      {"table 3 2 0", "error: no module in slot 3"},
      {"table 1 2", "error: expected \"table SLOT TABLE FIRST [COUNT]\""},
      {"table 1 2 0 1 1", "error: expected \"table SLOT TABLE FIRST [COUNT]\""},
  };
  for (const auto& c : cases) EXPECT_EQ(control.execute(c.line), c.answer) << c.line;
}

// The status registers and the capture unit read the one signal record: a drop shows at the next
// read and a capture on the silent input finds nothing until the signal is back.
TEST(ControlChannel, RegistersAndCaptureFollowTheSignal) {
  auto chassis = defaultChassis();
  ASSERT_TRUE(chassis);
  ControlChannel control(*chassis);
  Board one = board(*chassis, 1);
  EXPECT_EQ(one.read(0x3800, 1), Bytes{0x3C});
  EXPECT_EQ(one.read(0x3802, 1), Bytes{0x78});

  const struct {
    const char* command;
    std::uint8_t low, high;  // 0x3800 and the first byte of 0x3802 after it
  } steps[] = {
      {"signal 1 1 off", 0x38, 0x78}, {"signal 1 4 off", 0x18, 0x78}, {"signal 1 5 off", 0x18, 0x70},
      {"signal 1 8 off", 0x18, 0x30}, {"signal 1 1 on", 0x1C, 0x30},  {"signal 1 8 on", 0x1C, 0x70},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    ASSERT_EQ(control.execute(s.command), "ok");
    EXPECT_EQ(one.read(0x3800, 1), Bytes{s.low});
    EXPECT_EQ(one.read(0x3802, 1), Bytes{s.high});
  }

  // Input 4 is silent now: its PAT does not come however long the client polls.
  EXPECT_FALSE(one.capturePat(3, 50));
  EXPECT_TRUE(one.capturePat(2, 50));
  ASSERT_EQ(control.execute("signal 1 4 on"), "ok");
  EXPECT_TRUE(one.capturePat(3, 50));
  // Armed but not yet shown when the input falls silent: the section is lost, also once the
  // signal is back, until the filter is armed anew.
  EXPECT_FALSE(one.capturePat(5, 0));
  ASSERT_EQ(control.execute("signal 1 6 off"), "ok");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(one.read(0x3800, 1).at(0) & 0x01) << i;
  ASSERT_EQ(control.execute("signal 1 6 on"), "ok");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(one.read(0x3800, 1).at(0) & 0x01) << i;
  EXPECT_TRUE(one.capturePat(5, 50));
}

// The rate measurement of the PID table sums nothing for an input that carries no signal.
TEST(ControlChannel, MeasurementOfASilentInputIsZero) {
  auto chassis = defaultChassis();
  ASSERT_TRUE(chassis);
  ControlChannel control(*chassis);
  Board one = board(*chassis, 1);
  // The first PMT PID of input 1 and of input 2 (the input in bits 13..15).
  one.write(0x5100, {0x00, 0x01});  // 0x0100 on input 1
  one.write(0x5102, {0x00, 0x23});  // 0x0300 | 1 << 13
  auto measure = [&] {
    one.write(0x5000, {0x00});
    one.write(0x5000, {0x40});
    return readLe16(one.read(0x380A, 2), 0);
  };
  const std::uint16_t both = measure();
  ASSERT_GT(both, 0);
  ASSERT_EQ(control.execute("signal 1 2 off"), "ok");
  const std::uint16_t first = measure();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, both);
  ASSERT_EQ(control.execute("signal 1 1 off"), "ok");
  EXPECT_EQ(measure(), 0);
  ASSERT_EQ(control.execute("signal 1 2 on"), "ok");
  EXPECT_EQ(measure(), both - first);
}

// The configuration still gives the start, and the registers section cannot put signal bits
// where the inputs carry none.
TEST(ControlChannel, TheConfigurationGivesTheStartAndOnlyTheSignalRecordItsBits) {
  std::string error;
  auto config = parseChassisConfig(R"({"modules":[{"slot":3,"type":8,"signal_inputs":[2,7],
      "registers":{"0x3800":[255],"0x3802":[255]}}]})", error);
  ASSERT_TRUE(config) << error;
  auto chassis = Chassis::build(*config, nullptr, error);
  ASSERT_TRUE(chassis) << error;
  ControlChannel control(*chassis);
  EXPECT_EQ(control.execute("signal 3"), "ok 2,7");
  Board three = board(*chassis, 3);
  // 0x3800 is the capture unit's status byte beside the signal bits; in 0x3802 the configured
  // bits stay beside them.
  EXPECT_EQ(three.read(0x3800, 1), Bytes{0x08});
  EXPECT_EQ(three.read(0x3802, 1), Bytes{0xA7});
  ASSERT_EQ(control.execute("signal 3 7 off"), "ok");
  EXPECT_EQ(three.read(0x3802, 1), Bytes{0x87});
  ASSERT_EQ(control.execute("signal 3 2 off"), "ok");
  EXPECT_EQ(three.read(0x3800, 1), Bytes{0x00});
}

// The reader behind --control: one answer line per command line, none for blank lines, a line
// too long refused whole, and the end of its input or the wake pipe ends it.
TEST(ControlChannel, ServeAnswersLineByLine) {
  auto chassis = defaultChassis();
  ASSERT_TRUE(chassis);
  ControlChannel control(*chassis);
  int in[2], out[2], wake[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(wake), 0);
  const std::string lines = "signal 1 2 off\r\n\n   \r\n" + std::string(5000, 'x') + "\nsignal 1\nbogus\nsignal 1 2 on";
  ASSERT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(in[1]);  // the last line has no line end: it is never complete, so never carried out
  EXPECT_EQ(control.serve(in[0], out[1], wake[0]), 4);
  ::close(out[1]);
  std::string answers;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answers.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(answers,
            "ok\n"
            "error: line longer than 256 bytes\n"
            "ok 1,3,4,5,6,7,8\n"
            "error: unknown command \"bogus\"; expected \"signal SLOT INPUT on|off\" or \"signal SLOT\"\n");
  EXPECT_EQ(control.execute("signal 1"), "ok 1,3,4,5,6,7,8");
  ::close(in[0]);
  ::close(out[0]);

  // Stopped from outside while it waits for a line.
  int idle[2], sink[2];
  ASSERT_EQ(::pipe(idle), 0);
  ASSERT_EQ(::pipe(sink), 0);
  int served = -1;
  std::thread reader([&] { served = control.serve(idle[0], sink[1], wake[0]); });
  const char byte = 1;
  ASSERT_EQ(::write(wake[1], &byte, 1), 1);
  reader.join();
  EXPECT_EQ(served, 0);
  for (int fd : {idle[0], idle[1], sink[0], sink[1], wake[0], wake[1]}) ::close(fd);

  // An input that is not open at all (a closed standard input) ends it at once, not in a loop.
  int quiet[2], gone[2];
  ASSERT_EQ(::pipe(quiet), 0);
  ASSERT_EQ(::pipe(gone), 0);
  ::close(gone[0]);
  ::close(gone[1]);
  EXPECT_EQ(control.serve(gone[0], quiet[1], quiet[0]), 0);
  ::close(quiet[0]);
  ::close(quiet[1]);
}

}  // namespace
}  // namespace orv::sim
