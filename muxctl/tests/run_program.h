#pragma once
// Runs a program as a process for a test (ours, or a tool such as ffprobe found on PATH):
// arguments as a list (no shell), extra environment, stdout and stderr kept apart, the exit code,
// and a bound on its run time.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::testing {

// A scratch folder of one test under the system's temporary folder, emptied at the start and
// removed at the end: "orv-" + kind + "-" + pid + "-" + name.
struct ScratchFolder {
  std::filesystem::path dir;
  ScratchFolder(const std::string& kind, const std::string& name)
      : dir(std::filesystem::temp_directory_path() / ("orv-" + kind + "-" + std::to_string(::getpid()) + "-" + name)) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
};

// The whole file as bytes ("" when it cannot be read).
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ProgramRun {
  int exitCode = -1;  // -1: did not end within the bound (killed)
  std::string out, err;
};

// Starts a program in a session of its own (no controlling terminal: a password prompt cannot
// reach the developer's) with stdout and stderr into the given files and stdin from /dev/null;
// returns its process id.
inline pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const std::filesystem::path& outPath, const std::filesystem::path& errPath) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nul = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(nul, 0);
    ::setsid();
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());  // a bare name is looked up on PATH
    ::_exit(127);
  }
  return pid;
}

inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env = {},
                             std::chrono::seconds bound = std::chrono::seconds(120)) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(std::rand());
  const auto outPath = dir / ("orv-run-out-" + tag), errPath = dir / ("orv-run-err-" + tag);
  const pid_t pid = spawnProgram(program, args, env, outPath, errPath);
  ProgramRun run;
  const auto end = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  std::error_code ec;
  std::filesystem::remove(outPath, ec);
  std::filesystem::remove(errPath, ec);
  return run;
}

}  // namespace orv::testing
