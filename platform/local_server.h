#pragma once
// The listening side of the local sockets that stand in for window messages: only this user may
// connect, and a socket file left behind by a server that crashed is cleared and taken over.
#include <QLocalServer>
#include <QString>
#include <functional>

namespace orv {

// Listens on `path`; when that fails and `someoneAnswers` says nobody serves it, the stale socket
// file is removed and the listen tried once more. False when the server does not listen.
inline bool listenForThisUser(QLocalServer& server, const QString& path, const std::function<bool()>& someoneAnswers) {
  server.setSocketOptions(QLocalServer::UserAccessOption);
  if (server.listen(path)) return true;
  if (someoneAnswers()) return false;
  QLocalServer::removeServer(path);
  return server.listen(path);
}

}  // namespace orv
