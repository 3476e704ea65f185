/*
 * Drives one module over the DeviceLink, and every send passes through exchange, which counts it.
 * Most operations go through command, which captures the slot's bus on first use, encodes a
 * ModuleCommand, retries busy answers with pauses and copies the reply into the shared
 * ReplyBuffer. Memory transfers are split into protocol-sized pieces. takeOne skips the exchange
 * while a flag is set, so a bus stays marked taken until releaseBus clears it.
 */
#include "setbench/core/module_access.h"

#include <algorithm>

#include "frame/debug_output.h"
#include "frame/wait.h"

namespace orv::setbench {

// Zeroes the whole buffer so no bytes of an older reply survive, then stores only the status's low
// nibble and at most 2055 data bytes. data() reads the length field, not byte 1.
void ReplyBuffer::take(int status, ByteView data) {
  bytes.fill(0);
  length = std::min(data.size(), kDataCapacity);
  bytes[0] = static_cast<std::uint8_t>(status & 0x0F);
  bytes[1] = static_cast<std::uint8_t>(length);
  std::copy_n(data.begin(), length, bytes.begin() + 2);
}

// 300 bytes give 122, 122, 56; zero gives no pieces.
std::vector<std::size_t> readChunks(std::size_t count) {
  std::vector<std::size_t> out;
  for (; count > kReadChunk; count -= kReadChunk) out.push_back(kReadChunk);
  if (count) out.push_back(count);
  return out;
}

// Up to 120 bytes go as one piece; larger writes use 121-byte pieces, so 121 gives one piece and
// 300 gives 121, 121, 58.
std::vector<std::size_t> writeChunks(std::size_t count) {
  std::vector<std::size_t> out;
  if (count <= kSingleWriteMax) {
    if (count) out.push_back(count);
    return out;
  }
  for (; count > kWriteChunk; count -= kWriteChunk) out.push_back(kWriteChunk);
  if (count) out.push_back(count);
  return out;
}

LinkResult ModuleAccess::exchange(std::uint8_t command, std::uint8_t sub, ByteView payload) {
  ++exchanges_;
  return link_.exchange(command, sub, payload);
}

// Sends nothing while the flag already says taken. A busy answer is retried up to busyLimit times,
// so there are at most busyLimit + 1 exchanges, and busy after that is returned as is.
int ModuleAccess::takeOne(std::uint8_t sub, bool& flag) {
  if (flag) return 0;
  for (int i = 0;; ++i) {
    LinkResult r = exchange(NCMD_BUS_TAKE, sub);
    if (r.status == link_status::kTransportFailure) return r.status;
    if (r.status == link_status::kBusy && i < timing_.busyLimit) {
      delay(timing_.busyPauseMs, DelayStyle::MillisecondStep, &link_.closingFlag());
      continue;
    }
    if (r.status != 0) return r.status;
    flag = true;
    return 0;
  }
}

// Unlike takeOne, this sends even when the flag is clear. The flag is cleared only on status 0, so
// a failed release leaves the bus marked taken.
int ModuleAccess::releaseOne(std::uint8_t sub, bool& flag) {
  for (int i = 0;; ++i) {
    LinkResult r = exchange(NCMD_BUS_FREE, sub);
    if (r.status == link_status::kBusy && i < timing_.busyLimit) {
      delay(timing_.busyPauseMs, DelayStyle::MillisecondStep, &link_.closingFlag());
      continue;
    }
    if (r.status == 0) flag = false;
    return r.status;
  }
}

// The partner is taken only after the slot succeeded; if the partner fails, the slot stays taken.
int ModuleAccess::takeBus() {
  int st = takeOne(slot_, busTaken_);
  if (st != 0) return st;
  if (partner_) return takeOne(*partner_, partnerBusTaken_);
  return 0;
}

int ModuleAccess::releaseBus() {
  // Both halves are released whatever the first answer was.
  const int first = releaseOne(slot_, busTaken_);
  int second = 0;
  if (partner_) second = releaseOne(*partner_, partnerBusTaken_);
  return first != 0 ? first : second;
}

int ModuleAccess::command(std::uint8_t target, std::uint8_t op, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                          ByteView data, Bytes* answer, std::optional<std::uint8_t> subCode, int busyPauseMs) {
  // Captures the bus lazily, and only when addressing the slot itself. A take failure other than a
  // transport failure is ignored, and the command is sent anyway.
  const std::uint8_t sub = subCode.value_or(slot_);
  if (sub == slot_ && !busTaken_) {
    const int st = takeOne(slot_, busTaken_);
    if (st == link_status::kTransportFailure) return st;
  }
  ModuleCommand mc{target, op, p1, p2, p3, Bytes(data.begin(), data.end())};
  const Bytes payload = mc.encode();
  const int pause = busyPauseMs >= 0 ? busyPauseMs : timing_.busyPauseMs;
  // Busy answers repeat the same encoded payload. After busyLimit repeats, or once the link is
  // closing, the result is kGaveUp rather than the busy status.
  for (int attempt = 0;; ++attempt) {
    LinkResult r = exchange(NCMD_MODULE_CMD, sub, payload);
    if (r.status == link_status::kTransportFailure) return r.status;
    if (r.status == 0) {
      reply_.take(0, r.answerData());
      if (answer) answer->assign(reply_.data().begin(), reply_.data().end());
      return 0;
    }
    reply_.take(r.status, {});
    if (r.status == link_status::kBusy) {
      if (link_.closingFlag() || attempt >= timing_.busyLimit) return result::kGaveUp;
      debugOutput(Program::Setbench, "op " + std::to_string(op) + ":Устройство занято");
      delay(pause, DelayStyle::MillisecondStep, &link_.closingFlag());
      continue;
    }
    return r.status;
  }
}

int ModuleAccess::readMemory(std::uint8_t unit, std::uint32_t address, std::size_t count, Bytes& out) {
  out.clear();
  std::uint32_t at = address;
  // The address travels as three bytes, low first, in p1..p3. For example, 300 bytes at 0x1000 are
  // read as 122 at 0x1000, 122 at 0x107A and 56 at 0x10F4. On failure, `out` keeps the pieces
  // already read.
  for (std::size_t piece : readChunks(count)) {
    Bytes got;
    const std::uint8_t n = static_cast<std::uint8_t>(piece);
    const int st = command(unit, cp_op::kReadMemory, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
                           static_cast<std::uint8_t>(at >> 16), ByteView(&n, 1), &got, std::nullopt,
                           timing_.memoryBusyPauseMs);
    if (st != 0) return st;
    // A reply shorter than asked for is a failed read, never zeros.
    if (got.size() < piece) return result::kShortReply;
    out.insert(out.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(piece));
    at += static_cast<std::uint32_t>(piece);
  }
  return 0;
}

int ModuleAccess::writeMemory(std::uint8_t unit, std::uint32_t address, ByteView bytes,
                              std::optional<std::uint8_t> subCode) {
  std::uint32_t at = address;
  std::size_t done = 0;
  // Each piece's data is its byte count followed by the bytes; an empty input sends nothing and
  // returns 0.
  for (std::size_t piece : writeChunks(bytes.size())) {
    Bytes data;
    data.push_back(static_cast<std::uint8_t>(piece));
    data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                bytes.begin() + static_cast<std::ptrdiff_t>(done + piece));
    const int st = command(unit, cp_op::kWriteMemory, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
                           static_cast<std::uint8_t>(at >> 16), data, nullptr, subCode, timing_.memoryBusyPauseMs);
    if (st != 0) return st;
    at += static_cast<std::uint32_t>(piece);
    done += piece;
  }
  return 0;
}

int ModuleAccess::commitBank(std::uint8_t unit, std::uint8_t bank, std::optional<std::uint8_t> subCode) {
  int st = command(unit, cp_op::kCommitBank, bank, 0, 0, {}, nullptr, subCode, timing_.memoryBusyPauseMs);
  if (st != 0) return st;
  // QueryUnitStatus answers busy while the bank is being stored; the loop repeats every 300 ms.
  st = command(unit, cp_op::kQueryUnitStatus, 0, 0, 0, {}, nullptr, subCode, timing_.statusPollMs);
  if (st == link_status::kTransportFailure) return st;
  // Status 1 also counts as success; kGaveUp and every other status become kWriteFailed.
  return st == 0 || st == 1 ? 0 : result::kWriteFailed;
}

int ModuleAccess::queryUnitStatus(std::uint8_t unit, std::string* text) {
  Bytes data;
  const int st = command(unit, cp_op::kQueryUnitStatus, 0, 0, 0, {}, &data, std::nullopt, timing_.statusPollMs);
  if (st == 0 && text) {
    // The text ends at the first zero byte, or at the end of the data when there is none.
    text->assign(data.begin(), std::find(data.begin(), data.end(), 0));
  }
  return st;
}

int ModuleAccess::resetUnit(std::uint8_t unit, std::optional<std::uint8_t> subCode) {
  return command(unit, cp_op::kResetUnit, 0, 0, 0, {}, nullptr, subCode, timing_.memoryBusyPauseMs);
}

int ModuleAccess::readModuleText(std::string& text, std::optional<std::uint8_t> subCode) {
  Bytes data;
  // With busyLimit 0, the lazy bus take and the command each try once, so a busy answer gives
  // kGaveUp at once. That result is reported as kBusy, and the timing is restored before
  // returning.
  AccessTiming saved = timing_;
  timing_.busyLimit = 0;  // the caller polls
  const int st = command(kModuleController, 2, 0, 0, 0, {}, &data, subCode);
  timing_ = saved;
  if (st == 0) text.assign(data.begin(), std::find(data.begin(), data.end(), 0));
  return st == result::kGaveUp ? link_status::kBusy : st;
}

int ModuleAccess::readDateText(std::string& text) {
  Bytes data;
  const int st = command(kModulatorController, 2, 0, 0, 0, {}, &data);
  if (st != 0) return st;
  text.assign(data.begin(), std::find(data.begin(), data.end(), 0));
  std::replace(text.begin(), text.end(), ':', '.');
  if (text.empty()) text = "01.01.2000";
  return 0;
}

int ModuleAccess::pollModuleText(std::optional<std::uint8_t> subCode) {
  // Each poll is a single try because readModuleText disables busy retries; the loop stops early
  // with a transport failure once the link is closing.
  for (int i = 0; i < timing_.pollLimit; ++i) {
    std::string text;
    const int st = readModuleText(text, subCode);
    if (st == 0) return 0;
    if (st == link_status::kTransportFailure || link_.closingFlag()) return link_status::kTransportFailure;
    delay(timing_.statusPollMs, DelayStyle::MillisecondStep, &link_.closingFlag());
  }
  return result::kGaveUp;
}

int ModuleAccess::readRegisters(std::uint8_t unit, std::uint16_t address, std::uint8_t count, Bytes& out) {
  // The 16-bit address goes low byte first in p1 and p2, and the count in p3. A longer reply is
  // passed through whole, while a shorter one gives kShortReply.
  const int st = command(unit, 1, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), count,
                         {}, &out);
  if (st == 0 && out.size() < count) return result::kShortReply;
  return st;
}

int ModuleAccess::writeRegisters(std::uint8_t unit, std::uint16_t address, ByteView values) {
  return command(unit, 0xFF, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(values.size()), values);
}

// Uses the link directly, without the bus or the command loop. Byte 6 bit 0 of the status payload
// is the in-progress flag, and a busy answer counts as one of the pollLimit polls.
int ModuleAccess::pollOperationState() {
  for (int i = 0; i < timing_.pollLimit; ++i) {
    LinkResult r = exchange(NCMD_STATUS_GET, slot_);
    if (r.status == link_status::kTransportFailure) return r.status;
    if (r.status == 0) {
      ByteView p = r.payload();
      if (p.size() <= 6) return result::kShortReply;
      if ((p[6] & 1) == 0) return 0;
    } else if (r.status != link_status::kBusy) {
      return r.status;
    }
    delay(timing_.operationPollMs, DelayStyle::MillisecondStep, &link_.closingFlag());
  }
  return result::kGaveUp;
}

int ModuleAccess::readDescriptionPayload(Bytes& payload) {
  payload.clear();
  for (int i = 0;; ++i) {
    LinkResult r = exchange(NCMD_SETTINGS_GET, slot_);
    if (r.status == link_status::kBusy && i < timing_.busyLimit) {
      delay(timing_.busyPauseMs, DelayStyle::MillisecondStep, &link_.closingFlag());
      continue;
    }
    if (r.status != 0) return r.status;
    ByteView p = r.payload();
    payload.assign(p.begin(), p.end());
    return 0;
  }
}

int ModuleAccess::sendSettings(ByteView payload) {
  LinkResult r = exchange(NCMD_SETTINGS_SET, slot_, payload);
  if (r.status != 0) return r.status;
  return pollOperationState();
}

// The payload is three little-endian words: 6, the channel mask, 0, so mask 0x0005 gives 06 00 05
// 00 00 00. As in sendSettings, a successful send is followed by the operation poll.
int ModuleAccess::updateSystemData(std::uint16_t channelMask) {
  std::array<std::uint8_t, 6> p{};
  writeLe16(p, 0, 6);
  writeLe16(p, 2, channelMask);
  writeLe16(p, 4, 0);
  LinkResult r = exchange(NCMD_SYSDATA_UPDATE, slot_, p);
  if (r.status != 0) return r.status;
  return pollOperationState();
}

}  // namespace orv::setbench
