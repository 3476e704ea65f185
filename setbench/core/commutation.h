#pragma once
// The routing of the eight ASI inputs to the remultiplexer slots, the drag rules and
// the "Set" sequence (three writes, one commit after the CRC write).
#include <array>
#include <cstdint>
#include <optional>

#include "setbench/core/settings.h"

namespace orv::setbench {

enum class CommutationMode { TwoRemux, FourRemux };

inline constexpr std::size_t kRoutingOffset = 941;
inline constexpr std::uint32_t kDefaultRouting = 0x76543210u;

CommutationMode commutationModeFor(std::uint8_t type);
// Whether slot k (0..7, in word order) accepts input n (1..8).
bool slotAccepts(CommutationMode mode, int slot, int input);
// Slots of the same remultiplexer as `slot`.
int remuxOf(CommutationMode mode, int slot);

class Commutation {
 public:
  explicit Commutation(CommutationMode mode) : mode_(mode) {}
  CommutationMode mode() const { return mode_; }

  // Opens with the word read from the block (two bytes at 941 and two at 943).
  void open(std::uint32_t word);
  std::uint32_t savedWord() const { return saved_; }
  std::optional<int> inputAt(int slot) const { return slots_[static_cast<std::size_t>(slot)]; }
  bool setEnabled() const { return setEnabled_; }

  // A drop; false when the slot refuses the input (nothing changes).
  bool drop(int slot, int input);
  void setDefault();
  bool complete() const;
  std::uint32_t word() const;
  void clear();

 private:
  CommutationMode mode_;
  std::array<std::optional<int>, 8> slots_{};
  std::uint32_t saved_ = kDefaultRouting;
  bool setEnabled_ = false;
};

// Reads the routing word from the CurrentBank.
int readRouting(ModuleAccess& access, std::uint8_t unit, std::uint32_t& word);
// "Установить": the word into the block copy at 941, the CRC at 1452, written as 2 + 2 + 2 bytes
// and committed once after the CRC write (through SettingsSession::writeBlockChanges).
int writeRouting(SettingsSession& session, std::uint32_t word);

}  // namespace orv::setbench
