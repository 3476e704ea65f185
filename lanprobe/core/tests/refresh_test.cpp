/*
 * Drives refreshDevices through ScriptedNetwork, a ProbeNetwork whose adapters and per-adapter
 * discovery answers are set by each test and which logs every adapter it is asked to discover
 * from. The tests fix which local address discovery starts from, which adapter ends up as the
 * chosen one, when discoveryWorked turns false, and that devices come back sorted by MAC. Blink,
 * set and passport calls are stubbed because refresh does not depend on them here.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lanprobe/core/local_adapters.h"
#include "lanprobe/core/probe_network.h"

namespace lanprobe {
namespace {

// Builds a 26-byte hello with the tag at 0..7, the MAC at 8..13 and the IP at 14..17, then parses
// it through DeviceRecord::fromReply, the same path real replies take.
DeviceRecord device(MacAddress mac, Ipv4 ip) {
  std::vector<std::uint8_t> b(26, 0);
  const std::string tag = "TiBbhElO";
  std::copy(tag.begin(), tag.end(), b.begin());
  std::copy(mac.begin(), mac.end(), b.begin() + 8);
  std::copy(ip.begin(), ip.end(), b.begin() + 14);
  return DeviceRecord::fromReply(b);
}

// A scripted network: per adapter (its formatAdapter text), whether discovery works and what it
// finds.
struct ScriptedNetwork : ProbeNetwork {
  std::vector<LocalAdapter> adapters;
  std::map<std::string, std::pair<bool, std::vector<DeviceRecord>>> answers;
  std::vector<std::string> discoveredFrom;

  bool listLocalAdapters(std::vector<LocalAdapter>& out) override {
    out = adapters;
    // An empty adapter list is reported as a failure to list.
    return !out.empty();
  }
  bool discoverDevices(const LocalAdapter& local, std::vector<DeviceRecord>& devices) override {
    discoveredFrom.push_back(formatAdapter(local));
    devices.clear();
    auto it = answers.find(formatAdapter(local));
    // An adapter without a scripted answer succeeds and finds nothing.
    if (it == answers.end()) return true;
    devices = it->second.second;
    return it->second.first;
  }
  bool blinkDevice(const LocalAdapter&, const MacAddress&) override { return true; }
  bool setNetworkParameters(const LocalAdapter&, const MacAddress&, const Ipv4&, const Ipv4&, const Ipv4&) override {
    return true;
  }
  bool readPassportByMac(const LocalAdapter&, const MacAddress&, PassportReply&) override { return false; }
  bool readPassportByIp(const LocalAdapter&, const Ipv4&, PassportReply&) override { return false; }
};

TEST(LanprobeRefresh, OneAdapterDiscoversFromAnyAddressOnItsInterface) {
  ScriptedNetwork net;
  net.adapters = {{"eth0", {10, 0, 0, 1}}};
  net.answers["0.0.0.0%eth0"] = {true,
                                 {device({0, 0, 0, 0, 0, 9}, {1, 1, 1, 1}), device({0, 0, 0, 0, 0, 2}, {1, 1, 1, 2})}};
  LocalAdapter chosen{"eth9", {10, 9, 9, 9}};
  const auto outcome = refreshDevices(net, chosen);
  EXPECT_EQ(chosen, (LocalAdapter{"eth0", {}}));
  EXPECT_EQ(net.discoveredFrom, (std::vector<std::string>{"0.0.0.0%eth0"}));
  EXPECT_TRUE(outcome.discoveryWorked);
  ASSERT_EQ(outcome.devices.size(), 2u);
  // The devices were scripted with ...09 before ...02, so finding ...02 first shows the outcome is
  // sorted by MAC.
  EXPECT_EQ(outcome.devices[0].mac(), (MacAddress{0, 0, 0, 0, 0, 2}));
}

TEST(LanprobeRefresh, NoAdapterStillDiscoversFromAnyAddress) {
  ScriptedNetwork net;
  LocalAdapter chosen{"eth0", {1, 2, 3, 4}};
  refreshDevices(net, chosen);
  EXPECT_EQ(chosen, LocalAdapter{});
  EXPECT_EQ(net.discoveredFrom, (std::vector<std::string>{"0.0.0.0"}));
}

TEST(LanprobeRefresh, OneAdapterWithoutAnAddressIsStillThatAdapter) {
  ScriptedNetwork net;
  net.adapters = {{"eth3", {}}};
  LocalAdapter chosen;
  refreshDevices(net, chosen);
  EXPECT_EQ(chosen, (LocalAdapter{"eth3", {}}));
  EXPECT_EQ(net.discoveredFrom, (std::vector<std::string>{"0.0.0.0%eth3"}));
}

TEST(LanprobeRefresh, SecondAdapterWithDevicesBecomesChosen) {
  ScriptedNetwork net;
  net.adapters = {{"eth0", {10, 1, 0, 1}}, {"eth1", {10, 2, 0, 1}}, {"eth2", {10, 3, 0, 1}}};
  net.answers["10.2.0.1%eth1"] = {true, {device({0, 8, 0xdc, 0, 0, 1}, {10, 2, 0, 5})}};
  net.answers["10.3.0.1%eth2"] = {true, {device({0, 8, 0xdc, 0, 0, 2}, {10, 3, 0, 5})}};
  LocalAdapter chosen;
  const auto outcome = refreshDevices(net, chosen);
  EXPECT_EQ(chosen, (LocalAdapter{"eth1", {10, 2, 0, 1}}));
  // Adapters are tried in order until one finds devices; eth2 has an answer but is never asked, so
  // the first adapter with devices wins.
  EXPECT_EQ(net.discoveredFrom, (std::vector<std::string>{"10.1.0.1%eth0", "10.2.0.1%eth1"}));
  ASSERT_EQ(outcome.devices.size(), 1u);
}

TEST(LanprobeRefresh, NoDevicesAnywhereKeepsTheChosenAdapter) {
  ScriptedNetwork net;
  net.adapters = {{"eth0", {10, 1, 0, 1}}, {"eth1", {10, 2, 0, 1}}};
  LocalAdapter chosen{"eth1", {10, 2, 0, 1}};
  const auto outcome = refreshDevices(net, chosen);
  // When no adapter finds anything, the caller's chosen adapter is kept.
  EXPECT_EQ(chosen, (LocalAdapter{"eth1", {10, 2, 0, 1}}));
  EXPECT_TRUE(outcome.discoveryWorked);
  EXPECT_TRUE(outcome.devices.empty());
}

TEST(LanprobeRefresh, EveryDiscoveryFailingIsReported) {
  ScriptedNetwork net;
  net.adapters = {{"eth0", {10, 1, 0, 1}}, {"eth1", {}}};
  net.answers["10.1.0.1%eth0"] = {false, {}};
  net.answers["0.0.0.0%eth1"] = {false, {}};
  LocalAdapter chosen;
  EXPECT_FALSE(refreshDevices(net, chosen).discoveryWorked);
}

TEST(LanprobeRefresh, SortedByMacAsUnsignedBytesFirstByteFirst) {
  // The bytes compare as unsigned, first byte first: 0x80 sorts after 0x00 0xFF, which would
  // reverse if bytes were taken as signed, where 0x80 is -128.
  std::vector<DeviceRecord> list{device({0x80, 0, 0, 0, 0, 0}, {}), device({0x00, 0xFF, 0, 0, 0, 1}, {}),
                                 device({0x00, 0x01, 0xFF, 0, 0, 0}, {}), device({}, {})};
  sortByMac(list);
  EXPECT_EQ(list[0].mac(), MacAddress{});
  EXPECT_EQ(list[1].mac(), (MacAddress{0x00, 0x01, 0xFF, 0, 0, 0}));
  EXPECT_EQ(list[2].mac(), (MacAddress{0x00, 0xFF, 0, 0, 0, 1}));
  EXPECT_EQ(list[3].mac(), (MacAddress{0x80, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace lanprobe
