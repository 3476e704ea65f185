// The window for real: Lanprobe's main dialog in a client namespace, netdev-sim behind a veth
// pair; and the single-instance rule with the real binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <thread>

#include "lanprobe/core/address.h"
#include "lanprobe/core/tests/netlab.h"
#include "lanprobe/ui/ip_address_edit.h"
#include "lanprobe/ui/main_dialog.h"
#include "lanprobe/ui/tests/gui_support.h"

namespace lanprobe::ui {
namespace {

using namespace test;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(LanprobeWindowOnTheLan, ShowsTheSimulatedDevicesAndWorksThem) {
  LANPROBE_REQUIRE_NAMESPACES();
  app();
  netlab::SingleLan lan;
  ASSERT_TRUE(lan.ok);
  const json config = {
      {"setPauseMs", 300},
      {"devices",
       {{{"mac", "00:08:DC:00:00:22"}, {"ip", "10.77.1.22"}, {"mask", "255.255.255.0"}, {"gateway", "10.77.1.254"},
         {"passport", "SECOND"}},
        {{"mac", "00:08:DC:00:00:11"}, {"ip", "10.77.1.11"}, {"mask", "255.255.255.0"}, {"gateway", "10.77.1.254"},
         {"passport", "FIRST"}},
        {{"mac", "00:08:DC:00:00:33"}, {"ip", "192.168.8.33"}, {"mask", "255.255.255.0"}, {"gateway", "192.168.8.1"}}}}};
  netlab::Sim sim(lan.devices, config, {"--interface", "dev0"});
  ASSERT_TRUE(sim.started()) << sim.error();

  netlab::ScopedEntry inside(lan.client);  // Qt stays on this thread, so the thread moves
  ASSERT_TRUE(inside.ok());
  SocketProbeNetwork network(ProbeTimings{300ms, 50ms, 600ms});
  RecordingPresenter messages;
  FixedSaveChooser files;
  RecordingPinger pinger;
  LayoutSettings settings("lanprobe-net-test");
  settings.setLanguage(0);
  MainDialog dialog({network, messages, files, pinger, settings});
  QSignalSpy refreshed(&dialog, &MainDialog::refreshed);
  dialog.show();
  ASSERT_TRUE(refreshed.wait(5000));

  auto* list = dialog.findChild<QTreeWidget*>("IDC_DEVICE_LIST");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "00:08:DC:00:00:11");
  EXPECT_EQ(list->topLevelItem(0)->text(1), "10.77.1.11");
  EXPECT_EQ(list->topLevelItem(1)->text(0), "00:08:DC:00:00:22");
  EXPECT_EQ(list->topLevelItem(2)->text(1), "192.168.8.33");
  EXPECT_TRUE(messages.shown.empty());
  if (const char* shot = std::getenv("LANPROBE_TEST_SCREENSHOT")) dialog.grab().save(QString::fromLocal8Bit(shot));

  // Blink the second row: the device with that MAC records it.
  list->topLevelItem(1)->setSelected(true);
  QTest::mouseClick(dialog.findChild<QPushButton*>("IDC_BLINK"), Qt::LeftButton);
  const auto blinks = sim.waitForTrace([](const json& j) { return j["kind"] == "blink"; });
  ASSERT_EQ(blinks.size(), 1u);
  EXPECT_EQ(blinks[0]["mac"], "00:08:DC:00:00:22");

  // Passport of the first row into a file.
  list->clearSelection();
  list->topLevelItem(0)->setSelected(true);
  QTemporaryDir folder;
  files.answer = folder.filePath("passport.txt");
  QTest::mouseClick(dialog.findChild<QPushButton*>("IDC_PASSPORT"), Qt::LeftButton);
  ASSERT_EQ(files.proposed.size(), 1u);
  EXPECT_TRUE(files.proposed[0].startsWith("passport_0008DC000011_"));
  QFile file(files.answer);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 14);  // 13 lines, each ending in CR LF
  EXPECT_EQ(lines[0], "---DEVICEPASSPORT---\r");
  // IP of the record at 12, then the reply at 62: "WiZnPaSs", the MAC, "FIRST".
  EXPECT_EQ(lines[1].mid(24, 8), "0A4D010B");
  EXPECT_EQ(lines[2].mid(2 * (62 - 32), 2 * 2), "5769");
  EXPECT_EQ(lines[12], "---DATAEND---\r");

  // Setup of the first row: new IP, confirmed; the device takes it after its pause.
  messages.answers = {MessageAnswer::yes};
  whenModal([](QWidget* modal) {
    modal->findChild<IpAddressEdit*>("IDC_IP_ADDRESS")->setAddress({10, 77, 1, 111});
    QTest::mouseClick(modal->findChild<QPushButton*>("IDOK"), Qt::LeftButton);
  });
  QTest::mouseClick(dialog.findChild<QPushButton*>("IDC_SETUP"), Qt::LeftButton);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "10.77.1.111");
  ASSERT_EQ(sim.waitForTrace([](const json& j) { return j["kind"] == "applied"; }).size(), 1u);
  QTest::mouseClick(dialog.findChild<QPushButton*>("IDC_REFRESH"), Qt::LeftButton);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "10.77.1.111");
  EXPECT_EQ(messages.ids(), (std::vector<int>{3012, 3014, 3013}));
}

// Starts the real lanprobe inside `ns` with its own runtime and config folders.
pid_t startLanprobe(const netlab::Namespace& ns, const std::string& home) {
  const std::string program = std::string(ORV_BIN_DIR) + "/lanprobe";
  const std::string nsPath = ns.path();
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home,
                               "HOME=" + home, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

// Waits up to `limit` for the process to end; its exit status, or -1 while it still runs.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// True once somebody holds the lock file of the named mutex under `home`.
bool lockHeld(const std::string& home, std::chrono::milliseconds limit) {
  const std::string path = home + "/orv/Orvlab_Lanprobe.lock";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
      ::close(fd);
      if (held) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(LanprobeSingleInstance, SecondCopyEndsSilentlyAndLeavesTheFirstAlone) {
  LANPROBE_REQUIRE_NAMESPACES();
  // An empty namespace: the first copy broadcasts nowhere but there (and then shows its message).
  netlab::Namespace ns("solo");
  ASSERT_TRUE(ns.ok());
  netlab::TempFolder home;
  const pid_t first = startLanprobe(ns, home.path());
  ASSERT_GT(first, 0);
  ASSERT_TRUE(lockHeld(home.path(), 10000ms)) << "the first copy holds Orvlab_Lanprobe";
  EXPECT_EQ(waitExit(first, 300ms), -1) << "the first copy keeps running";
  const pid_t second = startLanprobe(ns, home.path());
  ASSERT_GT(second, 0);
  EXPECT_EQ(waitExit(second, 5000ms), 0) << "the second copy ends at once, successfully";
  EXPECT_EQ(waitExit(first, 200ms), -1) << "and the first is left alone";
  ::kill(first, SIGTERM);
  if (waitExit(first, 3000ms) == -1) {
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
  }
}

}  // namespace
}  // namespace lanprobe::ui
