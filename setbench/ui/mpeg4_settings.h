#pragma once
// `TMpeg4Settings`, "MPEG4 AVC encoder setting": one channel of the H.264 AVC encoder. The window
// shows the blocks the channel's encoder holds, checks the operator's values, and runs the apply
// sequence of AvcEncoderSession while its inputs, buttons and close command are off; the main
// window's status text and gauge show the progress.
#include <QDialog>
#include <array>
#include <functional>
#include <map>
#include <memory>

#include "setbench/core/avc_encoder.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QPushButton;
class QGroupBox;
class QTimer;

namespace orv {

class TMpeg4Settings : public QDialog, public setbench::AvcView {
 public:
  struct Hooks {
    std::function<void(const std::string&)> status;  // the main window's status text
    std::function<void()> tick;                      // one gauge step
    std::function<void()> resetGauge;
  };

  TMpeg4Settings(setbench::ModuleAccess& access, setbench::Identification& id, setbench::SettingsSession& settings,
                 setbench::ExchangeGate& gate, UiLanguage language, Hooks hooks, QWidget* parent = nullptr);

  setbench::AvcEncoderSession& session() { return session_; }
  // The channel chosen on the main window (0-based); the window loads it when opened.
  void selectChannel(int channel) { channel_ = channel; }
  int selectedChannel() const { return channel_; }
  // Loads the selected channel and shows the window when that succeeded.
  bool openChannel();
  setbench::AvcEdits edits() const;
  setbench::AvcApplyResult apply();  // SpeedButton8
  void recommended();                // Button13
  bool applying() const { return applying_; }
  // Boxes go here instead of a modal message box when set (tests, screenshots).
  void setBoxHook(std::function<void(int, const QString&, const QString&)> hook) { boxHook_ = std::move(hook); }

  // AvcView
  void status(const std::string& text) override;
  void report(int kind, const std::string& caption, const std::string& text) override;
  void applyRunning(bool running) override;
  void showChannel() override;
  void focusField(setbench::AvcField f) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  QString tr2(const char* russian, const char* english) const;
  void build();
  void typed(setbench::AvcField f);
  void normalise(setbench::AvcField f);
  void updateModeControls();

  setbench::ExchangeGate& gate_;
  UiLanguage language_;
  Hooks hooks_;
  setbench::AvcEncoderSession session_;
  int channel_ = 0;
  bool applying_ = false;
  std::function<void(int, const QString&, const QString&)> boxHook_;

  QLabel* channelLabel_ = nullptr;
  std::map<setbench::AvcField, QLineEdit*> edits_;
  QRadioButton* vbr_ = nullptr;   // RadioButton41
  QRadioButton* cbr_ = nullptr;   // RadioButton42
  std::array<QRadioButton*, 10> audio_{};
  QRadioButton* gopYes_ = nullptr;
  QRadioButton* gopNo_ = nullptr;
  std::array<QRadioButton*, 3> format_{};  // 1920x1080i, 1440x1080i, 720x576
  QGroupBox* formatGroup_ = nullptr;
  QGroupBox* gopGroup_ = nullptr;
  std::vector<QWidget*> inputs_;
  QPushButton* apply_ = nullptr;        // SpeedButton8
  QPushButton* recommendedButton_ = nullptr;  // Button13
  QTimer* timer1_ = nullptr;
};

}  // namespace orv
