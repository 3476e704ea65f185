#pragma once
// What Muxdesk makes of the slot's ModuleInfo record: which remultiplexer it drives, how many ASI
// inputs it has, where its commands go on the bus, what it can do, and the highest output rate
// its output can carry. All of it is computed here so the window only shows it.
#include <cstdint>
#include <optional>
#include <string>

#include "frame/bytes.h"
#include "frame/device_link.h"
#include "frame/session.h"
#include "frame/ui_language.h"

namespace orv {

// ModuleInfo offsets that only the remultiplexer identification reads (the shared ones are in
// frame/session.h).
namespace remux_info {
inline constexpr std::size_t kScrambling = 5;
// Program capacity code of the output (14 or 19). The record has no other place for it; a 0 here
// (older chassis servers leave the byte clear) reads as 19, the common module.
inline constexpr std::size_t kProgramCapacity = 6;
inline constexpr std::uint8_t kDefaultProgramCapacity = 19;
inline constexpr std::size_t kOutputKind = 14;         // bit 7: not cable; bits 0..1 == 2: fixed rate
inline constexpr std::size_t kSymbolRate = 15;         // u16, ksym/s
inline constexpr std::size_t kCableModulation = 17;    // class 1..5
inline constexpr std::size_t kGuardIntervalRow = 19;   // 1..4
inline constexpr std::size_t kFirstCandidateClass = 20;  // high nibble 0x10..0x50
inline constexpr std::size_t kFixedRateClass = 21;     // low nibble 1..5
inline constexpr std::size_t kTerrestrialMode = 22;    // high nibble constellation, low nibble code rate
inline constexpr std::size_t kFirstCandidateSymbolRate = 23;  // u16
inline constexpr std::size_t kCapabilities = 32;       // bit 5: time shift
inline constexpr std::size_t kSatelliteOutput = 79;    // 1 = DVB-S2
inline constexpr std::size_t kSatelliteMode = 81;      // bit 0 pilots, bits 7..2 MODCOD
inline constexpr std::uint8_t kTimeShiftBit = 0x20;
inline constexpr std::uint8_t kTransmodulatorType = 2;
}  // namespace remux_info

// The window's input layouts: two, four or eight ASI inputs.
enum class InputLayout { TwoInputs, FourInputs, EightInputs };

// What the generated NIT says about the module's output channel.
struct OutputChannelParameters {
  std::uint16_t symbolRate = 0;       // ksym/s; 0xFFFF when the output is not a cable output
  std::uint8_t modulationClass = 0;   // cable modulation class as the NIT carries it
};

// The rate limit: the highest output bitrate, as a float in Mbit/s and as whole kbit/s.
struct RateLimit {
  float rateLimit = 0.0f;
  std::int32_t rateLimitRaw = 0;
  OutputChannelParameters output;
};

struct RemuxModule {
  std::uint8_t moduleNumber = 0;
  std::string shownModuleNumber;  // the module number as the window shows it
  std::uint8_t typeCode = 0;
  bool registerModule = true;     // false only for the transmodulator
  int inputCount = 0;             // 2, 4 or 8
  int subCodeOffset = -1;         // -1: none; 0..3 for the four two-input quarters
  InputLayout layout = InputLayout::FourInputs;
  std::string typeLabel;          // in the interface language
  bool scrambling = false;
  int capacityCode = remux_info::kDefaultProgramCapacity;  // 14 or 19; others offer no group
  bool timeShift = false;         // shows the time-shift controls
  float rateLimit = 0.0f;         // Mbit/s, after the safety margin
  std::int32_t rateLimitRaw = 0;  // kbit/s, after the safety margin
  std::string rateLimitLabel;     // "Limit of speed 49.79 Mbit"
  OutputChannelParameters output;
};

// Display label of a module type in the interface language, the transmodulator's included;
// empty for a code Muxdesk does not know.
std::string moduleTypeLabel(std::uint8_t typeCode, bool timeShift, UiLanguage language);

// The rate limit of a ModuleInfo record (at least 82 bytes; a shorter one gives nullopt).
std::optional<RateLimit> computeRateLimit(ByteView moduleInfo);

// "Limit of speed " + the limit with two decimals + " Mbit", in the interface language.
std::string rateLimitLabel(float rateLimit, UiLanguage language);

// Identification of the slot's module. nullopt when Muxdesk does not know it: a record of 81
// bytes or fewer or an unknown type code. The transmodulator is known by number and label only
// (no register interface, inputs or rate limit).
std::optional<RemuxModule> identifyModule(ByteView moduleInfo, UiLanguage language);

// The identification step of Muxdesk's session: on success sets the shown module number, the
// module number and the link's sub-code offset, and keeps the result in `identified`; a refused
// module leaves the shown number "***" (so the session reports that it cannot connect).
// `identified` must outlive the returned function.
MuxdeskIdentify makeMuxdeskIdentify(DeviceLink& link, UiLanguage language, std::optional<RemuxModule>& identified);

// What the main window shows when the session has connected it to the module.
struct ConnectedStateView {
  bool connectionLabelsVisible = true;
  std::string connectionText;        // message 85 beside the connect button
  bool connectButtonShowsConnected = true;
  std::string foundDeviceStatus;     // message 86, written to the status line and cleared again
  bool scanMenuEnabled = true;       // menu item N3
  // Input indicators 1..n visible, the others hidden; nullopt leaves them as they are.
  std::optional<int> visibleInputIndicators;
  bool registerModule = true;
  std::string moduleNumberText;
  std::string typeLabel;
  std::string rateLimitLabel;
  bool timeShiftControlsVisible = false;
  InputLayout layout = InputLayout::FourInputs;
  bool progressInStatusBar = true;   // progress bar behind panels 0..4, busy indicator in panel 5
};

ConnectedStateView connectedStateView(const RemuxModule& module, UiLanguage language);

// "Altera -v " + software version + ".0 ,harfd -v " + hardware version + ".0" from the firmware
// register 0x3801.
std::string firmwareText(std::uint8_t firmwareRegister);
inline int softwareVersion(std::uint8_t firmwareRegister) { return firmwareRegister >> 3; }
inline int hardwareVersion(std::uint8_t firmwareRegister) { return firmwareRegister & 7; }

}  // namespace orv
