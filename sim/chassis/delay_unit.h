#pragma once
// The remultiplexer's delay unit: the three time-shift channel delays, 4 bytes each.
#include "sim/chassis/unit.h"

namespace orv::sim {

class DelayUnit : public Unit {
 public:
  static constexpr std::size_t kChannels = 3;
  static constexpr std::size_t kTableSize = 4 * kChannels;

  // One channel as the module reads it: sectors most significant byte first, the rate class in
  // bits 7..2 of the first byte (over the top bits of the sector count).
  struct Channel {
    std::uint32_t sectors = 0;
    std::uint8_t rateClass = 0;
  };

  UnitAnswer handle(const ModuleCommand& command) override;

  const std::array<std::uint8_t, kTableSize>& table() const { return table_; }
  Channel channel(std::size_t index) const;
  unsigned writes() const { return writes_; }

 private:
  std::array<std::uint8_t, kTableSize> table_{};
  unsigned writes_ = 0;
};

}  // namespace orv::sim
