// The remultiplexer's identification and command set against the real chassis-sim, with its fault
// flags driving every failure path.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "frame/session.h"
#include "frame/tests/recorders.h"
#include "frame/tests/sim_process.h"
#include "remux/identification.h"
#include "remux/remux_commands.h"

namespace orv {
namespace {

// chassis-sim on a free loopback port for one test.
using Sim = testing::SimProcess;

// The unit addresses every register module of chassis-sim has unless its configuration says
// otherwise; the fault tests use them because a fault would also hit the unit list request.
const UnitList kSimUnits{1, 0x11, 0x12, 0x13, 0};

using Recorder = testing::RecordingOperator;
using View = testing::RecordingSessionView;

// Builds a per-process directory under the system temp directory, with the name as suffix;
// create_directories leaves an existing directory alone, so repeated calls with the same name
// reuse it.
std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("orv-remux-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::create_directories(dir);
  return dir;
}

// One Muxdesk connection to one slot: the session, the identification and the command set.
class Connection {
 public:
  // Members are built in declaration order, so log, op and reporter exist before commands takes
  // link and reporter; op is attached to the reporter only in the body.
  Connection() : reporter(log, MessageCatalogue(Program::Muxdesk, UiLanguage::English)), commands(link, reporter) {
    reporter.setOperator(&op);
    // All pauses drop to 1 ms so the busy and accepted repeat loops in the fault cases finish
    // quickly.
    session.timing().acceptedPauseMs = 1;
    session.timing().busyPauseMs = 1;
    session.timing().tableReadPauseMs = 1;
    RemuxTiming& t = commands.timing();
    t.acceptedPauseMs = t.busyPauseMs = t.readBusyPauseMs = t.unitListPauseMs = t.memoryBusyPauseMs =
        t.tableReadPauseMs = 1;
    // Bounds the busy repeats: "--module-answer 6:2" (busy twice) stays under 5 and succeeds,
    // while "6" (busy without end) runs out and ends as a time-out code 103.
    t.busyRepeatLimit = 5;
    t.tableReadBusyRepeatLimit = 5;
    // Counts close-window requests; the connection-lost and version-read failure tests expect
    // exactly 1, the others 0.
    commands.onCloseMainWindow([this] { ++windowClosed; });
  }

  // Logs in, identifies, takes the bus; then reads the unit list as the connect handler does.
  bool open(int port, int slot) {
    // Host, port, slot and the same credentials that login() sends in its raw login block.
    ms.params = {"127.0.0.1", std::to_string(port), std::to_string(slot), "operator", "orv"};
    // The identify callback fills identified only for a module type it accepts; for a refused type
    // it stays empty and open returns false.
    bool ok = session.openMuxdesk(ms, view, makeMuxdeskIdentify(link, UiLanguage::English, identified));
    // Failures below are driven in milliseconds, not in the protocol's seconds.
    link.setWaitTimeoutUs(100'000);
    link.setResendPauseMs(1);
    // The command set needs the module number and sub-code offset to address quarter modules on
    // their shared bus address.
    if (identified) {
      commands.setModuleNumber(identified->moduleNumber);
      commands.setSubCodeOffset(identified->subCodeOffset);
    }
    return ok;
  }
  // Logs in with raw link calls, without the session's own table read, so that a fault on
  // NCMD_TABLE_READ reaches the read under test first and the time-outs stay short throughout.
  bool login(int port, int slot) {
    // Set before connecting, unlike open(), so every step of this login also times out within 100
    // ms.
    link.setWaitTimeoutUs(100'000);
    link.setResendPauseMs(1);
    if (link.connect("127.0.0.1", static_cast<std::uint16_t>(port)) != 0) return false;
    // The first 8 payload bytes go into the login block; a shorter answer ends the login as a
    // failure.
    LinkResult r = link.exchange(NCMD_LOGIN_GETINFO, kServerSubCode);
    if (r.status != 0 || r.payload().size() < 8) return false;
    auto block = buildLoginBlock("operator", "orv", r.payload().first(8));
    if (link.exchange(NCMD_LOGIN_TRY, kServerSubCode, block).status != 0) return false;
    // The slot is sent as the sub-code; its configuration payload goes straight to the identify
    // callback, skipping the session's table read.
    r = link.exchange(CFG_GET, static_cast<std::uint8_t>(slot));
    if (r.status != 0) return false;
    makeMuxdeskIdentify(link, UiLanguage::English, identified)(ms, r.payload());
    if (!identified) return false;
    commands.setModuleNumber(identified->moduleNumber);
    commands.setSubCodeOffset(identified->subCodeOffset);
    // takeBus answers 0 on success and records the taken bus in ms.busTaken.
    return session.takeBus(identified->moduleNumber, ms.busTaken) == 0;
  }

  // Installs the unit list just read and clears the shown messages, so later assertions see only
  // messages from the call under test; true only when the list read ended with state 0.
  bool openWithUnits(int port, int slot) {
    if (!open(port, slot)) return false;
    UnitList units = commands.listUnits();
    commands.setUnits(units);
    op.shown.clear();
    return units.state == 0;
  }

  EventLog log;
  Recorder op;
  // Built from log with the Muxdesk English catalogue, so message titles and texts in the tests
  // are the English ones.
  Reporter reporter;
  DeviceLink link{LinkVariant::Muxdesk};
  Session session{link, reporter};
  View view;
  MuxdeskSession ms;
  // Empty until an identify callback accepts the module's configuration.
  std::optional<RemuxModule> identified;
  // Declared after link and reporter, which its constructor takes by reference.
  RemuxCommands commands;
  int windowClosed = 0;
};

// Each remultiplexer of the default chassis, as Muxdesk identifies it over the wire.
TEST(DefaultChassis, EveryRemultiplexerIsIdentifiedAndAnswers) {
  // Expected identification per slot: type code, input count, sub-code offset (-1 for slots 1 and
  // 2, 0 to 3 for the quarters in slots 4 to 7), raw rate limit and its Mbit/s value; 49786 gives
  // 49.786 but 60539 gives 26.2936, so the conversion depends on the module.
  struct Case {
    int slot;
    std::uint8_t type;
    int inputs;
    int offset;
    std::int32_t raw;
    double mbit;
  } cases[] = {
      {1, 8, 8, -1, 49786, 49.786},    // cable 6875 ksym/s, class 5
      {2, 6, 4, -1, 30770, 30.77},     // terrestrial 64-QAM, 1/32, 7/8
      {4, 10, 2, 0, 23327, 23.327},    // fixed-rate output
      {5, 11, 2, 1, 60539, 26.2936},   // satellite MODCOD 4 without pilots
      {6, 12, 2, 2, 37252, 37.252},    // cable 6900 ksym/s, class 3
      {7, 13, 2, 3, 37252, 37.252},
  };
  // One simulator serves all cases; each case opens a fresh connection to it.
  Sim sim;
  ASSERT_GT(sim.port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    Connection conn;
    ASSERT_TRUE(conn.openWithUnits(sim.port(), c.slot));
    EXPECT_EQ(conn.view.connected, 1);
    ASSERT_TRUE(conn.identified.has_value());
    const RemuxModule& m = *conn.identified;
    EXPECT_EQ(conn.ms.shownModuleNumber, std::to_string(c.slot));
    EXPECT_EQ(m.typeCode, c.type);
    EXPECT_EQ(m.typeLabel, moduleTypeLabel(c.type, m.timeShift, UiLanguage::English));
    EXPECT_EQ(m.inputCount, c.inputs);
    EXPECT_EQ(m.subCodeOffset, c.offset);
    // The link takes the identified offset, so it must match the module's own.
    EXPECT_EQ(conn.link.subCodeOffset(), c.offset);
    EXPECT_EQ(m.rateLimitRaw, c.raw);
    EXPECT_NEAR(m.rateLimit, c.mbit, 1e-4);
    auto view = connectedStateView(m, UiLanguage::English);
    EXPECT_EQ(view.visibleInputIndicators, std::optional<int>(c.inputs));
    EXPECT_EQ(view.rateLimitLabel, rateLimitLabel(m.rateLimit, UiLanguage::English));

    EXPECT_NE(conn.commands.mainUnit(), kNoUnit);
    EXPECT_NE(conn.commands.memoryUnit(), kNoUnit);
    EXPECT_NE(conn.commands.delayUnit(), kNoUnit);

    auto firmware = conn.commands.readFirmwareRegister();
    ASSERT_TRUE(firmware.has_value());
    // The software version is the firmware register shifted right by 3; slot 2 reports version 3,
    // so its register lies in 24..31.
    EXPECT_EQ(conn.commands.softwareVersion(), *firmware >> 3);
    VersionRead version = conn.commands.readVersion();
    ASSERT_EQ(version.code, 0);
    // Slot 1's "Ver. 06.01" parses to (6 << 16) | 1; slot 2's 196615 is (3 << 16) | 7.
    EXPECT_EQ(version.version, parseVersionText(version.text));
    EXPECT_TRUE(conn.op.shown.empty());

    if (c.slot == 1) {
      EXPECT_EQ(firmwareText(*firmware), "Altera -v 6.0 ,harfd -v 1.0");
      EXPECT_EQ(version.text, "Ver. 06.01 remux ASI-8");
      EXPECT_EQ(version.version, (6u << 16) | 1u);
      EXPECT_TRUE(m.timeShift);
      EXPECT_TRUE(m.scrambling);
    }
    if (c.slot == 2) {
      EXPECT_EQ(firmwareText(*firmware), "Altera -v 3.0 ,harfd -v 2.0");
      EXPECT_EQ(version.version, 196615u);
      EXPECT_FALSE(m.scrambling);
    }
  }
}

// Uses open() rather than openWithUnits(): a module without a register interface connects but has
// no unit list to read.
TEST(DefaultChassis, TransmodulatorConnectsWithoutRegisterInterface) {
  Sim sim;
  ASSERT_GT(sim.port(), 0);
  Connection conn;
  EXPECT_TRUE(conn.open(sim.port(), 8));
  ASSERT_TRUE(conn.identified.has_value());
  EXPECT_FALSE(conn.identified->registerModule);
  EXPECT_EQ(conn.ms.shownModuleNumber, "8");
  EXPECT_EQ(conn.view.connected, 1);
  EXPECT_EQ(conn.identified->typeLabel, "Transmodulator");
}

// A type the identify callback refuses leaves the bus untaken and shows "***" as the module
// number.
TEST(DefaultChassis, UnknownTypeIsRefused) {
  Sim sim;
  ASSERT_GT(sim.port(), 0);
  for (int slot : {9}) {
    SCOPED_TRACE(slot);
    Connection conn;
    EXPECT_FALSE(conn.open(sim.port(), slot));
    EXPECT_FALSE(conn.identified.has_value());
    EXPECT_EQ(conn.view.connected, 0);
    EXPECT_EQ(conn.ms.shownModuleNumber, "***");
    EXPECT_EQ(conn.view.cannotConnect, "Cannot connec t");
    EXPECT_FALSE(conn.ms.busTaken);
  }
}

// The quarters share the bus address of the first one; the commands that name the module itself
// carry its own number.
TEST(SubCodeOffset, QuarterCommandsOnTheWire) {
  // The old trace is removed so only this run's lines are read; the inner block ends the simulator
  // before the trace file is opened.
  auto dir = scratch("trace");
  auto trace = dir / "trace.jsonl";
  std::filesystem::remove(trace);
  {
    Sim sim({"--trace", trace.string()});
    ASSERT_GT(sim.port(), 0);
    Connection conn;
    ASSERT_TRUE(conn.openWithUnits(sim.port(), 5));
    EXPECT_EQ(conn.commands.writeControl0(0x01), 0);
    EXPECT_EQ(conn.commands.writePidEntry(0x0123, 4, 0, 0, 1), 0);
    const std::uint16_t words[] = {0x1FFF, 0x0100};
    EXPECT_EQ(conn.commands.writeTableWords(1, 0, words), 0);
    EXPECT_TRUE(conn.op.shown.empty());
  }
  std::ifstream in(trace);
  std::vector<std::pair<int, std::string>> moduleCommands;  // (sub-code, payload)
  std::vector<int> busTakes;
  // JSON parsing with exceptions off: unparsable lines and lines not marked as incoming are
  // skipped.
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.contains("dir") || j["dir"] != "in") continue;
    if (j["command"] == NCMD_MODULE_CMD) moduleCommands.emplace_back(j["sub"].get<int>(), j["payload"].get<std::string>());
    if (j["command"] == NCMD_BUS_TAKE) busTakes.push_back(j["sub"].get<int>());
  }
  // Slot 5 with offset 1 takes bus address 5 - 1 = 4, as the unit list and control register 0 do;
  // the PID entry and table words carry 5.
  ASSERT_EQ(moduleCommands.size(), 4u);
  EXPECT_EQ(busTakes, std::vector<int>{4});
  EXPECT_EQ(moduleCommands[0].first, 4);  // unit list
  EXPECT_EQ(moduleCommands[1].first, 4);  // control register 0
  EXPECT_EQ(moduleCommands[2].first, 5);  // PID entry: the module number itself
  EXPECT_EQ(moduleCommands[3].first, 5);  // table words: the module number without the offset
  // Register write of 0x5008 (mode 0, index 4, input side), two bytes, PID low byte first.
  EXPECT_EQ(moduleCommands[2].second.substr(2), "ff0850022301");
  // Table words: table 1, first index 0, 2 words.
  EXPECT_EQ(moduleCommands[3].second.substr(2), "02010002ff1f0001");
}

// Each case writes a PID and reads its two bytes back at the address the simulator keeps for that
// index, side, mode and table combination.
TEST(RegisterWrites, WrittenValuesReadBack) {
  Sim sim;
  ASSERT_GT(sim.port(), 0);
  Connection conn;
  ASSERT_TRUE(conn.openWithUnits(sim.port(), 2));
  struct Case {
    std::uint16_t pid;
    unsigned index;
    int side, mode, table;
    std::uint16_t address;
  } cases[] = {
      {0x0123, 4, 0, 0, 1, 0x5008},
      {0x0456, 3, 2, 1, 0, 0x520E},
      {0x0789, 3, 0, 1, 1, 0x5106},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(conn.commands.writePidEntry(c.pid, c.index, c.side, c.mode, c.table), 0);
    RegisterRead back = conn.commands.readRegisters(c.address, 2);
    ASSERT_EQ(back.code, 0);
    EXPECT_EQ(readLe16(back.bytes, 0), c.pid) << std::hex << c.address;
  }
  // The rate-limit register is a little-endian word: 30770 written, 30770 read back.
  ASSERT_EQ(conn.commands.writeRegisterWord(remux_reg::kOutputRateLimit, 30770), 0);
  RegisterRead limit = conn.commands.readRegisters(remux_reg::kOutputRateLimit, 2);
  ASSERT_EQ(limit.code, 0);
  EXPECT_EQ(readLe16(limit.bytes, 0), 30770);

  // Software version 3: the measurement PIDs sit on the 0x5100 page.
  ASSERT_TRUE(conn.commands.readFirmwareRegister().has_value());
  // With software version 3 the measurement PID for index 27 is expected at 0x5108; the progress
  // counter then stands at 1.
  ASSERT_EQ(conn.commands.softwareVersion(), 3);
  EXPECT_EQ(conn.commands.writeMeasurementPid(0x0044, 27), 0);
  RegisterRead video = conn.commands.readRegisters(0x5108, 2);
  ASSERT_EQ(video.code, 0);
  EXPECT_EQ(readLe16(video.bytes, 0), 0x0044);
  EXPECT_EQ(conn.commands.progress(), 1);

  // Control defaults from the table block travel into both control registers.
  Bytes image(kTableBlockSize, 0);
  // Control 0 becomes (0xFF & 0x3C) | 0x01 = 0x3D; control 1 becomes (0x2B & 0x38) = 0x28 plus the
  // scan input 0.
  writeLe16(image, kControlDefaultsOffset, 0x2BFF);  // high byte: 0x2B & 0x38; low byte: 0xFF & 0x3C
  ASSERT_EQ(conn.commands.writeTableBlock(image), 0);
  // Reading the block back from slot 2 must reproduce the written image and its control defaults.
  ASSERT_TRUE(conn.commands.readTableBlock(2));
  EXPECT_EQ(conn.commands.controlDefaults(), 0x2BFF);
  EXPECT_EQ(conn.commands.tableImage(), image);
  conn.commands.setScanInput(0x00);
  ASSERT_EQ(conn.commands.writeControlRegisters(0x01), 0);
  EXPECT_EQ(conn.commands.rememberedControl0(), std::optional<std::uint8_t>(0x3D));
  RegisterRead controls = conn.commands.readRegisters(remux_reg::kControl0, 2);
  ASSERT_EQ(controls.code, 0);
  EXPECT_EQ(controls.bytes[0], 0x3D);
  EXPECT_EQ(controls.bytes[1], 0x28);  // the input-number bits stay the scan's own (input 1 = 0)
  EXPECT_TRUE(conn.op.shown.empty());

  // The module reports that it is storing the block for a while after the write.
  StatusRead status = conn.commands.readStatus();
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(status.busy);

  // A later connection's session reads the stored block at login; the window adopts it.
  ASSERT_EQ(conn.session.releaseBus(2, conn.ms.busTaken), 0);
  Connection second;
  ASSERT_TRUE(second.open(sim.port(), 2));
  EXPECT_EQ(second.ms.tableBlock, image);
  // A block one byte short is refused and leaves the table image empty; the full block is adopted
  // and brings back the control defaults.
  EXPECT_FALSE(second.commands.adoptTableBlock(ByteView(image).first(kTableBlockSize - 1)));
  EXPECT_TRUE(second.commands.tableImage().empty());
  ASSERT_TRUE(second.commands.adoptTableBlock(second.ms.tableBlock));
  EXPECT_EQ(second.commands.controlDefaults(), 0x2BFF);
}

// --module-answer CODE: the module's answer code, translated by the link into a status.
// 5 -> status 3, 2 -> 4, 8 -> 5, 6 -> 2 (busy), 7 -> 1 (accepted); --result 0x83:N gives 8.
struct WriteFailure {
  // Case name, used both for the test name and for PrintTo.
  const char* name;
  std::vector<std::string> flags;
  int code;          // what the operation returns
  std::string title; // "" when nothing is reported
  std::string text;
  // Set only for the connection-closed case.
  bool closesWindow = false;
};

// The case by its name in test output and listings, not as a byte dump.
void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class RegisterWriteFamily : public ::testing::TestWithParam<WriteFailure> {};

// Opens with open() and installs kSimUnits instead of reading the unit list, because the fault
// counts from the first module command and the unit list read would take it.
TEST_P(RegisterWriteFamily, ControlRegister0) {
  const WriteFailure& c = GetParam();
  auto flags = c.flags;
  Sim sim(flags);
  ASSERT_GT(sim.port(), 0);
  Connection conn;
  ASSERT_TRUE(conn.open(sim.port(), 1));  // the faults count from the first module command
  conn.commands.setUnits(kSimUnits);
  EXPECT_EQ(conn.commands.writeControl0(0x01), c.code);
  if (c.title.empty()) {
    EXPECT_TRUE(conn.op.shown.empty());
  } else {
    ASSERT_EQ(conn.op.shown.size(), 1u);
    EXPECT_EQ(conn.op.shown[0].title, c.title);
    EXPECT_EQ(conn.op.shown[0].text, c.text);
    EXPECT_EQ(conn.op.shown[0].kind, MessageKind::Error);
  }
  EXPECT_EQ(conn.windowClosed, c.closesWindow ? 1 : 0);
  // Control 0 is remembered only when the write returns 0.
  EXPECT_EQ(conn.commands.rememberedControl0().has_value(), c.code == 0);
}

// Busy twice or accepted once end as success; device failure, wrong format, server refusal and
// endless busy all end as time-out 103 under "Scan stream "; a closed connection returns 9 and
// closes the window.
INSTANTIATE_TEST_SUITE_P(
    Faults, RegisterWriteFamily,
    ::testing::Values(
        WriteFailure{"busy_twice_then_done", {"--module-answer", "6:2"}, 0, "", ""},
        WriteFailure{"accepted", {"--module-answer", "7:1"}, 0, "", ""},
        // A write answered "device failure" is not taken: the transaction times out.
        WriteFailure{"device_failure", {"--module-answer", "5"}, 103, "Scan stream ", "Read Data Time Out "},
        WriteFailure{"wrong_format", {"--module-answer", "2"}, 103, "Scan stream ", "Read Data Time Out "},
        WriteFailure{"server_refused", {"--result", "0x83:3"}, 103, "Scan stream ", "Read Data Time Out "},
        // Busy without end: the repeats are bounded and end as a time-out.
        WriteFailure{"busy_for_ever", {"--module-answer", "6"}, 103, "Scan stream ", "Read Data Time Out "},
        WriteFailure{"connection_closed",
                     {"--close-after", "0x83:1"},
                     9,
                     "Scan stream ",
                     "Connection error. Please, reload software. ",
                     true}),
    [](const auto& param) { return std::string(param.param.name); });

// Answer 4 gives each write its own title: the control and measurement writes return 103, the PID
// entry and register word writes return 1, and all show "Read Data Time Out " without closing the
// window.
TEST(RegisterWriteFamilyMembers, TitlesAndReturnValues) {
  struct Case {
    const char* name;
    std::function<int(RemuxCommands&)> call;
    int code;
    std::string title;
  } cases[] = {
      {"writeControl1", [](RemuxCommands& c) { return c.writeControl1(2); }, 103, "Set input "},
      {"writeControlBase", [](RemuxCommands& c) { return c.writeControlBase(0x80); }, 103, "Connection failure "},
      {"writeMeasurementPid", [](RemuxCommands& c) { return c.writeMeasurementPid(0x100, 0); }, 103,
       "Write output stream PIDs"},
      {"writePidEntry", [](RemuxCommands& c) { return c.writePidEntry(0x100, 1, 0, 0, 1); }, 1,
       "Write output stream PIDs"},
      {"writeRegisterWord", [](RemuxCommands& c) { return c.writeRegisterWord(0x500E, 1); }, 1,
       "Write output stream PIDs"},
  };
  Sim sim({"--module-answer", "4"});  // status 7: not an answer a write takes
  ASSERT_GT(sim.port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    ASSERT_TRUE(conn.open(sim.port(), 1));
    conn.commands.setUnits(kSimUnits);
    EXPECT_EQ(c.call(conn.commands), c.code);
    ASSERT_EQ(conn.op.shown.size(), 1u);
    EXPECT_EQ(conn.op.shown[0].title, c.title);
    EXPECT_EQ(conn.op.shown[0].text, "Read Data Time Out ");
    EXPECT_EQ(conn.windowClosed, 0);
  }
}

// Both closing points return 9; a closed link in the first of the two control writes passes
// silently, in the second it is shown and closes the window.
TEST(WriteControlRegisters, LinkFailureInFirstWriteIsSilentInSecondReported) {
  for (int closeAt : {1, 2}) {
    SCOPED_TRACE(closeAt);
    Sim sim({"--close-after", "0x83:" + std::to_string(closeAt)});
    ASSERT_GT(sim.port(), 0);
    Connection conn;
    ASSERT_TRUE(conn.open(sim.port(), 1));
    conn.commands.setUnits(kSimUnits);
    EXPECT_EQ(conn.commands.writeControlRegisters(0x01), 9);
    if (closeAt == 1) {
      EXPECT_TRUE(conn.op.shown.empty());
      EXPECT_EQ(conn.windowClosed, 0);
    } else {
      ASSERT_EQ(conn.op.shown.size(), 1u);
      EXPECT_EQ(conn.op.shown[0].title, "Scan stream ");
      EXPECT_EQ(conn.op.shown[0].text, "Connection error. Please, reload software. ");
      EXPECT_EQ(conn.windowClosed, 1);
    }
  }
}

// Every failure returns 1; raw statuses and server refusal are shown under "Writing input stream
// PIDs ", a closed connection shows nothing and leaves the window open.
TEST(WriteTableWords, RawStatusesAreFailures) {
  struct Case {
    std::vector<std::string> flags;
    std::string title, text;  // "" when nothing is reported
  } cases[] = {
      {{"--module-answer", "5"}, "Writing input stream PIDs ", "Device Fauilure "},
      {{"--module-answer", "2"}, "Writing input stream PIDs ", "Wrong Command Type"},
      {{"--module-answer", "8"}, "Writing input stream PIDs ", "Bad command parameter "},
      // Refused by the server: the words were not stored, which is no success.
      {{"--result", "0x83:3"}, "Writing input stream PIDs ", "Device Failure or no connection "},
      {{"--close-after", "0x83:1"}, "", ""},
  };
  const std::uint16_t words[] = {0x0100, 0x0101, 0x0102};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags[0] + " " + c.flags[1]);
    Sim sim(c.flags);
    ASSERT_GT(sim.port(), 0);
    Connection conn;
    ASSERT_TRUE(conn.open(sim.port(), 1));
    conn.commands.setUnits(kSimUnits);
    EXPECT_EQ(conn.commands.writeTableWords(0, 0, words), 1);
    if (c.title.empty()) {
      EXPECT_TRUE(conn.op.shown.empty());
    } else {
      ASSERT_EQ(conn.op.shown.size(), 1u);
      EXPECT_EQ(conn.op.shown[0].title, c.title);
      EXPECT_EQ(conn.op.shown[0].text, c.text);
    }
    EXPECT_EQ(conn.windowClosed, 0);
  }
}

// Uses open() so the listUnits under test is the first module command; the state is the translated
// status (3, 4, 5), 103 for endless busy, 8 for server refusal, 9 for a closed link.
TEST(ListUnits, FailurePaths) {
  struct Case {
    std::vector<std::string> flags;
    int state;
    std::string title, text;
  } cases[] = {
      {{"--module-answer", "6:2"}, 0, "", ""},
      {{"--module-answer", "7:1"}, 0, "", ""},
      {{"--module-answer", "5"}, 3, "Failure ", "Device Failure or no connection "},
      {{"--module-answer", "2"}, 4, "Error in command ", "Wrong Command Type"},
      {{"--module-answer", "8"}, 5, "Error in command ", "Bad command parameter "},
      {{"--module-answer", "6"}, 103, "Failure ", "Command Failed "},  // busy for ever, bounded
      {{"--result", "0x83:3"}, 8, "", ""},
      {{"--close-after", "0x83:1"}, 9, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags[0] + " " + c.flags[1]);
    Sim sim(c.flags);
    ASSERT_GT(sim.port(), 0);
    Connection conn;
    ASSERT_TRUE(conn.open(sim.port(), 2));
    UnitList units = conn.commands.listUnits();
    EXPECT_EQ(units.state, c.state);
    // The module number is filled in even when the list read fails.
    EXPECT_EQ(units.moduleNumber, 2);
    if (c.state == 0) {
      EXPECT_NE(units.mainUnit, kNoUnit);
    }
    if (c.state == 9) {
      EXPECT_EQ(units.mainUnit, kNoUnit);
    }
    if (c.title.empty()) {
      EXPECT_TRUE(conn.op.shown.empty());
    } else {
      ASSERT_EQ(conn.op.shown.size(), 1u);
      EXPECT_EQ(conn.op.shown[0].title, c.title);
      EXPECT_EQ(conn.op.shown[0].text, c.text);
    }
  }
}

// A slot whose only unit is a memory unit: the list read fills memoryUnit with 33 but ends with
// state 104 and reports the module as not found.
TEST(ListUnits, ModuleWithoutMainOrDelayUnitIsNotFound) {
  auto dir = scratch("units");
  auto config = dir / "chassis.json";
  // The temporary stream closes at the end of the statement, so the configuration is on disk
  // before the simulator reads it.
  std::ofstream(config) << R"({"modules": [{"slot": 3, "type": 6, "units": [{"model": "memory", "kind": 7, "address": 33}]}]})";
  Sim sim({"--config", config.string()});
  ASSERT_GT(sim.port(), 0);
  Connection conn;
  ASSERT_TRUE(conn.open(sim.port(), 3));
  UnitList units = conn.commands.listUnits();
  EXPECT_EQ(units.state, 104);
  EXPECT_EQ(units.memoryUnit, 33);
  ASSERT_EQ(conn.op.shown.size(), 1u);
  EXPECT_EQ(conn.op.shown[0].title, "Search SR module ");
  // rfind at position 0 tests that the text starts with "Module not found.".
  EXPECT_EQ(conn.op.shown[0].text.rfind("Module not found.", 0), 0u);
}

// Uses login() rather than open() so the session's own table read does not take the fault first;
// only the closed-connection case writes a "\r\n**" entry to the event log.
TEST(ReadTableBlock, FailurePaths) {
  struct Case {
    std::vector<std::string> flags;
    bool ok;
    std::string text;  // reported under "Init Device"; "" when nothing is reported
    bool logged = false;
  } cases[] = {
      {{"--result", "0x84:2:2"}, true, ""},  // busy twice, then the block
      {{"--result", "0x84:1:1"}, true, ""},  // accepted once
      {{"--segment", "0x84:1000", "--segment-pause", "1"}, true, ""},
      {{"--result", "0x84:3"}, false, "Device Fauilure "},
      {{"--result", "0x84:4"}, false, "Wrong Command Type"},
      {{"--result", "0x84:101"}, false, "Command Failed "},
      {{"--result", "0x84:102"}, false, "Device not connected "},
      {{"--result", "0x84:103"}, false, "Read Data Time Out "},
      {{"--result", "0x84:2"}, false, "Read Data Time Out "},  // busy for ever, bounded
      // A success without the block is not a table image.
      {{"--result", "0x84:0"}, false, "Device Fauilure "},
      {{"--short", "0x84"}, false, "Device Fauilure "},
      {{"--close-after", "0x84:1"}, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags[0] + " " + c.flags[1]);
    // Each case gets an empty log: the directory is shared, the old file is removed.
    auto dir = scratch("log");
    std::filesystem::remove(dir / EventLog::kFileName);
    Sim sim(c.flags);
    ASSERT_GT(sim.port(), 0);
    Connection conn;
    conn.log.openLog(dir);
    ASSERT_TRUE(conn.login(sim.port(), 2));
    // On failure the table image stays empty; on success it holds exactly kTableBlockSize bytes.
    EXPECT_EQ(conn.commands.readTableBlock(2), c.ok);
    if (c.ok) {
      EXPECT_EQ(conn.commands.tableImage().size(), kTableBlockSize);
    }
    if (!c.ok) {
      EXPECT_TRUE(conn.commands.tableImage().empty());
    }
    if (c.text.empty()) {
      EXPECT_TRUE(conn.op.shown.empty());
    } else {
      ASSERT_EQ(conn.op.shown.size(), 1u);
      EXPECT_EQ(conn.op.shown[0].title, "Init Device");
      EXPECT_EQ(conn.op.shown[0].text, c.text);
    }
    // The log is closed before the file is read back in binary mode, so "\r\n" is compared as
    // written.
    conn.log.close();
    std::ifstream in(dir / EventLog::kFileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("\r\n**") != std::string::npos, c.logged);
  }
}

// Density is two little-endian bytes: 172 | (138 << 8) = 35500.
TEST(Reads, VersionDensityMemoryAndFailures) {
  Sim sim;
  ASSERT_GT(sim.port(), 0);
  Connection conn;
  ASSERT_TRUE(conn.openWithUnits(sim.port(), 1));
  DensityRead density = conn.commands.readDensity(remux_reg::kDensity);
  ASSERT_EQ(density.code, 0);
  EXPECT_EQ(density.value, 172 | (138 << 8));  // the default chassis' 0x380A bytes
  auto memory = conn.commands.readModuleMemory(0, 0, 60);
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->size(), 60u);
  // An 81-byte register read returns code 5 with no bytes and shows nothing.
  EXPECT_FALSE(conn.commands.readRegisters(0x3800, 81).bytes.size());
  EXPECT_EQ(conn.commands.readRegisters(0x3800, 81).code, 5);
  EXPECT_TRUE(conn.op.shown.empty());
}

// Density failures are shown under "Init Device" except code 5, which passes silently; version
// failures are always shown and close the window.
TEST(Reads, ReadFailuresReportUnderInitDevice) {
  struct Case {
    std::vector<std::string> flags;
    int densityCode;
    std::string densityText;
    int versionCode;
    std::string versionTitle, versionText;
  } cases[] = {
      {{"--module-answer", "5"}, 3, "Device Fauilure ", 3, "Failure ", "Device Failure or no connection "},
      {{"--module-answer", "2"}, 4, "Wrong Command Type", 4, "Error in command ", "Wrong Command Type"},
      {{"--module-answer", "8"}, 5, "", 5, "Error in command ", "Bad command parameter "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags[0] + " " + c.flags[1]);
    Sim sim(c.flags);
    ASSERT_GT(sim.port(), 0);
    Connection conn;
    ASSERT_TRUE(conn.open(sim.port(), 1));
    conn.commands.setUnits(kSimUnits);
    DensityRead density = conn.commands.readDensity(remux_reg::kDensity);
    EXPECT_EQ(density.code, c.densityCode);
    EXPECT_EQ(density.value, 0);
    if (c.densityText.empty()) {
      EXPECT_TRUE(conn.op.shown.empty());
    } else {
      ASSERT_EQ(conn.op.shown.size(), 1u);
      EXPECT_EQ(conn.op.shown[0].title, "Init Device");
      EXPECT_EQ(conn.op.shown[0].text, c.densityText);
    }
    conn.op.shown.clear();
    VersionRead version = conn.commands.readVersion();
    EXPECT_EQ(version.code, c.versionCode);
    ASSERT_EQ(conn.op.shown.size(), 1u);
    EXPECT_EQ(conn.op.shown[0].title, c.versionTitle);
    EXPECT_EQ(conn.op.shown[0].text, c.versionText);
    // Each version read failure closes the window.
    EXPECT_EQ(conn.windowClosed, 1);
    // The memory read takes only a done answer.
    EXPECT_FALSE(conn.commands.readModuleMemory(0, 0, 8).has_value());
  }
}

// Busy twice then done: the memory read repeats through the busy answers and returns all 8 bytes.
TEST(Reads, MemoryReadRepeatsWhileBusy) {
  Sim sim({"--module-answer", "6:2"});
  ASSERT_GT(sim.port(), 0);
  Connection conn;
  ASSERT_TRUE(conn.open(sim.port(), 1));
  conn.commands.setUnits(kSimUnits);
  auto memory = conn.commands.readModuleMemory(1, 0x100, 8);
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->size(), 8u);
}

}  // namespace
}  // namespace orv
