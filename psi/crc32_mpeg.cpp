#include "psi/crc32_mpeg.h"

#include <array>

namespace orv::psi {
namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

// Each byte value placed in the top eight bits and shifted out once per bit.
constexpr std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
    table[i] = crc;
  }
  return table;
}

// Built once, before any capture can run (at compile time here).
constexpr std::array<std::uint32_t, 256> kTable = makeTable();

}  // namespace

std::uint32_t crc32Mpeg(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = (crc << 8) ^ kTable[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

std::uint32_t crc32Mpeg(const std::uint8_t* bytes, std::size_t count) {
  return crc32Mpeg(std::span<const std::uint8_t>(bytes, count));
}

}  // namespace orv::psi
