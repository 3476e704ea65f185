// The server session of both programs against the real chassis-sim.
#include "frame/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "frame/md2.h"
#include "frame/tests/recorders.h"
#include "frame/tests/sim_process.h"

namespace {
using orv::DeviceLink;
using orv::LinkVariant;
using orv::MessageKind;
using orv::testing::SimProcess;

using orv::testing::RecordingOperator;
using RecordingView = orv::testing::RecordingSessionView;

// Takes the module number from the record, as the remultiplexer identification does for the
// modules it accepts.
void identifyByNumber(orv::MuxdeskSession& s, orv::ByteView info) {
  // The shown number is plain decimal, so module 1 shows as "1", the text the login test expects.
  s.moduleNumber = info[orv::module_info::kModuleNumber];
  s.shownModuleNumber = std::to_string(s.moduleNumber);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process, shared by its tests and removed in TearDown; the log opened here is
    // what logText reads.
    dir = std::filesystem::temp_directory_path() / ("orv-session-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    log.openLog(dir);
    reporter.setOperator(&op);
    // Short pauses keep the waits on busy and accepted answers to milliseconds.
    session.timing().acceptedPauseMs = 5;
    session.timing().busyPauseMs = 5;
    session.timing().tableReadPauseMs = 1;
    session.timing().setbenchAcceptedPauseMs = 5;
    session.timing().setbenchBusyPauseMs = 5;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  bool openMuxdesk(const SimProcess& sim, orv::MuxdeskSession& s, const std::string& slot = "1",
                   const std::string& password = "orv") {
    // The five connection texts: host, port, slot, user name and password.
    s.params = {"127.0.0.1", sim.portText(), slot, "operator", password};
    return session.openMuxdesk(s, view, identifyByNumber);
  }
  std::string logText() {
    std::ifstream in(dir / "Report_log.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir;
  orv::EventLog log;
  // Members are built in declaration order, so log exists before the reporter takes it, and link
  // and reporter exist before the session; reordering these lines would hand over unbuilt objects.
  orv::Reporter reporter{log, orv::MessageCatalogue(orv::Program::Muxdesk, orv::UiLanguage::English)};
  RecordingOperator op;
  RecordingView view;
  DeviceLink link{LinkVariant::Muxdesk};
  orv::Session session{link, reporter};
};

TEST_F(SessionTest, MuxdeskLogsInReadsTheModuleAndTakesTheBus) {
  SimProcess sim;
  orv::MuxdeskSession s;
  ASSERT_TRUE(openMuxdesk(sim, s));
  EXPECT_EQ(view.connected, 1);
  EXPECT_EQ(view.previousScan, 1);
  EXPECT_TRUE(s.busTaken);
  EXPECT_EQ(s.shownModuleNumber, "1");
  EXPECT_GT(s.moduleInfo.size(), 81u);
  EXPECT_EQ(s.tableBlock.size(), orv::kTableBlockSize);
  // The bus step sets the status line once, with English message 50.
  EXPECT_EQ(op.status, std::vector<std::string>{"Acquire data bus..."});
  // The connection texts of the measuring program's block.
  EXPECT_EQ(std::string(s.ratewatch.bytes.begin() + 8, s.ratewatch.bytes.begin() + 17), "127.0.0.1");
  EXPECT_EQ(s.ratewatch.bytes[145], 'o');
  EXPECT_EQ(s.ratewatch.bytes[225], 'o');
  EXPECT_TRUE(op.shown.empty());
}

TEST_F(SessionTest, MuxdeskRefusals) {
  SimProcess sim;
  {  // slot "01" names module 1 in another spelling: no connected state and no report
    orv::MuxdeskSession s;
    EXPECT_FALSE(openMuxdesk(sim, s, "01"));
    EXPECT_EQ(view.connected, 0);
    EXPECT_TRUE(op.shown.empty());
  }
  // The fixture's link may still be open after the refused attempt, so it is closed before the
  // next login.
  link.close();
  {  // wrong password: the server's "command failed" is reported as message 16
    orv::MuxdeskSession s;
    EXPECT_FALSE(openMuxdesk(sim, s, "1", "wrong"));
    ASSERT_EQ(op.shown.size(), 1u);
    EXPECT_EQ(op.shown[0].title, "Init Device");
    EXPECT_EQ(op.shown[0].text, "Command Failed ");
    EXPECT_EQ(op.shown[0].kind, MessageKind::Error);
    // A reported error also sets the reporter's abort flag and adds a log entry marked with "!!!".
    EXPECT_TRUE(reporter.abortFlag());
    EXPECT_NE(logText().find("\r\n!!!Command Failed "), std::string::npos);
  }
}

TEST_F(SessionTest, MuxdeskServerNotRunning) {
  orv::MuxdeskSession s;
  // Nothing is expected to listen on port 1, so the connection fails, the operator sees the
  // connection message and the main window is asked to close.
  s.params = {"127.0.0.1", "1", "1", "operator", "orv"};
  EXPECT_FALSE(session.openMuxdesk(s, view, identifyByNumber));
  ASSERT_EQ(op.shown.size(), 1u);
  EXPECT_EQ(op.shown[0].title, "Set connection");
  EXPECT_EQ(op.shown[0].text, "Server not running ");
  EXPECT_EQ(view.closed, 1);
}

// Device errors at the three login steps, each reported with its message.
TEST_F(SessionTest, MuxdeskStatusTable) {
  const struct {
    const char* command;
    int result;
    const char* text;
  } cases[] = {{"0x10", 3, "Device Fauilure "}, {"0x11", 102, "Device not connected "},
               {"0x21", 103, "Read Data Time Out "}, {"0x21", 4, "Wrong Command Type"}};
  for (const auto& c : cases) {
    // The simulator answers the named command with the given result code. A fresh simulator per
    // case means a fresh port, and the closed link and cleared messages keep each case's checks to
    // its own attempt.
    SimProcess sim({"--result", std::string(c.command) + ":" + std::to_string(c.result)});
    link.close();
    op.shown.clear();
    orv::MuxdeskSession s;
    EXPECT_FALSE(openMuxdesk(sim, s));
    ASSERT_EQ(op.shown.size(), 1u) << c.command;
    EXPECT_EQ(op.shown[0].text, c.text) << c.command;
  }
}

TEST_F(SessionTest, MuxdeskBusyAndAcceptedAreWaitedOut) {
  // With these flags the simulator does not answer the login commands and the bus command at once;
  // the session must still end with the bus taken.
  SimProcess sim({"--busy", "0x10:2", "--busy", "0x11:2", "--result", "0x21:1:2", "--busy", "0x81:2"});
  orv::MuxdeskSession s;
  EXPECT_TRUE(openMuxdesk(sim, s));
  EXPECT_TRUE(s.busTaken);
}

TEST_F(SessionTest, MuxdeskLinkFailureIsLoggedWithTheCommand) {
  SimProcess sim({"--close-after", "2"});
  // 100'000 microseconds bounds each wait to 0.1 s, so the dropped connection is noticed quickly.
  link.setWaitTimeoutUs(100'000);
  orv::MuxdeskSession s;
  EXPECT_FALSE(openMuxdesk(sim, s));
  // The log entry names the command that was in progress when the link failed.
  EXPECT_NE(logText().find("\r\n**Нарушение параметров INet.Socket error_NCMD_LOGIN_TRY**"), std::string::npos)
      << logText();
}

// A bus held by another client is not ours: the session waits a bounded time, then reports.
TEST_F(SessionTest, BusHeldByAnotherClient) {
  SimProcess sim;
  DeviceLink other(LinkVariant::Muxdesk);
  orv::Session otherSession(other, reporter);
  orv::MuxdeskSession first;
  first.params = {"127.0.0.1", sim.portText(), "1", "operator", "orv"};
  RecordingView otherView;
  // The other session takes the bus for module 1 first.
  ASSERT_TRUE(otherSession.openMuxdesk(first, otherView, identifyByNumber));

  // Three repeats bound how long the refused attempt waits for the held bus.
  session.timing().busyRepeatLimit = 3;
  orv::MuxdeskSession s;
  EXPECT_FALSE(openMuxdesk(sim, s));
  EXPECT_FALSE(s.busTaken);
  EXPECT_EQ(view.connected, 0);
  ASSERT_FALSE(op.shown.empty());
  EXPECT_EQ(op.shown.back().kind, MessageKind::Error);

  // Once released, it can be taken.
  ASSERT_EQ(otherSession.releaseBus(1, first.busTaken), 0);
  EXPECT_FALSE(first.busTaken);
  bool taken = false;
  EXPECT_EQ(session.takeBus(1, taken), 0);
  EXPECT_TRUE(taken);
}

TEST_F(SessionTest, SetbenchSession) {
  SimProcess sim;
  DeviceLink set(LinkVariant::Setbench);
  orv::Reporter setReporter{log, orv::MessageCatalogue(orv::Program::Setbench, orv::UiLanguage::English)};
  setReporter.setOperator(&op);
  orv::Session s(set, setReporter);
  // Copies the fixture's shortened pauses into this session.
  s.timing() = session.timing();
  bool bus = false;
  auto ok = s.openSetbench({"127.0.0.1", sim.portText(), "1", "operator", "orv"}, bus);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.moduleNumber, 1);
  EXPECT_TRUE(bus);

  DeviceLink set2(LinkVariant::Setbench);
  orv::Session s2(set2, setReporter);
  s2.timing() = session.timing();
  bool bus2 = false;
  auto refused = s2.openSetbench({"127.0.0.1", sim.portText(), "1", "operator", "bad"}, bus2);
  // A wrong password gives kCommandFailed and leaves the bus flag false.
  EXPECT_EQ(refused.status, orv::link_status::kCommandFailed);
  EXPECT_FALSE(bus2);

  DeviceLink set3(LinkVariant::Setbench);
  orv::Session s3(set3, setReporter);
  bool bus3 = false;
  auto down = s3.openSetbench({"127.0.0.1", "1", "1", "operator", "orv"}, bus3);
  EXPECT_EQ(down.status, orv::link_status::kTransportFailure);
  // Setbench's catalogue words the connection failure differently from Muxdesk's.
  EXPECT_EQ(op.shown.back().text, "Server no run");
}

// The commands the simulator received, by name, from its trace.
std::vector<std::string> commandsIn(const std::filesystem::path& trace) {
  std::vector<std::string> names;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions turns a malformed line into a non-object, which is skipped; only
    // entries marked as received by the simulator are kept, in order.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("dir", "") == "in") names.push_back(j.value("name", ""));
  }
  return names;
}

// A challenge shorter than 8 bytes: Setbench ends the identification with 105 and sends no login
// built on padding; Muxdesk sends no login and goes on to the module's record.
TEST_F(SessionTest, ShortChallenge) {
  const std::filesystem::path setTrace = dir / "set.jsonl", muxTrace = dir / "mux.jsonl";
  {
    // Each simulator lives in its own block, so it is stopped before its trace is read.
    SimProcess sim({"--cut", "NCMD_LOGIN_GETINFO:4", "--trace", setTrace.string()});
    DeviceLink set(LinkVariant::Setbench);
    orv::Reporter setReporter{log, orv::MessageCatalogue(orv::Program::Setbench, orv::UiLanguage::English)};
    orv::Session s(set, setReporter);
    s.timing() = session.timing();
    bool bus = false;
    const auto r = s.openSetbench({"127.0.0.1", sim.portText(), "1", "operator", "orv"}, bus);
    // The cut challenge ends Setbench's identification with status 105 and no bus.
    EXPECT_EQ(r.status, 105);
    EXPECT_FALSE(bus);
  }
  EXPECT_EQ(commandsIn(setTrace), std::vector<std::string>{"NCMD_LOGIN_GETINFO"});
  {
    SimProcess sim({"--cut", "NCMD_LOGIN_GETINFO:4", "--trace", muxTrace.string()});
    orv::MuxdeskSession s;
    // The result is not checked; only the commands in the trace matter.
    openMuxdesk(sim, s);  // the simulator serves nothing to a connection that has not logged in
  }
  const auto mux = commandsIn(muxTrace);
  ASSERT_FALSE(mux.empty());
  EXPECT_EQ(mux.front(), "NCMD_LOGIN_GETINFO");
  EXPECT_EQ(std::count(mux.begin(), mux.end(), "NCMD_LOGIN_TRY"), 0);
  // Muxdesk skips the login yet still asks for the module's configuration.
  EXPECT_NE(std::find(mux.begin(), mux.end(), "CFG_GET"), mux.end());
}

TEST(LoginBlock, LayoutAndDigest) {
  const std::uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The user name fills bytes 0 to 7, zeros follow up to byte 31, and the MD2 digest starts at
  // byte 32.
  auto block = orv::buildLoginBlock("operator", "", challenge);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 8), "operator");
  for (std::size_t i = 8; i < 32; ++i) EXPECT_EQ(block[i], 0) << i;
  // An empty password: the digest of the challenge alone.
  auto digest = orv::md2(challenge);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), block.begin() + 32));
  auto withPassword = orv::buildLoginBlock("operator", "orv", challenge);
  // With a password the digest covers its bytes followed by the 8 challenge bytes, here 3 + 8 = 11
  // bytes.
  orv::Bytes message{'o', 'r', 'v', 1, 2, 3, 4, 5, 6, 7, 8};
  auto expected = orv::md2(message);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), withPassword.begin() + 32));
}

TEST(RatewatchBlockTest, TextsThatDoNotFitStayEmpty) {
  orv::RatewatchBlock b;
  // Port "1234567" is 7 bytes, one more than its field, so setConnection returns false and leaves
  // the port field zero while the host is still written; the block size stays fixed.
  EXPECT_FALSE(b.setConnection({"h", "1234567", "1", "u", "p"}));  // port field holds 6 bytes
  EXPECT_EQ(b.bytes.size(), 24980u);
  EXPECT_EQ(b.bytes[136], 0);
  EXPECT_EQ(b.bytes[8], 'h');
}

}  // namespace
