// A start from the desktop menu: Muxdesk and Setbench without arguments ask for the connection in
// a dialog, remember it without the password, and then start as with the command line; with one
// to three arguments they still end on the bad command line. The dialog is driven in this process
// (offscreen) against chassis-sim; the programs' own entry points run as processes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <functional>
#include <optional>

#include "frame/wait.h"
#include "muxdesk/connect_dialog.h"
#include "muxdesk/desk_application.h"
#include "tests/gui_application.h"
#include "muxdesk/form_asi.h"
#include "orv_version.h"
#include "tests/sim_process.h"

namespace orv {
namespace {

using test::binPath;
using test::ChassisSim;
using test::PrivateWorld;
using test::readFile;
using test::waitFor;

constexpr const char* kAskingLine = "no command line: asking for the connection";

// SetUp calls this before each test, so every dialog and window below is built only once the
// shared offscreen DeskApplication exists.
DeskApplication& application() { return test::offscreenApplication("gui_connect_test", true); }

// Runs `answer` on the connection dialog once it is shown as the modal window.
class DialogAnswer {
 public:
  // The timer ticks every 20 ms, but only while an event loop runs, such as the one the modal
  // dialog runs inside askConnection. The first tick that finds a ConnectDialog as the active
  // modal widget runs answer once. Tests check answered afterwards to know that the dialog was
  // really shown.
  explicit DialogAnswer(std::function<void(ConnectDialog&)> answer) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = dynamic_cast<ConnectDialog*>(QApplication::activeModalWidget());
      // answered is set before answer_ runs, so a tick that arrives while answer_ is still typing
      // or clicking cannot start it a second time.
      if (!dialog || answered) return;
      answered = true;
      answer_(*dialog);
    });
    timer_.start(20);
  }
  bool answered = false;

 private:
  std::function<void(ConnectDialog&)> answer_;
  // Declared after answer_, so it is destroyed first and no tick can reach answer_ during
  // destruction.
  QTimer timer_;
};

// Gives nullptr when no line edit has that object name. type checks for this, but the direct calls
// such as field(...)->text() rely on the name existing.
QLineEdit* field(QWidget& dialog, const char* name) { return dialog.findChild<QLineEdit*>(name); }

void type(QWidget& dialog, const char* name, const std::string& text) {
  QLineEdit* edit = field(dialog, name);
  // An ASSERT inside a void helper returns only from this helper; the test itself goes on.
  ASSERT_NE(edit, nullptr) << name;
  edit->clear();
  QTest::keyClicks(edit, QString::fromStdString(text));
}

// A real click goes through the button's clicked signal. A disabled button ignores it, so an
// incomplete form cannot be sent this way.
void clickButton(QWidget& dialog, const char* name) {
  auto* button = dialog.findChild<QPushButton*>(name);
  ASSERT_NE(button, nullptr) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

class GuiConnect : public ::testing::Test {
 protected:
  void SetUp() override { application(); }
  // sync writes out what the dialog or test has set, so the raw file read next holds the current
  // values and not only QSettings' in-memory state.
  std::string settingsText() {
    settings.sync();
    return readFile(world.path("config/Muxdesk.conf"));
  }
  // Declared before settings, so the temporary folder and its environment variables exist when
  // settings is constructed; members initialise in declaration order.
  PrivateWorld world;
  // The remembered fields live in a file of this test, never in the user's settings.
  QSettings settings{world.path("config/Muxdesk.conf"), QSettings::IniFormat};
};

TEST_F(GuiConnect, MuxdeskWithoutArgumentsConnectsThroughTheDialog) {
  ChassisSim sim;
  // running() is false when no "listening on" line came, so the test stops here instead of typing
  // an empty port.
  ASSERT_TRUE(sim.running());
  DialogAnswer answer([&](ConnectDialog& dialog) {
    type(dialog, "EditHost", "127.0.0.1");
    type(dialog, "EditPort", sim.port());
    type(dialog, "EditSlot", "1");
    type(dialog, "EditUser", "operator");
    type(dialog, "EditPassword", "orv");
    EXPECT_EQ(field(dialog, "EditPassword")->echoMode(), QLineEdit::Password);
    clickButton(dialog, "ButtonConnect");
  });
  // Blocks in the modal dialog until DialogAnswer clicks Connect. The result starts with the
  // program path given here, followed by host, port, slot, user and password.
  const auto asked = askConnection(Program::Muxdesk, UiLanguage::English, "/usr/lib/orv/muxdesk", settings);
  ASSERT_TRUE(answer.answered);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->args,
            (std::vector<std::string>{"/usr/lib/orv/muxdesk", "127.0.0.1", sim.port(), "1", "operator", "orv"}));

  // From here on exactly what the program does with a command line.
  MuxdeskStart start;
  // The asked command line goes into the same start structure a real command line would, and
  // create() must reach Connected against the simulator.
  start.commandLine = *asked;
  start.dataRoot = world.path("muxdesk").toStdString();
  TForm_ASI window(start);
  EXPECT_EQ(window.create(), TForm_ASI::Outcome::Connected);
  EXPECT_FALSE(window.closeRequested());
  window.show();
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
  EXPECT_EQ(window.findChild<QLabel*>("ModuleNumber")->text(), "1");
  EXPECT_EQ(window.session().shownModuleNumber, "1");
  const std::string log = readFile(world.path("muxdesk/Table_PSI/Log/Report_log.txt"));
  // The logged command line shows the password as "***", so the log never holds it.
  EXPECT_NE(log.find(">/usr/lib/orv/muxdesk 127.0.0.1 " + sim.port() + " 1 operator ***"), std::string::npos) << log;
  window.close();

  // Everything but the password is kept for the next start.
  const std::string kept = settingsText();
  EXPECT_NE(kept.find("Host=127.0.0.1"), std::string::npos) << kept;
  EXPECT_NE(kept.find("Port=" + sim.port()), std::string::npos) << kept;
  EXPECT_NE(kept.find("Slot=1"), std::string::npos) << kept;
  EXPECT_NE(kept.find("User=operator"), std::string::npos) << kept;
  // Checks the raw INI text: neither the password value "orv" nor any key spelled Password or
  // password may appear.
  EXPECT_EQ(kept.find("orv"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("assword"), std::string::npos) << kept;
}

TEST_F(GuiConnect, TheNextStartOffersTheRememberedConnectionAndCancelKeepsIt) {
  // Only four fields are preloaded and no password, which matches what the first test shows is
  // kept.
  settings.setValue("Connection/Host", "10.0.0.5");
  settings.setValue("Connection/Port", "7000");
  settings.setValue("Connection/Slot", "3");
  settings.setValue("Connection/User", "engineer");
  std::vector<QString> shown;
  DialogAnswer answer([&](ConnectDialog& dialog) {
    // Read in dialog order, so the expected vector at the end lines up as host, port, slot, user
    // and then the empty password.
    for (const char* name : {"EditHost", "EditPort", "EditSlot", "EditUser", "EditPassword"})
      shown.push_back(field(dialog, name)->text());
    // With everything else remembered, the password is the field to type in.
    EXPECT_EQ(dialog.focusWidget(), field(dialog, "EditPassword"));
    // Changes that are cancelled are not remembered.
    type(dialog, "EditHost", "192.0.2.1");
    clickButton(dialog, "ButtonCancel");
  });
  const auto asked = askConnection(Program::Setbench, UiLanguage::English, "setbench", settings);
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(asked.has_value());
  EXPECT_EQ(shown, (std::vector<QString>{"10.0.0.5", "7000", "3", "engineer", ""}));
  EXPECT_EQ(settings.value("Connection/Host").toString(), "10.0.0.5");
}

TEST_F(GuiConnect, ConnectIsOfferedOnlyForACompleteConnection) {
  const struct {
    const char* name;
    const char* host;
    const char* port;
    const char* slot;
    const char* user;
    bool complete;
  } cases[] = {
      {"all given, no password", "127.0.0.1", "7000", "1", "operator", true},
      {"host name", "chassis.local", "1", "12", "operator", true},
      {"highest port", "127.0.0.1", "65535", "1", "operator", true},
      {"no host", "", "7000", "1", "operator", false},
      {"host of blanks", "   ", "7000", "1", "operator", false},
      {"no port", "127.0.0.1", "", "1", "operator", false},
      {"port 0", "127.0.0.1", "0", "1", "operator", false},
      {"port above 65535", "127.0.0.1", "65536", "1", "operator", false},
      {"port not a number", "127.0.0.1", "70a", "1", "operator", false},
      {"no slot", "127.0.0.1", "7000", "", "operator", false},
      {"slot not a number", "127.0.0.1", "7000", "x1", "operator", false},
      {"no user", "127.0.0.1", "7000", "1", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh dialog over settings this test never filled, so only the four fields
    // set below count. The password is never set, which shows completeness does not need it.
    ConnectDialog dialog(Program::Muxdesk, UiLanguage::English, settings);
    field(dialog, "EditHost")->setText(QString::fromUtf8(c.host));
    field(dialog, "EditPort")->setText(QString::fromUtf8(c.port));
    field(dialog, "EditSlot")->setText(QString::fromUtf8(c.slot));
    field(dialog, "EditUser")->setText(QString::fromUtf8(c.user));
    // complete() and the Connect button's enabled state must agree for every row. For example,
    // "65535" passes while "0", "65536" and "70a" fail, and "   " counts as no host.
    EXPECT_EQ(dialog.complete(), c.complete);
    EXPECT_EQ(dialog.findChild<QPushButton*>("ButtonConnect")->isEnabled(), c.complete);
  }
}

TEST_F(GuiConnect, CaptionsFollowTheInterfaceLanguage) {
  const struct {
    Program program;
    UiLanguage language;
    const char* title;
    const char* connect;
    const char* cancel;
    const char* hostLabel;
  } cases[] = {
      {Program::Muxdesk, UiLanguage::English, "Muxdesk: connect to the chassis", "Connect", "Cancel", "Server:"},
      {Program::Muxdesk, UiLanguage::Russian, "Muxdesk: подключение к шасси", "Подключить", "Отмена", "Сервер:"},
      {Program::Setbench, UiLanguage::English, "Setbench: connect to the chassis", "Connect", "Cancel", "Server:"},
      {Program::Setbench, UiLanguage::Russian, "Setbench: подключение к шасси", "Подключить", "Отмена", "Сервер:"},
  };
  // A remembered connection, so that a picture of the dialog shows what it holds.
  settings.setValue("Connection/Host", "127.0.0.1");
  settings.setValue("Connection/Port", "7000");
  settings.setValue("Connection/Slot", "1");
  settings.setValue("Connection/User", "operator");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ConnectDialog dialog(c.program, c.language, settings);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("EditUser")->text(), "operator");
    // The object name stays "ConnectDialog" in every program and language; DialogAnswer finds the
    // dialog by type, not by this name.
    EXPECT_EQ(dialog.objectName(), "ConnectDialog");
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(dialog.findChild<QPushButton*>("ButtonConnect")->text(), QString::fromUtf8(c.connect));
    EXPECT_EQ(dialog.findChild<QPushButton*>("ButtonCancel")->text(), QString::fromUtf8(c.cancel));
    bool hostLabelShown = false;
    // Any label whose text equals the expected caption counts, whatever its object name.
    for (auto* label : dialog.findChildren<QLabel*>())
      hostLabelShown = hostLabelShown || label->text() == QString::fromUtf8(c.hostLabel);
    EXPECT_TRUE(hostLabelShown);
    // The picture of the dialog for a person to look at, when ORV_GRAB_DIR names a folder.
    if (const QByteArray dir = qgetenv("ORV_GRAB_DIR"); !dir.isEmpty()) {
      dialog.findChild<QLineEdit*>("EditPassword")->setText("orv");
      dialog.grab().save(QStringLiteral("%1/connect-dialog-%2-%3.png")
                             .arg(QString::fromUtf8(dir), c.program == Program::Muxdesk ? "muxdesk" : "setbench",
                                  c.language == UiLanguage::English ? "en" : "ru"));
    }
  }
}

// The programs themselves: no arguments asks (and writes nothing yet), one to three arguments
// still end on the bad command line.
class ProgramStart : public GuiConnect {
 protected:
  // The offscreen platform avoids needing a display. XDG_CONFIG_HOME points into the private
  // world, so a connection the program remembers lands there and not in the user's settings. Both
  // debug variables are set whichever program starts.
  void start(QProcess& process, const char* program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MUXDESK_DEBUG", "1");
    env.insert("SETBENCH_DEBUG", "1");
    env.insert("XDG_CONFIG_HOME", world.path("config"));
    process.setProcessEnvironment(env);
    process.start(binPath(program), args);
    ASSERT_TRUE(process.waitForStarted(5000));
  }
  // A process that has already ended is left alone. Otherwise it is killed and reaped, since
  // without an answer it stays in the dialog.
  static void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(3000);
  }
};

TEST_F(ProgramStart, WithoutArgumentsTheProgramsAskForTheConnection) {
  const struct {
    const char* program;
    const char* log;
  } cases[] = {{"muxdesk", "muxdesk/Table_PSI/Log/Report_log.txt"}, {"setbench", "setbench/Log/Report_log.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    QProcess process;
    start(process, c.program, {});
    QByteArray err;
    ASSERT_TRUE(waitFor(
        [&] {
          // stderr is gathered piecewise because the asking line may arrive split over several
          // reads. The loop also ends when the process exits, so a crash does not cost the full 20
          // s.
          process.waitForReadyRead(50);
          err += process.readAllStandardError();
          return err.contains(kAskingLine) || process.state() == QProcess::NotRunning;
        },
        20000));
    // The wait above also ends when the process stops, so this line tells the two outcomes apart.
    EXPECT_TRUE(err.contains(kAskingLine)) << err.toStdString();
    // Waiting for the answer: still running, nothing logged and no window of its own yet.
    EXPECT_EQ(process.state(), QProcess::Running);
    // readFile gives "" for a missing file, so a log that was never created also counts as nothing
    // logged.
    EXPECT_TRUE(readFile(world.path(c.log)).empty());
    stop(process);
  }
}

TEST_F(ProgramStart, OneToThreeArgumentsStillEndOnTheBadCommandLine) {
  const QStringList cases[] = {{"127.0.0.1"}, {"127.0.0.1", "7000"}, {"127.0.0.1", "7000", "1"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    // Removing the log makes sure an entry from an earlier case cannot satisfy this case's check.
    QFile::remove(world.path("muxdesk/Table_PSI/Log/Report_log.txt"));
    QProcess process;
    start(process, "muxdesk", args);
    ASSERT_TRUE(process.waitForFinished(20000));
    // A bad command line still ends with a normal exit and code 0; the failure shows only in the
    // log.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(process.readAllStandardError().contains(kAskingLine));
    const std::string log = readFile(world.path("muxdesk/Table_PSI/Log/Report_log.txt"));
    EXPECT_NE(log.find(kBadCommandLineEntry), std::string::npos) << log;
  }
}

TEST_F(ProgramStart, VersionAloneIsAnsweredWithoutADisplay) {
  for (const char* program : {"muxdesk", "setbench"}) {
    SCOPED_TRACE(program);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every display variable is removed, so the answer must come before any display is needed.
    // stdout must be the program name, a space and kVersion.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(env);
    process.start(binPath(program), {"--version"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput().trimmed().toStdString(), std::string(program) + " " + kVersion);
  }
}

}  // namespace
}  // namespace orv
