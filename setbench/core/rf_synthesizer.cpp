/*
 * Reads and tunes the RF synthesizer units of a module through NCMD_MODULE_CMD exchanges.
 * rawCommand takes the bus if needed and retries busy answers. querySynthesizer sends one
 * operation and reads a state byte and a 16-bit value from the reply. readSynthesizer and
 * setRfFrequency build on it. The operation codes depend on the unit's kind, through
 * synthesizerOpsFor.
 */
#include "setbench/core/rf_synthesizer.h"

#include "frame/wait.h"

namespace orv::setbench {
namespace {

constexpr int kSynthesizerPauseMs = 300;  // busy and "accepted" answers of a synthesizer

// One short command through the link with the module's busy rule; the whole reply payload.
int rawCommand(ModuleAccess& access, ByteView payload, Bytes& reply) {
  // Takes the bus only when it is not already held. Only a transport failure aborts here. Other
  // statuses from takeBus go on to the exchange.
  if (!access.busTaken()) {
    const int st = access.takeBus();
    if (st == link_status::kTransportFailure) return st;
  }
  DeviceLink& link = access.link();
  // A busy answer is retried after a 300 ms pause, until busyLimit attempts or the closing flag
  // give kGaveUp. Any other nonzero status is returned as it is. reply is filled only on success.
  for (int attempt = 0;; ++attempt) {
    LinkResult r = link.exchange(NCMD_MODULE_CMD, access.slot(), payload);
    if (r.status == link_status::kTransportFailure) return r.status;
    if (r.status == 0) {
      ByteView p = r.payload();
      reply.assign(p.begin(), p.end());
      return 0;
    }
    if (r.status == link_status::kBusy) {
      if (link.closingFlag() || attempt >= access.timing().busyLimit) return result::kGaveUp;
      delay(kSynthesizerPauseMs, DelayStyle::MillisecondStep, &link.closingFlag());
      continue;
    }
    return r.status;
  }
}

}  // namespace

// Kind 6 has its own operation codes and takes a three-byte query. Every other kind shares one
// set.
SynthesizerOps synthesizerOpsFor(std::uint8_t kind) {
  if (kind == 6) return {5, 1, 2, 3, 4, true};
  return {1, 3, 4, 2, 5, false};
}

int querySynthesizer(ModuleAccess& access, const RfSynthesizer& s, std::uint8_t op, std::uint8_t& state,
                     std::uint16_t& value) {
  const SynthesizerOps ops = synthesizerOpsFor(s.kind);
  Bytes payload{s.address, op};
  if (ops.threeByteQuery) payload.push_back(0);
  Bytes reply;
  const int st = rawCommand(access, payload, reply);
  if (st != 0) return st;
  // The reply needs at least 5 bytes: the state is at byte 1 and the value is little-endian at
  // bytes 3-4. A value of 0xFFFF means the synthesizer failed. The outputs change only on success.
  if (reply.size() < 5) return result::kShortReply;
  const std::uint16_t v = readLe16(reply, 3);
  if (v == 0xFFFF) return result::kSynthesizerFailed;
  state = reply[1];
  value = v;
  return 0;
}

int readSynthesizer(ModuleAccess& access, RfSynthesizer& s) {
  const SynthesizerOps ops = synthesizerOpsFor(s.kind);
  std::uint8_t state = 0, ignored = 0;
  std::uint16_t v = 0, minimum = 0, maximum = 0, current = 0;
  // The four queries run in order, and the first failure stops the rest. s changes only when all
  // four succeed. Bit 0 of the state is lock and bit 1 is power.
  int st = querySynthesizer(access, s, ops.state, state, v);
  if (st == 0) st = querySynthesizer(access, s, ops.minimum, ignored, minimum);
  if (st == 0) st = querySynthesizer(access, s, ops.maximum, ignored, maximum);
  if (st == 0) st = querySynthesizer(access, s, ops.current, ignored, current);
  if (st != 0) return st;
  s.lock = state & 1;
  s.power = state & 2;
  s.minimum = minimum;
  s.maximum = maximum;
  s.current = current;
  return 0;
}

int readSynthesizers(ModuleAccess& access, const UnitMap& units, RfSynthesizer& active) {
  active = {};
  // The second synthesizer is always read as kind 10. When both are present the first is read last
  // and becomes the active one. If its read fails, `active` still holds the second one's values.
  if (units.synthesizer2 != kNoUnit) {
    RfSynthesizer s2{units.synthesizer2, 10};
    const int st = readSynthesizer(access, s2);
    if (st != 0) return st;
    active = s2;
  }
  if (units.synthesizer1 != kNoUnit) {
    RfSynthesizer s1{units.synthesizer1, units.synthesizer1Kind};
    const int st = readSynthesizer(access, s1);
    if (st != 0) return st;
    active = s1;
  }
  return 0;
}

int setRfFrequency(ModuleAccess& access, RfSynthesizer& s, int mhz) {
  if (!s.present()) return result::kNotFound;
  // The value must fit 16 bits, and 0xFFFF is excluded because replies use it to mark a failure.
  // It is sent low byte first: 474 MHz goes as 0xDA, 0x01.
  if (mhz < 0 || mhz > 0xFFFE) return result::kSynthesizerFailed;
  const SynthesizerOps ops = synthesizerOpsFor(s.kind);
  const Bytes payload{s.address, ops.set, static_cast<std::uint8_t>(mhz), static_cast<std::uint8_t>(mhz >> 8)};
  Bytes reply;
  int st = rawCommand(access, payload, reply);
  if (st != 0) return st;
  std::uint8_t state = 0, ignored = 0;
  std::uint16_t v = 0, current = 0;
  // After the set, only the state and the current frequency are read back. The minimum and maximum
  // keep their previous values.
  st = querySynthesizer(access, s, ops.state, state, v);
  if (st == 0) st = querySynthesizer(access, s, ops.current, ignored, current);
  if (st != 0) return st;
  s.lock = state & 1;
  s.power = state & 2;
  s.current = current;
  return 0;
}

}  // namespace orv::setbench
