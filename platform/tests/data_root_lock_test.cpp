// One writer per data root: a second taker is told who holds the root, and the root is free again
// when its holder ends, however it ends.
#include "platform/data_root_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/tests/temp_folder.h"

namespace fs = std::filesystem;
using orv::DataRootLock;

namespace {

struct Root : orv_test::TempFolder {
  Root() : TempFolder("rootlock") {}
};

TEST(DataRootLock, SecondTakerLearnsTheHolder) {
  Root root;
  DataRootLock first;
  ASSERT_EQ(first.acquire(root.path, "muxctl scan"), DataRootLock::Status::Taken) << first.error();
  EXPECT_TRUE(first.held());
  DataRootLock second;
  EXPECT_EQ(second.acquire(root.path, "muxdesk"), DataRootLock::Status::Held);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.holder(), "pid " + std::to_string(::getpid()) + ", muxctl scan");
  first.release();
  EXPECT_EQ(second.acquire(root.path, "muxdesk"), DataRootLock::Status::Taken);
  // Another root is another lock.
  Root other;
  DataRootLock third;
  EXPECT_EQ(third.acquire(other.path, "muxctl compose"), DataRootLock::Status::Taken);
}

// A holder that is killed leaves the lock file behind but not the lock.
TEST(DataRootLock, AKilledHolderFreesTheRoot) {
  Root root;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    DataRootLock lock;
    const char c = lock.acquire(root.path, "holder") == DataRootLock::Status::Taken ? 'y' : 'n';
    [[maybe_unused]] const auto w = ::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  DataRootLock lock;
  EXPECT_EQ(lock.acquire(root.path, "muxctl program"), DataRootLock::Status::Held);
  EXPECT_EQ(lock.holder(), "pid " + std::to_string(child) + ", holder");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(lock.acquire(root.path, "muxctl program"), DataRootLock::Status::Taken) << lock.error();
  EXPECT_TRUE(fs::exists(root.path / std::string(orv::kDataRootLockName)));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(DataRootLock, ARootThatCannotHoldTheFileIsAnError) {
  Root root;
  std::ofstream(root.path / "file") << "x";
  DataRootLock lock;
  EXPECT_EQ(lock.acquire(root.path / "file", "muxctl scan"), DataRootLock::Status::Failed);
  EXPECT_NE(lock.error().find(std::string(orv::kDataRootLockName)), std::string::npos) << lock.error();
}

}  // namespace
