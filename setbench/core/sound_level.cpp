/*
 * Converts between the sound-output slider, its dB levels and the module's stored code. The table
 * gives each position a level, and soundCodeForLevel turns a level into a code for writing.
 * soundLevelForCode, soundPositionForCode and soundLevelText turn a stored code back into a level,
 * a slider position and the edit's text.
 */
#include "setbench/core/sound_level.h"

#include <cmath>
#include <cstdio>

namespace orv::setbench {
namespace {

constexpr double kCodeScale = 30.7200786434;
constexpr double kReadScale = 0.032552;
constexpr double kOffset = 0.25;
constexpr std::int32_t kCodeBias = 23;
constexpr double kWithin = 0.25;

}  // namespace

const std::array<double, kSoundPositions>& soundLevelTable() {
  // Built once on first use: 22 uneven steps from -12.0 to 0.0 fill positions 0 to 21, then 37
  // half-dB steps fill positions 22 to 58.
  static const std::array<double, kSoundPositions> table = [] {
    std::array<double, kSoundPositions> t{};
    const double low[] = {-12.0, -11.0, -10.0, -9.2, -8.4, -7.7, -7.0, -6.4, -5.8, -5.3, -4.8,
                          -4.3,  -3.9,  -3.4,  -3.0, -2.6, -2.3, -1.9, -1.6, -1.2, -0.9, 0.0};
    std::size_t i = 0;
    for (double v : low) t[i++] = v;
    for (int half = 1; i < t.size(); ++half) t[i++] = 0.5 * half;  // 0.5 ... 18.5
    return t;
  }();
  return table;
}

std::int32_t soundCodeForLevel(double db) {
  // Example: 0 dB gives (1 - 0.25) * 30.7200786434 = 23.04, which rounds to 23, so the code is 0.
  const double x = (std::pow(10.0, db / 20.0) - kOffset) * kCodeScale;
  return static_cast<std::int32_t>(std::floor(x + 0.5)) - kCodeBias;  // halves up
}

std::optional<double> soundLevelForCode(std::int32_t code) {
  const double a = kReadScale * (static_cast<double>(code) + kCodeBias) + kOffset;
  // Codes of -31 and below give no positive amplitude: (-31 + 23) * 0.032552 + 0.25 is about
  // -0.01, which has no logarithm.
  if (!(a > 0.0)) return std::nullopt;
  return 20.0 * std::log10(a);
}

SoundPosition soundPositionForCode(std::int32_t code) {
  const auto& t = soundLevelTable();
  const auto level = soundLevelForCode(code);
  if (!level) return {0, false};
  for (int p = 0; p < kSoundPositions; ++p)
    if (std::fabs(t[static_cast<std::size_t>(p)] - *level) <= kWithin) return {p, true};
  // Ties keep the lower position, since only a strictly closer entry replaces `best`.
  int best = 0;
  for (int p = 1; p < kSoundPositions; ++p)
    if (std::fabs(t[static_cast<std::size_t>(p)] - *level) < std::fabs(t[static_cast<std::size_t>(best)] - *level)) best = p;
  return {best, false};
}

std::string soundLevelText(std::int32_t code) {
  const auto level = soundLevelForCode(code);
  if (!level) return "(" + std::to_string(code) + ")";
  char buf[32];
  double shown = std::round(*level * 10.0) / 10.0;
  if (shown == 0.0) shown = 0.0;  // no "-0.0"
  std::snprintf(buf, sizeof buf, "%.1f", shown);
  return buf;
}

}  // namespace orv::setbench
