#pragma once
// Setbench's access to one module over the DeviceLink: the common module-command loop with its
// busy retries and reply hand-over, the channel processor's memory protocol over both banks, the
// fixed targets' texts, the module bus of the slot (and of the partner half), and the link
// commands 0x20, 0x22, 0x23 and 0x24.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/device_link.h"

namespace orv::setbench {

// Fixed targets.
inline constexpr std::uint8_t kModuleController = 0xFD;
inline constexpr std::uint8_t kModulatorController = 0xFE;
inline constexpr std::uint8_t kDeviceController = 0xFF;

// ChannelProcessor operations.
namespace cp_op {
inline constexpr std::uint8_t kReadMemory = 1;
inline constexpr std::uint8_t kWriteMemory = 2;
inline constexpr std::uint8_t kCommitBank = 3;
inline constexpr std::uint8_t kQueryUnitStatus = 4;
inline constexpr std::uint8_t kResetUnit = 5;
}  // namespace cp_op

inline constexpr std::uint32_t kFactoryBankBit = 1u << 23;
inline constexpr std::size_t kReadChunk = 122;
inline constexpr std::size_t kWriteChunk = 121;
inline constexpr std::size_t kSingleWriteMax = 120;

// Results Setbench adds to the link statuses.
namespace result {
inline constexpr int kNoAnswer = 102;       // the 20 s wait ended without either event
inline constexpr int kNotFound = 104;       // no known unit / no layout answer
inline constexpr int kShortReply = 105;     // a reply shorter than asked for
inline constexpr int kWriteFailed = 107;    // commit status, partner write
inline constexpr int kCrcDamaged = 110;     // a block whose CRC does not hold
inline constexpr int kFactoryUnusable = 111;  // factory bank erased, foreign or damaged
inline constexpr int kNoDescription = 112;  // 0x23 without this session's description of this module
inline constexpr int kGaveUp = 113;         // a poll or a busy loop ran past its bound
inline constexpr int kFirmwareTooOld = 13;
}  // namespace result

struct AccessTiming {
  int busyPauseMs = 200;        // busy answers of ordinary commands
  int memoryBusyPauseMs = 300;  // busy answers of memory and commit operations
  int statusPollMs = 300;       // QueryUnitStatus and module text polling
  int operationPollMs = 200;    // link command 0x20 polling (the operation state)
  int busyLimit = 200;          // repeats of one command on busy before giving up
  int pollLimit = 200;          // polls of the module text or 0x20 before giving up
};

// The shared 2057-byte reply buffer: status nibble, length byte, data. Copies no more than it
// holds and than was received.
struct ReplyBuffer {
  static constexpr std::size_t kSize = 2057;
  static constexpr std::size_t kDataCapacity = kSize - 2;
  std::array<std::uint8_t, kSize> bytes{};
  std::size_t length = 0;  // data bytes held

  void take(int status, ByteView data);
  ByteView data() const { return {bytes.data() + 2, length}; }
};

class ModuleAccess {
 public:
  explicit ModuleAccess(DeviceLink& link, AccessTiming timing = {}) : link_(link), timing_(timing) {}

  AccessTiming& timing() { return timing_; }
  DeviceLink& link() { return link_; }

  void setSlot(std::uint8_t slot, std::optional<std::uint8_t> partner = std::nullopt) {
    slot_ = slot;
    partner_ = partner;
  }
  std::uint8_t slot() const { return slot_; }
  std::optional<std::uint8_t> partner() const { return partner_; }

  // Bus of the slot and, for a pair, of the partner. takeBus stops at the first failure (-1);
  // releaseBus always tries both and returns the first failing status.
  int takeBus();
  int releaseBus();
  bool busTaken() const { return busTaken_; }
  bool partnerBusTaken() const { return partnerBusTaken_; }
  void markBusTaken(bool taken) { busTaken_ = taken; }

  // The common loop: captures the bus lazily, sends, repeats on busy, hands the reply data over.
  // `subCode` none: the slot. `data` receives the answer data on success.
  int command(std::uint8_t target, std::uint8_t op, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
              ByteView data = {}, Bytes* answer = nullptr, std::optional<std::uint8_t> subCode = std::nullopt,
              int busyPauseMs = -1);

  // ChannelProcessor memory. Reads go in 122-byte chunks; a reply shorter than asked fails (105).
  int readMemory(std::uint8_t unit, std::uint32_t address, std::size_t count, Bytes& out);
  // Writes of more than 120 bytes go in 121-byte chunks, to the slot (or `subCode`).
  int writeMemory(std::uint8_t unit, std::uint32_t address, ByteView bytes,
                  std::optional<std::uint8_t> subCode = std::nullopt);
  // CommitBank then QueryUnitStatus every 300 ms while busy; a final status other than 0 or 1
  // gives 107.
  int commitBank(std::uint8_t unit, std::uint8_t bank, std::optional<std::uint8_t> subCode = std::nullopt);
  int queryUnitStatus(std::uint8_t unit, std::string* text = nullptr);
  int resetUnit(std::uint8_t unit, std::optional<std::uint8_t> subCode = std::nullopt);

  // Fixed targets: module text (0xFD op 2), firmware date (0xFE op 2, ":" -> ".", empty ->
  // "01.01.2000").
  int readModuleText(std::string& text, std::optional<std::uint8_t> subCode = std::nullopt);
  int readDateText(std::string& text);
  // Reads the module text every 300 ms until it answers.
  int pollModuleText(std::optional<std::uint8_t> subCode = std::nullopt);
  // MainUnit registers (op 1 read, op 255 write).
  int readRegisters(std::uint8_t unit, std::uint16_t address, std::uint8_t count, Bytes& out);
  int writeRegisters(std::uint8_t unit, std::uint16_t address, ByteView values);

  // Link command 0x20 polled until the module no longer reports its operation in progress.
  int pollOperationState();
  // Link command 0x22: the raw payload (an empty optional on failure, status in `status`).
  int readDescriptionPayload(Bytes& payload);
  // Link command 0x23 / 0x24 (the caller guards 0x23, see ModuleDescription).
  int sendSettings(ByteView payload);
  int updateSystemData(std::uint16_t channelMask);

  const ReplyBuffer& replyBuffer() const { return reply_; }
  std::uint64_t exchanges() const { return exchanges_; }

 private:
  LinkResult exchange(std::uint8_t command, std::uint8_t sub, ByteView payload = {});
  int takeOne(std::uint8_t sub, bool& flag);
  int releaseOne(std::uint8_t sub, bool& flag);

  DeviceLink& link_;
  AccessTiming timing_;
  std::uint8_t slot_ = 0;
  std::optional<std::uint8_t> partner_;
  bool busTaken_ = false;
  bool partnerBusTaken_ = false;
  ReplyBuffer reply_;
  std::uint64_t exchanges_ = 0;
};

// Splits a read or write into the protocol's pieces: sizes in order.
std::vector<std::size_t> readChunks(std::size_t count);
std::vector<std::size_t> writeChunks(std::size_t count);

}  // namespace orv::setbench
