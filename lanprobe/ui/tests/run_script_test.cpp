// ./run lanprobe's script for real, with a stand-in for Lanprobe that notes where the script
// started it and then runs the real program there until its window has been saved. The stand-in
// never runs Lanprobe in this host's own network namespace, so even a broken script cannot make a
// test broadcast from the host's adapters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lanprobe/core/tests/netlab.h"

namespace lanprobe {
namespace {

using namespace std::chrono_literals;

// A path that cannot be opened yields an empty string, which the assertions below then report.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A last line without a trailing newline is kept, and "a\n\nb" gives three entries with an empty
// middle one.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Two processes share a network namespace exactly when these link targets are equal; a failed read
// sets `ec` and returns an empty string.
std::string ownNetworkNamespace() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/ns/net", ec).string();
}

struct Finished {
  pid_t pid = -1;
  int status = -1;  // the exit status, or -1 when it had to be killed
};

// Runs `argv` with `env` in a process group of its own, output to `log`, for at most `limit`.
Finished runBounded(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& log, std::chrono::seconds limit) {
  // execve takes null-terminated arrays of char*; these point into `argv` and `env`.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  // setpgid(0, 0) gives the child a group of its own whose id is its pid, so kill(-pid) reaches
  // the script and all it started; a failed execve leaves by _exit(127) without running the test
  // process's atexit handlers.
  if (pid == 0) {
    ::setpgid(0, 0);
    // Only this spare descriptor closes at exec, because dup2 copies do not inherit O_CLOEXEC; if
    // open fails, output goes to the test's own streams.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return {};
  // Polls every 50 ms, about 1800 checks for a 90 s limit; a child ended by a signal reports -1
  // through WIFEXITED.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return {pid, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    std::this_thread::sleep_for(50ms);
  }
  ::kill(-pid, SIGTERM);  // the script cleans up on TERM
  // The 3 s grace lets the script's TERM handling run before SIGKILL ends the group; waitpid then
  // reaps the leader.
  std::this_thread::sleep_for(3s);
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return {pid, -1};
}

TEST(LanprobeRunScript, LanprobeRunsAloneWithTheSimulatedDevices) {
  LANPROBE_REQUIRE_NAMESPACES();
  netlab::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // bin is passed as ORV_BIN_DIR and holds the stub and the simulator link; home serves as HOME
  // and both XDG folders.
  const std::string bin = folder.path() + "/bin", home = folder.path() + "/home";
  const std::string seen = folder.path() + "/seen", errors = folder.path() + "/lanprobe.err";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(home);
  ::chmod(home.c_str(), 0700);
  std::filesystem::create_symlink(std::string(ORV_BIN_DIR) + "/netdev-sim", bin + "/netdev-sim");
  // Written into the stub, which compares its own namespace against it.
  const std::string hostNamespace = ownNetworkNamespace();
  ASSERT_FALSE(hostNamespace.empty());
  {
    // The stub writes its facts to seen.part, starts the real program only outside the host
    // namespace, waits up to 300 × 0.1 s = 30 s for "window saved" on its stderr, then renames
    // seen.part, so `seen` exists only if the stub reached its end.
    std::ofstream stub(bin + "/lanprobe");
    stub << "#!/bin/sh\n"
         << "here=$(readlink /proc/self/ns/net)\n"
         << "{\n"
         << "  echo \"netns $here\"\n"
         << "  ip -o link show | sed 's/^[0-9]*: \\([^:@]*\\).*/link \\1/'\n"
         << "  ip -4 -o addr show | awk '{print \"addr \" $2 \" \" $4}'\n"
         << "  ip -4 route show | sed 's/^/route /'\n"
         << "  echo \"display $DISPLAY\"\n"
         << "  echo \"xauthority $XAUTHORITY\"\n"
         << "} >'" << seen << ".part'\n"
         << "if [ \"$here\" != '" << hostNamespace << "' ]; then\n"
         << "  '" << ORV_BIN_DIR << "/lanprobe' 2>'" << errors << "' &\n"
         << "  pid=$!\n"
         << "  i=0\n"
         << "  while ! grep -q 'window saved' '" << errors << "' 2>/dev/null && [ $i -lt 300 ]; do\n"
         << "    sleep 0.1; i=$((i + 1))\n"
         << "  done\n"
         << "  kill $pid; wait $pid\n"
         << "fi\n"
         << "mv '" << seen << ".part' '" << seen << "'\n";
  }
  ::chmod((bin + "/lanprobe").c_str(), 0755);

  // DISPLAY and XAUTHORITY are read back through the stub below to check that the script passes
  // them on unchanged.
  const std::vector<std::string> env{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                     "HOME=" + home,
                                     "XDG_RUNTIME_DIR=" + home,
                                     "XDG_CONFIG_HOME=" + home,
                                     "QT_QPA_PLATFORM=offscreen",
                                     "DISPLAY=:97",
                                     "XAUTHORITY=" + home + "/.Xauthority-test",
                                     "LANPROBE_SCREENSHOT=" + folder.path() + "/window.png",
                                     "ORV_BIN_DIR=" + bin};
  const std::string script = std::string(ORV_SOURCE_DIR) + "/scripts/run-lanprobe.sh";
  // Run through /bin/bash, so the script's own mode bits do not matter.
  const Finished run = runBounded({"/bin/bash", script}, env, folder.path() + "/script.out", 90s);
  const std::string scriptOutput = readText(folder.path() + "/script.out");
  ASSERT_EQ(run.status, 0) << scriptOutput;
  const std::vector<std::string> facts = lines(readText(seen));
  ASSERT_FALSE(facts.empty()) << "the stand-in was not started\n" << scriptOutput;

  std::set<std::string> links;
  std::vector<std::string> addresses, routes;
  std::string ns, display, xauthority;
  // rfind(p, 0) == 0 is a starts-with test; substr then drops the prefix, e.g. 6 characters for
  // "netns ".
  for (const auto& f : facts) {
    if (f.rfind("netns ", 0) == 0) ns = f.substr(6);
    if (f.rfind("link ", 0) == 0) links.insert(f.substr(5));
    if (f.rfind("addr ", 0) == 0) addresses.push_back(f.substr(5));
    if (f.rfind("route ", 0) == 0) routes.push_back(f.substr(6));
    if (f.rfind("display ", 0) == 0) display = f.substr(8);
    if (f.rfind("xauthority ", 0) == 0) xauthority = f.substr(11);
  }
  EXPECT_NE(ns, hostNamespace) << "Lanprobe ran in the host's own network namespace";
  // A set, so the order of links does not matter; the stub's sed has already cut any "@peer"
  // suffix.
  EXPECT_EQ(links, (std::set<std::string>{"lo", "lan0"})) << "the simulated LAN is Lanprobe's only link";
  EXPECT_EQ(addresses, (std::vector<std::string>{"lo 127.0.0.1/8", "lan0 10.219.75.1/24"}));
  for (const auto& r : routes) EXPECT_EQ(r.rfind("default", 0), std::string::npos) << r;
  EXPECT_EQ(display, ":97");
  EXPECT_EQ(xauthority, home + "/.Xauthority-test");

  // The real program, started where the stand-in was, found the simulator's default plant.
  EXPECT_NE(readText(errors).find("with 4 devices listed"), std::string::npos) << readText(errors);

  // The script's namespaces carry its pid, here run.pid of bash, so a listed name with that prefix
  // was left behind.
  std::string left;
  netlab::ip({"netns", "list"}, &left);
  EXPECT_EQ(left.find("orv-lanprobe-" + std::to_string(run.pid) + "-"), std::string::npos)
      << "namespaces left behind:\n" << left;
}

}  // namespace
}  // namespace lanprobe
