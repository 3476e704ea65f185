/*
 * Keeps one table block per slot as a file named after the slot in a folder. open must create the
 * folder before save writes into it. load gives nullopt with no error when the slot's file is
 * absent, and an error when the file cannot be read or is not exactly kTableBlockSize bytes. save
 * writes a temporary file named with the process id, syncs it, renames it over the slot's file,
 * then syncs the folder.
 */
#include "sim/chassis/table_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "frame/link_frame.h"

namespace orv::sim {

namespace {

// write may take fewer bytes than asked, so this loops until all are written; an interrupted call
// (EINTR) is retried, and any other failure returns false with errno left set.
bool writeAll(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string systemError() { return std::strerror(errno); }

}  // namespace

TableStore::TableStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool TableStore::open(std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec || !std::filesystem::is_directory(folder_, ec)) {
    error = "state folder " + folder_.string() + ": " + (ec ? ec.message() : "not a folder");
    return false;
  }
  return true;
}

std::filesystem::path TableStore::pathOf(unsigned slot) const {
  return folder_ / ("table-slot-" + std::to_string(slot) + ".bin");
}

std::optional<Bytes> TableStore::load(unsigned slot, std::string& error) const {
  error.clear();
  const auto path = pathOf(slot);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path.string() + ": cannot be read";
    return std::nullopt;
  }
  // Reading one byte past a block tells a longer file apart: a count of kTableBlockSize + 1 means
  // the file holds too much.
  Bytes block(kTableBlockSize + 1);
  in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got != kTableBlockSize) {
    error = path.string() + ": holds " + (got > kTableBlockSize ? "more than " + std::to_string(kTableBlockSize)
                                                                  : std::to_string(got)) +
            " bytes, a table block has " + std::to_string(kTableBlockSize);
    return std::nullopt;
  }
  block.resize(kTableBlockSize);
  return block;
}

bool TableStore::save(unsigned slot, ByteView block, std::string& error) const {
  const auto path = pathOf(slot);
  auto temp = path;
  temp += ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = temp.string() + ": " + systemError();
    return false;
  }
  const bool written = writeAll(fd, block) && ::fsync(fd) == 0;
  // errno is taken here, before close can overwrite it.
  const std::string writeError = written ? std::string() : systemError();
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    // After a good write, the failure can only be rename's, whose errno is still current.
    error = path.string() + ": " + (written ? systemError() : writeError);
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed open or fsync of the folder is ignored, and save still returns true.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace orv::sim
