/*
 * Pins down the text forms of MAC and IPv4 addresses, the strict parsers for both, and the rule
 * that decides whether an IPv4 address may be given to a host.
 */
#include <gtest/gtest.h>

#include "lanprobe/core/address.h"

namespace lanprobe {
namespace {

TEST(LanprobeAddress, MacTextIsUpperCaseHexJoinedByColons) {
  EXPECT_EQ(formatMac({0x00, 0x08, 0xdc, 0x1a, 0x2b, 0xff}), "00:08:DC:1A:2B:FF");
}

// The all-zero MAC is the one case that prints as empty text, which is how such a device shows in
// the list.
TEST(LanprobeAddress, AllZeroMacShowsAsEmptyText) { EXPECT_EQ(formatMac({}), ""); }

TEST(LanprobeAddress, IpTextIsDottedDecimalFirstOctetFirst) {
  EXPECT_EQ(formatIpv4({192, 168, 0, 255}), "192.168.0.255");
  EXPECT_EQ(formatIpv4({0, 0, 0, 0}), "0.0.0.0");
}

TEST(LanprobeAddress, ParsesDottedDecimalOnly) {
  EXPECT_EQ(parseIpv4("10.1.2.3"), (Ipv4{10, 1, 2, 3}));
  EXPECT_EQ(parseIpv4("255.255.255.0"), (Ipv4{255, 255, 255, 0}));
  EXPECT_FALSE(parseIpv4("256.1.1.1"));
  EXPECT_FALSE(parseIpv4("1.1.1"));
  EXPECT_FALSE(parseIpv4("1.1.1.1.1"));
  // A trailing space is refused, so parsing does not trim; callers must pass the field text
  // exactly.
  EXPECT_FALSE(parseIpv4("1.1.1.1 "));
  EXPECT_FALSE(parseIpv4("a.b.c.d"));
  EXPECT_FALSE(parseIpv4(""));
}

TEST(LanprobeAddress, ParsesMacWithColonsOrDashes) {
  // Hex digits are accepted in either case, as the lower-case a in the last group shows.
  EXPECT_EQ(parseMac("00:08:DC:01:02:0a"), (MacAddress{0, 8, 0xdc, 1, 2, 0x0a}));
  EXPECT_EQ(parseMac("00-08-DC-01-02-0A"), (MacAddress{0, 8, 0xdc, 1, 2, 0x0a}));
  EXPECT_FALSE(parseMac("00:08:DC:01:02"));
  EXPECT_FALSE(parseMac("00:08:DC:01:02:0G"));
}

TEST(LanprobeAddress, UsableHostAddressRule) {
  EXPECT_TRUE(isUsableHostAddress({10, 0, 0, 1}));
  EXPECT_TRUE(isUsableHostAddress({192, 168, 1, 254}));
  EXPECT_TRUE(isUsableHostAddress({223, 255, 255, 254}));
  EXPECT_TRUE(isUsableHostAddress({1, 0, 0, 1}));
  // The Part's own cases.
  EXPECT_FALSE(isUsableHostAddress({10, 0, 0, 0}));
  EXPECT_FALSE(isUsableHostAddress({10, 0, 0, 255}));
  EXPECT_FALSE(isUsableHostAddress({127, 0, 0, 1}));
  EXPECT_FALSE(isUsableHostAddress({224, 0, 0, 1}));
  EXPECT_FALSE(isUsableHostAddress({0, 1, 2, 3}));
  EXPECT_FALSE(isUsableHostAddress({0, 0, 0, 0}));
  EXPECT_FALSE(isUsableHostAddress({255, 255, 255, 255}));
  EXPECT_FALSE(isUsableHostAddress({240, 1, 1, 1}));
}

}  // namespace
}  // namespace lanprobe
