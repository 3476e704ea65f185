#pragma once
// The scan of the chosen ASI inputs: per input the PAT, the SDT with all its sections and the PMT
// of every program, each through the capture unit and into the input's channel model; then the
// substitute tables and the input programs tree.
//
// What the window shows of it (panels, menu items, lamps, list boxes) is kept in `ScanScreen`
// and handed to the port after each change, so the same workflow runs in the window, in the
// terminal front end and in tests.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "frame/report.h"
#include "frame/session.h"
#include "output/nit.h"
#include "psi/asi_pin.h"
#include "psi/tree_model.h"
#include "remux/remux_commands.h"
#include "scan/input_activity.h"
#include "scan/table_capture.h"

namespace orv {

enum class InputLabelColour { Plain, Silver, Aqua };
enum class RateButtonImage { Idle, Ready };

// The window's side of a scan, as plain values.
struct ScanScreen {
  bool scanPanelVisible = false;    // Panel15, the input tables
  bool statusPanelVisible = false;  // Panel5
  bool panel16Visible = true;
  bool scanMenuEnabled = true;      // N3
  bool rateMenuEnabled = false;     // N4
  bool buildMenuEnabled = false;    // N5
  int buildMenuTag = 0;
  bool closeCommandEnabled = true;
  bool abortActive = false;         // SpeedButton3: active while a scan runs
  RateButtonImage rateButton = RateButtonImage::Idle;
  std::array<InputLabelColour, psi::kMaxInputs> inputLabels{};
};

class ScanPort : public CapturePort {
 public:
  // The screen changed; the window mirrors it.
  virtual void scanScreenChanged(const ScanScreen& /*screen*/) {}
  // An input's list box changed (psi::ASI_PIN::tableList holds its lines).
  virtual void tableListChanged(int /*input*/) {}
  virtual void hideMessagePanel() {}
  // The input programs tree is emptied before it is built again, and shown once built.
  virtual void clearInputTree() {}
  virtual void inputTreeBuilt(const psi::TreeModel& /*tree*/) {}
};

// What the scan needs to know of the module beyond the capture parameters.
struct ScanModule {
  std::uint8_t moduleNumber = 0;
  int inputCount = 4;
  bool registerMode = true;   // the module has a register interface
  int pidTableSlots = 128;    // slots of the input PID table cleared before a scan
  // What the substitute NIT says of the output channel: the module's own cable values, or the
  // defaults where it has no cable output.
  output::CableDelivery delivery = output::kDefaultCableDelivery;
};


class ScanWorkflow {
 public:
  enum class Outcome { Completed, Stopped, Aborted, NoActiveInput, LinkLost };

  ScanWorkflow(Session& session, MuxdeskSession& muxSession, RemuxCommands& commands, TableCapture& capture,
               InputActivity& inputs, Reporter& reporter, psi::PsiState& state, ScanPort& port, ScanModule module);

  // The input programs tree the scan builds at its end.
  const psi::TreeModel& tree() const { return tree_; }
  psi::TreeModel& tree() { return tree_; }
  // The program composition is reset before the tree is rebuilt (its groups point into the tree).
  void onResetComposition(std::function<void()> reset) { resetComposition_ = std::move(reset); }

  const ScanScreen& screen() const { return screen_; }
  ScanScreen& screen() { return screen_; }
  std::filesystem::path scanBaseFolder() const;

  // BitBtn16: the whole scan; returns when it is finished, stopped or aborted.
  Outcome startScan();
  // SpeedButton3: ignored unless a scan is running; the capture notices the flag at its next check.
  void abortScan();
  bool running() const { return screen_.abortActive; }
  // The file the completed scan could not record itself in (ScanRecord.ini), empty when it was
  // written: without it no composition can read the scan, so the scan has not done its work.
  const std::filesystem::path& unsavedScanRecord() const { return unsavedScanRecord_; }

  // Creates the folders and opens the channel model of every active input.
  bool prepareScanFolders();
  // Removes every input folder's .tpsi files and StreamInfo.ini, so that a new scan starts clean.
  void deleteTableFiles();

 private:
  enum class InputResult { Next, Stop, Abort };
  InputResult scanInput(int input);
  InputResult scanSdt(int input);
  InputResult scanPmts(int input, psi::PAT_T& pat);
  Outcome finishScan();
  Outcome stop(Outcome outcome);
  bool selectInput(int input);
  void writeSubstituteNit(int input);
  void writeSubstituteSdt(int input);
  bool clearPidSlots(int slots, int statusMessage);
  void clearStreamModels(bool scanRecordsToo);
  void changed() { port_.scanScreenChanged(screen_); }

  Session& session_;
  MuxdeskSession& muxSession_;
  RemuxCommands& commands_;
  TableCapture& capture_;
  InputActivity& inputs_;
  Reporter& reporter_;
  psi::PsiState& state_;
  ScanPort& port_;
  ScanModule module_;
  std::function<void()> resetComposition_;
  ScanScreen screen_;
  psi::TreeModel tree_;
  bool userAborted_ = false;
  std::filesystem::path unsavedScanRecord_;
};

}  // namespace orv
