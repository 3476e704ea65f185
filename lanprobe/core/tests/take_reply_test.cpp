// The acceptance rule for each datagram that arrives, without a socket: what the LAN may send
// and what the exchange makes of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lanprobe/core/probe_exchange.h"

namespace lanprobe {
namespace {

// Fills length bytes with fill, then writes the tag from byte 0 and the MAC at 8..13, each clipped
// to length, so a short datagram carries only part of its header.
std::vector<std::uint8_t> datagram(const std::string& tag, MacAddress mac, std::size_t length, std::uint8_t fill = 0) {
  std::vector<std::uint8_t> b(length, fill);
  for (std::size_t i = 0; i < tag.size() && i < length; ++i) b[i] = static_cast<std::uint8_t>(tag[i]);
  for (std::size_t i = 0; i < 6 && 8 + i < length; ++i) b[8 + i] = mac[i];
  return b;
}

const MacAddress a{0, 8, 0xDC, 0, 0, 0xA};
const MacAddress b{0, 8, 0xDC, 0, 0, 0xB};

TEST(LanprobeTakeReply, DiscoveryKeepsFirstHelloPerMacAndIgnoresTheRest) {
  std::vector<DeviceRecord> devices;
  auto hello = datagram("TiBbhElO", a, 26);
  hello[14] = 10;
  // In discover mode takeReply returns false even on an accepted hello, and the device goes into
  // devices.
  EXPECT_FALSE(takeReply(ProbeMode::discover, {}, hello, devices, nullptr));
  auto again = datagram("TiBbhElO", a, 26);
  again[14] = 99;  // same MAC, other IP: dropped
  takeReply(ProbeMode::discover, {}, again, devices, nullptr);
  // 25 bytes, one short of the 26 that a hello needs.
  takeReply(ProbeMode::discover, {}, datagram("TiBbhElO", b, 25), devices, nullptr);   // too short
  takeReply(ProbeMode::discover, {}, datagram("TiBblIsT", b, 26), devices, nullptr);   // our own request
  takeReply(ProbeMode::discover, {}, datagram("TIBBHELO", b, 26), devices, nullptr);   // case counts
  // Only the head of a long datagram is read, so this device's IP at 14..17 is the fill,
  // 255.255.255.255.
  takeReply(ProbeMode::discover, {}, datagram("TiBbhElO", b, 1024, 0xFF), devices, nullptr);  // long: head kept
  takeReply(ProbeMode::discover, {}, {}, devices, nullptr);                            // empty datagram
  // Of the seven datagrams, only the first hello from a and the long one from b are kept.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].ip()[0], 10);
  EXPECT_EQ(devices[1].mac(), b);
  EXPECT_EQ(devices[1].ip(), (Ipv4{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(LanprobeTakeReply, PassportNeedsTagLengthAndTheRequestedMac) {
  std::vector<DeviceRecord> scratch;
  PassportReply reply;
  // 289 bytes, one short of the 290-byte reply.
  EXPECT_FALSE(takeReply(ProbeMode::passport, a, datagram("WiZnPaSs", a, 289), scratch, &reply));
  EXPECT_FALSE(takeReply(ProbeMode::passport, a, datagram("WiZnPaSs", b, 290), scratch, &reply));
  EXPECT_FALSE(takeReply(ProbeMode::passport, a, datagram("WiZnPaSS", a, 290), scratch, &reply));
  EXPECT_FALSE(takeReply(ProbeMode::passport, a, datagram("TiBbhElO", a, 290), scratch, &reply));
  // Without a reply buffer, even a fully matching passport is refused.
  EXPECT_FALSE(takeReply(ProbeMode::passport, a, datagram("WiZnPaSs", a, 290), scratch, nullptr));
  auto good = datagram("WiZnPaSs", a, 1024, 0x5A);
  EXPECT_TRUE(takeReply(ProbeMode::passport, a, good, scratch, &reply));
  // Only the first reply.bytes.size() bytes of the 1024 are copied.
  EXPECT_TRUE(std::equal(reply.bytes.begin(), reply.bytes.end(), good.begin()));
  EXPECT_EQ(reply.mac(), a);
  // Passport mode never adds to the device list.
  EXPECT_TRUE(scratch.empty());
}

// Set and blink accept nothing, whichever tag arrives.
TEST(LanprobeTakeReply, SetAndBlinkTakeNothing) {
  std::vector<DeviceRecord> devices;
  PassportReply reply;
  EXPECT_FALSE(takeReply(ProbeMode::set, a, datagram("TiBbhElO", a, 26), devices, &reply));
  EXPECT_FALSE(takeReply(ProbeMode::blink, a, datagram("WiZnPaSs", a, 290), devices, &reply));
  EXPECT_TRUE(devices.empty());
}

}  // namespace
}  // namespace lanprobe
