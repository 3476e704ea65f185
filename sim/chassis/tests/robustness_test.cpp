// Whatever bytes a client sends, the simulator answers with a failure or closes that one
// connection, and goes on serving the others; several clients at once share the chassis.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "sim_harness.h"

namespace orv::sim::test {
namespace {

bool stillServes(std::uint16_t port) {
  SimClient c(port);
  if (c.login() != 0) return false;
  auto reply = c.exchange(CFG_GET, 1);
  return reply && reply->result() == 0 && reply->payload.size() > 81;
}

Bytes header(std::uint32_t magic, std::uint8_t command, std::int16_t length) {
  LinkHeader h;
  h.magic = magic;
  h.command = command;
  h.subCode = 1;
  h.length = length;
  return buildFrame(h, {});
}

TEST(SimRobustness, BrokenFramesEndOnlyTheirConnection) {
  SimProcess sim({"--frame-timeout", "300"});
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  SimClient bystander(sim.port());
  ASSERT_EQ(bystander.login(), 0);
  ASSERT_EQ(bystander.exchange(NCMD_BUS_TAKE, 1)->result(), 0);

  {  // wrong magic
    SimClient c(sim.port());
    ASSERT_TRUE(c.sendRaw(header(0xE25AA5E5, CFG_GET, 0)));
    EXPECT_TRUE(c.closedByPeer(2000));
  }
  {  // negative length: a format error, then the connection ends
    SimClient c(sim.port());
    ASSERT_TRUE(c.sendRaw(header(kLinkMagic, CFG_GET, -4)));
    auto reply = c.receive(2000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), link_status::kWrongFormat);
    EXPECT_TRUE(reply->payload.empty());
    EXPECT_TRUE(c.closedByPeer(2000));
  }
  {  // a payload that never arrives in full
    SimClient c(sim.port());
    Bytes frame = header(kLinkMagic, NCMD_TABLE_WRITE, 16512);
    frame.resize(frame.size() + 100, 0xAA);
    ASSERT_TRUE(c.sendRaw(frame));
    EXPECT_TRUE(c.closedByPeer(3000));
  }
  {  // half a header
    SimClient c(sim.port());
    ASSERT_TRUE(c.sendRaw(Bytes{0xE4, 0xA5, 0x5A}));
    EXPECT_TRUE(c.closedByPeer(3000));
  }
  {  // the client goes away in the middle of a frame
    SimClient c(sim.port());
    Bytes frame = header(kLinkMagic, NCMD_LOGIN_TRY, 48);
    frame.resize(frame.size() + 20);
    ASSERT_TRUE(c.sendRaw(frame));
  }
  {  // unknown command codes are refused as wrong format, and the connection goes on
    SimClient c(sim.port());
    ASSERT_EQ(c.login(), 0);
    for (std::uint8_t command : {std::uint8_t{0x00}, std::uint8_t{0x24}, std::uint8_t{0x99}, std::uint8_t{0xFF}}) {
      auto reply = c.exchange(command, 1, Bytes(5, 1));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->header.command, command);
      EXPECT_EQ(reply->result(), link_status::kWrongFormat) << int(command);
    }
    EXPECT_EQ(c.exchange(CFG_GET, 2)->result(), 0);
  }
  EXPECT_TRUE(stillServes(sim.port()));
  // The bystander kept its connection and its bus.
  auto reply = bystander.exchange(NCMD_STATUS_GET, 1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 0);
  SimClient other(sim.port());
  ASSERT_EQ(other.login(), 0);
  EXPECT_EQ(other.exchange(NCMD_BUS_TAKE, 1)->result(), link_status::kBusy);
}

TEST(SimRobustness, RequestTricklingInByteByByteIsServed) {
  SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  SimClient c(sim.port());
  LinkHeader h;
  h.command = NCMD_LOGIN_GETINFO;
  h.subCode = kServerSubCode;
  for (std::uint8_t b : buildFrame(h, {})) {
    ASSERT_TRUE(c.sendRaw(Bytes{b}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto reply = c.receive(2000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload.size(), 8u);
}

TEST(SimRobustness, SurvivesRandomBytes) {
  SimProcess sim({"--frame-timeout", "100"});
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  std::mt19937 random(20261213);
  for (int round = 0; round < 60; ++round) {
    SimClient c(sim.port());
    Bytes bytes(random() % 200);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Half of the rounds start with a valid magic, so the lengths and commands get exercised.
    if (round % 2 == 0 && bytes.size() >= 4) writeLe32(bytes, 0, kLinkMagic);
    c.sendRaw(bytes);
    c.drain(5);
  }
  EXPECT_TRUE(stillServes(sim.port()));
}

TEST(SimRobustness, SeveralClientsAtOnceKeepTheirOwnResults) {
  SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  constexpr int kClients = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      SimClient c(sim.port());
      if (c.login() != 0) {
        ++failures;
        return;
      }
      // Each client owns one 2-byte register of slot 1's control page and one slot's table.
      const auto address = static_cast<std::uint16_t>(0x5100 + 2 * t);
      for (int i = 0; i < kRounds; ++i) {
        const Bytes value{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)};
        auto w = c.moduleCommand(1, registerWrite(0x11, address, value));
        auto r = c.moduleCommand(1, registerRead(0x11, address, 2));
        auto info = c.exchange(CFG_GET, static_cast<std::uint8_t>(1 + t % 2));
        if (!w || !r || !info || w->payload.at(0) != 0 || Bytes(r->payload.begin() + 6, r->payload.end()) != value ||
            info->payload.at(0) != 1 + t % 2)
          ++failures;
      }
      if (t < 2) {
        Bytes block(kTableBlockSize, static_cast<std::uint8_t>(0xA0 + t));
        const auto slot = static_cast<std::uint8_t>(t == 0 ? 1 : 2);
        auto w = c.exchange(NCMD_TABLE_WRITE, slot, block);
        auto r = c.exchange(NCMD_TABLE_READ, slot);
        if (!w || !r || w->result() != 0 || r->payload != block) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace orv::sim::test
