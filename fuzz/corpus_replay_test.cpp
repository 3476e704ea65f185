// Runs the stored corpus of one fuzz target through its entry in the ordinary build (gcc, and
// under the sanitizer preset): the seeds from the fixtures and every input that once broke a
// parser. A broken invariant aborts the test; the sanitizers report the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// One test per target, named after it (FuzzCorpus.fuzz_link_reply, ...).
TEST(FuzzCorpus, ORV_FUZZ_TEST) {
  const std::filesystem::path corpus = std::filesystem::path(ORV_SOURCE_DIR) / "fuzz/corpus" / ORV_FUZZ_TARGET;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(corpus))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << corpus << " holds no input";
  for (const auto& file : inputs) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
  }
}
