// The two address dialogs and their IP fields, driven by keys and clicks.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QPushButton>
#include <QTest>

#include "lanprobe/ui/address_dialogs.h"
#include "lanprobe/ui/ip_address_edit.h"
#include "lanprobe/ui/ping_window.h"
#include "lanprobe/ui/tests/gui_support.h"
#include "lanprobe/ui/ui_text.h"

namespace lanprobe::ui {
namespace {

using test::RecordingPresenter;

class LanprobeDialogs : public ::testing::Test {
 protected:
  // test::app provides the application object that every widget in these tests needs.
  void SetUp() override { test::app(); }
};

// Types into whichever octet has the focus, as a person would: the dots move from box to box.
void typeAddress(IpAddressEdit* edit, const QString& text) {
  // The field is cleared first, so earlier contents never mix with the new address. Activation is
  // required because each key is sent to QApplication::focusWidget, which only follows focus
  // inside an active window. An ASSERT here only returns from this helper, not from the test.
  edit->clear();
  QWidget* window = edit->window();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  edit->octet(0)->setFocus();
  for (QChar c : text) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // Each character goes to whichever octet has the focus at that moment, so a '.' really moves
    // the focus to the next box.
    QTest::keyClick(focus, c.toLatin1());
  }
}

TEST_F(LanprobeDialogs, IpFieldTakesDottedInputAndMovesOn) {
  QWidget host;
  auto* edit = new IpAddressEdit(&host);
  host.show();
  typeAddress(edit, "192.168.1.20");
  EXPECT_EQ(edit->address(), (Ipv4{192, 168, 1, 20}));
  // Typing again over a full address must replace all four boxes; the last box ends as "5", not as
  // leftover digits.
  typeAddress(edit, "10.0.0.5");
  EXPECT_EQ(edit->address(), (Ipv4{10, 0, 0, 5}));
  EXPECT_EQ(edit->octet(3)->text(), "5");
}

TEST_F(LanprobeDialogs, IpFieldRefusesOctetsAbove255AndBlankReadsZero) {
  QWidget host;
  auto* edit = new IpAddressEdit(&host);
  host.show();
  edit->octet(0)->setFocus();
  // The third digit would make 300, which is above 255, so it is refused and the box keeps "30".
  QTest::keyClicks(edit->octet(0), "300");
  EXPECT_EQ(edit->octet(0)->text(), "30");
  edit->clear();
  EXPECT_TRUE(edit->isBlank());
  // With all four boxes blank the address reads as 0.0.0.0.
  EXPECT_EQ(edit->address(), Ipv4{});
  edit->setAddress({1, 2, 3, 4});
  EXPECT_EQ(edit->address(), (Ipv4{1, 2, 3, 4}));
  EXPECT_FALSE(edit->isBlank());
}

TEST_F(LanprobeDialogs, NetworkParametersControlsAndCaptions) {
  RecordingPresenter messages;
  NetworkParametersDialog english(messages, UiLanguage::english);
  EXPECT_EQ(english.objectName(), "IDD_NETWORK_PARAMETERS");
  EXPECT_EQ(english.windowTitle(), "Network parameters");
  EXPECT_EQ(english.findChild<QLabel*>("IDC_STATIC_2004")->text(), "IP address");
  EXPECT_EQ(english.findChild<QLabel*>("IDC_STATIC_2006")->text(), "Network mask");
  EXPECT_EQ(english.findChild<QLabel*>("IDC_STATIC_2005")->text(), "Default gateway");
  // Each field carries its numeric control id in the "controlId" property, checked here as 2001,
  // 2002 and 2003.
  EXPECT_EQ(english.findChild<IpAddressEdit*>("IDC_IP_ADDRESS")->property("controlId").toInt(), 2001);
  EXPECT_EQ(english.findChild<IpAddressEdit*>("IDC_NETWORK_MASK")->property("controlId").toInt(), 2002);
  EXPECT_EQ(english.findChild<IpAddressEdit*>("IDC_DEFAULT_GATEWAY")->property("controlId").toInt(), 2003);
  // Rows in the order IP, mask, gateway; OK left of Cancel on one line.
  auto y = [&](const char* name) { return english.findChild<QWidget*>(name)->geometry().top(); };
  EXPECT_LT(y("IDC_IP_ADDRESS"), y("IDC_NETWORK_MASK"));
  EXPECT_LT(y("IDC_NETWORK_MASK"), y("IDC_DEFAULT_GATEWAY"));
  auto* ok = english.findChild<QPushButton*>("IDOK");
  auto* cancel = english.findChild<QPushButton*>("IDCANCEL");
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_EQ(ok->geometry().top(), cancel->geometry().top());
  EXPECT_LT(ok->geometry().left(), cancel->geometry().left());

  NetworkParametersDialog russian(messages, UiLanguage::russian);
  EXPECT_EQ(russian.windowTitle(), QString::fromUtf8("Сетевые настройки"));
  // Images are saved only when the variable names a folder; the assertions do not depend on it.
  if (const char* folder = std::getenv("LANPROBE_TEST_SCREENSHOT_DIR")) {
    russian.setValues({10, 0, 0, 7}, {255, 255, 255, 0}, {10, 0, 0, 1});
    russian.grab().save(QString::fromLocal8Bit(folder) + "/network-parameters.png");
    PassportAddressDialog passport(messages, UiLanguage::english);
    passport.grab().save(QString::fromLocal8Bit(folder) + "/read-passport.png");
  }
  EXPECT_EQ(russian.findChild<QLabel*>("IDC_STATIC_2004")->text(), QString::fromUtf8("IP адрес"));
  EXPECT_EQ(russian.findChild<QLabel*>("IDC_STATIC_2005")->text(), QString::fromUtf8("Шлюз по умолчанию"));
  // Cancel keeps its English text in the Russian dialog.
  EXPECT_EQ(russian.findChild<QPushButton*>("IDCANCEL")->text(), "Cancel");
}

TEST_F(LanprobeDialogs, NetworkParametersRefusesUnusableIpAndStaysOpen) {
  for (const char* bad : {"10.0.0.0", "10.0.0.255", "127.0.0.1", "224.0.0.1", "0.1.2.3", ""}) {
    RecordingPresenter messages;
    NetworkParametersDialog dialog(messages, UiLanguage::russian);
    dialog.setValues({10, 0, 0, 7}, {255, 255, 255, 0}, {10, 0, 0, 1});
    dialog.show();
    typeAddress(dialog.findChild<IpAddressEdit*>("IDC_IP_ADDRESS"), bad);
    QTest::mouseClick(dialog.findChild<QPushButton*>("IDOK"), Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1u) << bad;
    EXPECT_EQ(messages.shown[0].id, msgInvalidIp);
    EXPECT_EQ(messages.shown[0].text, QString::fromUtf8("Недопустимый IP адрес!"));
    EXPECT_EQ(messages.shown[0].style, MessageStyle::error);
    EXPECT_TRUE(dialog.isVisible()) << bad;
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
}

TEST_F(LanprobeDialogs, NetworkParametersTakesAnyMaskAndGateway) {
  RecordingPresenter messages;
  NetworkParametersDialog dialog(messages, UiLanguage::english);
  dialog.setValues({10, 0, 0, 7}, {255, 255, 255, 0}, {10, 0, 0, 1});
  dialog.show();
  typeAddress(dialog.findChild<IpAddressEdit*>("IDC_IP_ADDRESS"), "172.16.0.9");
  typeAddress(dialog.findChild<IpAddressEdit*>("IDC_NETWORK_MASK"), "0.0.0.0");
  typeAddress(dialog.findChild<IpAddressEdit*>("IDC_DEFAULT_GATEWAY"), "0.0.0.0");
  QTest::mouseClick(dialog.findChild<QPushButton*>("IDOK"), Qt::LeftButton);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.ip(), (Ipv4{172, 16, 0, 9}));
  EXPECT_EQ(dialog.mask(), Ipv4{});
  EXPECT_EQ(dialog.gateway(), Ipv4{});
}

// Cancel closes the dialog without any confirmation or message.
TEST_F(LanprobeDialogs, NetworkParametersCancelAsksNothing) {
  RecordingPresenter messages;
  NetworkParametersDialog dialog(messages, UiLanguage::english);
  dialog.show();
  QTest::mouseClick(dialog.findChild<QPushButton*>("IDCANCEL"), Qt::LeftButton);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(LanprobeDialogs, PassportAddressDialogNoteTitleAndValidation) {
  RecordingPresenter messages;
  PassportAddressDialog dialog(messages, UiLanguage::english);
  EXPECT_EQ(dialog.objectName(), "IDD_READ_PASSPORT");
  EXPECT_EQ(dialog.windowTitle(), "Read device passport");
  EXPECT_EQ(dialog.findChild<QLabel*>("IDC_STATIC_2008")->text(),
            "Use this option if device is not connected \ndirectly to LAN and not shows up in the list.");
  auto* field = dialog.findChild<IpAddressEdit*>("IDC_IP_ADDRESS");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isBlank()) << "opens with an empty address";
  dialog.show();
  // A blank address fails validation, so the dialog shows the invalid-IP message and stays open.
  QTest::mouseClick(dialog.findChild<QPushButton*>("IDOK"), Qt::LeftButton);
  EXPECT_EQ(messages.ids(), (std::vector<int>{msgInvalidIp}));
  EXPECT_TRUE(dialog.isVisible());
  typeAddress(field, "10.77.1.20");
  // Unlike the main window, this dialog accepts on Return.
  QTest::keyClick(&dialog, Qt::Key_Return);  // Enter is OK here
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.ip(), (Ipv4{10, 77, 1, 20}));
  // The count is still 1, the earlier invalid-IP message, so the valid address added none.
  EXPECT_EQ(messages.shown.size(), 1u);

  PassportAddressDialog russian(messages, UiLanguage::russian);
  EXPECT_EQ(russian.windowTitle(), QString::fromUtf8("Получение паспорта устройства"));
}

TEST_F(LanprobeDialogs, PingWindowRunsTheProgramWithTheAddressAsItsOnlyArgument) {
  // /bin/echo stands in for ping: what it prints is exactly the argument list it was given.
  auto* window = new PingWindow("10.77.1.20", nullptr, "/bin/echo");
  QSignalSpy finished(&window->process(), &QProcess::finished);
  window->show();
  // Waiting for finished ensures the process has exited. processEvents then delivers any output
  // still queued for the window before its text is read.
  ASSERT_TRUE(finished.wait(5000));
  QApplication::processEvents();
  const QString shown = window->findChild<QPlainTextEdit*>("PingOutput")->toPlainText();
  EXPECT_TRUE(shown.startsWith("10.77.1.20\n")) << shown.toStdString();
  EXPECT_EQ(window->process().arguments(), QStringList{"10.77.1.20"});
  // WA_DeleteOnClose frees the window, so the test does not delete it.
  window->close();  // deletes itself
}

TEST_F(LanprobeDialogs, SaveFilterInQtsForm) {
  // When the label already contains its pattern in brackets, only the label is kept. Otherwise the
  // pattern is added in brackets, and pairs are joined with ";;", as in "Texts (*.txt);;All
  // (*.*)".
  EXPECT_EQ(qtFilterFromPairs("Text files (*.txt)|*.txt||"), "Text files (*.txt)");
  EXPECT_EQ(qtFilterFromPairs(text(msgSaveFilter, UiLanguage::russian)), QString::fromUtf8("Tекстовые файлы (*.txt)"));
  EXPECT_EQ(qtFilterFromPairs("Texts|*.txt|All|*.*||"), "Texts (*.txt);;All (*.*)");
}

}  // namespace
}  // namespace lanprobe::ui
