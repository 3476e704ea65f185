#pragma once
// ModuleType (ModuleInfo byte 3) as Setbench reads it: the normalisation (5 -> 1, 20 -> 14), the
// slot adjustments of split modules, and the family that decides which groups the window shows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::setbench {

enum class Family {
  Unsupported,
  Converter,        // 1 (5): analog video, analog/SDI with a kind-16 unit
  Mpeg2Encoder,     // 4, 14 (20)
  AvcEncoder,       // 15
  Transmodulator,   // 2
  AsiModulator,     // 3, 8
  DvbtModulator,    // 9, 16
  InputHalf,        // 6, 7
  InputQuarter,     // 10..13, 22..25
  Streamer,         // 17, 18, 19
  FourChannelDvbc,  // 22 with a kind-31 main unit and output variant 0
};

// Groups of controls of the main window per module type (their content comes with the modulator,
// encoder and channel settings).
enum class Group {
  ChannelSelect, ChannelSettings, Mpeg2Button, AvcButton, SymbolRate, Qam, Fec, IfFrequency, Level, Rf,
  DvbtRegime, RfIfLevelRows2, RfIfLevelRows4, Commutation, OutputBitrate, InputSignalType,
  DvbS2, PacketDelay,  // shown by what the channel block holds, not by the type alone
};

struct ModuleTypeInfo {
  std::uint8_t code = 0;        // as read
  std::uint8_t normalized = 0;  // 5 -> 1, 20 -> 14
  Family family = Family::Unsupported;
  std::uint8_t slot = 0;                 // after the quarter adjustment
  std::optional<std::uint8_t> partner;   // the other half of a four-input ASI module
  bool retransmitter = false;            // a kind-12 unit on 1, 4, 5, 14, 15
  std::vector<Group> groups;
  std::string label;  // status-bar label
};

// Slot offset of a quarter (11/23: 1, 12/24: 2, 13/25: 3), else 0.
int quarterOffset(std::uint8_t type);
bool isQuarter(std::uint8_t type);
bool isHalf(std::uint8_t type);

// Decodes the type. `hasKind16`, `hasKind12`, `hasKind31` come from the UnitMap; `outputVariant`
// is ModuleInfo byte 14 bits 0-1; `channels` byte 4.
ModuleTypeInfo decodeModuleType(std::uint8_t code, std::uint8_t slot, bool hasKind16, bool hasKind12,
                                bool hasKind31, std::uint8_t outputVariant, std::uint8_t channels);

bool hasGroup(const ModuleTypeInfo& t, Group g);

}  // namespace orv::setbench
