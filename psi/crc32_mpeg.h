#pragma once
// CRC-32 of ISO/IEC 13818-1 Annex A: polynomial 0x04C11DB7, most significant bit first, initial
// value 0xFFFFFFFF, no final inversion. Over a whole section including its CRC_32 field the
// result is 0 for an intact section. The same function stamps the sections Muxdesk generates.
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::psi {

std::uint32_t crc32Mpeg(std::span<const std::uint8_t> bytes);
std::uint32_t crc32Mpeg(const std::uint8_t* bytes, std::size_t count);

}  // namespace orv::psi
