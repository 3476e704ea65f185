#pragma once
// Writes what one module puts on air, as the clock runs: to a file, and/or to a UDP destination
// (7 packets per datagram) so a player or an analyzer can watch it live. The destination must be
// on this machine: a loopback address, or an address of one of this network namespace's own
// interfaces (a simulator started inside a test's namespace).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/chassis/chassis.h"
#include "sim/chassis/playout.h"

namespace orv::sim {

struct PlayoutSinkOptions {
  std::string file;           // empty: no file
  std::string udp;            // HOST:PORT, empty: no datagrams
  std::optional<std::uint8_t> slot;  // default: the first slot whose module has inputs
  int tickMs = 20;
};

// Parses "HOST:PORT" for the UDP output and checks that HOST stays on this machine.
bool parseLocalUdpDestination(const std::string& text, std::uint32_t& address, std::uint16_t& port,
                              std::string& error);

class PlayoutSink {
 public:
  explicit PlayoutSink(Chassis& chassis) : chassis_(chassis) {}
  ~PlayoutSink();
  PlayoutSink(const PlayoutSink&) = delete;
  PlayoutSink& operator=(const PlayoutSink&) = delete;

  // Opens the file (created or emptied) and the socket; false with a message.
  bool open(const PlayoutSinkOptions& options, std::string& error);
  // Plays until `stop` becomes true. A write that fails ends the play-out with a message on
  // standard error; the simulator goes on serving.
  void run(const std::atomic<bool>& stop);
  std::uint8_t slot() const { return slot_; }

 private:
  bool writeFile(const Bytes& bytes);
  void sendDatagrams(const Bytes& bytes);

  Chassis& chassis_;
  PlayoutSinkOptions options_;
  std::uint8_t slot_ = 0;
  int fileFd_ = -1;
  int udpFd_ = -1;
  std::uint32_t udpAddress_ = 0;
  std::uint16_t udpPort_ = 0;
  std::unique_ptr<Playout> playout_;
};

}  // namespace orv::sim
