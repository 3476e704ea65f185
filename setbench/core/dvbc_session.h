#pragma once
// The four-channel DVB-C modulator's transactions, headless: reading its blocks and description
// when the window opens, "Set selected settings" (five pieces of the block, the CRC with a
// commit, a reset, the module-text poll, 0x23 with the switch-off mask, the re-read and the bus
// release) and "Restory factory settings" (the factory block copied into the current bank, then a
// reset). The window answers questions and shows results through DvbcView.
//
// Beyond the plain sequences: every write failure is reported as the main window reports it
// (a failed factory copy included); when a write fails before the module committed it, the bytes
// already sent are written back, so the module holds the block it had or the new one whole; the
// block is then read back and the operator is told which one the module holds; the bus is
// released on every exit.
#include <cstdint>
#include <string>

#include "frame/ui_language.h"
#include "setbench/core/dvbc_model.h"
#include "setbench/core/identify.h"
#include "setbench/core/module_access.h"

namespace orv::setbench {

class DvbcView {
 public:
  virtual ~DvbcView() = default;
  virtual bool confirm(const std::string& caption, const std::string& text) = 0;
  // kind: 0 information, 1 error, 2 warning. Errors are error boxes; all are logged.
  virtual void report(int kind, const std::string& caption, const std::string& text) = 0;
  virtual void status(const std::string&) {}
  // An operation starts or ends: the gauge and its timer, the controls off or on.
  virtual void operationRunning(bool) {}
  // The panels go away one after the other before the new block is shown.
  virtual void hidePanels() {}
  // The model changed as a whole: fill every control from it (panels one after the other).
  virtual void showModel() {}
  // A refused value blocks the rest: the edit that holds it takes the focus.
  virtual void focusEdit(int) {}
  // The bus could not be taken (link failure): the program ends.
  virtual void endProgram() {}
};

// "Set selected settings" refused because an edit still holds a value marked invalid.
inline constexpr int kDvbcRefused = 114;

struct DvbcTiming {
  int writePauseMs = 300;  // between the pieces of "Set selected settings"
  int failPauseMs = 300;   // after a failed factory copy, before the module-text poll
};

// What the module holds after a transaction, judged from the block read back.
enum class DvbcHolds { Unchanged, Previous, New, Unknown };

class DvbcSession {
 public:
  DvbcSession(ModuleAccess& access, Identification& id, DvbcView& view, DvbcTiming timing = {},
              UiLanguage language = UiLanguage::Russian);

  DvbcModel& model() { return model_; }
  const DvbcModel& model() const { return model_; }
  DvbcTiming& timing() { return timing_; }
  UiLanguage language() const { return language_; }
  const ChannelBlock& factory() const { return factory_; }
  // The last write error reported (0 none) and what the module held after the last transaction.
  int lastError() const { return lastError_; }
  DvbcHolds lastHolds() const { return holds_; }
  const std::string& lastOutcome() const { return outcome_; }

  // Reads the current and factory blocks and the description, and shows them. Returns the read
  // status (0) or the failing one; a block that cannot be shown is reported.
  int open();
  // "Set selected settings".
  int setSelected();
  // "Restory factory settings".
  int restoreFactory();
  // "Commut inputs": the routing of the block the window holds; after the commutation window
  // stored a new one, the window's block takes it.
  std::uint32_t routingWord() const;
  void routingStored(std::uint32_t word) { model_.adoptRouting(word); }

  // The 10-byte payload of 0x23: header bytes 1-2, header bytes 3-6, the switch-off mask.
  Bytes settingsPayload(std::uint32_t switchOffMask) const;

 private:
  int readBack();  // current block and description, then the model shows them
  int writeError(int status);
  void judge(const Bytes& before, const Bytes& after, bool readOk);
  void finish();
  int commitCurrent(bool& committed);

  ModuleAccess& access_;
  Identification& id_;
  DvbcView& view_;
  DvbcTiming timing_;
  UiLanguage language_;
  DvbcModel model_;
  ChannelBlock factory_;
  ChannelBlock current_;  // as last read
  int lastError_ = 0;
  DvbcHolds holds_ = DvbcHolds::Unchanged;
  std::string outcome_;
};

// The texts of the window (both languages).
namespace dvbc_text {
std::string changeCaption(UiLanguage l);
std::string setQuestion(UiLanguage l);
std::string restoreQuestion(UiLanguage l);
std::string readCaption(UiLanguage l);
std::string crcError(UiLanguage l);
std::string dacCaption(UiLanguage l);
std::string dacError(UiLanguage l);
std::string writeCaption(UiLanguage l);
std::string holds(DvbcHolds h, UiLanguage l);
std::string warningRefused(UiLanguage l);
}  // namespace dvbc_text

}  // namespace orv::setbench
