#pragma once
// What the modulator window lays out beyond the tables: the DVB-S2 code-rate buttons per
// constellation, the DVB-T regime buttons (shown, never written), the per-multiplex RF panels of
// the ASI input modules, which module shows the DVB-S2 and packet-delay groups, and the FEC
// buttons a cable-and-satellite module shows from its code-rate byte. Pure functions, no Qt.
#include <cstdint>
#include <string>
#include <vector>

#include "setbench/core/channel_block.h"
#include "setbench/core/module_type.h"

namespace orv::setbench::mod {

// One DVB-S2 code-rate button: its MODCOD index (1..28), radio number (53..80), constellation
// ("QPSK", "8PSK", "16APSK", "32APSK") and caption ("1/4" ...).
struct ModcodButton {
  int modcod;
  int radio;
  const char* constellation;
  const char* caption;
};
const std::vector<ModcodButton>& modcodButtons();
// The MODCOD of a radio number (0: not a code-rate button).
int modcodForRadio(int radio);
int radioForModcod(int modcod);  // 0: no such index
// Pilots "Yes" / "No" and roll-off "0.35" / "0.25" / "0.20" for a code (0, 1, 2).
int radioForRolloff(int code);  // 0: no such code

// The DVB-T regime: "Delta" 1/4 ... 1/32 (39-42), "Hierarchy" no, 1, 2, 4 (43-46), "IFFT" 2, 4,
// 8 (47-49), "Native" / "Indepth" (50, 51). Display only: no action writes them.
struct RegimeRow {
  const char* title;  // "" for the interleaver row
  std::vector<std::pair<int, const char*>> buttons;
};
const std::vector<RegimeRow>& regimeRows();

// Multiplexes an RF group serves: 2 on the four-input ASI halves (two remultiplexers), 4 on the
// two-input quarters (four remultiplexers), else 1.
int multiplexCount(std::uint8_t normalizedType);
// The RF frequency shown on panel `mux` (0 "Mux A" ... 3 "Mux D"): value + 8 per multiplex.
int muxFrequency(int value, int mux);
std::string muxCaption(int mux);  // "Mux A" ...

// Whether the window shows the DVB-S2 group: a modulator module family (ASI, DVB-T,
// transmodulator) whose layout-B channel block marks the DVB-S2 parameters present (byte 1 bit 7).
bool showsDvbS2(const ModuleTypeInfo& t, const ChannelBlock& b);
// Whether the window shows "TS packet time delay": a modulator module family (ASI, DVB-T,
// transmodulator) with a layout-B channel block, which holds the delay at byte 972.
bool showsPacketDelay(const ModuleTypeInfo& t, const ChannelBlock& b);
// The code rate (1..5) of a one-hot code-rate byte (bit 0 = 1/2 ... bit 4 = 7/8); 0 for none.
int codeRateOfByte(std::uint8_t oneHot);

}  // namespace orv::setbench::mod
