// An equipment LAN as a head-end has it: one adapter and no default route. Every request has to
// leave by that adapter's interface, whether the adapter has an IPv4 address or none.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "lanprobe/core/address.h"
#include "lanprobe/core/local_adapters.h"
#include "lanprobe/core/probe_network.h"
#include "lanprobe/core/tests/netlab.h"

namespace lanprobe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const ProbeTimings fast{300ms, 50ms, 600ms};

struct IsolatedLan {
  const char* name;
  const char* adapterCidr;  // empty: the adapter has no IPv4 address
  Ipv4 listedAs;            // the address the adapter list gives for it
  const char* seenFrom;     // the source of every request, as the devices see it
};

void PrintTo(const IsolatedLan& lan, std::ostream* os) {
  *os << "lan0 " << (*lan.adapterCidr != '\0' ? lan.adapterCidr : "without an address") << ", no default route";
}

class LanprobeNetIsolatedLan : public ::testing::TestWithParam<IsolatedLan> {};

TEST_P(LanprobeNetIsolatedLan, EveryRequestLeavesByTheAdapter) {
  LANPROBE_REQUIRE_NAMESPACES();
  const IsolatedLan& lan = GetParam();
  netlab::Namespace client("cli"), devices("dev");
  ASSERT_TRUE(client.ok() && devices.ok());
  ASSERT_TRUE(netlab::link(client, "lan0", lan.adapterCidr, devices, "dev0", "10.77.1.2/24"));
  const json config = {
      {"setPauseMs", 60000},
      {"devices",
       {{{"mac", "00:08:DC:00:00:0A"}, {"ip", "10.77.1.10"}, {"passport", "TEN"}},
        {{"mac", "00:08:DC:00:00:0B"}, {"ip", "192.168.1.100"}, {"passport", "ELEVEN"}}}}};
  netlab::Sim sim(devices, config, {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();

  std::vector<LocalAdapter> adapters;
  RefreshOutcome outcome;
  LocalAdapter chosen;
  bool blinked = false, passportRead = false, set = false;
  PassportReply passport;
  const MacAddress ten{0x00, 0x08, 0xDC, 0x00, 0x00, 0x0A}, eleven{0x00, 0x08, 0xDC, 0x00, 0x00, 0x0B};
  ASSERT_TRUE(netlab::runIn(client, [&] {
    listLocalAdapters(adapters);
    SocketProbeNetwork network(fast);
    outcome = refreshDevices(network, chosen);
    blinked = network.blinkDevice(chosen, eleven);
    passportRead = network.readPassportByMac(chosen, ten, passport);
    set = network.setNetworkParameters(chosen, eleven, {10, 77, 1, 11}, {255, 255, 255, 0}, {});
  }));
  EXPECT_EQ(adapters, (std::vector<LocalAdapter>{{"lan0", lan.listedAs}}));
  EXPECT_EQ(chosen, (LocalAdapter{"lan0", {}}));
  EXPECT_TRUE(outcome.discoveryWorked) << "the list request found a way out";
  ASSERT_EQ(outcome.devices.size(), 2u);
  EXPECT_EQ(outcome.devices[0].mac(), ten);
  EXPECT_EQ(outcome.devices[1].ip(), (Ipv4{192, 168, 1, 100}));
  EXPECT_TRUE(blinked);
  EXPECT_TRUE(passportRead);
  EXPECT_EQ(passport.mac(), ten);
  EXPECT_TRUE(set);

  // The devices heard each request once, broadcast on their link, from the adapter.
  for (const std::string kind : {"list", "blink", "passport", "set"}) {
    const std::size_t devicesHearing = kind == "list" ? 2 : 1;
    const auto heard = sim.waitForTrace([&](const json& j) { return j["kind"] == kind; }, devicesHearing);
    ASSERT_FALSE(heard.empty()) << kind;
    EXPECT_EQ(heard[0]["from"], lan.seenFrom) << kind;
    EXPECT_EQ(heard[0]["to"], "255.255.255.255") << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, LanprobeNetIsolatedLan,
    ::testing::Values(IsolatedLan{"AdapterWithAnAddress", "10.77.1.1/24", {10, 77, 1, 1}, "10.77.1.1:9100"},
                      // A fresh equipment port nobody gave an address yet: the requests go out
                      // from 0.0.0.0, and the devices still answer by broadcast.
                      IsolatedLan{"AdapterWithoutAnAddress", "", {0, 0, 0, 0}, "0.0.0.0:9100"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lanprobe
