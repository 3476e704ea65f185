/*
 * Builds and parses the 12-byte link header and the NCMD_MODULE_CMD envelope. buildFrame and
 * parseHeader mirror each other field by field at fixed offsets through the little-endian helpers.
 * ModuleCommand::encode and decode do the same for the 5-byte target, operation and parameter
 * prefix that comes before the command data.
 */
#include "frame/link_frame.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace orv {

Bytes buildFrame(const LinkHeader& header, ByteView payload) {
  Bytes frame(kLinkHeaderSize + payload.size(), 0);
  writeLe32(frame, 0, header.magic);
  frame[4] = header.command;
  frame[5] = header.subCode;
  // The length field comes from header.length as given, not from payload.size(); it is LinkFrame's
  // constructor that keeps the two equal.
  writeLe16(frame, 6, static_cast<std::uint16_t>(header.length));
  writeLe32(frame, 8, header.tag);
  for (std::size_t i = 0; i < payload.size(); ++i) frame[kLinkHeaderSize + i] = payload[i];
  return frame;
}

std::optional<LinkHeader> parseHeader(ByteView bytes) {
  if (bytes.size() < kLinkHeaderSize) return std::nullopt;
  LinkHeader h;
  h.magic = readLe32(bytes, 0);
  h.command = bytes[4];
  h.subCode = bytes[5];
  // Read as signed, so a field of 0x8000 comes back as -32768.
  h.length = static_cast<std::int16_t>(readLe16(bytes, 6));
  h.tag = readLe32(bytes, 8);
  return h;
}

const char* commandName(std::uint8_t command) {
  switch (command) {
    case NCMD_LOGIN_GETINFO: return "NCMD_LOGIN_GETINFO";
    case NCMD_LOGIN_TRY: return "NCMD_LOGIN_TRY";
    case NCMD_STATUS_GET: return "NCMD_STATUS_GET";
    case CFG_GET: return "CFG_GET";
    case NCMD_SETTINGS_GET: return "NCMD_SETTINGS_GET";
    case NCMD_SETTINGS_SET: return "NCMD_SETTINGS_SET";
    case NCMD_SYSDATA_UPDATE: return "NCMD_SYSDATA_UPDATE";
    case NCMD_BUS_TAKE: return "NCMD_BUS_TAKE";
    case NCMD_BUS_FREE: return "NCMD_BUS_FREE";
    case NCMD_MODULE_CMD: return "NCMD_MODULE_CMD";
    case NCMD_TABLE_READ: return "NCMD_TABLE_READ";
    case NCMD_TABLE_WRITE: return "NCMD_TABLE_WRITE";
    default: return "NCMD_UNKNOWN";
  }
}

Bytes ModuleCommand::encode() const {
  Bytes payload(5 + data.size());
  payload[0] = target;
  payload[1] = operation;
  payload[2] = param1;
  payload[3] = param2;
  payload[4] = param3;
  std::copy(data.begin(), data.end(), payload.begin() + 5);
  return payload;
}

// Only target and operation are required: a 4-byte payload yields param3 = 0 and empty data, and
// anything under 2 bytes gives nullopt.
std::optional<ModuleCommand> ModuleCommand::decode(ByteView payload) {
  if (payload.size() < 2) return std::nullopt;
  ModuleCommand c;
  c.target = payload[0];
  c.operation = payload[1];
  if (payload.size() > 2) c.param1 = payload[2];
  if (payload.size() > 3) c.param2 = payload[3];
  if (payload.size() > 4) c.param3 = payload[4];
  if (payload.size() > 5) c.data.assign(payload.begin() + 5, payload.end());
  return c;
}

}  // namespace orv
