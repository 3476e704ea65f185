/*
 * Reads a whole file into memory after checking, on the opened descriptor, that it is a regular
 * file no larger than the bound. It keeps checking the bound while reading, in case the file
 * grows. Each failure returns a status with empty bytes and an error text that starts with the
 * path.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orv {

FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
  FileRead out;
  // Clears any bytes already read, so a failed result never carries partial content.
  auto fail = [&](FileReadStatus status, const std::string& why) {
    out.status = status;
    out.bytes.clear();
    out.error = path.string() + ": " + why;
    return out;
  };
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; a regular file ignores it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Only a nonexistent path counts as Missing; every other open error is Unreadable.
    if (errno == ENOENT) return fail(FileReadStatus::Missing, "missing");
    return fail(FileReadStatus::Unreadable, std::string("cannot be opened (") + std::strerror(errno) + ")");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(FileReadStatus::Unreadable, std::string("cannot be examined (") + std::strerror(e) + ")");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(FileReadStatus::NotRegular, S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file");
  }
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail(FileReadStatus::TooLarge, "holds " + std::to_string(st.st_size) + " bytes, more than the " +
                                              std::to_string(maxBytes) + " such a file may have");
  }
  // The size may change while it is read: read at most one byte past the bound to notice.
  out.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    // A full buffer grows by up to 4096 bytes but never past maxBytes + 1. With maxBytes 100 and a
    // 100-byte file, one more byte is asked for. End of file leaves have at 100, while one extra
    // byte makes it 101 and ends the loop as too large.
    if (have == out.bytes.size()) {
      if (have > maxBytes) break;
      out.bytes.resize(std::min(maxBytes + 1, have + 4096));
      if (have == out.bytes.size()) break;
    }
    const ssize_t n = ::read(fd, out.bytes.data() + have, out.bytes.size() - have);
    if (n < 0) {
      // An interrupted read is simply retried.
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail(FileReadStatus::Unreadable, std::string("cannot be read (") + std::strerror(e) + ")");
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (have > maxBytes)
    return fail(FileReadStatus::TooLarge, "grew past the " + std::to_string(maxBytes) + " bytes such a file may have");
  // A file that shrank while it was read ends early, and the vector is cut down to what arrived.
  out.bytes.resize(have);
  out.status = FileReadStatus::Ok;
  return out;
}

}  // namespace orv
