/*
 * Keeps one holder per name with an exclusive, non-blocking flock on a lock file in a per-user
 * folder. lockFolder picks the folder, the constructor opens the file and takes the lock, and
 * closing the descriptor in the destructor releases it.
 */
#include "lanprobe/core/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace lanprobe {

namespace {

// A folder we made or that is ours and private; a stranger's folder of that name is refused.
bool ownPrivateFolder(const std::string& path) {
  // An existing folder fails mkdir with EEXIST and goes on to the ownership check.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat judges a symbolic link as the link itself, so a link of that name is refused as not a
  // directory.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

std::string lockFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    const std::string folder = std::string(runtime) + "/orv";
    if (ownPrivateFolder(folder)) return folder;
  }
  // Reached when the runtime variable is unset, not absolute, or its folder is refused.
  const std::string folder = "/tmp/orv-" + std::to_string(::getuid());
  return ownPrivateFolder(folder) ? folder : std::string{};
}

NamedMutex::NamedMutex(const std::string& name) {
  const std::string folder = lockFolder();
  if (folder.empty()) return;
  const std::string path = folder + "/" + name + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // LOCK_NB makes a second copy return at once with held() false instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lanprobe
