#pragma once
// The TCP side of the simulator: accepts connections, reads whole request frames, applies the
// fault plan, lets the connection's LinkSession answer and writes the reply. A thread per
// connection; the chassis model is shared behind its mutex.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sim/chassis/chassis.h"
#include "sim/chassis/fault_plan.h"
#include "sim/chassis/link_session.h"
#include "sim/chassis/trace_log.h"

namespace orv::sim {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 7000;
  FaultPlan faults;
  // Once the first byte of a frame has arrived, the rest must follow within this time.
  int frameTimeoutMs = 10000;
  // NCMD_TABLE_READ's reply always goes out in pieces of this size (unless --segment says
  // otherwise), so clients meet a block that arrives in several TCP segments.
  std::size_t tableSegment = 4096;
};

class Server {
 public:
  Server(Chassis& chassis, ServerOptions options, TraceLog& trace);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool listen(std::string& error);
  // "HOST:PORT" of the bound socket, numeric.
  std::string address() const { return address_; }
  bool loopback() const { return loopback_; }
  // Serves until stop(); then closes every connection and returns when all have ended.
  void run();
  // Safe to call from a signal handler.
  void stop();

 private:
  enum class ReadResult { Ok, Closed, TimedOut, Failed };

  void serve(int fd, int id);
  ReadResult readExact(int fd, std::uint8_t* buffer, std::size_t count, bool mayIdle);
  bool sendReply(int fd, int id, const Reply& reply, const Shaping& shaping, std::string_view fault);
  bool sendPieces(int fd, ByteView frame, std::size_t piece);
  // Sleeps, but returns false at once when the server stops.
  bool pause(int ms);
  void log(const std::string& message);

  Chassis& chassis_;
  ServerOptions options_;
  TraceLog& trace_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::string address_;
  bool loopback_ = true;

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, int> connections_;  // id -> socket
  int active_ = 0;
  int nextId_ = 1;
};

}  // namespace orv::sim
