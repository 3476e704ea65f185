#pragma once
// The RF synthesizer of a module (unit kinds 6, 10, 13): state (lock "PLL", "Power"), minimum,
// maximum and current frequency in MHz, and the set command. Kind 6 takes three-byte queries
// (target, op, 0), kinds 10 and 13 two-byte ones (target, op); the set command is four bytes
// (target, op, value low, value high). Replies carry the state at payload byte 1 and the value at
// payload bytes 3 (low) and 4 (high); a value of 0xFFFF is a failed query.
#include <cstdint>

#include "frame/bytes.h"
#include "setbench/core/module_access.h"
#include "setbench/core/unit_map.h"

namespace orv::setbench {

namespace result {
inline constexpr int kSynthesizerFailed = 114;  // a synthesizer query answered 0xFFFF
}

struct SynthesizerOps {
  std::uint8_t state = 0, minimum = 0, maximum = 0, current = 0, set = 0;
  bool threeByteQuery = false;
};
SynthesizerOps synthesizerOpsFor(std::uint8_t kind);

struct RfSynthesizer {
  std::uint8_t address = kNoUnit;
  std::uint8_t kind = 0;
  bool lock = false;   // state bit 0, "PLL"
  bool power = false;  // state bit 1, "Power"
  int minimum = 0, maximum = 0, current = 0;
  bool present() const { return address != kNoUnit; }
};

// One query; `value` is left alone unless the query succeeded with a value other than 0xFFFF.
int querySynthesizer(ModuleAccess& access, const RfSynthesizer& s, std::uint8_t op, std::uint8_t& state,
                     std::uint16_t& value);
// State, minimum, maximum, current; the record changes only when every query succeeded.
int readSynthesizer(ModuleAccess& access, RfSynthesizer& s);
// Identification: synthesizer 2 (kind 10) first, then synthesizer 1 (kind 6 or 13), which
// becomes the active one. `active` stays absent when the module has none.
int readSynthesizers(ModuleAccess& access, const UnitMap& units, RfSynthesizer& active);
// Set, then state, then current: the record takes what the synthesizer reports. A failure
// leaves the record as it was.
int setRfFrequency(ModuleAccess& access, RfSynthesizer& s, int mhz);

}  // namespace orv::setbench
