#pragma once
// The modulator's tables and formulas: modulation and code-rate codes and their buttons, the
// payload limit, the two output-level tables, the IF bands, the DDS clock profiles, the DDS and
// retransmitter frequency words, the commutation offsets of the ASI input modules and the
// DVB-S2 parameter bytes. Pure functions, no module access.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orv::setbench::mod {

// Modulation codes 1 QAM16 ... 5 QAM256, 6 QPSK; their radio buttons 1, 2, 3, 4, 16, 52.
int modulationForRadio(int radio);  // 0: not a QAM button
int radioForModulation(int code);   // 0: no such code
// " QAM16" ... " QAM256", " QPSK" (the suffix of the log line).
std::string modulationText(int code);
// Code-rate codes 1 (1/2) ... 5 (7/8) on radio buttons 17 ... 21.
int codeRateForRadio(int radio);
int radioForCodeRate(int code);
std::string codeRateText(int code);  // " FEC 1/2" ...

// Payload limit: round(log2(M) * symbol-rate word - K); K = 11858 for QAM16 and QPSK alike.
int payloadLimit(int modulationCode, int symbolRateWord);

// Output level tables, index 0..24 (default 12).
enum class LevelTable { L1, L2 };
inline constexpr int kLevelPositions = 25;
inline constexpr int kDefaultLevelIndex = 12;
double levelDb(LevelTable t, int index);
std::uint8_t levelCode(LevelTable t, int index);
// The index whose code is `code`; no match gives the default index 12.
int levelIndexForCode(LevelTable t, std::uint8_t code);
std::string levelText(LevelTable t, int index);  // two decimals, "0.00"
std::string levelRangeLow(LevelTable t);         // "-6.0" / "-11.29"
std::string levelRangeHigh(LevelTable t);        // "5.9" / "0.0"

// IF bands: 0 26.05-46.15, 1 3.00-25.90 (0.05 MHz steps), 2 direct RF 47.00-166.00 (0.1 MHz).
struct IfBand {
  double start;
  double step;
  int maxPosition;
  const char* low;
  const char* high;
};
const IfBand& ifBand(int band);
inline constexpr int kIfBands = 3;
double ifFrequencyAt(int band, int position);
// Position of a frequency: rounded half up, clamped into the band.
int ifPositionFor(int band, double mhz);
// Whether the band holds the frequency (within half a step of its ends).
bool ifBandHolds(int band, double mhz);
// The band a shown frequency belongs to (0 when none does).
int ifBandOf(double mhz);
std::string mhzText(double mhz);  // two decimals

// DDS clock profiles of modulator modules with the 10 output-stage configuration bytes.
struct DdsClock {
  double mhz = 0;
  std::array<std::uint8_t, 10> config{};
};
// `type` normalised; `firmware` main-unit version (-1 unread); `date` "dd.mm.yyyy";
// `clockVariant` ModuleInfo byte 17; `outputVariant` ModuleInfo byte 14 bits 0-1.
DdsClock modulatorModuleClock(std::uint8_t type, int firmware, const std::string& date, int clockVariant,
                              int outputVariant);
// Whether a "dd.mm.yyyy" date is before 12.12.2006 (an unreadable date counts as before).
bool dateBefore20061212(const std::string& date);
// Clock of a channel module: 816.0, 489.6 at word 6120, 146.88 while showing cable with word
// 6120, selector 2 and six channels, 826.2 at 22950/selector 8 or 25500/selector 1.
double channelModuleClock(int symbolRateWord, int selector, int channels, bool showingCable);

// DDS word of f MHz at fclk MHz, rounded half up; none for a negative frequency or one at or
// above the clock (the 32-bit word would overflow).
std::optional<std::uint32_t> ddsWord(double mhz, double fclkMhz);
double ddsFrequency(std::uint32_t word, double fclkMhz);
// The retransmitter's word: round(2^25 / SR * f / 1000) with f in Hz; and its inverse.
std::optional<std::uint32_t> retransmitterWord(double mhz, int symbolRate);
double retransmitterFrequency(std::uint32_t word, int symbolRate);

// The IF offset of the ASI input modules: +12 MHz for the quarters (four remultiplexers),
// +4 MHz for the halves (two remultiplexers), else 0.
double commutationOffsetMhz(std::uint8_t type);

// DVB-S2: MODCOD 1..28 on radio buttons 53..80; pilots "Yes" 81 / "No" 82; roll-off "0.35" 83,
// "0.25" 84, "0.20" 85.
inline constexpr int kFirstModcodRadio = 53;
inline constexpr int kLastModcodRadio = 80;
inline constexpr int kPilotsYesRadio = 81, kPilotsNoRadio = 82;
inline constexpr int kRoll035Radio = 83, kRoll025Radio = 84, kRoll020Radio = 85;
// Byte 15 of the record: MODCOD * 4 + pilots, bit 7 kept.
std::uint8_t modcodByte(std::uint8_t old, int modcod, bool pilots);
// Byte 16: roll-off code in bits 0-1, the rest kept.
std::uint8_t rolloffByte(std::uint8_t old, int rolloffCode);
int rolloffForRadio(int radio);  // 83 -> 0, 84 -> 1, 85 -> 2; -1 otherwise

// Output bitrate: slider 0..84600, kbit/s = position + 4900.
inline constexpr int kBitrateBase = 4900;
inline constexpr int kBitrateMaxPosition = 84600;
// Enter in the edit: the slider position for a text of at least 4900, else none.
std::optional<int> bitratePositionForText(const std::string& text);
// Leaving the edit: the text it shows afterwards ("4900" for smaller numbers, the slider's
// value for an unparsable text, and a text that reads 255 counts as unparsable).
std::string bitrateTextOnLeave(const std::string& text, int sliderPosition);

// Parses a decimal frequency text ("36.15" or "36,15"); none when it is not a number.
std::optional<double> parseMhz(const std::string& text);

}  // namespace orv::setbench::mod
