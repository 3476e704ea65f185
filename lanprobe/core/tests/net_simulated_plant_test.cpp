// netdev-sim seen from Lanprobe's side: which devices answer depends on what the simulator was
// started with.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "lanprobe/core/address.h"
#include "lanprobe/core/probe_network.h"
#include "lanprobe/core/tests/netlab.h"

namespace lanprobe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const ProbeTimings fast{300ms, 50ms, 600ms};

// What netdev-sim plays, depending on what it was given: a newcomer who starts it bare gets the
// plant that ./run lanprobe shows.
struct SimulatedPlant {
  const char* name;
  json config;  // null: no --config
  std::vector<std::string> args;
  std::vector<std::string> found;  // "MAC IP", in MAC order
};

void PrintTo(const SimulatedPlant& plant, std::ostream* os) {
  *os << "netdev-sim";
  if (!plant.config.is_null()) *os << " --config " << plant.config.dump();
  for (const auto& a : plant.args) *os << " " << a;
}

class LanprobeNetSimulatedPlant : public ::testing::TestWithParam<SimulatedPlant> {};

TEST_P(LanprobeNetSimulatedPlant, DiscoveryFindsWhatTheSimulatorWasGiven) {
  LANPROBE_REQUIRE_NAMESPACES();
  const SimulatedPlant& plant = GetParam();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  std::vector<std::string> args{"--interface", "dev0"};
  args.insert(args.end(), plant.args.begin(), plant.args.end());
  netlab::Sim sim(lan.devices, plant.config, args);
  ASSERT_TRUE(sim.started()) << sim.error();
  std::vector<DeviceRecord> found;
  bool worked = false;
  ASSERT_TRUE(netlab::runIn(lan.client, [&] { worked = discoverDevices({"lan0", {}}, found, fast); }));
  EXPECT_TRUE(worked);
  sortByMac(found);
  std::vector<std::string> seen;
  for (const auto& r : found) seen.push_back(formatMac(r.mac()) + " " + formatIpv4(r.ip()));
  EXPECT_EQ(seen, plant.found);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LanprobeNetSimulatedPlant,
    ::testing::Values(
        SimulatedPlant{"NothingGivenPlaysTheDefaultPlant",
                       json(),
                       {},
                       {"00:08:DC:01:00:05 192.168.1.100", "00:08:DC:4E:20:F3 10.219.75.10",
                        "00:08:DC:4E:21:0B 10.219.75.11", "00:08:DC:4E:22:90 10.219.75.12"}},
        SimulatedPlant{"ADeviceFlagPlaysThatDeviceAlone",
                       json(),
                       {"--device", "mac=00:08:DC:00:00:01,ip=10.77.1.5"},
                       {"00:08:DC:00:00:01 10.77.1.5"}},
        SimulatedPlant{"AConfigWithoutDevicesPlaysNone", {{"devices", json::array()}}, {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lanprobe
