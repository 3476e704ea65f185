/*
 * Carries a length-prefixed block over a local socket to a receiver found by its window-class
 * name, and carries a four-byte answer back. A sender connects, checks that the peer runs as the
 * same user, writes the four-byte little-endian length and the block, then reads the answer, all
 * within one time-out. The receiver keeps one growing buffer per connection and hands each
 * complete block to its handler on the event-loop thread. It writes the handler's answer back, and
 * one connection may carry several blocks in turn.
 */
#include "platform/copy_data.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStringList>

#include "platform/local_server.h"
#include "platform/named_mutex.h"

namespace orv {
namespace {

QString socketPath(const std::string& windowClass) { return QString::fromStdString(copyDataSocketPath(windowClass)); }

// The other end of a connected local socket runs as this user.
bool sameUser(qintptr descriptor) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // A failed query, for instance on a descriptor that is not a connected socket, counts as another
  // user.
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::getuid();
}

// Least significant byte first: 0x00000105 is appended as 05 01 00 00.
void putLe32(QByteArray& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads the first four bytes back in the order putLe32 wrote them; the caller makes sure four are
// there.
std::uint32_t le32(const QByteArray& in) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(in[i]);
  return value;
}

bool connectTo(QLocalSocket& socket, const std::string& windowClass, int ms) {
  socket.connectToServer(socketPath(windowClass));
  // Both must hold: a socket that connected but whose peer is another user counts as no receiver.
  return socket.waitForConnected(ms) && sameUser(socket.socketDescriptor());
}

}  // namespace

std::string copyDataSocketPath(const std::string& windowClass) {
  std::string safe;
  // Any byte outside letters, digits, '.', '-' and '_' becomes '_', so "Main Window" gives
  // "class-Main_Window.sock".
  for (unsigned char c : windowClass) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    safe += plain ? static_cast<char>(c) : '_';
  }
  return runtimeFolder() + "/class-" + safe + ".sock";
}

bool copyDataReceiverExists(const std::string& windowClass, std::chrono::milliseconds timeout) {
  QLocalSocket socket;
  const bool found = connectTo(socket, windowClass, static_cast<int>(timeout.count()));
  // The probe sends nothing; the receiver sees a connection that closes before any bytes arrive.
  socket.abort();
  return found;
}

std::optional<std::uint32_t> sendCopyData(const std::string& windowClass, std::span<const std::uint8_t> block,
                                          std::chrono::milliseconds timeout) {
  // Refused before connecting, since the receiver would close the connection on such a length
  // anyway.
  if (block.size() > kCopyDataMaximum) return std::nullopt;
  const int ms = static_cast<int>(timeout.count());
  QLocalSocket socket;
  if (!connectTo(socket, windowClass, ms)) return std::nullopt;
  QByteArray message;
  putLe32(message, static_cast<std::uint32_t>(block.size()));
  message.append(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
  QElapsedTimer clock;
  clock.start();
  socket.write(message);
  while (socket.bytesToWrite() > 0) {
    // One clock covers both writing and reading: with 3000 ms and 1000 ms spent writing, the
    // answer has 2000 ms left.
    const qint64 left = ms - clock.elapsed();
    if (left <= 0 || !socket.waitForBytesWritten(static_cast<int>(left))) return std::nullopt;
  }
  QByteArray answer;
  while (answer.size() < 4) {
    const qint64 left = ms - clock.elapsed();
    if (left <= 0) return std::nullopt;
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(left))) return std::nullopt;
    // Reads no more than the bytes still missing, since the answer may arrive in pieces.
    answer += socket.read(4 - answer.size());
  }
  socket.disconnectFromServer();
  return le32(answer);
}

struct CopyDataReceiver::Impl {
  QLocalServer server;
  Handler onBlock;
  bool listening = false;
};

CopyDataReceiver::CopyDataReceiver(const std::string& windowClass, Handler onBlock)
    : impl_(std::make_unique<Impl>()) {
  impl_->onBlock = std::move(onBlock);
  const QString path = socketPath(windowClass);
  // The probe runs only inside this call, so capturing windowClass by reference is enough; it
  // waits at most 500 ms.
  impl_->listening = listenForThisUser(impl_->server, path, [&] {
    return copyDataReceiverExists(windowClass, std::chrono::milliseconds(500));
  });
  Impl* impl = impl_.get();
  // The raw Impl pointer lives as long as the server it owns, and the server is the connection's
  // context object, so this slot is not called once Impl is gone.
  QObject::connect(&impl->server, &QLocalServer::newConnection, &impl->server, [impl] {
    while (QLocalSocket* peer = impl->server.nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      // A peer of another user is dropped before any of its bytes are read.
      if (!sameUser(peer->socketDescriptor())) {
        peer->abort();
        continue;
      }
      // Shared by the slot's copies, so the bytes of a block split over several readyRead signals
      // gather in one place.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [impl, peer, buffer] {
        *buffer += peer->readAll();
        while (buffer->size() >= 4) {
          const std::uint32_t length = le32(*buffer);
          // Checked before waiting for the body, so a huge announced length never makes the buffer
          // wait for it.
          if (length > kCopyDataMaximum) {
            peer->abort();
            return;
          }
          // An incomplete block keeps its bytes until the next readyRead; a length of 10 needs 14
          // bytes in the buffer.
          if (static_cast<std::uint64_t>(buffer->size()) < 4u + length) return;
          const auto* data = reinterpret_cast<const std::uint8_t*>(buffer->constData()) + 4;
          // Without a handler every block is answered with 1.
          const std::uint32_t answer = impl->onBlock ? impl->onBlock({data, length}) : 1u;
          // Only the block just handled is dropped; bytes of a following block stay for the next
          // turn of the loop.
          buffer->remove(0, static_cast<qsizetype>(4 + length));
          QByteArray reply;
          putLe32(reply, answer);
          peer->write(reply);
          peer->flush();
        }
      });
    }
  });
}

CopyDataReceiver::~CopyDataReceiver() {
  // Only a server that actually listens is closed.
  if (impl_->listening) impl_->server.close();
}

bool CopyDataReceiver::listening() const { return impl_->listening; }

bool startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments) {
  QStringList list;
  for (const std::string& a : arguments) list << QString::fromStdString(a);
  return QProcess::startDetached(QString::fromStdString(program), list);
}

}  // namespace orv
