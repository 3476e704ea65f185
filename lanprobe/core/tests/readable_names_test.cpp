// Every test executable of Lanprobe and netdev-sim carries this check: a table of cases shows in
// test lists and in ctest by its cases' names and parameters, never by an index and a byte dump.
// Each executable names the suite (LANPROBE_TEST_NAMES_SUITE), since ctest keys tests and their
// labels by name.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

TEST(LANPROBE_TEST_NAMES_SUITE, EveryCaseOfATableHasAReadableNameAndParameter) {
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& test = *suite.GetTestInfo(t);
      if (test.value_param() == nullptr) continue;
      const std::string name = test.name(), parameter = test.value_param();
      const std::string full = std::string(suite.name()) + "." + name;
      const std::string lastPart = name.substr(name.rfind('/') + 1);
      EXPECT_FALSE(!lastPart.empty() && std::isdigit(static_cast<unsigned char>(lastPart[0])))
          << full << ": no name generator (INSTANTIATE_TEST_SUITE_P's fourth argument)";
      EXPECT_EQ(parameter.find("-byte object <"), std::string::npos) << full << ": no PrintTo for " << parameter;
    }
  }
}

}  // namespace
