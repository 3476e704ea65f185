#pragma once
// The remultiplexer's memory unit: two banks of 8 MiB addressed by 24-bit addresses whose bit 23
// selects the bank. Kept sparse; what nobody stored reads as zero. The capture unit (to come)
// stores the packets of a caught section here through store().
#include <map>
#include <memory>

#include "sim/chassis/unit.h"

namespace orv::sim {

class MemoryUnit : public Unit {
 public:
  static constexpr std::uint32_t kBankSize = 1u << 23;
  static constexpr std::uint32_t kBankBit = 1u << 23;
  // The answer of one read must fit the module's reply buffer.
  static constexpr std::size_t kMaxRead = 122;

  UnitAnswer handle(const ModuleCommand& command) override;

  // Module-side access; false (and nothing stored) when the range runs past the bank.
  bool store(unsigned bank, std::uint32_t offset, ByteView bytes);
  Bytes load(unsigned bank, std::uint32_t offset, std::size_t count) const;

 private:
  static constexpr std::uint32_t kPageSize = 4096;
  using Page = std::array<std::uint8_t, kPageSize>;
  std::map<std::uint32_t, std::unique_ptr<Page>> pages_;  // key: bank bit | page start
};

}  // namespace orv::sim
