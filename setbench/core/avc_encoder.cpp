/*
 * Runs one AVC channel's encoder session over the module link: loading its status text and three
 * blocks, writing edited blocks in pieces, applying them, verifying by read-back, then rewriting
 * the channel records. All unit operations go through unitCommand, which takes the module bus if
 * needed and retries busy answers with pauses that stop early once the link is closing. The
 * session keeps three block sets: loaded_ is what the encoder held, toWrite_ is loaded_ with the
 * edits, and readBack_ is the last complete read-back. loadAvcChannel must succeed before an
 * apply, because applyChannel and writeAvcChannel refuse to run until loadedOk_ is set. Both long
 * operations hold the ExchangeGate for their whole run.
 */
#include "setbench/core/avc_encoder.h"

#include <algorithm>

#include "frame/debug_output.h"
#include "frame/wait.h"

namespace orv::setbench {
namespace {

// Block offsets are sent as one byte, which holds because the largest block (216 bytes) splits
// into offsets 0 and 121.
constexpr std::size_t kPiece = 121;  // the encoder's buffer takes 121 bytes per write

std::string pick(UiLanguage l, const char* russian, const char* english) {
  return l == UiLanguage::English ? english : russian;
}

// Pieces of a block: (offset, count), at most 121 bytes each.
std::vector<std::pair<std::size_t, std::size_t>> pieces(std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t at = 0; at < size; at += kPiece) out.emplace_back(at, std::min(kPiece, size - at));
  return out;
}

}  // namespace

// Any value outside the listed cases gets the Unknown text.
std::string avcHoldsText(AvcHolds h, UiLanguage l) {
  switch (h) {
    case AvcHolds::Previous:
      return pick(l, "Кодер сохранил прежние установки канала; записи каналов не отправлены.",
                  "The coder keeps the channel's previous settings; the channel records were not sent.");
    case AvcHolds::New:
      return pick(l, "Кодер принял новые установки, но применение не завершилось; записи каналов не отправлены. Повторите \"Apply\".",
                  "The coder holds the new settings, but the apply did not finish; the channel records were not sent. "
                  "Press \"Apply\" again.");
    case AvcHolds::Other:
      return pick(l, "Кодер держит ни прежние, ни новые установки (заводские после аварийного сброса); записи каналов не отправлены.",
                  "The coder holds neither the previous nor the new settings (factory values after an emergency "
                  "reset); the channel records were not sent.");
    case AvcHolds::Unknown:
    default:
      return pick(l, "Установки кодера прочитать не удалось; записи каналов не отправлены.",
                  "The coder's settings could not be read back; the channel records were not sent.");
  }
}

std::string avcGateBusyText(UiLanguage l) {
  return pick(l, "Идёт применение установок кодера AVC: дождитесь его окончания",
              "The AVC coder settings are being applied: wait until it ends");
}

AvcEncoderSession::AvcEncoderSession(ModuleAccess& access, Identification& id, SettingsSession& settings,
                                     AvcView& view, ExchangeGate& gate, UiLanguage language, AvcTiming timing)
    : access_(access), id_(id), settings_(settings), view_(view), gate_(gate), language_(language), timing_(timing) {}

std::string AvcEncoderSession::t(const char* russian, const char* english) const { return pick(language_, russian, english); }

// Reads the link's closing flag; the retry loops and the apply check it so nothing new is sent
// once the link is shutting down.
bool AvcEncoderSession::closing() { return access_.link().closingFlag().load(); }

// Channels are clamped to 1-6 and then limited by the number of B inputs. For example, 8 channels
// with 4 inputs gives 4, and 0 inputs gives 0.
int AvcEncoderSession::channelCount() const {
  return std::min<int>(std::clamp<int>(id_.channels, 1, 6), id_.units.inputCountB);
}

// kNoUnit for any channel outside 0..channelCount()-1; every caller checks for it before talking
// to the unit.
std::uint8_t AvcEncoderSession::unitOf(int channel) const {
  if (channel < 0 || channel >= channelCount()) return kNoUnit;
  return id_.units.inputsB[static_cast<std::size_t>(channel)];
}

// Null when the description has no record at that index.
const ChannelRecord* AvcEncoderSession::record(int channel) const {
  const auto& r = id_.description.records;
  return channel >= 0 && channel < static_cast<int>(r.size()) ? &r[static_cast<std::size_t>(channel)] : nullptr;
}

// Returns 0 with the reply payload copied into `payload`, a link or module status, kGaveUp or
// kNoAnswer. The bus is taken only when not already held, and only a transport failure from taking
// it stops the call.
int AvcEncoderSession::unitCommand(std::uint8_t unit, std::uint8_t op, std::uint8_t p1, std::uint8_t p2,
                                   std::uint8_t p3, ByteView data, Bytes* payload) {
  if (!access_.busTaken()) {
    const int st = access_.takeBus();
    if (st == link_status::kTransportFailure) return st;
  }
  const Bytes request = ModuleCommand{unit, op, p1, p2, p3, Bytes(data.begin(), data.end())}.encode();
  int refused = 0;
  // `attempt` advances on every retry, busy or refused. With busyLimit 60, a unit that stays busy
  // gets 61 exchanges before kGaveUp.
  for (int attempt = 0;; ++attempt) {
    if (closing()) return link_status::kTransportFailure;
    LinkResult r = access_.link().exchange(NCMD_MODULE_CMD, access_.slot(), request);
    if (r.status == link_status::kTransportFailure) return r.status;
    if (r.status == 0) {
      reply_.take(0, r.payload());
      if (payload) payload->assign(r.payload().begin(), r.payload().end());
      return 0;
    }
    reply_.take(r.status, {});
    const int pause = op == avc_op::kStatusText ? timing_.statusBusyPauseMs : timing_.busyPauseMs;
    if (r.status == link_status::kAccepted || r.status == link_status::kBusy) {
      if (attempt >= timing_.busyLimit) return result::kGaveUp;
      debugOutput(Program::Setbench, "mp4 op " + std::to_string(op) + ":Устройство занято");
      delay(pause, DelayStyle::MillisecondStep, &access_.link().closingFlag());
      continue;
    }
    // With refusedRetries 5, the sixth refusal of op 1 returns kNoAnswer. Refusals of any other op
    // fall through and are returned as they are.
    if (op == avc_op::kStatusText && r.status == link_status::kModuleRefused) {
      // The encoder refuses its status while it starts up: counted as a time-out, tried again.
      if (++refused > timing_.refusedRetries) return result::kNoAnswer;
      delay(pause, DelayStyle::MillisecondStep, &access_.link().closingFlag());
      continue;
    }
    return r.status;
  }
}

int AvcEncoderSession::readStatusText(std::uint8_t unit, std::string& text) {
  Bytes p;
  const int st = unitCommand(unit, avc_op::kStatusText, 0, 0, 0, {}, &p);
  if (st != 0) return st;
  // The text starts at reply payload byte 1 and ends at its NUL.
  text.clear();
  for (std::size_t i = 1; i < p.size() && p[i] != 0; ++i) text.push_back(static_cast<char>(p[i]));
  return 0;
}

// Stops at the first piece that fails, so the encoder may hold a partly written block.
int AvcEncoderSession::writeBlock(std::uint8_t unit, std::uint8_t type, ByteView bytes) {
  for (auto [at, n] : pieces(bytes.size())) {
    const int st = unitCommand(unit, avc_op::kWriteBlock, type, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(n),
                               bytes.subspan(at, n), nullptr);
    if (st != 0) return st;
  }
  return 0;
}

int AvcEncoderSession::readBlock(std::uint8_t unit, std::uint8_t type, Bytes& out) {
  out.clear();
  // Rejects an unknown type before kSize is indexed with it.
  if (type > 2) return link_status::kWrongFormat;
  for (auto [at, n] : pieces(avc_block::kSize[type])) {
    Bytes p;
    const int st = unitCommand(unit, avc_op::kReadBlock, type, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(n),
                               {}, &p);
    if (st != 0) return st;
    if (p.size() < kModuleAnswerDataOffset + n) return result::kShortReply;  // never padded with zeros
    out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(kModuleAnswerDataOffset),
               p.begin() + static_cast<std::ptrdiff_t>(kModuleAnswerDataOffset + n));
  }
  return 0;
}

// Reads into a local set so `out` is only replaced once all three blocks arrive whole.
int AvcEncoderSession::readBlocks(std::uint8_t unit, AvcBlocks& out) {
  AvcBlocks b;
  for (std::uint8_t type = 0; type < 3; ++type) {
    const int st = readBlock(unit, type, b.blocks[type]);
    if (st != 0) return st;
  }
  out = std::move(b);
  return 0;
}

int AvcEncoderSession::applyBlocks(std::uint8_t unit) { return unitCommand(unit, avc_op::kApply, 0, 0, 0, {}, nullptr); }

// loadedOk_ is cleared first, so a failed load leaves the session unable to write. readBack_ is
// emptied, so a later apply only takes over blocks it actually read back.
int AvcEncoderSession::loadAvcChannel(int channel) {
  loadedOk_ = false;
  channel_ = channel;
  const std::uint8_t unit = unitOf(channel);
  if (unit == kNoUnit) return avc_result::kNotLoaded;
  int st = readStatusText(unit, statusText_);
  if (st == 0) st = readBlocks(unit, loaded_);
  if (st != 0) return st;
  loadedOk_ = true;
  toWrite_ = loaded_;
  readBack_ = {};
  // A default record stands in for a missing one so settingsFromBlocks always gets a reference.
  static const ChannelRecord none{};
  const ChannelRecord* r = record(channel);
  shown_ = settingsFromBlocks(loaded_, r ? *r : none);
  view_.showChannel();
  return 0;
}

AvcCheck AvcEncoderSession::validateAvcChannel(const AvcEdits& edits) const {
  return validateAvcEdits(edits, otherChannelIds(id_.description.records, channel_), language_);
}

// Only toWrite_ and the controls change; nothing is sent until an apply.
void AvcEncoderSession::recommended(PictureFormat format) {
  shown_ = recommendedSettings(channel_, id_.moduleNumber, format);
  toWrite_ = fillBlocks(loaded_, shown_);
  view_.showChannel();
}

// Blocks go in the order multiplex, video, audio, then op 4. The closing status text read waits
// out the encoder's re-initialisation through the op 1 busy and refused retries.
int AvcEncoderSession::writeAvcChannel() {
  const std::uint8_t unit = unitOf(channel_);
  if (unit == kNoUnit || !loadedOk_) return avc_result::kNotLoaded;
  const std::pair<std::uint8_t, std::string> steps[] = {
      {avc_block::kMux, std::string("Write Mux parametrs...")},
      {avc_block::kVideo, std::string("Write Video  parametrs...")},
      {avc_block::kAudio, std::string("Write Audio  parametrs...")}};
  for (const auto& [type, text] : steps) {
    view_.status(text);
    const int st = writeBlock(unit, type, toWrite_.blocks[type]);
    if (st != 0) return st;
  }
  view_.status("Apply  parametrs...");
  int st = applyBlocks(unit);
  if (st != 0) return st;
  view_.status("Apply Ok!Wait reinit coder...");
  return readStatusText(unit, statusText_);
}

// readBack_ changes only on a full read, so a failed read keeps the previous read-back.
int AvcEncoderSession::verifyAvcChannel() {
  const std::uint8_t unit = unitOf(channel_);
  if (unit == kNoUnit) return avc_result::kNotLoaded;
  AvcBlocks read;
  const int st = readBlocks(unit, read);
  if (st != 0) return st;
  readBack_ = read;
  return firstVerifiedDifference(toWrite_, readBack_) ? avc_result::kVerifyFailed : 0;
}

// New is tested before Previous, so an apply that changed none of the verified bytes counts as
// New.
AvcHolds AvcEncoderSession::classify(const AvcBlocks& read) const {
  if (!read.complete()) return AvcHolds::Unknown;
  if (!firstVerifiedDifference(toWrite_, read)) return AvcHolds::New;
  if (!firstVerifiedDifference(loaded_, read)) return AvcHolds::Previous;
  return AvcHolds::Other;
}

// Edits a copy of all records and commits it to the description only after the send succeeds. A
// failure leaves id_ as it was.
int AvcEncoderSession::applyAvcRecords(const AvcSettings& s) {
  const auto& d = id_.description;
  if (!d.valid || d.records.empty() || channel_ >= static_cast<int>(d.records.size())) return avc_result::kRecordsUnusable;
  std::vector<ChannelRecord> records = d.records;
  ChannelRecord& edited = records[static_cast<std::size_t>(channel_)];
  if (!recordHoldsAvcFields(edited)) return avc_result::kRecordsUnusable;
  fillRecord(edited, s);
  // 10-byte header: 10, the description's word at header bytes 3-4, zeros; then the records.
  Bytes payload(10, 0);
  writeLe16(payload, 0, 10);
  payload[2] = d.header[3];
  payload[3] = d.header[4];
  for (const ChannelRecord& r : records) {
    auto bytes = recordForWrite(r);
    if (!bytes) return avc_result::kRecordsUnusable;  // a record that cannot go back whole is not sent half
    payload.insert(payload.end(), bytes->begin(), bytes->end());
  }
  const int st = settings_.sendSettingsRecord(payload);
  if (st == 0) id_.description.records = std::move(records);  // the module now holds these
  return st;
}

// The blocks to write are always rebuilt from loaded_, the encoder's last known contents.
// `errorStatus` is empty only while no step has failed; the bus-release status and the final
// status line both depend on it.
AvcApplyResult AvcEncoderSession::runApply(const AvcSettings& s, bool recordsAfter) {
  AvcApplyResult res;
  toWrite_ = fillBlocks(loaded_, s);
  std::string errorStatus;
  int st = writeAvcChannel();
  if (st != 0) {
    res.status = st;
    errorStatus = "Error.Repit apply...";
    view_.status(errorStatus);
    // What does the encoder hold now? Read it back unless the link is gone.
    AvcBlocks read;
    // When the read-back fails, holds stays Unknown and readBack_ keeps its old value.
    if (st != link_status::kTransportFailure && !closing() && readBlocks(unitOf(channel_), read) == 0) {
      res.holds = classify(read);
      readBack_ = read;
    }
    view_.report(1, t("Применение установок кодера", "Coder settings apply"),
                 writeErrorText(st, language_) + "\n" + avcHoldsText(res.holds, language_));
  } else {
    res.written = true;
    view_.status("Verification settings...");
    st = verifyAvcChannel();
    if (st == 0) {
      res.verified = true;
      res.holds = AvcHolds::New;
    } else {
      res.status = st;
      errorStatus = "Error.Repit apply...";
      view_.status(errorStatus);
      if (st == avc_result::kVerifyFailed) {
        res.holds = classify(readBack_);
        view_.report(2, "Invalid input data",
                     "The spent options have caused emergency reset the coder.\n          Factory installations are restored.");
        if (res.holds != AvcHolds::Other)
          view_.report(1, t("Применение установок кодера", "Coder settings apply"), avcHoldsText(res.holds, language_));
      } else {
        view_.report(1, t("Применение установок кодера", "Coder settings apply"),
                     writeErrorText(st, language_) + "\n" + avcHoldsText(res.holds, language_));
      }
    }
  }
  // After a complete read-back, the next apply starts from what the encoder holds. When it holds
  // the new blocks, the controls keep the entered settings, including the program number and PID
  // that live only in the record.
  if (readBack_.complete()) {
    // The controls show what the encoder holds; the next apply starts from it.
    loaded_ = readBack_;
    static const ChannelRecord none{};
    const ChannelRecord* r = record(channel_);
    shown_ = settingsFromBlocks(loaded_, r ? *r : none);
    if (res.holds == AvcHolds::New) shown_ = s;
    view_.showChannel();
  }

  // Free the module bus (repeated while busy), then let the server finish.
  if (!closing()) {
    if (errorStatus.empty()) view_.status("Free connect bus...");
    const int released = access_.releaseBus();
    // Counts as released only if the call succeeded and the bus is no longer held.
    res.busReleased = released == 0 && !access_.busTaken();
    if (released == 0) {
      const int polled = access_.pollOperationState();
      // A server error reported by the poll replaces the status only if no earlier step failed.
      if (polled != 0 && res.status == 0) {
        res.status = polled;
        errorStatus = "Server error.Repit apply...";
        view_.status(errorStatus);
      }
    } else if (res.status == 0) {
      res.status = released;
      errorStatus = "Error.Repit apply...";
      view_.status(errorStatus);
    }
  }

  // The records follow only blocks the encoder verifiably holds.
  if (res.status == 0 && recordsAfter) {
    st = applyAvcRecords(s);
    if (st == 0) {
      res.recordsSent = true;
    } else {
      res.status = st;
      errorStatus = "Server error.Repit apply...";
      view_.status(errorStatus);
      view_.report(1, std::string(kWriteErrorCaption), writeErrorText(st, language_));
    }
    if (access_.busTaken()) access_.releaseBus();
    res.busReleased = !access_.busTaken();
  }
  view_.status(res.status == 0 ? t("Завершено...", "Done...") : errorStatus);
  return res;
}

// The gate hold lives until the function returns, so validation and the whole apply run under it.
AvcApplyResult AvcEncoderSession::applyChannel(const AvcEdits& edits) {
  AvcApplyResult res;
  ExchangeGate::Hold hold = gate_.enter(t("применение установок кодера AVC", "AVC coder apply"));
  if (!hold) {
    res.status = avc_result::kGateBusy;
    res.refused = true;
    view_.report(2, t("Применение установок кодера", "Coder settings apply"), avcGateBusyText(language_));
    return res;
  }
  view_.applyRunning(true);
  view_.status("H.264 update system data...");
  const AvcCheck check = validateAvcChannel(edits);
  if (!check.ok) {
    view_.status("Error.Invalid setting...");
    view_.report(1, check.caption, check.text);
    view_.focusField(check.field);
    res.refused = true;
    // -2 marks a validation refusal; the bus was never taken for this apply.
    res.status = -2;
    res.busReleased = !access_.busTaken();
    view_.applyRunning(false);
    return res;
  }
  if (!loadedOk_) {
    res.status = avc_result::kNotLoaded;
    view_.status("Error.Repit apply...");
    view_.applyRunning(false);
    return res;
  }
  res = runApply(check.settings);
  view_.applyRunning(false);
  return res;
}

// Each channel re-reads the module description and reloads its blocks first. The format comes from
// those freshly loaded blocks, so every channel keeps its own picture format.
int AvcEncoderSession::factoryRestore() {
  ExchangeGate::Hold hold = gate_.enter(t("заводские установки кодера AVC", "AVC coder factory settings"));
  if (!hold) {
    view_.report(2, t("Применение установок кодера", "Coder settings apply"), avcGateBusyText(language_));
    return avc_result::kGateBusy;
  }
  view_.applyRunning(true);
  int result = 0;
  // The loop ends at the first failure: description, load or records break out, and a failed apply
  // sets result, which stops the loop condition.
  for (int c = 0; c < channelCount() && result == 0; ++c) {
    int st = readModuleDescription(access_, id_);
    if (st == 0) st = loadAvcChannel(c);
    if (st != 0) {
      result = st;
      break;
    }
    view_.status("Сoder's factory setting of AVC ...");
    const AvcSettings s = recommendedSettings(c, id_.moduleNumber, shown_.format);
    shown_ = s;
    // The records first, then the blocks written and applied.
    access_.releaseBus();
    st = applyAvcRecords(s);
    if (st != 0) {
      view_.report(1, t("Запись установок ", "Write settings "), writeErrorText(st, language_));
      result = st;
      break;
    }
    const AvcApplyResult r = runApply(s, false);
    if (r.status != 0) result = r.status;
  }
  view_.applyRunning(false);
  return result;
}

}  // namespace orv::setbench
