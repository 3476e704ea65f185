#include "setbench/ui/form_twiks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "frame/debug_output.h"
#include "frame/link_frame.h"
#include "frame/wait.h"
#include "muxdesk/message_panel.h"

namespace orv {
namespace {

const QEvent::Type kStartEvent = static_cast<QEvent::Type>(QEvent::User + TForm_Twiks::kStartMessage);
constexpr const char* kLoginSocketError = "Нарушение параметров INet.Socket error_NCMD_LOGIN_TRY";

}  // namespace

TForm_Twiks::TForm_Twiks(SetbenchStart start, QWidget* parent)
    : QMainWindow(parent), start_(std::move(start)), catalogue_(Program::Setbench, start_.language),
      reporter_(log_, catalogue_) {
  setObjectName("TForm_Twiks");
  setWindowTitle(caption());
  auto* central = new QWidget(this);
  central->setObjectName("ClientArea");
  setCentralWidget(central);
  richEdit2_ = new QTextEdit(central);
  richEdit2_->setObjectName("RichEdit2");
  richEdit2_->setReadOnly(true);
  auto* layout = new QVBoxLayout(central);
  layout->addStretch(1);
  layout->addWidget(richEdit2_);

  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  const int widths[3] = {70, 160, 0};
  for (int i = 0; i < 3; ++i) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    if (widths[i]) panel->setFixedWidth(widths[i]);
    bar->addWidget(panel, i == 2 ? 1 : 0);
    statusPanels_[static_cast<std::size_t>(i)] = panel;
  }
  statusPanels_[0]->setText(QStringLiteral("Device"));
  gauge_ = new QProgressBar(bar);
  gauge_->setObjectName("CGauge1");
  gauge_->setFixedWidth(140);
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  gauge_->setTextVisible(false);
  bar->addPermanentWidget(gauge_);

  panel2_ = new MessagePanel(central, MessagePanelStyle::setbench(), start_.language);
  resize(640, 480);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  reporter_.setOperator(this);
  link_.setTerminateRequest([this] { terminateApplication(); });
}

TForm_Twiks::~TForm_Twiks() { reporter_.setOperator(nullptr); }

QString TForm_Twiks::caption() const {
  const QString build = QString::fromStdString(start_.build);
  return start_.language == UiLanguage::English ? QStringLiteral("Setting DVB convertors(v1.05 build ") + build + " )"
                                                : QStringLiteral("Установки DVB устройств (v1.05 сборка ") + build + " )";
}

QString TForm_Twiks::statusPanelText(int index) const {
  return index >= 0 && index < 3 ? statusPanels_[static_cast<std::size_t>(index)]->text() : QString();
}

SessionParameters TForm_Twiks::params() const {
  const CommandLine& cl = start_.commandLine;
  return {cl.param(1), cl.param(2), cl.param(3), cl.param(4), cl.param(5)};
}

bool TForm_Twiks::create() {
  log_.openLog(start_.dataRoot / "Log");
  log_.writeLog(startEntry(caption().toStdString(), log_.dateTime(log_.now())));
  log_.writeLog(kStartEntry);
  const CommandLine& cl = start_.commandLine;
  log_.writeLog(commandLineEntry(cl));
  for (std::size_t i = 1; i <= 5; ++i)
    debugOutput(Program::Setbench, std::to_string(i) + " " + (i == 5 && !cl.param(5).empty() ? "***" : cl.param(i)));
  if (!cl.accepted()) {
    log_.writeLog(kBadCommandLineEntry);
    log_.close();
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(catalogue_.message(4)),
                    QStringLiteral("Invalid parametr in cmd line"), QMessageBox::Ok);
    box.setObjectName("MessageBox");
    box.exec();
    terminateApplication();
    return false;
  }
  QCoreApplication::postEvent(this, new QEvent(kStartEvent));
  return true;
}

bool TForm_Twiks::event(QEvent* e) {
  if (e->type() == kStartEvent) {
    onStartMessage();
    return true;
  }
  return QMainWindow::event(e);
}

bool TForm_Twiks::onStartMessage() {
  const SessionParameters p = params();
  for (;;) {
    if (terminated_ || link_.closingFlag()) return false;
    const bool wasOpen = link_.isOpen();
    const std::uint64_t framesBefore = link_.framesSent();
    Session::SetbenchResult result = session_.openSetbench(p, busTaken_, [this] { advanceGauge(); });
    if (result.status == 0) {
      moduleNumber_ = result.moduleNumber;
      moduleInfo_ = result.moduleInfo;
      statusPanels_[1]->setText(QString::number(moduleNumber_));
      if (connectedHook_) connectedHook_();
      show();
      return true;
    }
    if (result.status == link_status::kModuleRefused) {
      // The module's bus is held: give it back and start the session again.
      if (busTaken_) {
        debugOutput(Program::Setbench, "Освободить шину сервера");
        const std::uint8_t module = result.moduleInfo.empty() ? static_cast<std::uint8_t>(std::atoi(p.slot.c_str()))
                                                              : result.moduleNumber;
        if (session_.releaseBus(module, busTaken_) == link_status::kTransportFailure) link_.close();
      }
      if (link_.closingFlag()) {
        terminateApplication();
        return false;
      }
      delay(start_.retryPauseMs, DelayStyle::MillisecondStep, &link_.closingFlag());
      continue;
    }
    // A server that could not be reached was reported by the session itself.
    const bool connectFailed = !wasOpen && link_.framesSent() == framesBefore;
    showResult(result.status, connectFailed);
    terminateApplication();
    return false;
  }
}

void TForm_Twiks::showResult(int status, bool connectFailed) {
  switch (status) {
    case link_status::kDeviceFailure:
      reporter_.reportMessage(catalogue_.message(8) + ":-", catalogue_.message(40), MessageKind::Error);
      break;
    case link_status::kWrongFormat:
      if (!link_.closingFlag()) reporter_.reportMessage(4, 41, MessageKind::Error);
      break;
    case link_status::kCommandFailed: reporter_.reportMessage(4, 42, MessageKind::Error); break;
    case link_status::kNotConnected: reporter_.reportMessage(4, 45, MessageKind::Error); break;
    case link_status::kTimeOut: reporter_.reportMessage(4, 44, MessageKind::Error); break;
    case link_status::kTransportFailure:
      if (connectFailed || link_.closingFlag()) break;
      log_.writeLog(std::string("\r\n**") + kLoginSocketError + "**");
      {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(catalogue_.message(4)),
                        QString::fromUtf8(kLoginSocketError), QMessageBox::Ok);
        box.setObjectName("MessageBox");
        box.exec();
      }
      break;
    default: break;  // the program ends without a further box
  }
}

void TForm_Twiks::terminateApplication() {
  link_.closingFlag() = true;
  if (terminated_) return;
  terminated_ = true;
  if (terminateHook_) terminateHook_();
  QCoreApplication::quit();
}

void TForm_Twiks::showMessage(const std::string& title, const std::string& text, MessageKind kind) {
  richEdit2_->append(QString::fromStdString(title + " " + text));
  panel2_->showAndWait(title, text, kind);
}

void TForm_Twiks::setStatus(const std::string& text) { statusPanels_[2]->setText(QString::fromStdString(text)); }

void TForm_Twiks::advanceGauge() {
  if (gauge_->value() + 3 >= gauge_->maximum()) gauge_->setMaximum(gauge_->maximum() + 1);
  gauge_->setValue(gauge_->value() + 1);
}

void TForm_Twiks::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    panel2_->dismiss();
    link_.closingFlag() = true;
    if (busTaken_ && link_.isOpen() && !link_.busy()) {
      // The flag refuses new exchanges, so the release goes out before it is raised.
      link_.closingFlag() = false;
      session_.releaseBus(moduleNumber_, busTaken_);
      link_.closingFlag() = true;
    }
    if (!link_.busy()) link_.close();
    log_.close();
  }
  event->accept();
}

}  // namespace orv
