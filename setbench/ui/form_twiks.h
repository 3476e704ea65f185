#pragma once
// Setbench's main window `TForm_Twiks`, as far as the connection goes: event viewer, status bar
// with its gauge, the message panel. Its creation handler opens the report log and checks the
// command line; its start message runs the server session, again after releasing the bus when
// the module refuses (status 8), and shows the module number once connected.
#include <QMainWindow>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "frame/device_link.h"
#include "frame/event_log.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/startup.h"
#include "setbench/core/identify.h"
#include "setbench/core/exchange_gate.h"
#include "setbench/core/settings.h"

class QLabel;
class QProgressBar;
class QTextEdit;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace orv {

class MessagePanel;
class TCommutationPins;
class TAd9789dvbC;
class TChannelInputsPanel;
class TMpeg2Settings;
class TMpeg4Settings;
class ModulatorPanel;

struct SetbenchStart {
  CommandLine commandLine;
  UiLanguage language = UiLanguage::English;
  std::filesystem::path dataRoot;  // the log lies in Log/
  std::string build = "1";         // the build number shown in the caption
  int retryPauseMs = 200;          // between sessions after a refusal (status 8)
};

class TForm_Twiks : public QMainWindow, public OperatorPort, public setbench::SettingsView {
 public:
  static constexpr int kStartMessage = 1024 + 100;  // WM_USER + 100

  explicit TForm_Twiks(SetbenchStart start, QWidget* parent = nullptr);
  ~TForm_Twiks() override;

  // The creation handler; false when the command line was refused and the program ends.
  bool create();
  // The start message handler: session, retries, messages. True when connected.
  bool onStartMessage();

  // Called when connected / when the program must end; the device-ready window sets them.
  void setConnectedHook(std::function<void()> hook) { connectedHook_ = std::move(hook); }
  void setTerminateHook(std::function<void()> hook) { terminateHook_ = std::move(hook); }
  void terminateApplication();
  bool terminated() const { return terminated_; }

  // OperatorPort
  void showMessage(const std::string& title, const std::string& text, MessageKind kind) override;
  void setStatus(const std::string& text) override;

  void advanceGauge();
  QString caption() const;
  QString statusPanelText(int index) const;
  // The event viewer's lines.
  QString eventViewerText() const;
  // The "Settings" label: enabled once the module's settings could be read.
  QLabel* settingsLabel() const { return settingsLabel_; }
  // The guard of showing the settings: 0 not yet shown, 1 showing, 2 a read failed (the next
  // call identifies the module again).
  int settingsGuard() const { return guard_; }
  std::uint8_t moduleNumber() const { return moduleNumber_; }
  bool busTaken() const { return busTaken_; }
  const Bytes& moduleInfo() const { return moduleInfo_; }
  EventLog& eventLog() { return log_; }
  DeviceLink& link() { return link_; }
  Session& serverSession() { return session_; }
  MessagePanel* messagePanel() const { return panel2_; }

  // Identification and settings.
  const setbench::Identification& identification() const { return id_; }
  setbench::SettingsSession* settings() { return settings_.get(); }
  ModulatorPanel* modulatorPanel() const { return modulatorPanel_.get(); }
  setbench::ModuleAccess& access() { return access_; }
  int identifyResult() const { return identifyResult_; }
  QGroupBox* group(setbench::Group g) const;
  // The controls' present states (radio buttons, check boxes, track bars by their numbers).
  setbench::ControlSnapshot snapshot() const;
  int onSetSelected();       // Button5
  int onRestoreFactory();    // Button6
  void onChannelSelect(int channel);
  TCommutationPins* openCommutation();  // Button2
  // The four-channel DVB-C modulator's own window (open instead of this one), and whichever
  // window of the two is in use.
  TAd9789dvbC* dvbcWindow() const { return dvbc_.get(); }
  QWidget* windowInUse();
  TMpeg2Settings* openMpeg2();           // Button13, "Mpeg2 coder settings open"
  TChannelInputsPanel* channelInputs() const { return inputs_; }
  // The AVC encoder window for the selected channel (the encoder button of the AVC module).
  TMpeg4Settings* openAvcWindow();
  TMpeg4Settings* avcWindow() const { return avc_.get(); }
  // One long operation at a time on the link: while one runs, the window's other commands tell
  // the operator and do nothing.
  setbench::ExchangeGate& exchangeGate() { return gate_; }
  bool refuseWhileBusy();
  // Questions of the transactions: a hook answers them in tests (none: a Yes/No box).
  void setConfirmHook(std::function<bool(const std::string&, const std::string&)> hook) { confirmHook_ = std::move(hook); }

  // SettingsView
  bool confirm(const std::string& caption, const std::string& text) override;
  void report(int kind, const std::string& caption, const std::string& text) override;
  void status(const std::string& text) override { setStatus(text); }
  void showSettings() override;
  void setControlsEnabled(bool on) override;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void showResult(int status, bool connectFailed);
  bool reidentify();
  void logSystemChanges();
  void buildGroups(QWidget* central);
  void layoutByType();
  SessionParameters params() const;

  SetbenchStart start_;
  MessageCatalogue catalogue_;
  EventLog log_;
  Reporter reporter_;
  DeviceLink link_{LinkVariant::Setbench};
  Session session_{link_, reporter_};
  bool busTaken_ = false;
  std::uint8_t moduleNumber_ = 0;
  Bytes moduleInfo_;
  bool terminated_ = false;
  bool closed_ = false;
  std::function<void()> connectedHook_;
  std::function<void()> terminateHook_;

  QTextEdit* richEdit2_ = nullptr;
  std::array<QLabel*, 3> statusPanels_{};
  QProgressBar* gauge_ = nullptr;
  MessagePanel* panel2_ = nullptr;

  setbench::ModuleAccess access_{link_};
  setbench::Identification id_;
  std::unique_ptr<setbench::SettingsSession> settings_;
  int identifyResult_ = -100;
  std::map<setbench::Group, QGroupBox*> groups_;
  std::array<QRadioButton*, 6> channelSelect_{};
  QPushButton* button5_ = nullptr;
  QPushButton* button6_ = nullptr;
  QPushButton* button2_ = nullptr;
  QWidget* settingsArea_ = nullptr;
  std::unique_ptr<TCommutationPins> commutation_;
  std::unique_ptr<TAd9789dvbC> dvbc_;
  void openDvbc();
  TChannelInputsPanel* inputs_ = nullptr;
  QPushButton* button13_ = nullptr;
  std::unique_ptr<TMpeg2Settings> mpeg2_;
  setbench::ExchangeGate gate_;
  std::unique_ptr<TMpeg4Settings> avc_;
  int selectedChannel_ = 0;
  std::unique_ptr<ModulatorPanel> modulatorPanel_;
  std::function<bool(const std::string&, const std::string&)> confirmHook_;
  QLabel* settingsLabel_ = nullptr;
  int guard_ = 0;
};

}  // namespace orv
