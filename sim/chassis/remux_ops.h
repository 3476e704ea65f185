#pragma once
// Operation codes of the remultiplexer's units (the byte after the target in a ModuleCommand).
#include <cstdint>

namespace orv::sim::op {
inline constexpr std::uint8_t kRegisterWrite = 0xFF;
inline constexpr std::uint8_t kRead = 1;  // register read, memory read, unit list
inline constexpr std::uint8_t kTableWords = 2;
inline constexpr std::uint8_t kVersion = 3;
inline constexpr std::uint8_t kDelayTable = 4;
}  // namespace orv::sim::op
