#pragma once
// What answers on one bus address of the chassis: a board of units reached by their target
// addresses, with the unit list at target 0xFD, and the data bus that one connection at a time
// may hold. A slot normally has a board of its own; the four two-input quarters (types 10..13)
// sit on one board and so share its units and its bus.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/chassis/chassis_config.h"
#include "sim/chassis/unit.h"

namespace orv::sim {

class RemuxMainUnit;
class MemoryUnit;
class DelayUnit;
class CaptureUnit;
class SetbenchBoard;

class BusDevice {
 public:
  // Builds the units the module configuration lists.
  explicit BusDevice(const ModuleConfig& module);
  ~BusDevice();
  BusDevice(const BusDevice&) = delete;
  BusDevice& operator=(const BusDevice&) = delete;

  std::uint8_t busAddress() const { return busAddress_; }
  UnitAnswer handle(const ModuleCommand& command);

  // Pairs (unit kind, unit address) in the order of the configuration.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>>& unitList() const { return unitList_; }
  RemuxMainUnit* mainUnit() const { return main_; }
  MemoryUnit* memoryUnit() const { return memory_; }
  DelayUnit* delayUnit() const { return delay_; }
  CaptureUnit* captureUnit() const { return capture_.get(); }
  // The Setbench families' part of the board (fixed targets, applied log); null otherwise.
  SetbenchBoard* setbenchBoard() const { return setbench_.get(); }
  // Input files that could not be played (their inputs stay silent).
  const std::vector<std::string>& inputProblems() const { return inputProblems_; }

  // The connection that holds the data bus; 0 when it is free.
  int busOwner = 0;

 private:
  std::uint8_t busAddress_;
  std::map<std::uint8_t, std::unique_ptr<Unit>> units_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> unitList_;
  RemuxMainUnit* main_ = nullptr;
  MemoryUnit* memory_ = nullptr;
  DelayUnit* delay_ = nullptr;
  std::unique_ptr<CaptureUnit> capture_;
  std::unique_ptr<SetbenchBoard> setbench_;
  std::vector<std::string> inputProblems_;
};

}  // namespace orv::sim
