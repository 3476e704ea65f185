/*
 * Builds the program's one fixed-size window and runs every user action through the injected
 * services, which handle the network, message boxes, the save dialog, ping and stored settings.
 * devices_ holds the records of the last refresh, and row i of the tree shows devices_[i];
 * selectedRecord maps the selection back to that index for blink, ping, setup and passport. The
 * first discovery runs from a one-shot timer started in the first showEvent. Each blocking network
 * call sits inside a WaitCursor scope, and that scope ends before any message box appears.
 */
#include "lanprobe/ui/main_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "lanprobe/core/address.h"
#include "lanprobe/ui/address_dialogs.h"
#include "lanprobe/ui/artwork.h"
#include "lanprobe/ui/dialog_units.h"
#include "lanprobe/ui/ui_text.h"

namespace lanprobe::ui {

namespace {

// Button width and height are dialog units, scaled through DialogUnits from the font; the column
// widths below are plain pixels.
constexpr int buttonWidth = 68;
constexpr int buttonHeight = 14;
constexpr int macColumnWidth = 160;  // pixels
constexpr int ipColumnWidth = 128;

// The wait cursor for the length of one blocking exchange.
class WaitCursor {
 public:
  // Sets the override cursor in the constructor, and the destructor undoes it once; restore() can
  // end it early.
  WaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Let the cursor (and a window still being drawn) show before the thread blocks.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  ~WaitCursor() { restore(); }
  // The active_ flag makes restore idempotent, so an early restore() followed by the destructor
  // pops the override cursor only once.
  void restore() {
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool active_ = true;
};

QString qtext(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

MainDialog::MainDialog(MainDialogServices services, QWidget* parent)
    : QDialog(parent), services_(services) {
  setObjectName(QStringLiteral("IDD_LANPROBE_DIALOG"));
  setWindowTitle(QString::fromLatin1(programTitle));
  // A caption with a system menu and a close box; no minimise box.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Every geometry below is given in dialog units, so the window and its controls scale with the
  // font.
  const DialogUnits du(font());
  setFixedSize(du.size(320, 200));

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("IDC_DEVICE_LIST"));
  list_->setProperty("controlId", idDeviceList);
  list_->setGeometry(du.rect(8, 8, 228, 184));
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);  // whole-row selection
  list_->setIconSize(QSize(16, 16));
  list_->setHeaderLabels({text(columnMac, language_), text(columnIp, language_)});
  list_->header()->setSectionsClickable(false);
  list_->header()->setSectionsMovable(false);
  list_->header()->setStretchLastSection(false);
  list_->setColumnWidth(0, macColumnWidth);
  list_->setColumnWidth(1, ipColumnWidth);
  // The selection stays visible when the list does not have the focus.
  QPalette palette = list_->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  list_->setPalette(palette);

  languageBox_ = new QComboBox(this);
  languageBox_->setObjectName(QStringLiteral("IDC_LANGUAGE"));
  languageBox_->setProperty("controlId", idLanguageBox);
  languageBox_->addItems({QStringLiteral("English"), QStringLiteral("Russian")});
  languageBox_->setGeometry(du.rect(244, 8, buttonWidth, buttonHeight));

  // Each button records its text id in the "controlId" property, which setCaptions reads back.
  // Turning off auto-default means no button becomes the Enter target.
  auto button = [&](const char* name, int id, int y) {
    auto* b = new QPushButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("controlId", id);
    b->setGeometry(du.rect(244, y, buttonWidth, buttonHeight));
    b->setAutoDefault(false);  // Enter presses nothing here
    return b;
  };
  refresh_ = button("IDC_REFRESH", idRefresh, 32);
  blink_ = button("IDC_BLINK", idBlink, 68);
  ping_ = button("IDC_PING", idPing, 88);
  setup_ = button("IDC_SETUP", idSetup, 116);
  passport_ = button("IDC_PASSPORT", idPassport, 140);
  close_ = button("IDC_CLOSE", idClose, 176);

  // When the window opens.
  language_ = services_.settings.language() != 0 ? UiLanguage::russian : UiLanguage::english;
  // This runs before currentIndexChanged is connected, so setting the starting index neither calls
  // languageChanged nor writes the language back to the settings.
  languageBox_->setCurrentIndex(language_ == UiLanguage::russian ? 1 : 0);
  setCaptions();
  setWindowIcon(programIcon());
  const int left = services_.settings.left();
  const int top = services_.settings.top();
  // The position is restored only when both coordinates were stored; -1 marks a missing key.
  if (left != -1 && top != -1) move(left, top);
  // The buttons that act on one device stay disabled until selectionChanged sees a valid selected
  // record.
  blink_->setEnabled(false);
  ping_->setEnabled(false);
  setup_->setEnabled(false);

  // The timer is started in the first showEvent and stopped in its own handler, so the first
  // refresh runs once, only after the window is on screen.
  firstRefresh_ = new QTimer(this);
  firstRefresh_->setInterval(1);
  connect(firstRefresh_, &QTimer::timeout, this, [this] {
    firstRefresh_->stop();
    refreshDeviceList();
  });

  connect(refresh_, &QPushButton::clicked, this, &MainDialog::refreshDeviceList);
  connect(blink_, &QPushButton::clicked, this, &MainDialog::blinkClicked);
  connect(ping_, &QPushButton::clicked, this, &MainDialog::pingClicked);
  connect(setup_, &QPushButton::clicked, this, &MainDialog::setupClicked);
  connect(passport_, &QPushButton::clicked, this, &MainDialog::passportClicked);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &MainDialog::selectionChanged);
  // A double-click opens the same setup path as the Setup button, which returns at once when no
  // record is selected.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { setupClicked(); });
  connect(languageBox_, &QComboBox::currentIndexChanged, this, &MainDialog::languageChanged);
}

// Each caption is looked up by the button's controlId in the current language, so changing the
// language needs only this loop; the close button is included.
void MainDialog::setCaptions() {
  for (QPushButton* b : {refresh_, blink_, ping_, setup_, passport_, close_})
    b->setText(text(b->property("controlId").toInt(), language_));
}

// Index 1 means Russian, matching the order of the items in the language box; the choice is stored
// at once as 1 or 0.
void MainDialog::languageChanged(int index) {
  language_ = index == 1 ? UiLanguage::russian : UiLanguage::english;
  setCaptions();
  services_.settings.setLanguage(index == 1 ? 1 : 0);
}

void MainDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (firstShow_) {
    firstShow_ = false;
    firstRefresh_->start();  // the window is on screen before the first discovery
  }
}

// Swallowing Return, Enter and Escape keeps QDialog from accepting or rejecting on them. The
// window then closes only through the Close button or the title-bar close box, both of which reach
// done().
void MainDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();  // neither closes the window
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

// Every close path ends here, and the position is saved only while the window is still shown, so a
// dialog that was never shown stores nothing.
void MainDialog::done(int result) {
  if (isVisible()) services_.settings.setPosition(pos());
  QDialog::done(result);
}

void MainDialog::selectionChanged() {
  const bool selected = selectedRecord() >= 0;
  blink_->setEnabled(selected);
  ping_->setEnabled(selected);
  setup_->setEnabled(selected);
}

// A row past the end of devices_ also gives -1, so a list and vector that disagree never cause an
// out-of-range index.
int MainDialog::selectedRecord() const {
  const auto rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  const int row = rows.constFirst().row();
  return row < static_cast<int>(devices_.size()) ? row : -1;
}

// Needs a row that exists both in devices_ and as a top-level item in the list; the texts are
// formatted fresh from the record.
void MainDialog::fillRow(int row) {
  const DeviceRecord& record = devices_[static_cast<std::size_t>(row)];
  QTreeWidgetItem* item = list_->topLevelItem(row);
  item->setText(0, qtext(formatMac(record.mac())));
  item->setText(1, qtext(formatIpv4(record.ip())));
}

// Clearing the list also clears the selection, and the buttons are disabled directly, so none is
// left acting on a stale record. Repaints are switched off while the rows are rebuilt. The icon is
// made once and shared by every row.
void MainDialog::refreshDeviceList() {
  WaitCursor wait;
  devices_.clear();
  const RefreshOutcome outcome = refreshDevices(services_.network, chosenAdapter_);
  devices_ = outcome.devices;

  list_->setUpdatesEnabled(false);
  list_->clear();
  blink_->setEnabled(false);
  ping_->setEnabled(false);
  setup_->setEnabled(false);
  const QPixmap image = rowImage();
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    auto* item = new QTreeWidgetItem(list_);
    item->setIcon(0, QIcon(image));
    fillRow(static_cast<int>(i));
  }
  list_->setUpdatesEnabled(true);
  // The arrow is back before a message box: the wait is over once the list is filled.
  wait.restore();
  // The failure message comes only after the list shows whatever devices were found; refreshed is
  // emitted in both cases.
  if (!outcome.discoveryWorked) showMessage(services_.messages, this, msgAdapterFailure, language_, MessageStyle::error);
  emit refreshed();
}

void MainDialog::blinkClicked() {
  const int index = selectedRecord();
  if (index < 0) return;
  {
    // The inner scope ends the wait cursor before the information box opens.
    WaitCursor wait;
    services_.network.blinkDevice(chosenAdapter_, devices_[static_cast<std::size_t>(index)].mac());
  }
  showMessage(services_.messages, this, msgBlink, language_, MessageStyle::information);
}

// Returns without a word when nothing is selected, the dialog is cancelled, all three values are
// unchanged, or the confirmation is not answered Yes. Otherwise the record and its row are
// updated, and then the parameters are sent to the device by its MAC address.
void MainDialog::setupClicked() {
  const int index = selectedRecord();
  if (index < 0) return;
  DeviceRecord& record = devices_[static_cast<std::size_t>(index)];
  NetworkParametersDialog dialog(services_.messages, language_, this);
  dialog.setValues(record.ip(), record.mask(), record.gateway());
  if (dialog.exec() != QDialog::Accepted) return;
  const Ipv4 ip = dialog.ip(), mask = dialog.mask(), gateway = dialog.gateway();
  if (ip == record.ip() && mask == record.mask() && gateway == record.gateway()) return;
  if (showMessage(services_.messages, this, msgConfirmSet, language_, MessageStyle::question) != MessageAnswer::yes)
    return;
  record.setNetwork(ip, mask, gateway);
  fillRow(index);
  {
    WaitCursor wait;
    services_.network.setNetworkParameters(chosenAdapter_, record.mac(), ip, mask, gateway);
  }
  showMessage(services_.messages, this, msgParametersSet, language_, MessageStyle::information);
}

void MainDialog::pingClicked() {
  const int index = selectedRecord();
  if (index < 0) return;
  // The address text is made here from four octets; nothing a device sent reaches a command line
  // but these digits and dots.
  services_.ping.ping(this, qtext(formatIpv4(devices_[static_cast<std::size_t>(index)].ip())));
}

// With a selected row, the passport is read by MAC and the record's IP goes into the file. With no
// selection, the address dialog asks for an IP and the read goes by IP. A failed read in either
// case shows "not responding", and nothing is saved.
void MainDialog::passportClicked() {
  PassportReply reply;
  Ipv4 deviceIp{};
  bool read = false;
  const int index = selectedRecord();
  if (index >= 0) {
    const DeviceRecord& record = devices_[static_cast<std::size_t>(index)];
    deviceIp = record.ip();
    // This wait cursor lives to the end of the if-branch, so it is gone before the error message
    // or the save dialog appears.
    WaitCursor wait;
    read = services_.network.readPassportByMac(chosenAdapter_, record.mac(), reply);
  } else {
    PassportAddressDialog dialog(services_.messages, language_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    deviceIp = dialog.ip();
    WaitCursor wait;
    read = services_.network.readPassportByIp(chosenAdapter_, deviceIp, reply);
  }
  if (!read) {
    showMessage(services_.messages, this, msgNotResponding, language_, MessageStyle::error);
    return;
  }
  savePassport(deviceIp, reply);
}

// An empty path means the save dialog was cancelled, and nothing is written. The filter text is
// converted from the string table's pipe-separated pairs into Qt's form.
void MainDialog::savePassport(const Ipv4& deviceIp, const PassportReply& reply) {
  const QString proposed = qtext(proposedPassportFileName(reply));
  const QString path = services_.files.choose(this, proposed, qtFilterFromPairs(text(msgSaveFilter, language_)),
                                              QStringLiteral("txt"));
  if (path.isEmpty()) return;
  const std::string contents = passportFileText(buildPassportBlock(deviceIp, reply));
  // encodeName converts the path to the local file-system encoding before it becomes a
  // std::string.
  if (!writePassportFile(QFile::encodeName(path).toStdString(), contents))
    showMessage(services_.messages, this, msgSaveError, language_, MessageStyle::error);
}

}  // namespace lanprobe::ui
