// libFuzzer entry: what the chassis server sends back on the device link. A server on
// 127.0.0.1 reads each request of a real DeviceLink and answers with the input's bytes, in one
// piece or split where the input says, then closes; the link makes two exchanges (the second
// meets whatever the first left). Input: byte 0 bit 0 the variant (Muxdesk, Setbench), bits 1..3
// the command, bit 4 whether the pieces go out with a pause between them (split) or all at once
// (joined); byte 1 the sub-code; then pieces, each a 16-bit little-endian length and its bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fuzz/harness.h"
#include "frame/device_link.h"
#include "frame/link_frame.h"

namespace {

using orv::fuzz::check;

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      std::abort();
    port = ntohs(a.sin_port);
  }
};

bool readRequest(int fd) {
  std::uint8_t head[orv::kLinkHeaderSize];
  std::size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  std::size_t rest = static_cast<std::uint16_t>(head[6] | (head[7] << 8));
  std::uint8_t sink[512];
  while (rest > 0) {
    ssize_t n = ::recv(fd, sink, std::min(rest, sizeof sink), 0);
    if (n <= 0) return false;
    rest -= static_cast<std::size_t>(n);
  }
  return true;
}

// Answers the first request with the pieces, then closes: nothing hangs on a reply that never
// completes, since the link sees the end of the connection.
void serve(int client, const std::vector<orv::ByteView>& pieces, bool split) {
  if (readRequest(client)) {
    for (orv::ByteView piece : pieces) {
      if (piece.empty()) continue;
      if (::send(client, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
      if (split) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
}

void checkResult(const orv::LinkResult& r, orv::LinkVariant variant, std::uint8_t command) {
  if (r.status == orv::link_status::kSuccess && !(variant == orv::LinkVariant::Muxdesk && command == orv::NCMD_MODULE_CMD))
    check(r.hasReply());
  if (!r.hasReply()) return;
  check(r.replySize >= orv::kLinkHeaderSize && r.replySize <= orv::kReceiveBufferSize);
  check(orv::readLe32(r.frame(), 0) == orv::kLinkMagic && r.reply[4] == command);
  check(r.payload().size() == r.replySize - orv::kLinkHeaderSize);
  if (variant == orv::LinkVariant::Muxdesk && command != orv::NCMD_MODULE_CMD) check(r.status == r.reply[5]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv;
  if (size < 2) return 0;
  static const Listener listener;
  static const std::uint8_t commands[] = {NCMD_LOGIN_GETINFO, CFG_GET,          NCMD_MODULE_CMD, NCMD_TABLE_READ,
                                          NCMD_STATUS_GET,    NCMD_SETTINGS_GET, NCMD_BUS_TAKE,  NCMD_LOGIN_TRY};
  const LinkVariant variant = (data[0] & 1) ? LinkVariant::Setbench : LinkVariant::Muxdesk;
  const std::uint8_t command = commands[(data[0] >> 1) & 7];
  const bool split = data[0] & 0x10;
  // At most kPieces pieces; the last one takes the rest, so a pause never comes per byte.
  constexpr std::size_t kPieces = 32;
  std::vector<ByteView> pieces;
  for (std::size_t at = 2; at < size;) {
    if (pieces.size() + 1 == kPieces) {
      pieces.emplace_back(data + at, size - at);
      break;
    }
    std::size_t length = at + 1 < size ? static_cast<std::size_t>(data[at] | (data[at + 1] << 8)) : 0;
    at += 2;
    length = std::min(length, size > at ? size - at : 0);
    pieces.emplace_back(data + at, length);
    at += length;
  }

  DeviceLink link(variant);
  link.setWaitTimeoutUs(200'000);
  link.setResendPauseMs(1);
  check(link.connect("127.0.0.1", listener.port) == 0);
  const int client = ::accept(listener.fd, nullptr, nullptr);
  check(client >= 0);
  std::thread server(serve, client, std::cref(pieces), split);

  const std::uint8_t body[] = {0x02, 0x05, 0x00, 0x00, 0x00};  // a module command's envelope, when one is sent
  const ByteView payload = command == NCMD_MODULE_CMD ? ByteView(body) : ByteView{};
  const LinkResult first = link.exchange(command, data[1], payload);
  checkResult(first, variant, command);
  // The second exchange meets what the first left behind and the closed connection.
  const LinkResult second = link.exchange(command, data[1], payload);
  checkResult(second, variant, command);
  server.join();
  return 0;
}
