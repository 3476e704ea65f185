#pragma once
// Starts the real chassis-sim on a free loopback port for one test, and stops it afterwards.
// With SimControl::Stdin the test also holds the simulator's control channel: send() writes one
// command line to its standard input and returns the answer line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

enum class SimControl { None, Stdin };

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> flags = {}, SimControl control = SimControl::None) {
    int out[2];
    if (::pipe(out) != 0) return;
    // A socket rather than a pipe, so that a write to a simulator that has gone fails instead of
    // raising SIGPIPE in the test.
    int in[2] = {-1, -1};
    if (control == SimControl::Stdin && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (in[1] >= 0) ::dup2(in[1], 0);
      std::vector<std::string> args{ORV_BIN_DIR "/chassis-sim", "--listen", "127.0.0.1:0"};
      if (control == SimControl::Stdin) args.insert(args.end(), {"--control", "stdin"});
      args.insert(args.end(), flags.begin(), flags.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (in[1] >= 0) ::close(in[1]);
    control_ = in[0];
    // The first line is "listening on HOST:PORT".
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    stdout_ = out[0];
    auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos) port_ = std::stoi(line.substr(colon + 1));
  }
  ~SimProcess() { stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
    if (control_ >= 0) ::close(control_);
    control_ = -1;
  }

  bool running() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }

  // One command line to the control channel; its answer without the line end, or "" when none
  // came within the bound (or the simulator was started without the channel).
  std::string send(const std::string& line, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    if (control_ < 0 || stdout_ < 0) return "";
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::send(control_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return "";
      done += static_cast<std::size_t>(n);
    }
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char c;
      if (::read(stdout_, &c, 1) != 1) return "";
      if (c == '\n') return answer;
      answer += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int stdout_ = -1;
  int control_ = -1;
};

}  // namespace orv::testing
