/*
 * Builds and drives the main window that connects to a remux module, scans the PSI tables of its
 * ASI inputs, lets the operator compose an output, builds and writes its tables, and measures
 * rates. The constructor lays out panels with fixed geometry stacked over one client area and
 * wires their buttons. create() opens the log and the session, and the scan, composition and
 * estimate cores are made only on the first Connect, in makeScanCores. The window is also the
 * operator side of those cores, which call back into it for progress, confirmations, timers and
 * screen states. The menu actions and closeCommandEnabled_ are the shared state each step switches
 * on and off.
 */
#include "muxdesk/form_asi.h"

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QCheckBox>
#include <QProcess>
#include <QGroupBox>
#include <QVBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "frame/debug_output.h"
#include "frame/wait.h"
#include "muxdesk/message_panel.h"
#include "muxdesk/scan_panel.h"
#include "muxdesk/output_panels.h"
#include "muxdesk/time_shift_panel.h"
#include <QMessageBox>
#include "muxdesk/previous_scan_window.h"
#include "muxdesk/rate_panel.h"
#include "output/working_rate.h"
#include "muxdesk/selection_panel.h"
#include "muxdesk/tree_view_pins.h"
#include "muxdesk/ui_text.h"

namespace orv {
namespace {

// The connect button's two pictures: a green disc when the module is connected, a red one with a
// cross when it could not be.
QPixmap connectionPicture(bool connected) {
  // A 24 by 24 transparent pixmap. The disc sits 2 px in from every edge (2 + 20 + 2), and the
  // white 2.5 px strokes draw a tick when connected, or two diagonals crossing at the centre
  // (12,12) when not.
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(connected ? QColor(0x00, 0xC0, 0x00) : QColor(0xE0, 0x00, 0x00));
  painter.drawEllipse(2, 2, 20, 20);
  painter.setPen(QPen(Qt::white, 2.5));
  if (connected) {
    painter.drawLine(7, 12, 11, 16);
    painter.drawLine(11, 16, 17, 8);
  } else {
    painter.drawLine(8, 8, 16, 16);
    painter.drawLine(16, 8, 8, 16);
  }
  return pixmap;
}

}  // namespace

// The build order matters. buildMenu makes the actions that buildScanPanels connects,
// buildConnectionArea sets the central widget every panel is parented to, and setCaptions needs
// the actions, labels and status panels to exist already.
TForm_ASI::TForm_ASI(MuxdeskStart start, QWidget* parent)
    : QMainWindow(parent),
      start_(std::move(start)),
      station_(start_.dataRoot, start_.language, this) {
  setObjectName("TForm_ASI");
  // Only minimize and close in the title bar, and a fixed size below, so the fixed panel
  // geometries keep fitting the client area.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  buildMenu();
  buildConnectionArea();
  buildStatusBar();
  buildScanPanels();
  panel2_ = new MessagePanel(centralWidget(), MessagePanelStyle::muxdesk(), start_.language);
  setCaptions();
  // Fixed single border: the client area keeps its size, whatever the menu and status bar take.
  const int frameExtra = menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
  // setFixedSize covers the whole window, so the menu and status bar heights are added. For
  // example, a 24 px menu and a 22 px status bar give kClientHeight + 46.
  setFixedSize(kClientWidth, kClientHeight + frameExtra);
  // Centres the window in the primary screen's available area. With no screen it stays where Qt
  // places it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  // Registers the window as the reporter's operator. The destructor sets it back to nullptr, so
  // the reporter is not left pointing at a destroyed form.
  station_.reporter.setOperator(this);
}

TForm_ASI::~TForm_ASI() { station_.reporter.setOperator(nullptr); }

namespace {

constexpr int kPollIntervalMs = 310;  // one step, then 30 waits of 10 ms

}  // namespace

void TForm_ASI::buildScanPanels() {
  QWidget* central = centralWidget();
  // The panels below overlap in the area starting at y 156 and are created hidden. The menu
  // handlers show and raise the one in use.
  scanPanel_ = new ConnectionScanPanel(central, start_.language);
  scanPanel_->setGeometry(8, 156, 400, 336);
  scanPanel_->hide();
  // The input programs tree, with the lamps of the scanned inputs above it.
  groupBox15_ = new QGroupBox(text2(start_.language, "Программы входного потока", "Programs in input streams"), central);
  groupBox15_->setObjectName("GroupBox15");
  groupBox15_->setGeometry(416, 156, 424, 484);
  auto* treeLayout = new QVBoxLayout(groupBox15_);
  treeLayout->setContentsMargins(4, 4, 4, 4);
  auto* lampRow = new QHBoxLayout;
  // One lamp for every possible input, psi::kMaxInputs of them, whatever the module's input count.
  // inputTreeBuilt colours them lime or grey from the scan.
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    auto* lamp = new Lamp(groupBox15_, 12);
    lamp->setObjectName(QStringLiteral("ASIL_in%1").arg(n));
    lamp->setToolTip(QStringLiteral("ASI %1").arg(n + 1));
    treeLamps_[static_cast<std::size_t>(n)] = lamp;
    lampRow->addWidget(lamp);
  }
  lampRow->addStretch(1);
  treeLayout->addLayout(lampRow);
  treeViewPins_ = new TreeViewPins(groupBox15_);
  treeLayout->addWidget(treeViewPins_, 1);
  // panel15_ has exactly groupBox15_'s geometry, so while it is visible it covers the tree.
  // scanScreenChanged decides when it is shown.
  panel15_ = new InputTablesPanel(central, start_.language);
  panel15_->setGeometry(416, 156, 424, 484);
  panel15_->hide();
  // The working panels of the later steps: each exists with its title and switches as the menu
  // says; the composition, the output tables and the rate measurement fill them.
  auto panel = [&](const char* name, const char* russian, const char* english, const char* titleName) {
    auto* frame = new QFrame(central);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setAutoFillBackground(true);
    frame->setGeometry(8, 156, 832, 484);
    auto* layout = new QVBoxLayout(frame);
    auto* title = new QLabel(text2(start_.language, russian, english), frame);
    title->setObjectName(titleName);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addStretch(1);
    frame->hide();
    return frame;
  };
  selectionPanel_ = new SelectionPanel(central, start_.language, *this);
  selectionPanel_->setGeometry(8, 156, 832, 484);
  selectionPanel_->hide();
  // The verdict label belongs to the selection panel. onBuildMenu resets it to a grey "Not
  // defined" each time the panel opens.
  estimateVerdict_ = selectionPanel_->verdict();
  selectionPanel_->onClose([this] { closeSelectionPanel(); });
  selectionPanel_->onCaptionSuffix([this](const std::string& suffix) {
    setWindowTitle(caption() + QString::fromStdString(suffix));
  });
  panel6_ = new PreviewPanel(central, start_.language);
  panel6_->setGeometry(8, 156, 832, 484);
  panel6_->hide();
  panel7_ = new OutputPanel(central, start_.language, station_.reporter.catalogue());
  panel7_->setGeometry(8, 156, 832, 484);
  panel7_->hide();
  makeOutputConnections();
  ratePanel_ = new RatePanel(central, start_.language);
  ratePanel_->setGeometry(8, 156, 832, 484);
  ratePanel_->hide();
  connect(ratePanel_->measureButton(), &QPushButton::clicked, this, [this] { onMeasureWorkingStream(); });
  connect(selectionPanel_->externalButton(), &QPushButton::clicked, this,
          [this] { startRatewatch(output::RatewatchMode::ComposedOutput); });
  // The previous-scan window hangs on the N1 action, which onConnect and enablePreviousScan
  // enable.
  previosScan_ = new TPreviosScan(this, n1_, start_.language);
  previosScan_->hide();
  connect(n1_, &QAction::triggered, this, [this] { onPreviousScanMenu(); });
  // The time-shift panel's texts are the same in both languages.
  panel3_ = panel("Panel3", "Временной сдвиг программы", "Временной сдвиг программы", "Panel3Title");
  timeShiftPanel_ = new TimeShiftPanel(panel3_, start_.language, timeShift_);
  // Under the title, taking the room the panel's stretch kept.
  static_cast<QVBoxLayout*>(panel3_->layout())->insertWidget(1, timeShiftPanel_, 1);
  timeShiftPanel_->onMessage([this](const std::string& text) {
    panel2_->showAndWait(std::string(), text, MessageKind::Information);
  });
  // Leaving the time-shift panel returns to the output parameters panel that openTimeShift hid.
  timeShiftPanel_->onLeave([this] {
    panel3_->hide();
    panel7_->show();
  });
  connect(panel7_->timeShiftButton(), &QPushButton::clicked, this, [this] { openTimeShift(); });
  speedButton10_ = new QPushButton(text2(start_.language, "Очистить Fl диск", "Clear Fl disk"), central);
  speedButton10_->setObjectName("SpeedButton10");
  speedButton10_->setGeometry(600, 124, 140, 26);
  speedButton10_->hide();
  connect(speedButton10_, &QPushButton::clicked, this, [this] { openCardwipe(); });
  connect(n5_, &QAction::triggered, this, [this] { onBuildMenu(); });
  connect(n4_, &QAction::triggered, this, [this] { onRateMenu(); });

  // The poll timer is started only in onConnect. A new scan menu, a scan start, closing the scan
  // panel and closeEvent stop it.
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(kPollIntervalMs);
  connect(pollTimer_, &QTimer::timeout, this, [this] { pollInputs(); });

  connect(n3_, &QAction::triggered, this, [this] { onScanMenu(); });
  connect(scanPanel_->connectButton(), &QPushButton::clicked, this, [this] { onConnect(); });
  connect(scanPanel_->startButton(), &QPushButton::clicked, this, [this] { onStartScan(); });
  connect(scanPanel_->abortButton(), &QToolButton::clicked, this, [this] { onAbortScan(); });
  connect(scanPanel_->closeButton(), &QPushButton::clicked, this, [this] { closeScanPanel(); });
  // The radio buttons and per-input boxes are wired before the cores exist. Until Connect makes
  // activity_, both the change and the redraw are skipped.
  connect(scanPanel_->allTables(), &QRadioButton::clicked, this, [this] {
    if (activity_) activity_->selectScanMode(ScanMode::AllTables);
    showInputs();
  });
  connect(scanPanel_->excludeSdt(), &QRadioButton::clicked, this, [this] {
    if (activity_) activity_->selectScanMode(ScanMode::ExcludeSdt);
    showInputs();
  });
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    // n is captured by value, so each box reports its own input index.
    connect(scanPanel_->activeBox(n), &QCheckBox::clicked, this, [this, n](bool ticked) {
      if (activity_) activity_->onInputChosen(n, ticked);
      showInputs();
    });
    connect(scanPanel_->sdtBox(n), &QCheckBox::clicked, this, [this, n](bool ticked) {
      if (activity_) activity_->onSdtBoxChanged(n, ticked);
      showInputs();
    });
  }
}

void TForm_ASI::setPollIntervalMs(int ms) { pollTimer_->setInterval(ms); }

void TForm_ASI::makeScanCores() {
  // Runs at most once per form. With no module, or with the cores already made, it returns, so
  // repeated Connect clicks reuse the same cores and registry_.
  if (!station_.module || activity_) return;
  const RemuxModule& m = *station_.module;
  // workflow_ is built on *activity_, estimate_ on *bitrate_, and composition_ on workflow_'s tree
  // and *estimate_, which fixes this order of construction.
  activity_ = std::make_unique<InputActivity>(station_.commands, station_.reporter, station_.state, &registry_,
                                              m.inputCount, m.registerModule);
  ScanModule module;
  module.moduleNumber = m.moduleNumber;
  module.inputCount = m.inputCount;
  module.registerMode = m.registerModule;
  module.delivery = output::cableDeliveryFor(m.output);
  workflow_ = std::make_unique<ScanWorkflow>(station_.session, station_.muxSession, station_.commands,
                                             station_.capture, *activity_, station_.reporter, station_.state, *this,
                                             module);
  scanPanel_->setInputCount(activity_->inputCount());
  panel15_->setInputCount(activity_->inputCount());
  // The capacity depends on the module's capacity code, the firmware version the commands report,
  // and scrambling. onBuildTables and onWriteTables compute it again from the same inputs.
  const output::Capacity capacity = output::capacityFor(m.capacityCode, station_.commands.softwareVersion(), m.scrambling);
  output::EstimateModule estimateModule;
  estimateModule.softwareVersion = station_.commands.softwareVersion();
  estimateModule.rateLimit = m.rateLimit;
  estimateModule.pidCapacity = capacity.pidCapacity;
  bitrate_ = std::make_unique<output::BitrateEstimate>(station_.commands, station_.reporter, *this, estimateModule,
                                                       estimateTiming_);
  estimate_ = std::make_unique<output::EstimateOfComposition>(*bitrate_);
  composition_ = std::make_unique<output::Composition>(station_.state, workflow_->tree(), station_.reporter.catalogue(),
                                                       *selectionPanel_, *estimate_);
  composition_->setCapacity(capacity);
  // The channel lookup returns a pin's channel model only for an index in 0 to kMaxInputs-1 whose
  // pin is active. Any other input gives nullptr, so an inactive input counts as absent.
  bitrate_->setOutput(&composition_->outputList(), [this](int input) -> const psi::ChannelModel* {
    if (input < 0 || input >= psi::kMaxInputs) return nullptr;
    const auto& pin = station_.state.pins[static_cast<std::size_t>(input)];
    return pin.active ? &pin.channelModel : nullptr;
  });
  // A reset from the scan workflow empties the composition and also drops the exclusion choice and
  // the OTA linkage PID, which belong to the old output.
  workflow_->onResetComposition([this] {
    composition_->resetComposition();
    resetOutputChoices();
  });
  selectionPanel_->attach(composition_.get(), treeViewPins_);
  treeViewPins_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(treeViewPins_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Tree selections feed the composition only while the selection panel is open. The const_cast
    // is there because the tree hands out const nodes and the composition takes mutable ones.
    if (!composition_ || !selectionPanel_->isVisible()) return;
    std::vector<psi::TreeNode*> selected;
    for (const psi::TreeNode* node : treeViewPins_->selectedNodes()) selected.push_back(const_cast<psi::TreeNode*>(node));
    composition_->onInputTreeClick(selected);
  });
  // A collapsed node of the input tree takes the warning panel with it.
  connect(treeViewPins_, &QTreeWidget::itemCollapsed, this, [this] { selectionPanel_->hideWarningPanel(); });
  selectionPanel_->onOtaLinkagePidChanged([this](std::uint16_t pid) {
    // The measurement table holds the linkage PID: a new one asks for a new estimate.
    bitrate_->setOtaLinkagePid(pid);
    estimate_->compositionChanged(composition_->outputList().entries.empty());
  });
  treeViewPins_->onNodePressed([this](const psi::TreeNode& node, bool onIcon) {
    if (!composition_ || !selectionPanel_->isVisible()) return;
    composition_->onInputTreeMouseDown(const_cast<psi::TreeNode&>(node), onIcon ? output::MouseHit::Icon : output::MouseHit::Label);
  });
}

void TForm_ASI::showInputs() {
  if (activity_) scanPanel_->showInputs(activity_->panel());
}

void TForm_ASI::onScanMenu() {
  // While N5 is enabled, a new scan asks for confirmation first, since it discards the previous
  // scan's results. Cancel leaves everything as it was.
  if (n5_->isEnabled()) {
    if (!panel2_->showAndWait(station_.reporter.message(8), station_.reporter.message(47), MessageKind::Warning,
                              MessagePanel::Buttons::ConfirmCancel))
      return;
  }
  setStatus("...");
  station_.log.writeLog("\r\n**Выбрано 'Сканирование таблиц'**");
  // While the scan panel is up, the window's own close command is refused in closeEvent.
  // closeScanPanel turns it back on.
  closeCommandEnabled_ = false;
  // The previous scan's results go: the per-input records, and the files, so that nothing of it
  // comes back as a program of the new scan.
  pollTimer_->stop();
  for (auto& pin : station_.state.pins) pin.clearScanState();
  if (workflow_) workflow_->deleteTableFiles();
  resetInputRegistry(registry_);
  scanPanel_->reset();
  for (int n = 0; n < psi::kMaxInputs; ++n) panel15_->showTables(n, {});
  n3_->setEnabled(false);
  n5_->setEnabled(false);
  // tablesExist_ stays false until a scan completes, so closing the scan panel early leaves N5
  // disabled.
  tablesExist_ = false;
  panel15_->hide();
  setStatus(station_.reporter.message(4));
  scanPanel_->connectLabel()->setText(QString::fromStdString(station_.reporter.message(85)));
  scanPanel_->show();
  scanPanel_->raise();
}

void TForm_ASI::onConnect() {
  makeScanCores();
  if (!activity_) return;
  // The inputs are initialised, then one poll runs at once so the panel fills before the first
  // timer tick, and only then does the timer start.
  activity_->initInputs(true);
  showInputs();
  n1_->setEnabled(true);
  n4_->setEnabled(true);
  pollInputs();
  pollTimer_->start();
}

void TForm_ASI::pollInputs() {
  // No poll while the link is closing or busy, so a tick does not start an exchange while another
  // is under way on the same link.
  if (!activity_ || station_.link.closingFlag() || station_.link.busy()) return;
  activity_->pollInputs();
  showInputs();
}

bool TForm_ASI::takeDataRoot(DataRootLock& lock) {
  // The caller's lock object lives on through the scan or write that follows, so the data folder
  // is taken for that whole operation.
  const auto status = lock.acquire(start_.dataRoot, "muxdesk");
  if (status == DataRootLock::Status::Taken) return true;
  const bool russian = station_.language() == UiLanguage::Russian;
  // Held names the current holder in the operator's language. Any other failure shows the lock's
  // own error text.
  const std::string text =
      status == DataRootLock::Status::Held
          ? (russian ? "Папка данных " + start_.dataRoot.string() + " занята: " + lock.holder() +
                           ".\r\nПовторите, когда работа закончится."
                     : "The data folder " + start_.dataRoot.string() + " is in use by " + lock.holder() +
                           ".\r\nTry again when it has finished.")
          : lock.error();
  station_.reporter.writeLog("\r\n!!!" + text + "\r\n");
  panel2_->showAndWait(station_.reporter.message(2), text, MessageKind::Error);
  return false;
}

void TForm_ASI::onStartScan() {
  // No workflow (before Connect) or a scan already running returns without a second start.
  if (!workflow_ || workflow_->running()) return;
  DataRootLock lock;
  if (!takeDataRoot(lock)) return;
  // Polling stops for the scan and is not restarted here. Only onConnect starts it again.
  pollTimer_->stop();
  lastScan_ = workflow_->startScan();
  // Only a completed scan opens the build step. Aborted or failed scans leave tablesExist_ false,
  // which closeScanPanel then applies to N5.
  tablesExist_ = lastScan_ == ScanWorkflow::Outcome::Completed;
  showInputs();
}

void TForm_ASI::onAbortScan() {
  if (workflow_) workflow_->abortScan();
}

void TForm_ASI::closeScanPanel() {
  pollTimer_->stop();
  scanPanel_->hide();
  closeCommandEnabled_ = true;
  n3_->setEnabled(true);
  n5_->setEnabled(tablesExist_);
}

void TForm_ASI::onBuildMenu() {
  treeViewPins_->scrollToTop();
  if (composition_) {
    // Every page once, forwards and backwards, then the page the module starts on.
    for (int g = 0; g < output::kGroupCount; ++g) composition_->setActivePage(g);
    for (int g = output::kGroupCount - 1; g >= 0; --g) composition_->setActivePage(g);
    // Ends on kCa1 when the capacity has scrambling, and on kFta otherwise.
    composition_->setActivePage(composition_->capacity().scrambling ? output::kCa1 : output::kFta);
  }
  // The input programs tree moves to the panel's left side while the panel is open.
  if (auto* slot = selectionPanel_->findChild<QWidget*>("InputTreeSlot")) {
    // Reparenting moves the tree group into the selection panel's slot layout. If no slot widget
    // is found, the tree stays where it is.
    groupBox15_->setParent(slot);
    slot->layout()->addWidget(groupBox15_);
    groupBox15_->show();
  }
  selectionPanel_->show();
  selectionPanel_->raise();
  n3_->setEnabled(false);
  n5_->setEnabled(false);
  n4_->setEnabled(false);
  // Each opening starts the verdict afresh as "Not defined" in grey, until an estimate reports.
  estimateVerdict_->setText(text2(start_.language, "Не определено", "Not defined"));
  estimateVerdict_->setStyleSheet("color: grey;");
}

void TForm_ASI::closeSelectionPanel() {
  // Closing the panel stops a running estimate with the user-abort reason.
  if (bitrate_ && bitrate_->running()) bitrate_->stopEstimate(output::BitrateEstimate::kUserAbort);
  selectionPanel_->hide();
  // The input programs tree goes back to its place beside the scan panel.
  if (groupBox15_->parentWidget() != centralWidget()) {
    groupBox15_->setParent(centralWidget());
    groupBox15_->setGeometry(416, 156, 424, 484);
    groupBox15_->show();
  }
  closeCommandEnabled_ = true;
  n3_->setEnabled(true);
  n5_->setEnabled(tablesExist_);
  n4_->setEnabled(true);
}

void TForm_ASI::makeOutputConnections() {
  // timer1_ is the estimate's clock. startTimer and stopTimer run it with the requested period,
  // and each timeout drives one onEstimateTick.
  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  connect(timer1_, &QTimer::timeout, this, [this] {
    if (bitrate_) bitrate_->onEstimateTick();
  });
  connect(selectionPanel_->estimateButton(), &QPushButton::clicked, this, [this] { onEstimate(); });
  selectionPanel_->onBuildTables([this] { onBuildTables(); });
  // The exclusion choice, after the build beside "Write tables": the list is filled when it
  // opens, from the output as it stands.
  panel7_->onExclusionListOpening([this] {
    if (!composition_) return;
    // On a module with time-shift channels the program chosen in the output list (the source of
    // the delayed copies) is not offered.
    std::optional<std::size_t> notOffered;
    const int row = panel7_->chosenRow();
    // The chosen row is checked against the built model before indexing, since it can be -1 or
    // past the end.
    if (station_.module && station_.module->timeShift && built_ && row >= 0 &&
        static_cast<std::size_t>(row) < built_->model.rows.size()) {
      const output::OutputProgram& chosen = built_->model.rows[static_cast<std::size_t>(row)];
      notOffered = output::entryOfProgram(composition_->outputList(), chosen.input, chosen.inputProgramNumber);
    }
    panel7_->setExclusionItems(output::chooseExclusionProgram(
        composition_->outputList(),
        [this](int input) -> const psi::ChannelModel* {
          if (input < 0 || input >= psi::kMaxInputs) return nullptr;
          const auto& pin = station_.state.pins[static_cast<std::size_t>(input)];
          return pin.active ? &pin.channelModel : nullptr;
        },
        notOffered));
  });
  panel7_->onExclusionChosen([this](const output::ExclusionItem& item) {
    // An entry index outside the current output list, or a program number parseExclusionKey cannot
    // read, keeps the previous choice.
    if (!composition_ || item.entry >= composition_->outputList().entries.size()) return;
    const output::OutputEntry& entry = composition_->outputList().entries[item.entry];
    const auto number = output::parseExclusionKey(entry.programNumber);
    if (!number) return;
    exclusionKey_ = item.key;
    // Both the key and the (input, program number) pair are kept. onWriteTables uses the key only
    // if that pair is still a row of the built output.
    exclusionProgram_ = std::pair{entry.input, *number};
  });
  panel6_->onParameters([this] { showOutputParameters(); });
  panel6_->onReturn([this] {
    returnToSelection("\r\n**Предварительный просмотр.Настройки не завершены.Возврат к формированию таблиц**\r\n");
  });
  panel6_->onClose([this] { closeOutputPanels(); });
  panel7_->onReturn([this] { returnToSelection("\r\n**Настройки не завершены.Возврат к формированию таблиц**\r\n"); });
  panel7_->onWrite([this] { onWriteTables(); });
  // Row and index come from the panel as ints and are cast to size_t. The output is redrawn so the
  // new main audio shows.
  panel7_->onMainAudio([this](int row, int index) {
    if (!built_) return;
    output::selectMainAudio(*built_, static_cast<std::size_t>(row), static_cast<std::size_t>(index));
    panel7_->showOutput(*built_);
  });
}

void TForm_ASI::setEstimateTiming(int tickMs, int settleMs) {
  estimateTiming_.tickPeriodMs = tickMs;
  estimateTiming_.settleMs = settleMs;
}

// The estimate's screen state decides the rate panel's Measure button, the selection panel's
// display, and whether the window may be closed.
void TForm_ASI::estimateScreenChanged(const output::EstimateScreen& screen) {
  ratePanel_->setMeasureReady(screen.measureButtonReady);
  selectionPanel_->showEstimate(screen);
  closeCommandEnabled_ = screen.closeCommandEnabled;
}

void TForm_ASI::startTimer(int periodMs) { timer1_->start(periodMs); }
void TForm_ASI::stopTimer() { timer1_->stop(); }

bool TForm_ASI::confirm(const std::string& caption, const std::string& text) {
  return panel2_->showAndWait(caption, text, MessageKind::Warning, MessagePanel::Buttons::ConfirmCancel);
}

void TForm_ASI::inform(const std::string& caption, const std::string& text) {
  panel2_->showAndWait(caption, text, MessageKind::Information);
}

void TForm_ASI::log(const std::string& entry) { station_.log.writeLog(entry); }

void TForm_ASI::onEstimate() {
  // Both cores are needed, so the Estimate button does nothing before Connect.
  if (!bitrate_ || !composition_) return;
  bitrate_->startEstimate();
}

void TForm_ASI::onBuildTables() {
  if (!bitrate_ || !composition_ || !station_.module) return;
  output::BuildRequest request;
  request.list = &composition_->outputList();
  request.state = &station_.state;
  request.slot = station_.module->moduleNumber;
  request.measurementRegisters = station_.module->registerModule;
  // estimateDone is the estimate screen's buildTablesActive. An estimate that runs without having
  // reached it is passed as estimateRunning.
  request.estimateDone = bitrate_->screen().buildTablesActive;
  request.estimateRunning = bitrate_->running() && !request.estimateDone;
  request.recordedExcess = bitrate_->recordedExcess();
  request.pidCapacity = output::capacityFor(station_.module->capacityCode, station_.commands.softwareVersion(),
                                            station_.module->scrambling)
                            .pidCapacity;
  request.panel.otaLinkagePid = selectionPanel_->otaLinkagePid();
  // Once the estimate has passed, an estimate still running is stopped before the build.
  if (request.estimateDone && bitrate_->running()) bitrate_->stopEstimate(output::BitrateEstimate::kUserAbort);
  // Past the estimate's check the build forgets the exclusion program: it is chosen anew from
  // the output this build makes.
  if (request.estimateDone) resetExclusion();
  output::BuiltOutput built = output::buildTables(request, *this, station_.reporter.catalogue());
  // Any status other than Built returns with the selection panel and the previous built_
  // unchanged.
  if (built.status != output::BuildStatus::Built) return;
  built_ = std::move(built);
  closeCommandEnabled_ = true;
  selectionPanel_->hide();
  // The tree group goes back to the central widget as in closeSelectionPanel, but hidden, because
  // the output panels cover its area.
  if (groupBox15_->parentWidget() != centralWidget()) {
    groupBox15_->setParent(centralWidget());
    groupBox15_->setGeometry(416, 156, 424, 484);
    groupBox15_->hide();
  }
  panel6_->showOutput(*built_);
  // The preview is the service mode's; the operator goes straight to the output's parameters.
  if (params_.serviceFlag) {
    panel6_->show();
    panel6_->raise();
  } else {
    showOutputParameters();
  }
}

void TForm_ASI::showOutputParameters() {
  if (!built_) return;
  panel6_->hide();
  setStatus(station_.reporter.message(91));
  panel7_->showOutput(*built_);
  panel7_->show();
  panel7_->raise();
}

void TForm_ASI::onWriteTables() {
  // The disabled write button guards against a second write. It is enabled again as soon as
  // writeTables returns.
  if (!built_ || !panel7_->writeButton()->isEnabled()) return;
  DataRootLock lock;
  if (!takeDataRoot(lock)) return;
  panel7_->writeButton()->setEnabled(false);
  output::WriteRequest request;
  // Tables go to Table_PSI under the data root, the same folder that create() opens the log in.
  request.tablePsi = start_.dataRoot / "Table_PSI";
  request.state = &station_.state;
  // A choice names a program of this output or none (then the writer takes the default, message
  // 152).
  const bool chosenInOutput =
      exclusionProgram_ && std::any_of(built_->model.rows.begin(), built_->model.rows.end(), [&](const auto& row) {
        return row.input == exclusionProgram_->first && row.inputProgramNumber == exclusionProgram_->second;
      });
  // Example: the operator chose program 3 of input 1 and then rebuilt without it. No row matches,
  // so kNoExclusionKey is written instead of the stale key.
  request.exclusionKey = chosenInOutput ? exclusionKey_ : std::string(output::kNoExclusionKey);
  output::ProgrammingModule module;
  module.moduleNumber = station_.muxSession.moduleNumber;
  module.inputCount = station_.module ? station_.module->inputCount : 0;
  // Without a module the measurement registers default to on, and pidCapacity and rateLimit keep
  // ProgrammingModule's defaults.
  module.measurementRegisters = station_.module ? station_.module->registerModule : true;
  module.firmwareVersion = station_.commands.softwareVersion();
  if (station_.module) {
    module.pidCapacity = output::capacityFor(station_.module->capacityCode, station_.commands.softwareVersion(),
                                             station_.module->scrambling)
                             .pidCapacity;
    // rateLimitRaw is clamped to 0 to 65535 before narrowing, so -5 becomes 0 and 70000 becomes
    // 65535 instead of wrapping.
    module.rateLimit = static_cast<std::uint16_t>(std::clamp<std::int32_t>(station_.module->rateLimitRaw, 0, 0xFFFF));
  }
  module.timeShift = station_.module && station_.module->timeShift;
  output::ModuleProgramming programming(module, station_.session, station_.muxSession.busTaken, station_.commands,
                                        station_.reporter, *this, programmingTiming_);
  programming.setTimeShift(&timeShift_);
  programming.setRecordedExcess(bitrate_ ? bitrate_->recordedExcess() : 0.0);
  programming.setRussian(station_.language() == UiLanguage::Russian);
  lastWrite_ = output::writeTables(*built_, request, *this, station_.reporter.catalogue(), programming);
  // last() may be empty. Then the write counts as not continued below.
  lastProgramming_ = programming.last();
  panel7_->writeButton()->setEnabled(true);
  // Cancelled by the operator, or refused with the programming's message: nothing was written.
  if (lastWrite_->status == output::WriteStatus::Cancelled || lastWrite_->status == output::WriteStatus::Refused)
    return;
  if (lastWrite_->status != output::WriteStatus::Written) {
    std::string text;
    for (const auto& f : lastWrite_->failures) text += f + "\r\n";
    panel2_->showAndWait(station_.reporter.message(57), text, MessageKind::Error);
    return;
  }
  // Continued means finishPanel ran its Continue action. Only then are the output panels closed
  // with the menus enabled again.
  const bool continued = lastProgramming_ && lastProgramming_->answer == output::FinishAnswer::Continue;
  if (continued) {
    closeOutputPanels();
    n5_->setEnabled(tablesExist_);
  } else {
    // The module was not (fully) programmed, or the operator chose Finish: scan and build stay
    // off until a new connection.
    panel6_->hide();
    panel7_->hide();
  }
  // When the write result asks for the end of the application, close() goes through closeEvent
  // like any other close.
  if (lastWrite_->endApplication) close();
}

// Clears the screen and disables all three step menus for the programming. finishPanel's Continue
// action or closeOutputPanels enables them again.
void TForm_ASI::enterProgramming() {
  panel2_->hide();
  panel6_->hide();
  panel7_->hide();
  n3_->setEnabled(false);
  n5_->setEnabled(false);
  n4_->setEnabled(false);
}

void TForm_ASI::measurementAvailable() { n4_->setEnabled(true); }

// The maximum is set first, so the position is clamped against the new maximum.
void TForm_ASI::progress(int position, int maximum) {
  setProgressMax(maximum);
  setProgress(position);
}

output::FinishAnswer TForm_ASI::finishPanel(const std::string& caption, const std::string& text) {
  // Continue takes the bus again before the panel hides; Finish ends the application.
  bool continued = false;
  // The action captures the local continued by reference. That holds only because showAndWait
  // returns after the panel closes and the action is cleared right after.
  panel2_->setContinueAction([this, &continued] {
    output::ProgrammingModule module;
    module.moduleNumber = station_.muxSession.moduleNumber;
    continued = true;
    panel7_->forgetChosenRow();
    // If taking the bus again fails, continued is still true, but the scan and build menus stay
    // off.
    if (!output::continueAfterProgramming(module, station_.session, station_.muxSession.busTaken, station_.reporter,
                                          *this))
      return;
    n3_->setEnabled(true);
    n5_->setEnabled(tablesExist_);
  });
  panel2_->showAndWait(caption, text, MessageKind::Information, MessagePanel::Buttons::ContinueFinish);
  panel2_->setContinueAction({});
  if (continued) return output::FinishAnswer::Continue;
  station_.log.writeLog(output::kSettingsDoneFinish);
  return output::FinishAnswer::Finish;
}

// The log entry tells a return from the preview apart from one from the parameters panel.
// onBuildMenu then reopens the selection step with every page cycled again.
void TForm_ASI::returnToSelection(const std::string& logEntry) {
  station_.log.writeLog(logEntry);
  panel6_->hide();
  panel7_->hide();
  onBuildMenu();
}

void TForm_ASI::closeOutputPanels() {
  panel6_->hide();
  panel7_->hide();
  closeCommandEnabled_ = true;
  n3_->setEnabled(true);
  n5_->setEnabled(tablesExist_);
  n4_->setEnabled(true);
}

void TForm_ASI::resetExclusion() {
  // Used when a build passes the estimate, and through resetOutputChoices when the composition is
  // reset.
  exclusionKey_ = std::string(output::kNoExclusionKey);
  exclusionProgram_.reset();
  panel7_->clearExclusion();
}

void TForm_ASI::resetOutputChoices() {
  resetExclusion();
  selectionPanel_->resetOtaLinkagePid();
  // The estimate is given the reset PID too, so its measurement table matches the panel.
  if (bitrate_) bitrate_->setOtaLinkagePid(selectionPanel_->otaLinkagePid());
}

void TForm_ASI::onRateMenu() {
  ratePanel_->show();
  ratePanel_->raise();
}

void TForm_ASI::onMeasureWorkingStream() {
  // State 1 (a composition being changed) ignores the button.
  if (bitrate_ && !bitrate_->screen().measureButtonReady) return;
  // On an extended module the measurement goes through startRatewatch in working-stream mode.
  // Otherwise it is measured here through the commands and shown in the panel.
  if (ratePanel_->extendedModule()->isChecked()) {
    startRatewatch(output::RatewatchMode::WorkingStream);
    return;
  }
  const output::WorkingRate rate = output::measureWorkingStream(station_.commands);
  ratePanel_->showRate(rate.text());
}

namespace {

// The window's side of the hand-over.
class RatewatchWindow final : public output::RatewatchView {
 public:
  // Holds only references to the form and its flag, so it must not outlive the startRatewatch call
  // that creates it.
  explicit RatewatchWindow(TForm_ASI& form, bool& closeRequested) : form_(form), closeRequested_(closeRequested) {}
  void endForRatewatch() override {
    form_.hide();
    // The flag is set before close(), so closeEvent treats this as the program's own request and
    // does not refuse it.
    closeRequested_ = true;
    form_.close();
  }
  void closeMainWindow() override { form_.closeMainWindow(); }

 private:
  TForm_ASI& form_;
  bool& closeRequested_;
};

}  // namespace

std::filesystem::path TForm_ASI::programFolder() const {
  // An empty programFolder_ means the folder of the running executable.
  return programFolder_.empty() ? std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())
                                : programFolder_;
}

output::HandOverResult TForm_ASI::startRatewatch(output::RatewatchMode mode) {
  output::RatewatchRequest request;
  request.mode = mode;
  request.programFolder = programFolder();
  if (station_.module) {
    request.header.slotOffset = station_.module->subCodeOffset;
    request.header.slot = station_.module->moduleNumber;
    request.header.rateLimit = station_.module->rateLimit;
  }
  request.header.firmwareVersion = station_.commands.softwareVersion();
  request.header.unit = station_.commands.mainUnit();
  if (mode == output::RatewatchMode::WorkingStream) {
    request.programs = output::programsOfTableBlock(station_.muxSession.tableBlock);
  } else {
    // Composed-output mode needs the estimate and the composition. Before Connect it returns
    // LoadFailed without starting anything.
    if (!bitrate_ || !composition_) return output::HandOverResult::LoadFailed;
    request.prepare = output::composedOutputPreparation(
        *bitrate_, composition_->outputList(),
        [this](int input) -> const psi::ChannelModel* {
          if (input < 0 || input >= psi::kMaxInputs) return nullptr;
          const auto& pin = station_.state.pins[static_cast<std::size_t>(input)];
          return pin.active ? &pin.channelModel : nullptr;
        });
  }
  RatewatchWindow view(*this, closeRequested_);
  return output::startRatewatch(std::move(request),
                                {station_.link, station_.session, station_.muxSession, station_.reporter}, view);
}

void TForm_ASI::onPreviousScanMenu() { previosScan_->open(station_.muxSession.tableBlock); }

bool TForm_ASI::openCardwipe() {
  // The shell's "open" of Cardwipe beside the program: started on its own, nothing waits for it.
  const std::filesystem::path folder = programFolder_.empty()
                                           ? std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())
                                           : programFolder_;
  // The result says only whether the process could be started, for example false when the file is
  // missing.
  return QProcess::startDetached(QString::fromStdString((folder / "Cardwipe").string()), {});
}

// A maximum below 1 becomes 1, and a position above the maximum is cut to it. So setProgressMax(0)
// then setProgress(5) shows a full bar at 1 of 1.
void TForm_ASI::setProgressMax(int maximum) { progressBar1_->setMaximum(std::max(1, maximum)); }
void TForm_ASI::setProgress(int position) { progressBar1_->setValue(std::min(position, progressBar1_->maximum())); }
void TForm_ASI::advanceProgress(int by) { setProgress(progressBar1_->value() + by); }

void TForm_ASI::enableScanCommands() {
  closeCommandEnabled_ = true;
  n3_->setEnabled(true);
}

bool TForm_ASI::askConfirm(const std::string& title, const std::string& text) {
  return panel2_->showAndWait(title, text, MessageKind::Warning, MessagePanel::Buttons::ConfirmCancel);
}

void TForm_ASI::scanScreenChanged(const ScanScreen& screen) {
  n3_->setEnabled(screen.scanMenuEnabled);
  // Once enabled, the rate menu stays enabled whatever later screens say.
  n4_->setEnabled(screen.rateMenuEnabled || n4_->isEnabled());
  n5_->setEnabled(screen.buildMenuEnabled);
  closeCommandEnabled_ = screen.closeCommandEnabled;
  panel15_->setVisible(screen.scanPanelVisible);
  if (screen.scanPanelVisible) panel15_->raise();
  panel15_->showHeadings(screen);
  scanPanel_->showScreen(screen);
  // While no abort is possible, the Start button follows the activity's own startEnabled rather
  // than the screen.
  if (!screen.abortActive && activity_) scanPanel_->startButton()->setEnabled(activity_->panel().startEnabled);
}

void TForm_ASI::tableListChanged(int input) {
  // Inputs outside 0 to kMaxInputs-1 are ignored.
  if (input >= 0 && input < psi::kMaxInputs)
    panel15_->showTables(input, station_.state.pins[static_cast<std::size_t>(input)].tableList);
}

void TForm_ASI::hideMessagePanel() { panel2_->hide(); }

void TForm_ASI::clearInputTree() { treeViewPins_->clear(); }

void TForm_ASI::inputTreeBuilt(const psi::TreeModel& tree) {
  // A new tree restarts the composition from the scan before the tree is shown. The lamps are
  // coloured only once the cores exist.
  if (composition_) composition_->startFromScan();
  treeViewPins_->showModel(tree);
  if (activity_)
    for (int n = 0; n < psi::kMaxInputs; ++n)
      treeLamps_[static_cast<std::size_t>(n)]->setColour(activity_->panel().treeLamps[static_cast<std::size_t>(n)]
                                                              ? kLampLime
                                                              : kLampGrey);
}

void TForm_ASI::buildMenu() {
  auto add = [this](const char* name) {
    QAction* item = menuBar()->addAction(QString());
    item->setObjectName(name);
    item->setEnabled(false);  // every item waits for the login or the scan
    return item;
  };
  // The menu bar order is N3, N5, N1, N4. The texts come later, from setCaptions.
  n3_ = add("N3");
  n5_ = add("N5");
  n1_ = add("N1");
  n4_ = add("N4");
}

void TForm_ASI::buildConnectionArea() {
  auto* central = new QWidget(this);
  central->setObjectName("ClientArea");
  setCentralWidget(central);
  auto* box = new QWidget(central);
  box->setObjectName("ConnectionBox");
  box->setGeometry(16, 16, 560, 100);
  label35_ = new QLabel(box);
  label35_->setObjectName("Label35");
  moduleNumber_ = new QLabel(QStringLiteral("***"), box);
  moduleNumber_->setObjectName("ModuleNumber");
  QFont big = moduleNumber_->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 2);
  moduleNumber_->setFont(big);
  label46_ = new QLabel(box);
  label46_->setObjectName("Label46");
  moduleLabel_ = new QLabel(QStringLiteral("***"), box);
  moduleLabel_->setObjectName("ModuleLabel");
  moduleLabel_->setFont(big);
  connectPicture_ = new QLabel(box);
  connectPicture_->setObjectName("ConnectPicture");
  connectPicture_->setFixedSize(24, 24);
  label36_ = new QLabel(box);
  label36_->setObjectName("Label36");
  rateLimitLabel_ = new QLabel(box);
  rateLimitLabel_->setObjectName("RateLimitLabel");
  firmwareLabel_ = new QLabel(box);
  firmwareLabel_->setObjectName("FirmwareLabel");
  auto* grid = new QGridLayout(box);
  grid->addWidget(label35_, 0, 0);
  grid->addWidget(moduleNumber_, 0, 1);
  grid->addWidget(label46_, 1, 0);
  grid->addWidget(moduleLabel_, 1, 1);
  grid->addWidget(connectPicture_, 0, 2, 2, 1, Qt::AlignCenter);
  grid->addWidget(label36_, 0, 3, 2, 1);
  grid->addWidget(rateLimitLabel_, 2, 0, 1, 4);
  grid->addWidget(firmwareLabel_, 3, 0, 1, 4);
  grid->setColumnStretch(3, 1);

  // One indicator per ASI input; the connected state hides those the module does not have.
  auto* inputs = new QWidget(central);
  inputs->setObjectName("InputIndicators");
  inputs->setGeometry(16, 124, 560, 28);
  auto* row = new QHBoxLayout(inputs);
  row->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < inputIndicators_.size(); ++i) {
    auto* indicator = new QLabel(QStringLiteral("ASI %1").arg(i + 1), inputs);
    indicator->setObjectName(QStringLiteral("InputIndicator%1").arg(i + 1));
    indicator->setFrameShape(QFrame::Panel);
    indicator->setFrameShadow(QFrame::Sunken);
    indicator->setAlignment(Qt::AlignCenter);
    indicator->hide();
    row->addWidget(indicator);
    inputIndicators_[i] = indicator;
  }
  row->addStretch(1);
}

void TForm_ASI::buildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  // Four fixed widths, then a last panel of width 0 that stretches with factor 1 over the rest.
  // setStatus writes into that last panel.
  const int widths[5] = {110, 50, 110, 150, 0};
  for (int i = 0; i < 5; ++i) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    if (widths[i]) panel->setFixedWidth(widths[i]);
    bar->addWidget(panel, i == 4 ? 1 : 0);
    statusPanels_[static_cast<std::size_t>(i)] = panel;
  }
  progressBar1_ = new QProgressBar(bar);
  progressBar1_->setObjectName("ProgressBar1");
  progressBar1_->setFixedWidth(150);
  progressBar1_->setValue(0);
  progressBar1_->setTextVisible(false);
  bar->addPermanentWidget(progressBar1_);
  // Panel 5: the busy indicator of long operations.
  busyIndicator_ = new QLabel(bar);
  busyIndicator_->setObjectName("StatusPanel5");
  busyIndicator_->setFrameShape(QFrame::Panel);
  busyIndicator_->setFrameShadow(QFrame::Sunken);
  busyIndicator_->setFixedWidth(24);
  bar->addPermanentWidget(busyIndicator_);
}

void TForm_ASI::setCaptions() {
  const UiLanguage l = start_.language;
  setWindowTitle(caption());
  n3_->setText(text2(l, "Сканирование таблиц(PSI) входных потоков", "Scan tables(PSI) on input streams"));
  n5_->setText(text2(l, "Формирование таблиц(PSI) выходного потока", "Build tables(PSI) for output stream"));
  n1_->setText(text2(l, "Предыдущее сканирование", "Previos scanning"));
  n4_->setText(text2(l, "Оценка скорости рабочего потока", "Appreciate of bitrate in working stream"));
  statusPanels_[0]->setText(text2(l, "Адрес в системе", "System adress"));
  statusPanels_[2]->setText(text2(l, "Тип устройства", "Type of device"));
  label35_->setText(text2(l, "Адрес в системе", "System adress"));
  label46_->setText(text2(l, "Тип устройства", "Type of device"));
  label36_->setText(text2(l, "Подключить устройство", "Set device in line"));
}

QString TForm_ASI::caption() const {
  return text2(start_.language, "Обработка входных потоков(ASI)  v1.50.10", "Input streams(ASI)  processing  v1.50.10");
}

QString TForm_ASI::statusPanelText(int index) const {
  // Indexes outside 0 to 4 give an empty string instead of reading past the five panels.
  return index >= 0 && index < 5 ? statusPanels_[static_cast<std::size_t>(index)]->text() : QString();
}

TForm_ASI::Outcome TForm_ASI::create() {
  EventLog& log = station_.log;
  log.openLog(start_.dataRoot / "Table_PSI" / "Log");
  // The log is opened and written before the command line is checked, so even a refused start
  // leaves its caption, time and command line in the log.
  log.writeLog(startEntry(caption().toStdString(), log.dateTime(log.now())));
  log.writeLog(kStartEntry);
  log.writeLog(commandLineEntry(start_.commandLine));
  params_ = muxdeskParameters(start_.commandLine, start_.serviceWord);
  if (!start_.commandLine.accepted()) {
    log.writeLog(kBadCommandLineEntry);
    log.close();
    closeMainWindow();
    return Outcome::Closed;
  }

  // The showModule callback goes to the session so it can update the module number and type shown
  // in the window.
  const bool connected = station_.open({params_.host, params_.port, params_.slot, params_.user, params_.password},
                                       *this, [this] { showModule(); });
  if (connected) {
    readModuleFacts();
    return Outcome::Connected;
  }
  // A module that answers under another number than the slot asked for leaves the window open in
  // its unconnected state; every other failure of the session ends the program.
  const MuxdeskSession& s = station_.muxSession;
  // Example: the bus was taken and a number other than "***" is shown, so some module answered on
  // the bus. The window then stays open unconnected, unless a close was already requested.
  const bool otherModule = s.busTaken && s.shownModuleNumber != "***" && !closeRequested_;
  if (otherModule) return Outcome::Unconnected;
  log.writeLog(kServerUnreachableEntry);
  closeMainWindow();
  return Outcome::Closed;
}

void TForm_ASI::readModuleFacts() {
  // The firmware label changes only when the facts were read and the text is non-empty, so a
  // failed read keeps the earlier text.
  if (station_.readModuleFacts() && !station_.firmwareText().empty())
    firmwareLabel_->setText(QString::fromStdString(station_.firmwareText()));
}

void TForm_ASI::showModule() {
  const QString number = QString::fromStdString(station_.muxSession.shownModuleNumber);
  moduleNumber_->setText(number);
  statusPanels_[1]->setText(number);
  // Without a module the box shows "***" for the type, and status panel 3 is left empty.
  const QString label = station_.module ? QString::fromStdString(station_.module->typeLabel) : QStringLiteral("***");
  moduleLabel_->setText(label);
  statusPanels_[3]->setText(station_.module ? label : QString());
}

void TForm_ASI::showMessage(const std::string& title, const std::string& text, MessageKind kind) {
  panel2_->showAndWait(title, text, kind);
}

void TForm_ASI::setStatus(const std::string& text) { statusPanels_[4]->setText(QString::fromStdString(text)); }

void TForm_ASI::onErrorReported() {
  // An error disables the build menu, zeroes the progress bar and puts "..." in the status panel.
  n5_->setEnabled(false);
  progressBar1_->setValue(0);
  statusPanels_[4]->setText(QStringLiteral("..."));
}

void TForm_ASI::showUnconnected() {
  label35_->hide();
  label46_->hide();
  label36_->hide();
  moduleNumber_->setText(QStringLiteral("***"));
  moduleLabel_->setText(QStringLiteral("***"));
  // clear() removes the connection picture entirely. showCannotConnect and enterConnectedState set
  // it again.
  connectPicture_->clear();
  rateLimitLabel_->clear();
  firmwareLabel_->clear();
}

void TForm_ASI::enablePreviousScan() { n1_->setEnabled(true); }

void TForm_ASI::showCannotConnect(const std::string& text) {
  label36_->setText(QString::fromStdString(text));
  label36_->show();
  connectPicture_->setPixmap(connectionPicture(false));
}

void TForm_ASI::enterConnectedState() {
  // Does nothing without a module. The view is worked out once from the module and the language,
  // then applied to every label, picture and indicator.
  if (!station_.module) return;
  const ConnectedStateView view = connectedStateView(*station_.module, start_.language);
  label35_->setVisible(view.connectionLabelsVisible);
  label46_->setVisible(view.connectionLabelsVisible);
  label36_->setVisible(view.connectionLabelsVisible);
  label36_->setText(QString::fromStdString(view.connectionText));
  connectPicture_->setPixmap(connectionPicture(view.connectButtonShowsConnected));
  moduleNumber_->setText(QString::fromStdString(view.moduleNumberText));
  moduleLabel_->setText(QString::fromStdString(view.typeLabel));
  statusPanels_[3]->setText(QString::fromStdString(view.typeLabel));
  rateLimitLabel_->setText(QString::fromStdString(view.rateLimitLabel));
  if (view.visibleInputIndicators)
    for (std::size_t i = 0; i < inputIndicators_.size(); ++i)
      inputIndicators_[i]->setVisible(static_cast<int>(i) < *view.visibleInputIndicators);
  speedButton10_->setVisible(view.timeShiftControlsVisible);
  panel7_->showTimeShiftButton(view.timeShiftControlsVisible);
  setStatus(view.foundDeviceStatus);
  // pumpEvents runs between showing the found-device status and clearing it, before the scan menu
  // is enabled.
  pumpEvents();
  setStatus(std::string());
  n3_->setEnabled(view.scanMenuEnabled);
}

void TForm_ASI::closeMainWindow() {
  closeRequested_ = true;
  // Before the window is shown, only the flag is set. create() then returns Closed to its caller.
  if (isVisible()) close();
}

void TForm_ASI::closeEvent(QCloseEvent* event) {
  // The window's close command is off while a scan is prepared or runs; the program's own
  // requests to end (a lost link, a refused session) still close it.
  if (!closeCommandEnabled_ && !closeRequested_ && event->spontaneous()) {
    event->ignore();
    return;
  }
  // closed_ makes the shutdown steps run once, even if several close events arrive.
  if (!closed_) {
    pollTimer_->stop();
    closed_ = true;
    // pollInputs also checks this flag, so no new poll starts once closing has begun.
    station_.link.closingFlag() = true;
    panel2_->dismiss();
    // An exchange still waiting further up the stack ends on the flag and leaves the socket to the
    // destructor.
    if (!station_.link.busy()) station_.link.close();
    if (station_.log.isOpen()) {
      station_.log.writeLog("\nПриложение завершено");
      station_.log.close();
    }
  }
  event->accept();
}

void TForm_ASI::openTimeShift() {
  // Needs a built output and a chosen row inside it. Otherwise nothing opens.
  if (!built_ || panel7_->chosenRow() < 0 || static_cast<std::size_t>(panel7_->chosenRow()) >= built_->model.rows.size())
    return;
  // The program is copied out of built_ before the card loop and used for both timeShift_.open and
  // showProgram.
  const output::OutputProgram program = built_->model.rows[static_cast<std::size_t>(panel7_->chosenRow())];
  // Any earlier time shift is cancelled before the card is read.
  timeShift_.cancel();
  // Loops until a card is present or the operator cancels. Each retry waits 1000 ms through delay
  // before reading again.
  for (;;) {
    const output::CardRead read = output::readFlashCard(station_.commands, station_.reporter);
    if (read.card.present) {
      timeShift_.open(program, read.card.sectors);
      break;
    }
    // No card: Retry tries again, Cancel gives up.
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(output::kNoCardCaption.data(), output::kNoCardCaption.size()),
                    QString::fromUtf8(output::kNoCardText.data(), output::kNoCardText.size()),
                    QMessageBox::Retry | QMessageBox::Cancel, this);
    box.setObjectName("NoCardBox");
    if (box.exec() != QMessageBox::Retry) return;
    delay(1000);
  }
  // Reached only with a card: the time-shift panel shows the program and replaces the output
  // parameters panel.
  timeShiftPanel_->showProgram(program);
  panel7_->hide();
  panel3_->show();
  panel3_->raise();
}

}  // namespace orv
