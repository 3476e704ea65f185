/*
 * Test helpers that build throwaway network namespaces, join them with veth pairs through the ip
 * program, and run code or the netdev-sim simulator inside them. Every namespace name is built
 * from the prefix, the test process's pid, a counter and a role, so namespacesUnavailable can
 * delete namespaces whose process has died before it creates a probe namespace of its own. runIn
 * and ScopedEntry move a thread into a namespace. Sim forks into one, waits for its "listening on"
 * line and reads its JSON-lines trace file back. Chatter broadcasts datagrams from its own thread
 * inside a namespace.
 */
#include "lanprobe/core/tests/netlab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

// The process environment, handed unchanged to posix_spawnp so ip is looked up on the same PATH.
extern char** environ;

namespace lanprobe::netlab {

namespace {

// Three characters long; removeStaleNamespaces subtracts 3 from the dash position on the strength
// of that length.
constexpr const char* namePrefix = "lpt";

// Atomic, so namespaces constructed at the same time still get distinct numbers.
std::atomic<int> namespaceCounter{0};

// Runs a program found on PATH with the arguments; returns its exit status (or -1).
int runProgram(const std::vector<std::string>& argv, std::string* output) {
  // stdout and stderr both go into this one pipe; O_CLOEXEC keeps the read end out of the child,
  // and dup2 onto 1 and 2 gives the child copies that stay open across exec.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  if (output != nullptr) *output = text;
  // A failed spawn, a failed wait and a death by signal all come back as -1.
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Namespaces left by a test process that died before it could clean up.
void removeStaleNamespaces() {
  std::string list;
  if (!ip({"netns", "list"}, &list)) return;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    // Keeps only the text up to the first space, the namespace name on its own.
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(namePrefix, 0) != 0) continue;
    const std::size_t dash = name.find('-');
    if (dash == std::string::npos) continue;
    // For "lpt1234-0-cli" the dash is at 7, so substr(3, 4) gives the pid "1234".
    const std::string pid = name.substr(std::char_traits<char>::length(namePrefix), dash - 3);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The owning process still runs, so its namespaces stay.
    if (std::filesystem::exists("/proc/" + pid)) continue;
    ip({"netns", "delete", name});
  }
}

}  // namespace

// Output is handed back whether or not ip succeeds; the result is true only for exit status 0.
bool ip(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string text;
  const int status = runProgram(argv, &text);
  if (output != nullptr) *output = text;
  return status == 0;
}

// Computed once per process; an empty string means namespaces can be used, anything else is the
// reason they cannot.
std::string namespacesUnavailable() {
  static std::once_flag once;
  static std::string reason;
  std::call_once(once, [] {
    if (::geteuid() != 0) {
      reason = "not root: making network namespaces and veth links needs CAP_SYS_ADMIN and CAP_NET_ADMIN";
      return;
    }
    std::string out;
    if (runProgram({"ip", "-V"}, &out) != 0) {
      reason = "the ip program (iproute2) is missing";
      return;
    }
    removeStaleNamespaces();
    // Proves that a namespace can actually be added, not just that ip runs; it is deleted again at
    // once.
    const std::string probe = std::string(namePrefix) + std::to_string(::getpid()) + "-probe";
    if (!ip({"netns", "add", probe}, &out)) {
      reason = "ip netns add failed: " + out;
      return;
    }
    ip({"netns", "delete", probe});
  });
  return reason;
}

// A failed add records a test failure but leaves the object in place; ok_ false then stops the
// destructor from deleting a namespace that was never made.
Namespace::Namespace(const std::string& role) {
  name_ = std::string(namePrefix) + std::to_string(::getpid()) + "-" + std::to_string(namespaceCounter++) + "-" + role;
  std::string out;
  ok_ = ip({"netns", "add", name_}, &out);
  if (!ok_) ADD_FAILURE() << "ip netns add " << name_ << ": " << out;
  else ip({"-n", name_, "link", "set", "lo", "up"});
}

Namespace::~Namespace() {
  if (ok_) ip({"netns", "delete", name_});
}

// The steps run in order and stop at the first failure, so out holds the output of the step that
// failed. An empty CIDR skips that end's address, as for an adapter without one, and both ends are
// brought up only after their addresses are set.
bool link(const Namespace& near, const std::string& nearIf, const std::string& nearCidr, const Namespace& far,
          const std::string& farIf, const std::string& farCidr) {
  std::string out;
  // Made inside the near namespace with its peer put straight into the far one, so no name or
  // interface ever appears among the host's own.
  const bool ok = ip({"-n", near.name(), "link", "add", nearIf, "type", "veth", "peer", "name", farIf, "netns",
                      far.name()}, &out) &&
                  (nearCidr.empty() || ip({"-n", near.name(), "addr", "add", nearCidr, "dev", nearIf}, &out)) &&
                  (farCidr.empty() || ip({"-n", far.name(), "addr", "add", farCidr, "dev", farIf}, &out)) &&
                  ip({"-n", near.name(), "link", "set", nearIf, "up"}, &out) &&
                  ip({"-n", far.name(), "link", "set", farIf, "up"}, &out);
  if (!ok) ADD_FAILURE() << "veth " << nearIf << "/" << farIf << ": " << out;
  return ok;
}

SingleLan::SingleLan() {
  ok = client.ok() && devices.ok() && link(client, "lan0", "10.77.1.1/24", devices, "dev0", "10.77.1.2/24");
}

bool SingleLan::addDeviceAddress(const std::string& cidr) {
  return ip({"-n", devices.name(), "addr", "add", cidr, "dev", "dev0"});
}

// setns changes only the calling thread's namespace, so fn runs on a fresh thread that is joined
// before entered is read; the caller's thread never leaves its own namespace, and fn does not run
// if entering fails.
bool runIn(const Namespace& ns, const std::function<void()>& fn) {
  bool entered = false;
  std::thread worker([&] {
    const int fd = ::open(ns.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) fn();
  });
  worker.join();
  if (!entered) ADD_FAILURE() << "could not enter " << ns.name();
  return entered;
}

ScopedEntry::ScopedEntry(const Namespace& ns) {
  // Saves the calling thread's current network namespace so the destructor can return to it; this
  // switches the caller's own thread.
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int fd = ::open(ns.path().c_str(), O_RDONLY | O_CLOEXEC);
  // Short-circuits: if the home handle could not be opened, setns is never tried, so the thread is
  // never moved without a way back.
  ok_ = home_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok_) ADD_FAILURE() << "could not enter " << ns.name();
}

ScopedEntry::~ScopedEntry() {
  if (home_ >= 0) {
    // Switches back only when the constructor actually switched.
    if (ok_) ::setns(home_, CLONE_NEWNET);
    ::close(home_);
  }
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lanprobe-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

Sim::Sim(const Namespace& ns, const nlohmann::json& config, const std::vector<std::string>& extraArgs) {
  std::string pattern = (std::filesystem::temp_directory_path() / "netdev-sim-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  tracePath_ = folder_ + "/trace.jsonl";
  const std::string configPath = folder_ + "/config.json";
  // Without a config no file is written and no --config is passed, so the simulator plays whatever
  // it plays when started bare.
  if (!config.is_null()) std::ofstream(configPath) << config.dump(2);

  std::vector<std::string> argv{std::string(ORV_BIN_DIR) + "/netdev-sim", "--trace", tracePath_};
  if (!config.is_null()) argv.insert(argv.end(), {"--config", configPath});
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> args;
  // The char pointers point into argv's strings, which stay alive until execv. The namespace path
  // is built before fork so the child does not have to allocate.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string nsPath = ns.path();

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int fd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    // Exit codes 126 (namespace not entered) and 127 (exec failed) leave no output, so the
    // first-line check below reports a failed start.
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    error_ = "fork failed";
    return;
  }
  pid_ = pid;
  out_ = pipeFds[0];
  // The first line says where it listens; anything else is an error message.
  std::string firstLine;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reads for up to 10 seconds, in 100 ms polls, until a newline arrives; read returning 0 means
  // the child closed its output, so waiting stops.
  while (firstLine.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c[256];
    const ssize_t n = ::read(out_, c, sizeof c);
    if (n <= 0) break;
    firstLine.append(c, static_cast<std::size_t>(n));
  }
  started_ = firstLine.rfind("listening on ", 0) == 0;
  if (!started_) error_ = "netdev-sim did not start: " + firstLine;
  // Later output (events for people) is not needed; keep the pipe from ever filling.
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

// Stopped first, so the simulator has exited before its folder and trace file are removed.
Sim::~Sim() {
  stop();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

// SIGTERM, then a wait for the exit; pid_ and out_ are reset to -1, so a second call does nothing.
void Sim::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
}

std::vector<nlohmann::json> Sim::trace() const {
  if (out_ >= 0) {
    char drain[4096];
    // Empties whatever the simulator has printed since the last call; the descriptor is
    // non-blocking, so read returns once the pipe is empty.
    while (::read(out_, drain, sizeof drain) > 0) {
    }
  }
  std::vector<nlohmann::json> lines;
  std::ifstream in(tracePath_);
  std::string line;
  // Re-reads the whole file on every call; blank lines and lines that do not parse as JSON are
  // skipped instead of throwing.
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) lines.push_back(std::move(j));
  }
  return lines;
}

std::vector<nlohmann::json> Sim::waitForTrace(const std::function<bool(const nlohmann::json&)>& match,
                                              std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<nlohmann::json> hits;
  // Polls every 20 ms. It returns as soon as count matches exist, and that can be more than count.
  // At the deadline it returns whatever matched, possibly fewer or none.
  for (;;) {
    hits.clear();
    for (auto& j : trace())
      if (match(j)) hits.push_back(j);
    if (hits.size() >= count || std::chrono::steady_clock::now() >= deadline) return hits;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Chatter::Chatter(const Namespace& ns, const std::string& interface, std::vector<std::uint8_t> datagram, int count,
                 std::chrono::milliseconds interval) {
  const std::string nsPath = ns.path();
  // The lambda copies the path, interface and datagram, so it does not depend on the constructor's
  // arguments once they are gone.
  thread_ = std::thread([this, nsPath, interface, datagram = std::move(datagram), count, interval] {
    const int nsFd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) == 0;
    if (nsFd >= 0) ::close(nsFd);
    const int fd = entered ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
    const int one = 1;
    // Tied to the interface: the datagrams stay on this link whatever the namespace's routes.
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                     static_cast<socklen_t>(interface.size() + 1)) == 0) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(9100);
      to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
      auto next = std::chrono::steady_clock::now();
      // next moves by a fixed interval, so slow sends do not push later ones back; 5 ms sleeps let
      // stop_ end the loop soon after it is set.
      for (int i = 0; i < count && !stop_; ++i) {
        if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(datagram.size()))
          ++sent_;
        next += interval;
        while (!stop_ && std::chrono::steady_clock::now() < next)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (fd >= 0) ::close(fd);
    // Set even when setup failed and nothing was sent, so waitStarted can give up early.
    done_ = true;
  });
}

Chatter::~Chatter() {
  // Ends the sending loop before the join, so the destructor does not wait for the remaining
  // sends.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// True once at least one whole datagram has gone out; false if the thread finished without sending
// or the limit passed.
bool Chatter::waitStarted(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (sent_ == 0 && !done_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return sent_ > 0;
}

}  // namespace lanprobe::netlab
