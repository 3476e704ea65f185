/*
 * Checks which system interfaces are kept as Ethernet adapters, that the live system list holds no
 * loopback entry, and how an adapter is written as text.
 */
#include <gtest/gtest.h>

#include "lanprobe/core/local_adapters.h"

namespace lanprobe {
namespace {

TEST(LanprobeLocalAdapters, EthernetInSystemOrderFirstAddressEachOrZero) {
  const std::vector<InterfaceInfo> system{
      {"lo", false, false, {{127, 0, 0, 1}}},
      {"eth1", true, false, {{10, 2, 0, 1}, {10, 2, 0, 9}}},
      {"wlan0", true, true, {{192, 168, 0, 5}}},
      {"eth0", true, false, {{10, 1, 0, 1}}},
      {"eth2", true, false, {}},
      {"tun0", false, false, {{172, 16, 0, 1}}},
  };
  // Only eth1, eth0 and eth2 pass: lo and tun0 have false in the second field, and wlan0 has true
  // in the third. System order is kept, eth1 keeps only its first address, and eth2, which has
  // none, gets all zeros.
  EXPECT_EQ(selectEthernetAdapters(system),
            (std::vector<LocalAdapter>{{"eth1", {10, 2, 0, 1}}, {"eth0", {10, 1, 0, 1}}, {"eth2", {0, 0, 0, 0}}}));
}

TEST(LanprobeLocalAdapters, NoneFound) {
  EXPECT_TRUE(selectEthernetAdapters({{"lo", false, false, {{127, 0, 0, 1}}}}).empty());
}

// Runs against the real host, so it checks only properties of whatever comes back; an empty list
// also passes.
TEST(LanprobeLocalAdapters, TheSystemListHasNoLoopback) {
  std::vector<LocalAdapter> adapters;
  listLocalAdapters(adapters);
  for (const auto& a : adapters) {
    EXPECT_NE(a.address[0], 127);
    EXPECT_NE(a.interface, "lo");
    EXPECT_FALSE(a.interface.empty());
  }
}

TEST(LanprobeLocalAdapters, TextNamesAddressAndInterface) {
  EXPECT_EQ(formatAdapter({"eth1", {10, 2, 0, 1}}), "10.2.0.1%eth1");
  EXPECT_EQ(formatAdapter({"eth2", {}}), "0.0.0.0%eth2");
  // With no interface name, only the address is printed and the percent sign is left out.
  EXPECT_EQ(formatAdapter({}), "0.0.0.0");
}

}  // namespace
}  // namespace lanprobe
