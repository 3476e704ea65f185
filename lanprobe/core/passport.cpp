/*
 * Turns a device's passport reply into a file. buildPassportBlock wraps the 290 reply bytes in a
 * 352-byte block sealed with crc16Modbus. passportFileText renders the block as hex lines, and
 * writePassportFile stores that text under a name from proposedPassportFileName.
 */
#include "lanprobe/core/passport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lanprobe {

std::uint16_t crc16Modbus(ByteView bytes) {
  constexpr std::uint16_t reflectedPolynomial = 0xA001;
  // Empty input returns this initial 0xFFFF unchanged.
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ b);
    // The low bit is shifted out first; when it was 1 the reflected polynomial is XORed in.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ reflectedPolynomial)
                      : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

PassportBlock buildPassportBlock(const Ipv4& deviceIp, const PassportReply& reply) {
  constexpr std::uint32_t blockVersion = 1;
  // Zero-initialised, so bytes 16..17 (checksum) and 18..61 are zero; the reply fills 62..351,
  // since 62 + 290 = 352.
  PassportBlock block{};
  writeLe32(block, 0, blockVersion);
  writeLe32(block, 4, static_cast<std::uint32_t>(passportReplyOffsetInBlock));
  writeLe32(block, 8, static_cast<std::uint32_t>(passportReplySize));
  writeArray(block, 12, deviceIp);
  for (std::size_t i = 0; i < passportReplySize; ++i) block[passportReplyOffsetInBlock + i] = reply.bytes[i];
  // The CRC runs over all 352 bytes while its own field is still zero, and only then is written
  // there.
  writeLe16(block, passportChecksumOffset, crc16Modbus(block));
  return block;
}

std::string passportFileText(const PassportBlock& block) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text = passportFileFirstLine;
  text += "\r\n";
  // 352 / 32 gives 11 data lines; with the first and last lines the file has 13.
  for (std::size_t line = 0; line < passportBlockSize / passportBytesPerLine; ++line) {
    for (std::size_t i = 0; i < passportBytesPerLine; ++i) {
      const std::uint8_t b = block[line * passportBytesPerLine + i];
      // High nibble first, so byte 0xA5 becomes "A5".
      text += hex[b >> 4];
      text += hex[b & 0x0F];
    }
    text += "\r\n";
  }
  text += passportFileLastLine;
  text += "\r\n";
  return text;
}

std::string proposedPassportFileName(const MacAddress& mac, const std::tm& t) {
  char name[64];
  // The name is at most 36 characters for a four-digit year: 9 for the prefix, 12 for the MAC, 1
  // for the separator and 14 for the time.
  std::snprintf(name, sizeof name, "passport_%02X%02X%02X%02X%02X%02X_%04d%02d%02d%02d%02d%02d", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5], t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return name;
}

std::string proposedPassportFileName(const PassportReply& reply) {
  const std::time_t arrived = std::chrono::system_clock::to_time_t(reply.arrival);
  std::tm local{};
  // localtime_r writes into `local` and keeps no shared buffer between threads.
  localtime_r(&arrived, &local);
  return proposedPassportFileName(reply.mac(), local);
}

bool writePassportFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX | LOCK_NB);  // a courtesy to other writers; the write does not depend on it
  std::size_t written = 0;
  bool ok = true;
  // write may store only part; the loop resumes at `written`, and an interrupted call is retried.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // A failed close also counts as failure, since an error from an earlier write can first show
  // there.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace lanprobe
