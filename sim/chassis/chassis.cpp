/*
 * Builds the chassis model from a parsed configuration. It opens the optional store and creates
 * one BusDevice per bus address, shared by every slot on that address. Each slot gets its
 * ModuleInfo and a table block, which is either configured, zero-filled or loaded from the store.
 * Finally each board's measurements are tied to its lowest slot's play-out. The remaining methods
 * look slots and boards up, free buses on disconnect, and take new table blocks.
 */
#include "sim/chassis/chassis.h"

#include "frame/link_frame.h"
#include "sim/chassis/module_info.h"
#include "sim/chassis/module_playout.h"

namespace orv::sim {

std::unique_ptr<Chassis> Chassis::build(const ChassisConfig& config, std::unique_ptr<TableStore> store,
                                        std::string& error) {
  std::unique_ptr<Chassis> chassis(new Chassis());
  chassis->accounts_ = config.accounts;
  chassis->store_ = std::move(store);
  // A store that cannot be opened stops the build with its error.
  if (chassis->store_ && !chassis->store_->open(error)) return nullptr;

  // Modules come sorted by slot, so the first module on a bus address (the board's lowest slot)
  // builds the board the others share.
  chassis->slots_.reserve(config.modules.size());
  for (const ModuleConfig& m : config.modules) {
    BusDevice* device = nullptr;
    // At most one board exists per bus address, because one is created only when none matched.
    for (auto& d : chassis->devices_)
      if (d->busAddress() == m.busAddress) device = d.get();
    if (!device) {
      chassis->devices_.push_back(std::make_unique<BusDevice>(m));
      // The board is heap-allocated, so slot.device stays valid while devices_ grows.
      device = chassis->devices_.back().get();
    }
    SlotModule slot;
    slot.config = m;
    slot.info = buildModuleInfo(m);
    // Without a configured block the slot starts with a zero block of the full size.
    slot.tableBlock = m.tableBlock.empty() ? Bytes(kTableBlockSize, 0) : m.tableBlock;
    slot.device = device;
    if (chassis->store_) {
      std::string loadError;
      auto stored = chassis->store_->load(m.slot, loadError);
      // A non-empty error aborts the build. An empty result with no error keeps the configured or
      // zero block.
      if (!loadError.empty()) {
        error = loadError;
        return nullptr;
      }
      if (stored) slot.tableBlock = std::move(*stored);
    }
    chassis->slots_.push_back(std::move(slot));
  }
  // A board's measurement registers follow what its lowest slot plays out (the slots no longer
  // move from here on).
  for (auto& d : chassis->devices_)
    for (auto& s : chassis->slots_)
      if (s.device == d.get()) {
        followPlayedOutput(*chassis, s.config.slot);
        break;
      }
  return chassis;
}

SlotModule* Chassis::slot(std::uint8_t number) {
  for (auto& s : slots_)
    if (s.config.slot == number) return &s;
  return nullptr;
}

BusDevice* Chassis::deviceFor(std::uint8_t subCode) {
  // The slot number is tried before the bus address. checkBusAddresses refuses configurations
  // where one value is both a slot and another board's bus address.
  if (SlotModule* s = slot(subCode)) return s->device;
  for (auto& d : devices_)
    if (d->busAddress() == subCode) return d.get();
  return nullptr;
}

void Chassis::releaseBuses(int connection) {
  for (auto& d : devices_)
    if (d->busOwner == connection) d->busOwner = 0;
}

bool Chassis::writeTableBlock(SlotModule& module, ByteView block, Clock::time_point now, std::string& error) {
  // Saving comes first, so a failed save leaves the old block and storing time as they were.
  if (store_ && !store_->save(module.config.slot, block, error)) return false;
  module.tableBlock.assign(block.begin(), block.end());
  const int ms = storeMsOverride_.value_or(module.config.storeMs);
  // kStoreNever sets the end to the latest time point, so storing() stays true.
  module.storingUntil = ms == kStoreNever ? Clock::time_point::max() : now + std::chrono::milliseconds(ms);
  return true;
}

}  // namespace orv::sim
