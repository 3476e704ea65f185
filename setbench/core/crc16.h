#pragma once
// CRC-16 of the module commands and the ChannelBlock: table-driven, reflected polynomial 0xA001,
// initial value 0xFFFF, no final inversion (CRC-16/MODBUS; "123456789" gives 0x4B37).
#include <cstdint>

#include "frame/bytes.h"

namespace orv::setbench {

std::uint16_t crc16(ByteView bytes);

}  // namespace orv::setbench
