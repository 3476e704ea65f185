/*
 * Writes debugger text to stderr only when the program's environment variable is exactly "1", and
 * builds Setbench's hexadecimal trace of link bytes; traceFrame passes that trace to Setbench's
 * output, then pumps window events once per byte.
 */
#include "frame/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/wait.h"

namespace orv {

void debugOutput(Program program, std::string_view text) {
  const char* variable = program == Program::Muxdesk ? "MUXDESK_DEBUG" : "SETBENCH_DEBUG";
  const char* value = std::getenv(variable);
  // A value like "true" or "10" also keeps output off.
  if (!value || std::strcmp(value, "1") != 0) return;
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

std::string traceText(ByteView bytes, TraceDirection direction) {
  std::string text = direction == TraceDirection::Send ? "Send    data :" : "Receive data :";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (auto b : bytes) {
    text += ' ';
    // High nibble first: byte 0x3A appends " 3A".
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

void traceFrame(ByteView bytes, TraceDirection direction) {
  debugOutput(Program::Setbench, traceText(bytes, direction));
  // The trace of a long record keeps the window alive as it goes.
  for (std::size_t i = 0; i < bytes.size(); ++i) pumpEvents();
}

}  // namespace orv
