#pragma once
// The device passport: the reply as it came, the 352-byte block around it with its CRC-16/MODBUS,
// the 13-line text file and its proposed name.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "lanprobe/core/bytes.h"

namespace lanprobe {

inline constexpr std::size_t passportReplySize = 290;
inline constexpr std::size_t passportDataOffset = 14;  // inside the reply
inline constexpr std::size_t passportDataSize = passportReplySize - passportDataOffset;
inline constexpr std::size_t passportBlockSize = 352;
inline constexpr std::size_t passportReplyOffsetInBlock = 62;
inline constexpr std::size_t passportChecksumOffset = 16;
inline constexpr std::size_t passportBytesPerLine = 32;
inline constexpr std::size_t passportFileLines = 13;
inline constexpr const char* passportFileFirstLine = "---DEVICEPASSPORT---";
inline constexpr const char* passportFileLastLine = "---DATAEND---";

// The first 290 bytes of a device's passport datagram, and when it arrived (for the file name).
struct PassportReply {
  std::array<std::uint8_t, passportReplySize> bytes{};
  std::chrono::system_clock::time_point arrival{};

  MacAddress mac() const { return readArray<6>(bytes, 8); }
};

using PassportBlock = std::array<std::uint8_t, passportBlockSize>;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final inversion.
std::uint16_t crc16Modbus(ByteView bytes);

// The block written to the file: version 1, data offset 62, data length 290, the device's IP,
// the check sum over all 352 bytes computed while its own field is zero, then the reply.
PassportBlock buildPassportBlock(const Ipv4& deviceIp, const PassportReply& reply);

// "---DEVICEPASSPORT---", eleven lines of 32 bytes as "%02X" text, "---DATAEND---"; every line
// ends with CR LF.
std::string passportFileText(const PassportBlock& block);

// "passport_<six MAC bytes as %02X>_<YYYYMMDDhhmmss>" of the local time given. Nothing else goes
// into the name, so no reply can steer where the file lands.
std::string proposedPassportFileName(const MacAddress& mac, const std::tm& localTime);
std::string proposedPassportFileName(const PassportReply& reply);

// Creates (or empties) the file and writes the text; others are kept from writing it meanwhile
// by an exclusive advisory lock. False when the file cannot be created or written.
bool writePassportFile(const std::string& path, const std::string& text);

}  // namespace lanprobe
