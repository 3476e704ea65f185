// The device link against the real chassis-sim, its faults switched on by flags.
#include "frame/device_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "frame/session.h"
#include "frame/tests/sim_process.h"
#include "frame/wait.h"

namespace {
using orv::DeviceLink;
using orv::LinkVariant;
using orv::testing::SimProcess;
namespace st = orv::link_status;

// Connects a link with short time-outs so the slow cases run in milliseconds.
void connectFast(DeviceLink& link, const SimProcess& sim, long waitUs = 300'000, int pauseMs = 5) {
  ASSERT_TRUE(sim.running());
  ASSERT_EQ(link.connect("127.0.0.1", static_cast<std::uint16_t>(sim.port())), 0);
  link.setWaitTimeoutUs(waitUs);
  link.setResendPauseMs(pauseMs);
}

void login(DeviceLink& link) {
  auto r = link.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode);
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.payload().size(), 8u);
  orv::Bytes challenge(r.payload().begin(), r.payload().begin() + 8);
  auto block = orv::buildLoginBlock("operator", "orv", challenge);
  ASSERT_EQ(link.exchange(orv::NCMD_LOGIN_TRY, orv::kServerSubCode, block).status, 0);
}

// The unit list query: the module controller at 0xFD, the read operation.
orv::Bytes unitListCommand() { return orv::ModuleCommand{orv::kTargetUnitList, 1, 0, 0, 0, {}}.encode(); }

std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string();
}

// The frames chassis-sim received, in order, as (command, sub-code).
std::vector<std::pair<int, int>> framesReceived(const std::string& tracePath) {
  std::vector<std::pair<int, int>> frames;
  std::ifstream in(tracePath);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("dir", "") == "in") frames.emplace_back(j.value("command", -1), j.value("sub", -1));
  }
  return frames;
}

TEST(DeviceLink, ConnectFailures) {
  DeviceLink link(LinkVariant::Muxdesk);
  EXPECT_EQ(link.connect("no-such-host.invalid", 7000), -1);
  EXPECT_EQ(link.connect("127.0.0.1", 1), -1);  // nothing listens on port 1
  EXPECT_FALSE(link.isOpen());
}

// The server's result code in byte 5 as each variant reports it.
TEST(DeviceLink, ServerResultCodesPerVariant) {
  const struct {
    int result;
    int muxdesk;
    int setbench;
  } cases[] = {
      {0, 0, 0}, {1, 1, st::kBusy}, {2, 2, st::kWrongFormat}, {3, 3, 3}, {4, 4, 0},
      {101, 101, 101}, {102, 102, 102}, {103, 103, 103}, {7, 7, 0},
  };
  for (const auto& c : cases) {
    SimProcess sim({"--result", "0x20:" + std::to_string(c.result)});
    for (auto variant : {LinkVariant::Muxdesk, LinkVariant::Setbench}) {
      DeviceLink link(variant);
      connectFast(link, sim);
      login(link);
      auto r = link.exchange(orv::NCMD_STATUS_GET, 1);
      EXPECT_EQ(r.status, variant == LinkVariant::Muxdesk ? c.muxdesk : c.setbench)
          << "result " << c.result << (variant == LinkVariant::Muxdesk ? " muxdesk" : " setbench");
      EXPECT_TRUE(r.hasReply());
    }
  }
}

// The module's answer code (payload byte 0 of a module command reply) as each variant reports it.
TEST(DeviceLink, ModuleAnswerCodesPerVariant) {
  const struct {
    int answer;
    int muxdesk;
    int setbench;
  } cases[] = {{1, 6, 6}, {2, 4, 4}, {3, 8, 8}, {4, 7, 7}, {5, 3, 3}, {6, 2, 2}, {7, 1, 0}, {8, 5, 5},
               // An answer code the module does not define is a failure in both variants.
               {9, 9, 9}, {0x40, 0x40, 0x40}};
  for (const auto& c : cases) {
    SimProcess sim({"--module-answer", std::to_string(c.answer)});
    for (auto variant : {LinkVariant::Muxdesk, LinkVariant::Setbench}) {
      DeviceLink link(variant);
      connectFast(link, sim);
      login(link);
      auto r = link.exchange(orv::NCMD_MODULE_CMD, 1, unitListCommand());
      EXPECT_EQ(r.status, variant == LinkVariant::Muxdesk ? c.muxdesk : c.setbench) << "answer " << c.answer;
    }
  }
}

TEST(DeviceLink, ModuleCommandLengthFieldAndUnitList) {
  SimProcess sim;
  DeviceLink mux(LinkVariant::Muxdesk);
  connectFast(mux, sim);
  login(mux);
  auto r = mux.exchange(orv::NCMD_MODULE_CMD, 1, unitListCommand());
  ASSERT_EQ(r.status, 0);
  // Muxdesk counts the header in the length field of a module command reply.
  EXPECT_EQ(orv::readLe16(r.frame(), 6), r.replySize);
  EXPECT_FALSE(r.answerData().empty());

  DeviceLink set(LinkVariant::Setbench);
  connectFast(set, sim);
  login(set);
  auto s = set.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode);
  EXPECT_EQ(orv::readLe16(s.frame(), 6), s.replySize);  // Setbench: bytes received
}

TEST(DeviceLink, SplitRepliesArriveWhole) {
  // Configuration replies in 5-byte pieces (the header itself split), the table block in pieces
  // of 1,000 bytes.
  SimProcess sim({"--segment", "0x21:5", "--table-segment", "1000", "--segment-pause", "2"});
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim);
  login(link);
  auto r = link.exchange(orv::NCMD_TABLE_READ, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.payload().size(), orv::kTableBlockSize);
  auto c = link.exchange(orv::CFG_GET, 1);
  ASSERT_EQ(c.status, 0);
  EXPECT_GT(c.payload().size(), 81u);
}

TEST(DeviceLink, ShortReplyIsDeviceFailure) {
  SimProcess sim({"--short", "0x21"});
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim, 100'000);
  login(link);
  auto r = link.exchange(orv::CFG_GET, 1);
  EXPECT_EQ(r.status, st::kDeviceFailure);
  EXPECT_FALSE(r.hasReply());
  // The link stays usable for the next exchange.
  EXPECT_EQ(link.exchange(orv::NCMD_STATUS_GET, 1).status, 0);
}

// A reply that announces more than the receive buffer holds is refused without writing past it,
// and the link is clean for the next exchanges, also when the refused frame is still arriving in
// pieces after the header (a length of 40,000 reads negative in the signed field).
TEST(DeviceLink, OversizedReplyIsDeviceFailure) {
  const struct {
    const char* name;
    std::vector<std::string> flags;
  } cases[] = {
      {"32767 bytes at once", {"--oversize", "0x21:1"}},
      {"32767 bytes in pieces", {"--oversize", "0x21:1", "--segment", "0x21:8192", "--segment-pause", "100"}},
      {"40000 bytes in pieces",
       {"--oversize", "0x21:1", "--oversize-bytes", "40000", "--segment", "0x21:10000", "--segment-pause", "100"}},
  };
  for (const auto& c : cases) {
    SimProcess sim(c.flags);
    for (auto variant : {LinkVariant::Muxdesk, LinkVariant::Setbench}) {
      SCOPED_TRACE(std::string(c.name) + (variant == LinkVariant::Muxdesk ? ", muxdesk" : ", setbench"));
      DeviceLink link(variant);
      connectFast(link, sim);
      login(link);
      auto r = link.exchange(orv::CFG_GET, 1);
      EXPECT_EQ(r.status, st::kDeviceFailure);
      EXPECT_FALSE(r.hasReply());
      for (int i = 0; i < 4; ++i) {
        const std::uint8_t command = i % 2 ? orv::NCMD_STATUS_GET : orv::CFG_GET;
        auto next = link.exchange(command, 1);
        EXPECT_EQ(next.status, 0) << "exchange " << i + 1 << " after the refused reply";
        ASSERT_TRUE(next.hasReply());
        EXPECT_EQ(next.frame()[4], command);
      }
    }
  }
}

// After a late, duplicated or unanswered request each following exchange gets its own reply:
// the duplicate left by a re-send or by the server is dropped, never taken for the next answer.
TEST(DeviceLink, EveryExchangeGetsItsOwnReplyAfterAFault) {
  const auto module = unitListCommand();
  struct Step {
    std::uint8_t command;
    std::uint8_t subCode;
  };
  const Step cfg{orv::CFG_GET, 1}, status{orv::NCMD_STATUS_GET, 1}, unit{orv::NCMD_MODULE_CMD, 1};
  const struct {
    const char* name;
    LinkVariant variant;
    std::vector<std::string> flags;
    Step fault;
    std::vector<Step> next;
    std::uint64_t sendsOfFault;  // how often the faulty request went out
  } cases[] = {
      {"late CFG_GET, muxdesk", LinkVariant::Muxdesk, {"--delay", "0x21:450"}, cfg, {status, unit, status}, 2},
      {"late CFG_GET, setbench", LinkVariant::Setbench, {"--delay", "0x21:450"}, cfg, {status, unit, status}, 2},
      {"late module command, muxdesk", LinkVariant::Muxdesk, {"--delay", "0x83:450"}, unit, {cfg, status, cfg}, 2},
      {"stale module reply, muxdesk", LinkVariant::Muxdesk, {"--stale", "0x83:1"}, unit, {cfg, status, cfg}, 1},
      {"stale module reply, setbench", LinkVariant::Setbench, {"--stale", "0x83:1"}, unit, {unit, unit, cfg}, 1},
      {"stale CFG_GET, setbench", LinkVariant::Setbench, {"--stale", "0x21:1"}, cfg, {unit, status, unit}, 1},
      {"unanswered STATUS_GET, muxdesk", LinkVariant::Muxdesk, {"--silent", "0x20:1"}, status, {cfg, status, unit}, 2},
      {"unanswered module command, setbench", LinkVariant::Setbench, {"--silent", "0x83:1"}, unit, {unit, cfg, unit}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.flags);
    DeviceLink link(c.variant);
    connectFast(link, sim);
    login(link);
    auto send = [&](const Step& step) {
      return link.exchange(step.command, step.subCode,
                           step.command == orv::NCMD_MODULE_CMD ? orv::ByteView(module) : orv::ByteView{});
    };
    const auto before = link.framesSent();
    auto r = send(c.fault);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.hasReply());
    EXPECT_EQ(r.frame()[4], c.fault.command);
    EXPECT_EQ(link.framesSent() - before, c.sendsOfFault);
    for (std::size_t i = 0; i < c.next.size(); ++i) {
      auto n = send(c.next[i]);
      EXPECT_EQ(n.status, 0) << "exchange " << i + 1 << " after the fault";
      ASSERT_TRUE(n.hasReply());
      EXPECT_EQ(n.frame()[4], c.next[i].command) << "exchange " << i + 1 << " got another command's reply";
      if (c.next[i].command == orv::CFG_GET) {
        EXPECT_GT(n.payload().size(), 81u);  // a ModuleInfo
      }
      if (c.next[i].command == orv::NCMD_MODULE_CMD) {
        EXPECT_FALSE(n.answerData().empty());
      }
    }
  }
}

// The challenge of a re-sent NCMD_LOGIN_GETINFO is no longer the server's: the login that
// follows is refused, and the link says so instead of handing over the duplicate challenge reply.
TEST(DeviceLink, LoginAfterALateChallengeReportsTheServersAnswer) {
  SimProcess sim({"--delay", "0x10:450"});
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim, 300'000, 5);
  auto r = link.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(link.framesSent(), 2u);
  orv::Bytes challenge(r.payload().begin(), r.payload().begin() + 8);
  auto login = link.exchange(orv::NCMD_LOGIN_TRY, orv::kServerSubCode,
                             orv::buildLoginBlock("operator", "orv", challenge));
  EXPECT_EQ(login.status, st::kCommandFailed);
  ASSERT_TRUE(login.hasReply());
  EXPECT_EQ(login.frame()[4], orv::NCMD_LOGIN_TRY);
  EXPECT_GE(link.framesDropped(), 1u);
}

TEST(DeviceLink, SetbenchSequenceNumbers) {
  SimProcess sim;
  DeviceLink link(LinkVariant::Setbench);
  connectFast(link, sim);
  EXPECT_EQ(link.sequence(), 0u);
  auto r = link.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode);
  EXPECT_EQ(orv::readLe32(r.frame(), 8), 0u);  // echoed
  EXPECT_EQ(link.sequence(), 1u);
  link.setSequence(0xFFFFFFFEu);
  r = link.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode);
  EXPECT_EQ(orv::readLe32(r.frame(), 8), 0xFFFFFFFEu);
  EXPECT_EQ(link.sequence(), 0u);  // 0xFFFFFFFF is never sent
}

TEST(DeviceLink, SilentServerExhaustsTheBudget) {
  SimProcess sim({"--silent", "0x20"});
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim);
  login(link);
  link.setWaitTimeoutUs(1'000);
  link.setResendPauseMs(0);
  auto r = link.exchange(orv::NCMD_STATUS_GET, 1);
  EXPECT_EQ(r.status, st::kTransportFailure);
  EXPECT_FALSE(r.hasReply());
  EXPECT_EQ(link.framesSent(), 2u + 101u);  // login, then 101 sends
}

TEST(DeviceLink, ClosedConnectionFails) {
  SimProcess sim({"--close-after", "2"});
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim, 200'000, 5);
  EXPECT_EQ(link.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode).status, 0);
  auto r = link.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode);
  EXPECT_EQ(r.status, st::kTransportFailure);
  EXPECT_FALSE(r.hasReply());
}

TEST(DeviceLink, SubCodeOffsetAppliesToBusCommandsOnly) {
  std::string trace = tempPath("orv-offset-trace");
  SimProcess sim({"--trace", trace});
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim);
  login(link);
  link.setSubCodeOffset(2);
  link.exchange(orv::NCMD_BUS_TAKE, 3);
  link.exchange(orv::NCMD_STATUS_GET, 3);
  link.exchange(orv::NCMD_BUS_FREE, 3);
  sim.stop();
  auto frames = framesReceived(trace);
  ASSERT_GE(frames.size(), 3u);
  std::vector<std::pair<int, int>> last(frames.end() - 3, frames.end());
  EXPECT_EQ(last, (std::vector<std::pair<int, int>>{{0x81, 1}, {0x20, 3}, {0x82, 1}}));
  std::filesystem::remove(trace);
}

TEST(DeviceLink, ClosingFlag) {
  SimProcess sim;
  DeviceLink mux(LinkVariant::Muxdesk);
  connectFast(mux, sim);
  mux.closingFlag() = true;
  EXPECT_EQ(mux.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode).status, st::kTransportFailure);
  EXPECT_EQ(mux.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode).status, st::kTransportFailure);
  EXPECT_TRUE(mux.closingFlag());  // it stays set: no later exchange may start
  EXPECT_FALSE(mux.isOpen());
  EXPECT_EQ(mux.framesSent(), 0u);

  DeviceLink set(LinkVariant::Setbench);
  connectFast(set, sim);
  int terminations = 0;
  set.setTerminateRequest([&] { ++terminations; });
  set.closingFlag() = true;
  EXPECT_EQ(set.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode).status, st::kTransportFailure);
  EXPECT_EQ(set.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode).status, st::kTransportFailure);
  EXPECT_TRUE(set.closingFlag());  // Setbench's stays set
  EXPECT_FALSE(set.isOpen());
  EXPECT_EQ(terminations, 2);
  EXPECT_EQ(set.framesSent(), 0u);
}

// The window closes while an exchange waits between re-sends: that exchange ends without another
// send, the socket closes as it returns, and a caller unwinding after it puts nothing on the wire.
TEST(DeviceLink, ClosingDuringAnExchangeClosesTheSocket) {
  for (auto variant : {LinkVariant::Muxdesk, LinkVariant::Setbench}) {
    SCOPED_TRACE(variant == LinkVariant::Muxdesk ? "muxdesk" : "setbench");
    SimProcess sim({"--silent", "0x20"});
    DeviceLink link(variant);
    connectFast(link, sim, 50'000, 20);
    login(link);
    bool closed = false;
    orv::setEventPump([&] {
      if (!closed && link.busy()) {
        closed = true;
        link.closingFlag() = true;
      }
    });
    const auto before = link.framesSent();
    auto r = link.exchange(orv::NCMD_STATUS_GET, 1);
    orv::setEventPump({});
    EXPECT_TRUE(closed);
    EXPECT_EQ(r.status, st::kTransportFailure);
    EXPECT_EQ(link.framesSent() - before, 1u);
    EXPECT_FALSE(link.isOpen());
    EXPECT_TRUE(link.closingFlag());
    EXPECT_EQ(link.exchange(orv::NCMD_STATUS_GET, 1).status, st::kTransportFailure);
    EXPECT_EQ(link.framesSent() - before, 1u);
  }
}

// A timer that fires during the pause between re-sends must not put a second request on the
// wire in the middle of the first exchange.
TEST(DeviceLink, NestedExchangeIsRefused) {
  std::string trace = tempPath("orv-nested-trace");
  SimProcess sim({"--delay", "300", "--trace", trace});
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim, 20'000, 20);
  int nested = 0, refused = 0;
  orv::setEventPump([&] {
    if (nested++ == 0) {
      auto r = link.exchange(orv::NCMD_STATUS_GET, 1);
      if (r.status == st::kTransportFailure && !r.hasReply()) ++refused;
    }
  });
  auto r = link.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode);
  orv::setEventPump({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(refused, 1);
  sim.stop();
  // Only the re-sends of the first request reached the server.
  auto frames = framesReceived(trace);
  EXPECT_GE(frames.size(), 2u);
  for (const auto& f : frames) EXPECT_EQ(f.first, orv::NCMD_LOGIN_GETINFO);
  std::filesystem::remove(trace);
}

}  // namespace

namespace {

// A run of module commands whose answers tell each other apart, and some that do not: two equal
// write acknowledgements, and a refused write right after an accepted one.
std::vector<orv::Bytes> mixedModuleCommands() {
  using orv::ModuleCommand;
  constexpr std::uint8_t main = 0x11;
  return {
      unitListCommand(),
      ModuleCommand{main, 1, 0x01, 0x38, 1, {}}.encode(),           // firmware register
      ModuleCommand{main, 0xFF, 0x10, 0x50, 1, {0x01}}.encode(),    // accepted
      ModuleCommand{main, 0xFF, 0x10, 0x50, 2, {0x01}}.encode(),    // count and data differ: refused
      ModuleCommand{main, 0xFF, 0x10, 0x50, 1, {0x02}}.encode(),    // accepted
      ModuleCommand{main, 0xFF, 0x11, 0x50, 1, {0x04}}.encode(),    // accepted, the same answer again
      ModuleCommand{main, 1, 0x10, 0x50, 2, {}}.encode(),           // 02 04
      ModuleCommand{main, 1, 0x10, 0x38, 4, {}}.encode(),           // flash card
      ModuleCommand{main, 3, 0, 0, 0, {}}.encode(),                 // version text
      ModuleCommand{main, 1, 0x01, 0x38, 1, {}}.encode(),
  };
}

struct ModuleAnswer {
  int status;
  orv::Bytes payload;
  bool operator==(const ModuleAnswer&) const = default;
};

std::vector<ModuleAnswer> answersOf(const std::vector<std::string>& flags, std::uint64_t* dropped = nullptr) {
  SimProcess sim(flags);
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim, 2'000'000, 5);
  login(link);
  std::vector<ModuleAnswer> answers;
  for (const auto& command : mixedModuleCommands()) {
    auto r = link.exchange(orv::NCMD_MODULE_CMD, 1, command);
    answers.push_back({r.status, orv::Bytes(r.payload().begin(), r.payload().end())});
  }
  if (dropped) *dropped = link.framesDropped();
  return answers;
}

}  // namespace

// Muxdesk's frames carry one constant tag and a module's answer echoes nothing of its command, so
// a late copy of a module reply can only be told from the next answer by what follows it. Every
// module command must still get its own answer: the same answers as from a server without copies.
TEST(DeviceLink, ALateCopyOfAModuleReplyNeverAnswersTheNextModuleCommand) {
  const auto reference = answersOf({});
  ASSERT_EQ(reference.size(), mixedModuleCommands().size());
  ASSERT_EQ(reference[3].status, 5);  // the refused write: bad command parameter
  ASSERT_EQ(reference[6].payload.size(), 8u);
  const struct {
    const char* name;
    std::vector<std::string> flags;
    std::uint64_t copies;  // copies that met a later exchange
  } cases[] = {
      {"copy of the unit list", {"--stale", "0x83:1"}, 1},
      {"copy of the accepted write before the refused one", {"--stale", "0x83:3"}, 3},
      {"a copy of every reply", {"--stale", "0x83"}, reference.size() - 1},
      {"copies long after their reply", {"--stale", "0x83", "--stale-gap", "150"}, reference.size() - 1},
      {"copies right behind their reply", {"--stale", "0x83", "--stale-gap", "0"}, reference.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t dropped = 0;
    const auto answers = answersOf(c.flags, &dropped);
    ASSERT_EQ(answers.size(), reference.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].status, reference[i].status) << "command " << i + 1;
      EXPECT_EQ(answers[i].payload, reference[i].payload) << "command " << i + 1;
    }
    EXPECT_EQ(dropped, c.copies);
  }
}

// However many sends the budget still allows, a silent server is given up once the overall bound
// has passed since the first send; with the protocol's timings that is 30 s, not 101 x 5.1 s.
TEST(DeviceLink, AnUnansweredRequestIsGivenUpAtTheOverallBound) {
  EXPECT_EQ(DeviceLink::kExchangeBoundMs, 30'000);
  const struct {
    LinkVariant variant;
    long waitUs;
    int boundMs;
  } cases[] = {
      {LinkVariant::Muxdesk, 100'000, 450},
      {LinkVariant::Muxdesk, 300'000, 250},  // the bound falls inside the first wait
      {LinkVariant::Setbench, 100'000, 450},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.boundMs) + " ms bound, " + std::to_string(c.waitUs / 1000) + " ms waits");
    SimProcess sim({"--silent", "0x20"});
    DeviceLink link(c.variant);
    connectFast(link, sim, c.waitUs, 10);
    login(link);
    link.setExchangeBoundMs(c.boundMs);
    const auto before = link.framesSent();
    const auto start = std::chrono::steady_clock::now();
    auto r = link.exchange(orv::NCMD_STATUS_GET, 1);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, st::kTransportFailure);
    EXPECT_GE(took, c.boundMs);
    EXPECT_LT(took, c.boundMs + c.waitUs / 1000 + 1500);  // a wait already running ends first
    const auto sends = link.framesSent() - before;
    EXPECT_GE(sends, 1u);
    EXPECT_LE(sends, static_cast<std::uint64_t>(c.boundMs / (c.waitUs / 1000) + 1));
  }
}

// A signal sets the closing flag from outside the exchange: a wait of five seconds for a silent
// server ends at the next look at the flag, not at its time-out.
TEST(DeviceLink, TheClosingFlagEndsALongWaitWithinItsCheckPeriod) {
  SimProcess sim({"--silent", "0x85"});
  DeviceLink link(LinkVariant::Muxdesk);
  connectFast(link, sim, 5'000'000, 100);
  login(link);
  std::thread signal([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    link.closingFlag() = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = link.exchange(orv::NCMD_TABLE_WRITE, 1, orv::Bytes(16512, 0));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  signal.join();
  EXPECT_EQ(r.status, st::kTransportFailure);
  EXPECT_LT(took, 1200);
  EXPECT_EQ(link.framesSent(), 3u);  // login, one send of the block
  EXPECT_FALSE(link.isOpen());
}
