/*
 * Checks that every byte survives a round trip through UTF-8, and how texts with no Windows-1251
 * byte or with bad UTF-8 come out.
 */
#include <gtest/gtest.h>

#include "psi/dvb_text.h"

using namespace orv::psi;

TEST(Windows1251, EveryByteComesBackFromItsDisplayText) {
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;  // the one byte without a character
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(utf8ToWindows1251(windows1251ToUtf8(one)), one) << b;
  }
}

TEST(Windows1251, CatalogueTextsAndWhatHasNoByte) {
  EXPECT_EQ(utf8ToWindows1251("Не определено"),
            "\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xEE");
  EXPECT_EQ(utf8ToWindows1251("Not defined "), "Not defined ");
  EXPECT_EQ(utf8ToWindows1251("Ёё №"), "\xA8\xB8 \xB9");
  // A character with no byte, a byte that cannot start UTF-8, and a sequence cut short or broken
  // by a plain byte each give one '?'.
  EXPECT_EQ(utf8ToWindows1251("中x"), "?x");        // no byte for it
  EXPECT_EQ(utf8ToWindows1251("a\xFF" "b"), "a?b");  // not UTF-8
  EXPECT_EQ(utf8ToWindows1251("\xD0"), "?");         // cut short
  EXPECT_EQ(utf8ToWindows1251("\xD0z"), "?z");
}
