#pragma once
// The rate of the stream the module puts out now (the working stream): register 0x3804 in kbit/s,
// shown in Mbit/s with three decimals. The peak register 0x380E is read with it; the window does
// not show it, the terminal prints it.
#include <cstdint>
#include <string>

#include "remux/remux_commands.h"

namespace orv::output {

inline constexpr std::uint16_t kWorkingRatePeak = 0x380E;

struct WorkingRate {
  int code = remux_code::kTimeOut;      // of the 0x3804 read; a failed read was reported and gives 0
  int peakCode = remux_code::kTimeOut;  // of the 0x380E read
  std::uint16_t rateKbps = 0;
  std::uint16_t peakKbps = 0;
  double rate() const { return rateKbps * 0.001; }
  double peak() const { return peakKbps * 0.001; }
  std::string text() const;      // "38.000"
  std::string peakText() const;  // "38.000"
  bool ok() const { return code == remux_code::kDone; }
};

// Reads 0x3804 and 0x380E through the density read (failures are reported there, under its
// caption). Needs the data bus.
WorkingRate measureWorkingStream(RemuxCommands& commands);

// Mbit/s with three decimals, independent of the locale.
std::string rateText(double mbits);

}  // namespace orv::output
