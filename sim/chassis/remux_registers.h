#pragma once
// The register file of the remultiplexer's main unit: the 16-bit register space with its status
// page (0x38xx, set by the module) and its control page (0x5000 to 0x53FF, written by the
// client), and the five word tables of the table-words write. Everything a later unit model
// (the capture unit, the input streams, the measurement path) needs to see or set goes through
// here: it can watch client writes of a range and refresh a range before a client reads it.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "frame/bytes.h"

namespace orv::sim {

namespace reg {
inline constexpr std::uint16_t kCaptureStatus = 0x3800;  // bits 2..5: signal on inputs 1..4
inline constexpr std::uint16_t kFirmware = 0x3801;       // software << 3 | hardware
inline constexpr std::uint16_t kActiveInputs = 0x3802;   // bits 3..6: signal on inputs 5..8
inline constexpr std::uint16_t kWorkingRate = 0x3804;
inline constexpr std::uint16_t kPacketCount = 0x3807;
inline constexpr std::uint16_t kDensityBefore3 = 0x3808;
inline constexpr std::uint16_t kDensity = 0x380A;
inline constexpr std::uint16_t kWorkingPeak = 0x380E;
inline constexpr std::uint16_t kFlashCard = 0x3810;      // 4 bytes: sectors, bit 7 of byte 3 = present
inline constexpr std::uint16_t kControl0 = 0x5000;
inline constexpr std::uint16_t kControl1 = 0x5001;
inline constexpr std::uint16_t kRateLimit = 0x500E;
inline constexpr std::uint16_t kPidTable5100 = 0x5100;
inline constexpr std::uint16_t kPidTable5200 = 0x5200;
// The page a client may write: the control registers and both PID tables (the 0x5200 table
// has 4-byte entries and so reaches 0x53FF).
inline constexpr std::uint16_t kWritableFirst = 0x5000;
inline constexpr std::uint16_t kWritableLast = 0x53FF;
}  // namespace reg

inline constexpr std::size_t kRegisterSpace = 0x10000;
inline constexpr unsigned kWordTableCount = 5;
inline constexpr unsigned kWordTableSize = 256;

class RemuxRegisters {
 public:
  // Called after a client wrote [address, address + bytes.size()) inside the watched range.
  using WriteWatcher = std::function<void(RemuxRegisters&, std::uint16_t address, ByteView bytes)>;
  // Called before a client reads a range that overlaps the watched range.
  using ReadRefresher = std::function<void(RemuxRegisters&, std::uint16_t address, std::size_t count)>;
  // Called after a client wrote words into a table.
  using TableWatcher = std::function<void(RemuxRegisters&, unsigned table, unsigned first, unsigned count)>;

  RemuxRegisters();

  // Client access through the module commands. A write outside the writable page, or a read or
  // write that runs past the register space, is refused (false / nullopt) and changes nothing.
  bool clientWrite(std::uint32_t address, ByteView bytes);
  std::optional<Bytes> clientRead(std::uint32_t address, std::size_t count);
  bool clientWriteTable(unsigned table, unsigned first, std::span<const std::uint16_t> words);

  // Module-side access: no page check, no watchers.
  void store(std::uint16_t address, ByteView bytes);
  void storeByte(std::uint16_t address, std::uint8_t value) { bytes_[address] = value; }
  void storeLe16(std::uint16_t address, std::uint16_t value);
  std::uint8_t byte(std::uint16_t address) const { return bytes_[address]; }
  std::uint16_t le16(std::uint16_t address) const;
  std::uint16_t tableWord(unsigned table, unsigned index) const { return tables_.at(table).at(index); }

  void watchWrites(std::uint16_t first, std::uint16_t last, WriteWatcher watcher);
  void refreshReads(std::uint16_t first, std::uint16_t last, ReadRefresher refresher);
  void watchTables(TableWatcher watcher);

 private:
  template <typename F>
  struct Ranged {
    std::uint16_t first;
    std::uint16_t last;
    F call;
  };

  std::vector<std::uint8_t> bytes_;
  std::array<std::array<std::uint16_t, kWordTableSize>, kWordTableCount> tables_{};
  std::vector<Ranged<WriteWatcher>> writeWatchers_;
  std::vector<Ranged<ReadRefresher>> readRefreshers_;
  std::vector<TableWatcher> tableWatchers_;
};

}  // namespace orv::sim
