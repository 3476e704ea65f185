#pragma once
// Sound output level of an analog input: the 59 slider positions in dB, and the signed 32-bit
// code the module stores for a level (record bytes 45-48, copied into 49-52 when written).
//
// code(L) = round-half-up((10^(L/20) - 0.25) * 30.7200786434) - 23, so 0 dB is code 0 and
// -12 dB is code -23; read back, L = 20 * log10(0.032552 * (code + 23) + 0.25).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orv::setbench {

inline constexpr int kSoundPositions = 59;
inline constexpr int kZeroDbPosition = 21;

// The slider's table, position 0 (-12.0 dB) to 58 (+18.5 dB).
const std::array<double, kSoundPositions>& soundLevelTable();

std::int32_t soundCodeForLevel(double db);
// The level a code stands for; none when the code lies below anything the formula can show.
std::optional<double> soundLevelForCode(std::int32_t code);

struct SoundPosition {
  int position = 0;     // the slider position shown
  bool exact = false;   // a table entry lies within 0.25 dB of the stored level
};
// The first table entry within 0.25 dB of the code's level; when none is that close, the
// nearest entry (the stored code is kept until the operator moves the slider).
SoundPosition soundPositionForCode(std::int32_t code);

// The edit's text: the level with one decimal ("-12.0", "0.0", "18.5"), or the raw code in
// brackets when it stands for no level.
std::string soundLevelText(std::int32_t code);

}  // namespace orv::setbench
