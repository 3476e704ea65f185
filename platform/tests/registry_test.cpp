// The registry stand-in in a scratch configuration folder.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(Registry, KeysAreCreatedByWritesAndReadBack) {
  // A folder named after this process and cleared first, so no file from an earlier run makes a
  // key exist; XDG_CONFIG_HOME is then pointed at it.
  const auto dir = std::filesystem::temp_directory_path() / ("orv-registry-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

  // The leading backslash is dropped, so this names file Muxdesk and group ASI_PINS/ASI_PIN_3.
  const char* key = "\\Muxdesk\\ASI_PINS\\ASI_PIN_3";
  EXPECT_FALSE(orv::registry::keyExists(key));
  EXPECT_FALSE(orv::registry::readInteger(key, "Active").has_value());
  ASSERT_TRUE(orv::registry::writeInteger(key, "Active", 1));
  EXPECT_TRUE(orv::registry::keyExists(key));
  // A parent key exists once a child group holds a value; a sibling that was never written does
  // not.
  EXPECT_TRUE(orv::registry::keyExists("Muxdesk\\ASI_PINS"));
  EXPECT_FALSE(orv::registry::keyExists("\\Muxdesk\\ASI_PINS\\ASI_PIN_4"));
  EXPECT_EQ(orv::registry::readInteger(key, "Active"), 1);
  ASSERT_TRUE(orv::registry::writeInteger(key, "Active", 0));
  EXPECT_EQ(orv::registry::readInteger(key, "Active"), 0);

  // One settings file per program, with the key path as its group.
  std::ifstream in(dir / "Muxdesk.conf");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[ASI_PINS]"), std::string::npos) << text;
  // Deeper group levels end up in the key name, under the first-level section.
  EXPECT_NE(text.find("ASI_PIN_3\\Active=0"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
