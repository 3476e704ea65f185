#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/sync_batch.h"

namespace orv {
namespace {

bool writeAll(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// The complete new content under a temporary name in the target's folder (a rename only
// replaces atomically within one file system). Returns the temporary path, or empty on failure.
std::filesystem::path stage(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string tmpl = (folder / (path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return {};
  // Keep the mode of the file being replaced; a new file gets the usual rw-r--r--.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && (SyncBatch::defer(folder) || ::fsync(fd) == 0);
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return {};
  }
  return tmpl;
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const FileImage one{path, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  return writeFilesAtomically(std::span<const FileImage>(&one, 1));
}

bool writeFilesAtomically(std::span<const FileImage> files) {
  std::vector<std::filesystem::path> staged;
  staged.reserve(files.size());
  for (const FileImage& f : files) {
    std::filesystem::path tmp = stage(f.path, f.bytes);
    if (tmp.empty()) {
      for (const auto& t : staged) ::unlink(t.c_str());
      return false;
    }
    staged.push_back(std::move(tmp));
  }
  bool ok = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::rename(staged[i].c_str(), files[i].path.c_str()) != 0) {
      ::unlink(staged[i].c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace orv
