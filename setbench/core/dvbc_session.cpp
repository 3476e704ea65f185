/*
 * Runs the DVB-C channel module's open, "set selected" and factory-restore transactions against
 * ModuleAccess, and reports every outcome through DvbcView. open reads the factory block once,
 * then readBack reads the current block and the module description and hands them to the model,
 * whose show result chooses the error box. setSelected and restoreFactory both clear the last
 * error and outcome, ask for confirmation, write, and write back the bytes already sent if nothing
 * was committed. They then re-read through readBack, release the bus, and let judge compare the
 * read-back with the before and after images. finish redraws the window last.
 */
#include "setbench/core/dvbc_session.h"

#include <algorithm>

#include "frame/message_catalogue.h"
#include "frame/wait.h"
#include "setbench/core/settings.h"

namespace orv::setbench {
namespace {

using namespace dvbc;

// Every language other than English gets the Russian text.
std::string pick(UiLanguage l, const char* russian, const char* english) {
  return l == UiLanguage::English ? english : russian;
}

// The pieces "Set selected settings" writes before the CRC, in this order.
struct Piece {
  // Byte offset into the channel block and byte count. setSelected sends that span of the new
  // block, and on rollback the same span of the before image.
  std::size_t offset, length;
};
// The pieces go out in this order, each followed by the write pause. Only after all five succeed
// is the two-byte CRC at kDataBytes sent, followed by the commit.
constexpr Piece kPieces[] = {{kQamSelectedOffset, 2}, {kQamPieceOffset, kQamPieceLength},
                             {kSectionOffset, kSectionLength}, {kPositionsOffset, 8}, {kRoutingOffset, 4}};

// Catalogue numbers for the caption and text shown when restoreFactory cannot take the bus.
constexpr int kMessageInitDevice = 4;
constexpr int kMessageConnectError = 48;

}  // namespace

namespace dvbc_text {
// The questions and boxes of this window exist in one language only; both interface languages
// show them as they are.
std::string changeCaption(UiLanguage) { return "Изменение настроек"; }
std::string setQuestion(UiLanguage) { return "Установка новых  значений.Записать изменения?"; }
std::string restoreQuestion(UiLanguage) { return "Установка заводских  значений.Подвердить/отменить изменения?"; }
std::string readCaption(UiLanguage) { return "Чтение параметров устройства"; }
std::string crcError(UiLanguage) { return "Ошибка CRC,данные повреждены"; }
std::string dacCaption(UiLanguage) { return "Read device parameters"; }
std::string dacError(UiLanguage) { return "Invalid chip dac"; }
std::string writeCaption(UiLanguage) { return kWriteErrorCaption; }
std::string warningRefused(UiLanguage l) {
  return pick(l, "Исправьте выделенное значение", "Correct the value marked invalid first");
}
// Unchanged, and any value not listed, yields an empty string, so outcome_ stays empty when no
// transaction reached judge.
std::string holds(DvbcHolds h, UiLanguage l) {
  switch (h) {
    case DvbcHolds::New: return pick(l, "Модуль хранит новые установки", "The module holds the new settings");
    case DvbcHolds::Previous:
      return pick(l, "Модуль сохранил прежние установки", "The module keeps its previous settings");
    case DvbcHolds::Unknown:
      return pick(l, "Не удалось подтвердить, какие установки хранит модуль: прочитайте их снова или восстановите заводские",
                  "What the module holds could not be confirmed: read it again or restore the factory settings");
    default: return {};
  }
}
}  // namespace dvbc_text

// Only references to access, identification and view are kept, so all three must outlive the
// session; timing and language are held by value.
DvbcSession::DvbcSession(ModuleAccess& access, Identification& id, DvbcView& view, DvbcTiming timing,
                         UiLanguage language)
    : access_(access), id_(id), view_(view), timing_(timing), language_(language) {}

// Reads the block the model shows, not current_. A block too short to hold four bytes at
// kRoutingOffset yields a fixed default word.
std::uint32_t DvbcSession::routingWord() const {
  const ChannelBlock& b = model_.shownBlock();
  if (b.bytes.size() < kRoutingOffset + 4) return 0x76543210u;
  return readLe32(b.bytes, kRoutingOffset);
}

// The header must hold at least seven bytes. Example: header bytes h1..h6 land in p[0..5], and
// mask 0x00000005 gives p[6] = 5 and p[7..9] = 0 (little-endian).
Bytes DvbcSession::settingsPayload(std::uint32_t mask) const {
  Bytes p(10, 0);
  const auto& h = id_.description.header;
  std::copy(h.begin() + 1, h.begin() + 7, p.begin());
  writeLe32(p, 6, mask);
  return p;
}

// Returns kNotFound with no exchange when the module has no channel processor. A failed factory
// read is not an error here: factory_ keeps what it held, and restoreFactory later refuses an
// unusable factory block.
int DvbcSession::open() {
  if (!id_.channelModule()) return result::kNotFound;
  ChannelBlock factory;
  if (readBlock(access_, id_.units.channelProcessor, Bank::Factory, factory) == 0) factory_ = std::move(factory);
  return readBack();
}

// current_ is replaced only after a successful block read, so a failed read keeps the last good
// block. The description is read even after a failed block read, but the block's status wins. Any
// failure is reported and returned before the model is touched.
int DvbcSession::readBack() {
  ChannelBlock block;
  int st = readBlock(access_, id_.units.channelProcessor, Bank::Current, block);
  if (st == 0) current_ = std::move(block);
  const int described = readModuleDescription(access_, id_);
  if (st == 0 && described != 0) st = described;
  if (st != 0) {
    view_.report(1, dvbc_text::readCaption(language_), writeErrorText(st, language_));
    return st;
  }
  // Without a valid description the model gets mask 0.
  const std::uint32_t mask = id_.description.valid ? id_.description.switchOffMask() : 0;
  // Every result except Shown is reported, yet readBack still returns 0 because the read itself
  // worked. setSelected relies on model_.editable() to keep such a block from being written back.
  switch (model_.show(current_, mask, id_.channels)) {
    case DvbcShow::CrcDamaged:
      view_.report(1, dvbc_text::readCaption(language_), dvbc_text::crcError(language_));
      break;
    case DvbcShow::InvalidDac:
      view_.report(1, dvbc_text::dacCaption(language_), dvbc_text::dacError(language_));
      break;
    case DvbcShow::NoBlock:
      view_.report(1, dvbc_text::readCaption(language_), writeErrorText(result::kNotFound, language_));
      break;
    case DvbcShow::Shown: break;
  }
  return 0;
}

// Only the first failure of a transaction is kept, because both transactions reset lastError_ to 0
// first. Every failure is still shown.
int DvbcSession::writeError(int status) {
  if (lastError_ == 0) lastError_ = status;
  view_.report(1, dvbc_text::writeCaption(language_), writeErrorText(status, language_));
  return status;
}

// A read-back equal to after gives New, and one equal to before gives Previous. A failed read, an
// empty block or bytes matching neither give Unknown, reported as a warning (kind 2) instead of
// information (kind 0).
void DvbcSession::judge(const Bytes& before, const Bytes& after, bool readOk) {
  if (!readOk || current_.bytes.empty()) holds_ = DvbcHolds::Unknown;
  else if (current_.bytes == after) holds_ = DvbcHolds::New;
  else if (current_.bytes == before) holds_ = DvbcHolds::Previous;
  else holds_ = DvbcHolds::Unknown;
  outcome_ = dvbc_text::holds(holds_, language_);
  view_.report(holds_ == DvbcHolds::Unknown ? 2 : 0, dvbc_text::writeCaption(language_), outcome_);
}

// Runs after judge at the end of both write transactions, so the controls are refilled from the
// block readBack just showed.
void DvbcSession::finish() {
  view_.hidePanels();
  view_.showModel();
  view_.operationRunning(false);
}

// committed turns true as soon as the commit command succeeds, even when the status query after it
// fails. The caller then skips the rollback, because the bank may already be stored.
int DvbcSession::commitCurrent(bool& committed) {
  committed = false;
  const std::uint8_t unit = id_.units.channelProcessor;
  int st = access_.command(unit, cp_op::kCommitBank, 0, 0, 0, {}, nullptr, std::nullopt, access_.timing().memoryBusyPauseMs);
  if (st != 0) return st;
  committed = true;
  // QueryUnitStatus answers busy while the bank is being stored.
  st = access_.command(unit, cp_op::kQueryUnitStatus, 0, 0, 0, {}, nullptr, std::nullopt, access_.timing().statusPollMs);
  // A transport failure passes through unchanged. Status 0 or 1 counts as success; any other
  // answer becomes kWriteFailed.
  if (st == link_status::kTransportFailure) return st;
  return st == 0 || st == 1 ? 0 : result::kWriteFailed;
}

// A refusal, for a block that cannot be shown or a warning edit, and a declined confirmation all
// return before operationRunning(true). They take no bus action and skip finish.
int DvbcSession::setSelected() {
  lastError_ = 0;
  holds_ = DvbcHolds::Unchanged;
  outcome_.clear();
  if (!model_.editable()) {
    // A block that could not be shown is never written back over.
    if (model_.lastShow() == DvbcShow::InvalidDac)
      view_.report(1, dvbc_text::dacCaption(language_), dvbc_text::dacError(language_));
    else
      view_.report(1, dvbc_text::readCaption(language_), dvbc_text::crcError(language_));
    return result::kCrcDamaged;
  }
  if (auto w = model_.warningEdit()) {
    view_.report(2, dvbc_text::changeCaption(language_), dvbc_text::warningRefused(language_));
    view_.focusEdit(*w);
    return kDvbcRefused;
  }
  // A "no" returns 0 with holds_ Unchanged and outcome_ empty.
  if (!view_.confirm(dvbc_text::changeCaption(language_), dvbc_text::setQuestion(language_))) return 0;
  view_.operationRunning(true);
  const std::optional<DvbcCollected> collected = model_.collect();
  // before is a copy of the shown block taken before any write. It serves both the rollback and
  // the judgement. next refers to the collected block that carries the edits.
  const Bytes before = model_.shownBlock().bytes;
  const Bytes& next = collected->block.bytes;
  const std::uint8_t unit = id_.units.channelProcessor;

  // The pieces, 300 ms apart, then the CRC with the commit.
  std::vector<Piece> sent;
  bool committed = false;
  int st = 0;
  // A piece that failed may have landed in part (the section goes in two commands), so it
  // counts as sent.
  for (const Piece& p : kPieces) {
    // The piece is recorded before its write, so a failing write is also rolled back.
    sent.push_back(p);
    st = access_.writeMemory(unit, static_cast<std::uint32_t>(p.offset), ByteView(next.data() + p.offset, p.length));
    if (st != 0) break;
    delay(timing_.writePauseMs, DelayStyle::MillisecondStep, &access_.link().closingFlag());
  }
  if (st == 0) {
    // The CRC is recorded the same way. A failure in commitCurrent after the commit command
    // succeeded leaves committed true, which suppresses the rollback.
    sent.push_back({kDataBytes, 2});
    st = access_.writeMemory(unit, kDataBytes, ByteView(next.data() + kDataBytes, 2));
    if (st == 0) st = commitCurrent(committed);
  }
  if (st != 0) {
    writeError(st);
    // No rollback while the link is closing. Rollback write results are ignored; the read-back
    // decides what the operator is told.
    if (!committed && !access_.link().closingFlag()) {
      // Nothing was committed: the pieces already sent go back to what the module held.
      for (const Piece& p : sent)
        access_.writeMemory(unit, static_cast<std::uint32_t>(p.offset), ByteView(before.data() + p.offset, p.length));
    }
  } else {
    // Once committed, the unit is reset and the module text polled. The 0x23 settings are sent
    // only if this session read a valid description for this module number; otherwise the step
    // fails with kNoDescription.
    st = access_.resetUnit(unit);
    if (st == 0) st = access_.pollModuleText();
    if (st != 0) {
      writeError(st);
    } else {
      // The channels' on/off state travels in the module description's header.
      const bool described = id_.descriptionRead && id_.description.valid &&
                             id_.description.moduleNumber() == id_.moduleNumber;
      st = described ? access_.sendSettings(settingsPayload(collected->switchOffMask)) : result::kNoDescription;
      if (st != 0) writeError(st);
    }
  }
  // While the link closes, no read is tried, so judge reports Unknown.
  const int read = access_.link().closingFlag() ? link_status::kTransportFailure : readBack();
  access_.releaseBus();
  judge(before, next, read == 0);
  if (st == 0 && holds_ == DvbcHolds::New) view_.status(language_ == UiLanguage::English ? "Done..." : "Завершено...");
  finish();
  // Example: all writes succeed but the read-back still equals before. st is 0 and holds_ is
  // Previous, so the call returns kWriteFailed. An earlier failure returns its own status.
  return st != 0 ? st : (holds_ == DvbcHolds::New ? 0 : result::kWriteFailed);
}

int DvbcSession::restoreFactory() {
  lastError_ = 0;
  holds_ = DvbcHolds::Unchanged;
  outcome_.clear();
  if (!view_.confirm(dvbc_text::changeCaption(language_), dvbc_text::restoreQuestion(language_))) return 0;
  view_.operationRunning(true);
  // Only a transport failure ends the program here. Any other non-zero status skips the copy loop,
  // which runs only while st is 0. It is then reported as a write failure with reached at 0, so
  // nothing is rolled back.
  int st = access_.takeBus();
  if (st == link_status::kTransportFailure) {
    const MessageCatalogue catalogue(Program::Setbench, language_);
    view_.report(1, catalogue.message(kMessageInitDevice), catalogue.message(kMessageConnectError));
    view_.operationRunning(false);
    view_.endProgram();
    return st;
  }
  // Only a sound factory block of this layout is copied.
  if (factory_.layout != Layout::B || !factory_.crcValid()) {
    writeError(result::kFactoryUnusable);
    access_.releaseBus();
    view_.operationRunning(false);
    return result::kFactoryUnusable;
  }
  const std::uint8_t unit = id_.units.channelProcessor;
  const Bytes before = current_.bytes;
  const Bytes& factory = factory_.bytes;
  std::size_t reached = 0;  // the end of the last chunk sent, the failed one included
  // Example, assuming a 256-byte chunk and a 1000-byte block: writes go at 0, 256, 512 and 768
  // with lengths 256, 256, 256 and 232. A failure at 512 leaves reached at 768.
  for (std::size_t at = 0; at < factory.size() && st == 0; at += kWriteChunk) {
    const std::size_t n = std::min(kWriteChunk, factory.size() - at);
    reached = at + n;
    st = access_.writeMemory(unit, static_cast<std::uint32_t>(at), ByteView(factory.data() + at, n));
  }
  if (st == 0) {
    st = access_.resetUnit(unit);
    if (st == 0) st = access_.pollModuleText();
    if (st != 0) writeError(st);
  } else {
    writeError(st);
    // Rollback runs only when the old image has the factory block's size, so the same offsets
    // apply. It covers everything up to reached, the failed chunk included.
    if (before.size() == factory.size() && !access_.link().closingFlag()) {
      // The copy stopped half-way: what was copied goes back to what the module held.
      for (std::size_t at = 0; at < reached; at += kWriteChunk) {
        const std::size_t n = std::min(kWriteChunk, reached - at);
        access_.writeMemory(unit, static_cast<std::uint32_t>(at), ByteView(before.data() + at, n));
      }
    }
    // The pause and the module-text poll run after any failed copy, even without a rollback, and
    // their results are ignored.
    delay(timing_.failPauseMs, DelayStyle::MillisecondStep, &access_.link().closingFlag());
    access_.pollModuleText();
  }
  const int read = access_.link().closingFlag() ? link_status::kTransportFailure : readBack();
  access_.releaseBus();
  // Success means the read-back equals the factory bytes.
  judge(before, factory, read == 0);
  if (st == 0 && holds_ == DvbcHolds::New) view_.status(language_ == UiLanguage::English ? "Done..." : "Завершено...");
  finish();
  return st != 0 ? st : (holds_ == DvbcHolds::New ? 0 : result::kWriteFailed);
}

}  // namespace orv::setbench
