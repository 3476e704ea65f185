#pragma once
// The four-channel DVB-C modulator (type 22 with a kind-31 main unit): its settings image in
// the channel processor (layout B, DAC identifier 3 at byte 62, symbol rate, QAM, the output
// stage's section and the channels' slider positions), and its module description whose header
// carries the channels' switch-off bits (18 + k of the word at bytes 7-10), which link command
// 0x23 replaces. Configured by the "dvbc" key inside a module's "setbench" key; see
// docs/chassis-sim.md.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "frame/bytes.h"

namespace orv::sim {

class SetbenchBoard;
class BusDevice;
struct SlotModule;
struct Reply;

struct DvbcConfig {
  int symbolRate = 6875;              // kBd, bytes 44-45
  int qam = 2;                        // 0..4 = QAM 16..256 (one-hot byte 53, section code 2..6)
  std::uint8_t qamAvailable = 0x1F;   // byte 51
  std::array<int, 4> positions{2000, 2000, 2000, 2000};  // bytes 231-238
  std::uint8_t dac = 3;               // byte 62
  std::uint32_t switchOff = 0;        // description header bytes 7-10
  std::uint8_t settingsResult = 0;    // a non-zero result answers 0x23 and leaves the mask as it was
};

// The factory bank's settings: 6875 kBd, QAM 256, every channel at position 5400.
DvbcConfig dvbcFactorySettings();

bool parseDvbcConfig(const nlohmann::json& j, const std::string& path, DvbcConfig& out, std::string& error);

// Writes the settings into a layout-B image (the NCO, rate, clock and centre words of the
// section consistent with them) and renews its CRC. `channels` is the module's channel count.
void shapeDvbcImage(Bytes& image, const DvbcConfig& c, int channels);

// The module's side of the description: the switch-off mask it holds.
struct DvbcState {
  std::uint32_t switchOffMask = 0;
};

// 0x22: an 11-byte header (slot, list offset, the fixed word at 3-6, the switch-off mask) and a
// 64-byte record per channel. 0x23: 10 bytes (header bytes 1-2 and 3-6 as served, then the new
// mask); anything else is refused as a wrong format.
inline constexpr std::uint32_t kDvbcHeaderWord = 0x00220301u;
Bytes dvbcDescription(std::uint8_t slot, int channels, const DvbcState& state);
// The result of 0x23 for this payload; on 0 the state takes the mask.
std::uint8_t dvbcApplySettings(ByteView payload, const DvbcConfig& c, DvbcState& state);
// Serves 0x22 and 0x23 for a board with a "dvbc" key (logging 0x23 in the applied log); nullopt
// for the other commands.
std::optional<Reply> dvbcLinkCommand(SetbenchBoard& board, SlotModule& module, BusDevice& device, const Reply& base,
                                     std::uint8_t subCode, ByteView payload);

}  // namespace orv::sim
