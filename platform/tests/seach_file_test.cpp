/*
 * Tests SeachFile on a scratch folder with no pause, and with no pump except in the last test.
 * Repeated find and delete empties a folder of one kind of file, and matching ignores case.
 * Folders and names that lack the extension key are skipped, and the pump runs only for entries
 * that pass the wildcard.
 */
#include "platform/seach_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// A mkdtemp folder removed at destruction; touch() writes a one-byte file.
struct Folder {
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "orv-seach-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
  fs::path path;
};

}  // namespace

TEST(SeachFile, FindsFilesOfOneKindCaseInsensitively) {
  Folder dir;
  dir.touch("PAT.tpsi");
  dir.touch("pmt_0001.TPSI");
  dir.touch("StreamInfo.ini");
  dir.touch("notes.txt");
  fs::create_directory(dir.path / "sub.tpsi");  // a folder is never a table file

  orv::SeachFile finder({}, std::chrono::milliseconds(0));
  std::set<std::string> found;
  // Each round deletes what it found, so the next find must return the other file. Which comes
  // first depends on readdir order, hence the set.
  for (int i = 0; i < 2; ++i) {
    std::string name = finder.find((dir.path / "*.tpsi").string());
    ASSERT_NE(name, "NO_FOUND");
    EXPECT_EQ(finder.lastFound(), name);
    found.insert(name);
    fs::remove(dir.path / name);
  }
  EXPECT_EQ(found, (std::set<std::string>{"PAT.tpsi", "pmt_0001.TPSI"}));
  EXPECT_EQ(finder.find((dir.path / "*.tpsi").string()), "NO_FOUND");
  // An exact name without wildcards still matches across case, and the name comes back as stored.
  EXPECT_EQ(finder.find((dir.path / "streaminfo.INI").string()), "StreamInfo.ini");
  EXPECT_EQ(finder.find((dir.path / "nosuch" / "*.tpsi").string()), "NO_FOUND");
}

TEST(SeachFile, NameMustCarryTheExtensionKey) {
  Folder dir;
  dir.touch("table.tp");  // matches "*.tp*" but lacks the key "TPS"
  orv::SeachFile finder({}, std::chrono::milliseconds(0));
  // The key taken from "*.tp*" is "TP*", which "TABLE.TP" does not contain.
  EXPECT_EQ(finder.find((dir.path / "*.tp*").string()), "NO_FOUND");
  dir.touch("table.tpsx");
  // Here the key is "TPS", which "TABLE.TPSX" contains.
  EXPECT_EQ(finder.find((dir.path / "*.tps*").string()), "table.tpsx");
}

TEST(SeachFile, PumpsEventsPerEntryLookedAt) {
  Folder dir;
  dir.touch("a.txt");
  dir.touch("b.txt");
  int pumps = 0;
  orv::SeachFile finder([&] { ++pumps; }, std::chrono::milliseconds(0));
  EXPECT_EQ(finder.find((dir.path / "*.tpsi").string()), "NO_FOUND");
  EXPECT_EQ(pumps, 0);  // nothing matched the wildcard, nothing to look at
  EXPECT_NE(finder.find((dir.path / "*.txt").string()), "NO_FOUND");
  // At least one pump per matching entry looked at; readdir order decides whether one or both .txt
  // files are looked at before a name is returned.
  EXPECT_GE(pumps, 1);
}
