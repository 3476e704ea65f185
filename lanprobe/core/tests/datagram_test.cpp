/*
 * Checks the fixed 26-byte probe datagram: eight tag bytes, then a six-byte MAC and three
 * four-byte IPv4 fields in that order. It covers the encode and decode round trip and the requests
 * built on that layout. It also covers DeviceRecord, which keeps the first 26 bytes of a reply and
 * reads the same fields back from them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lanprobe/core/probe_datagram.h"

namespace lanprobe {
namespace {

// Builds the expected wire bytes: the first eight characters of tag, without its terminator,
// followed by rest. The tag must point at eight or more characters.
std::vector<std::uint8_t> bytesOf(const char* tag, std::vector<std::uint8_t> rest) {
  std::vector<std::uint8_t> b(8 + rest.size());
  std::copy(tag, tag + 8, b.begin());
  std::copy(rest.begin(), rest.end(), b.begin() + 8);
  return b;
}

TEST(LanprobeProbeDatagram, EncodesFieldsAtTheirOffsets) {
  ProbeDatagram d;
  std::memcpy(d.tag.data(), "TiBbhElO", 8);
  d.mac = {1, 2, 3, 4, 5, 6};
  d.ip = {10, 0, 0, 5};
  d.mask = {255, 255, 255, 0};
  d.gateway = {10, 0, 0, 1};
  // The offsets follow from the sizes: tag 0 to 7, MAC 8 to 13, ip 14 to 17, mask 18 to 21 and
  // gateway 22 to 25, 26 bytes in all.
  const auto b = d.encode();
  const std::vector<std::uint8_t> expected = bytesOf(
      "TiBbhElO", {1, 2, 3, 4, 5, 6, 10, 0, 0, 5, 255, 255, 255, 0, 10, 0, 0, 1});
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.end()), expected);
  ProbeDatagram back;
  ASSERT_TRUE(ProbeDatagram::decode(b, back));
  EXPECT_TRUE(back.tagIs(tagHello));
  EXPECT_FALSE(back.tagIs("TiBbHeLo"));  // case counts
  EXPECT_EQ(back.mac, d.mac);
  EXPECT_EQ(back.gateway, d.gateway);
}

TEST(LanprobeProbeDatagram, DecodeNeedsTwentySixBytes) {
  // One byte short of the 26-byte layout is enough for decode to refuse.
  std::vector<std::uint8_t> b(25, 0);
  ProbeDatagram d;
  EXPECT_FALSE(ProbeDatagram::decode(b, d));
}

TEST(LanprobeProbeDatagram, RequestsCarryOnlyTheirFields) {
  const MacAddress mac{0x00, 0x08, 0xDC, 0xAA, 0xBB, 0xCC};
  // Each request zero-fills the fields it does not use. The list request and the passport request
  // by IP carry only a tag. Blink and the passport request by MAC add the MAC, and only the set
  // request fills all four fields.
  auto list = makeListRequest();
  EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.end()), bytesOf("TiBblIsT", std::vector<std::uint8_t>(18, 0)));

  auto blink = makeBlinkRequest(mac);
  std::vector<std::uint8_t> rest(18, 0);
  std::copy(mac.begin(), mac.end(), rest.begin());
  EXPECT_EQ(std::vector<std::uint8_t>(blink.begin(), blink.end()), bytesOf("TiBblInK", rest));

  auto passport = makePassportRequestByMac(mac);
  EXPECT_EQ(std::vector<std::uint8_t>(passport.begin(), passport.end()), bytesOf("WiZnGpAs", rest));
  auto byIp = makePassportRequestByIp();
  EXPECT_EQ(std::vector<std::uint8_t>(byIp.begin(), byIp.end()), bytesOf("WiZnGpAs", std::vector<std::uint8_t>(18, 0)));

  auto set = makeSetRequest(mac, {192, 168, 7, 9}, {255, 255, 0, 0}, {192, 168, 0, 1});
  EXPECT_EQ(std::vector<std::uint8_t>(set.begin(), set.end()),
            bytesOf("TiBbsEtA", {0x00, 0x08, 0xDC, 0xAA, 0xBB, 0xCC, 192, 168, 7, 9, 255, 255, 0, 0, 192, 168, 0, 1}));
}

TEST(LanprobeDeviceRecord, KeepsTheFirstTwentySixBytesAsReceived) {
  std::vector<std::uint8_t> reply = bytesOf("TiBbhElO", {9, 8, 7, 6, 5, 4, 1, 2, 3, 4, 255, 0, 0, 0, 1, 2, 3, 254});
  reply.resize(60, 0xAB);  // a longer reply: only its head is kept
  const DeviceRecord r = DeviceRecord::fromReply(reply);
  // The comparison runs over the length of bytes(), so it checks only the head; the 0xAB padding
  // after byte 26 must not be part of the record.
  EXPECT_TRUE(std::equal(r.bytes().begin(), r.bytes().end(), reply.begin()));
  EXPECT_EQ(r.mac(), (MacAddress{9, 8, 7, 6, 5, 4}));
  EXPECT_EQ(r.ip(), (Ipv4{1, 2, 3, 4}));
  EXPECT_EQ(r.mask(), (Ipv4{255, 0, 0, 0}));
  EXPECT_EQ(r.gateway(), (Ipv4{1, 2, 3, 254}));
}

TEST(LanprobeDeviceRecord, SetWritesTheNewValuesAndKeepsTagAndMac) {
  std::vector<std::uint8_t> reply = bytesOf("TiBbhElO", {9, 8, 7, 6, 5, 4, 1, 2, 3, 4, 255, 0, 0, 0, 1, 2, 3, 254});
  DeviceRecord r = DeviceRecord::fromReply(reply);
  // setNetwork rewrites only the ip, mask and gateway offsets, and an all-zero gateway is stored
  // as given.
  r.setNetwork({10, 9, 8, 7}, {255, 255, 255, 0}, {0, 0, 0, 0});
  EXPECT_EQ(r.ip(), (Ipv4{10, 9, 8, 7}));
  EXPECT_EQ(r.mask(), (Ipv4{255, 255, 255, 0}));
  EXPECT_EQ(r.gateway(), (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(r.mac(), (MacAddress{9, 8, 7, 6, 5, 4}));
  EXPECT_EQ(std::memcmp(r.bytes().data(), "TiBbhElO", 8), 0);
}

}  // namespace
}  // namespace lanprobe
