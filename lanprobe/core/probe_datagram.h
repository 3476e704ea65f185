#pragma once
// The 26-byte datagram that every request and every short reply on UDP port 9100 is, and the
// device record that keeps the first 26 bytes of a hello reply exactly as they came.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lanprobe/core/bytes.h"

namespace lanprobe {

inline constexpr std::uint16_t probePort = 9100;
inline constexpr std::size_t probeDatagramSize = 26;

// Tags: eight ASCII letters without terminator, compared as eight bytes.
inline constexpr std::string_view tagListRequest = "TiBblIsT";
inline constexpr std::string_view tagHello = "TiBbhElO";
inline constexpr std::string_view tagSetRequest = "TiBbsEtA";
inline constexpr std::string_view tagBlinkRequest = "TiBblInK";
inline constexpr std::string_view tagPassportRequest = "WiZnGpAs";
inline constexpr std::string_view tagPassportReply = "WiZnPaSs";

// Field offsets inside a datagram (and a DeviceRecord).
inline constexpr std::size_t tagOffset = 0;
inline constexpr std::size_t tagSize = 8;
inline constexpr std::size_t macOffset = 8;
inline constexpr std::size_t ipOffset = 14;
inline constexpr std::size_t maskOffset = 18;
inline constexpr std::size_t gatewayOffset = 22;

using DatagramBytes = std::array<std::uint8_t, probeDatagramSize>;

struct ProbeDatagram {
  std::array<char, tagSize> tag{};
  MacAddress mac{};
  Ipv4 ip{};
  Ipv4 mask{};
  Ipv4 gateway{};

  DatagramBytes encode() const;
  // Reads the first 26 bytes; false when fewer are given.
  static bool decode(ByteView bytes, ProbeDatagram& out);
  bool tagIs(std::string_view t) const;
};

// The requests of the program; every field a kind does not use is zero.
DatagramBytes makeListRequest();
DatagramBytes makeBlinkRequest(const MacAddress& mac);
DatagramBytes makeSetRequest(const MacAddress& mac, const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway);
DatagramBytes makePassportRequestByMac(const MacAddress& mac);
DatagramBytes makePassportRequestByIp();

// One discovered device: the first 26 bytes of its hello reply, tag included.
class DeviceRecord {
 public:
  DeviceRecord() = default;
  // Keeps the first 26 bytes of `reply`, which must hold at least that many.
  static DeviceRecord fromReply(ByteView reply);

  const DatagramBytes& bytes() const { return bytes_; }
  MacAddress mac() const { return readArray<6>(bytes_, macOffset); }
  Ipv4 ip() const { return readArray<4>(bytes_, ipOffset); }
  Ipv4 mask() const { return readArray<4>(bytes_, maskOffset); }
  Ipv4 gateway() const { return readArray<4>(bytes_, gatewayOffset); }
  // A set writes the new values into the record before anything is known of the device.
  void setNetwork(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway);

  friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;

 private:
  DatagramBytes bytes_{};
};

}  // namespace lanprobe
