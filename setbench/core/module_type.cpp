/*
 * Decodes a raw module type code, together with the slot and feature flags, into a ModuleTypeInfo:
 * normalized code, family, display label, the UI groups to show and, for halves and quarters, the
 * slot arithmetic. Codes 5 and 20 are folded into 1 and 14 first. All later checks use the
 * normalized value, except the unknown-module label, which shows the raw code. hasGroup then
 * answers whether a decoded module shows a given group.
 */
#include "setbench/core/module_type.h"

#include <algorithm>

namespace orv::setbench {

// Quarter types run A..D as 10..13 and 22..25, so the offset is 0..3; any other type gives 0.
int quarterOffset(std::uint8_t type) {
  if (type >= 10 && type <= 13) return type - 10;
  if (type >= 22 && type <= 25) return type - 22;
  return 0;
}
bool isQuarter(std::uint8_t type) { return (type >= 10 && type <= 13) || (type >= 22 && type <= 25); }
bool isHalf(std::uint8_t type) { return type == 6 || type == 7; }

ModuleTypeInfo decodeModuleType(std::uint8_t code, std::uint8_t slot, bool hasKind16, bool hasKind12,
                                bool hasKind31, std::uint8_t outputVariant, std::uint8_t channels) {
  ModuleTypeInfo t;
  t.code = code;
  t.normalized = code == 5 ? 1 : code == 20 ? 14 : code;
  t.slot = slot;
  using G = Group;
  const std::uint8_t n = t.normalized;
  // Channels are clamped to 1..6 for the label only, so 0 reads ' 1Ch'.
  const std::string ch = " " + std::to_string(std::clamp<int>(channels, 1, 6)) + "Ch";
  // Checked before isQuarter because 22 is also a quarter code; with kind 31 and outputVariant 0,
  // it is decoded as the four-channel module instead.
  if (n == 22 && hasKind31 && outputVariant == 0) {
    t.family = Family::FourChannelDvbc;
    t.label = "DVB-C x4 modulator";
    return t;
  }
  if (isQuarter(n)) {
    // Moves the slot back to quarter A's: type 12 in slot 7 has offset 2, giving slot 5 and label
    // 'C'.
    t.slot = static_cast<std::uint8_t>(slot - quarterOffset(n));
    t.family = Family::InputQuarter;
    t.groups = {G::RfIfLevelRows4, G::Commutation};
    // The IF and level of the four multiplexes are set in one place; the rows show them.
    if (outputVariant == 0) t.groups.insert(t.groups.end(), {G::IfFrequency, G::Level});
    t.label = std::string("ASI 2-input quarter ") + static_cast<char>('A' + quarterOffset(n));
    return t;
  }
  if (isHalf(n)) {
    t.family = Family::InputHalf;
    // Half A (6) pairs with the next slot and half B (7) with the previous one; the slot itself is
    // kept.
    t.partner = static_cast<std::uint8_t>(n == 6 ? slot + 1 : slot - 1);
    t.groups = {G::RfIfLevelRows2, G::Commutation};
    if (outputVariant == 0) t.groups.insert(t.groups.end(), {G::IfFrequency, G::Level});
    t.label = n == 6 ? "ASI 4-input half A" : "ASI 4-input half B";
    return t;
  }
  const bool outputs = outputVariant == 0;
  switch (n) {
    case 1:
      t.family = Family::Converter;
      t.groups = {G::ChannelSelect, G::ChannelSettings, G::InputSignalType};
      t.label = (hasKind16 ? "Analog/SDI converter" : "Analog converter") + ch;
      break;
    case 4: case 14:
      t.family = Family::Mpeg2Encoder;
      t.groups = {G::ChannelSelect, G::ChannelSettings, G::Mpeg2Button};
      t.label = "MPEG-2 encoder" + ch;
      break;
    case 15:
      t.family = Family::AvcEncoder;
      t.groups = {G::ChannelSelect, G::AvcButton};
      t.label = "H.264 AVC encoder" + ch;
      break;
    case 2:
      t.family = Family::Transmodulator;
      t.groups = {G::Qam, G::Fec, G::Rf};
      if (outputs) t.groups.insert(t.groups.end(), {G::IfFrequency, G::Level});
      t.label = "Transmodulator";
      break;
    case 3: case 8:
      t.family = Family::AsiModulator;
      t.groups = {G::Qam, G::Fec, G::Rf};
      if (outputs) t.groups.insert(t.groups.end(), {G::IfFrequency, G::Level});
      t.label = "DVB modulator ASI";
      break;
    case 9: case 16:
      t.family = Family::DvbtModulator;
      t.groups = {G::Qam, G::Fec, G::Rf, G::DvbtRegime};
      if (outputs) t.groups.insert(t.groups.end(), {G::IfFrequency, G::Level});
      t.label = "DVB-T modulator ASI";
      break;
    case 17: case 18: case 19:
      t.family = Family::Streamer;
      t.groups = {G::OutputBitrate};
      t.label = "Streamer";
      break;
    // Unknown codes return here with no groups, skipping the retransmitter step below.
    default:
      t.family = Family::Unsupported;
      t.label = "Unknown module " + std::to_string(code);
      return t;
  }
  // Converters and encoders with kind 12 also act as retransmitters. They gain symbol rate, QAM
  // and FEC groups, plus IF and level when outputVariant is 0.
  if (hasKind12 && (n == 1 || n == 4 || n == 14 || n == 15)) {
    t.retransmitter = true;
    t.groups.insert(t.groups.end(), {G::SymbolRate, G::Qam, G::Fec});
    if (outputs) t.groups.insert(t.groups.end(), {G::IfFrequency, G::Level});
  }
  return t;
}

bool hasGroup(const ModuleTypeInfo& t, Group g) {
  return std::find(t.groups.begin(), t.groups.end(), g) != t.groups.end();
}

}  // namespace orv::setbench
