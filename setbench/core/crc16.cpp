/*
 * Computes a reflected table-driven CRC-16, with the 256-entry table built at compile time.
 */
#include "setbench/core/crc16.h"

#include <array>

namespace orv::setbench {
namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr auto kTable = makeTable();

}  // namespace

std::uint16_t crc16(ByteView bytes) {
  std::uint16_t crc = 0xFFFF;
  // The table index is the low byte of the running CRC xored with the data byte; the CRC then
  // shifts right by eight.
  for (std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ b) & 0xFF]);
  return crc;
}

}  // namespace orv::setbench
