// The seed and regression inputs of fuzz_decode_table, run through the same harness in the
// ordinary build (and so under the sanitizer preset too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/decode_table_input.h"

TEST(FuzzCorpus, EveryStoredInputKeepsTheDecoderInvariants) {
  const std::filesystem::path corpus = std::filesystem::path(ORV_SOURCE_DIR) / "fuzz/corpus/fuzz_decode_table";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(orv::fuzz::decodeTableInput(data.data(), data.size()), 0);  // a broken invariant aborts
    ++inputs;
  }
  EXPECT_GE(inputs, 20);
}
