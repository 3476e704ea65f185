#pragma once
// Muxdesk's main window `TForm_ASI`: menu, connection labels, status bar, progress bar and the
// message panel. Its creation handler opens the report log, records and checks the command line
// and runs the server session; the working panels of the workflow come with their own files.
#include <QMainWindow>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "frame/device_link.h"
#include "frame/event_log.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/startup.h"
#include "remux/identification.h"
#include "remux/remux_commands.h"
#include "scan/input_activity.h"
#include "scan/scan_workflow.h"
#include "scan/station.h"
#include "output/archive.h"
#include "output/build_tables.h"
#include "output/composition.h"
#include "output/estimate.h"
#include "output/time_shift.h"
#include "output/ratewatch.h"
#include "output/program_module.h"
#include "platform/data_root_lock.h"

class QAction;
class QLabel;
class QProgressBar;
class QTimer;
class QGroupBox;
class QFrame;
class QPushButton;

namespace orv {

class MessagePanel;
class ConnectionScanPanel;
class InputTablesPanel;
class Lamp;
class TreeViewPins;
class SelectionPanel;
class PreviewPanel;
class OutputPanel;
class RatePanel;
class TPreviosScan;

struct MuxdeskStart {
  CommandLine commandLine;
  UiLanguage language = UiLanguage::English;
  std::filesystem::path dataRoot;  // the program's folder; the log lies in Table_PSI/Log/
  std::string serviceWord = kDefaultServiceWord;
};

class TForm_ASI : public QMainWindow,
                  public OperatorPort,
                  public MuxdeskSessionView,
                  public ScanPort,
                  public output::EstimatePort,
                  public output::TablesPort,
                  public output::ProgrammingOperator {
 public:
  static constexpr int kClientWidth = 848;
  static constexpr int kClientHeight = 648;

  explicit TForm_ASI(MuxdeskStart start, QWidget* parent = nullptr);
  ~TForm_ASI() override;

  enum class Outcome { Connected, Unconnected, Closed };
  // The creation handler: log, start lines, command line, session.
  Outcome create();
  // True once the window asked to close (bad command line, failed session): the program ends.
  bool closeRequested() const { return closeRequested_; }

  // OperatorPort
  void showMessage(const std::string& title, const std::string& text, MessageKind kind) override;
  void setStatus(const std::string& text) override;
  void onErrorReported() override;

  // ScanPort
  void setProgressMax(int maximum) override;
  void setProgress(int position) override;
  void advanceProgress(int by) override;
  void enableScanCommands() override;
  bool askConfirm(const std::string& title, const std::string& text) override;
  void scanScreenChanged(const ScanScreen& screen) override;
  void tableListChanged(int input) override;
  void hideMessagePanel() override;  // also the estimate's

  // EstimatePort
  void estimateScreenChanged(const output::EstimateScreen& screen) override;
  void setStatusPanel4(const std::string& text) override { setStatus(text); }
  void startTimer(int periodMs) override;
  void stopTimer() override;
  // TablesPort
  bool confirm(const std::string& caption, const std::string& text) override;
  void inform(const std::string& caption, const std::string& text) override;
  // ProgrammingOperator: the programming of the module after "Write tables in output stream".
  void setCloseCommandEnabled(bool enabled) override { closeCommandEnabled_ = enabled; }
  void enterProgramming() override;
  void measurementAvailable() override;
  void progress(int position, int maximum) override;
  output::FinishAnswer finishPanel(const std::string& caption, const std::string& text) override;
  // The waits of the programming (tests shorten them).
  output::ProgrammingTiming& programmingTiming() { return programmingTiming_; }
  const std::optional<output::ProgrammingResult>& lastProgramming() const { return lastProgramming_; }
  void status(const std::string& text) override { setStatus(text); }
  void log(const std::string& entry) override;

  // The steps after the composition: the estimate (SpeedButton2), "Build tables" (BitBtn9), the
  // preview (Panel6), the output parameters (Panel7) and "Write tables in output stream" (BitBtn18).
  void onEstimate();
  void onBuildTables();
  void showOutputParameters();
  void onWriteTables();
  // BitBtn6 / BitBtn1: back to the selection panel, with the report log's line.
  void returnToSelection(const std::string& logEntry);
  // The estimate's Timer1 period (816 ms on the module); tests shorten it with the settle pause.
  void setEstimateTiming(int tickMs, int settleMs);
  output::BitrateEstimate* bitrateEstimate() const { return bitrate_.get(); }
  const std::optional<output::BuiltOutput>& builtOutput() const { return built_; }
  // The time-shift panel for the program chosen in the output panel (modules with time shift).
  void openTimeShift();
  const output::TimeShift& timeShift() const { return timeShift_; }
  const std::optional<output::WriteResult>& lastWrite() const { return lastWrite_; }
  PreviewPanel* previewPanel() const { return panel6_; }
  OutputPanel* outputPanel() const { return panel7_; }
  void clearInputTree() override;
  void inputTreeBuilt(const psi::TreeModel& tree) override;

  // The scan's steps, as the menu and the panel's buttons start them.
  void onScanMenu();
  void onConnect();
  void pollInputs();
  void onStartScan();
  void onAbortScan();
  // One writer per data root: takes its lock for a scan or a write, or says who holds it.
  bool takeDataRoot(DataRootLock& lock);
  void closeScanPanel();
  void onBuildMenu();
  // BitBtn7: the selection panel closes; the input programs tree goes back beside the scan panel.
  void closeSelectionPanel();
  void onRateMenu();
  // SpeedButton1 of the rate panel: the working stream's rate, or with "Extended module" ticked
  // the hand-over to Ratewatch (mode 0); SpeedButton12 of the selection panel hands over the
  // composed output (mode 1).
  void onMeasureWorkingStream();
  output::HandOverResult startRatewatch(output::RatewatchMode mode);
  RatePanel* ratePanel() const { return ratePanel_; }
  // N1: the previous-scan viewer beside the window.
  void onPreviousScanMenu();
  TPreviosScan* previousScan() const { return previosScan_; }
  // Where Ratewatch is started from when its window is not there (Muxdesk's own folder).
  std::filesystem::path programFolder() const;
  // SpeedButton10: starts the flash-card formatting program from Muxdesk's folder; false when it
  // could not be started.
  bool openCardwipe();
  // The folder Cardwipe is looked for in (Muxdesk's own; tests point it elsewhere).
  void setProgramFolder(std::filesystem::path folder) { programFolder_ = std::move(folder); }
  ConnectionScanPanel* scanPanel() const { return scanPanel_; }
  InputTablesPanel* inputTablesPanel() const { return panel15_; }
  TreeViewPins* treeViewPins() const { return treeViewPins_; }
  SelectionPanel* selectionPanel() const { return selectionPanel_; }
  output::Composition* composition() const { return composition_.get(); }
  InputActivity* inputActivity() const { return activity_.get(); }
  ScanWorkflow* scanWorkflow() const { return workflow_.get(); }
  // The outcome of the last scan the start button ran.
  std::optional<ScanWorkflow::Outcome> lastScanOutcome() const { return lastScan_; }
  // The pause between two input polls (about 310 ms on the module); tests shorten it.
  void setPollIntervalMs(int ms);

  // MuxdeskSessionView
  void showUnconnected() override;
  void enablePreviousScan() override;
  void showCannotConnect(const std::string& text) override;
  void enterConnectedState() override;
  void closeMainWindow() override;

  QString caption() const;
  QString statusPanelText(int index) const;
  const MuxdeskSession& session() const { return station_.muxSession; }
  const MuxdeskParameters& parameters() const { return params_; }
  EventLog& eventLog() { return station_.log; }
  Reporter& reporter() { return station_.reporter; }
  DeviceLink& link() { return station_.link; }
  MessagePanel* messagePanel() const { return panel2_; }
  // The remultiplexer as identified at login; empty when the module was refused.
  const std::optional<RemuxModule>& module() const { return station_.module; }
  RemuxCommands& commands() { return station_.commands; }
  Session& serverSession() { return station_.session; }
  MuxdeskStation& station() { return station_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildMenu();
  void buildConnectionArea();
  void buildStatusBar();
  void setCaptions();
  void showModule();
  // After the connection: the module's units and its firmware versions.
  void readModuleFacts();

  void buildScanPanels();
  void makeOutputConnections();
  void closeOutputPanels();
  // The overflow-exclusion program goes back to "EMPTY" (a build, a reset of the composition).
  void resetExclusion();
  // What the operator set beside the composition goes back to its start: the exclusion program
  // and the OTA linkage PID.
  void resetOutputChoices();
  void showInputs();
  void makeScanCores();

  MuxdeskStart start_;
  MuxdeskStation station_;
  MuxdeskParameters params_;
  RegistryInputs registry_;
  std::unique_ptr<InputActivity> activity_;
  std::unique_ptr<ScanWorkflow> workflow_;
  std::optional<ScanWorkflow::Outcome> lastScan_;
  bool closeCommandEnabled_ = true;
  bool tablesExist_ = false;
  ConnectionScanPanel* scanPanel_ = nullptr;
  InputTablesPanel* panel15_ = nullptr;
  QGroupBox* groupBox15_ = nullptr;
  TreeViewPins* treeViewPins_ = nullptr;
  std::array<Lamp*, psi::kMaxInputs> treeLamps_{};
  QTimer* pollTimer_ = nullptr;
  SelectionPanel* selectionPanel_ = nullptr;  // program selection
  std::unique_ptr<output::EstimateControl> estimate_ = std::make_unique<output::NoEstimate>();
  std::unique_ptr<output::Composition> composition_;
  PreviewPanel* panel6_ = nullptr;    // preview of the output tables
  OutputPanel* panel7_ = nullptr;     // output stream
  std::unique_ptr<output::BitrateEstimate> bitrate_;
  output::EstimateTiming estimateTiming_;
  QTimer* timer1_ = nullptr;
  std::optional<output::BuiltOutput> built_;
  std::optional<output::WriteResult> lastWrite_;
  output::ProgrammingTiming programmingTiming_;
  std::optional<output::ProgrammingResult> lastProgramming_;
  std::string exclusionKey_{output::kNoExclusionKey};
  std::optional<std::pair<int, std::uint16_t>> exclusionProgram_;  // input, input program number
  RatePanel* ratePanel_ = nullptr;   // working-stream rate
  TPreviosScan* previosScan_ = nullptr;
  QFrame* panel3_ = nullptr;          // time shift
  class TimeShiftPanel* timeShiftPanel_ = nullptr;
  output::TimeShift timeShift_;
  QLabel* estimateVerdict_ = nullptr;
  QPushButton* speedButton10_ = nullptr;
  std::filesystem::path programFolder_;
  bool closeRequested_ = false;
  bool closed_ = false;

  QAction* n3_ = nullptr;
  QAction* n5_ = nullptr;
  QAction* n1_ = nullptr;
  QAction* n4_ = nullptr;
  std::array<QLabel*, 5> statusPanels_{};
  QProgressBar* progressBar1_ = nullptr;
  QLabel* label35_ = nullptr;  // "System adress"
  QLabel* label46_ = nullptr;  // "Type of device"
  QLabel* label36_ = nullptr;  // the connection text
  QLabel* moduleNumber_ = nullptr;
  QLabel* moduleLabel_ = nullptr;
  QLabel* connectPicture_ = nullptr;
  QLabel* rateLimitLabel_ = nullptr;
  QLabel* firmwareLabel_ = nullptr;
  std::array<QLabel*, 8> inputIndicators_{};
  QLabel* busyIndicator_ = nullptr;
  MessagePanel* panel2_ = nullptr;
};

}  // namespace orv
