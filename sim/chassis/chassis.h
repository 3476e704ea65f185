#pragma once
// The simulated chassis: the module in each slot, the boards on the bus addresses, the accounts.
// One instance is shared by every connection; callers hold mutex() while they use it.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/chassis/bus_device.h"
#include "sim/chassis/chassis_config.h"
#include "sim/chassis/table_store.h"

namespace orv::sim {

using Clock = std::chrono::steady_clock;

// What sits in one slot: its ModuleInfo, its table block, whether it is still storing the last
// block written, and the board that answers its module commands.
struct SlotModule {
  ModuleConfig config;
  Bytes info;
  Bytes tableBlock;
  Clock::time_point storingUntil{};
  BusDevice* device = nullptr;

  bool storing(Clock::time_point now) const { return now < storingUntil; }
};

class Chassis {
 public:
  // Builds the model; with a store, every slot's table block is loaded from it (an unusable
  // stored block is an error: the simulator does not start over a file it would overwrite).
  static std::unique_ptr<Chassis> build(const ChassisConfig& config, std::unique_ptr<TableStore> store,
                                        std::string& error);

  std::mutex& mutex() { return mutex_; }
  const std::vector<Account>& accounts() const { return accounts_; }

  SlotModule* slot(std::uint8_t number);
  // The board a module-addressed sub-code reaches: the slot's board, or else the board on that
  // bus address (the quarters' bus commands carry the offset-adjusted sub-code).
  BusDevice* deviceFor(std::uint8_t subCode);

  // Frees every bus the connection holds (it closed).
  void releaseBuses(int connection);

  // Takes a new table block for the slot: stored (when there is a store) before it replaces the
  // old one, then the slot reports "storing" for its store time.
  bool writeTableBlock(SlotModule& module, ByteView block, Clock::time_point now, std::string& error);

  // Overrides every module's store time (the --store-ms flag).
  void setStoreTime(std::optional<int> ms) { storeMsOverride_ = ms; }
  // Makes every module's status reads fail while it stores (the --store-status flag).
  void setStoreStatusFails() {
    for (auto& s : slots_) s.config.storeStatusFails = true;
  }

  std::vector<SlotModule>& slots() { return slots_; }

 private:
  Chassis() = default;

  std::mutex mutex_;
  std::vector<Account> accounts_;
  std::vector<SlotModule> slots_;
  std::vector<std::unique_ptr<BusDevice>> devices_;
  std::unique_ptr<TableStore> store_;
  std::optional<int> storeMsOverride_;
};

}  // namespace orv::sim
