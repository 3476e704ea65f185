#pragma once
// Big-endian field access for sections (ISO/IEC 13818-1 and ETSI EN 300 468 order every
// multi-byte field most significant byte first). Callers check the bounds before they read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/bytes.h"

namespace orv::psi {

using orv::ByteView;

inline std::uint16_t be16(ByteView b, std::size_t at) { return readBe16(b, at); }
inline std::uint16_t be13(ByteView b, std::size_t at) {  // a PID
  return static_cast<std::uint16_t>(be16(b, at) & 0x1FFF);
}
inline std::uint16_t be12(ByteView b, std::size_t at) {  // a length field
  return static_cast<std::uint16_t>(be16(b, at) & 0x0FFF);
}
inline void putBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) { writeBe32(b, at, v); }

}  // namespace orv::psi
