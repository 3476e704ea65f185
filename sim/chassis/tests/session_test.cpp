// Login, the refusal of everything before it, ModuleInfo per slot and the data bus, against the
// real chassis-sim binary.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace orv::sim::test {
namespace {

class SimSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.errorOutput(); }
  SimProcess sim;
};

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
  EXPECT_NE(Bytes(first->payload.begin(), first->payload.begin() + 8),
            Bytes(second->payload.begin(), second->payload.begin() + 8));
}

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
  for (const auto& c : cases) {
    SimClient client(sim.port());
    EXPECT_EQ(client.login(c.user, c.password), c.result) << c.user << " / " << c.password;
  }
}

}  // namespace
}  // namespace orv::sim::test
