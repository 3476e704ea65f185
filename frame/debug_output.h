#pragma once
// The programs' debugger output: stderr, only when MUXDESK_DEBUG=1 or SETBENCH_DEBUG=1.
#include <string_view>

#include "frame/bytes.h"
#include "frame/message_catalogue.h"

namespace orv {

void debugOutput(Program program, std::string_view text);

enum class TraceDirection { Send, Receive };
// Setbench's hexadecimal trace of link data: "Send    data :" or "Receive data :", then one
// blank and two upper-case hex digits per byte.
std::string traceText(ByteView bytes, TraceDirection direction);
void traceFrame(ByteView bytes, TraceDirection direction);

}  // namespace orv
