#pragma once
// `TAd9789dvbC`: the four-channel DVB-C modulator's own window, opened instead of the main
// window. One QAM choice and one symbol rate for all channels; per channel an on/off box, a
// slider of 50 kHz steps with its spin button and a frequency edit. The widgets only mirror
// setbench::DvbcModel; the transactions are setbench::DvbcSession's.
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "setbench/core/dvbc_session.h"
#include "setbench/core/settings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class QToolButton;

namespace orv {

class TCommutationPins;

class TAd9789dvbC : public QWidget, public setbench::DvbcView {
 public:
  // `settings` is the main window's session: the commutation window writes through it.
  TAd9789dvbC(setbench::ModuleAccess& access, setbench::Identification& id, setbench::SettingsSession& settings,
              UiLanguage language, QWidget* parent = nullptr);
  ~TAd9789dvbC() override;

  // Reads the blocks and the description and shows them.
  int openWindow();
  setbench::DvbcSession& session() { return session_; }
  const setbench::DvbcModel& model() const { return session_.model(); }

  // Button3, Button1, Button2.
  int onSetSelected();
  int onRestoreFactory();
  TCommutationPins* onCommutInputs();
  TCommutationPins* commutation() const { return commutation_.get(); }

  // Questions and messages: hooks answer them in tests (none: message boxes). The log hook
  // receives each report line for the report log.
  void setConfirmHook(std::function<bool(const std::string&, const std::string&)> h) { confirmHook_ = std::move(h); }
  void setMessageHook(std::function<void(int, const std::string&, const std::string&)> h) { messageHook_ = std::move(h); }
  void setLogHook(std::function<void(const std::string&)> h) { logHook_ = std::move(h); }
  void setEndHook(std::function<void()> h) { endHook_ = std::move(h); }
  void setCloseHook(std::function<void()> h) { closeHook_ = std::move(h); }
  void setPanelPauseMs(int ms) { panelPauseMs_ = ms; }
  QString statusText() const;

  // DvbcView
  bool confirm(const std::string& caption, const std::string& text) override;
  void report(int kind, const std::string& caption, const std::string& text) override;
  void status(const std::string& text) override;
  void operationRunning(bool on) override;
  void hidePanels() override;
  void showModel() override;
  void focusEdit(int edit) override;
  void endProgram() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildControls();
  void applyCaptions();
  void fill();  // every control from the model
  void afterEdit(bool accepted);
  QLineEdit* editFor(int edit) const;

  setbench::ModuleAccess& access_;
  setbench::Identification& id_;
  setbench::SettingsSession& settings_;
  UiLanguage language_;
  setbench::DvbcSession session_;
  bool filling_ = false;
  int panelPauseMs_ = 250;

  QPushButton* button1_ = nullptr;
  QPushButton* button2_ = nullptr;
  QPushButton* button3_ = nullptr;
  QGroupBox* qamBox_ = nullptr;
  std::array<QRadioButton*, 5> qam_{};
  QGroupBox* srBox_ = nullptr;
  QLineEdit* edit1_ = nullptr;
  QLabel* srWarning_ = nullptr;
  std::array<QGroupBox*, 4> panel_{};
  std::array<QCheckBox*, 4> check_{};
  std::array<QSlider*, 4> track_{};
  std::array<QWidget*, 4> spin_{};
  std::array<QToolButton*, 4> spinUp_{};
  std::array<QToolButton*, 4> spinDown_{};
  std::array<QLineEdit*, 4> edit_{};
  std::array<QLabel*, 4> minLabel_{};
  std::array<QLabel*, 4> maxLabel_{};
  std::array<QLabel*, 4> unit_{};
  std::array<QLabel*, 4> invalid_{};
  QWidget* controls_ = nullptr;
  QProgressBar* gauge_ = nullptr;
  QTimer* timer1_ = nullptr;
  QLabel* status_ = nullptr;
  std::unique_ptr<TCommutationPins> commutation_;

  std::function<bool(const std::string&, const std::string&)> confirmHook_;
  std::function<void(int, const std::string&, const std::string&)> messageHook_;
  std::function<void(const std::string&)> logHook_;
  std::function<void()> endHook_;
  std::function<void()> closeHook_;
};

}  // namespace orv
