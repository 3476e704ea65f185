#include "lanprobe/core/probe_exchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace lanprobe {

namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

sockaddr_in socketAddress(const Ipv4& ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr.s_addr, ip.data(), 4);  // octets are already in network order
  return sa;
}

bool setFlag(int fd, int level, int option) {
  const int one = 1;
  return ::setsockopt(fd, level, option, &one, sizeof one) == 0;
}

bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool bindTo(int fd, const Ipv4& ip) {
  const sockaddr_in sa = socketAddress(ip, probePort);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// As large a reply queue as this process may have: past the system's ceiling with the
// network-admin privilege, else up to that ceiling. A smaller queue is no failure; only the
// replies of a very large plant suffer.
void enlargeReplyQueue(int fd) {
  const int bytes = replyQueueBytes;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// The broadcast socket on an adapter. The request has to leave by that adapter's own interface:
// an equipment LAN seldom has a default route, and Linux refuses a broadcast from any address
// that no route carries (ENETUNREACH); an adapter without an IPv4 address has no address to bind
// to either. So each request names the interface (IP_PKTINFO, sendRequest), with the adapter's
// address as its source when one was chosen. The devices answer by broadcast, and on Linux a
// socket bound to one unicast address never receives a broadcast (on the original platform it
// did), so the socket is bound to any address on port 9100 and tied to the interface
// (SO_BINDTODEVICE), which keeps the other adapters' traffic out of its queue. Where the tie is
// refused (no privilege on an old kernel), the interface that each datagram came in on is
// checked instead (receive). `interfaceIndex` stays 0 without an adapter: the routing decides,
// and whatever arrives is heard.
bool bindToAdapter(int fd, const LocalAdapter& local, unsigned& interfaceIndex) {
  if (local.interface.empty()) return bindTo(fd, local.address);
  interfaceIndex = ::if_nametoindex(local.interface.c_str());
  if (interfaceIndex == 0) return false;  // the adapter has gone since the list was made
  ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, local.interface.c_str(),
               static_cast<socklen_t>(local.interface.size() + 1));
  return setFlag(fd, IPPROTO_IP, IP_PKTINFO) && bindTo(fd, Ipv4{});
}

bool sendRequest(int fd, const LocalAdapter& local, unsigned interfaceIndex,
                 std::span<const std::uint8_t, probeDatagramSize> request) {
  constexpr Ipv4 limitedBroadcast{255, 255, 255, 255};
  sockaddr_in to = socketAddress(limitedBroadcast, probePort);
  iovec iov{const_cast<std::uint8_t*>(request.data()), request.size()};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
  if (interfaceIndex != 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(&info.ipi_spec_dst.s_addr, local.address.data(), 4);  // zero: the system picks
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &msg, 0);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(probeDatagramSize);
}

// One datagram into `buffer`: its length (no more than the buffer, whatever its real length), or
// -1 on a reception error or when it came in by another interface than the adapter's.
ssize_t receive(int fd, unsigned interfaceIndex, std::span<std::uint8_t> buffer) {
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &msg, 0);
  if (n < 0 || interfaceIndex == 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info{};
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    return static_cast<unsigned>(info.ipi_ifindex) == interfaceIndex ? n : -1;
  }
  return n;
}

// Waits for the socket to become readable; false when the wait expires or fails.
bool waitReadable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  const int rc = ::poll(&p, 1, static_cast<int>(wait.count()));
  return rc > 0 && (p.revents & POLLIN) != 0;
}

bool sameMac(ByteView a, ByteView b) { return std::equal(a.begin(), a.begin() + 6, b.begin()); }

}  // namespace

bool takeReply(ProbeMode mode, const MacAddress& requestedMac, ByteView reply, std::vector<DeviceRecord>& devices,
               PassportReply* passport) {
  if (reply.size() < probeDatagramSize) return false;
  if (mode == ProbeMode::discover) {
    if (!hasTag(reply, tagOffset, tagHello)) return false;  // our own request comes back here too
    const ByteView mac = reply.subspan(macOffset, 6);
    const bool known = std::any_of(devices.begin(), devices.end(), [&](const DeviceRecord& d) {
      return sameMac(ByteView(d.bytes()).subspan(macOffset, 6), mac);
    });
    if (!known) devices.push_back(DeviceRecord::fromReply(reply));
    return false;
  }
  if (mode != ProbeMode::passport || passport == nullptr) return false;
  if (reply.size() < passportReplySize || !hasTag(reply, tagOffset, tagPassportReply) ||
      !sameMac(reply.subspan(macOffset, 6), requestedMac))
    return false;
  std::copy_n(reply.begin(), passportReplySize, passport->bytes.begin());
  passport->arrival = std::chrono::system_clock::now();
  return true;
}

bool sendProbeRequest(const LocalAdapter& local, std::span<const std::uint8_t, probeDatagramSize> request,
                      ProbeMode mode, std::vector<DeviceRecord>& devices, PassportReply* passport,
                      const ProbeTimings& timings) {
  devices.clear();
  Socket socket;
  if (!socket.ok()) return false;
  const int fd = socket.fd();
  if (!setFlag(fd, SOL_SOCKET, SO_BROADCAST) || !setFlag(fd, SOL_SOCKET, SO_REUSEADDR) || !makeNonBlocking(fd))
    return false;
  enlargeReplyQueue(fd);
  unsigned interfaceIndex = 0;
  if (!bindToAdapter(fd, local, interfaceIndex)) return false;
  if (!sendRequest(fd, local, interfaceIndex, request)) return false;

  if (mode == ProbeMode::set || mode == ProbeMode::blink) {
    std::this_thread::sleep_for(timings.requestPause);
    return true;
  }
  if (mode != ProbeMode::discover && mode != ProbeMode::passport) return false;

  const MacAddress requestedMac = readArray<6>(request, macOffset);
  const auto end = std::chrono::steady_clock::now() + timings.exchangeLimit;
  bool passportFound = false;
  std::array<std::uint8_t, receiveBufferSize> buffer{};
  while (!passportFound) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(fd, std::min(timings.replyWait, left))) break;
    const ssize_t n = receive(fd, interfaceIndex, buffer);
    if (n < 0) continue;  // a reception error is ignored like a short datagram
    passportFound = takeReply(mode, requestedMac, ByteView(buffer.data(), static_cast<std::size_t>(n)), devices, passport);
  }
  return mode == ProbeMode::discover ? true : passportFound;
}

bool discoverDevices(const LocalAdapter& local, std::vector<DeviceRecord>& devices, const ProbeTimings& timings) {
  const DatagramBytes request = makeListRequest();
  return sendProbeRequest(local, request, ProbeMode::discover, devices, nullptr, timings);
}

bool blinkDevice(const LocalAdapter& local, const MacAddress& mac, const ProbeTimings& timings) {
  std::vector<DeviceRecord> scratch;
  const DatagramBytes request = makeBlinkRequest(mac);
  return sendProbeRequest(local, request, ProbeMode::blink, scratch, nullptr, timings);
}

bool setNetworkParameters(const LocalAdapter& local, const MacAddress& mac, const Ipv4& ip, const Ipv4& mask,
                          const Ipv4& gateway, const ProbeTimings& timings) {
  std::vector<DeviceRecord> scratch;
  const DatagramBytes request = makeSetRequest(mac, ip, mask, gateway);
  return sendProbeRequest(local, request, ProbeMode::set, scratch, nullptr, timings);
}

bool readPassportByMac(const LocalAdapter& local, const MacAddress& mac, PassportReply& reply,
                       const ProbeTimings& timings) {
  std::vector<DeviceRecord> scratch;
  const DatagramBytes request = makePassportRequestByMac(mac);
  return sendProbeRequest(local, request, ProbeMode::passport, scratch, &reply, timings);
}

bool readPassportByIp(const LocalAdapter& local, const Ipv4& deviceIp, PassportReply& reply,
                      const ProbeTimings& timings) {
  const DatagramBytes request = makePassportRequestByIp();
  Socket socket;
  if (!socket.ok()) return false;
  const int fd = socket.fd();
  if (!setFlag(fd, SOL_SOCKET, SO_REUSEADDR) || !makeNonBlocking(fd) || !bindTo(fd, local.address)) return false;
  // Connected: the kernel passes on only datagrams from the device's address and port.
  const sockaddr_in device = socketAddress(deviceIp, probePort);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&device), sizeof device) != 0) return false;
  ssize_t sent;
  do {
    sent = ::send(fd, request.data(), request.size(), 0);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(probeDatagramSize)) return false;

  if (!waitReadable(fd, timings.passportByIpWait)) return false;
  std::array<std::uint8_t, receiveBufferSize> buffer{};
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  if (n < static_cast<ssize_t>(passportReplySize)) return false;
  std::copy_n(buffer.begin(), passportReplySize, reply.bytes.begin());
  reply.arrival = std::chrono::system_clock::now();
  return hasTag(buffer, tagOffset, tagPassportReply);
}

}  // namespace lanprobe
