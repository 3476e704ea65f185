/*
 * Formats rates as Mbit/s text with three decimals, and measures the working stream by reading the
 * rate register and then the peak register, unless the first read lost the link.
 */
#include "output/working_rate.h"

#include <cstdio>

namespace orv::output {

std::string rateText(double mbits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", mbits);
  return text;
}

std::string WorkingRate::text() const { return rateText(rate()); }
std::string WorkingRate::peakText() const { return rateText(peak()); }

WorkingRate measureWorkingStream(RemuxCommands& commands) {
  WorkingRate result;
  const DensityRead now = commands.readDensity(remux_reg::kWorkingRate);
  result.code = now.code;
  // Only a finished read gives a value; any other code keeps its number but reads as 0 kbit/s.
  result.rateKbps = now.code == remux_code::kDone ? now.value : 0;
  // A lost link ends the measurement; the peak read would only fail again.
  if (now.code == remux_code::kLinkFailure) return result;
  const DensityRead peak = commands.readDensity(kWorkingRatePeak);
  result.peakCode = peak.code;
  result.peakKbps = peak.code == remux_code::kDone ? peak.value : 0;
  return result;
}

}  // namespace orv::output
