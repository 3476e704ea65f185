#pragma once
// The UnitMap: the units a module is built from, read with target 0xFD op 1 as pairs
// (kind, address). Unknown kinds are ignored; absent units have address 0xFF.
#include <array>
#include <cstdint>

#include "frame/bytes.h"

namespace orv::setbench {

inline constexpr std::uint8_t kNoUnit = 0xFF;

struct UnitMap {
  std::uint8_t slot = 0;
  std::uint8_t mainUnit = kNoUnit, mainKind = 0;
  std::uint8_t retransmitter = kNoUnit;
  std::uint8_t channelProcessor = kNoUnit, channelProcessorKind = 0;
  std::array<std::uint8_t, 3> channelUnits{kNoUnit, kNoUnit, kNoUnit};
  std::array<std::uint8_t, 3> channelKinds{};
  int channelCount = 0;
  std::array<std::uint8_t, 6> inputsA{kNoUnit, kNoUnit, kNoUnit, kNoUnit, kNoUnit, kNoUnit};
  std::array<std::uint8_t, 6> inputKindsA{};
  int inputCountA = 0;
  std::array<std::uint8_t, 6> inputsB{kNoUnit, kNoUnit, kNoUnit, kNoUnit, kNoUnit, kNoUnit};
  int inputCountB = 0;
  std::uint8_t synthesizer1 = kNoUnit, synthesizer1Kind = 0;
  std::uint8_t synthesizer2 = kNoUnit;
  bool fourChannelDvbc = false;  // kind 31
  bool hasKind16 = false;
  bool hasKind12 = false;
  bool showInputSignalType = false;  // kind 24 shows it, 33 and 34 hide it
  bool sdiDefault = false;           // 33/34: SDI; 24: analog
  int status = 104;                  // 0 when a known kind was seen
};

// Decodes the answer data (payload byte 6 on) of the unit-list command.
UnitMap decodeUnitMap(std::uint8_t slot, ByteView pairs);

}  // namespace orv::setbench
