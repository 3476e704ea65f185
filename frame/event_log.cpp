#include "frame/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace orv {
namespace fs = std::filesystem;

namespace {
std::string format(std::chrono::system_clock::time_point t, const std::string& fmt) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&tt, &local);
  char text[128];
  std::size_t n = std::strftime(text, sizeof text, fmt.c_str(), &local);
  return std::string(text, n);
}

bool appendFile(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::app);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.flush();
  return static_cast<bool>(out);
}
}  // namespace

EventLog::~EventLog() { close(); }

std::string EventLog::shortDate(std::chrono::system_clock::time_point t) const { return format(t, dateFormat_); }

std::string EventLog::dateTime(std::chrono::system_clock::time_point t) const {
  return format(t, dateFormat_) + " " + format(t, "%H:%M:%S");
}

std::string EventLog::archiveName(std::chrono::system_clock::time_point fileDate) const {
  std::string date = shortDate(fileDate);
  for (auto& c : date)
    if (c == '/') c = '.';
  return "Report_log(" + date + ").txt";
}

bool EventLog::openLog(const fs::path& folder) {
  close();
  std::error_code ec;
  fs::create_directories(folder, ec);
  path_ = folder / kFileName;

  if (fs::exists(path_, ec)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
      auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
      if (shortDate(modified) != shortDate(now_())) {
        fs::path archive = folder / archiveName(modified);
        if (!fs::exists(archive, ec)) {
          fs::rename(path_, archive, ec);
        } else if (appendFile(path_, archive)) {
          // An archive of that day exists already (the date format repeats, or the clock went
          // back): its content stays and the older log joins it at the end.
          fs::remove(path_, ec);
        }
        if (fs::exists(path_, ec)) {
          // Could not archive: keep the old entries rather than truncate them.
          fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          return fd_ >= 0;
        }
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        return fd_ >= 0;
      }
    }
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void EventLog::writeLog(std::string_view entry) {
  if (fd_ < 0) return;
  // One write call per entry, on a file opened for appending: entries never interleave.
  std::size_t done = 0;
  while (done < entry.size()) {
    ssize_t n = ::write(fd_, entry.data() + done, entry.size() - done);
    if (n <= 0) return;  // a full disk loses the entry, as it would lose any other
    done += static_cast<std::size_t>(n);
  }
}

void EventLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace orv
