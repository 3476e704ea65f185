/*
 * Feeds one module's play-out to a file and/or local UDP datagrams. open holds the chassis mutex
 * while it chooses the module (the given slot, or the first one for which modulePlayoutPlan gives
 * a plan) and builds its Playout; it then checks the destination and opens the socket and the
 * file. Each tick, run re-reads the module's plan under the mutex and plays the elapsed wall time.
 * It writes the chunk to the file and sends whole 7-packet datagrams, carrying any remainder over
 * to the next tick.
 */
#include "sim/chassis/playout_sink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "sim/chassis/module_playout.h"

namespace orv::sim {

namespace {

constexpr std::size_t kPacketsPerDatagram = 7;

bool isLoopback(std::uint32_t hostOrder) { return (hostOrder >> 24) == 127; }

// Compares in network order against each IPv4 interface address; if getifaddrs fails, the address
// counts as not our own.
bool isOwnAddress(std::uint32_t networkOrder) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
      found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == networkOrder;
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool parseLocalUdpDestination(const std::string& text, std::uint32_t& address, std::uint16_t& port,
                              std::string& error) {
  const auto colon = text.rfind(':');
  const std::string host = colon == std::string::npos ? text : text.substr(0, colon);
  const std::string digits = colon == std::string::npos ? "" : text.substr(colon + 1);
  in_addr a{};
  // The length and digit checks come before std::stol, so stol only sees 1 to 5 decimal digits and
  // cannot throw; "0" and "70000" fail the range test.
  if (colon == std::string::npos || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos || std::stol(digits) == 0 ||
      std::stol(digits) > 65535 || ::inet_pton(AF_INET, host.c_str(), &a) != 1) {
    error = "expected IPv4-ADDRESS:PORT (port 1..65535), got \"" + text + "\"";
    return false;
  }
  // isLoopback needs host order and isOwnAddress network order, hence ntohl on only the first
  // call.
  if (!isLoopback(ntohl(a.s_addr)) && !isOwnAddress(a.s_addr)) {
    error = host + " is neither a loopback address nor one of this machine's own: the output stays on this machine";
    return false;
  }
  address = a.s_addr;
  port = static_cast<std::uint16_t>(std::stol(digits));
  return true;
}

PlayoutSink::~PlayoutSink() {
  if (fileFd_ >= 0) ::close(fileFd_);
  if (udpFd_ >= 0) ::close(udpFd_);
}

bool PlayoutSink::open(const PlayoutSinkOptions& options, std::string& error) {
  options_ = options;
  {
    // The lock covers only choosing the module and building its Playout; the socket and the file
    // are opened after it is released.
    std::lock_guard lock(chassis_.mutex());
    SlotModule* module = nullptr;
    if (options.slot) {
      module = chassis_.slot(*options.slot);
      if (!module) {
        error = "--output-slot: no module in slot " + std::to_string(*options.slot);
        return false;
      }
    } else {
      for (auto& s : chassis_.slots())
        if (modulePlayoutPlan(s)) {
          module = &s;
          break;
        }
      if (!module) {
        error = "--output: no module of this chassis has inputs to play out";
        return false;
      }
    }
    playout_ = makeModulePlayout(*module);
    if (!playout_) {
      error = "--output-slot: the module in slot " + std::to_string(module->config.slot) + " has no inputs to play out";
      return false;
    }
    slot_ = module->config.slot;
  }
  // The destination is checked before any socket exists; descriptors left open by a later failure
  // are closed by the destructor.
  if (!options.udp.empty()) {
    if (!parseLocalUdpDestination(options.udp, udpAddress_, udpPort_, error)) {
      error = "--output-udp: " + error;
      return false;
    }
    udpFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udpFd_ < 0) {
      error = std::string("--output-udp: ") + std::strerror(errno);
      return false;
    }
  }
  if (!options.file.empty()) {
    // O_TRUNC empties an existing file, so each open starts the output afresh.
    fileFd_ = ::open(options.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fileFd_ < 0) {
      error = "--output " + options.file + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Resumes after short writes and retries on EINTR; any other failure or a zero-byte write reports
// and returns false. Without a file it always succeeds.
bool PlayoutSink::writeFile(const Bytes& bytes) {
  if (fileFd_ >= 0) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fileFd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "chassis-sim: --output %s: %s; the play-out stops\n", options_.file.c_str(),
                     std::strerror(errno));
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

// The result of sendto is ignored, so a failed send loses only that datagram and never stops the
// play-out.
void PlayoutSink::sendDatagrams(const Bytes& bytes) {
  if (udpFd_ >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = udpAddress_;
    to.sin_port = htons(udpPort_);
    const std::size_t datagram = kPacketsPerDatagram * kTsPacketSize;
    // Whole datagrams only; a partial one waits for the next tick.
    for (std::size_t at = 0; at + datagram <= bytes.size(); at += datagram)
      // A receiver that is not (yet) listening loses the datagram, as on a network.
      ::sendto(udpFd_, bytes.data() + at, datagram, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}

void PlayoutSink::run(const std::atomic<bool>& stop) {
  using namespace std::chrono;
  // The elapsed time is measured rather than taken as tickMs, so oversleeping does not slow the
  // output.
  auto last = steady_clock::now();
  Bytes pending;
  while (!stop.load()) {
    std::this_thread::sleep_for(milliseconds(options_.tickMs));
    const auto now = steady_clock::now();
    const double seconds = duration<double>(now - last).count();
    last = now;
    Bytes chunk;
    {
      std::lock_guard lock(chassis_.mutex());
      // The plan is re-read every tick so programming changes reach the air. If the slot empties
      // or gives no plan, the previous plan keeps playing.
      if (SlotModule* module = chassis_.slot(slot_))
        if (auto plan = modulePlayoutPlan(*module)) playout_->setPlan(*plan);
      // A stalled clock (a suspended machine) does not make the simulator catch up for hours.
      playout_->play(std::min(seconds, 1.0), chunk);
    }
    // A failed file write ends run before anything is sent for that chunk.
    if (!writeFile(chunk)) return;
    if (udpFd_ >= 0) {
      pending.insert(pending.end(), chunk.begin(), chunk.end());
      // With 188-byte TS packets, a datagram is 1316 bytes. A 3000-byte pending buffer sends 2632
      // bytes and keeps the other 368 bytes for the next tick.
      const std::size_t whole = pending.size() - pending.size() % (kPacketsPerDatagram * kTsPacketSize);
      sendDatagrams(Bytes(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole)));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    }
  }
}

}  // namespace orv::sim
