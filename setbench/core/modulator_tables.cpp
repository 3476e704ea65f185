/*
 * Translates between the modulator's radio buttons, stored codes and log-line texts, and converts
 * level indices, IF positions and frequencies to and from device values. All functions are
 * stateless and read only constant tables, so they can be called in any order. Out-of-range codes
 * give 0 or an empty text, level indices are clamped, unknown bands fall back to band 0, and the
 * word functions return none rather than overflow.
 */
#include "setbench/core/modulator_tables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orv::setbench::mod {
namespace {

constexpr std::array<int, 7> kModulationRadio{0, 1, 2, 3, 4, 16, 52};
constexpr std::array<const char*, 7> kModulationText{"", " QAM16", " QAM32", " QAM64", " QAM128", " QAM256", " QPSK"};
constexpr std::array<const char*, 6> kCodeRateText{"", " FEC 1/2", " FEC 2/3", " FEC 3/4", " FEC 5/6", " FEC 7/8"};

constexpr std::array<std::uint8_t, kLevelPositions> kC1{0x01, 0x05, 0x0A, 0x0F, 0x16, 0x1D, 0x22, 0x2B, 0x32,
                                                        0x3A, 0x43, 0x48, 0x55, 0x60, 0x6A, 0x76, 0x82, 0x8D,
                                                        0x9B, 0xAB, 0xBA, 0xC9, 0xDB, 0xEC, 0xFC};

// Each band's end text follows from its fields: 26.05 + 0.05 * 402 = 46.15, 3.00 + 0.05 * 458 =
// 25.90, 47.00 + 0.1 * 1190 = 166.00.
constexpr std::array<IfBand, kIfBands> kBands{{{26.05, 0.05, 402, "26.05", "46.15"},
                                                {3.00, 0.05, 458, "3.00", "25.90"},
                                                {47.00, 0.1, 1190, "47.00", "166.00"}}};

using Config = std::array<std::uint8_t, 10>;
constexpr Config kCfg153{0x67, 0xB5, 0x18, 0x55, 0xB0, 0x63, 0x5B, 0x06, 0x00, 0x86};
constexpr Config kCfg102v1{0x67, 0x50, 0x04, 0x5A, 0xBA, 0x63, 0xBA, 0xBB, 0x00, 0x84};
constexpr Config kCfg163{0x67, 0xB5, 0x08, 0x38, 0xB4, 0x63, 0xB4, 0xB5, 0x00, 0x88};
constexpr Config kCfg102v3{0x67, 0xB5, 0x04, 0x5A, 0xBA, 0x63, 0xBA, 0xBB, 0x00, 0x84};
constexpr Config kCfg174{0x67, 0xB5, 0x08, 0x34, 0xEC, 0x63, 0xEC, 0xED, 0x00, 0x88};
constexpr Config kCfg108{0x67, 0xB5, 0x04, 0x55, 0xB0, 0x63, 0x5B, 0x06, 0x00, 0x84};

std::string fixed(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

// Searches codes 1..6 only, so the placeholder entry 0 never matches: radio 16 gives code 5, and
// radio 0 gives 0.
int modulationForRadio(int radio) {
  for (int code = 1; code <= 6; ++code)
    if (kModulationRadio[static_cast<std::size_t>(code)] == radio) return code;
  return 0;
}
int radioForModulation(int code) { return code >= 1 && code <= 6 ? kModulationRadio[static_cast<std::size_t>(code)] : 0; }
std::string modulationText(int code) { return code >= 1 && code <= 6 ? kModulationText[static_cast<std::size_t>(code)] : ""; }
int codeRateForRadio(int radio) { return radio >= 17 && radio <= 21 ? radio - 16 : 0; }
int radioForCodeRate(int code) { return code >= 1 && code <= 5 ? code + 16 : 0; }
std::string codeRateText(int code) { return code >= 1 && code <= 5 ? kCodeRateText[static_cast<std::size_t>(code)] : ""; }

// The result is not clamped: QPSK (code 6) at word 10000 gives 2 * 10000 - 11858 = 8142, and a
// small word gives a negative limit.
int payloadLimit(int code, int sr) {
  // log2(M): QAM16 4, QAM32 5, QAM64 6, QAM128 7, QAM256 8, QPSK 2.
  static constexpr std::array<int, 7> bits{0, 4, 5, 6, 7, 8, 2};
  static constexpr std::array<int, 7> k{0, 11858, 3466, 4159, 4851, 5545, 11858};
  if (code < 1 || code > 6) return 0;
  const auto i = static_cast<std::size_t>(code);
  return static_cast<int>(std::lround(static_cast<double>(bits[i]) * sr - k[i]));
}

// L1 runs in 0.5 dB steps from -6.0 (0.0 at index 12) but stops at 5.9. L2 runs from -11.0 at
// index 1 to -0.5 at index 22, with fixed values at indices 0, 23 and 24.
double levelDb(LevelTable t, int index) {
  if (index < 0) index = 0;
  if (index >= kLevelPositions) index = kLevelPositions - 1;
  if (t == LevelTable::L1) return index == 24 ? 5.9 : -6.0 + 0.5 * index;
  if (index == 0) return -11.29;
  if (index == 23) return -0.3;
  if (index == 24) return 0.0;
  return -11.0 + 0.5 * (index - 1);
}

std::uint8_t levelCode(LevelTable t, int index) {
  if (index < 0) index = 0;
  if (index >= kLevelPositions) index = kLevelPositions - 1;
  if (t == LevelTable::L1) return kC1[static_cast<std::size_t>(index)];
  // L2 codes come from 351 * 10^(dB/20) - 96. Index 12 (-5.5 dB) gives about 90 and index 24 (0
  // dB) gives 255; index 0 gives about -0.3, which is clamped to 0 below.
  const long code = std::lround(351.0 * std::pow(10.0, levelDb(t, index) / 20.0) - 96.0);
  return static_cast<std::uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
}

int levelIndexForCode(LevelTable t, std::uint8_t code) {
  for (int i = 0; i < kLevelPositions; ++i)
    if (levelCode(t, i) == code) return i;
  return kDefaultLevelIndex;
}

std::string levelText(LevelTable t, int index) { return fixed(levelDb(t, index), 2); }
std::string levelRangeLow(LevelTable t) { return t == LevelTable::L1 ? "-6.0" : "-11.29"; }
std::string levelRangeHigh(LevelTable t) { return t == LevelTable::L1 ? "5.9" : "0.0"; }

const IfBand& ifBand(int band) { return kBands[static_cast<std::size_t>(band >= 0 && band < kIfBands ? band : 0)]; }

double ifFrequencyAt(int band, int position) {
  const IfBand& b = ifBand(band);
  return b.start + b.step * position;
}

int ifPositionFor(int band, double mhz) {
  const IfBand& b = ifBand(band);
  // Rounds half up, with a 1e-9 nudge against binary error at exact half steps; in band 0, 36.15
  // MHz gives (36.15 - 26.05) / 0.05 = 202.
  const double p = std::floor((mhz - b.start) / b.step + 0.5 + 1e-9);
  if (!(p > 0)) return 0;  // also catches NaN
  if (p > b.maxPosition) return b.maxPosition;
  return static_cast<int>(p);
}

bool ifBandHolds(int band, double mhz) {
  const IfBand& b = ifBand(band);
  // The band reaches half a step beyond each end, closed below and open above: band 0 holds 26.025
  // <= f < 46.175.
  const double lo = b.start - b.step / 2, hi = b.start + b.step * b.maxPosition + b.step / 2;
  return std::isfinite(mhz) && mhz >= lo && mhz < hi;
}

// The bands do not overlap, so the order only matters for gaps: 46.5 MHz lies in none and gets
// band 0.
int ifBandOf(double mhz) {
  for (int band : {0, 1, 2})
    if (ifBandHolds(band, mhz)) return band;
  return 0;
}

std::string mhzText(double mhz) { return fixed(mhz, 2); }

// Compares a year*10000 + month*100 + day key against the cutoff. Dot separators are required, and
// any text without three numbers counts as before.
bool dateBefore20061212(const std::string& date) {
  int d = 0, m = 0, y = 0;
  if (std::sscanf(date.c_str(), "%d.%d.%d", &d, &m, &y) != 3) return true;
  const long key = y * 10000L + m * 100L + d;
  return key < 20061212L;
}

// Type 2 and ASI modulators with firmware 3 or 4 get fixed profiles first. Every other module
// keeps the 153 MHz profile unless outputVariant is 0, clockVariant is 1..4 and the date is not
// before the cutoff.
DdsClock modulatorModuleClock(std::uint8_t type, int firmware, const std::string& date, int clockVariant,
                              int outputVariant) {
  const bool asiModulator = type == 3 || type == 8 || type == 9 || type == 16;
  if (type == 2 || (asiModulator && firmware == 3)) return {162.0, kCfg153};  // the same bytes as the 153 MHz profile
  if (asiModulator && firmware == 4) return {108.0, kCfg108};
  // The IF output stage by its firmware date and clock variant; a variant outside 1-4 (or a
  // module without the IF output) keeps the first profile.
  if (outputVariant != 0 || clockVariant < 1 || clockVariant > 4 || dateBefore20061212(date)) return {153.0, kCfg153};
  switch (clockVariant) {
    case 1: return {102.0, kCfg102v1};
    case 2: return {163.2, kCfg163};
    case 3: return {102.0, kCfg102v3};
    default: return {174.857, kCfg174};
  }
}

// Exact matches on the word pick the special clocks; every other combination gets 816.0.
double channelModuleClock(int sr, int selector, int channels, bool showingCable) {
  if ((sr == 22950 && selector == 8) || (sr == 25500 && selector == 1)) return 826.2;
  if (sr == 6120) return showingCable && selector == 2 && channels == 6 ? 146.88 : 489.6;
  return 816.0;
}

// The word is f * 2^32 / fclk rounded half up: 40.5 MHz at 162 MHz is a quarter of the clock,
// giving 1073741824. A frequency just below fclk can round to 2^32, hence the second check.
std::optional<std::uint32_t> ddsWord(double mhz, double fclk) {
  if (!std::isfinite(mhz) || !(fclk > 0) || mhz < 0 || mhz >= fclk) return std::nullopt;
  const double w = std::floor(mhz * 4294967296.0 / fclk + 0.5);
  if (w >= 4294967296.0) return std::nullopt;
  return static_cast<std::uint32_t>(w);
}

double ddsFrequency(std::uint32_t word, double fclk) { return static_cast<double>(word) * fclk / 4294967296.0; }

// SR 32768 and 1 MHz give 2^25 / 32768 * 1000000 / 1000 = 1024000, and retransmitterFrequency maps
// that back to 1.0. nearbyint rounds under the current rounding mode.
std::optional<std::uint32_t> retransmitterWord(double mhz, int sr) {
  if (!std::isfinite(mhz) || mhz < 0 || sr <= 0) return std::nullopt;
  const double w = std::nearbyint(33554432.0 / sr * (mhz * 1e6) / 1000.0);
  if (w >= 4294967296.0) return std::nullopt;
  return static_cast<std::uint32_t>(w);
}

double retransmitterFrequency(std::uint32_t word, int sr) {
  return sr > 0 ? static_cast<double>(word) * sr * 1000.0 / 33554432.0 / 1e6 : 0.0;
}

double commutationOffsetMhz(std::uint8_t type) {
  if ((type >= 10 && type <= 13) || (type >= 22 && type <= 25)) return 12.0;
  if (type == 6 || type == 7) return 4.0;
  return 0.0;
}

// Old 0x80 with MODCOD 5 and pilots gives 0x80 | 21 = 0x95; MODCOD 28 gives 113, still inside the
// 7-bit mask.
std::uint8_t modcodByte(std::uint8_t old, int modcod, bool pilots) {
  return static_cast<std::uint8_t>((old & 0x80) | ((modcod * 4 + (pilots ? 1 : 0)) & 0x7F));
}

std::uint8_t rolloffByte(std::uint8_t old, int code) {
  return static_cast<std::uint8_t>((old & ~3u) | (static_cast<unsigned>(code) & 3u));
}

int rolloffForRadio(int radio) {
  switch (radio) {
    case kRoll035Radio: return 0;
    case kRoll025Radio: return 1;
    case kRoll020Radio: return 2;
    default: return -1;
  }
}

namespace {
// strtol must consume at least one character and stop at the terminator, so '12a' gives none while
// leading whitespace and a sign pass.
std::optional<long> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return v;
}
}  // namespace

// '5000' gives position 100, and '100000' gives 95100, clamped to 84600.
std::optional<int> bitratePositionForText(const std::string& text) {
  auto v = parseInteger(text);
  if (!v || *v < kBitrateBase) return std::nullopt;
  const long p = *v - kBitrateBase;
  return static_cast<int>(p > kBitrateMaxPosition ? kBitrateMaxPosition : p);
}

// The 255 and unparsable case comes first, so '255' shows the slider's value (position 100 gives
// '5000') instead of '4900'. Other numbers are clamped into 4900..89500.
std::string bitrateTextOnLeave(const std::string& text, int sliderPosition) {
  auto v = parseInteger(text);
  if (!v || *v == 255) return std::to_string(sliderPosition + kBitrateBase);
  if (*v < kBitrateBase) return std::to_string(kBitrateBase);
  if (*v > kBitrateBase + kBitrateMaxPosition) return std::to_string(kBitrateBase + kBitrateMaxPosition);
  return text;
}

// Commas become dots and spaces are trimmed at both ends, so ' 36,15 ' gives 36.15; infinities and
// NaN are rejected.
std::optional<double> parseMhz(const std::string& textIn) {
  std::string text = textIn;
  for (char& c : text)
    if (c == ',') c = '.';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace orv::setbench::mod
