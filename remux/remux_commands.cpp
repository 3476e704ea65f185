/*
 * Drives the remultiplexer's command set over a DeviceLink. Most operations build a ModuleCommand
 * for one of the module's units and send it through transact, repeating it while the module
 * answers busy (some also while accepted) within bounds from timing_. The outcome becomes a code,
 * and failures are reported through the reporter in catalogue words. Reads copy their bytes out of
 * answer_, which every transact overwrites. Unit numbers come from listUnits through setUnits,
 * control defaults from the block readTableBlock adopts, and the software version for measurement
 * addresses from readFirmwareRegister, so those run first for later calls to use the module's own
 * values.
 */
#include "remux/remux_commands.h"

#include <chrono>

#include "frame/wait.h"

namespace orv {
namespace {

// Catalogue messages of the command set.
namespace msg {
// Catalogue message numbers; report() looks both title and text up through the reporter.
constexpr int kFailure = 2;
constexpr int kErrorInCommand = 3;
constexpr int kInitDevice = 4;
constexpr int kSearchModule = 5;
constexpr int kSetInput = 6;
constexpr int kScanStream = 8;
constexpr int kWriteOutputPids = 10;
constexpr int kDeviceFailure = 14;
constexpr int kWrongCommand = 15;
constexpr int kCommandFailed = 16;
constexpr int kReadTimeOut = 17;
constexpr int kNotConnected = 18;
constexpr int kFailureOrNoConnection = 28;
constexpr int kBadParameter = 29;
constexpr int kModuleNotFound = 30;
constexpr int kConnectionError = 32;
constexpr int kConnectionFailure = 33;
constexpr int kWriteInputPids = 78;
}  // namespace msg

// The kinds measurementPidAddress sends to offset 8 and to offset 10 respectively.
bool isVideoKind(int kind) { return kind == 1 || kind == 2 || kind == 17 || kind == 27; }
bool isAudioOrTeletextKind(int kind) { return kind == 3 || kind == 4 || kind == 15 || kind == 6; }

// The two decimal digits at positions at and at + 1, or -1 when the text is too short or either is
// not a digit.
int twoDigits(std::string_view text, std::size_t at) {
  if (text.size() < at + 2) return -1;
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// Low byte first: 0x1234 becomes 34 12.
Bytes le16Bytes(std::uint16_t value) {
  return Bytes{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

}  // namespace

// How one member of the register-write family reacts to the codes of its transaction.
struct RemuxCommands::Member {
  // Model reports under the member's own title. Control1 uses the failure-or-no-connection text.
  // ControlBase swaps the title for the general failure, error-in-command or connection-failure
  // titles.
  enum class Style { Model, Control1, ControlBase };
  int title;
  Style style = Style::Model;
  bool deviceFailureIsDone = false;  // code 3 counts as done
  // When set, every failure returns 1 instead of its code, a link failure included.
  bool failureReturnsOne = false;
};

namespace {
using Style = RemuxCommands::Member::Style;
}

// Mode 0 puts entries in the control page behind the side's offset in groups of three words, which
// places index 4 at offset 8. Other modes use the PID tables: the input side of table 1 with a
// 2-byte stride, every other combination with a 4-byte stride, and output entries 2 bytes into
// their slot. Example: output side, second table, index 3 gives kPidTable2 + 14.
std::uint16_t pidEntryAddress(unsigned index, bool outputSide, int mode, bool firstTable, unsigned inputSideOffset,
                              unsigned outputSideOffset) {
  unsigned address = 0;
  if (mode == 0) {
    address = remux_reg::kControlPage + (outputSide ? outputSideOffset : inputSideOffset) + (index / 3) * 6 +
              (index % 3) * 2;
  } else if (!outputSide) {
    address = firstTable ? remux_reg::kPidTable1 + index * 2 : remux_reg::kPidTable2 + index * 4;
  } else {
    address = 2u + (firstTable ? remux_reg::kPidTable1 : remux_reg::kPidTable2) + index * 4;
  }
  return static_cast<std::uint16_t>(address);
}

// Versions below 3 keep these PIDs in the control page, later ones in their own page. Stream kind
// 0 uses offset 6, the video kinds 8, the audio and teletext kinds 10, and any other kind the page
// base.
std::uint16_t measurementPidAddress(int softwareVersion, int streamKind) {
  const unsigned base = softwareVersion < 3 ? remux_reg::kControlPage : remux_reg::kMeasurementPageV3;
  unsigned offset = 0;
  if (streamKind == 0)
    offset = 6;
  else if (isVideoKind(streamKind))
    offset = 8;
  else if (isAudioOrTeletextKind(streamKind))
    offset = 10;
  return static_cast<std::uint16_t>(base + offset);
}

// Example: "12" at positions 5..6 and "05" at 8..9 give 0x000C0005. Unreadable digits give major
// 14 and minor 0.
std::uint32_t parseVersionText(std::string_view text) {
  constexpr std::uint32_t kMajorWhenUnreadable = 14;
  const int major = twoDigits(text, 5);
  const int minor = twoDigits(text, 8);
  const std::uint32_t m = major < 0 ? kMajorWhenUnreadable : static_cast<std::uint32_t>(major);
  const std::uint32_t n = minor < 0 ? 0u : static_cast<std::uint32_t>(minor);
  return (m << 16) | n;
}

UnitKindClass unitKindClass(std::uint8_t kind) {
  switch (kind) {
    case 3: case 8: case 13: case 17: case 18: case 19: case 21: case 36: case 39: return UnitKindClass::Main;
    case 7: return UnitKindClass::Memory;
    case 11: case 20: return UnitKindClass::Delay;
    default: return UnitKindClass::Other;
  }
}

// The data is (kind, unit) byte pairs. A later pair of the same class overwrites an earlier one,
// an odd trailing byte is ignored, and a class absent from the list keeps the value units already
// had.
void parseUnitList(ByteView data, UnitList& units) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    switch (unitKindClass(data[i])) {
      case UnitKindClass::Main: units.mainUnit = data[i + 1]; break;
      case UnitKindClass::Memory: units.memoryUnit = data[i + 1]; break;
      case UnitKindClass::Delay: units.delayUnit = data[i + 1]; break;
      case UnitKindClass::Other: break;
    }
  }
}

RemuxCommands::RemuxCommands(DeviceLink& link, Reporter& reporter) : link_(link), reporter_(reporter) {}

// Every later command addresses its units through these three fields, so a list from listUnits has
// to be set here before them.
void RemuxCommands::setUnits(const UnitList& units) {
  mainUnit_ = units.mainUnit;
  memoryUnit_ = units.memoryUnit;
  delayUnit_ = units.delayUnit;
}

// Example: module 7 with quarter offset 2 uses bus sub-code 5; with offset -1 the module's own
// number is used.
std::uint8_t RemuxCommands::busSubCode() const {
  // The four two-input quarters share one bus address: the first quarter's module number.
  return subCodeOffset_ >= 0 ? static_cast<std::uint8_t>(moduleNumber_ - subCodeOffset_) : moduleNumber_;
}

// Both arguments are catalogue message numbers, always shown as an error.
void RemuxCommands::report(int title, int text) {
  reporter_.reportMessage(reporter_.message(title), reporter_.message(text), MessageKind::Error);
}

void RemuxCommands::closeMainWindow() {
  if (closeMainWindow_) closeMainWindow_();
}

// Counts up by one per call; once it reaches 100 it drops to 90, so from then on it cycles between
// 90 and 100.
void RemuxCommands::advanceProgress() {
  progress_ = progress_ >= 100 ? progress_ - 10 : progress_ + 1;
  if (progressChanged_) progressChanged_(progress_);
}

// Write takes statuses 0..2, Read 0..7 and Memory only 0. A taken answer's payload goes to answer_
// and signals completion; anything else sets the time-out event. The wait then decides the code:
// the link status itself on completion, kTimeOut on the time-out event, kNotConnected for any
// other wait result. A transport failure returns kLinkFailure without waiting.
RemuxCommands::Outcome RemuxCommands::transact(const ModuleCommand& command, std::uint8_t subCode,
                                               AnswerClass answerClass, int waitMs) {
  Outcome o;
  LinkResult r = link_.exchange(NCMD_MODULE_CMD, subCode, command.encode());
  o.status = r.status;
  if (r.status == link_status::kTransportFailure) {
    o.code = remux_code::kLinkFailure;
    return o;
  }
  bool taken = false;
  switch (answerClass) {
    case AnswerClass::Write: taken = r.status >= 0 && r.status <= 2; break;
    case AnswerClass::Read: taken = r.status >= 0 && r.status <= 7; break;
    case AnswerClass::Memory: taken = r.status == 0; break;
  }
  if (taken) {
    auto payload = r.payload();
    answer_.assign(payload.begin(), payload.end());
    receiveComplete_.set();
  } else {
    receiveTimeOut_.set();
  }
  const int fired = waitForAny({&receiveComplete_, &receiveTimeOut_}, std::chrono::milliseconds(waitMs));
  o.fired = fired;
  if (fired == 0)
    o.code = r.status;
  else if (fired == 1)
    o.code = remux_code::kTimeOut;
  else
    o.code = remux_code::kNotConnected;
  return o;
}

// kBusy is repeated with busyPauseMs; after busyRepeatLimit further attempts the result is
// kTimeOut. Done and accepted give 0, accepted after a pause. A failure is reported in the
// member's style and returns its code or 1, a link failure also closes the main window, and an
// unlisted code counts as 0.
int RemuxCommands::writeFamily(const Member& member, std::uint16_t address, ByteView bytes, std::uint8_t subCode) {
  ModuleCommand command{mainUnit_, remux_op::kRegisterWrite, static_cast<std::uint8_t>(address & 0xFF),
                        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(bytes.size()),
                        Bytes(bytes.begin(), bytes.end())};
  int code = remux_code::kTimeOut;
  for (int repeats = 0;; ++repeats) {
    code = transact(command, subCode, AnswerClass::Write, timing_.outcomeWaitMs).code;
    if (code != remux_code::kBusy) break;
    if (repeats >= timing_.busyRepeatLimit) {
      code = remux_code::kTimeOut;
      break;
    }
    delay(timing_.busyPauseMs);
  }

  const int failed = member.failureReturnsOne ? 1 : code;
  switch (code) {
    case remux_code::kDone: return 0;
    case remux_code::kAccepted: delay(timing_.acceptedPauseMs); return 0;
    case remux_code::kDeviceFailure:
      if (member.deviceFailureIsDone) return 0;
      if (member.style == Style::Control1)
        report(member.title, msg::kFailureOrNoConnection);
      else if (member.style == Style::ControlBase)
        report(msg::kFailure, msg::kDeviceFailure);
      else
        report(member.title, msg::kDeviceFailure);
      return failed;
    case remux_code::kWrongFormat:
      report(member.style == Style::ControlBase ? msg::kErrorInCommand : member.title, msg::kWrongCommand);
      return failed;
    case remux_code::kBadParameter:
      report(member.style == Style::ControlBase ? msg::kErrorInCommand : member.title, msg::kBadParameter);
      return failed;
    case remux_code::kNotConnected:
      report(member.style == Style::ControlBase ? msg::kConnectionFailure : member.title,
             member.style == Style::Control1 ? msg::kFailureOrNoConnection : msg::kNotConnected);
      return failed;
    case remux_code::kTimeOut:
      report(member.style == Style::ControlBase ? msg::kConnectionFailure : member.title, msg::kReadTimeOut);
      return failed;
    case remux_code::kLinkFailure:
      report(member.style == Style::ControlBase ? msg::kConnectionFailure : member.title, msg::kConnectionError);
      closeMainWindow();
      return member.failureReturnsOne ? 1 : remux_code::kLinkFailure;
    default: return 0;
  }
}

// Takes commands that are not register writes, such as table words and the delay table; busy is
// repeated with readBusyPauseMs. Each status other than success and accepted returns 1, and a
// transport failure does so without a report.
int RemuxCommands::rawWrite(const Member& member, const ModuleCommand& command, std::uint8_t subCode) {
  // These writes judge the exchange's own status rather than the transaction's code.
  int status = link_status::kTimeOut;
  for (int repeats = 0;; ++repeats) {
    Outcome o = transact(command, subCode, AnswerClass::Write, timing_.outcomeWaitMs);
    // A wait that ended without either event is folded into kNotConnected; otherwise the
    // exchange's status is judged.
    status = o.fired < 0 && o.code == remux_code::kNotConnected ? remux_code::kNotConnected : o.status;
    if (status != link_status::kBusy) break;
    if (repeats >= timing_.busyRepeatLimit) {
      status = link_status::kTimeOut;
      break;
    }
    delay(timing_.readBusyPauseMs);
  }
  switch (status) {
    case link_status::kSuccess: return 0;
    case link_status::kAccepted: delay(timing_.acceptedPauseMs); return 0;
    case link_status::kTransportFailure: return 1;
    case remux_code::kLinkFailure: report(msg::kFailure, msg::kNotConnected); return 1;
    case link_status::kDeviceFailure: report(member.title, msg::kDeviceFailure); return 1;
    case link_status::kWrongFormat: report(member.title, msg::kWrongCommand); return 1;
    case link_status::kParameterError: report(member.title, msg::kBadParameter); return 1;
    case link_status::kCommandFailed: report(member.title, msg::kCommandFailed); return 1;
    case link_status::kNotConnected: report(member.title, msg::kNotConnected); return 1;
    case link_status::kTimeOut: report(member.title, msg::kReadTimeOut); return 1;
    default:
      // A refused command (status 8) or any other answer did not store the words: counting it
      // as done would leave the module without the tables Muxdesk believes it wrote.
      report(member.title, msg::kFailureOrNoConnection);
      return 1;
  }
}

// Reports nothing. An empty or over-long write is refused with kBadParameter before sending.
// Accepted counts as done after a pause, busy is repeated, and any other code, kDone included, is
// returned as it is.
int RemuxCommands::writeRegisters(std::uint16_t address, ByteView bytes) {
  if (bytes.empty() || bytes.size() > kMaxRegisterRead) return remux_code::kBadParameter;
  ModuleCommand command{mainUnit_, remux_op::kRegisterWrite, static_cast<std::uint8_t>(address & 0xFF),
                        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(bytes.size()),
                        Bytes(bytes.begin(), bytes.end())};
  for (int repeats = 0;; ++repeats) {
    int code = transact(command, busSubCode(), AnswerClass::Write, timing_.outcomeWaitMs).code;
    if (code == remux_code::kAccepted) {
      delay(timing_.acceptedPauseMs);
      return 0;
    }
    if (code != remux_code::kBusy) return code;
    if (repeats >= timing_.busyRepeatLimit) return remux_code::kTimeOut;
    delay(timing_.busyPauseMs);
  }
}

RegisterRead RemuxCommands::readRegisters(std::uint16_t address, std::size_t count) {
  return readRegistersAt(address, count, busSubCode());
}

// Accepted and busy are both repeated with readBusyPauseMs. On kDone the bytes behind
// kModuleAnswerDataOffset in answer_ are taken and cut to count, so extra bytes are dropped.
RegisterRead RemuxCommands::readRegistersAt(std::uint16_t address, std::size_t count, std::uint8_t subCode) {
  RegisterRead result;
  if (count == 0 || count > kMaxRegisterRead) {
    result.code = remux_code::kBadParameter;
    return result;
  }
  ModuleCommand command{mainUnit_, remux_op::kRead, static_cast<std::uint8_t>(address & 0xFF),
                        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(count), {}};
  for (int repeats = 0;; ++repeats) {
    result.code = transact(command, subCode, AnswerClass::Read, timing_.outcomeWaitMs).code;
    if (result.code != remux_code::kAccepted && result.code != remux_code::kBusy) break;
    if (repeats >= timing_.busyRepeatLimit) {
      result.code = remux_code::kTimeOut;
      return result;
    }
    delay(timing_.readBusyPauseMs);
  }
  if (result.code != remux_code::kDone) return result;
  ByteView data = answer_.size() > kModuleAnswerDataOffset ? ByteView(answer_).subspan(kModuleAnswerDataOffset)
                                                            : ByteView{};
  if (data.size() < count) {
    // An answer without the bytes asked for is a device failure, as a short frame is on the link.
    result.code = remux_code::kDeviceFailure;
    return result;
  }
  result.bytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count));
  return result;
}

// Control 1 (its defaults with scanInput_) is written first, in its own unreported retry loop. A
// failure there returns its code before control 0 is sent. control0_ changes only when control 0
// is written. With carryModuleNumber the module's own number is the sub-code instead of the shared
// quarter address.
int RemuxCommands::writeControlRegisters(std::uint8_t value, bool carryModuleNumber) {
  const std::uint8_t subCode = carryModuleNumber ? moduleNumber_ : busSubCode();
  const auto control1 = static_cast<std::uint8_t>(control1Defaults() | scanInput_);
  const auto control0 = static_cast<std::uint8_t>(value | (controlDefaults_ & remux_reg::kControl0DefaultsMask));

  ModuleCommand first{mainUnit_, remux_op::kRegisterWrite, remux_reg::kControl1 & 0xFF, remux_reg::kControl1 >> 8, 1,
                      Bytes{control1}};
  for (int repeats = 0;; ++repeats) {
    int code = transact(first, subCode, AnswerClass::Write, timing_.outcomeWaitMs).code;
    if (code == remux_code::kDone) break;
    if (code == remux_code::kAccepted) {
      delay(timing_.acceptedPauseMs);
      break;
    }
    if (code != remux_code::kBusy) return code;
    if (repeats >= timing_.busyRepeatLimit) return remux_code::kTimeOut;
    delay(timing_.busyPauseMs);
  }
  const std::uint8_t bytes[1] = {control0};
  int code = writeFamily(Member{msg::kScanStream}, remux_reg::kControl0, bytes, subCode);
  if (code == 0) control0_ = control0;
  return code;
}

// Failures are reported with the failure-or-no-connection text of the Control1 style.
int RemuxCommands::writeControl1(std::uint8_t value) {
  const std::uint8_t bytes[1] = {static_cast<std::uint8_t>(value | control1Defaults())};
  return writeFamily(Member{msg::kSetInput, Style::Control1}, remux_reg::kControl1, bytes, busSubCode());
}

// Control 0 alone, mixed with the masked table-block defaults as in writeControlRegisters.
int RemuxCommands::writeControl0(std::uint8_t value) {
  const std::uint8_t bytes[1] = {static_cast<std::uint8_t>(value | (controlDefaults_ & remux_reg::kControl0DefaultsMask))};
  int code = writeFamily(Member{msg::kScanStream}, remux_reg::kControl0, bytes, busSubCode());
  if (code == 0) control0_ = bytes[0];
  return code;
}

// Writes the value without defaults, reports in the ControlBase style and leaves control0_
// unchanged.
int RemuxCommands::writeControlBase(std::uint8_t value) {
  const std::uint8_t bytes[1] = {value};
  return writeFamily(Member{msg::kScanStream, Style::ControlBase}, remux_reg::kControl0, bytes, busSubCode());
}

// Moves the progress bar once per PID. The address follows softwareVersion_, which
// readFirmwareRegister sets.
int RemuxCommands::writeMeasurementPid(std::uint16_t pid, int streamKind) {
  advanceProgress();
  Bytes bytes = le16Bytes(pid);
  return writeFamily(Member{msg::kWriteOutputPids}, measurementPidAddress(softwareVersion_, streamKind), bytes,
                     busSubCode());
}

// A device failure counts as done and any other failure returns 1. The entry goes to the module's
// own number, not the shared quarter address.
int RemuxCommands::writePidEntry(std::uint16_t pid, unsigned index, int side, int mode, int table) {
  Bytes bytes = le16Bytes(pid);
  const std::uint16_t address = pidEntryAddress(index, side != 0, mode, table != 0);
  return writeFamily(Member{msg::kWriteOutputPids, Style::Model, true, true}, address, bytes, moduleNumber_);
}

// The same tolerant member as writePidEntry, but sent to the bus sub-code.
int RemuxCommands::writeRegisterWord(std::uint16_t address, std::uint16_t value) {
  Bytes bytes = le16Bytes(value);
  return writeFamily(Member{msg::kWriteOutputPids, Style::Model, true, true}, address, bytes, busSubCode());
}

// Table number and first index fill the two address bytes and the count byte is the word count,
// each word low byte first, so three words make six data bytes. An empty or over-long list returns
// 1 without sending.
int RemuxCommands::writeTableWords(std::uint8_t table, std::uint8_t firstIndex, std::span<const std::uint16_t> words) {
  if (words.empty() || words.size() > kMaxTableWords) return 1;
  ModuleCommand command{mainUnit_, remux_op::kTableWords, table, firstIndex, static_cast<std::uint8_t>(words.size()),
                        {}};
  command.data.reserve(words.size() * 2);
  for (auto w : words) {
    command.data.push_back(static_cast<std::uint8_t>(w & 0xFF));
    command.data.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return rawWrite(Member{msg::kWriteInputPids}, command, moduleNumber_);
}

// Sent to the delay unit, with the three parameters in the address and count bytes; only a block
// of exactly kDelayTableSize bytes is sent, otherwise 1.
int RemuxCommands::writeDelayTable(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, ByteView bytes) {
  if (bytes.size() != kDelayTableSize) return 1;
  ModuleCommand command{delayUnit_, remux_op::kDelayTable, p1, p2, p3, Bytes(bytes.begin(), bytes.end())};
  return rawWrite(Member{msg::kWriteInputPids}, command, moduleNumber_);
}

// Reads two bytes at the module's own number as a little-endian word. The listed failures are
// reported under the device-initialisation title; other codes pass through silently.
DensityRead RemuxCommands::readDensity(std::uint16_t address) {
  DensityRead result;
  RegisterRead read = readRegistersAt(address, 2, moduleNumber_);
  result.code = read.code;
  switch (read.code) {
    case remux_code::kDone: result.value = readLe16(read.bytes, 0); break;
    case remux_code::kDeviceFailure: report(msg::kInitDevice, msg::kDeviceFailure); break;
    case remux_code::kWrongFormat: report(msg::kInitDevice, msg::kWrongCommand); break;
    case remux_code::kCommandFailed: report(msg::kInitDevice, msg::kCommandFailed); break;
    case remux_code::kNotConnected: report(msg::kInitDevice, msg::kNotConnected); break;
    case remux_code::kTimeOut: report(msg::kInitDevice, msg::kReadTimeOut); break;
    default: break;
  }
  return result;
}

// Repeats while the wait completed with accepted or busy, pausing for the matching interval;
// reaching the limit becomes a link time-out. A completed answer is the version text, cut at the
// first NUL. A wait without events reports no connection. The listed statuses are reported and
// close the main window; others return unreported.
VersionRead RemuxCommands::readVersion() {
  VersionRead result;
  ModuleCommand command{mainUnit_, remux_op::kVersion, 0, 0, 0, {}};
  Outcome o;
  for (int repeats = 0;; ++repeats) {
    o = transact(command, busSubCode(), AnswerClass::Write, timing_.outcomeWaitMs);
    if (o.code == remux_code::kLinkFailure) {
      result.code = remux_code::kLinkFailure;
      return result;
    }
    const bool busy = o.fired == 0 && (o.code == remux_code::kAccepted || o.code == remux_code::kBusy);
    if (!busy) break;
    if (repeats >= timing_.busyRepeatLimit) {
      o.fired = 1;
      o.status = link_status::kTimeOut;
      break;
    }
    delay(o.code == remux_code::kAccepted ? timing_.acceptedPauseMs : timing_.busyPauseMs);
  }
  if (o.fired == 0) {
    ByteView data = answer_.size() > kModuleAnswerDataOffset ? ByteView(answer_).subspan(kModuleAnswerDataOffset)
                                                              : ByteView{};
    std::string text(data.begin(), data.end());
    if (auto end = text.find('\0'); end != std::string::npos) text.resize(end);
    result.text = text;
    result.version = parseVersionText(text);
    result.code = remux_code::kDone;
    return result;
  }
  if (o.fired < 0) {
    report(msg::kFailure, msg::kFailureOrNoConnection);
    result.code = remux_code::kNotConnected;
    return result;
  }
  result.code = o.status;
  int title = 0, text = 0;
  switch (o.status) {
    case link_status::kDeviceFailure: title = msg::kFailure; text = msg::kFailureOrNoConnection; break;
    case link_status::kWrongFormat: title = msg::kErrorInCommand; text = msg::kWrongCommand; break;
    case link_status::kParameterError: title = msg::kErrorInCommand; text = msg::kBadParameter; break;
    case remux_code::kLinkFailure: title = msg::kFailure; text = msg::kNotConnected; break;
    case link_status::kCommandFailed: title = msg::kInitDevice; text = msg::kCommandFailed; break;
    case link_status::kNotConnected: title = msg::kInitDevice; text = msg::kNotConnected; break;
    case link_status::kTimeOut: title = msg::kInitDevice; text = msg::kReadTimeOut; break;
    default: return result;
  }
  report(title, text);
  closeMainWindow();
  return result;
}

// The list is only returned; commands use it after setUnits. A transport failure marks the main
// unit kNoUnit, and a list with neither main nor delay unit is kModuleNotFound, reported only when
// reportMissing is set. Accepted and busy are repeated with unitListPauseMs, and running out of
// repeats is reported as a failed command.
UnitList RemuxCommands::listUnits(bool reportMissing) {
  UnitList units;
  units.moduleNumber = moduleNumber_;
  ModuleCommand command{kTargetUnitList, remux_op::kRead, 0, 0, 0, {}};
  for (int repeats = 0;; ++repeats) {
    Outcome o = transact(command, busSubCode(), AnswerClass::Write, timing_.outcomeWaitMs);
    if (o.status == link_status::kTransportFailure) {
      units.state = remux_code::kLinkFailure;
      units.mainUnit = kNoUnit;
      return units;
    }
    if (o.fired < 0) {
      units.state = remux_code::kNotConnected;
      return units;
    }
    int status = o.status;
    if (o.fired == 0 && status == link_status::kSuccess) {
      ByteView data = answer_.size() > kModuleAnswerDataOffset ? ByteView(answer_).subspan(kModuleAnswerDataOffset)
                                                                : ByteView{};
      parseUnitList(data, units);
      if (units.mainUnit == kNoUnit && units.delayUnit == kNoUnit) {
        units.state = remux_code::kModuleNotFound;
        if (reportMissing) report(msg::kSearchModule, msg::kModuleNotFound);
      } else {
        units.state = remux_code::kDone;
      }
      return units;
    }
    if (status == link_status::kAccepted || status == link_status::kBusy) {
      if (repeats < timing_.busyRepeatLimit) {
        delay(timing_.unitListPauseMs);
        continue;
      }
      status = link_status::kTimeOut;
    }
    units.state = status;
    switch (status) {
      case link_status::kDeviceFailure: report(msg::kFailure, msg::kFailureOrNoConnection); break;
      case link_status::kWrongFormat: report(msg::kErrorInCommand, msg::kWrongCommand); break;
      case link_status::kParameterError: report(msg::kErrorInCommand, msg::kBadParameter); break;
      case remux_code::kLinkFailure: report(msg::kFailure, msg::kNotConnected); break;
      case link_status::kCommandFailed: report(msg::kFailure, msg::kCommandFailed); break;
      case link_status::kNotConnected: report(msg::kFailure, msg::kNotConnected); break;
      case link_status::kTimeOut: report(msg::kFailure, msg::kCommandFailed); break;
      default: break;
    }
    return units;
  }
}

// The bank goes into bit 23 above a 23-bit offset: bank 1, offset 0x1234 is 0x801234, sent as 34
// 12 80, with the count as the only data byte. Only busy is repeated. Any other failure, or an
// answer shorter than count, gives nullopt without a report.
std::optional<Bytes> RemuxCommands::readModuleMemory(unsigned bank, std::uint32_t offset, std::uint8_t count) {
  const std::uint32_t address = ((bank & 1u) << 23) | (offset & 0x7FFFFFu);
  ModuleCommand command{memoryUnit_,
                        remux_op::kRead,
                        static_cast<std::uint8_t>(address & 0xFF),
                        static_cast<std::uint8_t>((address >> 8) & 0xFF),
                        static_cast<std::uint8_t>((address >> 16) & 0xFF),
                        Bytes{count}};
  for (int repeats = 0;; ++repeats) {
    Outcome o = transact(command, moduleNumber_, AnswerClass::Memory, timing_.memoryOutcomeWaitMs);
    if (o.code == remux_code::kDone) break;
    if (o.status != link_status::kBusy || repeats >= timing_.busyRepeatLimit) return std::nullopt;
    delay(timing_.memoryBusyPauseMs);
  }
  ByteView data = answer_.size() > kModuleAnswerDataOffset ? ByteView(answer_).subspan(kModuleAnswerDataOffset)
                                                            : ByteView{};
  if (data.size() < count) return std::nullopt;
  return Bytes(data.begin(), data.begin() + count);
}

// A status request to the module's own number, outside transact, so answer_ is left as it was; bit
// 0 of payload byte 6 is the busy flag.
StatusRead RemuxCommands::readStatus() {
  constexpr std::size_t kBusyByte = 6;
  StatusRead result;
  LinkResult r = link_.exchange(NCMD_STATUS_GET, moduleNumber_);
  result.status = r.status;
  if (r.status != link_status::kSuccess) return result;
  auto payload = r.payload();
  if (payload.size() <= kBusyByte) {
    result.status = link_status::kDeviceFailure;
    return result;
  }
  result.busy = (payload[kBusyByte] & 0x01) != 0;
  return result;
}

// Busy is repeated up to tableReadBusyRepeatLimit and accepted up to busyRepeatLimit, pumping
// events each time and pausing only after accepted. A transport failure is only logged. Statuses
// not listed fall through to the size check, and only a block of exactly kTableBlockSize bytes
// replaces the image.
bool RemuxCommands::readTableBlock(std::uint8_t slot) {
  for (int repeats = 0;; ++repeats) {
    LinkResult r = link_.exchange(NCMD_TABLE_READ, slot);
    int status = r.status;
    if (status == link_status::kAccepted || status == link_status::kBusy) {
      const int limit = status == link_status::kBusy ? timing_.tableReadBusyRepeatLimit : timing_.busyRepeatLimit;
      if (repeats < limit) {
        pumpEvents();
        if (status == link_status::kAccepted) delay(timing_.tableReadPauseMs);
        continue;
      }
      status = link_status::kTimeOut;
    }
    switch (status) {
      case link_status::kTransportFailure: reporter_.writeLog("\r\n**"); return false;
      case link_status::kDeviceFailure: report(msg::kInitDevice, msg::kDeviceFailure); return false;
      case link_status::kWrongFormat: report(msg::kInitDevice, msg::kWrongCommand); return false;
      case link_status::kCommandFailed: report(msg::kInitDevice, msg::kCommandFailed); return false;
      case link_status::kNotConnected: report(msg::kInitDevice, msg::kNotConnected); return false;
      case link_status::kTimeOut: report(msg::kInitDevice, msg::kReadTimeOut); return false;
      default: break;
    }
    auto payload = r.payload();
    if (payload.size() != kTableBlockSize) {
      // A block of another size is not the module's table image; keep the one we had.
      report(msg::kInitDevice, msg::kDeviceFailure);
      return false;
    }
    return adoptTableBlock(payload);
  }
}

// Refreshes controlDefaults_ as well, which the control 0 writes mix in.
bool RemuxCommands::adoptTableBlock(ByteView block) {
  if (block.size() != kTableBlockSize) return false;
  tableImage_.assign(block.begin(), block.end());
  controlDefaults_ = readLe16(tableImage_, kControlDefaultsOffset);
  return true;
}

// Returns the link status unreported; an image of the wrong size returns kWrongFormat without
// sending.
int RemuxCommands::writeTableBlock(ByteView image) {
  if (image.size() != kTableBlockSize) return link_status::kWrongFormat;
  // A module busy with something else takes the block a little later: busy is repeated like the
  // other writes' busy, within the same bound, rather than taken for a broken connection.
  for (int repeats = 0;; ++repeats) {
    const int status = link_.exchange(NCMD_TABLE_WRITE, moduleNumber_, image).status;
    if (status != link_status::kBusy) return status;
    if (repeats >= timing_.busyRepeatLimit) return link_status::kTimeOut;
    delay(timing_.busyPauseMs);
  }
}

// Caches the software version for measurementPidAddress, split as softwareVersion() splits it.
std::optional<std::uint8_t> RemuxCommands::readFirmwareRegister() {
  RegisterRead read = readRegisters(remux_reg::kFirmware, 1);
  if (read.code != remux_code::kDone) return std::nullopt;
  softwareVersion_ = read.bytes[0] >> 3;  // bits 7..3; bits 2..0 are the hardware version
  return read.bytes[0];
}

}  // namespace orv
