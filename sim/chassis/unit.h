#pragma once
// A unit inside a module: the addressee of one ModuleCommand. A module is a set of units by
// target address, so remultiplexer units and, later, the units of other module kinds plug into
// the same board.
#include <array>
#include <cstdint>

#include "frame/bytes.h"
#include "frame/link_frame.h"

namespace orv::sim {

// Answer codes a module puts in payload byte 0 of its reply to NCMD_MODULE_CMD.
namespace module_answer {
inline constexpr std::uint8_t kDone = 0;
inline constexpr std::uint8_t kWrongFormat = 2;
inline constexpr std::uint8_t kRefused = 3;
inline constexpr std::uint8_t kDeviceFailure = 5;
inline constexpr std::uint8_t kBusy = 6;
inline constexpr std::uint8_t kAccepted = 7;
inline constexpr std::uint8_t kParameterError = 8;
}  // namespace module_answer

// One unit's answer: the code, the five bytes that follow it in the reply (zero for the
// remultiplexer's units), and the answer data, which the reply carries from payload byte 6.
struct UnitAnswer {
  std::uint8_t code = module_answer::kDone;
  std::array<std::uint8_t, 5> header{};
  Bytes data;

  static UnitAnswer withCode(std::uint8_t code) {
    UnitAnswer a;
    a.code = code;
    return a;
  }
};

class Unit {
 public:
  virtual ~Unit() = default;
  virtual UnitAnswer handle(const ModuleCommand& command) = 0;
};

}  // namespace orv::sim
