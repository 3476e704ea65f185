#pragma once
// The frame of the device link: a 12-byte little-endian header and a payload.
//
//   0  magic 0xE25AA5E4        4  command        5  sub-code (request) / result (reply)
//   6  payload length (s16)    8  tag 0x66666666 (Muxdesk) or sequence number (Setbench)
#include <cstdint>
#include <optional>

#include "frame/bytes.h"

namespace orv {

inline constexpr std::uint32_t kLinkMagic = 0xE25AA5E4u;
inline constexpr std::uint32_t kMuxdeskTag = 0x66666666u;
inline constexpr std::size_t kLinkHeaderSize = 12;
inline constexpr std::size_t kReceiveBufferSize = 32768;
inline constexpr std::size_t kTableBlockSize = 16512;
inline constexpr std::uint8_t kServerSubCode = 0xFF;

// Link command codes.
inline constexpr std::uint8_t NCMD_LOGIN_GETINFO = 0x10;
inline constexpr std::uint8_t NCMD_LOGIN_TRY = 0x11;
inline constexpr std::uint8_t NCMD_STATUS_GET = 0x20;
inline constexpr std::uint8_t CFG_GET = 0x21;
inline constexpr std::uint8_t NCMD_SETTINGS_GET = 0x22;
inline constexpr std::uint8_t NCMD_SETTINGS_SET = 0x23;
inline constexpr std::uint8_t NCMD_SYSDATA_UPDATE = 0x24;
inline constexpr std::uint8_t NCMD_BUS_TAKE = 0x81;
inline constexpr std::uint8_t NCMD_BUS_FREE = 0x82;
inline constexpr std::uint8_t NCMD_MODULE_CMD = 0x83;
inline constexpr std::uint8_t NCMD_TABLE_READ = 0x84;
inline constexpr std::uint8_t NCMD_TABLE_WRITE = 0x85;

// Result codes a server puts in byte 5 of a reply, and the statuses of an exchange.
namespace link_status {
inline constexpr int kSuccess = 0;
inline constexpr int kTransportFailure = -1;
inline constexpr int kAccepted = 1;
inline constexpr int kBusy = 2;
inline constexpr int kDeviceFailure = 3;
inline constexpr int kWrongFormat = 4;
inline constexpr int kParameterError = 5;
inline constexpr int kModuleRefused = 8;
inline constexpr int kCommandFailed = 101;
inline constexpr int kNotConnected = 102;
inline constexpr int kTimeOut = 103;
}  // namespace link_status

// Fixed module-command targets.
inline constexpr std::uint8_t kTargetUnitList = 0xFD;

struct LinkHeader {
  std::uint32_t magic = kLinkMagic;
  std::uint8_t command = 0;
  std::uint8_t subCode = 0;  // request: sub-code; reply: result
  std::int16_t length = 0;
  std::uint32_t tag = kMuxdeskTag;
};

// Builds a whole request (or reply) frame: header plus payload, zero-filled where empty.
Bytes buildFrame(const LinkHeader& header, ByteView payload);

// One frame of the link as the programs build it: the header and its payload, whose length the
// header carries.
struct LinkFrame {
  LinkHeader header;
  Bytes payload;

  LinkFrame(std::uint8_t command, std::uint8_t subCode, ByteView body, std::uint32_t tag)
      : header{kLinkMagic, command, subCode, static_cast<std::int16_t>(body.size()), tag},
        payload(body.begin(), body.end()) {}
  Bytes encode() const { return buildFrame(header, payload); }
};
// Reads a header from at least 12 bytes; nullopt when shorter.
std::optional<LinkHeader> parseHeader(ByteView bytes);
// Name of a command code for log lines and traces ("NCMD_LOGIN_TRY", ...; "0x.." when unknown).
const char* commandName(std::uint8_t command);

// The envelope of NCMD_MODULE_CMD: target unit, operation, three parameters, data.
struct ModuleCommand {
  std::uint8_t target = 0;
  std::uint8_t operation = 0;
  std::uint8_t param1 = 0;
  std::uint8_t param2 = 0;
  std::uint8_t param3 = 0;
  Bytes data;

  Bytes encode() const;
  static std::optional<ModuleCommand> decode(ByteView payload);
};
// In a reply to NCMD_MODULE_CMD: answer code at payload byte 0, answer data from byte 6.
inline constexpr std::size_t kModuleAnswerDataOffset = 6;

}  // namespace orv
