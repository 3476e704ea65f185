/*
 * Checks that a NamedMutex held under one name refuses a second holder of that name, in the same
 * process or in a forked child, until the first is destroyed. A different name is not affected.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lanprobe/core/named_mutex.h"

namespace lanprobe {
namespace {

class LanprobeNamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The per-process folder is what XDG_RUNTIME_DIR is then pointed at, so the lock files land in
    // it (under its orv subfolder) and not among those of other runs.
    folder_ = std::filesystem::temp_directory_path() / ("lanprobe-mutex-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(LanprobeNamedMutexTest, SecondHolderIsRefusedUntilTheFirstLets) {
  {
    NamedMutex first("Orvlab_Lanprobe");
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(std::filesystem::exists(folder_ / "orv" / "Orvlab_Lanprobe.lock"));
    NamedMutex second("Orvlab_Lanprobe");
    EXPECT_FALSE(second.held());
    NamedMutex other("Orvlab_Other");
    EXPECT_TRUE(other.held());
  }
  // Leaving the block destroyed every holder, so the name can be held again.
  NamedMutex again("Orvlab_Lanprobe");
  EXPECT_TRUE(again.held());
}

TEST_F(LanprobeNamedMutexTest, AnotherProcessIsRefused) {
  NamedMutex first("Orvlab_Lanprobe");
  ASSERT_TRUE(first.held());
  const pid_t child = ::fork();
  // The child exits with 0 only when it is refused, so a nonzero status means the lock did not
  // hold across processes. _exit ends the child without running exit handlers or the destructors
  // it copied from the parent.
  if (child == 0) {
    NamedMutex second("Orvlab_Lanprobe");
    ::_exit(second.held() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lanprobe
