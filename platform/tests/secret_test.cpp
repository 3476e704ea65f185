// Passwords in memory: the process that holds one cannot be dumped, and a wiped buffer holds no
// byte of it.
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// In a child, so that the test process itself stays as it was.
TEST(Secret, ProtectedProcessIsNotDumpable) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool before = orv::processIsDumpable();
    const bool set = orv::protectProcessSecrets();
    const bool after = orv::processIsDumpable();
    ::_exit(before && set && !after ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Secret, WipeClearsTheWholeBuffer) {
  for (const std::size_t length : {std::size_t{3}, std::size_t{40}}) {  // in the object, and on the heap
    std::string password(length, 'p');
    password.reserve(64);
    password += "tail";
    password.resize(length);  // the tail stays in the buffer beyond size()
    const char* buffer = password.data();
    const std::size_t capacity = password.capacity();
    orv::wipeSecret(password);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(password.data(), buffer);  // the same buffer, still owned by the string
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << length << " at " << i;
  }
}

}  // namespace
