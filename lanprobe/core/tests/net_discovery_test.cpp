// Discovery for real: netdev-sim in its own namespace behind a veth pair, the exchange run from a
// thread that has entered the client namespace.
#include <gtest/gtest.h>

#include <chrono>

#include "lanprobe/core/address.h"
#include "lanprobe/core/local_adapters.h"
#include "lanprobe/core/probe_network.h"
#include "lanprobe/core/tests/netlab.h"

namespace lanprobe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A short listening wait so the suite stays quick; no overall bound is given.
const ProbeTimings fast{300ms, 50ms, 600ms};

// A device entry with the shared mask and gateway. json::update merges extra over these defaults,
// so it can override them or add simulator options such as helloLength or silent.
json dev(const std::string& mac, const std::string& ip, json extra = json::object()) {
  json d = {{"mac", mac}, {"ip", ip}, {"mask", "255.255.255.0"}, {"gateway", "10.77.1.254"}};
  d.update(extra);
  return d;
}

// MAC texts are listed in order, so comparing them also checks the sorting; an all-zero MAC shows
// as an empty string.
std::vector<std::string> macs(const std::vector<DeviceRecord>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(formatMac(r.mac()));
  return out;
}

TEST(LanprobeNetDiscovery, OneAdapterUniqueRowsSortedByMacFromAnyAddress) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  // Seven entries give five rows. The repeated :30 keeps only its first reply, and the 25-byte
  // hello of :05 is dropped. The 64-byte hello of :20 is cut to 26 bytes, and the all-zero MAC is
  // kept and sorts first. :40 is kept although its address lies outside the adapter's subnet.
  const json config = {{"devices",
                        {dev("00:08:DC:00:00:30", "10.77.1.30"), dev("00:08:DC:00:00:10", "10.77.1.10"),
                         dev("00:08:DC:00:00:30", "10.77.1.31"),  // same MAC again: dropped
                         dev("00:08:DC:00:00:05", "10.77.1.5", {{"helloLength", 25}}),  // too short
                         dev("00:08:DC:00:00:20", "10.77.1.20", {{"helloLength", 64}}),  // longer: head kept
                         dev("00:00:00:00:00:00", "10.77.1.99"),
                         dev("00:08:DC:00:00:40", "192.168.50.7")}}};  // outside our subnet
  netlab::Sim sim(lan.devices, config, {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();

  RefreshOutcome outcome;
  // Starts as an adapter that does not exist here, which shows that refreshDevices replaces it
  // when there is one adapter.
  LocalAdapter chosen{"lan7", {10, 77, 7, 1}};
  std::vector<LocalAdapter> adapters;
  ASSERT_TRUE(netlab::runIn(lan.client, [&] {
    SocketProbeNetwork network(fast);
    listLocalAdapters(adapters);
    outcome = refreshDevices(network, chosen);
  }));
  // listLocalAdapters reports lan0 with its address, but the chosen adapter below carries none.
  EXPECT_EQ(adapters, (std::vector<LocalAdapter>{{"lan0", {10, 77, 1, 1}}}));
  EXPECT_EQ(chosen, (LocalAdapter{"lan0", {}})) << "one adapter: any local address, on its interface";
  EXPECT_TRUE(outcome.discoveryWorked);
  EXPECT_EQ(macs(outcome.devices),
            (std::vector<std::string>{"", "00:08:DC:00:00:10", "00:08:DC:00:00:20", "00:08:DC:00:00:30",
                                      "00:08:DC:00:00:40"}));
  ASSERT_EQ(outcome.devices.size(), 5u);
  EXPECT_EQ(outcome.devices[3].ip(), (Ipv4{10, 77, 1, 30})) << "the first reply of a MAC wins";
  EXPECT_EQ(outcome.devices[4].ip(), (Ipv4{192, 168, 50, 7}));
  EXPECT_EQ(outcome.devices[1].gateway(), (Ipv4{10, 77, 1, 254}));
  // The record is the reply's head as sent: tag included.
  const auto& longOne = outcome.devices[2].bytes();
  EXPECT_EQ(std::string(longOne.begin(), longOne.begin() + 8), "TiBbhElO");

  // What the devices saw: one list request, 26 bytes, from port 9100, broadcast.
  const auto seen = sim.waitForTrace([](const json& j) { return j["kind"] == "list"; }, 7);
  ASSERT_EQ(seen.size(), 7u);
  // 52 hex digits: 16 for the tag, then 36 zeros for the 18 field bytes the request leaves unused.
  EXPECT_EQ(seen[0]["bytes"], "546942626C497354" + std::string(36, '0'));
  EXPECT_EQ(seen[0]["from"], "10.77.1.1:9100");
  EXPECT_EQ(seen[0]["to"], "255.255.255.255");
}

TEST(LanprobeNetDiscovery, ListeningGoesOnWhileRepliesKeepComing) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  // Gaps of 200 ms stay inside a 500 ms wait; the last device's 900 ms gap does not.
  const ProbeTimings patient{500ms, 50ms, 600ms};
  const json config = {{"devices",
                        {dev("00:08:DC:00:00:01", "10.77.1.11", {{"replyDelayMs", 200}}),
                         dev("00:08:DC:00:00:02", "10.77.1.12", {{"replyDelayMs", 400}}),
                         dev("00:08:DC:00:00:03", "10.77.1.13", {{"replyDelayMs", 600}}),
                         dev("00:08:DC:00:00:04", "10.77.1.14", {{"replyDelayMs", 1500}})}}};
  netlab::Sim sim(lan.devices, config, {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();
  std::vector<DeviceRecord> found;
  bool ok = false;
  ASSERT_TRUE(netlab::runIn(lan.client, [&] { ok = discoverDevices({"lan0", {}}, found, patient); }));
  EXPECT_TRUE(ok);
  // The wait restarts with each reply. The last reply heard comes at 600 ms, so listening ends
  // near 1100 ms, before the reply due at 1500 ms.
  EXPECT_EQ(macs(found), (std::vector<std::string>{"00:08:DC:00:00:01", "00:08:DC:00:00:02", "00:08:DC:00:00:03"}));
}

TEST(LanprobeNetDiscovery, TwoAdaptersDevicesOnTheSecondOnly) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::Namespace client("cli"), first("dev1"), second("dev2");
  ASSERT_TRUE(client.ok() && first.ok() && second.ok());
  // Two separate links on different subnets, so dev1 hears only lan0 and dev2 hears only lan1.
  ASSERT_TRUE(netlab::link(client, "lan0", "10.77.1.1/24", first, "dev0", "10.77.1.2/24"));
  ASSERT_TRUE(netlab::link(client, "lan1", "10.77.2.1/24", second, "dev0", "10.77.2.2/24"));
  // On the first link a device that hears and never answers, so the trace shows it was tried.
  netlab::Sim quiet(first, {{"devices", {dev("00:08:DC:00:01:01", "10.77.1.50", {{"silent", true}})}}},
                    {"--interface", "dev0"});
  netlab::Sim busy(second, {{"devices", {dev("00:08:DC:00:02:02", "10.77.2.20"), dev("00:08:DC:00:02:01", "10.77.2.21")}}},
                   {"--interface", "dev0"});
  ASSERT_TRUE(quiet.started()) << quiet.error();
  ASSERT_TRUE(busy.started()) << busy.error();

  std::vector<LocalAdapter> adapters;
  RefreshOutcome outcome;
  LocalAdapter chosen;
  ASSERT_TRUE(netlab::runIn(client, [&] {
    listLocalAdapters(adapters);
    SocketProbeNetwork network(fast);
    outcome = refreshDevices(network, chosen);
  }));
  EXPECT_EQ(adapters, (std::vector<LocalAdapter>{{"lan0", {10, 77, 1, 1}}, {"lan1", {10, 77, 2, 1}}}));
  // lan0 got no reply, so refreshDevices moved on to lan1 and kept it. Unlike the single-adapter
  // case, the adapter keeps its own address.
  EXPECT_EQ(chosen, (LocalAdapter{"lan1", {10, 77, 2, 1}}));
  // Sorted by MAC, :02:01 comes before :02:02, although the simulator lists them the other way
  // round.
  EXPECT_EQ(macs(outcome.devices), (std::vector<std::string>{"00:08:DC:00:02:01", "00:08:DC:00:02:02"}));

  // Each request left by its own adapter only, with that adapter's address as its source.
  const auto heardFirst = quiet.waitForTrace([](const json& j) { return j["kind"] == "list"; });
  ASSERT_EQ(heardFirst.size(), 1u);
  EXPECT_EQ(heardFirst[0]["from"], "10.77.1.1:9100");
  EXPECT_EQ(heardFirst[0]["action"], "silent");
  // One trace per device on that link, so two, and both show lan1's address as the source.
  const auto heardSecond = busy.waitForTrace([](const json& j) { return j["kind"] == "list"; }, 2);
  ASSERT_EQ(heardSecond.size(), 2u);
  for (const auto& j : heardSecond) EXPECT_EQ(j["from"], "10.77.2.1:9100");
}

TEST(LanprobeNetDiscovery, AnAdapterWithoutAnAddressIsTriedLikeAnyOther) {
  LANPROBE_REQUIRE_NAMESPACES();
  // The office LAN on lan0 has an address; the equipment LAN on lan1 has none yet.
  netlab::Namespace client("cli"), office("office"), plant("plant");
  ASSERT_TRUE(client.ok() && office.ok() && plant.ok());
  ASSERT_TRUE(netlab::link(client, "lan0", "10.77.1.1/24", office, "dev0", "10.77.1.2/24"));
  // An empty address leaves lan1 up with no IPv4 address, which listLocalAdapters reports as
  // 0.0.0.0.
  ASSERT_TRUE(netlab::link(client, "lan1", "", plant, "dev0", "10.77.2.2/24"));
  netlab::Sim quiet(office, {{"devices", {dev("00:08:DC:00:01:01", "10.77.1.50", {{"silent", true}})}}},
                    {"--interface", "dev0"});
  netlab::Sim busy(plant,
                   {{"devices", {dev("00:08:DC:00:02:02", "10.77.2.20"), dev("00:08:DC:00:02:01", "192.168.1.100")}}},
                   {"--interface", "dev0"});
  ASSERT_TRUE(quiet.started()) << quiet.error();
  ASSERT_TRUE(busy.started()) << busy.error();

  std::vector<LocalAdapter> adapters;
  RefreshOutcome outcome;
  LocalAdapter chosen;
  bool blinked = false;
  ASSERT_TRUE(netlab::runIn(client, [&] {
    listLocalAdapters(adapters);
    SocketProbeNetwork network(fast);
    outcome = refreshDevices(network, chosen);
    // The blink uses the adapter refreshDevices chose, which has an empty address, so it must
    // still leave by lan1.
    blinked = network.blinkDevice(chosen, {0x00, 0x08, 0xDC, 0x00, 0x02, 0x01});
  }));
  // Adapters keep system order, so the one with an address is tried before lan1.
  EXPECT_EQ(adapters, (std::vector<LocalAdapter>{{"lan0", {10, 77, 1, 1}}, {"lan1", {0, 0, 0, 0}}}));
  EXPECT_EQ(chosen, (LocalAdapter{"lan1", {}}));
  EXPECT_TRUE(outcome.discoveryWorked);
  EXPECT_EQ(macs(outcome.devices), (std::vector<std::string>{"00:08:DC:00:02:01", "00:08:DC:00:02:02"}));
  EXPECT_TRUE(blinked);
  const auto heardOffice = quiet.waitForTrace([](const json& j) { return j["kind"] == "list"; });
  ASSERT_EQ(heardOffice.size(), 1u) << "the adapter with an address is tried first";
  EXPECT_EQ(heardOffice[0]["from"], "10.77.1.1:9100");
  // The source of a request from an adapter without an address is the system's choice (it may
  // lend another interface's address); the way out is the adapter's own link.
  EXPECT_EQ(busy.waitForTrace([](const json& j) { return j["kind"] == "blink"; }).size(), 1u)
      << "later requests leave by the adapter that found the devices";
  // No blink seen on the office link within 200 ms shows that the request did not leave by lan0.
  EXPECT_TRUE(quiet.waitForTrace([](const json& j) { return j["kind"] == "blink"; }, 1, 200ms).empty());
}

TEST(LanprobeNetDiscovery, NothingAnsweringIsNoFailure) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  // An empty device array, so the socket work succeeds but nothing replies.
  netlab::Sim sim(lan.devices, {{"devices", json::array()}}, {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();
  RefreshOutcome outcome;
  LocalAdapter chosen;
  ASSERT_TRUE(netlab::runIn(lan.client, [&] {
    SocketProbeNetwork network(fast);
    outcome = refreshDevices(network, chosen);
  }));
  // discoveryWorked reports only the socket side, so it is true with zero devices.
  EXPECT_TRUE(outcome.discoveryWorked);
  EXPECT_TRUE(outcome.devices.empty());
}

TEST(LanprobeNetDiscovery, SocketLevelFailuresAreReported) {
  LANPROBE_REQUIRE_NAMESPACES();
  // A namespace with no adapter and no route: the broadcast has no way out.
  netlab::Namespace alone("alone");
  ASSERT_TRUE(alone.ok());
  RefreshOutcome outcome;
  bool foreignBind = true, goneAdapter = true;
  LocalAdapter chosen;
  ASSERT_TRUE(netlab::runIn(alone, [&] {
    SocketProbeNetwork network(fast);
    outcome = refreshDevices(network, chosen);
    std::vector<DeviceRecord> list;
    foreignBind = discoverDevices({"", {10, 99, 99, 99}}, list, fast);  // not an address of this host
    goneAdapter = discoverDevices({"lan0", {}}, list, fast);              // unplugged since the refresh
  }));
  // chosen started at its default and is still equal to it, since no discovery succeeded.
  EXPECT_EQ(chosen, LocalAdapter{});
  EXPECT_FALSE(outcome.discoveryWorked);
  // Binding to an address this host does not own fails at socket level, so the call returns false
  // and not an empty success.
  EXPECT_FALSE(foreignBind);
  // Naming an interface that does not exist fails the same way.
  EXPECT_FALSE(goneAdapter);
}

}  // namespace
}  // namespace lanprobe
