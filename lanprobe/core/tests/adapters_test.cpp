#include <gtest/gtest.h>

#include "lanprobe/core/local_adapters.h"

namespace lanprobe {
namespace {

TEST(LanprobeLocalAdapters, EthernetWithIpv4InSystemOrderFirstAddressEach) {
  const std::vector<InterfaceInfo> system{
      {"lo", false, false, {{127, 0, 0, 1}}},
      {"eth1", true, false, {{10, 2, 0, 1}, {10, 2, 0, 9}}},
      {"wlan0", true, true, {{192, 168, 0, 5}}},
      {"eth0", true, false, {{10, 1, 0, 1}}},
      {"eth2", true, false, {}},
      {"tun0", false, false, {{172, 16, 0, 1}}},
  };
  EXPECT_EQ(selectEthernetAdapters(system), (std::vector<Ipv4>{{10, 2, 0, 1}, {10, 1, 0, 1}}));
}

TEST(LanprobeLocalAdapters, NoneFound) {
  std::vector<Ipv4> adapters{{1, 2, 3, 4}};
  EXPECT_TRUE(selectEthernetAdapters({{"lo", false, false, {{127, 0, 0, 1}}}}).empty());
}

TEST(LanprobeLocalAdapters, TheSystemListHasNoLoopback) {
  std::vector<Ipv4> adapters;
  listLocalAdapters(adapters);
  for (const auto& a : adapters) EXPECT_NE(a[0], 127);
}

}  // namespace
}  // namespace lanprobe
