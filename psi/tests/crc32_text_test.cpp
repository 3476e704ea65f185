/*
 * Checks the MPEG-2 CRC, DVB text conversion, stream and service classification and hex formatting
 * against answers found another way. crcBitwise recomputes the CRC from the polynomial one bit at
 * a time, and iconvConvert asks iconv for the same code page conversions, so neither reference
 * shares code with the functions checked. The text and classification checks are tables of cases
 * run in one loop, with each case's name streamed into the failure message so a failing row can be
 * found.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>

#include "psi/classify.h"
#include "psi/crc32_mpeg.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"

using namespace orv::psi;

namespace {

// Bit by bit, straight from the definition, to check the table-driven one against.
std::uint32_t crcBitwise(const std::vector<std::uint8_t>& data) {
  // The initial value is all ones, bits are taken most significant first and there is no final
  // XOR, so an empty buffer comes back as 0xFFFFFFFF, as the second expectation below requires.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : data)
    for (int bit = 7; bit >= 0; --bit) {
      // The feedback bit is the data bit XOR the register's top bit; when it is 1, the shifted
      // register takes the polynomial 0x04C11DB7.
      bool in = ((byte >> bit) & 1) != ((crc >> 31) & 1);
      crc <<= 1;
      if (in) crc ^= 0x04C11DB7;
    }
  return crc;
}

// iconv is the independent answer for the code pages.
std::string iconvConvert(const char* from, const char* to, const std::string& in) {
  // iconv_open takes the target first, the reverse of this function's parameter order.
  iconv_t cd = iconv_open(to, from);
  // Failures come back as text starting with '<', which no expected conversion equals; the UTF-8
  // round trip asserts on that first character.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv_open failed>";
  // The input is copied because iconv wants a non-const source pointer; the output gets four bytes
  // per input byte plus 8, room for any single-byte code page written as UTF-8.
  std::string src = in, out(in.size() * 4 + 8, '\0');
  char* ip = src.data();
  char* op = out.data();
  size_t il = src.size(), ol = out.size();
  // iconv advances ip and op and counts il and ol down as it converts.
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "<iconv failed>";
  // ol is the room left, so out.size() - ol is what was written: 6 Cyrillic letters get a 32-byte
  // buffer, UTF-8 uses 12 bytes, ol ends at 20 and the result is resized to 12.
  out.resize(out.size() - ol);
  return out;
}

// A string literal passed here goes through string_view and stops at its first 0x00, so cases
// holding 0x00 bytes are built as std::string with an explicit length.
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Crc32Mpeg, CheckValueAndRandomBuffersAgreeWithTheDefinition) {
  EXPECT_EQ(crc32Mpeg(bytesOf("123456789")), 0x0376E6E7u);  // CRC-32/MPEG-2 check value
  EXPECT_EQ(crc32Mpeg(std::span<const std::uint8_t>{}), 0xFFFFFFFFu);
  // A fixed seed makes the random buffers the same on every run; the lengths include 1 and 3 and
  // 1021, which is not a multiple of four.
  std::mt19937 rng(7);
  for (int len : {1, 3, 64, 1021}) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(len));
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(crc32Mpeg(data), crcBitwise(data)) << len;
  }
}

TEST(Crc32Mpeg, IntactSectionGivesZero) {
  // A PAT as multiplexers send it: one program 1 on PID 0x1000.
  std::vector<std::uint8_t> s = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                 0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
  // The section ends with its own CRC, most significant byte first; running this CRC over the
  // whole section, those four bytes included, gives zero when nothing was changed.
  EXPECT_EQ(crc32Mpeg(s.data(), s.size()), 0u);
  // One bit flipped in the low byte of the program number must change the result.
  s[9] ^= 0x01;
  EXPECT_NE(crc32Mpeg(s.data(), s.size()), 0u);
}

TEST(DvbText, SelectorRules) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"default table kept", "Channel 1", "Channel 1"},
      {"empty", "", ""},
      // "Первый" in ISO/IEC 8859-5 with selector 0x01 becomes Windows-1251.
      {"8859-5", "\x01\xBF\xD5\xE0\xD2\xEB\xD9", "\xCF\xE5\xF0\xE2\xFB\xE9"},
      {"other selector dropped, bytes kept", "\x05\xBF\xD5", "\xBF\xD5"},
      {"space counts as selector", " x", "x"},
      {"selector alone", "\x01", ""},
      // ISO/IEC 8859-5 named by its part number: the same conversion as 0x01.
      {"0x10 0x00 0x05", std::string("\x10\x00\x05\xBF\xD5\xE0\xD2\xEB\xD9", 9), "\xCF\xE5\xF0\xE2\xFB\xE9"},
      {"0x10 0x00 0x05 with ё and №", std::string("\x10\x00\x05\xF1\xF0", 5), "\xB8\xB9"},
      {"another 8859 part: three selector bytes dropped", std::string("\x10\x00\x07\xE1\xE2", 5), "\xE1\xE2"},
      {"0x10 cut short", std::string("\x10\x00", 2), ""},
      {"encoding_type_id: two selector bytes dropped", "\x1F\x01" "abc", "abc"},
      {"UCS-2 selector: one byte dropped", std::string("\x11\x00\x41", 3), std::string("\x00\x41", 2)},
      // UTF-8, what ffmpeg writes for Cyrillic names, into Windows-1251.
      {"UTF-8 Cyrillic", "\x15Один", "\xCE\xE4\xE8\xED"},
      {"UTF-8 ASCII", "\x15News 24", "News 24"},
      {"UTF-8 Ё ё № €", "\x15Ёё№€", "\xA8\xB8\xB9\x88"},
      {"UTF-8 outside Windows-1251", "\x15" "A中B😀", "A?B?"},
      {"UTF-8 replacement character", "\x15\xEF\xBF\xBD", "?"},
      {"UTF-8 overlong, stray continuation, cut short", "\x15\xC0\xAFx\x80y\xD0", "??x?y?"},
      {"UTF-8 surrogate", "\x15\xED\xA0\x80", "???"},
      {"UTF-8 selector alone", "\x15", ""},
  };
  // c.in is a std::string, so bytesOf keeps embedded 0x00 bytes such as those after selector 0x10.
  for (const Case& c : cases)
    EXPECT_EQ(dvbTextToWindows(bytesOf(c.in)), c.out) << c.name;
}

// Every character of Windows-1251, written as UTF-8 by iconv, comes back as its own byte.
TEST(DvbText, Utf8NamesAgreeWithIconv) {
  std::string all;
  // Bytes below 0x20 are control codes and stay out; 0x98 is left out because windows1251ToUtf8
  // gives U+FFFD for it, as the last check of the Windows-1251 test shows, and 0x7F is left out
  // too.
  for (int b = 0x20; b <= 0xFF; ++b)
    if (b != 0x98 && b != 0x7F) all += static_cast<char>(b);
  const std::string utf8 = iconvConvert("CP1251", "UTF-8", all);
  // Without this, iconv's failure text would be fed to the decoder as if it were UTF-8.
  ASSERT_NE(utf8.front(), '<');
  // Selector 0x15 marks the rest as UTF-8; every character must map back to the one Windows-1251
  // byte it came from.
  EXPECT_EQ(dvbTextToWindows(bytesOf("\x15" + utf8)), all);
}

TEST(DvbText, Iso8859_5TableAgreesWithIconv) {
  // The upper half of ISO/IEC 8859-5, where its Cyrillic letters lie; each byte is compared on its
  // own so a failure names it in hex.
  for (int b = 0xA0; b <= 0xFF; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(std::string(1, static_cast<char>(iso8859_5ToWindows1251(static_cast<std::uint8_t>(b)))),
              iconvConvert("ISO-8859-5", "CP1251", one))
        << std::hex << b;
  }
  // ё and № must not turn into control bytes.
  EXPECT_EQ(dvbTextToWindows(bytesOf("\x01\xF1\xF0")), "\xB8\xB9");
}

TEST(DvbText, Windows1251ToUtf8AgreesWithIconv) {
  std::string all;
  for (int b = 0x20; b <= 0xFF; ++b)
    if (b != 0x98 && b != 0x7F) all += static_cast<char>(b);
  // The same byte set as the UTF-8 round trip, converted in the other direction.
  EXPECT_EQ(windows1251ToUtf8(all), iconvConvert("CP1251", "UTF-8", all));
  EXPECT_EQ(windows1251ToUtf8("\xCF\xE5\xF0\xE2\xFB\xE9"), "Первый");
  // 0x98 becomes the UTF-8 replacement character U+FFFD.
  EXPECT_EQ(windows1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

TEST(Classify, StreamAndServiceClasses) {
  struct S {
    std::uint8_t type;
    StreamClass cls;
  } streams[] = {{0x01, StreamClass::Video}, {0x02, StreamClass::Video}, {0x11, StreamClass::Video},
                 {0x1B, StreamClass::Video}, {0x03, StreamClass::Audio}, {0x04, StreamClass::Audio},
                 {0x0F, StreamClass::Audio}, {0x06, StreamClass::Pes},   {0x80, StreamClass::User},
                 {0xFF, StreamClass::User},  {0x05, StreamClass::None},  {0x24, StreamClass::None},
                 {0x00, StreamClass::None}};
  // Types 0x05, 0x24 and 0x00 get no class; 0x80 and 0xFF both fall in the user range.
  for (const S& s : streams) EXPECT_EQ(streamClassOf(s.type), s.cls) << int(s.type);
  struct V {
    std::uint8_t type;
    std::string_view text;
  } services[] = {{0x01, "~ video"},           {0x02, "~ radio"},
                  {0x05, "~ video(NVOD)"},     {0x0C, "~data broadcast"},
                  {0x11, "~ video(AVC h.264)"}, {0x19, "~ video(AVC h.264)"},
                  {0x1B, "~ video(AVC h.264 NVOD)"}, {0x80, "~defined by user"},
                  {0xFE, "~defined by user"},  {0x03, ""},
                  {0x16, ""}};
  for (const V& v : services) EXPECT_EQ(serviceClassOf(v.type), v.text) << int(v.type);
  // hex4 pads to four upper-case digits after 0x: 161 is 0xA1, so 0x00A1; hex4Digits gives the
  // digits without the prefix.
  EXPECT_EQ(hex4(161), "0x00A1");
  EXPECT_EQ(hex4Digits(0x1FFF), "1FFF");
}
