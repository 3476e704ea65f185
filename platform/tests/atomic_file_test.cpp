/*
 * Tests writeFileAtomically and writeFilesAtomically in a scratch folder. Contents are replaced
 * whole, a failed write keeps the previous file and leaves no temporary file behind, and a set of
 * files is replaced all together or not at all. A file size limit plays the part of a full disk,
 * and a sorted folder listing shows that no extra name is left.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/tests/file_size_limit.h"

namespace fs = std::filesystem;
using orv::FileImage;
using orv_test::FileSizeLimit;

namespace {

// A unique folder from mkdtemp, removed with everything in it when the object dies; errors during
// removal are ignored.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orv-atomic-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Sorted, so the listing compares equal whatever order the directory iterator gives.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(AtomicFile, WritesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  const fs::path file = dir.path() / "NIT.tpsi";
  ASSERT_TRUE(orv::writeFileAtomically(file, bytes("first")));
  EXPECT_EQ(slurp(file), "first");
  // A longer second text and an empty third each replace the file completely, so no tail of
  // earlier content is left.
  ASSERT_TRUE(orv::writeFileAtomically(file, bytes("second, longer")));
  EXPECT_EQ(slurp(file), "second, longer");
  ASSERT_TRUE(orv::writeFileAtomically(file, {}));
  EXPECT_EQ(slurp(file), "");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"NIT.tpsi"});
}

TEST(AtomicFile, AMissingFolderFailsWithoutCreatingIt) {
  TempDir dir;
  // The writer makes no folders: the write fails and the missing folder still does not exist
  // afterwards.
  EXPECT_FALSE(orv::writeFileAtomically(dir.path() / "missing" / "NIT.tpsi", bytes("x")));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(AtomicFile, AFullDiskKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir.path() / "SDT.tpsi";
  ASSERT_TRUE(orv::writeFileAtomically(file, bytes("old content")));
  {
    // Under a 64-byte limit the 1000-byte image cannot be written, so the write must fail, the old
    // content must stay, and no partial temporary file may be left.
    FileSizeLimit limit(64);
    EXPECT_FALSE(orv::writeFileAtomically(file, std::vector<std::uint8_t>(1000, 0x47)));
  }
  EXPECT_EQ(slurp(file), "old content");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"SDT.tpsi"});
}

TEST(AtomicFile, ASetIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  const fs::path a = dir.path() / "SDT.tpsi", b = dir.path() / "SDT_1.tpsi";
  ASSERT_TRUE(orv::writeFilesAtomically(std::vector<FileImage>{{a, bytes("old a")}, {b, bytes("old b")}}));

  // The second file does not fit: the first one, though it would, is not replaced either.
  {
    FileSizeLimit limit(100);
    EXPECT_FALSE(orv::writeFilesAtomically(
        std::vector<FileImage>{{a, bytes("new a")}, {b, std::vector<std::uint8_t>(500, 0x47)}}));
  }
  EXPECT_EQ(slurp(a), "old a");
  EXPECT_EQ(slurp(b), "old b");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"SDT.tpsi", "SDT_1.tpsi"}));

  // A target in a folder that does not exist stops the set the same way.
  EXPECT_FALSE(orv::writeFilesAtomically(
      std::vector<FileImage>{{a, bytes("new a")}, {dir.path() / "gone" / "x.tpsi", bytes("x")}}));
  // The old content of the first file is intact after the second target failed.
  EXPECT_EQ(slurp(a), "old a");

  // Once both images fit, both files change, and the folder still holds just the two names.
  ASSERT_TRUE(orv::writeFilesAtomically(std::vector<FileImage>{{a, bytes("new a")}, {b, bytes("new b")}}));
  EXPECT_EQ(slurp(a), "new a");
  EXPECT_EQ(slurp(b), "new b");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"SDT.tpsi", "SDT_1.tpsi"}));
}
