/*
 * Runs the simulator's TCP front end. listen binds one IPv4 socket, and run accepts connections,
 * giving each its own detached thread. Each thread's serve reads whole frames, asks the fault
 * state what to do, lets its LinkSession answer and writes the reply through sendReply's shaping.
 * stop only wakes run through a pipe; run then shuts every registered socket down and waits until
 * the last serve thread has unregistered. connections_, active_ and the stop flag are shared under
 * mutex_, and changed_ wakes both the sending threads' pauses and run's final wait.
 */
#include "sim/chassis/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace orv::sim {

namespace {

// The piece of a reply a "short" fault lets through: magic, command, result and length, but
// not the tag, so it is below the 12 bytes of a header.
constexpr std::size_t kShortReplyBytes = 8;

std::string errnoText() { return std::strerror(errno); }

}  // namespace

Server::Server(Chassis& chassis, ServerOptions options, TraceLog& trace)
    : chassis_(chassis), options_(std::move(options)), trace_(trace) {}

Server::~Server() {
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : wakePipe_)
    if (fd >= 0) ::close(fd);
}

void Server::log(const std::string& message) {
  std::fprintf(stderr, "chassis-sim: %s\n", message.c_str());
  std::fflush(stderr);
}

bool Server::listen(std::string& error) {
  // The pipe is non-blocking, so stop never blocks in write, even when the pipe is already full.
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "pipe: " + errnoText();
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options_.port);
  const int rc = ::getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 || !found) {
    error = "cannot resolve " + options_.host + ": " + ::gai_strerror(rc);
    return false;
  }
  listenFd_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (listenFd_ < 0) {
    ::freeaddrinfo(found);
    error = "socket: " + errnoText();
    return false;
  }
  const int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listenFd_, found->ai_addr, found->ai_addrlen) != 0) {
    error = "cannot listen on " + options_.host + ":" + port + ": " + errnoText();
    ::freeaddrinfo(found);
    return false;
  }
  ::freeaddrinfo(found);
  if (::listen(listenFd_, 64) != 0) {
    error = "listen: " + errnoText();
    return false;
  }
  // Asks the socket for the address it really got, so a port of 0 shows the number the kernel
  // chose.
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
  address_ = std::string(text) + ":" + std::to_string(ntohs(bound.sin_port));
  loopback_ = (ntohl(bound.sin_addr.s_addr) >> 24) == 127;
  return true;
}

void Server::stop() {
  const char byte = 1;
  // write is the only call made, which keeps this usable from a signal handler; if the pipe is
  // full, a byte is already waiting to wake run.
  [[maybe_unused]] const auto n = ::write(wakePipe_[1], &byte, 1);
}

void Server::run() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log("poll: " + errnoText());
      break;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) log("accept: " + errnoText());
      continue;
    }
    const int yes = 1;
    // Pieces of a reply written apart must leave as segments of their own.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    int id = 0;
    {
      // The socket is registered before its thread starts, so the shutdown sweep in run always
      // finds it and active_ already counts it.
      std::lock_guard lock(mutex_);
      id = nextId_++;
      connections_[id] = fd;
      ++active_;
    }
    std::thread([this, fd, id] { serve(fd, id); }).detach();
  }

  std::unique_lock lock(mutex_);
  // stopping_ is set under the lock, so a pause waiting on changed_ cannot miss it. shutdown makes
  // the blocked polls and recvs in serve threads return, and the wait holds run until each thread
  // has unregistered.
  stopping_ = true;
  for (const auto& [id, fd] : connections_) ::shutdown(fd, SHUT_RDWR);
  changed_.notify_all();
  changed_.wait(lock, [this] { return active_ == 0; });
}

bool Server::pause(int ms) {
  // A zero or negative pause does not wait but still reports whether the server is stopping;
  // otherwise the result is true only if the whole time passed without a stop.
  if (ms <= 0) return !stopping_;
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

Server::ReadResult Server::readExact(int fd, std::uint8_t* buffer, std::size_t count, bool mayIdle) {
  std::size_t done = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(options_.frameTimeoutMs);
  while (done < count) {
    int timeout = -1;
    // With mayIdle, the wait for the first byte has no limit, and the deadline restarts when that
    // byte arrives. With frameTimeoutMs 10000, a header begun after an hour of idling must still
    // end within 10 s. Without mayIdle, the deadline runs from the call.
    if (!(mayIdle && done == 0)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ReadResult::TimedOut;
      timeout = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ReadResult::Failed;
    }
    if (ready == 0) return ReadResult::TimedOut;
    const ssize_t n = ::recv(fd, buffer + done, count - done, 0);
    if (n == 0) return ReadResult::Closed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadResult::Failed;
    }
    if (done == 0 && mayIdle) deadline = Clock::now() + std::chrono::milliseconds(options_.frameTimeoutMs);
    done += static_cast<std::size_t>(n);
  }
  return ReadResult::Ok;
}

bool Server::sendPieces(int fd, ByteView frame, std::size_t piece) {
  // A piece of 0 sends the frame in one go. Otherwise pieces are separated by segmentPauseMs:
  // 10000 bytes in pieces of 4096 go out as 4096, 4096 and 1808, with two pauses.
  if (piece == 0) piece = frame.size();
  std::size_t done = 0;
  while (done < frame.size()) {
    if (done > 0 && !pause(options_.faults.segmentPauseMs)) return false;
    const std::size_t end = std::min(frame.size(), done + piece);
    while (done < end) {
      // The inner loop retries short sends; MSG_NOSIGNAL turns a send to a closed peer into an
      // error instead of SIGPIPE.
      const ssize_t n = ::send(fd, frame.data() + done, end - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

bool Server::sendReply(int fd, int id, const Reply& replyIn, const Shaping& shaping, std::string_view fault) {
  // A cut shortens a copy of the payload to cutPayload bytes, builds the frame from that copy and
  // labels the trace as cut; a payload already that short is left alone.
  const bool cutting = shaping.cutPayload && replyIn.payload.size() > *shaping.cutPayload;
  Reply cutReply;
  if (cutting) {
    cutReply = replyIn;
    cutReply.payload.resize(*shaping.cutPayload);
    fault = "cut";
  }
  const Reply& reply = cutting ? cutReply : replyIn;
  const Bytes frame = reply.frame();
  const auto header = parseHeader(frame);
  if (!pause(shaping.delayMs)) return false;
  if (shaping.shortReply) {
    trace_.frameOut(id, *header, reply.payload, "short", kShortReplyBytes);
    return sendPieces(fd, ByteView(frame).first(kShortReplyBytes), 0);
  }
  if (shaping.oversize) {
    // A frame no client buffer holds: the header announces the largest payload the length field
    // can carry (or, with --oversize-bytes above 32,767, a length that reads negative as a signed
    // field), and it follows in full.
    const auto bytes = static_cast<std::size_t>(options_.faults.oversizeBytes);
    LinkHeader big = *header;
    big.length = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes));
    const Bytes filler(bytes, 0);
    const Bytes oversized = buildFrame(big, filler);
    trace_.frameOut(id, big, filler, "oversize", oversized.size());
    return sendPieces(fd, oversized, shaping.segment);
  }
  std::size_t piece = shaping.segment;
  // When the fault plan gives no segment size, table-read replies fall back to tableSegment and
  // other replies go out whole.
  if (piece == 0 && reply.command == NCMD_TABLE_READ) piece = options_.tableSegment;
  // The trace line goes first, so whoever holds the reply finds it in the trace already.
  trace_.frameOut(id, *header, reply.payload, fault, frame.size());
  if (!sendPieces(fd, frame, piece)) return false;
  // A stale fault sends the identical frame, tag included, a second time after staleGapMs.
  if (shaping.stale) {
    if (!pause(options_.faults.staleGapMs)) return false;
    trace_.frameOut(id, *header, reply.payload, "stale", frame.size());
    if (!sendPieces(fd, frame, piece)) return false;
  }
  return true;
}

void Server::serve(int fd, int id) {
  trace_.event(id, "connect");
  {
    LinkSession session(chassis_, id, [this](const std::string& m) { log(m); });
    FaultState faults(options_.faults);
    std::uint8_t head[kLinkHeaderSize];
    while (true) {
      // Only the header read may idle; the payload must follow within the frame timeout.
      ReadResult r = readExact(fd, head, kLinkHeaderSize, true);
      if (r != ReadResult::Ok) {
        if (r == ReadResult::TimedOut) trace_.event(id, "refused", "incomplete header");
        break;
      }
      const LinkHeader header = *parseHeader(ByteView(head, kLinkHeaderSize));
      if (header.magic != kLinkMagic) {
        // Without the magic there is no telling where a frame would begin: the connection ends.
        trace_.event(id, "refused", "wrong magic", ByteView(head, kLinkHeaderSize));
        break;
      }
      // A negative length gets a wrong-format reply carrying the request's command and tag, then
      // the connection ends.
      if (header.length < 0) {
        trace_.event(id, "refused", "negative payload length", ByteView(head, kLinkHeaderSize));
        Reply refusal{header.command, static_cast<std::uint8_t>(link_status::kWrongFormat), header.tag, {}};
        sendReply(fd, id, refusal, {}, "refused");
        break;
      }
      Bytes payload(static_cast<std::size_t>(header.length));
      if (!payload.empty() && (r = readExact(fd, payload.data(), payload.size(), false)) != ReadResult::Ok) {
        trace_.event(id, "refused", r == ReadResult::TimedOut ? "payload shorter than its length" : "closed in a frame");
        break;
      }
      trace_.frameIn(id, header, payload);

      const Decision decision = faults.decide(header.command, session.loggedIn());
      Reply reply{header.command, 0, header.tag, {}};
      std::string_view fault;
      // Close ends the connection without answering; Silent drops the request and moves on to the
      // next frame.
      if (decision.what == Disposition::Close) {
        trace_.event(id, "close-after", commandName(header.command));
        break;
      }
      if (decision.what == Disposition::Silent) {
        trace_.event(id, "silent", commandName(header.command));
        continue;
      }
      if (decision.what == Disposition::Busy) {
        reply.result = static_cast<std::uint8_t>(link_status::kBusy);
        fault = "busy";
      } else if (decision.what == Disposition::ForcedResult) {
        reply.result = decision.code;
        fault = "result";
      } else if (decision.what == Disposition::ModuleAnswer) {
        fault = "module-answer";
        if (decision.code == module_answer::kAccepted) {
          // "Accepted" means the module took the command: it is carried out.
          reply = session.handle(header, payload);
          // An accepted module answer lets the session run the command. Its code goes into the
          // first answer byte only if the reply succeeded and has a payload.
          if (reply.result == 0 && !reply.payload.empty()) reply.payload[0] = decision.code;
        } else {
          // Any other module answer is made up without calling the session: a payload of
          // kModuleAnswerDataOffset zero bytes led by the code.
          reply.payload.assign(kModuleAnswerDataOffset, 0);
          reply.payload[0] = decision.code;
        }
      } else if (auto code = header.command == NCMD_MODULE_CMD ? faults.writeFault(payload, session.loggedIn())
                                                              : std::nullopt) {
        // Write faults apply only to NCMD_MODULE_CMD and, like the made-up answers above, never
        // reach the session.
        fault = "write-fault";
        reply.payload.assign(kModuleAnswerDataOffset, 0);
        reply.payload[0] = *code;
      } else {
        reply = session.handle(header, payload);
      }
      // Shaping is looked up per command; a failed send, or a stop during one of its pauses, ends
      // the connection.
      if (!sendReply(fd, id, reply, faults.shape(header.command), fault)) break;
    }
  }  // the session frees its buses before the socket closes
  trace_.event(id, "disconnect");
  std::lock_guard lock(mutex_);
  // The socket is closed under the lock after leaving connections_, so run's sweep never shuts
  // down a descriptor number another connection has reused. The notify lets run's final wait
  // recheck active_.
  connections_.erase(id);
  ::close(fd);
  --active_;
  changed_.notify_all();
}

}  // namespace orv::sim
