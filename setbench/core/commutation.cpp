/*
 * Routes eight inputs to eight slots, packed as one 32-bit word with a 4-bit field per slot, and
 * moves that word to and from a module. open or setDefault fills a Commutation, drop edits it and
 * word() packs it back. setEnabled is true after drop or setDefault and false after open or clear.
 */
#include "setbench/core/commutation.h"

namespace orv::setbench {

CommutationMode commutationModeFor(std::uint8_t type) {
  return isQuarter(type) ? CommutationMode::FourRemux : CommutationMode::TwoRemux;
}

int remuxOf(CommutationMode mode, int slot) { return mode == CommutationMode::TwoRemux ? slot / 4 : slot / 2; }

bool slotAccepts(CommutationMode mode, int slot, int input) {
  if (slot < 0 || slot > 7 || input < 1 || input > 8) return false;
  if (mode == CommutationMode::TwoRemux) return slot < 4 ? input >= 5 : input <= 4;
  // In four-remux mode the slots pair up as 0-1, 2-3, 4-5 and 6-7. Slot 3 is remux 1 and refuses
  // inputs 3 and 4, because (3-1)/2 and (4-1)/2 are both 1.
  const int remux = slot / 2;  // A refuses 1,2; B 3,4; C 5,6; D 7,8
  return (input - 1) / 2 != remux;
}

void Commutation::open(std::uint32_t word) {
  saved_ = word;
  // Nibble k holds the input minus one, so 0x76543210 opens with slot k holding input k + 1.
  for (int k = 0; k < 8; ++k) slots_[static_cast<std::size_t>(k)] = static_cast<int>((word >> (4 * k)) & 0xF) + 1;
  setEnabled_ = false;
}

bool Commutation::drop(int slot, int input) {
  if (!slotAccepts(mode_, slot, input)) return false;
  // An input appears at most once per remultiplexer: a copy in a sibling slot is emptied, and
  // slots of other remuxes keep theirs.
  for (int k = 0; k < 8; ++k)
    if (k != slot && remuxOf(mode_, k) == remuxOf(mode_, slot) && slots_[static_cast<std::size_t>(k)] == input)
      slots_[static_cast<std::size_t>(k)].reset();
  slots_[static_cast<std::size_t>(slot)] = input;
  setEnabled_ = true;
  return true;
}

void Commutation::setDefault() {
  for (int k = 0; k < 8; ++k) slots_[static_cast<std::size_t>(k)] = k + 1;
  setEnabled_ = true;
}

bool Commutation::complete() const {
  for (const auto& s : slots_)
    if (!s) return false;
  return true;
}

std::uint32_t Commutation::word() const {
  std::uint32_t w = 0;
  for (int k = 0; k < 8; ++k)
    w |= static_cast<std::uint32_t>((slots_[static_cast<std::size_t>(k)].value_or(1) - 1) & 0xF) << (4 * k);
  return w;
}

void Commutation::clear() {
  for (auto& s : slots_) s.reset();
  setEnabled_ = false;
}

int readRouting(ModuleAccess& access, std::uint8_t unit, std::uint32_t& word) {
  Bytes low, high;
  int st = access.readMemory(unit, kRoutingOffset, 2, low);
  // The high half is read only after the low half succeeds. On any failure the status is returned
  // and word is left untouched.
  if (st == 0) st = access.readMemory(unit, kRoutingOffset + 2, 2, high);
  if (st != 0) return st;
  word = static_cast<std::uint32_t>(readLe16(low, 0)) | (static_cast<std::uint32_t>(readLe16(high, 0)) << 16);
  return 0;
}

int writeRouting(SettingsSession& session, std::uint32_t word) {
  ChannelBlock edited = session.reference();
  // Only a layout B reference block is edited. The word goes in little-endian and is listed as two
  // 2-byte changes.
  if (edited.layout != Layout::B) return result::kNotFound;
  writeLe32(edited.bytes, kRoutingOffset, word);
  const std::vector<ChangeEntry> entries{{kRoutingOffset, 2, false, 0}, {kRoutingOffset + 2, 2, false, 0}};
  return session.writeBlockChanges(edited, entries, false);
}

}  // namespace orv::setbench
