/*
 * Exercises orv::EventLog in a per-test temporary folder. Opening creates the folder and
 * Report_log.txt, and entries are written exactly as passed. Reopening appends to the current
 * file, or, when the file's modification day differs from the injected clock's day, moves its
 * content into an archive named with that day in the short date format. Tests steer the day by
 * setting file timestamps and swapping the clock between openLog calls. A folder that cannot be
 * created leaves the log closed.
 */
#include "frame/event_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets both access and modification times, since the log compares the file's modification day with
// its clock; a failed utime ends only this helper, and gtest records the failure.
void setModified(const fs::path& p, system_clock::time_point t) {
  utimbuf times{system_clock::to_time_t(t), system_clock::to_time_t(t)};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs and tests apart; remove_all clears anything left by
    // an earlier run.
    dir = fs::temp_directory_path() / ("orv-log-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  // 21 March 2010, noon local time, and the next day.
  system_clock::time_point day1 = [] {
    std::tm tm{};
    tm.tm_year = 110;
    tm.tm_mon = 2;
    tm.tm_mday = 21;
    tm.tm_hour = 12;
    // tm_year counts from 1900 and tm_mon from zero; tm_isdst of -1 lets mktime choose daylight
    // saving, so the hour stays noon local time.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
  }();
  system_clock::time_point day2 = day1 + hours(24);
};

TEST_F(EventLogTest, CreatesFolderAndWritesEntriesAsGiven) {
  orv::EventLog log;
  ASSERT_TRUE(log.openLog(dir / "Table_PSI" / "Log"));
  log.writeLog("\r\nfirst");
  log.writeLog("\r\n!!!second");
  log.close();
  EXPECT_EQ(readAll(dir / "Table_PSI" / "Log" / "Report_log.txt"), "\r\nfirst\r\n!!!second");
}

TEST_F(EventLogTest, SameDayAppendsNextDayArchives) {
  const struct {
    const char* format;
    const char* archive;
  } cases[] = {{"%d.%m.%Y", "Report_log(21.03.2010).txt"}, {"%m/%d/%Y", "Report_log(03.21.2010).txt"}};
  for (const auto& c : cases) {
    fs::remove_all(dir);
    orv::EventLog log;
    log.setShortDateFormat(c.format);
    log.setClock([&] { return day1; });
    ASSERT_TRUE(log.openLog(dir));
    log.writeLog("\r\nday one");
    log.close();
    // Writing and closing leave the file stamped with the real time, so it is reset to day1 before
    // each reopen; otherwise the day comparison would use today.
    setModified(dir / "Report_log.txt", day1);

    ASSERT_TRUE(log.openLog(dir));  // same day: appended
    log.writeLog("\r\nagain");
    log.close();
    EXPECT_EQ(readAll(dir / "Report_log.txt"), "\r\nday one\r\nagain");
    setModified(dir / "Report_log.txt", day1);

    log.setClock([&] { return day2; });
    ASSERT_TRUE(log.openLog(dir));  // next day: archived under the file's date
    log.writeLog("\r\nday two");
    log.close();
    EXPECT_EQ(readAll(dir / c.archive), "\r\nday one\r\nagain") << c.format;
    EXPECT_EQ(readAll(dir / "Report_log.txt"), "\r\nday two");
  }
}

TEST_F(EventLogTest, ExistingArchiveKeepsItsContent) {
  orv::EventLog log;
  log.setShortDateFormat("%d.%m.%Y");
  log.setClock([&] { return day2; });
  fs::create_directories(dir);
  std::ofstream(dir / "Report_log(21.03.2010).txt", std::ios::binary) << "\r\nolder archive";
  std::ofstream(dir / "Report_log.txt", std::ios::binary) << "\r\nlog of the 21st";
  setModified(dir / "Report_log.txt", day1);

  ASSERT_TRUE(log.openLog(dir));
  log.close();
  EXPECT_EQ(readAll(dir / "Report_log(21.03.2010).txt"), "\r\nolder archive\r\nlog of the 21st");
  EXPECT_EQ(readAll(dir / "Report_log.txt"), "");
}

TEST_F(EventLogTest, UnwritableFolderLeavesLogClosedAndWritesAreHarmless) {
  fs::create_directories(dir);
  std::ofstream(dir / "blocker") << "a file where the folder should be";
  orv::EventLog log;
  EXPECT_FALSE(log.openLog(dir / "blocker" / "Log"));
  log.writeLog("\r\nlost");  // must not crash
  EXPECT_FALSE(log.isOpen());
}

}  // namespace
