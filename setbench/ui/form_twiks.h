#pragma once
// Setbench's main window `TForm_Twiks`, as far as the connection goes: event viewer, status bar
// with its gauge, the message panel. Its creation handler opens the report log and checks the
// command line; its start message runs the server session, again after releasing the bus when
// the module refuses (status 8), and shows the module number once connected.
#include <QMainWindow>
#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "frame/device_link.h"
#include "frame/event_log.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/startup.h"

class QLabel;
class QProgressBar;
class QTextEdit;

namespace orv {

class MessagePanel;

struct SetbenchStart {
  CommandLine commandLine;
  UiLanguage language = UiLanguage::English;
  std::filesystem::path dataRoot;  // the log lies in Log/
  std::string build = "1";         // the build number shown in the caption
  int retryPauseMs = 200;          // between sessions after a refusal (status 8)
};

class TForm_Twiks : public QMainWindow, public OperatorPort {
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
  std::uint8_t moduleNumber() const { return moduleNumber_; }
  bool busTaken() const { return busTaken_; }
  const Bytes& moduleInfo() const { return moduleInfo_; }
  EventLog& eventLog() { return log_; }
  DeviceLink& link() { return link_; }
  Session& serverSession() { return session_; }
  MessagePanel* messagePanel() const { return panel2_; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void showResult(int status, bool connectFailed);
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
};

}  // namespace orv
