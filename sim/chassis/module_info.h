#pragma once
// The ModuleInfo record a slot answers to CFG_GET, laid out from the module's configuration.
#include "frame/bytes.h"
#include "sim/chassis/chassis_config.h"

namespace orv::sim {

// ModuleInfo offsets the simulated chassis fills.
namespace info {
inline constexpr std::size_t kModuleNumber = 0;
inline constexpr std::size_t kType = 3;
inline constexpr std::size_t kChannels = 4;
inline constexpr std::size_t kScrambling = 5;
inline constexpr std::size_t kProgramCapacity = 6;
inline constexpr std::size_t kRateFlags = 14;
inline constexpr std::size_t kSymbolRate = 15;
inline constexpr std::size_t kModulationClass = 17;
inline constexpr std::size_t kGuardIntervalRow = 19;
inline constexpr std::size_t kCandidateModulation = 20;
inline constexpr std::size_t kFixedRateClass = 21;
inline constexpr std::size_t kTerrestrial = 22;
inline constexpr std::size_t kAltSymbolRate = 23;
inline constexpr std::size_t kCapabilities = 32;
inline constexpr std::size_t kSlow = 35;
inline constexpr std::size_t kSatellite = 79;
inline constexpr std::size_t kModcod = 81;

inline constexpr std::uint8_t kOtherOutputBit = 0x80;
inline constexpr std::uint8_t kTimeShiftBit = 0x20;
}  // namespace info

Bytes buildModuleInfo(const ModuleConfig& module);

}  // namespace orv::sim
