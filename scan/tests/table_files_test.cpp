// Lookups by the names the steps use, on a file system that minds case.
#include "scan/table_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "psi/tests/psi_test_support.h"

namespace fs = std::filesystem;
using psi_test::TempDir;

namespace {

// Writing one byte leaves a regular file on disk, which is all the lookups look at.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Keeps only the file names, so expectations don't depend on where the temporary directory lands.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

}  // namespace

// A lookup may drop or keep the ".tpsi" ending and use any case, and the result carries the
// spelling on disk; "StreamInfo" finds nothing although "StreamInfo.ini" exists, so only ".tpsi"
// files count.
TEST(TableFiles, NamesSpeltInAnotherCaseFindTheWrittenFiles) {
  TempDir dir;
  for (const char* n : {"PAT.tpsi", "SDT.tpsi", "NIT.tpsi", "PMT_00A1.tpsi", "StreamInfo.ini"}) touch(dir.path() / n);
  struct Case {
    const char* lookup;
    const char* found;  // nullptr: none
  };
  for (const Case c : {Case{"Pat.tpsi", "PAT.tpsi"}, Case{"pat", "PAT.tpsi"}, Case{"PAT", "PAT.tpsi"},
                       Case{"sdt", "SDT.tpsi"}, Case{"Nit.tpsi", "NIT.tpsi"}, Case{"NIT.TPSI", "NIT.tpsi"},
                       Case{"pmt_00a1", "PMT_00A1.tpsi"}, Case{"PMT_00A2", nullptr}, Case{"SDT_1", nullptr},
                       Case{"StreamInfo", nullptr}}) {
    // The result is tested as a bool and dereferenced to a path.
    auto found = orv::findTableFile(dir.path(), c.lookup);
    if (c.found == nullptr) {
      EXPECT_FALSE(found) << c.lookup;
    } else {
      // ASSERT ends the test here, so the dereference below never touches an empty result.
      ASSERT_TRUE(found) << c.lookup;
      EXPECT_EQ(*found, dir.path() / c.found) << c.lookup;
    }
  }
}

// An exact spelling beats a case-folded match, and a directory is never returned even when its
// name fits.
TEST(TableFiles, TheExactSpellingWinsAndFoldersAreNoTables) {
  TempDir dir;
  touch(dir.path() / "SDT.tpsi");
  touch(dir.path() / "sdt.tpsi");
  fs::create_directory(dir.path() / "NIT.tpsi");
  EXPECT_EQ(orv::findTableFile(dir.path(), "SDT"), dir.path() / "SDT.tpsi");
  EXPECT_EQ(orv::findTableFile(dir.path(), "sdt"), dir.path() / "sdt.tpsi");
  // "Sdt" matches both files, and "SDT.tpsi" comes first because 'S' sorts before 's' in byte
  // order.
  EXPECT_EQ(orv::findTableFile(dir.path(), "Sdt"), dir.path() / "SDT.tpsi");  // first in name order
  EXPECT_EQ(names(orv::tableFileVariants(dir.path(), "SDT")), (std::vector<std::string>{"SDT.tpsi", "sdt.tpsi"}));
  EXPECT_FALSE(orv::findTableFile(dir.path(), "NIT"));
  // A missing directory yields an empty result rather than an error.
  EXPECT_FALSE(orv::findTableFile(dir.path() / "missing", "PAT"));
  EXPECT_TRUE(orv::sdtSectionFiles(dir.path() / "missing").empty());
}

TEST(TableFiles, SdtSectionsInSectionOrder) {
  TempDir dir;
  // The rejects cover a leading zero, 256, a non-digit or empty number, another extension, an
  // extra suffix and another prefix.
  for (const char* n : {"SDT.tpsi", "SDT_1.tpsi", "SDT_10.tpsi", "SDT_2.tpsi", "sdt_2.tpsi", "sdt_3.TPSI",
                        // not sections of a stored SDT:
                        "SDT_01.tpsi", "SDT_256.tpsi", "SDT_x.tpsi", "SDT_.tpsi", "SDT.bin", "SDT_1_104512_E_CRC.tpsi",
                        "PAT.tpsi", "XSDT.tpsi"})
    touch(dir.path() / n);
  const auto files = orv::sdtSectionFiles(dir.path());
  std::vector<std::pair<int, std::string>> got;
  for (const auto& f : files) got.emplace_back(f.section, f.path.filename().string());
  // Sections sort numerically (10 after 3), and section 2 keeps only "SDT_2.tpsi" of its two
  // spellings.
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {0, "SDT.tpsi"}, {1, "SDT_1.tpsi"}, {2, "SDT_2.tpsi"}, {3, "sdt_3.TPSI"}, {10, "SDT_10.tpsi"}}));

  std::vector<std::pair<int, std::string>> all;
  // The variants list keeps every spelling, ordered by section and then by name.
  for (const auto& f : orv::sdtSectionFileVariants(dir.path())) all.emplace_back(f.section, f.path.filename().string());
  EXPECT_EQ(all, (std::vector<std::pair<int, std::string>>{{0, "SDT.tpsi"},
                                                           {1, "SDT_1.tpsi"},
                                                           {2, "SDT_2.tpsi"},
                                                           {2, "sdt_2.tpsi"},
                                                           {3, "sdt_3.TPSI"},
                                                           {10, "SDT_10.tpsi"}}));
}
