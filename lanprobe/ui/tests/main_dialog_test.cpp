// The main window against a scripted network: rows, buttons, languages, the operations and the
// stored settings.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "lanprobe/core/address.h"
#include "lanprobe/ui/address_dialogs.h"
#include "lanprobe/ui/ip_address_edit.h"
#include "lanprobe/ui/main_dialog.h"
#include "lanprobe/ui/tests/gui_support.h"

namespace lanprobe::ui {
namespace {

using namespace test;

// Each test gets a fresh program name, so its settings live in their own file under
// settingsFolder(). The network, recorders and settings outlive the dialogs that open() builds
// from them.
class LanprobeMainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    // counter_ is shared by all tests and makes names such as lanprobe-test-0, lanprobe-test-1
    // unique within the run.
    program_ = QStringLiteral("lanprobe-test-%1").arg(counter_++);
    settings_ = std::make_unique<LayoutSettings>(program_);
    network_.adapters = {{"eth0", {10, 0, 0, 1}}};
    // The first device takes the default mask and a zero gateway. The second carries a /16 mask
    // and a gateway for the setup tests. The third has a zero MAC.
    network_.found["0.0.0.0%eth0"] = {device({0x00, 0x08, 0xDC, 0x00, 0x00, 0x30}, {10, 0, 0, 30}),
                              device({0x00, 0x08, 0xDC, 0x00, 0x00, 0x10}, {10, 0, 0, 10}, {255, 255, 0, 0}, {10, 0, 0, 1}),
                              device({}, {10, 0, 0, 99})};
  }

  // Must run before open(), since the dialog reads the stored language when it is built.
  void storeLanguage(int language) { settings_->setLanguage(language); }

  // Opens the window and waits for the refresh its timer starts.
  std::unique_ptr<MainDialog> open() {
    // The spy is attached before show() because the first refresh starts from a timer once the
    // window is shown. EXPECT rather than ASSERT lets the dialog be returned even if the refresh
    // never signals.
    auto dialog = std::make_unique<MainDialog>(MainDialogServices{network_, messages_, files_, pinger_, *settings_});
    QSignalSpy refreshed(dialog.get(), &MainDialog::refreshed);
    dialog->show();
    EXPECT_TRUE(refreshed.wait(2000));
    return dialog;
  }

  static QTreeWidget* list(MainDialog& d) { return d.findChild<QTreeWidget*>("IDC_DEVICE_LIST"); }
  static QPushButton* button(MainDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }
  // Sets both the current item and the selection, as a click on the row would.
  static void selectRow(MainDialog& d, int row) {
    list(d)->setCurrentItem(list(d)->topLevelItem(row));
    list(d)->topLevelItem(row)->setSelected(true);
  }

  static inline int counter_ = 0;
  QString program_;
  std::unique_ptr<LayoutSettings> settings_;
  ScriptedNetwork network_;
  RecordingPresenter messages_;
  FixedSaveChooser files_;
  RecordingPinger pinger_;
};

TEST_F(LanprobeMainWindow, ControlsCaptionsAndFirstRefresh) {
  storeLanguage(0);
  auto d = open();
  EXPECT_EQ(d->objectName(), "IDD_LANPROBE_DIALOG");
  EXPECT_EQ(d->windowTitle(), "Lanprobe");
  EXPECT_FALSE(d->windowFlags() & Qt::WindowMinimizeButtonHint);
  // Each object name is paired with its controlId property and its English caption.
  const std::map<const char*, std::pair<int, QString>> buttons{
      {"IDC_CLOSE", {1000, "Close"}},   {"IDC_REFRESH", {1003, "Refresh"}}, {"IDC_BLINK", {1004, "Blink"}},
      {"IDC_SETUP", {1005, "Setup"}},   {"IDC_PING", {1006, "Ping"}},       {"IDC_PASSPORT", {1008, "Passport"}}};
  for (const auto& [name, expected] : buttons) {
    auto* b = button(*d, name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->property("controlId").toInt(), expected.first);
    EXPECT_EQ(b->text(), expected.second);
  }
  auto* languageBox = d->findChild<QComboBox*>("IDC_LANGUAGE");
  ASSERT_NE(languageBox, nullptr);
  EXPECT_EQ(languageBox->currentIndex(), 0);
  EXPECT_EQ(languageBox->itemText(1), "Russian");

  // One adapter: discovery from any address on its interface; rows sorted by MAC, zero MAC empty.
  EXPECT_EQ(network_.calls, (std::vector<std::string>{"discover 0.0.0.0%eth0"}));
  auto* l = list(*d);
  EXPECT_EQ(l->headerItem()->text(0), "MAC");
  EXPECT_EQ(l->headerItem()->text(1), "IP");
  EXPECT_EQ(l->columnWidth(0), 160);
  EXPECT_EQ(l->columnWidth(1), 128);
  ASSERT_EQ(l->topLevelItemCount(), 3);
  // A zero MAC sorts before every real MAC and is shown as empty text.
  EXPECT_EQ(l->topLevelItem(0)->text(0), "");
  EXPECT_EQ(l->topLevelItem(0)->text(1), "10.0.0.99");
  EXPECT_EQ(l->topLevelItem(1)->text(0), "00:08:DC:00:00:10");
  EXPECT_EQ(l->topLevelItem(2)->text(0), "00:08:DC:00:00:30");
  EXPECT_EQ(l->topLevelItem(2)->text(1), "10.0.0.30");
  EXPECT_FALSE(l->topLevelItem(1)->icon(0).isNull());
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(LanprobeMainWindow, ButtonsFollowTheSelection) {
  auto d = open();
  EXPECT_FALSE(button(*d, "IDC_BLINK")->isEnabled());
  EXPECT_FALSE(button(*d, "IDC_PING")->isEnabled());
  EXPECT_FALSE(button(*d, "IDC_SETUP")->isEnabled());
  // Passport stays enabled without a selection because it then asks for an address instead.
  EXPECT_TRUE(button(*d, "IDC_PASSPORT")->isEnabled());
  // The click goes to the viewport at the row's centre, so selection changes arrive as they would
  // from a user.
  QTest::mouseClick(list(*d)->viewport(), Qt::LeftButton, {}, list(*d)->visualItemRect(list(*d)->topLevelItem(1)).center());
  EXPECT_TRUE(button(*d, "IDC_BLINK")->isEnabled());
  EXPECT_TRUE(button(*d, "IDC_PING")->isEnabled());
  EXPECT_TRUE(button(*d, "IDC_SETUP")->isEnabled());
  // A refresh clears the selection.
  QTest::mouseClick(button(*d, "IDC_REFRESH"), Qt::LeftButton);
  EXPECT_TRUE(list(*d)->selectedItems().isEmpty());
  EXPECT_FALSE(button(*d, "IDC_BLINK")->isEnabled());
  EXPECT_FALSE(button(*d, "IDC_SETUP")->isEnabled());
}

TEST_F(LanprobeMainWindow, LanguageSwitchesAtOnceAndIsStored) {
  storeLanguage(0);
  auto d = open();
  d->findChild<QComboBox*>("IDC_LANGUAGE")->setCurrentIndex(1);
  EXPECT_EQ(button(*d, "IDC_REFRESH")->text(), QString::fromUtf8("Обновить"));
  EXPECT_EQ(button(*d, "IDC_BLINK")->text(), QString::fromUtf8("Показать"));
  EXPECT_EQ(button(*d, "IDC_SETUP")->text(), QString::fromUtf8("Настройки"));
  EXPECT_EQ(button(*d, "IDC_PASSPORT")->text(), QString::fromUtf8("Паспорт"));
  // Ping keeps the same caption in both languages.
  EXPECT_EQ(button(*d, "IDC_PING")->text(), "Ping");
  EXPECT_EQ(button(*d, "IDC_CLOSE")->text(), QString::fromUtf8("Закрыть"));
  EXPECT_EQ(list(*d)->headerItem()->text(0), "MAC");
  EXPECT_EQ(settings_->language(), 1);
  // Reads the stored file directly under the Orvlab organisation and this test's program name,
  // proving the switch was persisted, not just held in memory.
  QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Orvlab", program_);
  EXPECT_EQ(raw.value("Layout/Language").toInt(), 1);
  // Messages take the language current when they open.
  selectRow(*d, 1);
  // Called directly, bypassing the button, to check that the message text follows the language
  // current when it opens.
  d->blinkClicked();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].text, QString::fromUtf8("Cветодиод на выбранном устройстве мигнет 3 раза."));
  d->findChild<QComboBox*>("IDC_LANGUAGE")->setCurrentIndex(0);
  EXPECT_EQ(settings_->language(), 0);
  EXPECT_EQ(button(*d, "IDC_REFRESH")->text(), "Refresh");
}

TEST_F(LanprobeMainWindow, StoredRussianOpensInRussian) {
  storeLanguage(1);
  auto d = open();
  EXPECT_EQ(d->findChild<QComboBox*>("IDC_LANGUAGE")->currentIndex(), 1);
  EXPECT_EQ(button(*d, "IDC_REFRESH")->text(), QString::fromUtf8("Обновить"));
}

TEST_F(LanprobeMainWindow, BlinkSendsAndTellsWhateverTheResult) {
  storeLanguage(0);
  auto d = open();
  selectRow(*d, 2);
  QTest::mouseClick(button(*d, "IDC_BLINK"), Qt::LeftButton);
  // The scripted blink reports failure, yet the information message is still shown.
  EXPECT_EQ(network_.calls.back(), "blink 0.0.0.0%eth0 00:08:DC:00:00:30");
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].id, 3012);
  EXPECT_EQ(messages_.shown[0].style, MessageStyle::information);
}

TEST_F(LanprobeMainWindow, PingGetsTheSelectedAddressOnly) {
  auto d = open();
  selectRow(*d, 1);
  QTest::mouseClick(button(*d, "IDC_PING"), Qt::LeftButton);
  EXPECT_EQ(pinger_.addresses, (std::vector<QString>{"10.0.0.10"}));
}

TEST_F(LanprobeMainWindow, SetupUnchangedSendsNothingAndSaysNothing) {
  auto d = open();
  selectRow(*d, 1);
  whenModal([](QWidget* modal) {
    EXPECT_EQ(modal->objectName(), "IDD_NETWORK_PARAMETERS");
    auto* dialog = qobject_cast<NetworkParametersDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->ip(), (Ipv4{10, 0, 0, 10}));
    EXPECT_EQ(dialog->mask(), (Ipv4{255, 255, 0, 0}));
    EXPECT_EQ(dialog->gateway(), (Ipv4{10, 0, 0, 1}));
    QTest::mouseClick(modal->findChild<QPushButton*>("IDOK"), Qt::LeftButton);
  });
  QTest::mouseClick(button(*d, "IDC_SETUP"), Qt::LeftButton);
  EXPECT_TRUE(messages_.shown.empty());
  // Unchanged values give neither a question nor a set call. The single logged call is the first
  // discovery.
  EXPECT_EQ(network_.calls.size(), 1u) << "only the first discovery";
}

TEST_F(LanprobeMainWindow, SetupChangedAsksThenSetsAndShowsTheNewIpAtOnce) {
  storeLanguage(0);
  auto d = open();
  selectRow(*d, 1);
  messages_.answers = {MessageAnswer::yes};
  whenModal([](QWidget* modal) {
    auto* ip = modal->findChild<IpAddressEdit*>("IDC_IP_ADDRESS");
    // The dialog refuses this address and stays open, recording the first message. Only the second
    // OK gets through.
    ip->setAddress({10, 0, 0, 255});  // refused first
    QTest::mouseClick(modal->findChild<QPushButton*>("IDOK"), Qt::LeftButton);
    EXPECT_TRUE(modal->isVisible());
    ip->setAddress({192, 168, 9, 9});
    modal->findChild<IpAddressEdit*>("IDC_DEFAULT_GATEWAY")->setAddress({0, 0, 0, 0});
    QTest::mouseClick(modal->findChild<QPushButton*>("IDOK"), Qt::LeftButton);
  });
  QTest::mouseClick(button(*d, "IDC_SETUP"), Qt::LeftButton);
  EXPECT_EQ(messages_.ids(), (std::vector<int>{3017, 3014, 3013}));
  EXPECT_EQ(messages_.shown[1].style, MessageStyle::question);
  // The mask is left as it was, and the zero gateway is passed on as given.
  EXPECT_EQ(network_.calls.back(), "set 0.0.0.0%eth0 00:08:DC:00:00:10 192.168.9.9 255.255.0.0 0.0.0.0");
  EXPECT_EQ(list(*d)->topLevelItem(1)->text(0), "00:08:DC:00:00:10");
  EXPECT_EQ(list(*d)->topLevelItem(1)->text(1), "192.168.9.9");
  // The stored record is updated at once, with no new discovery, even though the scripted set
  // reports failure.
  EXPECT_EQ(d->devices()[1].ip(), (Ipv4{192, 168, 9, 9}));
  EXPECT_EQ(d->devices()[1].gateway(), Ipv4{});
}

TEST_F(LanprobeMainWindow, SetupAnsweredNoChangesNothing) {
  auto d = open();
  // Row 2 is the 00:08:DC:00:00:30 device at 10.0.0.30.
  selectRow(*d, 2);
  messages_.answers = {MessageAnswer::no};
  whenModal([](QWidget* modal) {
    modal->findChild<IpAddressEdit*>("IDC_IP_ADDRESS")->setAddress({10, 0, 0, 31});
    QTest::mouseClick(modal->findChild<QPushButton*>("IDOK"), Qt::LeftButton);
  });
  // A double click on a row is Setup as well.
  auto* item = list(*d)->topLevelItem(2);
  const QPoint at = list(*d)->visualItemRect(item).center();
  // The single click selects the row first. The double click then opens setup on it.
  QTest::mouseClick(list(*d)->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list(*d)->viewport(), Qt::LeftButton, {}, at);
  // Answering no leaves only the question: no set call and no change to the row.
  EXPECT_EQ(messages_.ids(), (std::vector<int>{3014}));
  EXPECT_EQ(network_.calls.size(), 1u);
  EXPECT_EQ(list(*d)->topLevelItem(2)->text(1), "10.0.0.30");
}

// Builds a 290-byte reply: an 8-byte tag, the MAC at 8, then each byte from 14 on holding its own
// index truncated to 8 bits, so byte 270 holds 14.
PassportReply sampleReply(MacAddress mac) {
  PassportReply r;
  const char tag[] = "WiZnPaSs";
  for (std::size_t i = 0; i < 8; ++i) r.bytes[i] = static_cast<std::uint8_t>(tag[i]);
  for (std::size_t i = 0; i < 6; ++i) r.bytes[8 + i] = mac[i];
  for (std::size_t i = 14; i < 290; ++i) r.bytes[i] = static_cast<std::uint8_t>(i);
  r.arrival = std::chrono::system_clock::now();
  return r;
}

TEST_F(LanprobeMainWindow, PassportOfTheSelectedDeviceIsSaved) {
  storeLanguage(0);
  auto d = open();
  selectRow(*d, 1);
  network_.passport = sampleReply({0x00, 0x08, 0xDC, 0x00, 0x00, 0x10});
  QTemporaryDir folder;
  files_.answer = folder.filePath("out.txt");
  QTest::mouseClick(button(*d, "IDC_PASSPORT"), Qt::LeftButton);
  EXPECT_EQ(network_.calls.back(), "passport-mac 0.0.0.0%eth0 00:08:DC:00:00:10");
  ASSERT_EQ(files_.proposed.size(), 1u);
  EXPECT_TRUE(files_.proposed[0].startsWith("passport_0008DC000010_")) << files_.proposed[0].toStdString();
  // The proposed name must have the same length as the sample, so only the part after the MAC
  // prefix may vary.
  EXPECT_EQ(files_.proposed[0].size(), QString("passport_0008DC000010_20240101000000").size());
  EXPECT_EQ(files_.lastFilter, "Text files (*.txt)");
  EXPECT_EQ(files_.lastSuffix, "txt");
  QFile file(files_.answer);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_EQ(bytes.toStdString(), passportFileText(buildPassportBlock({10, 0, 0, 10}, *network_.passport)));
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(LanprobeMainWindow, PassportWithoutSelectionAsksForTheAddress) {
  storeLanguage(0);
  auto d = open();
  network_.passport = sampleReply({1, 2, 3, 4, 5, 6});
  QTemporaryDir folder;
  files_.answer = folder.filePath("byip.txt");
  whenModal([](QWidget* modal) {
    EXPECT_EQ(modal->objectName(), "IDD_READ_PASSPORT");
    auto* ip = modal->findChild<IpAddressEdit*>("IDC_IP_ADDRESS");
    EXPECT_TRUE(ip->isBlank());
    ip->setAddress({172, 20, 1, 5});
    QTest::mouseClick(modal->findChild<QPushButton*>("IDOK"), Qt::LeftButton);
  });
  QTest::mouseClick(button(*d, "IDC_PASSPORT"), Qt::LeftButton);
  EXPECT_EQ(network_.calls.back(), "passport-ip 0.0.0.0%eth0 172.20.1.5");
  ASSERT_EQ(files_.proposed.size(), 1u);
  // The file name takes its MAC from the reply, since no row is selected.
  EXPECT_TRUE(files_.proposed[0].startsWith("passport_010203040506_"));
  QFile file(files_.answer);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), passportFileText(buildPassportBlock({172, 20, 1, 5}, *network_.passport)));
}

TEST_F(LanprobeMainWindow, PassportCancelledInTheAddressDialogDoesNothing) {
  auto d = open();
  whenModal([](QWidget* modal) { QTest::mouseClick(modal->findChild<QPushButton*>("IDCANCEL"), Qt::LeftButton); });
  QTest::mouseClick(button(*d, "IDC_PASSPORT"), Qt::LeftButton);
  // Cancelling the address dialog sends nothing beyond the first discovery.
  EXPECT_EQ(network_.calls.size(), 1u);
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(LanprobeMainWindow, NoPassportReplyIsReportedAndNoFileAsked) {
  auto d = open();
  // Row 0 is the zero-MAC device. With no scripted passport the read fails, so an error appears
  // and the file chooser is never asked.
  selectRow(*d, 0);
  QTest::mouseClick(button(*d, "IDC_PASSPORT"), Qt::LeftButton);
  EXPECT_EQ(messages_.ids(), (std::vector<int>{3016}));
  EXPECT_EQ(messages_.shown[0].style, MessageStyle::error);
  EXPECT_TRUE(files_.proposed.empty());
}

TEST_F(LanprobeMainWindow, UnwritableFileIsReported) {
  auto d = open();
  selectRow(*d, 0);
  network_.passport = sampleReply({});
  // The folder does not exist, so writing fails after the chooser has answered.
  files_.answer = "/nonexistent-folder-of-lanprobe/p.txt";
  QTest::mouseClick(button(*d, "IDC_PASSPORT"), Qt::LeftButton);
  EXPECT_EQ(messages_.ids(), (std::vector<int>{3019}));
}

TEST_F(LanprobeMainWindow, SaveCancelledWritesNothing) {
  auto d = open();
  selectRow(*d, 0);
  network_.passport = sampleReply({});
  // An empty answer is Cancel. The name is still proposed, but no file is written and no message
  // is shown.
  files_.answer.clear();
  QTest::mouseClick(button(*d, "IDC_PASSPORT"), Qt::LeftButton);
  EXPECT_EQ(files_.proposed.size(), 1u);
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(LanprobeMainWindow, EveryDiscoveryFailingShowsTheAdapterMessage) {
  storeLanguage(1);
  // With every discovery failing, the window shows one message in the stored language and leaves
  // the list empty.
  network_.discoveryWorks = false;
  auto d = open();
  ASSERT_EQ(messages_.ids(), (std::vector<int>{3011}));
  EXPECT_EQ(messages_.shown[0].text, QString::fromUtf8("Сетевой адаптер не установлен или отключен!"));
  EXPECT_EQ(list(*d)->topLevelItemCount(), 0);
}

TEST_F(LanprobeMainWindow, TwoAdaptersTheOneWithDevicesIsChosen) {
  // With several adapters, discovery is keyed by each adapter's own address and interface. Only
  // eth1 finds a device, so it is chosen and used for later operations.
  network_.adapters = {{"eth0", {10, 1, 0, 1}}, {"eth1", {10, 2, 0, 1}}};
  network_.found.clear();
  network_.found["10.2.0.1%eth1"] = {device({0, 8, 0xDC, 0, 0, 1}, {10, 2, 0, 5})};
  auto d = open();
  EXPECT_EQ(d->chosenAdapter(), (LocalAdapter{"eth1", {10, 2, 0, 1}}));
  selectRow(*d, 0);
  d->blinkClicked();
  EXPECT_EQ(network_.calls.back(), "blink 10.2.0.1%eth1 00:08:DC:00:00:01");
}

TEST_F(LanprobeMainWindow, EnterAndEscapeDoNotClose) {
  auto d = open();
  QTest::keyClick(d.get(), Qt::Key_Escape);
  EXPECT_TRUE(d->isVisible());
  QTest::keyClick(d.get(), Qt::Key_Return);
  QTest::keyClick(d.get(), Qt::Key_Enter);
  EXPECT_TRUE(d->isVisible());
  // Neither key closes the window or starts a refresh.
  EXPECT_EQ(network_.calls.size(), 1u);
}

TEST_F(LanprobeMainWindow, PositionIsStoredOnCloseAndRestoredNextTime) {
  // A fresh program name has no stored position, so both values read -1.
  EXPECT_EQ(settings_->left(), -1);
  EXPECT_EQ(settings_->top(), -1);
  {
    auto d = open();
    d->move(123, 77);
    QTest::mouseClick(button(*d, "IDC_CLOSE"), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    // Close hides the dialog with Rejected, and the position is stored as it closes.
    EXPECT_EQ(d->result(), QDialog::Rejected);
  }
  EXPECT_EQ(settings_->left(), 123);
  EXPECT_EQ(settings_->top(), 77);
  // The new dialog takes the stored position when it is built, before it is shown.
  auto again = std::make_unique<MainDialog>(MainDialogServices{network_, messages_, files_, pinger_, *settings_});
  EXPECT_EQ(again->pos(), QPoint(123, 77));
}

}  // namespace
}  // namespace lanprobe::ui
