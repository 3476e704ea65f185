/*
 * Holds the 12-byte delay table, replacing it whole on each well-formed delay-table write, and
 * decodes any of the three 4-byte channels from it on request.
 */
#include "sim/chassis/delay_unit.h"

#include "sim/chassis/remux_ops.h"
#include "sim/chassis/setbench_units.h"

namespace orv::sim {

UnitAnswer DelayUnit::handle(const ModuleCommand& c) {
  // Setbench reads kind 20 as its channel processor: this one holds no channel block.
  if (c.operation != op::kDelayTable || c.data.empty())
    if (auto a = emptyChannelProcessorAnswer(c)) return *a;
  if (c.operation != op::kDelayTable) return UnitAnswer::withCode(module_answer::kWrongFormat);
  if (c.data.size() != kTableSize) return UnitAnswer::withCode(module_answer::kParameterError);
  for (std::size_t i = 0; i < kTableSize; ++i) table_[i] = c.data[i];
  ++writes_;
  return {};
}

DelayUnit::Channel DelayUnit::channel(std::size_t index) const {
  Channel ch;
  if (index >= kChannels) return ch;
  const std::uint32_t raw = readBe32(table_, 4 * index);
  // Low 26 bits: bytes 05 00 01 00 give sectors 0x01000100 and rate class 1.
  ch.sectors = raw & 0x03FFFFFFu;
  ch.rateClass = static_cast<std::uint8_t>(table_[4 * index] >> 2);
  return ch;
}

}  // namespace orv::sim
