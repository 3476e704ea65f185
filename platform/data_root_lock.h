#pragma once
// One writer per data root: a scan, a composition or a programming holds the lock file
// "<data root>/DataRoot.lock" (flock) while it runs, so two runs on one root never mix their
// files. The holder writes its pid and program into the file; a run that finds the lock taken
// reads them to say who has it. The kernel drops the lock when the holder ends, however it ends.
#include <filesystem>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::string_view kDataRootLockName = "DataRoot.lock";

class DataRootLock {
 public:
  enum class Status { Taken, Held, Failed };

  DataRootLock() = default;
  ~DataRootLock() { release(); }
  DataRootLock(DataRootLock&& other) noexcept;
  DataRootLock& operator=(DataRootLock&& other) noexcept;
  DataRootLock(const DataRootLock&) = delete;
  DataRootLock& operator=(const DataRootLock&) = delete;

  // Taken: this object holds the root until release() or its end. Held: another process holds
  // it; holder() says who ("pid 1234, muxctl scan"). Failed: the lock file cannot be made;
  // error() says why.
  Status acquire(const std::filesystem::path& root, std::string_view program);
  void release();
  bool held() const { return fd_ >= 0; }
  const std::string& holder() const { return holder_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string holder_, error_;
};

}  // namespace orv
