// The fault flags, each exactly as documented: the link's client side is tested against them.
#include <gtest/gtest.h>

#include <thread>

#include "sim_harness.h"

namespace orv::sim::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Faulty {
  explicit Faulty(std::vector<std::string> args, bool logIn = true) : sim(std::move(args)) {
    EXPECT_TRUE(sim.started()) << sim.errorOutput();
    if (sim.started()) client.connect(sim.port());
    if (logIn) {
      EXPECT_EQ(client.login(), 0);
    }
  }
  // The results of `count` requests of one command, -1 for a missing reply.
  std::vector<int> results(std::uint8_t command, std::uint8_t sub, int count, int timeoutMs = 3000) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
      auto reply = client.exchange(command, sub, {}, kMuxdeskTag, timeoutMs);
      out.push_back(reply ? reply->result() : -1);
    }
    return out;
  }
  SimProcess sim;
  SimClient client;
};

TEST(SimFaults, BusyAndForcedResultsTakeTheFirstRequests) {
  const struct {
    std::vector<std::string> args;
    std::vector<int> cfgGet;  // results of five CFG_GET on slot 1
  } cases[] = {
      {{"--busy", "0x21:2"}, {2, 2, 0, 0, 0}},
      {{"--busy", "CFG_GET:1"}, {2, 0, 0, 0, 0}},
      {{"--busy", "0x20:3"}, {0, 0, 0, 0, 0}},  // another command's busy count
      {{"--result", "0x21:103:1"}, {103, 0, 0, 0, 0}},
      {{"--result", "33:3"}, {3, 3, 3, 3, 3}},
      // Rules take turns: busy first, then the forced result, then the module itself.
      {{"--busy", "0x21:1", "--result", "0x21:101:2"}, {2, 101, 101, 0, 0}},
  };
  for (const auto& c : cases) {
    Faulty f(c.args);
    EXPECT_EQ(f.results(CFG_GET, 1, 5), c.cfgGet) << c.args[0] << " " << c.args[1];
  }
  // A rule for the command comes before one for any command, whatever their order.
  Faulty f({"--result", "any:4:1", "--result", "0x10:102:1"}, false);
  EXPECT_EQ(f.results(NCMD_LOGIN_GETINFO, kServerSubCode, 3), (std::vector<int>{102, 4, 0}));
}

TEST(SimFaults, ForcedRepliesCarryNoPayloadAndEchoTheHeader) {
  Faulty f({"--result", "0x84:103"});
  auto reply = f.client.exchange(NCMD_TABLE_READ, 1, {}, 0xA1B2C3D4);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.command, NCMD_TABLE_READ);
  EXPECT_EQ(reply->result(), 103);
  EXPECT_EQ(reply->header.tag, 0xA1B2C3D4u);
  EXPECT_TRUE(reply->payload.empty());
}

TEST(SimFaults, BusyForAnyCommandCountsPerConnection) {
  Faulty f({"--busy", "2"}, false);
  EXPECT_EQ(f.results(NCMD_LOGIN_GETINFO, kServerSubCode, 3), (std::vector<int>{2, 2, 0}));
  SimClient second(f.sim.port());
  auto reply = second.exchange(NCMD_LOGIN_GETINFO, kServerSubCode);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 2);  // a new connection starts counting afresh
}

TEST(SimFaults, CloseAfterTheNthRequestLeavesItUnanswered) {
  Faulty f({"--close-after", "0x21:2"});
  EXPECT_EQ(f.results(CFG_GET, 1, 1), std::vector<int>{0});
  ASSERT_TRUE(f.client.send(CFG_GET, 1));
  EXPECT_TRUE(f.client.closedByPeer(3000));
  // The next connection counts again.
  SimClient again(f.sim.port());
  ASSERT_EQ(again.login(), 0);
  EXPECT_EQ(again.exchange(CFG_GET, 1)->result(), 0);

  Faulty first({"--close-after", "1"}, false);
  ASSERT_TRUE(first.client.send(NCMD_LOGIN_GETINFO, kServerSubCode));
  EXPECT_TRUE(first.client.closedByPeer(3000));
}

TEST(SimFaults, ShortReplyIsEightBytesOfTheHeader) {
  Faulty f({"--short", "0x21:1"});
  ASSERT_TRUE(f.client.send(CFG_GET, 1));
  const Bytes got = f.client.drain(300);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(readLe32(got, 0), kLinkMagic);
  EXPECT_EQ(got[4], CFG_GET);
  EXPECT_EQ(got[5], 0);
  EXPECT_GT(readLe16(got, 6), 81);  // the length the whole reply would have had
  // Only the first time.
  EXPECT_EQ(f.results(CFG_GET, 1, 1), std::vector<int>{0});
}

TEST(SimFaults, StaleReplyComesTwice) {
  Faulty f({"--stale", "CFG_GET:1", "--stale-gap", "50"});
  auto first = f.client.exchange(CFG_GET, 2);
  ASSERT_TRUE(first);
  // The copy is not yet there when the first reply is, so a client reading what is pending
  // takes one reply and finds the other in front of its next exchange.
  const Bytes pendingNow = f.client.drain(5);
  auto copy = pendingNow.empty() ? f.client.receive(2000) : std::nullopt;
  ASSERT_TRUE(copy) << "copy arrived together with the reply";
  EXPECT_EQ(copy->header.command, CFG_GET);
  EXPECT_EQ(copy->payload, first->payload);
  // The next exchange gets its own reply only.
  auto next = f.client.exchange(CFG_GET, 1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->payload[0], 1);
  EXPECT_TRUE(f.client.drain(100).empty());
}

TEST(SimFaults, SilentRequestIsNeverAnswered) {
  Faulty f({"--silent", "0x21:1"});
  ASSERT_TRUE(f.client.send(CFG_GET, 1));
  EXPECT_FALSE(f.client.receive(300));
  // A repeat is answered, once.
  EXPECT_EQ(f.results(CFG_GET, 1, 1), std::vector<int>{0});
  EXPECT_TRUE(f.client.drain(100).empty());

  Faulty always({"--silent", "CFG_GET"});
  EXPECT_EQ(always.results(CFG_GET, 1, 2, 200), (std::vector<int>{-1, -1}));
  EXPECT_EQ(always.results(NCMD_STATUS_GET, 1, 1), std::vector<int>{0});
}

TEST(SimFaults, DelayHoldsBackTheReply) {
  Faulty f({"--delay", "0x21:300"});
  auto start = Clock::now();
  ASSERT_TRUE(f.client.exchange(CFG_GET, 1));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  // A reply still on its way when the client asks again: both come, in order.
  ASSERT_TRUE(f.client.send(CFG_GET, 1, {}, 1));
  ASSERT_TRUE(f.client.send(CFG_GET, 2, {}, 2));
  auto one = f.client.receive(3000);
  auto two = f.client.receive(3000);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->header.tag, 1u);
  EXPECT_EQ(two->header.tag, 2u);
  EXPECT_EQ(two->payload[0], 2);
}

TEST(SimFaults, SegmentSplitsRepliesIntoPieces) {
  Faulty f({"--segment", "0x21:10", "--segment-pause", "20"});
  ASSERT_TRUE(f.client.send(CFG_GET, 1));
  const Bytes got = f.client.drain(200);
  ASSERT_EQ(got.size(), 12u + 96u);
  EXPECT_EQ(readLe16(got, 6), 96);
  EXPECT_EQ(got[12 + 3], 8);
  EXPECT_GE(f.client.pieces().size(), 5u);  // 108 bytes in pieces of 10, 20 ms apart
  // Other commands keep coming whole.
  ASSERT_TRUE(f.client.send(NCMD_STATUS_GET, 1));
  EXPECT_EQ(f.client.drain(200).size(), 12u + 8u);
  EXPECT_EQ(f.client.pieces().size(), 1u);
}

TEST(SimFaults, ModuleAnswerIsForcedAfterLoginOnly) {
  Faulty f({"--module-answer", "6:2"}, false);
  const ModuleCommand read = registerRead(0x11, 0x3801, 1);
  auto before = f.client.moduleCommand(1, read);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->result(), link_status::kCommandFailed);
  ASSERT_EQ(f.client.login(), 0);
  std::vector<int> codes;
  for (int i = 0; i < 3; ++i) {
    auto reply = f.client.moduleCommand(1, read);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), 0);
    codes.push_back(reply->payload.at(0));
    EXPECT_EQ(reply->payload.size(), codes.back() == 6 ? 6u : 7u);
  }
  EXPECT_EQ(codes, (std::vector<int>{6, 6, 0}));
}

TEST(SimFaults, AcceptedAnswerCarriesTheCommandOutAndOthersDoNot) {
  Faulty accepted({"--module-answer", "7:1"});
  auto reply = accepted.client.moduleCommand(1, registerWrite(0x11, 0x5001, {0x05}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload.at(0), 7);
  auto back = accepted.client.moduleCommand(1, registerRead(0x11, 0x5001, 1));
  EXPECT_EQ(back->payload.at(0), 0);
  EXPECT_EQ(back->payload.at(6), 0x05);

  Faulty refused({"--module-answer", "3:1"});
  reply = refused.client.moduleCommand(1, registerWrite(0x11, 0x5001, {0x05}));
  EXPECT_EQ(reply->payload.at(0), 3);
  back = refused.client.moduleCommand(1, registerRead(0x11, 0x5001, 1));
  EXPECT_EQ(back->payload.at(6), 0x00);
}

// A write fault takes only writes to its register, only as often as it says; reads and other
// registers are served.
TEST(SimFaults, WriteFaultRefusesWritesToOneRegister) {
  Faulty f({"--write-fault", "0x5001:3:2"});
  std::vector<int> codes;
  for (int i = 0; i < 3; ++i) {
    auto reply = f.client.moduleCommand(1, registerWrite(0x11, 0x5001, {static_cast<std::uint8_t>(i + 1)}));
    ASSERT_TRUE(reply);
    codes.push_back(reply->payload.at(0));
  }
  EXPECT_EQ(codes, (std::vector<int>{3, 3, 0}));
  auto back = f.client.moduleCommand(1, registerRead(0x11, 0x5001, 1));
  EXPECT_EQ(back->payload.at(0), 0);
  EXPECT_EQ(back->payload.at(6), 0x03);  // only the third write was carried out
  auto other = f.client.moduleCommand(1, registerWrite(0x11, 0x5002, {0x10}));
  EXPECT_EQ(other->payload.at(0), 0);
}

TEST(SimFaults, MalformedFlagsAreRefusedAtStart) {
  const std::vector<std::string> cases[] = {
      {"--busy", "0x21:"},     {"--busy", "0"},           {"--busy", "NCMD_NOTHING:2"},
      {"--result", "0x21"},    {"--result", "0x21:256"},  {"--delay", "-5"},
      {"--segment", "0x84:0"}, {"--short", "0x21:0"},     {"--module-answer", "7:x"},
      {"--close-after", "1:2:3"}, {"--listen", "127.0.0.1"}, {"--stale", "300"},
      {"--control", "tcp"},    {"--control", ""},
      {"--write-fault", "0x5001"}, {"--write-fault", "0x10000:3"}, {"--write-fault", "0x5001:3:0"},
  };
  for (const auto& args : cases) {
    std::string errorText;
    std::vector<std::string> all = args;
    if (args[0] != "--listen") all.insert(all.begin(), {"--listen", "127.0.0.1:0"});
    EXPECT_NE(SimProcess::runToExit(all, errorText), 0) << args[0] << " " << args[1];
    EXPECT_NE(errorText.find(args[0]), std::string::npos) << errorText;
  }
}

}  // namespace
}  // namespace orv::sim::test
