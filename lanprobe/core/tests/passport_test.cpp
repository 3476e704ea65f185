/*
 * Checks the passport path from end to end: the CRC-16/MODBUS helper against a separate
 * bit-reversed reference, the 352-byte block built from an IP and a 290-byte reply, the
 * thirteen-line CR LF hex text made from that block, the proposed file name from a MAC and a local
 * time, and writing that text to disk. Each test rebuilds its expected values from raw bytes with
 * its own helpers (referenceCrc, unhex) rather than with the code under test, so one bug cannot
 * make both sides agree.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lanprobe/core/passport.h"

namespace lanprobe {
namespace {

// An independent CRC-16/MODBUS: the non-reflected polynomial 0x8005 run on bit-reversed input,
// then the result reversed; it agrees with the reflected form only when both are right.
std::uint16_t referenceCrc(const std::vector<std::uint8_t>& data) {
  // Mirrors the bits of one byte, bit i going to bit 7-i; for example 0x01 becomes 0x80 and '1'
  // (0x31) becomes 0x8C.
  auto reverse8 = [](std::uint8_t v) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((v >> i) & 1) << (7 - i)));
    return r;
  };
  // Starts from 0xFFFF; each reversed input byte is folded into the high byte, then eight
  // MSB-first shifts apply the polynomial whenever bit 15 was set.
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : data) {
    crc = static_cast<std::uint16_t>(crc ^ (reverse8(byte) << 8));
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005) : static_cast<std::uint16_t>(crc << 1);
  }
  std::uint16_t out = 0;
  // Reverses all 16 bits of the register, bit i going to bit 15-i, which turns the non-reflected
  // result into the reflected one.
  for (int i = 0; i < 16; ++i) out = static_cast<std::uint16_t>(out | (((crc >> i) & 1) << (15 - i)));
  return out;
}

// A full 290-byte reply: the tag in bytes 0..7, the MAC in 8..13, and i*7 truncated to a byte in
// 14..289 (byte 14 holds 98, byte 40 holds 280-256 = 24), so any shifted copy shows up as wrong
// values.
PassportReply sampleReply() {
  PassportReply r;
  const char tag[] = "WiZnPaSs";
  for (int i = 0; i < 8; ++i) r.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tag[i]);
  const MacAddress mac{0x00, 0x08, 0xDC, 0x12, 0x34, 0x56};
  for (std::size_t i = 0; i < 6; ++i) r.bytes[8 + i] = mac[i];
  for (std::size_t i = 14; i < 290; ++i) r.bytes[i] = static_cast<std::uint8_t>(i * 7);
  return r;
}

// Reads two hex digits at a time; an odd trailing digit is dropped, and std::stoul throws on a
// non-hex pair.
std::vector<std::uint8_t> unhex(const std::string& line) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < line.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
  return out;
}

// The nine ASCII digits are the customary check input, and 0x4B37 is the check value of
// CRC-16/MODBUS, so both implementations must reach it.
TEST(LanprobeCrc16Modbus, CheckValueOfTheNineDigits) {
  const std::string digits = "123456789";
  const std::vector<std::uint8_t> b(digits.begin(), digits.end());
  EXPECT_EQ(crc16Modbus(b), 0x4B37);
  EXPECT_EQ(referenceCrc(b), 0x4B37);
}

TEST(LanprobePassportBlock, FieldsAtTheirOffsets) {
  const PassportReply reply = sampleReply();
  // The layout checked below: a 12-byte header, the IP at 12..15, the checksum at 16..17, 44 zero
  // bytes at 18..61, and the 290 reply bytes at 62..351.
  const PassportBlock block = buildPassportBlock({10, 20, 30, 40}, reply);
  const std::vector<std::uint8_t> b(block.begin(), block.end());
  ASSERT_EQ(b.size(), 352u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 12),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 62, 0, 0, 0, 0x22, 0x01, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 12, b.begin() + 16), (std::vector<std::uint8_t>{10, 20, 30, 40}));
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 18, b.begin() + 62), std::vector<std::uint8_t>(44, 0));
  EXPECT_TRUE(std::equal(reply.bytes.begin(), reply.bytes.end(), b.begin() + 62));
  // The check sum, low byte first, over the block with its own field zeroed.
  std::vector<std::uint8_t> zeroed = b;
  // The checksum is taken over the block while its own two bytes are zero, so they are cleared
  // again before recomputing.
  zeroed[16] = zeroed[17] = 0;
  const std::uint16_t crc = referenceCrc(zeroed);
  EXPECT_EQ(b[16], crc & 0xFF);
  EXPECT_EQ(b[17], crc >> 8);
}

TEST(LanprobePassportFile, ThirteenLinesByteForByte) {
  const PassportReply reply = sampleReply();
  const PassportBlock block = buildPassportBlock({192, 168, 1, 77}, reply);
  const std::string text = passportFileText(block);

  std::vector<std::string> lines;
  std::size_t at = 0;
  // Cuts the text at each CR LF; a last piece without CR LF, or lines ending in a bare LF, trips
  // the assertion.
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // One start marker, 11 data lines and one end marker; 11 lines of 64 hex digits give 352 bytes,
  // one full block.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines.front(), "---DEVICEPASSPORT---");
  EXPECT_EQ(lines.back(), "---DATAEND---");
  std::vector<std::uint8_t> decoded;
  for (std::size_t i = 1; i <= 11; ++i) {
    ASSERT_EQ(lines[i].size(), 64u);
    EXPECT_EQ(lines[i].find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case hex only";
    auto part = unhex(lines[i]);
    decoded.insert(decoded.end(), part.begin(), part.end());
  }
  ASSERT_EQ(decoded.size(), 352u);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), block.begin()));
  // Recomputed here from the bytes of the file.
  const std::uint16_t stored = static_cast<std::uint16_t>(decoded[16] | (decoded[17] << 8));
  decoded[16] = decoded[17] = 0;
  EXPECT_EQ(stored, referenceCrc(decoded));
  EXPECT_EQ(lines[1].substr(0, 40), "010000003E00000022010000C0A8014D" + lines[1].substr(32, 4) + "0000");
}

TEST(LanprobePassportFile, ProposedNameFromMacAndLocalTime) {
  // tm_year counts from 1900 and tm_mon from zero, so 2 is March and the name carries 20240305.
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(proposedPassportFileName({0x00, 0x08, 0xDC, 0x0A, 0xBC, 0xFF}, t), "passport_0008DC0ABCFF_20240305070809");
}

TEST(LanprobePassportFile, ProposedNameTakesTheReplysMacAndArrival) {
  PassportReply r = sampleReply();
  std::tm t{};
  t.tm_year = 2023 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  t.tm_isdst = -1;
  // mktime reads the fields as local time, and tm_isdst = -1 lets it decide daylight saving, so
  // the name shows the same wall-clock time, 20231231235958.
  r.arrival = std::chrono::system_clock::from_time_t(std::mktime(&t));
  EXPECT_EQ(proposedPassportFileName(r), "passport_0008DC123456_20231231235958");
}

TEST(LanprobePassportFile, WritesAndReplacesTheFile) {
  // The process id in the folder name keeps parallel test runs apart.
  const auto folder = std::filesystem::temp_directory_path() / ("lanprobe-passport-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "p.txt").string();
  std::ofstream(path) << std::string(5000, 'x');  // an older, longer file is emptied first
  const std::string text = passportFileText(buildPassportBlock({1, 2, 3, 4}, sampleReply()));
  ASSERT_TRUE(writePassportFile(path, text));
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), text);
  // A parent folder that does not exist makes the write return false rather than create it.
  EXPECT_FALSE(writePassportFile((folder / "missing" / "p.txt").string(), text));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lanprobe
