#include "platform/data_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace orv {
namespace {

// "pid=<n>\nprogram=<text>\n" as the holder wrote it, as "pid <n>, <text>".
std::string describeHolder(int fd) {
  char text[512];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  const std::string s(text, static_cast<std::size_t>(n));
  auto field = [&](std::string_view key) -> std::string {
    const std::string tag = std::string(key) + "=";
    const auto at = s.find(tag);
    if (at == std::string::npos) return {};
    const auto end = s.find('\n', at);
    if (end == std::string::npos) return {};
    return s.substr(at + tag.size(), end - at - tag.size());
  };
  const std::string pid = field("pid"), program = field("program");
  if (pid.empty()) return {};
  return "pid " + pid + (program.empty() ? "" : ", " + program);
}

}  // namespace

DataRootLock::DataRootLock(DataRootLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), holder_(std::move(other.holder_)), error_(std::move(other.error_)) {}

DataRootLock& DataRootLock::operator=(DataRootLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    holder_ = std::move(other.holder_);
    error_ = std::move(other.error_);
  }
  return *this;
}

DataRootLock::Status DataRootLock::acquire(const std::filesystem::path& root, std::string_view program) {
  release();
  holder_.clear();
  error_.clear();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  const std::filesystem::path file = root / kDataRootLockName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error_ = file.string() + ": cannot be opened (" + std::strerror(errno) + ")";
    return Status::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e != EWOULDBLOCK) {
      ::close(fd);
      error_ = file.string() + ": cannot be locked (" + std::strerror(e) + ")";
      return Status::Failed;
    }
    // The holder writes its name just after it took the lock; give it a moment (bounded).
    for (int attempt = 0; attempt < 20 && holder_.empty(); ++attempt) {
      holder_ = describeHolder(fd);
      if (holder_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (holder_.empty()) holder_ = "another process";
    ::close(fd);
    return Status::Held;
  }
  const std::string text = "pid=" + std::to_string(::getpid()) + "\nprogram=" + std::string(program) + "\n";
  // The lock is what matters; a holder that cannot describe itself still holds the root.
  [[maybe_unused]] const bool described =
      ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  fd_ = fd;
  return Status::Taken;
}

void DataRootLock::release() {
  if (fd_ < 0) return;
  // The file stays: removing it would let a third run lock a new file while a second one waits on
  // the old one. Emptying it says nobody holds the root.
  [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace orv
