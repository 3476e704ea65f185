/*
 * Main settings window of the program. create() logs the start and the command line, then posts a
 * start event whose handler opens the session, identifies the module and builds the settings
 * session and the panels that fit its type. That handler retries while the module is refused,
 * giving back the bus and pausing between attempts, and ends the program on any other failure.
 * User actions pass refuseWhileBusy before they write settings or open the MPEG-2, AVC or
 * commutation windows. After each read, write and channel change, a snapshot of this window's
 * controls is stored as the reference in the settings session. closeEvent switches off the clean
 * carrier, releases the bus and closes the link and the log.
 */
#include "setbench/ui/form_twiks.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "frame/debug_output.h"
#include "frame/link_frame.h"
#include "frame/wait.h"
#include "muxdesk/message_panel.h"
#include "setbench/ui/ad9789_dvbc.h"
#include "setbench/core/mpeg2_settings.h"
#include "setbench/ui/channel_inputs_panel.h"
#include "setbench/ui/commutation_pins.h"
#include "setbench/ui/mpeg2_window.h"
#include "setbench/ui/mpeg4_settings.h"
#include "setbench/ui/modulator_panel.h"

namespace orv {
namespace {

const QEvent::Type kStartEvent = static_cast<QEvent::Type>(QEvent::User + TForm_Twiks::kStartMessage);
// showResult logs and shows this text as it stands when a transport failure happens during login.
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
  buildGroups(central);
  // Each line from the modulator panel goes to the log, prefixed with "!!!" when it reports a
  // problem, and is also added to the event viewer.
  modulatorPanel_ = std::make_unique<ModulatorPanel>(groups_, start_.language, [this](const std::string& line, bool problem) {
    log_.writeLog((problem ? "\r\n!!!" : "\r\n") + line);
    richEdit2_->append(QString::fromStdString(line));
  });
  layout->addWidget(settingsArea_, 1);
  layout->addWidget(richEdit2_);

  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  // There are three status panels: device (70 px), module number and later type label (160 px),
  // and the message panel. The 0 width leaves the last panel unfixed, and its stretch of 1 gives
  // it the remaining space.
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
  // A termination request from the link ends the whole program through the same path as every
  // other failure.
  link_.setTerminateRequest([this] { terminateApplication(); });
}

// Clearing the operator keeps the reporter from referring to this window after it is destroyed.
TForm_Twiks::~TForm_Twiks() { reporter_.setOperator(nullptr); }

QString TForm_Twiks::caption() const {
  const QString build = QString::fromStdString(start_.build);
  return start_.language == UiLanguage::English ? QStringLiteral("Setting DVB convertors(v1.05 build ") + build + " )"
                                                : QStringLiteral("Установки DVB устройств (v1.05 сборка ") + build + " )";
}

QString TForm_Twiks::eventViewerText() const { return richEdit2_->toPlainText(); }

// An index outside 0..2 yields an empty string instead of reading past the array.
QString TForm_Twiks::statusPanelText(int index) const {
  return index >= 0 && index < 3 ? statusPanels_[static_cast<std::size_t>(index)]->text() : QString();
}

// Takes command-line positions 1 to 5 in that order.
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
  // Parameter 5 is printed as "***" whenever it is non-empty; parameters 1 to 4 are printed as
  // they are.
  for (std::size_t i = 1; i <= 5; ++i)
    debugOutput(Program::Setbench, std::to_string(i) + " " + (i == 5 && !cl.param(5).empty() ? "***" : cl.param(i)));
  // A rejected command line closes the log, shows a modal box and ends the program. The false
  // result tells the caller that no start event was posted.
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
  // The session starts from the event loop, after create() has returned to its caller.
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

// Each pass opens the session once. Status 0 means connected; a refusal, whether at open or at
// identification, restarts the loop; any other status ends the program. wasOpen and framesBefore
// separate a connection that never sent a frame from a transport failure during login, so that
// showResult shows the socket box only for the second.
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
      access_.markBusTaken(busTaken_);
      identifyResult_ = setbench::identifyModule(access_, moduleInfo_, id_);
      // A refusal during identification gives the bus back and starts the whole open again.
      if (identifyResult_ == link_status::kModuleRefused) {
        access_.releaseBus();
        busTaken_ = false;
        continue;
      }
      if (identifyResult_ != 0) {
        showResult(identifyResult_, false);
        access_.releaseBus();
        terminateApplication();
        return false;
      }
      settings_ = std::make_unique<setbench::SettingsSession>(access_, id_, *this, setbench::SettingsTiming{}, start_.language);
      // Only AVC encoders get the MPEG-4 window. The settings session reaches that window's
      // factory restore through the hook.
      if (id_.type.family == setbench::Family::AvcEncoder) {
        TMpeg4Settings::Hooks hooks{[this](const std::string& t) { setStatus(t); }, [this] { advanceGauge(); },
                                    [this] { gauge_->setMaximum(100); gauge_->setValue(0); }};
        avc_ = std::make_unique<TMpeg4Settings>(access_, id_, *settings_, gate_, start_.language, hooks, this);
        settings_->setEncoderFactoryHook([this] { return avc_->session().factoryRestore(); });
      }
      // Shows the groups for the identified type before the panels are connected and the settings
      // are read.
      layoutByType();
      statusPanels_[1]->setText(QString::fromStdString(id_.type.label));
      inputs_->connectModule(access_, id_, *settings_, *this);
      if (inputs_->applies()) logSystemChanges();
      if (button13_) button13_->setVisible(setbench::carriesMpeg2Encoder(id_));
      if (auto* box = group(setbench::Group::Mpeg2Button)) box->setVisible(setbench::carriesMpeg2Encoder(id_));
      modulatorPanel_->attach(access_, id_, *settings_);
      settingsLabel_->setEnabled(true);
      settings_->readSettings();
      // The snapshot taken right after the read is stored as the reference.
      settings_->setReferenceSnapshot(snapshot());
      // The bus stays captured after identification; the transactions release it.
      busTaken_ = access_.busTaken();
      for (const auto& m : id_.description.messages) richEdit2_->append(QString::fromStdString(m));
      if (connectedHook_) connectedHook_();
      // A four-channel DVB-C module is handled in its own window, and this one is never shown.
      if (id_.type.family == setbench::Family::FourChannelDvbc) {
        openDvbc();
        return true;
      }
      show();
      return true;
    }
    if (result.status == link_status::kModuleRefused) {
      // The module's bus is held: give it back and start the session again.
      if (busTaken_) {
        debugOutput(Program::Setbench, "Освободить шину сервера");
        // Without module info, the module number comes from the slot parameter: for example, slot
        // "3" gives 3, and a non-numeric slot gives 0 through std::atoi.
        const std::uint8_t module = result.moduleInfo.empty() ? static_cast<std::uint8_t>(std::atoi(p.slot.c_str()))
                                                              : result.moduleNumber;
        // A transport failure during the release closes the link.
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

// Maps a session or identification status to a message. A wrong format is silent while the link is
// closing. A transport failure shows its box only when frames were sent and the link is not
// closing. Any other status shows nothing.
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

// Creates one hidden group box for each entry, three to a row in list order. The 18th entry lands
// at row 5, column 2, which leaves row 6 free for the Settings label and the two buttons. A box
// name is its title without spaces and slashes, so "RF / IF / level (2 rows)" gives
// Group_RFIFlevel(2rows).
void TForm_Twiks::buildGroups(QWidget* central) {
  using G = setbench::Group;
  settingsArea_ = new QWidget(central);
  settingsArea_->setObjectName("SettingsArea");
  auto* grid = new QGridLayout(settingsArea_);
  const std::pair<G, const char*> names[] = {
      {G::ChannelSelect, "Channel select"}, {G::ChannelSettings, "Channel settings"},
      {G::Mpeg2Button, "Mpeg2 coder"}, {G::AvcButton, "AVC coder"}, {G::SymbolRate, "Simbol rate"},
      {G::Qam, "QAM"}, {G::Fec, "FEC"}, {G::IfFrequency, "IF frequency"}, {G::Level, "Output level"},
      {G::Rf, "RF"}, {G::DvbtRegime, "Modulator work regim"}, {G::RfIfLevelRows2, "RF / IF / level (2 rows)"},
      {G::RfIfLevelRows4, "RF / IF / level (4 rows)"}, {G::Commutation, "ASI commutation"},
      {G::OutputBitrate, "Output bitrate"}, {G::InputSignalType, "Input signal type"},
      {G::DvbS2, "DVB-S2"}, {G::PacketDelay, "TS packet time delay"}};
  int i = 0;
  for (const auto& [g, title] : names) {
    auto* box = new QGroupBox(QString::fromUtf8(title), settingsArea_);
    box->setObjectName(QStringLiteral("Group_%1").arg(QString::fromUtf8(title).remove(' ').remove('/')));
    auto* inner = new QVBoxLayout(box);
    switch (g) {
      case G::ChannelSelect:
        // The channel buttons are named RadioButton5 to RadioButton10, so snapshot records them as
        // radio controls 5 to 10. Each button passes its 1-based channel number.
        for (int c = 0; c < 6; ++c) {
          auto* r = new QRadioButton(QStringLiteral("%1").arg(c + 1), box);
          r->setObjectName(QStringLiteral("RadioButton%1").arg(5 + c));
          inner->addWidget(r);
          channelSelect_[static_cast<std::size_t>(c)] = r;
          connect(r, &QRadioButton::clicked, this, [this, c] { onChannelSelect(c + 1); });
        }
        break;
      case G::Qam:
        // The QAM buttons are numbered 1 to 4 and then 16, not consecutively, and snapshot keys
        // them by these numbers.
        for (auto [n, t] : {std::pair{1, "16"}, {2, "32"}, {3, "64"}, {4, "128"}, {16, "256"}}) {
          auto* r = new QRadioButton(QString::fromUtf8(t), box);
          r->setObjectName(QStringLiteral("RadioButton%1").arg(n));
          inner->addWidget(r);
        }
        break;
      case G::Level: case G::IfFrequency: case G::Rf: case G::OutputBitrate: {
        auto* t = new QSlider(Qt::Horizontal, box);
        // The sliders are TrackBar1 for IF frequency, 2 for level, 4 for RF and 6 for output
        // bitrate, each with a range of 0..255.
        const int n = g == G::IfFrequency ? 1 : g == G::Level ? 2 : g == G::Rf ? 4 : 6;
        t->setObjectName(QStringLiteral("TrackBar%1").arg(n));
        t->setRange(0, 255);
        inner->addWidget(t);
        break;
      }
      case G::Mpeg2Button:
        button13_ = new QPushButton(QString::fromStdString(setbench::inputsCaption("Mpeg2 coder settings open", start_.language)), box);
        button13_->setObjectName("Button13");
        inner->addWidget(button13_);
        connect(button13_, &QPushButton::clicked, this, [this] { openMpeg2(); });
        break;
      case G::AvcButton: {
        auto* b = new QPushButton(QStringLiteral("Mpeg2 coder settings open"), box);
        b->setObjectName("Button13");
        inner->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this] { openAvcWindow(); });
        break;
      }
      case G::Commutation:
        button2_ = new QPushButton(QStringLiteral("Commut inputs"), box);
        button2_->setObjectName("Button2");
        inner->addWidget(button2_);
        connect(button2_, &QPushButton::clicked, this, [this] { openCommutation(); });
        break;
      default:
        break;
    }
    box->setVisible(false);
    grid->addWidget(box, i / 3, i % 3);
    // Entries are keyed by group; group() returns null for any group that is not in the map.
    groups_[g] = box;
    ++i;
  }
  // The channel inputs panel lives in the channel settings group and the input type group.
  if (auto* box = group(G::ChannelSettings)) {
    box->setTitle(QString::fromStdString(setbench::inputsCaption("Channel inputs settings", start_.language)));
    inputs_ = new TChannelInputsPanel(group(G::InputSignalType), box, start_.language);
    box->layout()->addWidget(inputs_);
    inputs_->setLogHook([this](const std::string& line) { richEdit2_->append(QString::fromStdString(line)); });
  }
  settingsLabel_ = new QLabel(QStringLiteral("Settings"), settingsArea_);
  settingsLabel_->setObjectName("LabelSettings");
  settingsLabel_->setEnabled(false);
  grid->addWidget(settingsLabel_, 6, 2);
  button5_ = new QPushButton(QStringLiteral("Set selected settings"), settingsArea_);
  button5_->setObjectName("Button5");
  button6_ = new QPushButton(QStringLiteral("Restory factory settings"), settingsArea_);
  button6_->setObjectName("Button6");
  grid->addWidget(button5_, 6, 0);
  grid->addWidget(button6_, 6, 1);
  connect(button5_, &QPushButton::clicked, this, [this] { onSetSelected(); });
  connect(button6_, &QPushButton::clicked, this, [this] { onRestoreFactory(); });
}

QGroupBox* TForm_Twiks::group(setbench::Group g) const {
  auto it = groups_.find(g);
  return it == groups_.end() ? nullptr : it->second;
}

void TForm_Twiks::layoutByType() {
  // Visibility first follows hasGroup for the type. Then RF is hidden when there is no
  // synthesizer, and the input type group stays only if the unit asks for it.
  for (auto& [g, box] : groups_) box->setVisible(setbench::hasGroup(id_.type, g));
  if (!id_.synthesizer.present()) group(setbench::Group::Rf)->setVisible(false);
  if (auto* box = group(setbench::Group::InputSignalType)) box->setVisible(box->isVisible() && id_.units.showInputSignalType);
  // The channel count is clamped to 1..6: a count of 8 shows all six buttons, and a count of 0
  // still shows the first.
  const int channels = std::clamp<int>(id_.channels, 1, 6);
  for (int c = 0; c < 6; ++c) channelSelect_[static_cast<std::size_t>(c)]->setVisible(c < channels);
  channelSelect_[0]->setChecked(true);
  richEdit2_->append(QStringLiteral("Device ") + QString::number(moduleNumber_) + ": " +
                     QString::fromStdString(id_.type.label));
  // An unsupported family is still shown, but its write and factory buttons stay disabled.
  const bool supported = id_.type.family != setbench::Family::Unsupported;
  button5_->setEnabled(supported);
  button6_->setEnabled(supported);
}

// Each control is keyed by kind and by the number after its name prefix. Names without the prefix,
// or whose number parses to 0 (for example a bare "TrackBar"), are skipped. Sliders record their
// value, while buttons and check boxes record their checked state.
setbench::ControlSnapshot TForm_Twiks::snapshot() const {
  setbench::ControlSnapshot s;
  auto number = [](const QString& name, const char* prefix) {
    return name.startsWith(prefix) ? name.mid(static_cast<int>(qstrlen(prefix))).toInt() : 0;
  };
  // Only this window's own controls: the MPEG-2 and AVC windows are children of it and reuse the
  // same component numbers for other meanings (an audio rate is not a QAM button).
  auto own = [this](const QWidget* w) { return w->window() == this; };
  for (auto* r : findChildren<QRadioButton*>()) {
    const int n = number(r->objectName(), "RadioButton");
    if (n && own(r)) s[{setbench::ControlKind::Radio, n}] = {setbench::ControlKind::Radio, n, r->isEnabled(), r->isChecked(), false};
  }
  for (auto* c : findChildren<QCheckBox*>()) {
    const int n = number(c->objectName(), "CheckBox");
    if (n && own(c)) s[{setbench::ControlKind::Check, n}] = {setbench::ControlKind::Check, n, c->isEnabled(), c->isChecked(), false};
  }
  for (auto* t : findChildren<QSlider*>()) {
    const int n = number(t->objectName(), "TrackBar");
    if (n && own(t)) s[{setbench::ControlKind::Track, n}] = {setbench::ControlKind::Track, n, t->isEnabled(), t->value(), false};
  }
  return s;
}

// While the AVC gate is held, the action is refused: the busy text goes to the status panel and
// the event viewer, and true is returned.
bool TForm_Twiks::refuseWhileBusy() {
  if (!gate_.held()) return false;
  setStatus(setbench::avcGateBusyText(start_.language));
  richEdit2_->append(QString::fromStdString(setbench::avcGateBusyText(start_.language)));
  return true;
}

TMpeg4Settings* TForm_Twiks::openAvcWindow() {
  if (!avc_ || refuseWhileBusy()) return nullptr;
  // The channel is handed over before opening, so the window opens on the channel chosen here.
  avc_->selectChannel(selectedChannel_);
  return avc_->openChannel() ? avc_.get() : nullptr;
}

int TForm_Twiks::onSetSelected() {
  if (!settings_ || refuseWhileBusy()) return 0;
  modulatorPanel_->collect();
  const int st = settings_->setSelected(snapshot());
  // The write may capture or release the bus, so busTaken_ is read back from access_.
  busTaken_ = access_.busTaken();
  if (inputs_->applies()) inputs_->showChannel(inputs_->channel());
  // After the write, the current controls become the new reference.
  settings_->setReferenceSnapshot(snapshot());
  return st;
}

int TForm_Twiks::onRestoreFactory() {
  if (!settings_ || refuseWhileBusy()) return 0;
  const int st = settings_->restoreFactory();
  busTaken_ = access_.busTaken();
  if (inputs_->applies()) inputs_->reload();
  settings_->setReferenceSnapshot(snapshot());
  if (st == 0) {
    // "Done..." stays for a while, then the panel shows only the ellipsis.
    QTimer::singleShot(settings_->timing().doneClearMs, this, [this] { statusPanels_[2]->setText(QStringLiteral("...")); });
  }
  return st;
}

void TForm_Twiks::onChannelSelect(int channel) {
  if (refuseWhileBusy()) return;
  // selectedChannel_ is 0-based, while the buttons pass 1-based numbers.
  selectedChannel_ = channel - 1;
  if (avc_) avc_->selectChannel(selectedChannel_);
  if (inputs_->applies()) inputs_->showChannel(channel - 1);
  if (mpeg2_) mpeg2_->showMpeg2Channel(channel - 1);
  if (settings_) settings_->setReferenceSnapshot(snapshot());
  // The viewer message is numbered 100 plus the channel, so channel 3 gives message 103.
  const int n = 100 + channel;
  richEdit2_->append(QString::fromStdString(catalogue_.message(n)));
}

TCommutationPins* TForm_Twiks::openCommutation() {
  if (refuseWhileBusy()) return nullptr;
  // Opens only after a settings session exists and when the module has a channel processor unit.
  if (!settings_ || id_.units.channelProcessor == setbench::kNoUnit) return nullptr;
  // Each open replaces any earlier commutation window. The main window is hidden meanwhile, and
  // the hidden hook shows it again.
  commutation_ = std::make_unique<TCommutationPins>(*settings_, access_, id_, start_.language == UiLanguage::English);
  commutation_->setHiddenHook([this] { show(); });
  hide();
  commutation_->openCommutation();
  commutation_->show();
  return commutation_.get();
}

void TForm_Twiks::openDvbc() {
  // This window stays hidden; closing the other one closes this one, which releases the bus.
  dvbc_ = std::make_unique<TAd9789dvbC>(access_, id_, *settings_, start_.language);
  dvbc_->setLogHook([this](const std::string& line) { log_.writeLog(line); });
  dvbc_->setEndHook([this] { terminateApplication(); });
  dvbc_->setCloseHook([this] { close(); });
  if (confirmHook_) dvbc_->setConfirmHook(confirmHook_);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    dvbc_->move(screen->availableGeometry().center() - dvbc_->rect().center());
  dvbc_->show();
  dvbc_->openWindow();
  // Opening the DVB-C window may change the bus state, so the flag is read back afterwards.
  busTaken_ = access_.busTaken();
}

// The DVB-C window comes first while it is visible; the result is null when neither window is
// visible.
QWidget* TForm_Twiks::windowInUse() {
  if (dvbc_ && dvbc_->isVisible()) return dvbc_.get();
  return isVisible() ? this : nullptr;
}

TMpeg2Settings* TForm_Twiks::openMpeg2() {
  if (refuseWhileBusy()) return nullptr;
  // Needs the records from the inputs panel and a module that carries an MPEG-2 encoder.
  if (!settings_ || !inputs_->records() || !setbench::carriesMpeg2Encoder(id_)) return nullptr;
  // Built once and then reused. Its write hook goes through onSetSelected, so its writes get the
  // same busy check and reference update.
  if (!mpeg2_) {
    mpeg2_ = std::make_unique<TMpeg2Settings>(*inputs_->records(), id_.moduleNumber, start_.language, this);
    mpeg2_->setWriteHook([this] { return onSetSelected(); });
    mpeg2_->setHiddenHook([this] {
      if (button13_) button13_->setEnabled(true);
    });
  }
  mpeg2_->showMpeg2Channel(inputs_->channel());
  // The button stays disabled while the window is open, and the hidden hook enables it again.
  if (button13_) button13_->setEnabled(false);
  mpeg2_->move(geometry().topLeft());
  mpeg2_->show();
  mpeg2_->raise();
  return mpeg2_.get();
}

// A confirm hook, when set, answers in place of the modal box.
bool TForm_Twiks::confirm(const std::string& caption, const std::string& text) {
  if (confirmHook_) return confirmHook_(caption, text);
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName("MessageBox");
  return box.exec() == QMessageBox::Yes;
}

// Every report is logged, with "!!!" for kind 1, and is added to the viewer and the status panel.
void TForm_Twiks::report(int kind, const std::string& caption, const std::string& text) {
  log_.writeLog("\r\n" + std::string(kind == 1 ? "!!!" : "") + caption + ":-" + text);
  richEdit2_->append(QString::fromStdString(caption + " " + text));
  setStatus(text);
  // Only kind 1 (critical) and kind 2 (warning) open a box.
  if (kind != 1 && kind != 2) return;
  // The box does not hold up the window: the transaction that reported has already ended.
  auto* box = new QMessageBox(kind == 1 ? QMessageBox::Critical : QMessageBox::Warning, QString::fromStdString(caption),
                              QString::fromStdString(text), QMessageBox::Ok, windowInUse() ? windowInUse() : this);
  box->setObjectName("MessageBox");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

bool TForm_Twiks::reidentify() {
  identifyResult_ = setbench::identifyModule(access_, moduleInfo_, id_);
  if (identifyResult_ != 0) {
    showResult(identifyResult_, false);
    return false;
  }
  layoutByType();
  statusPanels_[1]->setText(QString::fromStdString(id_.type.label));
  return true;
}

// guard_ is 0 when idle, 1 while a check runs (a nested call returns at once), and 2 after a
// failed read or refresh. The next call then identifies the module again and reads afresh.
void TForm_Twiks::showSettings() {
  if (!settings_ || guard_ == 1) return;
  if (guard_ == 2) {
    // The last read failed: the module is identified again before its settings are read.
    guard_ = 1;
    const bool ok = reidentify();
    guard_ = ok ? 0 : 2;
    if (!ok) return;
    settings_->readSettings();
    // The status is cleared only if guard_ is still 0 after the read.
    if (guard_ == 0) statusPanels_[2]->setText(QStringLiteral("..."));
    return;
  }
  guard_ = 1;
  int st = settings_->lastReadStatus();
  // The modulator panel refresh is skipped for four-channel DVB-C modules.
  if (st == 0 && id_.type.family != setbench::Family::FourChannelDvbc) st = modulatorPanel_->refresh(&settings_->reference());
  if (st != 0) {
    statusPanels_[2]->setText(QString::fromStdString(catalogue_.message(40)));
    settingsLabel_->setEnabled(false);
    guard_ = 2;
    return;
  }
  settingsLabel_->setEnabled(true);
  guard_ = 0;
}

void TForm_Twiks::logSystemChanges() {
  // A changed colour system or analog input is logged when it is written.
  settings_->addActionHandler([this](const setbench::ControlState& c, const std::vector<setbench::ControlState>&,
                                     setbench::ChannelBlock&, std::vector<setbench::ChangeEntry>&) {
    // Only checked radio buttons count, and the handler returns 0 in every case.
    if (c.kind != setbench::ControlKind::Radio || !c.value) return 0;
    // Radio buttons 11, 12, 14 and 15 map to messages 93 to 96; any other number logs nothing.
    const int message = c.number == 11 ? 93 : c.number == 12 ? 94 : c.number == 14 ? 95 : c.number == 15 ? 96 : 0;
    if (message) {
      const std::string line = catalogue_.message(message);
      log_.writeLog("\r\n" + line);
      richEdit2_->append(QString::fromStdString(line));
    }
    return 0;
  });
}

void TForm_Twiks::setControlsEnabled(bool on) { settingsArea_->setEnabled(on); }

// The closing flag is raised on every call, but the hook and the quit run only on the first.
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

// Keeps the maximum at least 3 above the value, so the gauge never fills: at 97 of 100 the maximum
// grows to 101 before the value becomes 98.
void TForm_Twiks::advanceGauge() {
  if (gauge_->value() + 3 >= gauge_->maximum()) gauge_->setMaximum(gauge_->maximum() + 1);
  gauge_->setValue(gauge_->value() + 1);
}

void TForm_Twiks::closeEvent(QCloseEvent* event) {
  // A held gate refuses only a first close while the program is not ending; once closed_ or
  // terminated_ is set, the close goes ahead.
  if (!closed_ && !terminated_ && refuseWhileBusy()) {
    event->ignore();
    return;
  }
  // closed_ makes the shutdown steps run only once, however often close arrives.
  if (!closed_) {
    closed_ = true;
    panel2_->dismiss();
    // The clean carrier is switched off only over an open, idle link.
    if (link_.isOpen() && !link_.busy()) modulatorPanel_->switchOffCleanCarrier();
    link_.closingFlag() = true;
    if ((busTaken_ || access_.busTaken() || access_.partnerBusTaken()) && link_.isOpen() && !link_.busy()) {
      // The flag refuses new exchanges, so the release goes out before it is raised.
      link_.closingFlag() = false;
      session_.releaseBus(moduleNumber_, busTaken_);
      access_.releaseBus();  // the adjusted slot and the partner half
      link_.closingFlag() = true;
    }
    // A link still busy is left open for the exchange in progress, which the raised flag ends.
    if (!link_.busy()) link_.close();
    log_.close();
  }
  event->accept();
}

}  // namespace orv
