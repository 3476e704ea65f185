#pragma once
// Commands to the running simulator that are not part of the chassis protocol: what a test does to
// the device side while a client is connected, such as pulling the cable of an ASI input. One
// command per line, one answer line per command: "ok" (with a value for a query) or
// "error: " and the reason. A line that cannot be understood changes nothing.
//
//   signal SLOT INPUT on|off   the input (from 1) of the module in SLOT gains or loses its signal
//   signal SLOT                the inputs of that module that carry a signal: "ok 1,3" or "ok none"
//   card SLOT on [SECTORS]     a flash card (of SECTORS 512-byte sectors) goes into the module
//   card SLOT off              the card is taken out
//   card SLOT                  "ok on SECTORS" or "ok off"
//   table SLOT TABLE FIRST [N] the N (default 1, at most 32) words from FIRST of the module's word
//                              table TABLE (0..4) as it holds them: "ok 0x0511 0x1FFF"
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "sim/chassis/chassis.h"

namespace orv::sim {

class ControlChannel {
 public:
  // Longer lines are refused whole.
  static constexpr std::size_t kMaxLine = 256;

  explicit ControlChannel(Chassis& chassis) : chassis_(chassis) {}

  // One command, without its line end; the answer, without its line end. Takes the chassis
  // mutex, so it may run beside the connections.
  std::string execute(std::string_view line);

  // Reads command lines from `in` and writes each answer as a line to `out`, until `in` ends or
  // `wake` becomes readable (the caller writes a byte there to stop it). Blank lines get no
  // answer. Returns the number of commands answered.
  int serve(int in, int out, int wake);

 private:
  std::string signal(std::string_view slotText, std::string_view inputText, std::string_view state);
  std::string card(std::string_view slotText, std::string_view state, std::string_view sectors);
  std::string table(std::string_view slotText, std::string_view tableText, std::string_view firstText,
                    std::string_view countText);

  Chassis& chassis_;
};

}  // namespace orv::sim
