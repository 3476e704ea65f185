/*
 * Builds one board's units from a module configuration and routes module commands to them by
 * target address. The constructor creates the Setbench part first, then one unit per configured
 * model. It keeps plain pointers to the main, memory and delay units for the accessors, while the
 * map owns them. A capture unit is added only when both a main and a memory unit exist. handle
 * tries the Setbench fixed targets, then the unit list, then the unit map.
 */
#include "sim/chassis/bus_device.h"

#include "sim/chassis/capture_unit.h"
#include "sim/chassis/delay_unit.h"
#include "sim/chassis/memory_unit.h"
#include "sim/chassis/remux_main_unit.h"
#include "sim/chassis/remux_ops.h"
#include "sim/chassis/setbench_units.h"

namespace orv::sim {

BusDevice::BusDevice(const ModuleConfig& m) : busAddress_(m.busAddress) {
  if (m.setbench) setbench_ = std::make_unique<SetbenchBoard>(m);
  for (const UnitConfig& u : m.units) {
    std::unique_ptr<Unit> unit;
    if (isSetbenchUnitModel(u.model)) {
      if (!setbench_) continue;  // Setbench units need the module's "setbench" key
      unit = setbench_->makeUnit(u.model, m, u.kind);
    } else if (u.model == "main") {
      auto main = std::make_unique<RemuxMainUnit>(m);
      main_ = main.get();
      unit = std::move(main);
    } else if (u.model == "memory") {
      auto memory = std::make_unique<MemoryUnit>();
      // The configured fills are stored into the memory unit here, so they are in place before any
      // command can reach it.
      for (const MemoryFill& fill : m.memory) memory->store(fill.bank, fill.address, fill.bytes);
      memory_ = memory.get();
      unit = std::move(memory);
    } else if (u.model == "delay") {
      auto delay = std::make_unique<DelayUnit>();
      delay_ = delay.get();
      unit = std::move(delay);
    } else {
      continue;  // the configuration reader admits no other model
    }
    // Addresses are distinct because parseUnits refuses a repeated one, so each configured unit
    // gets its own map entry and unit-list pair.
    units_[u.address] = std::move(unit);
    unitList_.emplace_back(u.kind, u.address);
  }
  // capture_ is declared after units_, so it is destroyed first and never outlives the registers
  // and memory it refers to.
  if (main_ && memory_)
    capture_ = std::make_unique<CaptureUnit>(main_->registers(), *memory_, main_->signals(),
                                             buildInputStreams(m.streams, m.inputs, inputProblems_), m.streams.capture);
}

BusDevice::~BusDevice() = default;

UnitAnswer BusDevice::handle(const ModuleCommand& c) {
  // Setbench fixed targets take precedence over the unit list and over any unit that shares their
  // address.
  if (setbench_)
    if (auto a = setbench_->handleFixed(c)) return *a;
  // With the default units the answer is 8, 0x11, 7, 0x12, 20, 0x13: one kind/address pair per
  // unit, in configuration order.
  if (c.target == kTargetUnitList) {
    if (c.operation != op::kRead) return UnitAnswer::withCode(module_answer::kWrongFormat);
    UnitAnswer a;
    for (const auto& [kind, address] : unitList_) {
      a.data.push_back(kind);
      a.data.push_back(address);
    }
    return a;
  }
  auto it = units_.find(c.target);
  // An address with no unit gets the same wrong-format code as a non-read of the unit list.
  if (it == units_.end()) return UnitAnswer::withCode(module_answer::kWrongFormat);
  return it->second->handle(c);
}

}  // namespace orv::sim
