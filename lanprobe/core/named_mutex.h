#pragma once
// The named mutex that keeps one copy of Lanprobe per desktop: a lock file under
// $XDG_RUNTIME_DIR/orv/ (or /tmp/orv-<uid>/) held with flock. The kernel drops the lock when
// the process ends, however it ends. Lanprobe keeps its own small copy; it shares no code.
#include <string>

namespace lanprobe {

class NamedMutex {
 public:
  // Creates (or opens) the name and tries to hold it.
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // False when the name could not be created or another holder has it: the program then ends.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The folder of the lock files; created with mode 0700 when missing. Empty when it cannot be
// made or belongs to someone else.
std::string lockFolder();

}  // namespace lanprobe
