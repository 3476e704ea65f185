#pragma once
// Which ASI inputs of a remultiplexer carry a signal. The configuration gives the start; the
// control channel may drop or restore a signal while the simulator runs. The main unit shows the
// bits in its status registers and the capture unit finds nothing on an input without a signal,
// both reading this one record, so the two can never disagree.
#include <cstdint>
#include <vector>

namespace orv::sim {

class InputSignals {
 public:
  static constexpr int kMaxInputs = 8;

  InputSignals() = default;
  // present: input numbers from 1; numbers outside 1..inputs are left out.
  InputSignals(int inputs, const std::vector<int>& present);

  int inputs() const { return inputs_; }
  // Input numbers from 1; an input the module does not have carries nothing.
  bool present(int input) const;
  // False, and nothing changed, for an input the module does not have.
  bool set(int input, bool on);
  // Inputs 1..8 in bits 0..7.
  std::uint8_t mask() const { return mask_; }

  // Status register 0x3800: inputs 1..4 in bits 2..5.
  static constexpr std::uint8_t kLowRegisterBits = 0x3C;
  std::uint8_t lowRegisterBits() const { return static_cast<std::uint8_t>((mask_ & 0x0F) << 2); }
  // First byte of 0x3802: inputs 5..8 in bits 3..6.
  static constexpr std::uint8_t kHighRegisterBits = 0x78;
  std::uint8_t highRegisterBits() const { return static_cast<std::uint8_t>(((mask_ >> 4) & 0x0F) << 3); }

 private:
  int inputs_ = 0;
  std::uint8_t mask_ = 0;
};

}  // namespace orv::sim
