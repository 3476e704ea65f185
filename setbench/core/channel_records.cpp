/*
 * Keeps the operator's working copy of the channel records next to base_, the held records that
 * copy was made from. Every reader calls sync first. If the identification's records have changed
 * under it, sync lays the operator's changed bytes over the new records. write builds the 0x23
 * payload, releases the bus, sends it, then reads the description back. It classifies the result
 * as New, Old, Other or Unknown, updates the description and working copy to match, and reports
 * any failure. attach hands pending, write and discard to the settings session.
 */
#include "setbench/core/channel_records.h"

#include <algorithm>

#include "setbench/core/mpeg2_settings.h"

namespace orv::setbench {
namespace {

// Compares only the first min(length, kRecordSlot) bytes, so slot bytes beyond a record's length
// do not count.
bool sameBytes(const ChannelRecord& a, const ChannelRecord& b) {
  return a.length == b.length &&
         std::equal(a.slot.begin(), a.slot.begin() + static_cast<std::ptrdiff_t>(std::min(a.length, kRecordSlot)),
                    b.slot.begin());
}

bool sameRecords(const std::vector<ChannelRecord>& a, const std::vector<ChannelRecord>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameBytes);
}

}  // namespace

ChannelRecords::ChannelRecords(ModuleAccess& access, Identification& id, SettingsSession& settings, SettingsView& view,
                               UiLanguage language)
    : access_(access), id_(id), settings_(settings), view_(view), language_(language) {
  reset();
}

void ChannelRecords::reset() {
  working_ = id_.description.records;
  base_ = working_;
}

// For example, suppose the operator changed byte 10 from 5 to 7 and another writer changed byte
// 11. The merged record keeps 7 at byte 10 and takes the new byte 11. When the record counts
// differ, the edits are dropped and the working copy becomes the held records.
void ChannelRecords::sync() const {
  const auto& held = id_.description.records;
  if (sameRecords(held, base_)) return;
  std::vector<ChannelRecord> merged = held;
  if (held.size() == working_.size() && base_.size() == working_.size()) {
    for (std::size_t i = 0; i < merged.size(); ++i)
      for (std::size_t b = 0; b < kRecordSlot; ++b)
        if (working_[i].slot[b] != base_[i].slot[b]) merged[i].slot[b] = working_[i].slot[b];
  }
  working_ = std::move(merged);
  base_ = held;
}

int ChannelRecords::reload() {
  const int st = readModuleDescription(access_, id_);
  if (st == 0) reset();
  return st;
}

// Syncs first, so the pointer refers to the merged copy. A later sync may replace working_, which
// leaves an older pointer dangling.
ChannelRecord* ChannelRecords::record(int channel) {
  sync();
  if (channel < 0 || static_cast<std::size_t>(channel) >= working_.size()) return nullptr;
  return &working_[static_cast<std::size_t>(channel)];
}

bool ChannelRecords::pending() const {
  sync();
  // Pending means the merged working copy differs from what the module is known to hold.
  return !sameRecords(working_, id_.description.records);
}

Bytes ChannelRecords::payload(std::string* why) const {
  sync();
  auto p = settingsPayload(id_.description, working_, id_.channels, why);
  // An empty payload means the records cannot be built back whole; why then holds the reason.
  return p ? *p : Bytes{};
}

// New is tested before Old, so when the sent records equal the held ones, the result is New.
RecordsHeld ChannelRecords::compare(const ModuleDescription& read, const std::vector<ChannelRecord>& sent) const {
  if (!read.valid) return RecordsHeld::Unknown;
  if (sameRecords(read.records, sent)) return RecordsHeld::New;
  if (sameRecords(read.records, id_.description.records)) return RecordsHeld::Old;
  return RecordsHeld::Other;
}

std::string ChannelRecords::heldText(RecordsHeld h) const {
  const bool en = language_ == UiLanguage::English;
  switch (h) {
    case RecordsHeld::New: return en ? "The module holds the new channel settings." : "Модуль хранит новые установки каналов.";
    case RecordsHeld::Old:
      return en ? "The module kept its previous channel settings." : "Модуль сохранил прежние установки каналов.";
    case RecordsHeld::Other:
      return en ? "The module holds channel settings other than those sent; they are shown."
                : "Модуль хранит установки каналов, отличные от записанных; они показаны.";
    case RecordsHeld::Unknown:
      return en ? "The module's channel settings could not be read back." : "Установки каналов модуля не прочитаны.";
  }
  return {};
}

int ChannelRecords::write() {
  const bool en = language_ == UiLanguage::English;
  const std::string caption = kWriteErrorCaption;
  std::string why;
  const Bytes p = payload(&why);
  if (p.empty()) {
    // Nothing was sent, so the module still holds its previous records.
    lastHeld_ = RecordsHeld::Old;
    view_.report(1, caption,
                 (en ? "The channel records cannot be written back whole: " : "Записи каналов нельзя записать целиком: ") +
                     why);
    return result::kRecordsNotWritable;
  }
  const std::vector<ChannelRecord> sent = working_;
  // The module stores the records on its own: the bus goes back to it first.
  access_.releaseBus();
  const int st = settings_.sendSettingsRecord(p);
  // After a transport failure nothing is read back, so what the module holds is unknown.
  if (st == link_status::kTransportFailure) {
    lastHeld_ = RecordsHeld::Unknown;
    view_.report(1, caption, writeErrorText(st, language_) + " " + heldText(lastHeld_));
    return st;
  }
  Bytes readBack;
  const int rd = access_.readDescriptionPayload(readBack);
  // A failed read gives an invalid description, which compare turns into Unknown.
  const ModuleDescription read = rd == 0 ? parseDescription(readBack, id_.channels) : ModuleDescription{};
  lastHeld_ = compare(read, sent);
  // Counts as written only when the send returned 0 and the read-back equals exactly what was
  // sent.
  if (st == 0 && lastHeld_ == RecordsHeld::New) {
    id_.description = read;
    id_.descriptionRead = true;
    reset();
    return 0;
  }
  // What the module holds now is what the records are measured against; the operator's edits stay
  // in the working copy when the module kept the old records, so nothing typed is lost.
  if (read.valid && lastHeld_ != RecordsHeld::Old) {
    id_.description = read;
    id_.descriptionRead = true;
    if (lastHeld_ == RecordsHeld::New) reset();
  }
  // With Other, the operator's edits are dropped and the module's records are shown instead.
  if (lastHeld_ == RecordsHeld::Other) reset();
  // A nonzero send status is returned as it is; a clean send whose read-back differs gives
  // kRecordsDiffer.
  const int status = st != 0 ? st : result::kRecordsDiffer;
  const std::string text = st != 0 ? writeErrorText(st, language_)
                                   : (en ? "What was read back differs from what was written"
                                         : "Прочитанное не совпадает с записанным");
  view_.report(1, caption, text + ". " + heldText(lastHeld_));
  return status;
}

void ChannelRecords::attach() {
  // The callbacks capture this, so this object must outlive the session's use of the writer.
  settings_.setRecordWriter({[this] { return pending(); }, [this] { return write(); }, [this] { discard(); }});
}

}  // namespace orv::setbench
