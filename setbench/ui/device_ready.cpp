/*
 * Drives the connection wait window. On its first show it posts a private event, and handling that
 * event starts the tick timer and creates the main window. The main window's hooks report back
 * here when it connects or terminates. Each tick advances the gauge: when the short first maximum
 * is reached, the gauge restarts against the second maximum and the cancel button appears. When
 * that maximum is reached too, the wait gives up with a fault text, a pause and the end of the
 * program.
 */
#include "setbench/ui/device_ready.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "frame/wait.h"
#include "muxdesk/ui_text.h"

namespace orv {
namespace {

// Built on QEvent::User so it stays out of the range of Qt's own event types; event() below picks
// it out.
const QEvent::Type kReadyStartEvent = static_cast<QEvent::Type>(QEvent::User + TDeviceReady::kStartMessage);

}  // namespace

TDeviceReady::TDeviceReady(SetbenchStart start, DeviceReadyTiming timing, QWidget* parent)
    : QWidget(parent), start_(std::move(start)), timing_(timing) {
  setObjectName("TDeviceReady");
  setWindowTitle(QString::fromUtf8(kSetbenchIdentity.windowTitle));
  staticText1_ = new QLabel(text2(start_.language, "Подключение устройства....", "Connect to device"), this);
  staticText1_->setObjectName("StaticText1");
  staticText1_->setAlignment(Qt::AlignCenter);
  gauge_ = new QProgressBar(this);
  gauge_->setObjectName("CGauge1");
  // onTimer tells the two gauge phases apart by comparing the maximum with firstMaximum, so the
  // gauge must start against that value.
  gauge_->setRange(0, timing_.firstMaximum);
  gauge_->setValue(0);
  gauge_->setTextVisible(false);
  gauge_->setFixedHeight(8);
  speedButton1_ = new QPushButton(text2(start_.language, "Отмена", "Cancel"), this);
  speedButton1_->setObjectName("SpeedButton1");
  // It appears only once the first phase has run out; with the defaults of a 500 ms tick and a
  // maximum of 6, that is after about 3 s.
  speedButton1_->hide();
  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setInterval(timing_.tickMs);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(staticText1_);
  layout->addWidget(gauge_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(speedButton1_);
  layout->addLayout(row);
  setFixedSize(320, 110);
  // Centres the window on the primary screen's available area; without a primary screen it keeps
  // its default position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());

  connect(timer1_, &QTimer::timeout, this, [this] { onTimer(); });
  connect(speedButton1_, &QPushButton::clicked, this, [this] { onCancel(); });
}

TDeviceReady::~TDeviceReady() = default;

bool TDeviceReady::timerActive() const { return timer1_->isActive(); }
QString TDeviceReady::text() const { return staticText1_->text(); }

// Posting the start event instead of calling onStartMessage directly lets the show finish before
// the main window is created, which may run a modal box.
void TDeviceReady::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // started_ limits the start to the first show, since restore() may show this window again later.
  if (!started_) {
    started_ = true;
    QCoreApplication::postEvent(this, new QEvent(kReadyStartEvent));
  }
}

bool TDeviceReady::event(QEvent* e) {
  if (e->type() == kReadyStartEvent) {
    onStartMessage();
    return true;
  }
  return QWidget::event(e);
}

// The timer runs from before the main window exists, so the gauge keeps ticking during the
// connection. The terminate hook stops it so that a failed start never reaches the time-out path.
void TDeviceReady::onStartMessage() {
  timer1_->start();
  twiks_ = std::make_unique<TForm_Twiks>(start_);
  twiks_->setConnectedHook([this] { onConnected(); });
  twiks_->setTerminateHook([this] {
    terminated_ = true;
    timer1_->stop();
  });
  twiks_->create();
}

void TDeviceReady::onConnected() {
  timer1_->stop();
  staticText1_->setText(text2(start_.language, "Есть подключение...", "Connect OK..."));
  hide();
}

// Trace with the defaults: ticks 1 to 6 fill the first phase; at 6 the maximum becomes 120, the
// value returns to 0 and Cancel shows; 120 further ticks (60 s) later the wait gives up.
void TDeviceReady::onTimer() {
  gauge_->setValue(gauge_->value() + 1);
  pumpEvents();
  if (gauge_->value() < gauge_->maximum()) return;
  // If the maximum is still the first one, this was the end of the first phase and not the
  // time-out.
  if (gauge_->maximum() == timing_.firstMaximum) {
    gauge_->setMaximum(timing_.secondMaximum);
    gauge_->setValue(0);
    speedButton1_->show();
    return;
  }
  timer1_->stop();
  staticText1_->setText(text2(start_.language, "Устройство неисправно или не подключено", "Device fault"));
  // Raising the closing flag ends an exchange still in progress before the program is ended.
  if (twiks_) twiks_->link().closingFlag() = true;
  terminated_ = true;
  // The fault text stays visible for faultPauseMs before the program quits.
  delay(timing_.faultPauseMs, DelayStyle::MillisecondStep);
  endProgram();
}

void TDeviceReady::onCancel() {
  gauge_->setValue(0);
  if (twiks_) {
    // The flag ends an exchange that is waiting further up the stack; the socket itself is closed
    // here only when no exchange is using it.
    twiks_->link().closingFlag() = true;
    if (!twiks_->link().busy()) twiks_->link().close();
  }
  terminated_ = true;
  timer1_->stop();
  staticText1_->setText(text2(start_.language, "Завершено пользователем", "Cancel by user"));
  delay(timing_.cancelPauseMs, DelayStyle::MillisecondStep);
  endProgram();
}

// terminateApplication returns early if the main window has already terminated, and no main window
// may exist yet, so the quit here is still needed.
void TDeviceReady::endProgram() {
  if (twiks_) twiks_->terminateApplication();
  QCoreApplication::quit();
}

// Closing the main window runs its closeEvent, which can release the module's bus while the link
// is idle; terminated_ then marks this window as ended.
void TDeviceReady::closeAll() {
  if (twiks_) {
    twiks_->link().closingFlag() = true;
    twiks_->close();
  }
  close();
  terminated_ = true;
  QCoreApplication::quit();
}

// Falls back to this window when the main window has none in use, for example before the
// connection or after it has been hidden.
void TDeviceReady::restore() {
  QWidget* front = twiks_ ? twiks_->windowInUse() : nullptr;
  if (!front) front = this;
  front->showNormal();
  front->raise();
  front->activateWindow();
}

}  // namespace orv
