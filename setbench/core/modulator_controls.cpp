/*
 * Builds the modulator window's fixed button tables and maps between radio numbers, MODCOD indices
 * and code values. It also decides, from the module family and the channel block, whether the
 * DVB-S2 and packet-delay groups appear. The tables are built once, on first use, and returned by
 * reference.
 */
#include "setbench/core/modulator_controls.h"

#include "setbench/core/modulator_settings.h"

namespace orv::setbench::mod {

const std::vector<ModcodButton>& modcodButtons() {
  // MODCOD order of DVB-S2: QPSK 1/4 = 1 ... 32APSK 9/10 = 28, on radio buttons 53 ... 80.
  static const std::vector<ModcodButton> buttons = [] {
    // QPSK's 11 rates take MODCOD 1-11, 8PSK takes 12-17, 16APSK 18-23 and 32APSK 24-28. For
    // example, MODCOD 12 (8PSK 3/5) lands on radio kFirstModcodRadio + 11.
    const std::pair<const char*, std::vector<const char*>> table[] = {
        {"QPSK", {"1/4", "1/3", "2/5", "1/2", "3/5", "2/3", "3/4", "4/5", "5/6", "8/9", "9/10"}},
        {"8PSK", {"3/5", "2/3", "3/4", "5/6", "8/9", "9/10"}},
        {"16APSK", {"2/3", "3/4", "4/5", "5/6", "8/9", "9/10"}},
        {"32APSK", {"3/4", "4/5", "5/6", "8/9", "9/10"}}};
    std::vector<ModcodButton> out;
    int modcod = 1;
    for (const auto& [constellation, rates] : table)
      for (const char* rate : rates) {
        out.push_back({modcod, kFirstModcodRadio + modcod - 1, constellation, rate});
        ++modcod;
      }
    return out;
  }();
  return buttons;
}

int modcodForRadio(int radio) {
  // A radio outside the code-rate range gives 0.
  return radio >= kFirstModcodRadio && radio <= kLastModcodRadio ? radio - kFirstModcodRadio + 1 : 0;
}

// The upper limit 28 matches the number of entries the table above produces.
int radioForModcod(int modcod) { return modcod >= 1 && modcod <= 28 ? kFirstModcodRadio + modcod - 1 : 0; }

int radioForRolloff(int code) {
  switch (code) {
    case 0: return kRoll035Radio;
    case 1: return kRoll025Radio;
    case 2: return kRoll020Radio;
    default: return 0;
  }
}

const std::vector<RegimeRow>& regimeRows() {
  static const std::vector<RegimeRow> rows = {
      {"Delta", {{39, "1/4"}, {40, "1/8"}, {41, "1/16"}, {42, "1/32"}}},
      {"Hierarchy", {{43, "no"}, {44, "1"}, {45, "2"}, {46, "4"}}},
      {"IFFT", {{47, "2"}, {48, "4"}, {49, "8"}}},
      {"", {{50, "Native"}, {51, "Indepth"}}}};
  return rows;
}

int multiplexCount(std::uint8_t type) {
  // A type that is both half and quarter counts as half.
  if (isHalf(type)) return 2;
  if (isQuarter(type)) return 4;
  return 1;
}

// Example: value 474 on multiplex 2 gives 490.
int muxFrequency(int value, int mux) { return value + 8 * mux; }

std::string muxCaption(int mux) { return std::string("Mux ") + static_cast<char>('A' + mux); }

namespace {
bool modulatorFamily(const ModuleTypeInfo& t) {
  return t.family == Family::AsiModulator || t.family == Family::DvbtModulator || t.family == Family::Transmodulator;
}
}  // namespace

bool showsDvbS2(const ModuleTypeInfo& t, const ChannelBlock& b) {
  // The size check comes before the flags byte is read. Bit 7 of that byte marks the DVB-S2
  // parameters.
  return modulatorFamily(t) && !b.empty() && b.layout == Layout::B && b.bytes.size() > block_field::kFlags &&
         (b.bytes[block_field::kFlags] & 0x80);
}

bool showsPacketDelay(const ModuleTypeInfo& t, const ChannelBlock& b) {
  return modulatorFamily(t) && !b.empty() && b.layout == Layout::B && b.bytes.size() > block_field::kPacketDelay;
}

int codeRateOfByte(std::uint8_t oneHot) {
  // The lowest set bit among bits 0-4 wins: 0x06 gives 2, and 0x20 alone gives 0.
  for (int code = 1; code <= 5; ++code)
    if (oneHot & (1u << (code - 1))) return code;
  return 0;
}

}  // namespace orv::setbench::mod
