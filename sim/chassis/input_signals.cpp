/*
 * Keeps the signal state of up to eight inputs in one byte, input n in bit n-1, with every access
 * bounded by the module's input count.
 */
#include "sim/chassis/input_signals.h"

#include <algorithm>

namespace orv::sim {

InputSignals::InputSignals(int inputs, const std::vector<int>& present) : inputs_(std::clamp(inputs, 0, kMaxInputs)) {
  for (int input : present) set(input, true);
}

bool InputSignals::present(int input) const { return input >= 1 && input <= inputs_ && ((mask_ >> (input - 1)) & 1); }

bool InputSignals::set(int input, bool on) {
  if (input < 1 || input > inputs_) return false;
  // For example, input 3 gives bit 0x04.
  const auto bit = static_cast<std::uint8_t>(1u << (input - 1));
  mask_ = static_cast<std::uint8_t>(on ? (mask_ | bit) : (mask_ & ~bit));
  return true;
}

}  // namespace orv::sim
