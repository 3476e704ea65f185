#pragma once
// Test helpers shared by the GUI tests: chassis-sim on a free loopback port, a private world per
// test (runtime folder, program homes), and a closer for the standard message boxes that the
// programs show while their main window is hidden.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace orv::test {

inline QString binPath(const char* name) { return QStringLiteral(ORV_BIN_DIR "/") + QString::fromUtf8(name); }

class ChassisSim {
 public:
  explicit ChassisSim(const QStringList& extra = {}) {
    process_.setProgram(binPath("chassis-sim"));
    process_.setArguments(QStringList{"--listen", "127.0.0.1:0"} + extra);
    process_.start();
    if (!process_.waitForStarted(5000)) return;
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    while (!line.contains('\n') && clock.elapsed() < 10000) {
      process_.waitForReadyRead(200);
      line += process_.readAllStandardOutput();
    }
    line = line.left(line.indexOf('\n')).trimmed();
    if (line.startsWith("listening on ")) port_ = line.mid(line.lastIndexOf(':') + 1).toStdString();
  }
  ~ChassisSim() {
    process_.kill();
    process_.waitForFinished(3000);
  }
  const std::string& port() const { return port_; }
  bool running() const { return !port_.empty(); }
  // With "--control stdin" among the arguments: one command of the simulator's control channel
  // and its answer line, or "" when none came in time.
  std::string control(const std::string& command, int timeoutMs = 5000) {
    process_.write(QByteArray::fromStdString(command + "\n"));
    process_.waitForBytesWritten(timeoutMs);
    QElapsedTimer clock;
    clock.start();
    while (!process_.canReadLine() && clock.elapsed() < timeoutMs) process_.waitForReadyRead(50);
    return process_.canReadLine() ? process_.readLine().trimmed().toStdString() : std::string();
  }

 private:
  QProcess process_;
  std::string port_;
};

// Each test gets its own runtime folder (names and window sockets) and program homes.
class PrivateWorld {
 public:
  PrivateWorld() {
    qputenv("ORV_RUNTIME_DIR", (dir_.path() + "/run").toUtf8());
    qputenv("MUXDESK_HOME", (dir_.path() + "/muxdesk").toUtf8());
    qputenv("SETBENCH_HOME", (dir_.path() + "/setbench").toUtf8());
  }
  QString path(const QString& sub) const { return dir_.path() + "/" + sub; }

 private:
  QTemporaryDir dir_;
};

struct SeenBox {
  QString title;
  QString text;
  int icon = 0;
};

// Closes every modal message box as it appears and remembers what it said.
class BoxCloser {
 public:
  BoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen.push_back({box->windowTitle(), box->text(), static_cast<int>(box->icon())});
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start(20);
  }
  std::vector<SeenBox> seen;

 private:
  QTimer timer_;
};

// Processes events until the condition holds or the time-out passes.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

inline std::string readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

}  // namespace orv::test
