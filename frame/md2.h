#pragma once
// MD2 message digest (RFC 1319): the login proof of the chassis server.
#include <array>
#include <cstdint>

#include "frame/bytes.h"

namespace orv {

using Md2Digest = std::array<std::uint8_t, 16>;
Md2Digest md2(ByteView message);

}  // namespace orv
