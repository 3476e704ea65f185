#pragma once
// Address texts and the host-address rule of the two IP dialogs.
#include <optional>
#include <string>
#include <string_view>

#include "lanprobe/core/bytes.h"

namespace lanprobe {

// "%02X:%02X:%02X:%02X:%02X:%02X"; a MAC of six zero bytes shows as an empty text.
std::string formatMac(const MacAddress& mac);
// "%d.%d.%d.%d", first octet first.
std::string formatIpv4(const Ipv4& ip);
// Four decimal numbers 0..255 separated by dots, nothing else.
std::optional<Ipv4> parseIpv4(std::string_view text);
// Six two-digit hexadecimal numbers separated by ':' or '-'.
std::optional<MacAddress> parseMac(std::string_view text);

// First octet neither 0 nor 127 and below 224; last octet neither 0 nor 255.
bool isUsableHostAddress(const Ipv4& ip);

inline bool isZero(const Ipv4& ip) { return ip == Ipv4{}; }

}  // namespace lanprobe
