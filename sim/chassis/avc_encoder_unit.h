#pragma once
// The H.264 AVC encoder module's own parts: one encoder unit (kind 25) per channel with its three
// parameter blocks (multiplex 40 bytes, video 216, audio 33), and the module's channel records of
// 156 bytes that link command 0x22 serves and 0x23 stores.
//
// Unit operations: 1 status text (at reply payload byte 1), 2 write a block piece into the pending
// copy, 3 read a piece of the blocks in force, 4 apply the pending copy. After an apply the encoder
// re-initialises: op 1 answers busy ("running") for `reinitPolls` polls. An armed emergency reset
// makes an apply revert all three blocks to the factory values instead.
#include <array>
#include <map>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/chassis/setbench_units.h"
#include "sim/chassis/unit.h"

namespace orv::sim {

inline constexpr std::size_t kAvcMuxBytes = 40;
inline constexpr std::size_t kAvcVideoBytes = 216;
inline constexpr std::size_t kAvcAudioBytes = 33;
inline constexpr std::size_t kAvcRecordBytes = 156;

struct AvcSimConfig {
  std::string format = "720x576";   // "720x576", "1920x1080i", "1440x1080i": the factory picture format
  std::uint8_t variant = 1;         // record byte 54: 1 SDI/analog channels, 2 HDMI channels
  int reinitPolls = 3;              // op 1 answers busy this often after an apply
  int emergencyResetOnApply = 0;    // the nth apply (1-based) of every channel reverts to factory; 0 never
  std::vector<UnitOpFault> faults;  // per channel unit, as for the channel processor
};

bool parseAvcSimConfig(const nlohmann::json& j, const std::string& path, std::shared_ptr<const AvcSimConfig>& out,
                       std::string& error);

struct AvcBlockSet {
  std::array<Bytes, 3> blocks;  // by block type 0, 1, 2
  bool operator==(const AvcBlockSet&) const = default;
};

// The factory blocks of channel `channel` (0-based) of the module in `slot`.
AvcBlockSet avcFactoryBlocks(const AvcSimConfig& c, int channel);

class AvcEncoderUnit : public Unit {
 public:
  AvcEncoderUnit(const AvcSimConfig& config, int channel);
  UnitAnswer handle(const ModuleCommand& command) override;

  // What the encoder works with, and what ops 2 wrote since the last apply.
  const AvcBlockSet& active() const { return active_; }
  const AvcBlockSet& pending() const { return pending_; }
  void setActive(const AvcBlockSet& b) { active_ = pending_ = b; }
  void addFault(UnitOpFault f) { faults_.push_back(f); }
  void clearFaults() { faults_.clear(); }
  void armEmergencyReset() { emergencyArmed_ = true; }
  int applies() const { return applies_; }
  int emergencyResets() const { return emergencyResets_; }
  std::map<std::uint8_t, int>& opCounts() { return counts_; }
  int channel() const { return channel_; }
  // Every command the unit received, in order (the first 4096).
  const std::vector<ModuleCommand>& received() const { return received_; }
  void clearReceived() { received_.clear(); }
  // Told of every apply (op 4), for the module's applied log.
  void setApplyHook(std::function<void(int channel)> hook) { onApply_ = std::move(hook); }

 private:
  AvcSimConfig config_;
  int channel_ = 0;
  AvcBlockSet factory_, active_, pending_;
  std::vector<UnitOpFault> faults_;
  std::map<std::uint8_t, int> counts_;
  std::vector<ModuleCommand> received_;
  std::function<void(int channel)> onApply_;
  int reinitLeft_ = 0;
  int applies_ = 0;
  int emergencyResets_ = 0;
  bool emergencyArmed_ = false;
};

// The module's encoder units in channel order and its channel records.
class AvcModule {
 public:
  explicit AvcModule(std::shared_ptr<const AvcSimConfig> config) : config_(std::move(config)) {}
  // Given to every unit made after it is set.
  void setApplyHook(std::function<void(int channel)> hook) { onApply_ = std::move(hook); }
  std::unique_ptr<Unit> makeUnit();
  const std::vector<AvcEncoderUnit*>& units() const { return units_; }
  AvcEncoderUnit* unit(int channel) const {
    return channel >= 0 && channel < static_cast<int>(units_.size()) ? units_[static_cast<std::size_t>(channel)] : nullptr;
  }

  // The 0x22 payload: 11-byte header, then one 156-byte record per channel.
  Bytes description(std::uint8_t slot, int channels);
  // Stores the records of a 0x23 payload (10-byte header, then records with their own length).
  // False when the payload does not hold whole records; nothing is stored then.
  bool storeSettings(ByteView payload);
  // What breaks the 0x23 header (10, the description's bytes 3-4, six zeros); nullopt when it holds.
  std::optional<std::string> headerFault(ByteView payload) const;
  std::vector<Bytes> records() const;

 private:
  void ensureRecords(std::uint8_t slot, int channels);
  std::shared_ptr<const AvcSimConfig> config_;
  std::function<void(int channel)> onApply_;
  std::vector<AvcEncoderUnit*> units_;
  mutable std::mutex mutex_;
  std::vector<Bytes> records_;
};

}  // namespace orv::sim
