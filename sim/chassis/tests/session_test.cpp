// Login, the refusal of everything before it, ModuleInfo per slot and the data bus, against the
// real chassis-sim binary.
#include <gtest/gtest.h>

#include <thread>

#include "sim_harness.h"

namespace orv::sim::test {
namespace {

// Each test gets its own chassis-sim started with no extra arguments, so it runs the default
// chassis and default account. SetUp stops the test at once if the process did not report a port,
// and prints what the binary wrote to stderr.
class SimSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.errorOutput(); }
  // Built with the fixture, before SetUp runs. Its destructor sends SIGTERM and reaps the child,
  // so no simulator outlives its test.
  SimProcess sim;
};

// Both requests go over one connection. The first one carries an explicit tag so the echo can be
// checked against a value that is not the default.
TEST_F(SimSession, ChallengeIsEightFreshBytesPerRequest) {
  SimClient c(sim.port());
  auto first = c.exchange(NCMD_LOGIN_GETINFO, kServerSubCode, {}, 0x12345678);
  auto second = c.exchange(NCMD_LOGIN_GETINFO, kServerSubCode);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->header.magic, kLinkMagic);
  EXPECT_EQ(first->header.command, NCMD_LOGIN_GETINFO);
  EXPECT_EQ(first->result(), 0);
  EXPECT_EQ(first->header.tag, 0x12345678u);  // the request's tag comes back
  ASSERT_GE(first->payload.size(), 8u);
  ASSERT_GE(second->payload.size(), 8u);
  // Only the first 8 bytes are the challenge, and the payload may be longer, so only those are
  // compared. A constant challenge fails this check.
  EXPECT_NE(Bytes(first->payload.begin(), first->payload.begin() + 8),
            Bytes(second->payload.begin(), second->payload.begin() + 8));
}

// Each refused case changes one thing at a time: the password, an empty password, the letter case
// of the user, a truncated user, or an unknown user. This shows that matching is exact.
TEST_F(SimSession, LoginAcceptsOnlyTheAccount) {
  const struct {
    const char* user;
    const char* password;
    int result;
  } cases[] = {
      {"operator", "orv", 0},
      {"operator", "orw", link_status::kCommandFailed},
      {"operator", "", link_status::kCommandFailed},
      {"Operator", "orv", link_status::kCommandFailed},
      {"operato", "orv", link_status::kCommandFailed},
      {"nobody", "orv", link_status::kCommandFailed},
  };
  // A new connection per case gives each attempt its own challenge, so a refused attempt cannot
  // affect the next one.
  for (const auto& c : cases) {
    SimClient client(sim.port());
    EXPECT_EQ(client.login(c.user, c.password), c.result) << c.user << " / " << c.password;
  }
}

TEST_F(SimSession, ChallengeProvesOneAttemptOnly) {
  SimClient c(sim.port());
  auto challenge = c.exchange(NCMD_LOGIN_GETINFO, kServerSubCode);
  ASSERT_TRUE(challenge);
  // The valid block is computed before anything is sent. That way the later refusal can only come
  // from the spent challenge, not from a wrong digest.
  const Bytes block = loginBlock("operator", "orv", ByteView(challenge->payload).first(8));
  // A wrong attempt uses the challenge up: the right block for it is refused afterwards.
  auto wrong = c.exchange(NCMD_LOGIN_TRY, kServerSubCode, loginBlock("operator", "x", ByteView(challenge->payload).first(8)));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->result(), link_status::kCommandFailed);
  auto replay = c.exchange(NCMD_LOGIN_TRY, kServerSubCode, block);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->result(), link_status::kCommandFailed);
  // A block recorded on one connection does not log in another.
  SimClient other(sim.port());
  // The second connection fetches a challenge of its own. The refusal therefore comes from a
  // digest made over another challenge, not from having no challenge.
  ASSERT_TRUE(other.exchange(NCMD_LOGIN_GETINFO, kServerSubCode));
  auto played = other.exchange(NCMD_LOGIN_TRY, kServerSubCode, block);
  ASSERT_TRUE(played);
  EXPECT_EQ(played->result(), link_status::kCommandFailed);
  // Without any challenge there is nothing to prove.
  SimClient fresh(sim.port());
  // This connection never asked for a challenge, so even a block that was once valid has nothing
  // to match.
  auto none = fresh.exchange(NCMD_LOGIN_TRY, kServerSubCode, block);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->result(), link_status::kCommandFailed);
}

TEST_F(SimSession, LoginBlockOfAnotherSizeIsAFormatError) {
  SimClient c(sim.port());
  auto challenge = c.exchange(NCMD_LOGIN_GETINFO, kServerSubCode);
  ASSERT_TRUE(challenge);
  Bytes block = loginBlock("operator", "orv", ByteView(challenge->payload).first(8));
  // loginBlock always returns 48 bytes, so this makes 49. The answer kWrongFormat, not
  // kCommandFailed, shows that the size is checked before the digest.
  block.push_back(0);
  auto reply = c.exchange(NCMD_LOGIN_TRY, kServerSubCode, block);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), link_status::kWrongFormat);
}

// One unauthenticated connection sends each command. Every reply echoes the command code, fails
// with kCommandFailed and has no payload. The table write carries a full-size block, so its
// refusal cannot be a format error.
TEST_F(SimSession, NothingButLoginIsServedBeforeIt) {
  SimClient c(sim.port());
  const struct {
    std::uint8_t command;
    std::uint8_t sub;
    Bytes payload;
  } cases[] = {
      {CFG_GET, 1, {}},
      {NCMD_STATUS_GET, 1, {}},
      {NCMD_BUS_TAKE, 1, {}},
      {NCMD_BUS_FREE, 1, {}},
      {NCMD_MODULE_CMD, 1, ModuleCommand{0xFD, 1, 0, 0, 0, {}}.encode()},
      {NCMD_TABLE_READ, 1, {}},
      {NCMD_TABLE_WRITE, 1, Bytes(kTableBlockSize, 0x55)},
      {NCMD_SETTINGS_GET, 1, {}},
  };
  for (const auto& request : cases) {
    auto reply = c.exchange(request.command, request.sub, request.payload);
    ASSERT_TRUE(reply) << commandName(request.command);
    EXPECT_EQ(reply->header.command, request.command);
    EXPECT_EQ(reply->result(), link_status::kCommandFailed) << commandName(request.command);
    EXPECT_TRUE(reply->payload.empty()) << commandName(request.command);
  }
  // A refused login changes nothing; the table block written above did not land.
  EXPECT_EQ(c.login("operator", "wrong"), link_status::kCommandFailed);
  auto again = c.exchange(CFG_GET, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->result(), link_status::kCommandFailed);
  ASSERT_EQ(c.login(), 0);
  auto table = c.exchange(NCMD_TABLE_READ, 1);
  ASSERT_TRUE(table);
  // An all-zero block shows the 0x55 block sent before login was thrown away, not stored.
  EXPECT_EQ(table->payload, Bytes(kTableBlockSize, 0));
  auto info = c.exchange(CFG_GET, 1);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->result(), 0);
}

// Expected ModuleInfo bytes of the default chassis, checked at fixed offsets. Byte 0 echoes the
// slot, and bytes 15..16 are read as one little-endian value. Slot 3 is absent here and is probed
// as empty below.
TEST_F(SimSession, ModuleInfoPerSlotOfTheDefaultChassis) {
  SimClient c(sim.port());
  ASSERT_EQ(c.login(), 0);
  const struct {
    std::uint8_t slot;
    int type;
    int scrambling;
    int rateFlags;
    int symbolRate;
    int capabilities;
  } cases[] = {
      {1, 8, 1, 0x00, 6875, 0x20},  {2, 6, 0, 0x80, 0, 0},       {4, 10, 1, 0x02, 6875, 0},
      {5, 11, 1, 0x80, 27500, 0},   {6, 12, 0, 0x00, 6900, 0},   {7, 13, 0, 0x00, 6900, 0},
      {8, 2, 0, 0x00, 0, 0},        {9, 30, 0, 0x00, 0, 0},
  };
  for (const auto& e : cases) {
    auto reply = c.exchange(CFG_GET, e.slot);
    ASSERT_TRUE(reply) << int(e.slot);
    EXPECT_EQ(reply->result(), 0);
    // Offsets up to 81 are read below, so a shorter payload would index out of range.
    ASSERT_GT(reply->payload.size(), 81u) << "slot " << int(e.slot);
    const Bytes& info = reply->payload;
    EXPECT_EQ(info[0], e.slot);
    EXPECT_EQ(info[3], e.type) << "slot " << int(e.slot);
    EXPECT_EQ(info[5], e.scrambling) << "slot " << int(e.slot);
    EXPECT_EQ(info[14], e.rateFlags) << "slot " << int(e.slot);
    EXPECT_EQ(readLe16(info, 15), e.symbolRate) << "slot " << int(e.slot);
    EXPECT_EQ(info[32], e.capabilities) << "slot " << int(e.slot);
    EXPECT_EQ(info[35], 0);
  }
  // Slot 1's cable output: modulation class 5; slot 2's terrestrial fields; slot 5's satellite.
  EXPECT_EQ(c.exchange(CFG_GET, 1)->payload[17], 5);
  EXPECT_EQ(c.exchange(CFG_GET, 2)->payload[19], 4);
  EXPECT_EQ(c.exchange(CFG_GET, 2)->payload[22], 0x35);
  EXPECT_EQ(c.exchange(CFG_GET, 5)->payload[79], 1);
  EXPECT_EQ(c.exchange(CFG_GET, 5)->payload[81], 4 << 2);
  // Slots with no module, plus 0 and 254, answer kNotConnected with an empty payload rather than
  // an all-zero record.
  for (std::uint8_t empty : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{10}, std::uint8_t{254}}) {
    auto reply = c.exchange(CFG_GET, empty);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), link_status::kNotConnected) << int(empty);
    EXPECT_TRUE(reply->payload.empty());
  }
}

// Two logged-in connections contend for module buses. The owner can take a bus again without
// error, the other connection gets kBusy, freeing a bus you do not hold fails, and buses of
// different modules are independent.
TEST_F(SimSession, BusIsHeldPerConnection) {
  SimClient a(sim.port());
  SimClient b(sim.port());
  ASSERT_EQ(a.login(), 0);
  ASSERT_EQ(b.login(), 0);
  const auto result = [](SimClient& c, std::uint8_t command, std::uint8_t sub) {
    auto reply = c.exchange(command, sub);
    return reply ? reply->result() : -1;
  };
  EXPECT_EQ(result(a, NCMD_BUS_TAKE, 1), 0);
  EXPECT_EQ(result(a, NCMD_BUS_TAKE, 1), 0);  // taking it again is no error
  EXPECT_EQ(result(b, NCMD_BUS_TAKE, 1), link_status::kBusy);
  EXPECT_EQ(result(b, NCMD_BUS_FREE, 1), link_status::kCommandFailed);  // not b's to free
  EXPECT_EQ(result(b, NCMD_BUS_TAKE, 2), 0);  // another module's bus is free
  EXPECT_EQ(result(a, NCMD_BUS_FREE, 1), 0);
  EXPECT_EQ(result(b, NCMD_BUS_TAKE, 1), 0);
  EXPECT_EQ(result(a, NCMD_BUS_TAKE, 1), link_status::kBusy);
  // Slot 3 holds no module, so its bus cannot be taken at all.
  EXPECT_EQ(result(a, NCMD_BUS_TAKE, 3), link_status::kNotConnected);
  // A closed connection gives its buses back.
  b.close();
  int taken = -1;
  // The server notices the close asynchronously. The loop retries for up to 100 × 10 ms, about one
  // second, before the check fails.
  for (int i = 0; i < 100 && taken != 0; ++i) {
    taken = result(a, NCMD_BUS_TAKE, 1);
    if (taken != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(result(a, NCMD_BUS_TAKE, 2), 0);
}

// The quarters of types 10..13 in slots 4..7 are one board on bus address 4: the bus taken
// through any of them, with or without the sub-code offset, is the same bus.
TEST_F(SimSession, QuartersShareTheBusOfTheirBoard) {
  SimClient a(sim.port());
  SimClient b(sim.port());
  ASSERT_EQ(a.login(), 0);
  ASSERT_EQ(b.login(), 0);
  // Quarter B (slot 5, offset 1) takes the bus with the adjusted sub-code 4.
  auto taken = a.exchange(NCMD_BUS_TAKE, 5 - 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->result(), 0);
  // b gets kBusy on every sub-code 4..7, so all four quarters share one lock.
  for (std::uint8_t sub : {std::uint8_t{4}, std::uint8_t{5}, std::uint8_t{6}, std::uint8_t{7}}) {
    auto reply = b.exchange(NCMD_BUS_TAKE, sub);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), link_status::kBusy) << int(sub);
  }
  ASSERT_EQ(a.exchange(NCMD_BUS_FREE, 6)->result(), 0);  // freed through quarter C's slot
  // 7 - 3 is again sub-code 4. The bus freed through sub-code 6 is now free here too.
  EXPECT_EQ(b.exchange(NCMD_BUS_TAKE, 7 - 3)->result(), 0);
}

// Uses no fixture: the simulator starts with --config pointing at a JSON file, whose accounts list
// replaces the default one. A 31-character user with a 31-character password is one of the cases.
TEST(SimAccounts, AccountsComeFromTheConfiguration) {
  TempDir dir;
  const auto config = dir.write("chassis.json", R"({
    "accounts": [{"user": "engineer", "password": ""},
                 {"user": "0123456789012345678901234567890", "password": "0123456789012345678901234567890"}],
    "modules": [{"slot": 1, "type": 8}]})");
  // dir is declared before sim, so sim is destroyed first and the config file exists for as long
  // as the process runs.
  SimProcess sim({"--config", config.string()});
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  const struct {
    const char* user;
    const char* password;
    int result;
  } cases[] = {
      {"engineer", "", 0},  // the digest of the challenge alone
      {"engineer", "orv", link_status::kCommandFailed},
      {"operator", "orv", link_status::kCommandFailed},  // the default account is gone
      {"0123456789012345678901234567890", "0123456789012345678901234567890", 0},
  };
  for (const auto& c : cases) {
    SimClient client(sim.port());
    EXPECT_EQ(client.login(c.user, c.password), c.result) << c.user;
  }
}

}  // namespace
}  // namespace orv::sim::test
