#pragma once
#include "frame/ui_language.h"
// The change tracking (ControlSnapshot, ApplyAction) and the two transactions, "Set
// selected settings" and "Restory factory settings", with the paired modules and the close
// sequence. Headless: the window hands in its controls' states and answers the questions through
// SettingsView.
//
// What this code promises beyond the old behaviour: the reference states change
// only after a verified write; every failure is reported; the bus (both buses of a pair) is
// released on every exit; after an error the uncommitted bytes are written back and the settings
// are re-read from the module; block writes need a block whose CRC holds; the factory bank is
// copied only when its layout matches and its CRC holds.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "setbench/core/channel_block.h"
#include "setbench/core/identify.h"
#include "setbench/core/module_access.h"

namespace orv::setbench {

enum class ControlKind { Radio, Check, Track };

struct ControlState {
  ControlKind kind = ControlKind::Radio;
  int number = 0;
  bool enabled = true;
  int value = 0;  // radio/check: 0 or 1; track bar: position
  bool changed = false;
};

using ControlKey = std::pair<ControlKind, int>;
using ControlSnapshot = std::map<ControlKey, ControlState>;

enum class ApplyAction {
  None, Modulation, CodeRate, ColourSystem, AnalogInput, SymbolRate, IfFrequency, ChannelSettings,
  DvbS2, PacketDelay, HdmiMode, Level, SoundLevel, RfFrequency, OutputBitrate,
};

ApplyAction applyActionFor(ControlKind kind, int number);
// Radio buttons 5 to 10 select the channel and never count as changes.
bool isChannelSelect(ControlKind kind, int number);

// The controls that differ from the reference (with their action and the changed flag set).
std::vector<ControlState> findChanges(const ControlSnapshot& reference, const ControlSnapshot& now);

// Where a control's value lands in the ChannelBlock (the modulator, encoder and channel settings fill these in).
struct FieldBinding {
  ControlKind kind = ControlKind::Radio;
  int number = 0;
  std::size_t offset = 0;
  std::size_t width = 1;
  int valueWhenSelected = 0;     // radio/check: stored when selected; track bar: its position is stored
  std::size_t deviceLength = 0;  // the standard's length byte from the device (0: the field only)
  std::size_t sectionEnd = 0;    // the span is capped here (0: the block's data end)
  bool reinit = false;
  std::uint8_t groups = 0;
};

struct ChangeEntry {
  std::size_t first = 0;
  std::size_t length = 0;
  bool reinit = false;
  std::uint8_t groups = 0;
};

// A span that covers at least the changed field and at most the section.
ChangeEntry spanFor(const FieldBinding& b, std::size_t dataEnd);

struct SettingsTiming {
  int afterWriteMs = 1000;    // step 8 when no reset
  int verifyPauseMs = 1000;   // step 9
  int partnerPauseMs = 1000;  // restore: after capturing the partner
  int doneClearMs = 2000;
};

// What an editor of settings (modulator, encoder, channel) does for one changed control that is
// now selected or moved: it may change the block copy and append change entries, or send its
// commands to the module at once. `all` is the whole change list. Non-zero stops the write and
// goes to the write-error report.
using ActionHandler = std::function<int(const ControlState& control, const std::vector<ControlState>& all,
                                        ChannelBlock& edited, std::vector<ChangeEntry>& entries)>;

class SettingsView {
 public:
  virtual ~SettingsView() = default;
  virtual bool confirm(const std::string& caption, const std::string& text) = 0;
  // kind: 0 information, 1 error, 2 warning.
  virtual void report(int kind, const std::string& caption, const std::string& text) = 0;
  virtual void status(const std::string& text) = 0;
  // The settings were (re-)read from the module: the controls show them.
  virtual void showSettings() {}
  virtual void setControlsEnabled(bool) {}
};

// The caption of the write-error box; the program has it in Russian only, so both interface
// languages show it.
inline constexpr const char* kWriteErrorCaption = "Запись установок ";

// The text a write error shows. The texts of the module's statuses exist in Russian only and are
// shown as they are in both languages; the program's own codes (105 and above) have a text in each.
std::string writeErrorText(int status, UiLanguage language = UiLanguage::Russian);

// The catalogue message a failed module command reports (2, busy, is retried and never
// reported): 3 -> 40, 4 -> 41, 5 -> 43, 101 -> 42, 102 -> 45, 103 -> 44, link failure -> 48,
// anything else -> 40.
int commandStatusMessage(int status);

// The status-panel text of a failed block read: "Socket error" for a link failure, "Application
// terminate" for a busy module while the program ends, none for the wait time-out (102) and
// "Timeout error" for every other status.
std::string blockReadText(int status, bool terminating);

// The channel records waiting for link command 0x23 (encoder and converter channels): whether any
// differs from the module's, the write (it reports its own failures), and dropping the edits.
struct RecordWriter {
  std::function<bool()> pending;
  std::function<int()> write;
  std::function<void()> discard;
};

class SettingsSession {
 public:
  SettingsSession(ModuleAccess& access, Identification& id, SettingsView& view, SettingsTiming timing = {},
                  UiLanguage language = UiLanguage::Russian);
  UiLanguage language() const { return language_; }

  SettingsTiming& timing() { return timing_; }
  const ChannelBlock& reference() const { return reference_; }
  const ChannelBlock& factory() const { return factory_; }
  const ControlSnapshot& referenceSnapshot() const { return snapshot_; }
  void setReferenceSnapshot(ControlSnapshot s) { snapshot_ = std::move(s); }
  void setBindings(std::vector<FieldBinding> b) { bindings_ = std::move(b); }
  const std::vector<FieldBinding>& bindings() const { return bindings_; }
  void addActionHandler(ActionHandler h) { handlers_.push_back(std::move(h)); }
  // Restores the factory settings of a module without a channel processor (its own commands).
  void setFactoryHandler(std::function<int()> h) { factoryHandler_ = std::move(h); }
  // The last write-error status reported (0 none).
  int lastError() const { return lastError_; }
  // The status of the last block read (0: it succeeded or the module has no block).
  int lastReadStatus() const { return lastReadStatus_; }

  // Reads the current block (and shows it); the reference for the next change.
  int readSettings();
  // "Set selected settings" with the controls' present states.
  int setSelected(const ControlSnapshot& now);
  // "Restory factory settings".
  int restoreFactory();
  // Writes bytes of the current block copy through the transaction rules: `edits` change
  // `block` (a copy of the reference); each entry is written, then the CRC, then one commit.
  // Used by the commutation window and the four-channel window.
  int writeBlockChanges(const ChannelBlock& edited, const std::vector<ChangeEntry>& entries, bool symbolRate,
                        std::uint8_t commitBankValue = 0);
  void setRecordWriter(RecordWriter w) { records_ = std::move(w); }
  // The close sequence: capture the bus, release it for the slot and the partner.
  int close();
  // 0x23 only after this session read the description and its header names this module.
  int sendSettingsRecord(ByteView payload);
  // The encoder's own part of "Restory factory settings" (the AVC encoder's parameter blocks),
  // run after the system-data update; 0 or the failing status.
  void setEncoderFactoryHook(std::function<int()> hook) { encoderFactoryHook_ = std::move(hook); }

 private:
  int fail(int status, bool rollback, const ChannelBlock* edited, const std::vector<ChangeEntry>* entries);
  // The entries, the CRC and the commit; `edited` gets its CRC.
  int writeEntries(ChannelBlock& edited, const std::vector<ChangeEntry>& entries, std::uint8_t commitBankValue);
  // The reset (symbol rate) or the pause, then the verification read against `expected` if given.
  int finishWrite(bool symbolRate, const ChannelBlock* expected);
  int writeToAll(std::uint32_t address, ByteView bytes);
  int commitAll(std::uint8_t bank);
  bool supported() const;

  ModuleAccess& access_;
  Identification& id_;
  SettingsView& view_;
  SettingsTiming timing_;
  UiLanguage language_ = UiLanguage::Russian;
  ChannelBlock reference_;
  ChannelBlock factory_;
  ControlSnapshot snapshot_;
  std::vector<FieldBinding> bindings_;
  RecordWriter records_;
  std::vector<ActionHandler> handlers_;
  std::function<int()> factoryHandler_;
  int lastError_ = 0;
  int lastReadStatus_ = 0;
  std::function<int()> encoderFactoryHook_;
};

}  // namespace orv::setbench
