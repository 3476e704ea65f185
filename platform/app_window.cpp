/*
 * Carries the window protocol over a per-title local socket. The server runs the close or activate
 * callback and replies with its pid. Each client call goes through ask, where -1 means no usable
 * answer, and a close request then polls /proc until that pid has ended.
 */
#include "platform/app_window.h"

#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <fstream>
#include <sstream>

#include "platform/local_server.h"
#include "platform/named_mutex.h"

namespace orv {
namespace {

constexpr int kExitPollMs = 20;

QString socketPath(const std::string& title) { return QString::fromStdString(appWindowSocketPath(title)); }

// Sends one request line and reads the answer line; the pid of the answering process, or -1 when
// nobody answered.
long ask(const std::string& title, const char* request, std::chrono::milliseconds timeout) {
  QLocalSocket socket;
  socket.connectToServer(socketPath(title));
  const int ms = static_cast<int>(timeout.count());
  if (!socket.waitForConnected(ms)) return -1;
  socket.write(request);
  socket.write("\n");
  if (!socket.waitForBytesWritten(ms)) return -1;
  QByteArray answer;
  QElapsedTimer clock;
  clock.start();
  // Connecting and writing each get the full timeout, while the whole read loop shares one budget,
  // because left counts down from ms.
  while (!answer.contains('\n')) {
    const qint64 left = ms - clock.elapsed();
    if (left <= 0) return -1;
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(left))) return -1;
    answer += socket.readAll();
  }
  answer = answer.left(answer.indexOf('\n')).trimmed();
  if (!answer.startsWith("ok")) return -1;
  bool ok = false;
  long pid = answer.mid(2).trimmed().toLong(&ok);
  // An "ok" whose pid does not parse still counts as an answer and gives 0, which
  // requestAppWindowClose treats as nothing to wait for.
  return ok ? pid : 0;
}

// A process that has ended but was not yet reaped by its parent holds no files, and so no names.
bool processEnded(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  // The state letter sits two places after the last ')', which skips any parentheses in the
  // command name; an unreadable file or a too-short line counts as ended.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

std::string appWindowSocketPath(const std::string& title) {
  std::string safe;
  for (unsigned char c : title) {
    // For example, the title "My Win/1" becomes "window-My_Win_1.sock".
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    safe += plain ? static_cast<char>(c) : '_';
  }
  return runtimeFolder() + "/window-" + safe + ".sock";
}

struct AppWindowServer::Impl {
  QLocalServer server;
  std::function<void()> onClose;
  std::function<void()> onActivate;
  bool listening = false;
};

AppWindowServer::AppWindowServer(const std::string& title, std::function<void()> onClose,
                                 std::function<void()> onActivate)
    : title_(title), impl_(std::make_unique<Impl>()) {
  impl_->onClose = std::move(onClose);
  impl_->onActivate = std::move(onActivate);
  const QString path = socketPath(title);
  impl_->listening =
      listenForThisUser(impl_->server, path, [&] { return appWindowExists(title, std::chrono::milliseconds(500)); });
  // Capturing the raw Impl pointer works because the server, and the accepted sockets as its
  // children, go away with Impl.
  Impl* impl = impl_.get();
  QObject::connect(&impl->server, &QLocalServer::newConnection, &impl->server, [impl] {
    while (QLocalSocket* peer = impl->server.nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [impl, peer] {
        // A partial line waits for the next readyRead.
        if (!peer->canReadLine()) return;
        const QByteArray request = peer->readLine().trimmed();
        if (request == "close") {
          if (impl->onClose) impl->onClose();
        } else if (request == "activate") {
          if (impl->onActivate) impl->onActivate();
        } else if (request != "ping") {
          peer->write("unknown\n");
          peer->flush();
          return;
        }
        // The reply is written only after the callback has returned, so an ok means the request
        // was handled.
        peer->write("ok " + QByteArray::number(static_cast<qint64>(::getpid())) + "\n");
        peer->flush();
      });
    }
  });
}

AppWindowServer::~AppWindowServer() {
  if (impl_->listening) impl_->server.close();
}

bool AppWindowServer::listening() const { return impl_->listening; }

bool appWindowExists(const std::string& title, std::chrono::milliseconds timeout) {
  return ask(title, "ping", timeout) >= 0;
}

bool requestAppWindowClose(const std::string& title, std::chrono::milliseconds answerTimeout,
                           std::chrono::milliseconds exitTimeout) {
  const long pid = ask(title, "close", answerTimeout);
  if (pid < 0) return false;
  // Waiting is skipped for pid 0 and for a window served by this same process, which cannot end
  // while it waits.
  if (pid > 0 && pid != ::getpid()) {
    QElapsedTimer clock;
    clock.start();
    while (!processEnded(pid) && clock.elapsed() < exitTimeout.count()) QThread::msleep(kExitPollMs);
  }
  return true;
}

bool restoreAppWindow(const std::string& title, std::chrono::milliseconds timeout) {
  return ask(title, "activate", timeout) >= 0;
}

}  // namespace orv
