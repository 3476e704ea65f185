#pragma once
// The remultiplexer's command set: every module command Muxdesk sends, with its result codes,
// repeats and the messages the operator sees.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "frame/bytes.h"
#include "frame/device_link.h"
#include "frame/link_frame.h"
#include "frame/report.h"
#include "platform/auto_reset_event.h"

namespace orv {

// Operation codes of the module commands.
namespace remux_op {
inline constexpr std::uint8_t kRegisterWrite = 0xFF;
inline constexpr std::uint8_t kRead = 1;  // register read, memory read, unit list
inline constexpr std::uint8_t kTableWords = 2;
inline constexpr std::uint8_t kVersion = 3;
inline constexpr std::uint8_t kDelayTable = 4;
}  // namespace remux_op

// Registers of the main unit.
namespace remux_reg {
inline constexpr std::uint16_t kCaptureStatus = 0x3800;
inline constexpr std::uint16_t kFirmware = 0x3801;
inline constexpr std::uint16_t kActiveInputs = 0x3802;
inline constexpr std::uint16_t kWorkingRate = 0x3804;
inline constexpr std::uint16_t kCapturePackets = 0x3807;
inline constexpr std::uint16_t kDensityOld = 0x3808;
inline constexpr std::uint16_t kDensity = 0x380A;
inline constexpr std::uint16_t kFlashCard = 0x3810;
inline constexpr std::uint16_t kControlPage = 0x5000;
inline constexpr std::uint16_t kControl0 = 0x5000;
inline constexpr std::uint16_t kControl1 = 0x5001;
inline constexpr std::uint16_t kOutputRateLimit = 0x500E;
inline constexpr std::uint16_t kMeasurementPageV3 = 0x5100;
inline constexpr std::uint16_t kPidTable1 = 0x5100;
inline constexpr std::uint16_t kPidTable2 = 0x5200;
// Bits of the control defaults word carried into the control registers. Control register 1's
// bits 0..2 hold the input number, so a block whose defaults have any of them set would make the
// capture read another input than the one asked for: only bits 3..5 of the high byte go across.
inline constexpr std::uint8_t kControl0DefaultsMask = 0x3C;
inline constexpr std::uint8_t kControl1DefaultsMask = 0x38;
}  // namespace remux_reg

// Result codes of a module transaction (besides the link statuses passed on).
namespace remux_code {
inline constexpr int kDone = 0;
inline constexpr int kAccepted = 1;
inline constexpr int kBusy = 2;
inline constexpr int kDeviceFailure = 3;
inline constexpr int kWrongFormat = 4;
inline constexpr int kBadParameter = 5;
inline constexpr int kLinkFailure = 9;
inline constexpr int kCommandFailed = 101;
inline constexpr int kNotConnected = 102;
inline constexpr int kTimeOut = 103;
inline constexpr int kModuleNotFound = 104;
}  // namespace remux_code

inline constexpr std::size_t kMaxRegisterRead = 80;
inline constexpr std::size_t kMaxTableWords = 125;
inline constexpr std::size_t kDelayTableSize = 12;
inline constexpr std::size_t kControlDefaultsOffset = 126;
inline constexpr std::uint8_t kNoUnit = 0xFF;

// Every pause and bound of the command set; the defaults are the protocol's, tests shrink them.
struct RemuxTiming {
  int acceptedPauseMs = 400;
  int busyPauseMs = 300;
  int readBusyPauseMs = 400;    // register reads and table words
  int unitListPauseMs = 500;
  int memoryBusyPauseMs = 200;
  int tableReadPauseMs = 300;
  int outcomeWaitMs = 2000;
  int memoryOutcomeWaitMs = 20000;
  // A module that answers busy for ever would hold the window in a loop; after this many repeats
  // of one command the operation ends as on a time-out.
  int busyRepeatLimit = 100;
  // The table read repeats a busy answer at once, without a pause, so its bound is counted in
  // round trips rather than in pauses.
  int tableReadBusyRepeatLimit = 3000;
};

// What a unit kind of the unit list is to Muxdesk.
enum class UnitKindClass { Main, Memory, Delay, Other };

struct UnitList {
  std::uint8_t moduleNumber = 0;
  std::uint8_t mainUnit = kNoUnit;
  std::uint8_t memoryUnit = kNoUnit;
  std::uint8_t delayUnit = kNoUnit;
  int state = remux_code::kDone;  // 0, 9, 104, or the failing status
};

struct RegisterRead {
  int code = remux_code::kTimeOut;
  Bytes bytes;  // only with code 0
};

struct VersionRead {
  int code = remux_code::kTimeOut;
  std::uint32_t version = 0;  // (major << 16) | minor, with code 0
  std::string text;           // the module's version text as it answered
};

struct DensityRead {
  int code = remux_code::kTimeOut;
  std::uint16_t value = 0;
};

struct StatusRead {
  int status = link_status::kTransportFailure;
  bool busy = false;  // payload byte 6 bit 0
};

// Pure helpers, exposed for the figures they compute.
std::uint16_t pidEntryAddress(unsigned index, bool outputSide, int mode, bool firstTable,
                              unsigned inputSideOffset = 0, unsigned outputSideOffset = 2);
std::uint16_t measurementPidAddress(int softwareVersion, int streamKind);
// Major number from characters 6-7, minor from 9-10 (counted from 1): 14 and 0 when they are
// not decimal.
std::uint32_t parseVersionText(std::string_view text);
// Walks (kind, address) pairs; an odd trailing byte is ignored.
void parseUnitList(ByteView answerData, UnitList& units);
UnitKindClass unitKindClass(std::uint8_t kind);

// The state the main window keeps for the module, and the operations on it.
class RemuxCommands {
 public:
  RemuxCommands(DeviceLink& link, Reporter& reporter);

  RemuxTiming& timing() { return timing_; }

  // Identification results (set by the connect handler).
  void setModuleNumber(std::uint8_t number) { moduleNumber_ = number; }
  std::uint8_t moduleNumber() const { return moduleNumber_; }
  void setSubCodeOffset(int offset) { subCodeOffset_ = offset; }
  int subCodeOffset() const { return subCodeOffset_; }
  void setUnits(const UnitList& units);
  std::uint8_t mainUnit() const { return mainUnit_; }
  std::uint8_t memoryUnit() const { return memoryUnit_; }
  std::uint8_t delayUnit() const { return delayUnit_; }
  void setSoftwareVersion(int version) { softwareVersion_ = version; }
  int softwareVersion() const { return softwareVersion_; }
  void setScanInput(std::uint8_t input) { scanInput_ = input; }
  void setControlDefaults(std::uint16_t word) { controlDefaults_ = word; }
  std::uint16_t controlDefaults() const { return controlDefaults_; }
  // The high byte's share of control register 1 (never the input-number bits).
  std::uint8_t control1Defaults() const {
    return static_cast<std::uint8_t>((controlDefaults_ >> 8) & remux_reg::kControl1DefaultsMask);
  }
  std::optional<std::uint8_t> rememberedControl0() const { return control0_; }
  const Bytes& tableImage() const { return tableImage_; }
  // The module's last answer (payload of the reply), copied when a transaction took it.
  const Bytes& answer() const { return answer_; }
  int progress() const { return progress_; }

  // The window's reactions.
  void onCloseMainWindow(std::function<void()> close) { closeMainWindow_ = std::move(close); }
  void onProgress(std::function<void(int)> progress) { progressChanged_ = std::move(progress); }

  AutoResetEvent& receiveComplete() { return receiveComplete_; }
  AutoResetEvent& receiveTimeOut() { return receiveTimeOut_; }

  // Register writes and reads of the main unit.
  int writeRegisters(std::uint16_t address, ByteView bytes);
  RegisterRead readRegisters(std::uint16_t address, std::size_t count);
  // `carryModuleNumber`: the periodic measurement addresses the module by its own number.
  int writeControlRegisters(std::uint8_t value, bool carryModuleNumber = false);
  int writeControl1(std::uint8_t value);
  int writeControl0(std::uint8_t value);
  int writeControlBase(std::uint8_t value);
  int writeMeasurementPid(std::uint16_t pid, int streamKind);
  int writePidEntry(std::uint16_t pid, unsigned index, int side, int mode, int table);
  int writeRegisterWord(std::uint16_t address, std::uint16_t value);
  int writeTableWords(std::uint8_t table, std::uint8_t firstIndex, std::span<const std::uint16_t> words);
  int writeDelayTable(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, ByteView bytes);

  DensityRead readDensity(std::uint16_t address);
  VersionRead readVersion();
  // reportMissing: a list without a main or a delay unit is reported as "module not found";
  // without it the caller only learns it from the state.
  UnitList listUnits(bool reportMissing = true);
  std::optional<Bytes> readModuleMemory(unsigned bank, std::uint32_t offset, std::uint8_t count);
  StatusRead readStatus();
  bool readTableBlock(std::uint8_t slot);
  // Takes the block the session read at login as the table image; false (and nothing changes)
  // when it is not a whole block.
  bool adoptTableBlock(ByteView block);
  int writeTableBlock(ByteView image);

  // The firmware register 0x3801 read once at connection; sets the software version.
  std::optional<std::uint8_t> readFirmwareRegister();

 private:
  enum class AnswerClass { Write, Read, Memory };
  struct Outcome {
    int code = remux_code::kTimeOut;
    int status = link_status::kTransportFailure;  // the exchange's own status
    int fired = -1;  // 0 "ReceiveComplete", 1 "ReceiveTimeOut", -1 neither (or no wait)
  };

 public:
  struct Member;

 private:

  std::uint8_t busSubCode() const;
  Outcome transact(const ModuleCommand& command, std::uint8_t subCode, AnswerClass answerClass, int waitMs);
  int writeFamily(const Member& member, std::uint16_t address, ByteView bytes, std::uint8_t subCode);
  RegisterRead readRegistersAt(std::uint16_t address, std::size_t count, std::uint8_t subCode);
  int rawWrite(const Member& member, const ModuleCommand& command, std::uint8_t subCode);
  void report(int title, int text);
  void closeMainWindow();
  void advanceProgress();

  DeviceLink& link_;
  Reporter& reporter_;
  RemuxTiming timing_;
  AutoResetEvent receiveComplete_{"ReceiveComplete"};
  AutoResetEvent receiveTimeOut_{"ReceiveTimeOut"};
  Bytes answer_;
  Bytes tableImage_;
  std::uint8_t moduleNumber_ = 0;
  int subCodeOffset_ = -1;
  std::uint8_t mainUnit_ = kNoUnit;
  std::uint8_t memoryUnit_ = kNoUnit;
  std::uint8_t delayUnit_ = kNoUnit;
  int softwareVersion_ = 0;
  std::uint8_t scanInput_ = 0;
  std::uint16_t controlDefaults_ = 0;
  std::optional<std::uint8_t> control0_;
  int progress_ = 0;
  std::function<void()> closeMainWindow_;
  std::function<void(int)> progressChanged_;
};

}  // namespace orv
