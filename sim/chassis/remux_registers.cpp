/*
 * Holds a 64 KiB byte space and five 256-word tables for the main unit. Client writes and reads
 * are range-checked and then call each registered callback whose inclusive range they overlap:
 * write watchers after storing, read refreshers before copying. Module-side calls store and read
 * directly and call no callbacks. Callbacks run in registration order and are never removed.
 */
#include "sim/chassis/remux_registers.h"

namespace orv::sim {

namespace {
// Tests the half-open client span against the inclusive watched range: a 4-byte access at 0x50FE
// reaches 0x5101 and so touches a range that starts at 0x5100.
bool overlaps(std::uint32_t address, std::size_t count, std::uint16_t first, std::uint16_t last) {
  return address <= last && address + count > first;
}
}  // namespace

RemuxRegisters::RemuxRegisters() : bytes_(kRegisterSpace, 0) {}

bool RemuxRegisters::clientWrite(std::uint32_t address, ByteView bytes) {
  // The check is on the last written byte: 3 bytes at 0x53FE would end at 0x5400 and are refused
  // before anything is stored.
  if (bytes.empty() || address < reg::kWritableFirst || address + bytes.size() - 1 > reg::kWritableLast)
    return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[address + i] = bytes[i];
  // The bytes land first, so each overlapping watcher sees the new values; it is handed the whole
  // write, not only the part that overlaps its range.
  for (auto& w : writeWatchers_)
    if (overlaps(address, bytes.size(), w.first, w.last)) w.call(*this, static_cast<std::uint16_t>(address), bytes);
  return true;
}

std::optional<Bytes> RemuxRegisters::clientRead(std::uint32_t address, std::size_t count) {
  if (count == 0 || address + count > kRegisterSpace) return std::nullopt;
  // Refreshers run before the copy, so the values they store are the ones returned.
  for (auto& r : readRefreshers_)
    if (overlaps(address, count, r.first, r.last)) r.call(*this, static_cast<std::uint16_t>(address), count);
  return Bytes(bytes_.begin() + address, bytes_.begin() + address + count);
}

bool RemuxRegisters::clientWriteTable(unsigned table, unsigned first, std::span<const std::uint16_t> words) {
  // The whole run must fit: 7 words from entry 250 would reach entry 257 and are refused.
  if (table >= kWordTableCount || words.empty() || first + words.size() > kWordTableSize) return false;
  for (std::size_t i = 0; i < words.size(); ++i) tables_[table][first + i] = words[i];
  for (auto& w : tableWatchers_) w(*this, table, first, static_cast<unsigned>(words.size()));
  return true;
}

void RemuxRegisters::store(std::uint16_t address, ByteView bytes) {
  for (std::size_t i = 0; i < bytes.size() && address + i < kRegisterSpace; ++i) bytes_[address + i] = bytes[i];
}

void RemuxRegisters::storeLe16(std::uint16_t address, std::uint16_t value) {
  // Low byte first; at 0xFFFF the high byte wraps round to address 0.
  bytes_[address] = static_cast<std::uint8_t>(value);
  bytes_[(address + 1u) % kRegisterSpace] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t RemuxRegisters::le16(std::uint16_t address) const {
  return static_cast<std::uint16_t>(bytes_[address] | (bytes_[(address + 1u) % kRegisterSpace] << 8));
}

void RemuxRegisters::watchWrites(std::uint16_t first, std::uint16_t last, WriteWatcher watcher) {
  writeWatchers_.push_back({first, last, std::move(watcher)});
}

void RemuxRegisters::refreshReads(std::uint16_t first, std::uint16_t last, ReadRefresher refresher) {
  readRefreshers_.push_back({first, last, std::move(refresher)});
}

void RemuxRegisters::watchTables(TableWatcher watcher) { tableWatchers_.push_back(std::move(watcher)); }

}  // namespace orv::sim
