/*
 * Writes the trace as one JSON object per line to the file given to open. frameIn and frameOut
 * start from the shared frame fields of frameLine, event builds its own object, and all three pass
 * the dumped text to writeLine. Each write method returns at once when no file is open, so an
 * unopened TraceLog writes nothing. Payloads are stored as lowercase hex, and login payloads are
 * cut to the user field.
 */
#include "sim/chassis/trace_log.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include "sim/chassis/link_session.h"

namespace orv::sim {

// Lowercase, high nibble first: 0x3A gives "3a", and an empty view gives an empty string.
std::string toHex(ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * bytes.size());
  for (auto b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

TraceLog::~TraceLog() {
  if (file_) std::fclose(file_);
}

bool TraceLog::open(const std::string& path, std::string& error) {
  // Mode "w" empties an existing file; on failure the error holds the path and the system's
  // reason.
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Counted from when the TraceLog was constructed, not from open.
long long TraceLog::elapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

nlohmann::json TraceLog::frameLine(int connection, const LinkHeader& h, bool incoming) const {
  nlohmann::json j;
  j["t_ms"] = elapsedMs();
  j["conn"] = connection;
  j["dir"] = incoming ? "in" : "out";
  j["command"] = h.command;
  j["name"] = commandName(h.command);
  j[incoming ? "sub" : "result"] = h.subCode;
  j["length"] = h.length;
  j["tag"] = h.tag;
  return j;
}

void TraceLog::frameIn(int connection, const LinkHeader& h, ByteView payload) {
  if (!file_) return;
  nlohmann::json j = frameLine(connection, h, true);
  // The login block's digest, with the challenge beside it in the trace, would let anyone who
  // reads the file try passwords offline: only the user name field is written.
  if (h.command == NCMD_LOGIN_TRY && payload.size() > kLoginUserField) {
    j["payload"] = toHex(payload.first(kLoginUserField));
    j["masked"] = payload.size() - kLoginUserField;
  } else {
    j["payload"] = toHex(payload);
  }
  writeLine(j.dump());
}

void TraceLog::frameOut(int connection, const LinkHeader& h, ByteView payload, std::string_view fault,
                        std::size_t sent) {
  if (!file_) return;
  nlohmann::json j = frameLine(connection, h, false);
  j["payload"] = toHex(payload);
  if (!fault.empty()) j["fault"] = std::string(fault);
  // Written only when the count differs from the whole frame, header plus payload, as when a fault
  // cuts the reply.
  if (sent != kLinkHeaderSize + payload.size()) j["sent"] = sent;
  writeLine(j.dump());
}

void TraceLog::event(int connection, std::string_view what, std::string_view detail, ByteView bytes) {
  if (!file_) return;
  nlohmann::json j;
  j["t_ms"] = elapsedMs();
  j["conn"] = connection;
  j["event"] = std::string(what);
  if (!detail.empty()) j["detail"] = std::string(detail);
  if (!bytes.empty()) j["bytes"] = toHex(bytes);
  writeLine(j.dump());
}

void TraceLog::writeLine(const std::string& line) {
  // One lock covers the line, its newline and the flush, so lines from different connections
  // cannot interleave.
  std::lock_guard lock(mutex_);
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace orv::sim
