/*
 * Checks orv::md2 against the RFC 1319 test strings and checks that inputs around one 16-byte
 * block give distinct digests; results are compared as lowercase hex text built from the digest
 * bytes.
 */
#include "frame/md2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hexOf(const orv::Md2Digest& d) {
  std::string s;
  char b[3];
  for (auto v : d) {
    // Each byte gives two lowercase digits; the three-char buffer holds them plus snprintf's
    // terminating zero.
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

std::string md2Hex(const std::string& text) {
  // The text's bytes are passed as a span of unsigned bytes, so the empty case hashes zero bytes.
  return hexOf(orv::md2({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

// The test suite of RFC 1319, appendix A.5.
TEST(Md2, Rfc1319TestSuite) {
  const struct { const char* in; const char* out; } cases[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  for (const auto& c : cases) EXPECT_EQ(md2Hex(c.in), c.out) << '"' << c.in << '"';
}

TEST(Md2, BlockBoundaryLengthsDiffer) {
  // 15, 16 and 17 bytes take the three padding paths; each must give its own digest.
  EXPECT_NE(md2Hex(std::string(15, 'x')), md2Hex(std::string(16, 'x')));
  EXPECT_NE(md2Hex(std::string(16, 'x')), md2Hex(std::string(17, 'x')));
}

}  // namespace

