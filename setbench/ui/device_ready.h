#pragma once
// Setbench's first window `TDeviceReady`: shown while the module is being connected, with a gauge
// that keeps moving, a cancel button after a few seconds and a give-up time-out. Its show handler
// posts the start message (0x464) that creates the main window.
#include <QWidget>
#include <memory>

#include "setbench/ui/form_twiks.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orv {

struct DeviceReadyTiming {
  int tickMs = 500;          // Timer1
  int firstMaximum = 6;      // the cancel button shows once the gauge has run through this
  int secondMaximum = 120;   // then the wait gives up
  int faultPauseMs = 2000;   // the time-out text stays this long
  int cancelPauseMs = 500;   // the cancel text stays this long
};

class TDeviceReady : public QWidget {
 public:
  static constexpr int kStartMessage = 0x464;

  explicit TDeviceReady(SetbenchStart start, DeviceReadyTiming timing = {}, QWidget* parent = nullptr);
  ~TDeviceReady() override;

  TForm_Twiks* mainWindow() const { return twiks_.get(); }
  bool timerActive() const;
  QString text() const;
  bool terminated() const { return terminated_; }
  // Closes every window of the program (a close request from another utility).
  void closeAll();
  // Shows whichever window of the program is in use, in its normal state and in front.
  void restore();

  void onTimer();
  void onCancel();

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* e) override;

 private:
  void onStartMessage();
  void onConnected();
  void endProgram();

  SetbenchStart start_;
  DeviceReadyTiming timing_;
  std::unique_ptr<TForm_Twiks> twiks_;
  QLabel* staticText1_;
  QProgressBar* gauge_;
  QPushButton* speedButton1_;
  QTimer* timer1_;
  bool started_ = false;
  bool terminated_ = false;
};

}  // namespace orv
