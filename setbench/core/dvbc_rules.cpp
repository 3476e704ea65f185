/*
 * Pure conversions for the DVB-C window. These cover slider positions to kHz and back, kHz to NCO
 * and centre words, and the symbol-rate factor to the rate and clock words. They also cover MHz
 * text to and from whole kHz, and a plain integer parser; no state is kept.
 */
#include "setbench/core/dvbc_rules.h"

#include <algorithm>
#include <cstdio>

namespace orv::setbench::dvbc {
namespace {

// With one channel, the top position gives 36000 + 50 × 17260 = 899000 kHz. With four, channel 0
// tops out at 36000 + 50 × 16800 = 876000 kHz, the 876000 used by rangeLabels.
constexpr std::array<int, kMaxChannels> kSliderMaxima{17260, 17100, 16960, 16800};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int sliderMaximum(int channels) { return kSliderMaxima[static_cast<std::size_t>(std::clamp(channels, 1, 4) - 1)]; }

int frequencyKHz(int channel, int position) { return kBaseKHz + kChannelSpacingKHz * channel + kStepKHz * position; }

// Division truncates toward zero, so 35990 kHz on channel 0 gives -10 / 50 = 0 rather than -1.
int positionFor(int channel, int kHz) { return (kHz - kBaseKHz - kChannelSpacingKHz * channel) / kStepKHz; }

std::uint32_t ncoWord(int kHz) {
  // The fraction of the NCO clock, scaled by 2^24 - 1 (not 2^24) as the DAC's firmware expects.
  const std::int64_t rest = ((kHz % kNcoClockKHz) + kNcoClockKHz) % kNcoClockKHz;
  // Adding the clock before halving rounds to nearest. For 36000 kHz: 36000 × 16777215 / 148500 is
  // about 4067203.64, giving 4067204.
  return static_cast<std::uint32_t>((rest * 16777215 * 2 + kNcoClockKHz) / (2 * std::int64_t{kNcoClockKHz}));
}

int symbolRateFactor(int symbolRate) {
  if (symbolRate <= 0) return 0;
  // At 6750 kBd: 1048576 / 6750 = 155 with a remainder, so N = 156. rateWord is then 8 × 6750 ×
  // 156 = 8424000, whose low 16 bits are 35392.
  return (1 << 20) / symbolRate + ((1 << 20) % symbolRate ? 1 : 0);
}

std::uint16_t rateWord(int symbolRate) {
  return static_cast<std::uint16_t>(8LL * symbolRate * symbolRateFactor(symbolRate));
}

std::uint16_t clockWord(int symbolRate) {
  return static_cast<std::uint16_t>(37125LL * symbolRateFactor(symbolRate));
}

std::uint16_t centreWord(int centreKHz) {
  const std::int64_t w = (std::int64_t{centreKHz} * 65535 * 2 + kCentreClockKHz) / (2 * std::int64_t{kCentreClockKHz});
  // Centre frequencies past 2376 MHz or below zero are clamped to the word's range.
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(w, 0, 65535));
}

std::string formatMHz(int kHz) {
  // Positions are 50 kHz apart, so two decimals show every frequency exactly.
  const int hundredths = (kHz + (kHz >= 0 ? 5 : -5)) / 10;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d,%02d", hundredths < 0 ? "-" : "", std::abs(hundredths) / 100,
                std::abs(hundredths) % 100);
  return buf;
}

std::optional<int> parseMHz(std::string_view text) {
  std::string_view s = trimmed(text);
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  // Only a leading minus is taken as a sign. Twelve characters after it bound the number, so whole
  // stays well inside 64 bits.
  if (s.empty() || s.size() > 12) return std::nullopt;
  std::int64_t whole = 0;
  std::size_t i = 0;
  bool digits = false;
  for (; i < s.size() && isDigit(s[i]); ++i, digits = true) whole = whole * 10 + (s[i] - '0');
  std::int64_t thousandths = 0;  // kHz below the MHz: f x 1000 rounded
  if (i < s.size()) {
    if (s[i] != ',' && s[i] != '.') return std::nullopt;
    std::string_view fraction = s.substr(i + 1);
    for (std::size_t d = 0; d < fraction.size(); ++d) {
      if (!isDigit(fraction[d])) return std::nullopt;
      digits = true;
      // Digits after the third are checked but dropped, and only the fourth rounds: "36,0555"
      // gives 36055 + 1 = 36056 kHz.
      if (d < 3) thousandths = thousandths * 10 + (fraction[d] - '0');
    }
    // A short fraction is scaled up: "36,5" becomes 500 thousandths, and "36," yields 36000.
    for (std::size_t d = fraction.size(); d < 3; ++d) thousandths *= 10;
    if (fraction.size() > 3 && fraction[3] >= '5') ++thousandths;
  }
  if (!digits) return std::nullopt;
  const std::int64_t kHz = whole * 1000 + thousandths;
  return static_cast<int>(negative ? -kHz : kHz);
}

std::optional<int> parseInteger(std::string_view text) {
  std::string_view s = trimmed(text);
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  // Nine digits at most keeps v inside int; any decimal point is refused.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

std::pair<std::string, std::string> rangeLabels(int channels, int channel) {
  if (channels <= 1) return {"36,00", "900,00"};
  // Each channel's range starts 8 MHz above the previous one and ends at 876000 kHz plus the same
  // offset.
  return {formatMHz(kBaseKHz + kChannelSpacingKHz * channel), formatMHz(876000 + kChannelSpacingKHz * channel)};
}

}  // namespace orv::setbench::dvbc
