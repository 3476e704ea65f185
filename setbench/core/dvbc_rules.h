#pragma once
// The four-channel DVB-C modulator's settings in its ChannelBlock (layout B): where each field
// sits, the channel frequency of a slider position, the NCO words of the DAC's output stage, the
// symbol-rate factor N and the band centre word. Pure arithmetic, shared by the window's model and
// the tests.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::setbench::dvbc {

inline constexpr int kMaxChannels = 4;

// Block offsets (layout B).
inline constexpr std::size_t kQamPieceOffset = 43;      // 7 bytes written back as one piece
inline constexpr std::size_t kQamPieceLength = 7;
inline constexpr std::size_t kSymbolRateOffset = 44;    // kBd, little-endian
inline constexpr std::size_t kQamAvailableOffset = 51;  // bit 0 = 16 ... bit 4 = 256
inline constexpr std::size_t kQamSelectedOffset = 53;   // one-hot bits 0-4, upper bits kept
inline constexpr std::size_t kDacIdOffset = 62;
inline constexpr std::uint8_t kDacId = 3;
inline constexpr std::size_t kSectionOffset = 65;       // the output-stage section
inline constexpr std::size_t kSectionLength = 128;
inline constexpr std::size_t kSectionUsedOffset = 193;
inline constexpr std::size_t kPositionsOffset = 231;    // 4 x 16-bit slider positions
inline constexpr std::size_t kRoutingOffset = 941;      // the two ASI commutation words
inline constexpr std::size_t kDataBytes = 1452;

// Offsets inside the output-stage section.
inline constexpr std::size_t kSecQamCode = 7;      // bits 0-2
inline constexpr std::size_t kSecNco = 10;         // + 3k, 24 bits little-endian
inline constexpr std::size_t kSecRateWord = 22;    // low 16 bits of 8 x SR x N, then 0
inline constexpr std::size_t kSecClockWord = 25;   // low 16 bits of 37125 x N, then 0
inline constexpr std::size_t kSecCentreWord = 28;  // 16 bits little-endian

// The header of the module description (0x22): bits 18 + k of the word at bytes 7-10 switch
// channel k off.
inline constexpr int kSwitchOffFirstBit = 18;
inline std::uint32_t switchOffBit(int k) { return 1u << (kSwitchOffFirstBit + k); }

// Symbol rate (kBd) the window accepts; an unparsable edit is written as kFallbackSymbolRate.
inline constexpr int kMinSymbolRate = 6000;
inline constexpr int kMaxSymbolRate = 7000;
inline constexpr int kFallbackSymbolRate = 6750;

// Frequencies in kHz. Channel k at slider position p: 36000 + 8000 k + 50 p.
inline constexpr int kBaseKHz = 36000;
inline constexpr int kChannelSpacingKHz = 8000;
inline constexpr int kStepKHz = 50;
inline constexpr int kMinTypedMHz = 36;
inline constexpr int kMaxTypedMHz = 900;
inline constexpr int kNcoClockKHz = 148500;     // the NCO runs at 148.5 MHz
inline constexpr int kCentreClockKHz = 2376000;  // the band centre word counts 2376 MHz as 65535
inline constexpr int kChannel2Reach = 920;       // channel 2 stays within 46 MHz of channel 1

// QAM buttons in order: 16, 32, 64, 128, 256; their section codes are 2 ... 6.
inline constexpr std::array<int, 5> kQamOrders{16, 32, 64, 128, 256};
inline std::uint8_t qamSectionCode(int index) { return static_cast<std::uint8_t>(index + 2); }

// Slider maximum by the number of channels (1 to 4; others are clamped).
int sliderMaximum(int channels);
int frequencyKHz(int channel, int position);
// The position a frequency (kHz) asks for: (f - 36000 - 8000 k) / 50, truncated, not clamped.
int positionFor(int channel, int kHz);

// frac(f / 148.5 MHz) x 16777215, rounded; f in whole kHz.
std::uint32_t ncoWord(int kHz);
// N = ceil(2^20 / SR).
int symbolRateFactor(int symbolRate);
std::uint16_t rateWord(int symbolRate);    // low 16 bits of 8 x SR x N
std::uint16_t clockWord(int symbolRate);   // low 16 bits of 37125 x N
// fc / 2376 MHz x 65535, rounded; fc in kHz.
std::uint16_t centreWord(int centreKHz);

// "36,00": MHz with two decimals, the window's decimal comma.
std::string formatMHz(int kHz);
// A typed frequency in MHz ("36", "36.5", "36,55") as whole kHz (f x 1000 rounded); nullopt for
// anything that is not a plain decimal number.
std::optional<int> parseMHz(std::string_view text);
// A plain integer ("6875"); nullopt otherwise.
std::optional<int> parseInteger(std::string_view text);

// The range labels of channel k's panel by the number of channels.
std::pair<std::string, std::string> rangeLabels(int channels, int channel);

}  // namespace orv::setbench::dvbc
