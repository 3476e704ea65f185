#include "platform/sync_batch.h"

#include <fcntl.h>
#include <unistd.h>

namespace orv {
namespace {

thread_local SyncBatch* current = nullptr;

}  // namespace

SyncBatch::SyncBatch() : outer_(current) { current = this; }

SyncBatch::~SyncBatch() {
  flush();
  current = outer_;
}

bool SyncBatch::defer(const std::filesystem::path& folder) {
  if (current == nullptr) return false;
  current->folders_.insert(folder.empty() ? std::filesystem::path(".") : folder);
  return true;
}

bool SyncBatch::flush() {
  bool ok = true;
  for (const auto& folder : folders_) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      ok = false;
      continue;
    }
    // One sync of the file system that holds the folder: every file written into it (and the
    // renames that put them in place) reach the disk.
    if (::syncfs(fd) != 0) ok = false;
    ::close(fd);
  }
  folders_.clear();
  return ok;
}

}  // namespace orv
