// A LAN where port 9100 is busy: other hosts keep talking on it, or a large plant answers at once.
// A discovery and a passport request end within their bound, and keep what they got.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

#include "lanprobe/core/address.h"
#include "lanprobe/core/probe_network.h"
#include "lanprobe/core/tests/netlab.h"

namespace lanprobe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Chatter every 100 ms stays well inside the 500 ms wait, so only the 1.5 s bound can end the
// exchange.
const ProbeTimings bounded{500ms, 50ms, 600ms, 1500ms};
const LocalAdapter nearAddress{"lan0", {10, 77, 1, 1}};
constexpr int chatterCount = 80;  // 8 s of it
constexpr auto chatterInterval = 100ms;

std::vector<std::uint8_t> junk() {
  std::vector<std::uint8_t> b(64);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
  return b;
}

std::vector<std::uint8_t> anotherOperatorsListRequest() {
  std::vector<std::uint8_t> b(26, 0);
  const std::string tag = "TiBblIsT";
  std::copy(tag.begin(), tag.end(), b.begin());
  return b;
}

enum class Asked { discovery, passportOfASilentDevice };

struct BusyPort {
  const char* name;
  std::vector<std::uint8_t> (*chatter)();
  Asked asked;
};

void PrintTo(const BusyPort& c, std::ostream* os) {
  *os << (c.chatter == junk ? "64 bytes of junk" : "a list request") << " every 100 ms during "
      << (c.asked == Asked::discovery ? "a discovery" : "a passport request to a silent device");
}

class LanprobeNetBusyPort : public ::testing::TestWithParam<BusyPort> {};

TEST_P(LanprobeNetBusyPort, TheExchangeEndsLongBeforeTheChatter) {
  LANPROBE_REQUIRE_NAMESPACES();
  const BusyPort& c = GetParam();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  const json config = {{"devices",
                        {{{"mac", "00:08:DC:00:00:01"}, {"ip", "10.77.1.11"}},
                         {{"mac", "00:08:DC:00:00:02"}, {"ip", "10.77.1.12"}},
                         {{"mac", "00:08:DC:00:00:09"}, {"ip", "10.77.1.19"}, {"silent", true}}}}};
  netlab::Sim sim(lan.devices, config, {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();
  netlab::Chatter chatter(lan.devices, "dev0", c.chatter(), chatterCount, chatterInterval);
  ASSERT_TRUE(chatter.waitStarted());

  std::vector<DeviceRecord> found;
  bool result = false;
  PassportReply passport;
  Clock::duration took{};
  ASSERT_TRUE(netlab::runIn(lan.client, [&] {
    const auto start = Clock::now();
    if (c.asked == Asked::discovery)
      result = discoverDevices(nearAddress, found, bounded);
    else
      result = readPassportByMac(nearAddress, {0x00, 0x08, 0xDC, 0x00, 0x00, 0x09}, passport, bounded);
    took = Clock::now() - start;
  }));
  EXPECT_FALSE(chatter.done()) << "the exchange lasted as long as the chatter: "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_LT(took, 5s);
  if (c.asked == Asked::discovery) {
    EXPECT_TRUE(result);
    sortByMac(found);
    ASSERT_EQ(found.size(), 2u) << "what came in before the bound is kept";
    EXPECT_EQ(formatMac(found[0].mac()), "00:08:DC:00:00:01");
    EXPECT_EQ(formatMac(found[1].mac()), "00:08:DC:00:00:02");
  } else {
    EXPECT_FALSE(result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chatter, LanprobeNetBusyPort,
    ::testing::Values(
        BusyPort{"DiscoveryUnderJunk", junk, Asked::discovery},
        // Each of the other operator's requests makes the devices answer again.
        BusyPort{"DiscoveryUnderAnotherOperatorsRequests", anotherOperatorsListRequest, Asked::discovery},
        BusyPort{"PassportOfASilentDeviceUnderJunk", junk, Asked::passportOfASilentDevice}),
    [](const auto& p) { return std::string(p.param.name); });

// Two thousand 26-byte hellos in one burst are several times what the system's default socket
// queue holds, whatever the speed of the reader; none may be lost.
TEST(LanprobeNetBusyLan, TwoThousandDevicesAnsweringAtOnceAreAllListed) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  constexpr int plantSize = 2000;
  json devices = json::array();
  for (int i = 0; i < plantSize; ++i) {
    char mac[18], ip[16];
    std::snprintf(mac, sizeof mac, "00:08:DC:01:%02X:%02X", i >> 8, i & 0xFF);
    std::snprintf(ip, sizeof ip, "10.78.%d.%d", i / 200, 10 + i % 200);
    devices.push_back({{"mac", mac}, {"ip", ip}});
  }
  netlab::Sim sim(lan.devices, {{"devices", devices}}, {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();
  std::vector<DeviceRecord> found;
  // The exchange's own bound (3 s) and a quiet time long enough for a loaded or sanitized
  // simulator to start answering: the test is about losing none, not about speed.
  const ProbeTimings patient{2000ms, 50ms, 600ms, 3000ms};
  ASSERT_TRUE(netlab::runIn(lan.client, [&] { discoverDevices(nearAddress, found, patient); }));
  EXPECT_EQ(found.size(), static_cast<std::size_t>(plantSize));
  sortByMac(found);
  for (std::size_t i = 1; i < found.size(); ++i) ASSERT_LT(found[i - 1].mac(), found[i].mac()) << "one row per MAC";
}

}  // namespace
}  // namespace lanprobe
