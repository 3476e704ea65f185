// The programs as processes: one copy only, and the start-up question when another operator
// utility runs (answered through ORV_AUTO_ANSWER). Each case has its own runtime folder.
#include <gtest/gtest.h>

#include <ostream>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <memory>

#include "frame/startup.h"
#include "platform/app_window.h"
#include "tests/sim_process.h"

namespace orv {
namespace {

using test::binPath;
using test::ChassisSim;
using test::PrivateWorld;

// Starts the built programs as child processes on the offscreen platform and checks how they treat
// each other. A second copy of the same program must end with code 0 while the first reports an
// activate request. A socket file nobody answers on must not block a new start. When a rival
// utility already runs, the ORV_AUTO_ANSWER value decides which of the two stays. Program starts
// its child on construction and kills it on destruction, windowAppears polls for a window by
// title, and kStartTimeoutMs bounds each wait for a window or an exit.
constexpr int kStartTimeoutMs = 20000;

// One QCoreApplication is shared by all cases, made on the first call and never deleted. argc and
// argv are static because QCoreApplication keeps a reference to them for its whole life.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "gui_programs_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// The child is already running once the object exists. A non-empty answer goes into
// ORV_AUTO_ANSWER, so the start-up question is replied to without a person.
class Program : public QProcess {
 public:
  Program(const char* name, const QStringList& args, const QString& answer = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MUXDESK_DEBUG", "1");
    env.insert("SETBENCH_DEBUG", "1");
    if (!answer.isEmpty()) env.insert("ORV_AUTO_ANSWER", answer);
    setProcessEnvironment(env);
    setProgram(binPath(name));
    setArguments(args);
    start();
    // If the start fails, this returns false after up to 5000 ms and the state stays NotRunning.
    // ended() then returns true at once and windowAppears returns false.
    waitForStarted(5000);
  }
  // A child still running when its case ends, for instance after a failed ASSERT, is killed and
  // given up to 3 s to finish.
  ~Program() override {
    if (state() != QProcess::NotRunning) {
      kill();
      waitForFinished(3000);
    }
  }
  // Returns true at once for a process that has already stopped. Otherwise it waits up to
  // timeoutMs, and false means the child still runs.
  bool ended(int timeoutMs = kStartTimeoutMs) { return state() == QProcess::NotRunning || waitForFinished(timeoutMs); }
};

// Waits until a window with the title answers (true) or the process ended first (false).
bool windowAppears(const char* title, QProcess& process, int timeoutMs = kStartTimeoutMs) {
  // Only 50 ms is counted per round, though each window probe may take up to 500 ms. With the
  // default 20000 the loop runs up to 400 rounds and can outlast timeoutMs.
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (appWindowExists(title, std::chrono::milliseconds(500))) return true;
    // The window is probed before the state, so a program that showed its window and then ended
    // still counts as appearing.
    if (process.state() == QProcess::NotRunning) return false;
    // Serves as a 50 ms sleep, and its result is ignored. The state check on the next round
    // catches the exit.
    process.waitForFinished(50);
  }
  return false;
}

class GuiPrograms : public ::testing::Test {
 protected:
  // Makes sure the shared QCoreApplication exists before any QProcess is used, and stops the case
  // if the simulator did not start.
  void SetUp() override {
    application();
    ASSERT_TRUE(sim.running());
  }
  // The loopback address and the simulator's own port, then the same fixed values for every
  // program a case starts.
  QStringList commandLine() const { return {"127.0.0.1", QString::fromStdString(sim.port()), "1", "operator", "orv"}; }
  // Declared before sim, so it is built first and destroyed last.
  PrivateWorld world;
  ChassisSim sim;
};

TEST_F(GuiPrograms, SecondMuxdeskBringsTheFirstToTheFrontAndEnds) {
  Program first("muxdesk", commandLine());
  ASSERT_TRUE(windowAppears(kMuxdeskIdentity.windowTitle, first));
  Program second("muxdesk", commandLine());
  ASSERT_TRUE(second.ended());
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // The activate request must show up only in the first copy's output, never in the second's.
  EXPECT_TRUE(second.readAllStandardError().indexOf("activate request") < 0);
  // The first copy was asked to come to the front and still runs.
  first.waitForReadyRead(2000);
  EXPECT_GE(first.readAllStandardError().indexOf("activate request"), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  // Only the first copy wrote start lines.
  const std::string log = test::readFile(world.path("muxdesk/Table_PSI/Log/Report_log.txt"));
  // find and rfind agree only when kStartEntry occurs once, or when it is absent and both give
  // npos.
  EXPECT_EQ(log.find(kStartEntry), log.rfind(kStartEntry));

  // Closing through the window lets the first copy end normally with code 0 and add its end line
  // to the same log.
  ASSERT_TRUE(requestAppWindowClose(kMuxdeskIdentity.windowTitle));
  ASSERT_TRUE(first.ended());
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_NE(test::readFile(world.path("muxdesk/Table_PSI/Log/Report_log.txt")).find("\nПриложение завершено"),
            std::string::npos);
}

// For setbench only the exit code and the activate request are checked. Its standard error and log
// are not read.
TEST_F(GuiPrograms, SecondSetbenchEndsSilently) {
  Program first("setbench", commandLine());
  ASSERT_TRUE(windowAppears(kSetbenchIdentity.windowTitle, first));
  Program second("setbench", commandLine());
  ASSERT_TRUE(second.ended());
  EXPECT_EQ(second.exitCode(), 0);
  first.waitForReadyRead(2000);
  EXPECT_GE(first.readAllStandardError().indexOf("activate request"), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(GuiPrograms, SocketLeftByACrashedProgramIsTakenOver) {
  // A socket file nobody answers on, as a program killed outright leaves behind.
  const std::string path = appWindowSocketPath(kFactorySetIdentity.windowTitle);
  { QFile stale(QString::fromStdString(path)); ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); }
  // Precondition: although the file exists, the probe reports no window.
  EXPECT_FALSE(appWindowExists(kFactorySetIdentity.windowTitle, std::chrono::milliseconds(500)));
  // factory-set is started with no command line, unlike the other two programs.
  Program factory("factory-set", {});
  ASSERT_TRUE(windowAppears(kFactorySetIdentity.windowTitle, factory));
  ASSERT_TRUE(requestAppWindowClose(kFactorySetIdentity.windowTitle));
  ASSERT_TRUE(factory.ended(5000));
  EXPECT_EQ(factory.exitCode(), 0);
  // After the normal close, the title no longer answers.
  EXPECT_FALSE(appWindowExists(kFactorySetIdentity.windowTitle, std::chrono::milliseconds(500)));
}

// One row of the rival table: the program started first with its title, the program started second
// with its title and answer, and the two outcomes expected.
struct Rival {
  // Used as the test-name suffix and by PrintTo, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  const char* running;  // program already running
  const char* runningTitle;
  const char* starting;
  const char* startingTitle;
  const char* answer;
  // If false, the first program must end by itself with code 0.
  bool runningSurvives;
  // If false, the second program must end by itself with code 0 instead of showing its window.
  bool startingRuns;
};

// Test names and ctest's listing show the case's name, not the bytes of the case.
void PrintTo(const Rival& c, std::ostream* os) { *os << c.name; }

class UtilityRivals : public GuiPrograms, public ::testing::WithParamInterface<Rival> {};

TEST_P(UtilityRivals, AnswerDecidesWhichProgramStays) {
  const Rival& c = GetParam();
  // factory-set gets no arguments here either, as in the stale-socket case.
  const bool factory = std::string(c.running) == "factory-set";
  Program running(c.running, factory ? QStringList{} : commandLine());
  ASSERT_TRUE(windowAppears(c.runningTitle, running));

  Program starting(c.starting, commandLine(), QString::fromUtf8(c.answer));
  if (c.startingRuns) {
    // On failure, the second program's standard error is printed.
    ASSERT_TRUE(windowAppears(c.startingTitle, starting)) << starting.readAllStandardError().toStdString();
  } else {
    ASSERT_TRUE(starting.ended());
    EXPECT_EQ(starting.exitCode(), 0);
  }
  if (c.runningSurvives) {
    EXPECT_EQ(running.state(), QProcess::Running);
    EXPECT_TRUE(appWindowExists(c.runningTitle));
  } else {
    // The close request returned only once the other program had ended.
    ASSERT_TRUE(running.ended(5000));
    EXPECT_EQ(running.exitCode(), 0);
  }
  // Any window still open is closed, so both children end normally rather than being killed by the
  // destructor.
  for (const char* title : {c.runningTitle, c.startingTitle})
    if (appWindowExists(title, std::chrono::milliseconds(500))) requestAppWindowClose(title);
  EXPECT_TRUE(running.ended());
  EXPECT_TRUE(starting.ended());
}

// Each "yes" row expects the first program to end and the second to run. Each "no" row expects the
// reverse. The lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtilityRivals,
    ::testing::Values(
        Rival{"MuxdeskClosesFactorySet", "factory-set", kFactorySetIdentity.windowTitle, "muxdesk",
              kMuxdeskIdentity.windowTitle, "yes", false, true},
        Rival{"MuxdeskGivesWayToFactorySet", "factory-set", kFactorySetIdentity.windowTitle, "muxdesk",
              kMuxdeskIdentity.windowTitle, "no", true, false},
        Rival{"MuxdeskClosesSetbench", "setbench", kSetbenchIdentity.windowTitle, "muxdesk",
              kMuxdeskIdentity.windowTitle, "yes", false, true},
        Rival{"MuxdeskGivesWayToSetbench", "setbench", kSetbenchIdentity.windowTitle, "muxdesk",
              kMuxdeskIdentity.windowTitle, "no", true, false},
        Rival{"SetbenchClosesMuxdesk", "muxdesk", kMuxdeskIdentity.windowTitle, "setbench",
              kSetbenchIdentity.windowTitle, "yes", false, true},
        Rival{"SetbenchGivesWayToFactorySet", "factory-set", kFactorySetIdentity.windowTitle, "setbench",
              kSetbenchIdentity.windowTitle, "no", true, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orv
