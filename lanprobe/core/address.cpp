/*
 * Formats and parses the MAC and IPv4 texts the dialogs show and read, and applies the
 * host-address rule. Parsing is strict: a text either matches the whole pattern or gives nullopt,
 * with no partial result.
 */
#include "lanprobe/core/address.h"

#include <cstdio>

namespace lanprobe {

std::string formatMac(const MacAddress& mac) {
  if (mac == MacAddress{}) return {};
  // 17 characters of "XX:XX:XX:XX:XX:XX" plus the terminating NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

std::string formatIpv4(const Ipv4& ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  return text;
}

std::optional<Ipv4> parseIpv4(std::string_view text) {
  Ipv4 ip{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    // An empty part ("1..2.3") or a value such as 256 is refused.
    if (digits == 0 || value > 255) return std::nullopt;
    ip[part] = static_cast<std::uint8_t>(value);
  }
  // Trailing text after the fourth number, even a space, is refused.
  if (at != text.size()) return std::nullopt;
  return ip;
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<MacAddress> parseMac(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  MacAddress mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const int hi = hexDigit(text[i * 3]);
    const int lo = hexDigit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Each separator is checked on its own, so ':' and '-' may be mixed, as in
    // "00:11-22:33:44:55".
    if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return mac;
}

bool isUsableHostAddress(const Ipv4& ip) {
  constexpr std::uint8_t firstMulticastOctet = 224;
  constexpr std::uint8_t loopbackOctet = 127;
  return ip[0] != 0 && ip[0] != loopbackOctet && ip[0] < firstMulticastOctet && ip[3] != 0 &&
         ip[3] != 255;
}

}  // namespace lanprobe
