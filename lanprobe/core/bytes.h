#pragma once
// Lanprobe's own byte helpers. Datagrams and the passport block are read and written field by
// field through these; nothing is cast from a packed struct. Lanprobe links nothing of the other
// programs, so it keeps its own copy of this small kit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lanprobe {

using ByteView = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// Four octets, first octet first: the network order in which the datagrams carry addresses.
using Ipv4 = std::array<std::uint8_t, 4>;
using MacAddress = std::array<std::uint8_t, 6>;

inline void writeLe16(MutableBytes b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void writeLe32(MutableBytes b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t readLe16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t readLe32(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

template <std::size_t N>
std::array<std::uint8_t, N> readArray(ByteView b, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = b[at + i];
  return out;
}
template <std::size_t N>
void writeArray(MutableBytes b, std::size_t at, const std::array<std::uint8_t, N>& v) {
  for (std::size_t i = 0; i < N; ++i) b[at + i] = v[i];
}

// True when the bytes at `at` are exactly the eight letters of `tag`, case included.
inline bool hasTag(ByteView b, std::size_t at, std::string_view tag) {
  if (b.size() < at + tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (b[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
  return true;
}
inline void writeTag(MutableBytes b, std::size_t at, std::string_view tag) {
  for (std::size_t i = 0; i < tag.size(); ++i) b[at + i] = static_cast<std::uint8_t>(tag[i]);
}

}  // namespace lanprobe
