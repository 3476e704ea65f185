// The main windows of Muxdesk and Setbench, created for real in this process (offscreen) against
// chassis-sim: the session, the shown module number, the command-line rules, the log lines, the
// message panel and the top-level exception handler.
#include <gtest/gtest.h>

#include <ostream>

#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <stdexcept>

#include "frame/wait.h"
#include "muxdesk/desk_application.h"
#include "tests/gui_application.h"
#include "muxdesk/form_asi.h"
#include "muxdesk/message_panel.h"
#include "setbench/ui/device_ready.h"
#include "tests/sim_process.h"

namespace orv {
namespace {

using test::BoxCloser;
using test::ChassisSim;
using test::PrivateWorld;
using test::readFile;
using test::waitFor;

// Each fixture's SetUp calls this, so the application object exists before any window below is
// built.
DeskApplication& application() { return test::offscreenApplication("gui_windows_test", true); }

// Each test gets its own PrivateWorld, so the Muxdesk and Setbench data roots and the logs read
// back from them belong to that test alone.
class GuiWindows : public ::testing::Test {
 protected:
  void SetUp() override { application(); }
  PrivateWorld world;

  CommandLine commandLine(std::vector<std::string> params) {
    CommandLine cl;
    cl.args.push_back("muxdesk");
    for (auto& p : params) cl.args.push_back(std::move(p));
    return cl;
  }
  // The data root sits under the test's world, which is why muxdeskLog reads
  // muxdesk/Table_PSI/Log/Report_log.txt.
  MuxdeskStart muxdeskStart(std::vector<std::string> params) {
    MuxdeskStart start;
    start.commandLine = commandLine(std::move(params));
    start.dataRoot = world.path("muxdesk").toStdString();
    return start;
  }
  // The log separates its lines with "\r\n", so the searches below match on those two characters.
  std::string muxdeskLog() { return readFile(world.path("muxdesk/Table_PSI/Log/Report_log.txt")); }
  std::string setbenchLog() { return readFile(world.path("setbench/Log/Report_log.txt")); }

  // The picture of a window for a person to look at, when ORV_GRAB_DIR names a folder.
  static void grab(QWidget& window, const char* name) {
    // When the variable is unset or empty, nothing is saved, so ordinary runs write no pictures.
    const QByteArray dir = qgetenv("ORV_GRAB_DIR");
    if (dir.isEmpty()) return;
    window.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
};

TEST_F(GuiWindows, MuxdeskLogsInAndShowsTheModuleNumber) {
  ChassisSim sim;
  ASSERT_TRUE(sim.running());
  // Logs into slot 1 of the default chassis.
  TForm_ASI window(muxdeskStart({"127.0.0.1", sim.port(), "1", "operator", "orv"}));
  // create() runs the session before the window is shown; only after Connected do the session
  // fields hold the taken bus and the shown module number.
  EXPECT_EQ(window.create(), TForm_ASI::Outcome::Connected);
  EXPECT_FALSE(window.closeRequested());
  EXPECT_TRUE(window.session().busTaken);
  EXPECT_EQ(window.session().shownModuleNumber, "1");
  window.show();
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));

  auto* number = window.findChild<QLabel*>("ModuleNumber");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->text(), "1");
  EXPECT_EQ(window.statusPanelText(1), "1");
  // The captions are compared letter for letter with the text the window shows.
  EXPECT_EQ(window.statusPanelText(0), "System adress");
  // The default chassis holds a remultiplexer in slot 1: its label and rate limit are shown.
  ASSERT_TRUE(window.module().has_value());
  EXPECT_FALSE(window.module()->typeLabel.empty());
  EXPECT_EQ(window.statusPanelText(3).toStdString(), window.module()->typeLabel);
  EXPECT_EQ(window.findChild<QLabel*>("ModuleLabel")->text().toStdString(), window.module()->typeLabel);
  EXPECT_EQ(window.findChild<QLabel*>("RateLimitLabel")->text(), "Limit of speed 49.79 Mbit");
  // The firmware register of the simulated module (software 6, hardware 1) and its eight inputs.
  EXPECT_EQ(window.findChild<QLabel*>("FirmwareLabel")->text(), "Altera -v 6.0 ,harfd -v 1.0");
  // Slot 1's module shows all eight input indicators; the next test checks other counts per slot.
  for (int i = 1; i <= 8; ++i)
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("InputIndicator%1").arg(i))->isVisible()) << i;
  EXPECT_EQ(window.windowTitle(), "Input streams(ASI)  processing  v1.50.10");
  // After the login the scan and the previous-scan items are open; the other two wait.
  const std::pair<const char*, bool> items[] = {{"N3", true}, {"N1", true}, {"N5", false}, {"N4", false}};
  for (auto [name, enabled] : items) {
    auto* item = window.findChild<QAction*>(name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(item->isEnabled(), enabled) << name;
  }
  // The label is compared with the reporter's message 85 rather than a literal, so the check holds
  // whatever that message reads.
  EXPECT_EQ(window.findChild<QLabel*>("Label36")->text().toStdString(), window.reporter().message(85));
  EXPECT_NE(window.findChild<QProgressBar*>("ProgressBar1"), nullptr);
  EXPECT_NE(window.findChild<QStatusBar*>("StatusBar1"), nullptr);
  grab(window, "muxdesk");

  const std::string log = muxdeskLog();
  EXPECT_NE(log.find("\r\nInput streams(ASI)  processing  v1.50.10, data load-"), std::string::npos);
  EXPECT_NE(log.find("\r\n**Запуск настроек конвертора**"), std::string::npos);
  // The host, port, slot and user are logged, and the fifth argument is replaced by ***.
  EXPECT_NE(log.find(" 127.0.0.1 " + sim.port() + " 1 operator ***"), std::string::npos);
  // These two searches make sure the fifth argument appears neither at the end of a log line nor
  // after a space.
  EXPECT_EQ(log.find("orv\r"), std::string::npos);
  EXPECT_EQ(log.find(" orv"), std::string::npos);
  // The closing line is written when the window closes, so the log is read again after close().
  window.close();
  EXPECT_NE(muxdeskLog().find("\nПриложение завершено"), std::string::npos);
}

// Every module of the default chassis, as the window shows it after the login.
TEST_F(GuiWindows, MuxdeskShowsEachModuleOfTheDefaultChassis) {
  // One row per slot: the slot text, whether create() connects, how many input indicators are
  // visible, and whether the rate-limit and firmware labels carry their usual prefixes. Slot 8
  // connects but shows neither; slot 9 does not connect.
  const struct {
    const char* slot;
    bool connected;
    int inputs;         // visible input indicators
    bool rateAndFirmware;
  } cases[] = {{"1", true, 8, true},  {"2", true, 4, true},  {"4", true, 2, true},   {"5", true, 2, true},
               {"6", true, 2, true},  {"7", true, 2, true},  {"8", true, 0, false},  // transmodulator
               {"9", false, 0, false}};                                                // unknown type
  // A single simulator serves every case, and each case opens a fresh window against it.
  ChassisSim sim;
  ASSERT_TRUE(sim.running());
  for (const auto& c : cases) {
    // Failures inside the loop name the slot they came from.
    SCOPED_TRACE(c.slot);
    TForm_ASI window(muxdeskStart({"127.0.0.1", sim.port(), c.slot, "operator", "orv"}));
    const auto outcome = window.create();
    EXPECT_EQ(outcome == TForm_ASI::Outcome::Connected, c.connected);
    // Without a connection, the module number label reads "***" and the window is never shown.
    if (!c.connected) {
      EXPECT_EQ(window.findChild<QLabel*>("ModuleNumber")->text(), "***");
      continue;
    }
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    EXPECT_EQ(window.findChild<QLabel*>("ModuleNumber")->text(), c.slot);
    EXPECT_FALSE(window.findChild<QLabel*>("ModuleLabel")->text().isEmpty());
    EXPECT_EQ(window.findChild<QLabel*>("RateLimitLabel")->text().startsWith("Limit of speed "), c.rateAndFirmware);
    EXPECT_EQ(window.findChild<QLabel*>("FirmwareLabel")->text().startsWith("Altera -v "), c.rateAndFirmware);
    // Counts how many of the eight indicators are visible, so the total can be compared with the
    // case's input count.
    int visible = 0;
    for (int i = 1; i <= 8; ++i)
      visible += window.findChild<QLabel*>(QStringLiteral("InputIndicator%1").arg(i))->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, c.inputs);
    window.close();
  }
}

// No simulator is started and create() is never called, so only the captions set while the windows
// are constructed are checked, in each language.
TEST_F(GuiWindows, CaptionsFollowTheInterfaceLanguage) {
  struct Case {
    UiLanguage language;
    const char* muxdeskCaption;
    const char* scanItem;
    const char* statusCaption;
    const char* setbenchCaption;
  } cases[] = {{UiLanguage::English, "Input streams(ASI)  processing  v1.50.10", "Scan tables(PSI) on input streams",
                "System adress", "Setting DVB convertors(v1.05 build 7 )"},
               {UiLanguage::Russian, "Обработка входных потоков(ASI)  v1.50.10",
                "Сканирование таблиц(PSI) входных потоков", "Адрес в системе",
                "Установки DVB устройств (v1.05 сборка 7 )"}};
  for (const Case& c : cases) {
    // Four parameters are enough here because no session is attempted.
    MuxdeskStart start = muxdeskStart({"127.0.0.1", "1", "1", "operator"});
    start.language = c.language;
    TForm_ASI window(start);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8(c.muxdeskCaption));
    EXPECT_EQ(window.findChild<QAction*>("N3")->text(), QString::fromUtf8(c.scanItem));
    EXPECT_EQ(window.statusPanelText(0), QString::fromUtf8(c.statusCaption));
    SetbenchStart bench;
    bench.language = c.language;
    // The build text "7" reappears inside the Setbench caption as "build 7 ".
    bench.build = "7";
    TForm_Twiks twiks(bench);
    EXPECT_EQ(twiks.windowTitle(), QString::fromUtf8(c.setbenchCaption));
  }
}

// Three parameters are too few. create() closes the window without a box (BoxCloser would record
// one), and no link is opened. The log keeps the command line as given, followed by the
// bad-command entry, and the event log is left closed.
TEST_F(GuiWindows, MuxdeskRefusesAShortCommandLineSilently) {
  BoxCloser boxes;
  TForm_ASI window(muxdeskStart({"127.0.0.1", "7000", "1"}));
  EXPECT_EQ(window.create(), TForm_ASI::Outcome::Closed);
  EXPECT_TRUE(window.closeRequested());
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_FALSE(window.link().isOpen());
  const std::string log = muxdeskLog();
  // The logged command line ends with two spaces after its last parameter.
  EXPECT_NE(log.find("\r\n**Параметры командной строки**\r\n>muxdesk 127.0.0.1 7000 1  "), std::string::npos);
  EXPECT_NE(log.find(kBadCommandLineEntry), std::string::npos);
  EXPECT_FALSE(window.eventLog().isOpen());
}

// The outcome expected from create() for one failing session. loggedProblem is the text after
// "!!!" in the log and in the message box; unreachableLine says whether the server-unreachable
// entry must be logged.
struct MuxdeskFailure {
  const char* name;
  QStringList simFlags;
  bool serverDown;
  std::string slot;
  TForm_ASI::Outcome outcome;
  const char* loggedProblem;  // the "!!!" line, empty when none
  bool unreachableLine;
};

// Test names and ctest's listing show the case's name, not the bytes of the case.
void PrintTo(const MuxdeskFailure& c, std::ostream* os) { *os << c.name; }

// Inherits GuiWindows, so every parameter case also gets its own private world and log.
class MuxdeskSessionFailures : public GuiWindows, public ::testing::WithParamInterface<MuxdeskFailure> {};

TEST_P(MuxdeskSessionFailures, EndAsTheSessionSays) {
  const MuxdeskFailure& c = GetParam();
  BoxCloser boxes;
  // This port stays in use only when the case wants no server at all.
  std::string port = "1";  // nothing listens on port 1
  std::unique_ptr<ChassisSim> sim;
  if (!c.serverDown) {
    // The case's flags go to the simulator, making it answer as that case needs.
    sim = std::make_unique<ChassisSim>(c.simFlags);
    ASSERT_TRUE(sim->running());
    port = sim->port();
  }
  TForm_ASI window(muxdeskStart({"127.0.0.1", port, c.slot, "operator", "orv"}));
  EXPECT_EQ(window.create(), c.outcome);
  const std::string log = muxdeskLog();
  // A non-empty first character means the case expects a problem line.
  if (*c.loggedProblem) {
    EXPECT_NE(log.find(std::string("\r\n!!!") + c.loggedProblem), std::string::npos) << log;
    // The window is not shown yet, so the report went to a standard message box.
    ASSERT_FALSE(boxes.seen.empty());
    // The box shows the problem text without the "!!!" prefix but with its trailing space.
    EXPECT_EQ(boxes.seen.front().text.toStdString(), c.loggedProblem);
  } else {
    EXPECT_EQ(log.find("\r\n!!!"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find(kServerUnreachableEntry) != std::string::npos, c.unreachableLine) << log;
  // A close is requested only when the outcome is Closed; in the Unconnected case the window stays
  // open.
  EXPECT_EQ(window.closeRequested(), c.outcome == TForm_ASI::Outcome::Closed);
}

// The name lambda turns each case's name into the test name suffix, so those names must be unique
// and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, MuxdeskSessionFailures,
    ::testing::Values(
        MuxdeskFailure{"ServerDown", {}, true, "1", TForm_ASI::Outcome::Closed, "Server not running ", true},
        MuxdeskFailure{"DeviceFailureOnConfig", {"--result", "CFG_GET:3"}, false, "1", TForm_ASI::Outcome::Closed,
                       "Device Fauilure ", true},
        MuxdeskFailure{"TimeOutOnLogin", {"--result", "NCMD_LOGIN_TRY:103"}, false, "1", TForm_ASI::Outcome::Closed,
                       "Read Data Time Out ", true},
        // "01" names slot 1, but the module answers as "1": the window stays, unconnected.
        MuxdeskFailure{"SlotTextDiffers", {}, false, "01", TForm_ASI::Outcome::Unconnected, "", false},
        // An empty slot has no module record of the needed size: nothing to connect.
        MuxdeskFailure{"EmptySlot", {}, false, "9", TForm_ASI::Outcome::Closed, "", true}),
    [](const auto& p) { return std::string(p.param.name); });

// The window is shown without a session, and the log is opened by hand so that logged reports can
// be checked.
TEST_F(GuiWindows, MessagePanelShowsEachKindInItsColoursAndWaits) {
  TForm_ASI window(muxdeskStart({"127.0.0.1", "1", "1", "operator"}));
  window.show();
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
  MessagePanel* panel = window.messagePanel();
  ASSERT_EQ(panel->objectName(), "Panel2");
  window.eventLog().openLog(world.path("muxdesk/Table_PSI/Log").toStdString());

  // Per message kind: the expected title colour, the icon index, whether a "!!!" line is logged,
  // and whether the reporter's abort flag is set afterward. Only Error sets the flag; only Error
  // and Warning are logged.
  struct Case {
    MessageKind kind;
    QColor colour;
    int icon;
    bool logged;
    bool abortAfter;
  } cases[] = {{MessageKind::Error, QColor(0xDE, 0x4D, 0x06), 1, true, true},
               {MessageKind::Information, QColor(0x00, 0xFF, 0x00), 0, false, false},
               {MessageKind::Warning, QColor(0xFF, 0xFF, 0x00), 2, true, false}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case reports a different text, so the log search finds only that case's line.
    const std::string text = "message " + std::to_string(n++);
    bool sawPanel = false;
    QColor colour;
    // The panel holds the report until its close button is pressed.
    QTimer::singleShot(50, [&] {
      sawPanel = panel->isVisible();
      colour = panel->titleColour();
      panel->findChild<QPushButton*>("BitBtn2")->click();
    });
    window.reporter().reportMessage("title", text, c.kind);
    EXPECT_TRUE(sawPanel) << text;
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(colour, c.colour) << text;
    EXPECT_EQ(panel->shownIconIndex(), c.icon) << text;
    EXPECT_EQ(panel->titleText(), "title");
    EXPECT_EQ(panel->messageText().toStdString(), text);
    EXPECT_EQ(window.reporter().abortFlag().load(), c.abortAfter) << text;
    // An error also closes the build item, empties the progress bar and writes "..." as status.
    if (c.kind == MessageKind::Error) {
      // Status panel 4 reads "..." after an error.
      EXPECT_EQ(window.statusPanelText(4), "...");
    }
    EXPECT_EQ(readFile(world.path("muxdesk/Table_PSI/Log/Report_log.txt")).find("\r\n!!!" + text) != std::string::npos,
              c.logged)
        << text;
  }
}

TEST_F(GuiWindows, MessagePanelConfirmAndCancelAnswer) {
  TForm_ASI window(muxdeskStart({"127.0.0.1", "1", "1", "operator"}));
  window.show();
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
  MessagePanel* panel = window.messagePanel();
  // Button1 must answer true and Button2 false. Each click is made by a timer while showAndWait is
  // still waiting.
  const std::pair<const char*, bool> answers[] = {{"Button1", true}, {"Button2", false}};
  for (auto [button, expected] : answers) {
    QTimer::singleShot(50, [&] { panel->findChild<QPushButton*>(button)->click(); });
    EXPECT_EQ(panel->showAndWait("Scan stream ", "question", MessageKind::Information,
                                 MessagePanel::Buttons::ConfirmCancel),
              expected)
        << button;
  }
}

// Compared with the Muxdesk panel's kinds above (Error 1, Information 0, Warning 2), the Setbench
// style maps Error to 0, Warning to 1 and Information to 2, and gives Error its own title colour.
TEST_F(GuiWindows, SetbenchStyleUsesItsOwnColoursAndIcons) {
  const MessagePanelStyle style = MessagePanelStyle::setbench();
  EXPECT_EQ(style.kinds[static_cast<int>(MessageKind::Information)].iconIndex, 2);
  EXPECT_EQ(style.kinds[static_cast<int>(MessageKind::Error)].iconIndex, 0);
  EXPECT_EQ(style.kinds[static_cast<int>(MessageKind::Warning)].iconIndex, 1);
  EXPECT_EQ(style.kinds[static_cast<int>(MessageKind::Error)].titleColour, QColor(0xFF, 0x00, 0x00));
}

// The window is never shown, so the report goes to a standard message box, which BoxCloser
// records. The "!!!" line is written to the log all the same.
TEST_F(GuiWindows, HiddenWindowReportsInAMessageBoxAndStillLogs) {
  BoxCloser boxes;
  TForm_ASI window(muxdeskStart({"127.0.0.1", "1", "1", "operator"}));
  window.eventLog().openLog(world.path("muxdesk/Table_PSI/Log").toStdString());
  window.reporter().reportMessage("Init Device", "warned while hidden", MessageKind::Warning);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "Init Device");
  EXPECT_EQ(boxes.seen[0].text, "warned while hidden");
  EXPECT_EQ(boxes.seen[0].icon, static_cast<int>(QMessageBox::Warning));
  EXPECT_NE(muxdeskLog().find("\r\n!!!warned while hidden"), std::string::npos);
}

// For each case, an exception thrown during event delivery must reach the display callback and be
// logged as a "!!!" line, and the log must then be closed. A std::exception shows its what() text;
// any other thrown value shows an empty string and logs "...Unknow".
TEST_F(GuiWindows, ExceptionInAHandlerIsShownLoggedAndTheLogClosed) {
  DeskApplication& app = application();
  std::vector<std::string> shown;
  app.setExceptionDisplay([&](const std::string& text) { shown.push_back(text); });

  struct Thrower : QObject {
    bool known = true;
    // Only User events throw; every other event goes to QObject, so the object otherwise behaves
    // as usual.
    bool event(QEvent* e) override {
      if (e->type() != QEvent::User) return QObject::event(e);
      if (known) throw std::runtime_error("bad table");
      throw 42;
    }
  } thrower;
  const std::pair<bool, const char*> cases[] = {{true, "\r\n!!!Exeption in Appbad table"},
                                                 {false, "\r\n!!!Exeption in App...Unknow"}};
  for (auto [known, line] : cases) {
    // A fresh log is needed for each case because the handler closes the one it wrote to.
    EventLog log;
    log.openLog(world.path("muxdesk/Table_PSI/Log").toStdString());
    app.setExceptionLog(&log);
    thrower.known = known;
    // The throw happens inside processEvents, so the test only continues if the application
    // catches it there.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    EXPECT_NE(muxdeskLog().find(line), std::string::npos) << line;
    EXPECT_FALSE(log.isOpen());
    // The handler's log pointer is cleared before this case's log goes out of scope.
    app.setExceptionLog(nullptr);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"bad table", ""}));
  // Removes the test's display callback, since the lambda captures a local vector.
  app.setExceptionDisplay({});
}

// Setbench.

SetbenchStart setbenchStart(const PrivateWorld& world, std::vector<std::string> params) {
  // Setbench's arguments start with "setbench". Its data root is world/setbench, where setbenchLog
  // finds Log/Report_log.txt.
  SetbenchStart start;
  start.commandLine.args.push_back("setbench");
  for (auto& p : params) start.commandLine.args.push_back(std::move(p));
  start.dataRoot = world.path("setbench").toStdString();
  return start;
}

TEST_F(GuiWindows, SetbenchShowsDeviceReadyThenTheMainWindowWithTheModuleNumber) {
  // The server's result 1 is Setbench's busy answer.
  ChassisSim sim({"--result", "CFG_GET:1:2"});
  ASSERT_TRUE(sim.running());
  TDeviceReady ready(setbenchStart(world, {"127.0.0.1", sim.port(), "1", "operator", "orv"}));
  ready.show();
  // Read straight after show(), before the wait lets any session step run.
  EXPECT_EQ(ready.text(), "Connect to device");
  ASSERT_TRUE(waitFor([&] { return ready.mainWindow() && ready.mainWindow()->isVisible(); }));
  TForm_Twiks* twiks = ready.mainWindow();
  EXPECT_EQ(twiks->objectName(), "TForm_Twiks");
  // Once the main window is up, the ready dialog is hidden and its timer is stopped.
  EXPECT_FALSE(ready.isVisible());
  EXPECT_FALSE(ready.timerActive());
  EXPECT_EQ(ready.text(), "Connect OK...");
  // The slot parameter "1" arrives as the integer module number.
  EXPECT_EQ(twiks->moduleNumber(), 1);
  EXPECT_TRUE(twiks->busTaken());
  EXPECT_EQ(twiks->statusPanelText(0), "Device");
  // Panel 1 shows the module's label once it is identified.
  EXPECT_FALSE(twiks->identification().type.label.empty());
  EXPECT_EQ(twiks->statusPanelText(1).toStdString(), twiks->identification().type.label);
  EXPECT_TRUE(twiks->windowTitle().startsWith("Setting DVB convertors(v1.05 build "));
  // Two busy answers to the module record moved the gauge twice.
  EXPECT_EQ(twiks->findChild<QProgressBar*>("CGauge1")->value(), 2);
  grab(*twiks, "setbench");
  const std::string log = setbenchLog();
  EXPECT_NE(log.find(" 127.0.0.1 " + sim.port() + " 1 operator ***"), std::string::npos);
  EXPECT_EQ(log.find(" orv"), std::string::npos);
}

// Unlike Muxdesk's silent refusal, Setbench shows a Critical box titled "Init device". The main
// window object still exists, but its link is never opened.
TEST_F(GuiWindows, SetbenchRefusesAShortCommandLineWithABox) {
  BoxCloser boxes;
  TDeviceReady ready(setbenchStart(world, {"127.0.0.1", "7000", "1"}));
  ready.show();
  ASSERT_TRUE(waitFor([&] { return ready.terminated(); }));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "Invalid parametr in cmd line");
  EXPECT_EQ(boxes.seen[0].title, "Init device");
  EXPECT_EQ(boxes.seen[0].icon, static_cast<int>(QMessageBox::Critical));
  EXPECT_NE(setbenchLog().find(kBadCommandLineEntry), std::string::npos);
  EXPECT_FALSE(ready.mainWindow()->link().isOpen());
}

// One failing Setbench session: the flags for the simulator and the box it must end with. An empty
// boxText means the program ends with no box.
struct SetbenchFailure {
  const char* name;
  bool serverDown;
  QStringList simFlags;
  const char* boxTitle;
  const char* boxText;  // empty: the program ends without a box
};

// Test names and ctest's listing show the case's name, not the bytes of the case.
void PrintTo(const SetbenchFailure& c, std::ostream* os) { *os << c.name; }

class SetbenchSessionFailures : public GuiWindows, public ::testing::WithParamInterface<SetbenchFailure> {};

TEST_P(SetbenchSessionFailures, ShowTheirMessageAndEnd) {
  const SetbenchFailure& c = GetParam();
  BoxCloser boxes;
  std::unique_ptr<ChassisSim> sim;
  std::string port = "1";
  if (!c.serverDown) {
    sim = std::make_unique<ChassisSim>(c.simFlags);
    ASSERT_TRUE(sim->running());
    port = sim->port();
  }
  TDeviceReady ready(setbenchStart(world, {"127.0.0.1", port, "1", "operator", "orv"}));
  ready.show();
  ASSERT_TRUE(waitFor([&] { return ready.terminated(); }));
  // In every case the main window is never shown, whether or not a box appears.
  EXPECT_FALSE(ready.mainWindow()->isVisible());
  if (*c.boxText) {
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title.toStdString(), c.boxTitle);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), c.boxText);
  } else {
    EXPECT_TRUE(boxes.seen.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetbenchSessionFailures,
    ::testing::Values(
        SetbenchFailure{"ServerDown", true, {}, "Connect error\r\nNessesary reload software", "Server no run"},
        SetbenchFailure{"DeviceFailure", false, {"--result", "CFG_GET:3"}, "Module identification :-", "Device broken"},
        SetbenchFailure{"WrongFormat", false, {"--result", "CFG_GET:2"}, "Init device", "Command format fault"},
        SetbenchFailure{"CommandFailed", false, {"--result", "NCMD_LOGIN_TRY:101"}, "Init device", "Command not make"},
        SetbenchFailure{"DeviceOffline", false, {"--result", "CFG_GET:102"}, "Init device", "Device offline"},
        SetbenchFailure{"LoginLinkLost", false,
                        {"--close-after", "NCMD_LOGIN_TRY:1"},
                        "Init device",
                        "Нарушение параметров INet.Socket error_NCMD_LOGIN_TRY"},
        SetbenchFailure{"ShortRecord", false, {"--result", "CFG_GET:0"}, "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The server accepts connections but never answers, so the ready dialog, built with its own timing
// values, must end by itself showing "Device fault".
TEST_F(GuiWindows, DeviceReadyGivesUpWhenTheServerNeverAnswers) {
  QTcpServer silent;  // accepts and never answers
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  DeviceReadyTiming timing{10, 6, 12, 10, 10};
  TDeviceReady ready(
      setbenchStart(world, {"127.0.0.1", std::to_string(silent.serverPort()), "1", "operator", "orv"}), timing);
  ready.show();
  auto* cancel = ready.findChild<QPushButton*>("SpeedButton1");
  bool cancelShown = false;
  ASSERT_TRUE(waitFor([&] {
    // Latches the first time the cancel button is seen, because it may be hidden again by the time
    // the dialog has ended.
    cancelShown = cancelShown || cancel->isVisible();
    return ready.terminated();
  }));
  EXPECT_TRUE(cancelShown);
  EXPECT_EQ(ready.text(), "Device fault");
  EXPECT_FALSE(ready.timerActive());
  EXPECT_FALSE(ready.mainWindow()->isVisible());
}

TEST_F(GuiWindows, DeviceReadyCancelEndsTheProgram) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  // The third timing value here is far larger than in the test above, and the dialog must end
  // through the click.
  DeviceReadyTiming timing{10, 2, 100000, 10, 10};
  TDeviceReady ready(
      setbenchStart(world, {"127.0.0.1", std::to_string(silent.serverPort()), "1", "operator", "orv"}), timing);
  ready.show();
  auto* cancel = ready.findChild<QPushButton*>("SpeedButton1");
  // The session waits for the silent server further down the stack; the operator's click comes
  // through the events it processes meanwhile.
  bool clicked = false;
  QTimer operatorHand;
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    // The guard makes sure the button is clicked once only, even though the timer keeps firing
    // until the dialog ends.
    if (!clicked && cancel->isVisible()) {
      clicked = true;
      cancel->click();
    }
  });
  operatorHand.start(10);
  ASSERT_TRUE(waitFor([&] { return ready.terminated(); }));
  EXPECT_TRUE(clicked);
  // A cancel ends the dialog with "Cancel by user" and stops its timer.
  EXPECT_EQ(ready.text(), "Cancel by user");
  EXPECT_FALSE(ready.timerActive());
}

}  // namespace
}  // namespace orv
