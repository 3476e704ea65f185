/*
 * Runs the settings transactions of the channel-processor block. readSettings loads the module's
 * current block into reference_, which setSelected and restoreFactory start from and verify
 * against. setSelected compares the window's control states with snapshot_ and writes each change
 * into a copy of the reference through the field bindings and the action handlers. It then writes
 * the spans, the CRC and one commit to the module and any partner, writes the pending records,
 * resets or pauses, and re-reads to verify. restoreFactory copies the factory bank over the
 * current one, and every failure goes through fail(), which reports, may write the reference bytes
 * back and re-reads.
 */
#include "setbench/core/settings.h"

#include <algorithm>
#include <set>

#include "frame/message_catalogue.h"
#include "frame/wait.h"

namespace orv::setbench {
namespace {

// Any language other than English gets the Russian text.
std::string pick(UiLanguage language, const char* russian, const char* english) {
  return language == UiLanguage::English ? english : russian;
}
std::string writeCaption(UiLanguage) { return kWriteErrorCaption; }
std::string text(UiLanguage l, int message) { return MessageCatalogue(Program::Setbench, l).message(message); }
constexpr int kMessageInitDevice = 4, kMessageChangeSetting = 15, kMessageConnectError = 48,
              kMessageRestoreFactory = 109, kMessageSetQuestion = 110, kMessageRestoreQuestion = 111;
std::string crcCaption(UiLanguage l) { return pick(l, "Чтение параметров устройства", "Reading device parameters"); }
std::string crcText(UiLanguage l) { return pick(l, "Ошибка CRC,данные повреждены", "CRC error, the data are damaged"); }
constexpr int kVerifyFailed = 108;
constexpr int kOutputBitrateTrack = 6;  // TrackBar6

}  // namespace

// Track bars map by their number. Check boxes always map to ChannelSettings, whatever their
// number. Every other control (radio buttons) falls through to the number ranges below: for
// example, radio 25 gives SymbolRate and radio 45 gives None.
ApplyAction applyActionFor(ControlKind kind, int n) {
  if (kind == ControlKind::Track) {
    switch (n) {
      case 1: return ApplyAction::IfFrequency;
      case 2: return ApplyAction::Level;
      case 3: case 5: return ApplyAction::SoundLevel;
      case 4: return ApplyAction::RfFrequency;
      case 6: return ApplyAction::OutputBitrate;
      default: return ApplyAction::None;
    }
  }
  if (kind == ControlKind::Check) return ApplyAction::ChannelSettings;
  if ((n >= 1 && n <= 4) || n == 16 || n == 52) return ApplyAction::Modulation;
  if (n >= 17 && n <= 21) return ApplyAction::CodeRate;
  if (n == 11 || n == 12) return ApplyAction::ColourSystem;
  if (n == 14 || n == 15) return ApplyAction::AnalogInput;
  if (n == 24 || n == 25) return ApplyAction::SymbolRate;
  if (n == 26 || n == 27) return ApplyAction::IfFrequency;
  if ((n >= 28 && n <= 36) || n == 38) return ApplyAction::ChannelSettings;
  if (n >= 53 && n <= 86) return ApplyAction::DvbS2;
  if (n == 87 || n == 88) return ApplyAction::PacketDelay;
  if (n == 89 || n == 90) return ApplyAction::HdmiMode;
  return ApplyAction::None;  // 39-51: the DVB-T regime is shown, not written
}

bool isChannelSelect(ControlKind kind, int n) { return kind == ControlKind::Radio && n >= 5 && n <= 10; }

// Walks the present states, so a control missing from the reference counts as changed and one
// found only in the reference is ignored. Only `value` is compared, so a change of `enabled` alone
// is no change. Each result is a copy of the present state with `changed` set.
std::vector<ControlState> findChanges(const ControlSnapshot& reference, const ControlSnapshot& now) {
  std::vector<ControlState> out;
  for (const auto& [key, state] : now) {
    if (isChannelSelect(key.first, key.second)) continue;
    auto it = reference.find(key);
    if (it != reference.end() && it->second.value == state.value) continue;
    ControlState c = state;
    c.changed = true;
    out.push_back(c);
  }
  return out;
}

// The span starts at the field and covers the device length or the field width, whichever is
// larger. It is capped at the section end, or at the data end when there is no section end or it
// lies beyond. Example: offset 10, width 2, deviceLength 5, sectionEnd 12 and dataEnd 100 give end
// 12 and length min(5, 2) = 2. An offset at or past the end gives length 0, which writeEntries
// skips.
ChangeEntry spanFor(const FieldBinding& b, std::size_t dataEnd) {
  ChangeEntry e;
  e.first = b.offset;
  e.reinit = b.reinit;
  e.groups = b.groups;
  const std::size_t end = b.sectionEnd ? std::min(b.sectionEnd, dataEnd) : dataEnd;
  std::size_t length = std::max(b.deviceLength, b.width);
  if (b.offset >= end) length = 0;
  else length = std::min(length, end - b.offset);
  e.length = length;
  return e;
}

// The module statuses return one fixed text in either language, and the program's own codes pick
// by language. Anything else falls to the default: status 200 in English becomes "Write error,
// code 200".
std::string writeErrorText(int status, UiLanguage l) {
  switch (status) {
    case 3: return "Устройство неисправно";
    case 4: return "Неверен формат команды";
    case 5: return "Ошибка при передаче команды";
    case 6: return "Ошибка порта ввода-вывода";
    case 7: return "Команда не выполнена";
    case 8: return "Конвертер не отвечает на команду";
    case 101: return "Команда не выполнена";
    case 102: return "Устройство не подключено";
    case 103: return "Тайм аут чтения данных";
    case -1: return "Нарушение параметров INet.Socket error_NCMD_LOGIN_TRY";
    case result::kShortReply:
      return pick(l, "Ответ модуля короче запрошенного (код 105)", "The module's answer is shorter than asked (code 105)");
    case result::kWriteFailed:
      return pick(l, "Модуль не подтвердил запись (код 107)", "The module did not confirm the write (code 107)");
    case kVerifyFailed:
      return pick(l, "Проверка записи не совпала с записанным (код 108)",
                  "What was read back differs from what was written (code 108)");
    case result::kCrcDamaged: return crcText(l);
    case result::kFactoryUnusable:
      return pick(l, "Заводские установки недоступны или повреждены (код 111)",
                  "The factory settings are missing or damaged (code 111)");
    case result::kNoDescription:
      return pick(l, "Описание модуля не прочитано (код 112)", "The module description was not read (code 112)");
    case result::kGaveUp: return pick(l, "Модуль занят слишком долго (код 113)", "The module stayed busy too long (code 113)");
    default: return pick(l, "Ошибка записи, код ", "Write error, code ") + std::to_string(status);
  }
}

int commandStatusMessage(int status) {
  switch (status) {
    case 4: return 41;
    case 5: return 43;
    case 101: return 42;
    case 102: return 45;
    case 103: return 44;
    case link_status::kTransportFailure: return 48;
    default: return 40;
  }
}

// Success and kNotConnected leave the status panel untouched (empty text). kGaveUp reads
// "Application terminate" only while the link is closing; otherwise it and every other status read
// as a time-out.
std::string blockReadText(int status, bool terminating) {
  if (status == 0 || status == link_status::kNotConnected) return {};
  if (status == link_status::kTransportFailure) return "Socket error";
  if (status == result::kGaveUp && terminating) return "Application terminate";
  return "Timeout error";
}

SettingsSession::SettingsSession(ModuleAccess& access, Identification& id, SettingsView& view, SettingsTiming timing,
                                 UiLanguage language)
    : access_(access), id_(id), view_(view), timing_(timing), language_(language) {}

bool SettingsSession::supported() const { return id_.type.family != Family::Unsupported; }

// Only channel modules have a block to read; for the others the status stays 0. A successful read
// replaces the reference and copies its layout into the identification. A failed read keeps the
// previous reference and only puts a text on the status panel. The view is refreshed either way.
int SettingsSession::readSettings() {
  int st = 0;
  if (id_.channelModule()) {
    ChannelBlock b;
    st = readBlock(access_, id_.units.channelProcessor, Bank::Current, b);
    if (st == 0) {
      reference_ = std::move(b);
      id_.layout = reference_.layout;
    } else if (const std::string t = blockReadText(st, access_.link().closingFlag()); !t.empty()) {
      view_.status(t);
    }
  }
  lastReadStatus_ = st;
  view_.showSettings();
  return st;
}

// Writes the main module first and returns its failure unchanged. The partner, if any, is written
// second, and any failure there other than a link failure is returned as kWriteFailed.
int SettingsSession::writeToAll(std::uint32_t address, ByteView bytes) {
  const std::uint8_t unit = id_.units.channelProcessor;
  int st = access_.writeMemory(unit, address, bytes);
  if (st != 0) return st;
  if (auto p = access_.partner()) {
    st = access_.writeMemory(unit, address, bytes, *p);
    if (st != 0) return st == link_status::kTransportFailure ? st : result::kWriteFailed;
  }
  return 0;
}

// Same order and status mapping as writeToAll, applied to the bank commit.
int SettingsSession::commitAll(std::uint8_t bank) {
  const std::uint8_t unit = id_.units.channelProcessor;
  int st = access_.commitBank(unit, bank);
  if (st != 0) return st;
  if (auto p = access_.partner()) {
    st = access_.commitBank(unit, bank, *p);
    if (st != 0) return st == link_status::kTransportFailure ? st : result::kWriteFailed;
  }
  return 0;
}

// Rollback needs both pointers non-null, a reference whose CRC holds, and a link that is not
// closing. For the main module and then the partner, the reference bytes of each non-empty span
// are written back. The reference CRC at the data end follows only when every span for that target
// went through, and its status is not checked. The settings are re-read unless the link is
// closing, with or without rollback.
int SettingsSession::fail(int status, bool rollback, const ChannelBlock* edited,
                          const std::vector<ChangeEntry>* entries) {
  lastError_ = status;
  view_.report(1, writeCaption(language_), writeErrorText(status, language_));
  if (rollback && edited && entries && reference_.crcValid() && !access_.link().closingFlag()) {
    // Best effort: the bytes not committed go back to what the module holds, so that the
    // working image and its CRC agree again.
    const std::uint8_t unit = id_.units.channelProcessor;
    std::vector<std::optional<std::uint8_t>> subs{std::nullopt};
    if (auto p = access_.partner()) subs.push_back(*p);
    for (const auto& sub : subs) {
      bool ok = true;
      for (const ChangeEntry& e : *entries) {
        if (e.length == 0) continue;
        ok = ok && access_.writeMemory(unit, static_cast<std::uint32_t>(e.first),
                                       ByteView(reference_.bytes.data() + e.first, e.length), sub) == 0;
      }
      const std::size_t n = dataSize(reference_.layout);
      if (ok) access_.writeMemory(unit, static_cast<std::uint32_t>(n), ByteView(reference_.bytes.data() + n, 2), sub);
    }
  }
  if (!access_.link().closingFlag()) readSettings();
  return status;
}

// Refuses without a read block, and without a reference whose CRC holds, since fail() rolls back
// from the reference only under that condition. The CRC is recomputed on `edited` before any
// write, so the spans and the CRC bytes at the data end come from the same image.
int SettingsSession::writeEntries(ChannelBlock& edited, const std::vector<ChangeEntry>& entries,
                                  std::uint8_t commitBankValue) {
  if (!id_.channelModule() || reference_.layout == Layout::None) return result::kNotFound;
  if (!reference_.crcValid()) {
    lastError_ = result::kCrcDamaged;
    view_.report(1, crcCaption(language_), crcText(language_));
    return result::kCrcDamaged;
  }
  edited.updateCrc();
  for (const ChangeEntry& e : entries) {
    // Empty spans and spans reaching past the data area are skipped without an error.
    if (e.length == 0 || e.first + e.length > dataSize(edited.layout)) continue;
    int st = writeToAll(static_cast<std::uint32_t>(e.first), ByteView(edited.bytes.data() + e.first, e.length));
    if (st != 0) return fail(st, true, &edited, &entries);
    // A span with `reinit` set and a non-zero group mask sends command 9 to the modulator
    // controller after its bytes. Status 1 is accepted as well as 0.
    if (e.reinit && e.groups) {
      st = access_.command(kModulatorController, 9, 0, 0, 0);
      if (st != 0 && st != 1) return fail(st, true, &edited, &entries);
    }
  }
  // The CRC is written last and the bank committed once, after it.
  const std::size_t n = dataSize(edited.layout);
  // The commit bank value is shifted to bit 23 of the CRC address, and the result is kept to 24
  // bits with kFactoryBankBit cleared.
  const std::uint32_t crcAddress = (static_cast<std::uint32_t>(n) | (static_cast<std::uint32_t>(commitBankValue) << 23)) &
                                   0xFFFFFFu & ~kFactoryBankBit;
  int st = writeToAll(crcAddress, ByteView(edited.bytes.data() + n, 2));
  if (st != 0) return fail(st, true, &edited, &entries);
  st = commitAll(commitBankValue);
  if (st != 0) return fail(st, true, &edited, &entries);
  return 0;
}

// A symbol-rate change resets the channel processor and polls the module text. Otherwise the code
// pauses for afterWriteMs, cut short when the link closes. The re-read then replaces the
// reference, and any byte difference from `expected` fails as 108. Failures here report and
// re-read without rollback.
int SettingsSession::finishWrite(bool symbolRate, const ChannelBlock* expected) {
  int st = 0;
  if (symbolRate) {
    view_.status("reset device...");
    st = access_.resetUnit(id_.units.channelProcessor);
    if (st == 0) st = access_.pollModuleText();
    if (st != 0) return fail(st, false, nullptr, nullptr);
  } else {
    delay(timing_.afterWriteMs, DelayStyle::MillisecondStep, &access_.link().closingFlag());
  }
  view_.status(pick(language_, "Проверка записанных установок...", "Verification records..."));
  st = readSettings();
  if (st != 0) return fail(st, false, nullptr, nullptr);
  if (expected && reference_.bytes != expected->bytes) return fail(kVerifyFailed, false, nullptr, nullptr);
  return 0;
}

int SettingsSession::writeBlockChanges(const ChannelBlock& editedIn, const std::vector<ChangeEntry>& entries,
                                       bool symbolRate, std::uint8_t commitBankValue) {
  // A copy is needed because writeEntries recomputes the CRC in it, and finishWrite compares the
  // re-read block against that updated copy.
  ChannelBlock edited = editedIn;
  const int st = writeEntries(edited, entries, commitBankValue);
  if (st != 0) return st;
  return finishWrite(symbolRate, &edited);
}

int SettingsSession::setSelected(const ControlSnapshot& now) {
  if (!supported()) return 0;
  lastError_ = 0;
  // Only a link failure on taking the bus stops here; any other takeBus status carries on to the
  // comparison.
  int st = access_.takeBus();
  if (st == link_status::kTransportFailure) {
    view_.report(1, text(language_, kMessageInitDevice), text(language_, kMessageConnectError));
    access_.releaseBus();
    return st;
  }
  const auto changes = findChanges(snapshot_, now);
  const bool recordsPending = records_.pending && records_.pending();
  if (changes.empty() && !recordsPending) {
    view_.report(2, text(language_, kMessageChangeSetting), pick(language_, "Нет изменений в настройках", "No setting changes"));
    access_.releaseBus();
    return 0;
  }
  // Declining drops the record edits and re-reads, so the controls show the module's settings
  // again.
  if (!view_.confirm(text(language_, kMessageChangeSetting), text(language_, kMessageSetQuestion))) {
    if (records_.discard) records_.discard();
    readSettings();
    access_.releaseBus();
    return 0;
  }
  view_.status(pick(language_, "Запись измененных настроек...", "Set changed settings..."));
  view_.setControlsEnabled(false);
  ChannelBlock edited = reference_;
  std::vector<ChangeEntry> entries;
  bool symbolRate = false;
  // Bank value 2 marks a write of track bars alone; the output bitrate is committed like a
  // radio button, with 0.
  bool onlyTrack = true;
  // A changed control that is not a track bar, or is the output-bitrate track, clears onlyTrack.
  // This holds even for a deselected radio button that is skipped just below.
  for (const ControlState& c : changes) {
    if (c.kind != ControlKind::Track || c.number == kOutputBitrateTrack) onlyTrack = false;
    if (c.kind == ControlKind::Radio && c.value == 0) continue;  // only the newly selected one acts
    // A symbol-rate radio triggers the reset in finishWrite only when the module type has the
    // SymbolRate group.
    if (applyActionFor(c.kind, c.number) == ApplyAction::SymbolRate && hasGroup(id_.type, Group::SymbolRate))
      symbolRate = true;
    // Each binding of this control writes its value little-endian over `width` bytes: a track at
    // 0x1234 with width 2 writes 0x34, then 0x12. Bindings that do not fit the data area are
    // dropped, and each binding that is written adds its span.
    for (const FieldBinding& b : bindings_) {
      if (b.kind != c.kind || b.number != c.number || edited.empty()) continue;
      const int value = c.kind == ControlKind::Track ? c.value : (c.value ? b.valueWhenSelected : 0);
      if (b.offset + b.width > dataSize(edited.layout)) continue;
      for (std::size_t i = 0; i < b.width; ++i)
        edited.bytes[b.offset + i] = static_cast<std::uint8_t>(static_cast<unsigned>(value) >> (8 * i));
      entries.push_back(spanFor(b, dataSize(edited.layout)));
    }
    // Every handler sees every change. The first non-zero status is reported without rollback,
    // since no block bytes have been written to the module at this point.
    for (const ActionHandler& h : handlers_) {
      st = h(c, changes, edited, entries);
      if (st != 0) {
        fail(st, false, nullptr, nullptr);
        view_.setControlsEnabled(true);
        access_.releaseBus();
        return st;
      }
    }
  }
  // Block writes and commit, then the encoder's records (0x23), then the reset or the pause, then
  // the verification read, which runs even when only the records changed.
  st = 0;
  // Example: tracks 1 and 4 moved on a layout B block commit with 2. Adding a check box, or moving
  // track 6, commits with 0.
  if (!entries.empty())
    st = writeEntries(edited, entries, onlyTrack && edited.layout == Layout::B ? std::uint8_t{2} : std::uint8_t{0});
  if (st == 0 && recordsPending) {
    // The records writer reports its own failure, so only lastError_ and a re-read are done here.
    // The block committed just before is not rolled back.
    st = records_.write();  // reports its own failure
    if (st != 0) {
      lastError_ = st;
      readSettings();
    }
  }
  // With only records written there is no block image to compare, so the re-read is not checked
  // byte for byte.
  if (st == 0) st = finishWrite(symbolRate, entries.empty() ? nullptr : &edited);
  if (st == 0) {
    snapshot_ = now;  // the new states are the reference only once the module holds them
    view_.status(pick(language_, "Завершено...", "Done..."));
  }
  view_.setControlsEnabled(true);
  access_.releaseBus();
  return st;
}

int SettingsSession::restoreFactory() {
  if (!supported()) return 0;
  lastError_ = 0;
  int st = access_.takeBus();
  if (st == link_status::kTransportFailure) {
    view_.report(1, text(language_, kMessageInitDevice), text(language_, kMessageConnectError));
    access_.releaseBus();
    return st;
  }
  // With a partner, a pause follows the bus capture before the question is asked.
  if (access_.partner()) delay(timing_.partnerPauseMs, DelayStyle::MillisecondStep, &access_.link().closingFlag());
  if (!view_.confirm(text(language_, kMessageChangeSetting), text(language_, kMessageRestoreQuestion))) {
    access_.releaseBus();
    return 0;
  }
  view_.status(text(language_, kMessageRestoreFactory));
  if (!id_.channelModule() || id_.layout == Layout::None) {
    // Modulator modules restore through the modulator controller's commands.
    st = factoryHandler_ ? factoryHandler_() : 0;
    readSettings();
    access_.releaseBus();
    if (st == 0) view_.status(pick(language_, "Завершено...", "Done..."));
    return st;
  }
  view_.setControlsEnabled(false);
  ChannelBlock factory;
  // A failed read of the factory bank reports and re-reads; nothing is written.
  st = readBlock(access_, id_.units.channelProcessor, Bank::Factory, factory);
  if (st != 0) {
    fail(st, false, nullptr, nullptr);
    view_.setControlsEnabled(true);
    access_.releaseBus();
    return st;
  }
  // Only a factory block of the current layout whose CRC holds is copied.
  if (factory.layout != id_.layout || !factory.crcValid()) {
    lastError_ = result::kFactoryUnusable;
    view_.report(1, writeCaption(language_), writeErrorText(result::kFactoryUnusable, language_));
    view_.setControlsEnabled(true);
    access_.releaseBus();
    return result::kFactoryUnusable;
  }
  // Kept for factory(). The whole data area becomes one span, so a failed write rolls all of it
  // back from the reference.
  factory_ = factory;
  std::vector<ChangeEntry> whole{{0, dataSize(factory.layout), false, 0}};
  // Writes all of factory.bytes from address 0 to the module and then to the partner.
  st = writeToAll(0, factory.bytes);
  if (st != 0) {
    fail(st, true, &factory, &whole);
    view_.setControlsEnabled(true);
    access_.releaseBus();
    return st;
  }
  const std::uint8_t type = id_.type.normalized;
  // A layout B block of type 8 with firmware above 10 resets the channel processor on both modules
  // and polls the text. Types 1, 4, 14 and 15 update the system data instead. Other types go
  // straight to verification.
  if (id_.layout == Layout::B && type == 8 && id_.firmwareVersion > 10) {
    view_.status("reset device...");
    st = access_.resetUnit(id_.units.channelProcessor);
    if (st == 0 && access_.partner()) st = access_.resetUnit(id_.units.channelProcessor, *access_.partner());
    if (st == 0) st = access_.pollModuleText();
  } else if (type == 1 || type == 4 || type == 14 || type == 15) {
    view_.status("Update system data...");
    access_.releaseBus();
    // The channel count is clamped to 1..6 and turned into a mask of that many low bits: 4
    // channels give 0x0F.
    const int channels = std::clamp<int>(id_.channels, 1, 6);
    st = access_.updateSystemData(static_cast<std::uint16_t>((1u << channels) - 1));
    if (st == 0 && type == 15 && encoderFactoryHook_) st = encoderFactoryHook_();
  }
  if (st != 0) {
    fail(st, false, nullptr, nullptr);
    view_.setControlsEnabled(true);
    access_.releaseBus();
    return st;
  }
  // Verification here only re-reads; the result is not compared with the factory image.
  view_.status("Verify settings...");
  st = readSettings();
  if (st != 0) fail(st, false, nullptr, nullptr);
  view_.setControlsEnabled(true);
  access_.releaseBus();
  if (st == 0) view_.status(pick(language_, "Завершено...", "Done..."));
  return st;
}

// The bus is taken and released, then the closing flag is set, so later waits, rollbacks and
// re-reads in this session stop. A take failure is returned in preference to the release status.
int SettingsSession::close() {
  int st = access_.takeBus();
  const int released = access_.releaseBus();
  access_.link().closingFlag() = true;
  return st != 0 ? st : released;
}

int SettingsSession::sendSettingsRecord(ByteView payload) {
  // A record goes out only when the description was read, is valid and carries this module's
  // number.
  if (!id_.descriptionRead || !id_.description.valid || id_.description.moduleNumber() != id_.moduleNumber) {
    lastError_ = result::kNoDescription;
    view_.report(1, writeCaption(language_), writeErrorText(result::kNoDescription, language_));
    return result::kNoDescription;
  }
  return access_.sendSettings(payload);
}

}  // namespace orv::setbench
