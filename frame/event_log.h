#pragma once
// The report log "Report_log.txt": entries are written as given, each starting with "\r\n";
// the file of an earlier day is archived as "Report_log(<date>).txt" when the log opens.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orv {

class EventLog {
 public:
  static constexpr const char* kFileName = "Report_log.txt";

  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Short-date format as strftime understands it; by default the locale's own ("%x").
  void setShortDateFormat(std::string format) { dateFormat_ = std::move(format); }
  // The clock that says what "today" is; tests move it.
  void setClock(std::function<std::chrono::system_clock::time_point()> now) { now_ = std::move(now); }

  // Creates the folder when needed, archives an earlier day's file, opens the log for appending.
  // A folder or file that cannot be made leaves the log closed: writes then do nothing.
  bool openLog(const std::filesystem::path& folder);
  void writeLog(std::string_view entry);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

  std::string shortDate(std::chrono::system_clock::time_point t) const;
  std::string dateTime(std::chrono::system_clock::time_point t) const;
  std::chrono::system_clock::time_point now() const { return now_(); }
  // "Report_log(" + date with every "/" as "." + ").txt"
  std::string archiveName(std::chrono::system_clock::time_point fileDate) const;

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  std::string dateFormat_ = "%x";
  std::function<std::chrono::system_clock::time_point()> now_ = [] { return std::chrono::system_clock::now(); };
};

}  // namespace orv
