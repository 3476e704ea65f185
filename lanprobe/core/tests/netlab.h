#pragma once
// A small LAN for the tests: network namespaces joined by veth pairs, netdev-sim on the far side,
// the code under test entering the near side. Every name carries the test process' pid, every
// address is private and lives only on these links, and everything is removed on destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace lanprobe::netlab {

// Empty when namespaces can be made here; otherwise why not (the test then skips itself).
std::string namespacesUnavailable();

#define LANPROBE_REQUIRE_NAMESPACES()                                                     \
  do {                                                                                    \
    if (const std::string why = ::lanprobe::netlab::namespacesUnavailable(); !why.empty()) \
      GTEST_SKIP() << "network namespaces cannot be made here: " << why;                  \
  } while (0)

// Runs `ip` with the arguments (no shell); true on exit status 0. Output lands in `output`.
bool ip(const std::vector<std::string>& args, std::string* output = nullptr);

class Namespace {
 public:
  explicit Namespace(const std::string& role);
  ~Namespace();
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;
  const std::string& name() const { return name_; }
  bool ok() const { return ok_; }
  std::string path() const { return "/var/run/netns/" + name_; }

 private:
  std::string name_;
  bool ok_ = false;
};

// A veth pair: `nearIf` in `near` with `nearCidr`, `farIf` in `far` with `farCidr`; both up. An
// empty CIDR leaves that end without an IPv4 address.
bool link(const Namespace& near, const std::string& nearIf, const std::string& nearCidr,
          const Namespace& far, const std::string& farIf, const std::string& farCidr);

// Runs `fn` on a thread that has entered `ns`; false when the namespace could not be entered.
bool runIn(const Namespace& ns, const std::function<void()>& fn);

// Moves the calling thread into `ns` until destroyed (for Qt, which must stay on its thread).
class ScopedEntry {
 public:
  explicit ScopedEntry(const Namespace& ns);
  ~ScopedEntry();
  ScopedEntry(const ScopedEntry&) = delete;
  ScopedEntry& operator=(const ScopedEntry&) = delete;
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// The common test LAN, shaped like a head-end's equipment network: the client namespace with
// lan0 at 10.77.1.1/24 and no default route, joined to the device namespace with dev0 at
// 10.77.1.2/24, where netdev-sim runs with --interface dev0.
struct SingleLan {
  SingleLan();
  Namespace client{"cli"};
  Namespace devices{"dev"};
  bool ok = false;
  // Gives the device side one more address, for a device that is asked by IP.
  bool addDeviceAddress(const std::string& cidr);
};

// netdev-sim running inside a namespace, with its config and trace in a private folder.
class Sim {
 public:
  // `config` is the JSON config (null: no --config at all); `extraArgs` go on the command line
  // after it.
  Sim(const Namespace& ns, const nlohmann::json& config, const std::vector<std::string>& extraArgs = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  // Every trace line so far.
  std::vector<nlohmann::json> trace() const;
  // Waits until `count` trace lines satisfy `match`; returns those seen by then.
  std::vector<nlohmann::json> waitForTrace(const std::function<bool(const nlohmann::json&)>& match,
                                           std::size_t count = 1,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void stop();

 private:
  std::string folder_;
  std::string tracePath_;
  int pid_ = -1;
  int out_ = -1;
  bool started_ = false;
  std::string error_;
};

// Another host on the LAN that keeps talking on port 9100: a second operator's requests, or junk.
// From a thread that has entered `ns`, it broadcasts `datagram` out of `interface` to
// 255.255.255.255:9100 (from a port of the system's choice), `count` times, one every
// `interval`; it stops early when destroyed.
class Chatter {
 public:
  Chatter(const Namespace& ns, const std::string& interface, std::vector<std::uint8_t> datagram, int count,
          std::chrono::milliseconds interval);
  ~Chatter();
  Chatter(const Chatter&) = delete;
  Chatter& operator=(const Chatter&) = delete;
  // Waits until the first datagram went out; false if none could be sent.
  bool waitStarted(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  int sent() const { return sent_; }
  bool done() const { return done_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// A fresh private folder for files; removed with its contents on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace lanprobe::netlab
