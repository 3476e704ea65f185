// Reading files that may not be what their names say: only regular files, within a bound, and
// every refusal names the file.
#include "platform/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ini_file.h"
#include "platform/tests/temp_folder.h"

namespace fs = std::filesystem;
using namespace orv;

namespace {

struct Folder : orv_test::TempFolder {
  Folder() : TempFolder("fileread") {}
};

TEST(ReadRegularFile, OnlyRegularFilesWithinTheBound) {
  Folder f;
  std::ofstream(f.path / "plain.ini", std::ios::binary) << "[A]\r\nK=1\r\n";
  std::ofstream(f.path / "ten.bin", std::ios::binary) << std::string(10, 'x');
  fs::create_directory(f.path / "StreamInfo.ini");
  fs::create_symlink("/dev/zero", f.path / "zero.tpsi");
  fs::create_symlink(f.path / "plain.ini", f.path / "link.ini");
  fs::create_symlink(f.path / "nowhere", f.path / "dangling.ini");
  ASSERT_EQ(::mkfifo((f.path / "pipe.json").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::size_t bound;
    FileReadStatus status;
    const char* says;  // in the error, after the file's path
  } cases[] = {
      {"plain.ini", 100, FileReadStatus::Ok, ""},
      {"link.ini", 100, FileReadStatus::Ok, ""},  // a link to a regular file is that file
      {"ten.bin", 10, FileReadStatus::Ok, ""},    // exactly the bound
      {"ten.bin", 9, FileReadStatus::TooLarge, "holds 10 bytes"},
      {"StreamInfo.ini", 100, FileReadStatus::NotRegular, "is a folder"},
      {"zero.tpsi", 1 << 20, FileReadStatus::NotRegular, "is not a regular file"},
      {"pipe.json", 100, FileReadStatus::NotRegular, "is not a regular file"},  // and no wait for a writer
      {"missing.ini", 100, FileReadStatus::Missing, "missing"},
      {"dangling.ini", 100, FileReadStatus::Missing, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " bound " + std::to_string(c.bound));
    const auto started = std::chrono::steady_clock::now();
    const FileRead r = readRegularFile(f.path / c.name, c.bound);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(r.status, c.status);
    if (c.status == FileReadStatus::Ok) {
      EXPECT_TRUE(r.error.empty());
      EXPECT_EQ(r.bytes.size(), fs::file_size(f.path / c.name));
    } else {
      EXPECT_TRUE(r.bytes.empty());
      EXPECT_EQ(r.error.rfind((f.path / c.name).string() + ": ", 0), 0u) << r.error;
      EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
  }
}

// An INI file that is a folder or a device reads as empty and says so; a missing one is no error.
TEST(ReadRegularFile, IniFilesSayWhyTheyWereNotRead) {
  Folder f;
  fs::create_directory(f.path / "StreamInfo.ini");
  fs::create_symlink("/dev/zero", f.path / "Client.ini");
  std::ofstream(f.path / "good.ini", std::ios::binary) << "[A]\r\nK=7\r\n";
  std::string error;
  EXPECT_TRUE(IniFile::load(f.path / "StreamInfo.ini", error).sections().empty());
  EXPECT_NE(error.find((f.path / "StreamInfo.ini").string() + ": is a folder"), std::string::npos) << error;
  EXPECT_TRUE(IniFile::load(f.path / "Client.ini", error).sections().empty());
  EXPECT_NE(error.find("Client.ini: is not a regular file"), std::string::npos) << error;
  EXPECT_TRUE(IniFile::load(f.path / "none.ini", error).sections().empty());
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(IniFile::load(f.path / "good.ini", error).readInteger("A", "K", 0), 7);
  EXPECT_TRUE(error.empty()) << error;
}

}  // namespace
