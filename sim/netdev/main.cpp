// netdev-sim: a set of network devices answering Lanprobe's datagrams on UDP port 9100.
//
//   netdev-sim [--config FILE] [--device DEVICE]... [--interface IF] [--bind ADDR] [--port N]
//              [--trace FILE] [--set-pause-ms N] [--reply-to broadcast|unicast]
//
// Without --config and --device it plays the default plant (the devices ./run lanprobe shows).
// The first line on stdout is "listening on ADDR:PORT (N devices)"; later lines tell people what
// the devices did. --trace writes one JSON line per datagram a device took in (and per set that
// took effect).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>

#include "orv_version.h"
#include "sim_device.h"

namespace {

// Written only by onSignal. The loop waits at most 200 ms per pass, so SIGINT or SIGTERM ends it
// within that time even when nothing arrives.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Ip bytes are already in network order and are copied as they are; only the port goes through
// htons.
sockaddr_in addressOf(const netdev::Ip& ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr.s_addr, ip.data(), 4);
  return sa;
}

netdev::Ip ipOf(const in_addr& a) {
  netdev::Ip ip{};
  std::memcpy(ip.data(), &a.s_addr, 4);
  return ip;
}

bool sendReply(int fd, const netdev::Outgoing& o) {
  const sockaddr_in to = addressOf(o.broadcast ? netdev::limitedBroadcast : o.destination, o.port);
  iovec iov{const_cast<std::uint8_t*>(o.bytes.data()), o.bytes.size()};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Room for exactly one IP_PKTINFO message. It is attached only when the reply must leave from a
  // chosen address.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
  if (o.source) {
    // Answer from the address that was asked, as a device with that address would.
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    std::memcpy(&info.ipi_spec_dst.s_addr, o.source->data(), 4);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  return ::sendmsg(fd, &msg, 0) == static_cast<ssize_t>(o.bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"netdev-sim: network devices answering Lanprobe's datagrams on UDP port 9100"};
  std::string configPath, interfaceName, bindAddress = "0.0.0.0", tracePath, replyTo;
  std::vector<std::string> deviceFlags;
  int port = 9100;
  int setPauseMs = 12000;
  app.add_option("--config", configPath, "JSON file with the devices (without it and --device: the default plant)");
  app.add_option("--device", deviceFlags,
                 "a device as key=value pairs: mac=..,ip=..,mask=..,gateway=..,passport=TEXT|passportHex=..,"
                 "helloLength=N,passportLength=N,replyMac=..,passportTag=..,replyDelayMs=N,silent=1,setPauseMs=N");
  app.add_option("--interface", interfaceName, "answer on this interface only (SO_BINDTODEVICE)");
  app.add_option("--bind", bindAddress, "local address to bind (default 0.0.0.0, which hears broadcasts)");
  app.add_option("--port", port, "UDP port (default 9100)")->check(CLI::Range(1, 65535));
  app.add_option("--trace", tracePath, "write one JSON line per datagram a device received");
  app.add_option("--set-pause-ms", setPauseMs, "silent pause before a set takes effect (default 12000)");
  app.add_option("--reply-to", replyTo, "answers to broadcast requests: broadcast (default) or unicast");
  app.set_version_flag("--version", std::string("netdev-sim ") + orv::kVersion);
  CLI11_PARSE(app, argc, argv);

  // Precedence: a setPauseMs in the file beats --set-pause-ms, and --reply-to beats the file's
  // replyTo. Devices from --device are added after the file's own.
  netdev::SimConfig config;
  bool defaultPlant = false;
  try {
    nlohmann::json j = nlohmann::json::object();
    if (!configPath.empty()) {
      std::ifstream in(configPath);
      if (!in) throw std::runtime_error("cannot read " + configPath);
      j = nlohmann::json::parse(in);
    }
    if (!j.contains("setPauseMs")) j["setPauseMs"] = setPauseMs;
    if (!replyTo.empty()) j["replyTo"] = replyTo;
    config = netdev::parseConfig(j);
    // Read back from j, so --device devices get the same default pause that the file's devices
    // got.
    const std::chrono::milliseconds pause(j["setPauseMs"].get<int>());
    for (const auto& text : deviceFlags) config.devices.push_back(netdev::parseDeviceFlag(text, pause));
    // The default plant plays only when neither --config nor --device is given. A config file that
    // lists no devices runs with none.
    defaultPlant = configPath.empty() && deviceFlags.empty();
    if (defaultPlant) config.devices = netdev::defaultPlant(pause);
  } catch (const std::exception& e) {
    std::cerr << "netdev-sim: " << e.what() << "\n";
    // Exit code 2 means a bad configuration or --bind address; 1 means a socket, interface, bind
    // or trace file failure.
    return 2;
  }
  const auto bindIp = netdev::parseIp(bindAddress);
  if (!bindIp) {
    std::cerr << "netdev-sim: bad --bind address " << bindAddress << "\n";
    return 2;
  }

  // IP_PKTINFO makes each received datagram report the address it was sent to. handle() uses that
  // to tell requests by IP from broadcasts and to choose the reply's source.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) {
    std::cerr << "netdev-sim: socket: " << std::strerror(errno) << "\n";
    return 1;
  }
  // The length counts the terminating NUL of the interface name.
  if (!interfaceName.empty() &&
      ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                   static_cast<socklen_t>(interfaceName.size() + 1)) != 0) {
    std::cerr << "netdev-sim: interface " << interfaceName << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const sockaddr_in local = addressOf(*bindIp, static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::cerr << "netdev-sim: bind " << bindAddress << ":" << port << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::ofstream trace;
  if (!tracePath.empty()) {
    // Opened for appending, so successive runs add to the same trace file.
    trace.open(tracePath, std::ios::app);
    if (!trace) {
      std::cerr << "netdev-sim: cannot write " << tracePath << "\n";
      return 1;
    }
  }

  // No flags are set, so the handler only raises stopRequested, and the loop checks it after each
  // poll.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  netdev::DeviceSet devices(std::move(config));
  // std::endl flushes, so a process reading stdout through a pipe sees the listening line at once.
  std::cout << "listening on " << bindAddress << ":" << port << " (" << devices.size() << " devices"
            << (defaultPlant ? " of the default plant" : "")
            << (interfaceName.empty() ? "" : ", interface " + interfaceName) << ")" << std::endl;

  // time_ms in every trace line counts from here.
  const auto start = netdev::Clock::now();
  std::vector<netdev::Outgoing> queue;
  // Stamps each line with the elapsed time, writes it to the trace file if one is open, and echoes
  // blinks, pending sets and applied sets on stdout. It empties the vector for the next pass.
  auto writeTrace = [&](std::vector<nlohmann::json>& lines) {
    for (auto& j : lines) {
      j["time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(netdev::Clock::now() - start).count();
      if (trace) trace << j.dump() << std::endl;
      if (j.value("kind", "") == "blink" && j.value("action", "") == "blinked")
        std::cout << "blink " << j.value("mac", "") << " (" << j.value("blinks", 0) << ")" << std::endl;
      if (j.value("kind", "") == "set" && j.value("action", "") == "set pending")
        std::cout << "set " << j.value("mac", "") << " -> " << j.value("ip", "") << " mask " << j.value("mask", "")
                  << " gateway " << j.value("gateway", "") << ", silent for " << j.value("pause_ms", 0) << " ms"
                  << std::endl;
      if (j.value("kind", "") == "applied")
        std::cout << "applied " << j.value("mac", "") << " now " << j.value("ip", "") << std::endl;
    }
    lines.clear();
  };

  std::vector<nlohmann::json> lines;
  std::array<std::uint8_t, 2048> buffer{};
  while (!stopRequested) {
    const auto now = netdev::Clock::now();
    // The wait is the nearest pause end or reply due time, held to 0..200 ms. A reply due in 35 ms
    // gives a timeout of 35, an overdue one gives 0, and nothing pending gives 200.
    auto next = devices.nextDeadline();
    for (const auto& o : queue)
      if (!next || o.due < *next) next = o.due;
    int timeout = 200;  // also how soon a signal is noticed
    if (next) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, 200));
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout) > 0 && (p.revents & POLLIN)) {
      iovec iov{buffer.data(), buffer.size()};
      sockaddr_in from{};
      alignas(cmsghdr) unsigned char control[256];
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd, &msg, 0);
      if (n >= 0) {
        netdev::Received r;
        // Only the n bytes received are kept, so short datagrams stay short for handle()'s length
        // check.
        r.bytes.assign(buffer.begin(), buffer.begin() + n);
        r.from = netdev::Ip{};
        std::memcpy(r.from.data(), &from.sin_addr.s_addr, 4);
        r.fromPort = ntohs(from.sin_port);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
          if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // If no IP_PKTINFO message arrives, r.to stays 0.0.0.0.
            r.to = ipOf(info.ipi_addr);
          }
        devices.handle(r, netdev::Clock::now(), queue, lines);
      }
    }
    const auto after = netdev::Clock::now();
    // tick() runs every pass, whether or not a datagram arrived, so a pause that ended during the
    // wait is applied and traced without delay.
    devices.tick(after, lines);
    writeTrace(lines);
    // Ties in due time fall back to order, so replies due together go out in the order handle()
    // made them.
    std::stable_sort(queue.begin(), queue.end(), [](const auto& a, const auto& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // Every reply that is due goes out in one run, as a plant's devices answer together on the
    // wire; the queue is cut once afterwards, not per reply.
    auto due = queue.begin();
    for (; due != queue.end() && due->due <= after; ++due)
      if (!sendReply(fd, *due))
        std::cerr << "netdev-sim: sending a " << due->what << ": " << std::strerror(errno) << std::endl;
    // A reply whose send failed was already logged and is dropped with the rest of the run; it is
    // not retried.
    queue.erase(queue.begin(), due);
  }
  ::close(fd);
  return 0;
}
