// Writes inside a sync batch still replace their files whole; the batch only moves when their
// data reach the disk.
#include "platform/sync_batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "platform/ini_file.h"

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SyncBatch, WritesInABatchReplaceTheirFilesWhole) {
  const auto dir = std::filesystem::temp_directory_path() / ("orv-sync-batch-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(orv::SyncBatch::defer(dir));
  {
    orv::SyncBatch batch;
    EXPECT_TRUE(orv::SyncBatch::defer(dir));
    for (int round = 0; round < 3; ++round) {
      orv::IniFile ini;
      ini.writeInteger("0x0001", "ROUND", round);
      ASSERT_TRUE(ini.save(dir / "StreamInfo.ini"));
      const std::uint8_t bytes[] = {0x47, static_cast<std::uint8_t>(round)};
      ASSERT_TRUE(orv::writeFileAtomically(dir / "PAT.tpsi", bytes));
      // Each write is in place at once, whole, and leaves no temporary file behind.
      EXPECT_EQ(orv::IniFile::load(dir / "StreamInfo.ini").readInteger("0x0001", "ROUND", -1), round);
      EXPECT_EQ(read(dir / "PAT.tpsi"), std::string("\x47") + static_cast<char>(round));
    }
    {
      orv::SyncBatch inner;  // a nested batch flushes its own files and hands back the outer one
    }
    EXPECT_TRUE(orv::SyncBatch::defer(dir));
    EXPECT_TRUE(batch.flush());
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 2);
  }
  EXPECT_FALSE(orv::SyncBatch::defer(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
