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

#include "lanprobe/core/address.h"
#include "lanprobe/core/local_adapters.h"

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

bool setFlag(int fd, int option) {
  const int one = 1;
  return ::setsockopt(fd, SOL_SOCKET, option, &one, sizeof one) == 0;
}

bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool bindTo(int fd, const Ipv4& ip) {
  const sockaddr_in sa = socketAddress(ip, probePort);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// Binding the broadcast socket to the adapter. The devices answer by broadcast, and on Linux a
// socket bound to one unicast address never receives a broadcast, while on the original platform
// it did. So the socket is tied to the adapter's interface (SO_BINDTODEVICE) and bound to any
// address on port 9100: it sends out of that adapter and hears what arrives there, as it did
// there. The request still leaves with the adapter's address as its source (sendRequest). Where
// the interface cannot be tied (no privilege on an old kernel), a plain bind to the address is
// the fall-back: it hears only replies sent to that address.
bool bindToAdapter(int fd, const Ipv4& local) {
  if (isZero(local)) return bindTo(fd, local);
  const std::string name = interfaceOfAddress(local);
  if (name.empty()) return bindTo(fd, local);  // fails as a bind to a foreign address does
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                   static_cast<socklen_t>(name.size() + 1)) != 0)
    return bindTo(fd, local);
  return bindTo(fd, Ipv4{});
}

bool sendRequest(int fd, const Ipv4& local, std::span<const std::uint8_t, probeDatagramSize> request) {
  constexpr Ipv4 limitedBroadcast{255, 255, 255, 255};
  sockaddr_in to = socketAddress(limitedBroadcast, probePort);
  iovec iov{const_cast<std::uint8_t*>(request.data()), request.size()};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
  if (!isZero(local)) {
    // The adapter's own address as the source, as the bind to it gave on the original platform.
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    std::memcpy(&info.ipi_spec_dst.s_addr, local.data(), 4);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &msg, 0);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(probeDatagramSize);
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

bool sendProbeRequest(const Ipv4& localAddress, std::span<const std::uint8_t, probeDatagramSize> request,
                      ProbeMode mode, std::vector<DeviceRecord>& devices, PassportReply* passport,
                      const ProbeTimings& timings) {
  devices.clear();
  Socket socket;
  if (!socket.ok()) return false;
  const int fd = socket.fd();
  if (!setFlag(fd, SO_BROADCAST) || !setFlag(fd, SO_REUSEADDR) || !makeNonBlocking(fd)) return false;
  if (!bindToAdapter(fd, localAddress)) return false;
  if (!sendRequest(fd, localAddress, request)) return false;

  if (mode == ProbeMode::set || mode == ProbeMode::blink) {
    std::this_thread::sleep_for(timings.requestPause);
    return true;
  }
  if (mode != ProbeMode::discover && mode != ProbeMode::passport) return false;

  const MacAddress requestedMac = readArray<6>(request, macOffset);
  bool passportFound = false;
  std::array<std::uint8_t, receiveBufferSize> buffer{};
  while (!passportFound && waitReadable(fd, timings.replyWait)) {
    // Whatever its real length, no more than the buffer is taken in.
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) continue;  // a reception error is ignored like a short datagram
    passportFound = takeReply(mode, requestedMac, ByteView(buffer.data(), static_cast<std::size_t>(n)), devices, passport);
  }
  return mode == ProbeMode::discover ? true : passportFound;
}

bool discoverDevices(const Ipv4& localAddress, std::vector<DeviceRecord>& devices, const ProbeTimings& timings) {
  const DatagramBytes request = makeListRequest();
  return sendProbeRequest(localAddress, request, ProbeMode::discover, devices, nullptr, timings);
}

bool blinkDevice(const Ipv4& localAddress, const MacAddress& mac, const ProbeTimings& timings) {
  std::vector<DeviceRecord> scratch;
  const DatagramBytes request = makeBlinkRequest(mac);
  return sendProbeRequest(localAddress, request, ProbeMode::blink, scratch, nullptr, timings);
}

bool setNetworkParameters(const Ipv4& localAddress, const MacAddress& mac, const Ipv4& ip, const Ipv4& mask,
                          const Ipv4& gateway, const ProbeTimings& timings) {
  std::vector<DeviceRecord> scratch;
  const DatagramBytes request = makeSetRequest(mac, ip, mask, gateway);
  return sendProbeRequest(localAddress, request, ProbeMode::set, scratch, nullptr, timings);
}

bool readPassportByMac(const Ipv4& localAddress, const MacAddress& mac, PassportReply& reply,
                       const ProbeTimings& timings) {
  std::vector<DeviceRecord> scratch;
  const DatagramBytes request = makePassportRequestByMac(mac);
  return sendProbeRequest(localAddress, request, ProbeMode::passport, scratch, &reply, timings);
}

bool readPassportByIp(const Ipv4& localAddress, const Ipv4& deviceIp, PassportReply& reply,
                      const ProbeTimings& timings) {
  const DatagramBytes request = makePassportRequestByIp();
  Socket socket;
  if (!socket.ok()) return false;
  const int fd = socket.fd();
  if (!setFlag(fd, SO_REUSEADDR) || !makeNonBlocking(fd) || !bindTo(fd, localAddress)) return false;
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
