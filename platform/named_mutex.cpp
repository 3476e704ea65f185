#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace orv {

std::string runtimeFolder() {
  std::string base;
  if (const char* env = std::getenv("ORV_RUNTIME_DIR"); env && *env) {
    base = env;  // tests give each case its own world
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    base = std::string(xdg) + "/orv";
  } else {
    base = "/tmp/orv-" + std::to_string(getuid());
  }
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  ::chmod(base.c_str(), 0700);
  return base;
}

bool namedMutexIsNew(const std::string& name) {
  std::string path = runtimeFolder() + "/" + name + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // without a lock folder nothing can be coordinated; run on
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the name is ours
  ::close(fd);
  return false;
}

}  // namespace orv
