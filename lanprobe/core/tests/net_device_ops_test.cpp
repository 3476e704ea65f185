// Blink and set as the device sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lanprobe/core/address.h"
#include "lanprobe/core/probe_network.h"
#include "lanprobe/core/tests/netlab.h"

namespace lanprobe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The first value is the listening wait, kept short so the suite stays quick; no fourth value, the
// overall bound, is given here.
const ProbeTimings fast{300ms, 50ms, 600ms};

json twoDevices(int setPauseMs) {
  return {{"setPauseMs", setPauseMs},
          {"devices",
           {{{"mac", "00:08:DC:00:00:0A"}, {"ip", "10.77.1.10"}, {"mask", "255.255.255.0"}, {"gateway", "10.77.1.254"}},
            {{"mac", "00:08:DC:00:00:0B"}, {"ip", "10.77.1.11"}, {"mask", "255.255.255.0"}, {"gateway", "10.77.1.254"}}}}};
}

TEST(LanprobeNetDeviceOps, BlinkReachesOnlyTheAddressedDevice) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  netlab::Sim sim(lan.devices, twoDevices(1000), {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();
  bool sent = false;
  std::chrono::steady_clock::duration took{};
  ASSERT_TRUE(netlab::runIn(lan.client, [&] {
    const auto start = std::chrono::steady_clock::now();
    sent = blinkDevice({"lan0", {10, 77, 1, 1}}, {0x00, 0x08, 0xDC, 0x00, 0x00, 0x0B}, fast);
    took = std::chrono::steady_clock::now() - start;
  }));
  EXPECT_TRUE(sent);
  EXPECT_GE(took, fast.requestPause) << "the request waits its pause before closing";
  const auto blinks = sim.waitForTrace([](const json& j) { return j["kind"] == "blink"; });
  ASSERT_EQ(blinks.size(), 1u);
  EXPECT_EQ(blinks[0]["mac"], "00:08:DC:00:00:0B");
  EXPECT_EQ(blinks[0]["action"], "blinked");
  EXPECT_EQ(blinks[0]["length"], 26);
  // 52 hex digits for the 26 bytes: 16 for the tag, 12 for the MAC, and 24 zeros for the unused
  // ip, mask and gateway.
  EXPECT_EQ(blinks[0]["bytes"], "546942626C496E4B" "0008DC00000B" + std::string(24, '0'));
  // The source is port 9100 on the adapter's own address. The destination is the limited
  // broadcast, because a blink picks its device by MAC, not by IP.
  EXPECT_EQ(blinks[0]["from"], "10.77.1.1:9100");
  EXPECT_EQ(blinks[0]["to"], "255.255.255.255");
}

TEST(LanprobeNetDeviceOps, SetIsAppliedAfterTheDevicesSilentPause) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  netlab::Sim sim(lan.devices, twoDevices(2000), {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();
  const MacAddress b{0x00, 0x08, 0xDC, 0x00, 0x00, 0x0B};
  bool sent = false;
  std::vector<DeviceRecord> during;
  ASSERT_TRUE(netlab::runIn(lan.client, [&] {
    // The adapter has no address, so the request leaves lan0 from whatever address the system
    // picks. The discovery right after it falls inside the device's 2000 ms pause.
    sent = setNetworkParameters({"lan0", {}}, b, {172, 16, 5, 9}, {255, 255, 0, 0}, {0, 0, 0, 0}, fast);
    discoverDevices({"lan0", {}}, during, fast);
  }));
  EXPECT_TRUE(sent);
  const auto sets = sim.waitForTrace([](const json& j) { return j["kind"] == "set"; });
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]["mac"], "00:08:DC:00:00:0B");
  EXPECT_EQ(sets[0]["ip"], "172.16.5.9");
  EXPECT_EQ(sets[0]["mask"], "255.255.0.0");
  EXPECT_EQ(sets[0]["gateway"], "0.0.0.0");
  EXPECT_EQ(sets[0]["bytes"], "5469426273457441" "0008DC00000B" "AC100509" "FFFF0000" "00000000");
  // While it applies the set the device is silent.
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(formatMac(during[0].mac()), "00:08:DC:00:00:0A");

  // Waiting for the applied trace lets the next discovery see the new values instead of racing the
  // pause.
  ASSERT_EQ(sim.waitForTrace([](const json& j) { return j["kind"] == "applied"; }).size(), 1u);
  std::vector<DeviceRecord> after;
  ASSERT_TRUE(netlab::runIn(lan.client, [&] { discoverDevices({"lan0", {}}, after, fast); }));
  ASSERT_EQ(after.size(), 2u);
  sortByMac(after);
  // After sorting, index 1 is :0B, the device that was set; :0A keeps its old address.
  EXPECT_EQ(after[1].ip(), (Ipv4{172, 16, 5, 9}));
  EXPECT_EQ(after[1].mask(), (Ipv4{255, 255, 0, 0}));
  EXPECT_EQ(after[1].gateway(), (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(after[0].ip(), (Ipv4{10, 77, 1, 10}));
}

TEST(LanprobeNetDeviceOps, BlinkAndSetDoNotWaitForAnyAnswer) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  // No simulator runs on this LAN, so nothing answers, yet both calls report true: their result
  // reflects only the send.
  bool blink = false, set = false;
  ASSERT_TRUE(netlab::runIn(lan.client, [&] {
    blink = blinkDevice({"lan0", {10, 77, 1, 1}}, {1, 2, 3, 4, 5, 6}, fast);
    set = setNetworkParameters({"lan0", {10, 77, 1, 1}}, {1, 2, 3, 4, 5, 6}, {10, 1, 1, 1}, {255, 0, 0, 0}, {}, fast);
  }));
  EXPECT_TRUE(blink);
  EXPECT_TRUE(set);
}

}  // namespace
}  // namespace lanprobe
