#pragma once
// ModulatorSettings and the modulator controls' operations, for both kinds of module:
// - modulator modules (no channel processor): every setting goes at once to the modulator
//   controller (target 0xFE) or the main unit;
// - channel modules with a modulator stage: the settings are edited in the ChannelBlock copy
//   and written by "Set selected settings" (through SettingsSession's action handler), except
//   the level of a standard in level mode 0, which also goes straight to register 0x1101.
//
// Where the module is protected beyond the old behaviour: a failed "Set modulation" or "Set IF"
// switches the output back on with the kept level and re-reads the module; an IF frequency
// outside its band or at or above the DDS clock is refused (message 56, the previous value
// stays); the retransmitter shows the inverse of the word it writes; the factory IF of the ASI
// input modules has the commutation offset removed once; the output bitrate written is the
// slider's value (at most 89,500 kbit/s).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/message_catalogue.h"
#include "frame/ui_language.h"
#include "setbench/core/channel_block.h"
#include "setbench/core/identify.h"
#include "setbench/core/modulator_tables.h"
#include "setbench/core/module_access.h"
#include "setbench/core/rf_synthesizer.h"
#include "setbench/core/settings.h"

namespace orv::setbench {

// Modulator controller (target 0xFE) operations.
namespace mod_op {
inline constexpr std::uint8_t kReadModulation = 0;
inline constexpr std::uint8_t kSetModulation = 1;
inline constexpr std::uint8_t kSetFrequency = 4;
inline constexpr std::uint8_t kReadFrequency = 5;
inline constexpr std::uint8_t kReadDefaults = 7;
inline constexpr std::uint8_t kOutput = 8;
inline constexpr std::uint8_t kReinitialise = 9;
inline constexpr std::uint8_t kReadLevelParam = 128;  // op 8 with p2 = 128 reads the level coefficient
}  // namespace mod_op

// Main-unit registers.
inline constexpr std::uint16_t kRegFirmware = 0x3801;
inline constexpr std::uint16_t kRegLevel = 0x1101;
inline constexpr std::uint16_t kRegCleanCarrier = 0x1102;

// Group flags of change entries (bits of ChangeEntry::groups).
inline constexpr std::uint8_t kGroupIfMode0 = 1 << 0;     // flag 1
inline constexpr std::uint8_t kGroupLevelMode0 = 1 << 1;  // flag 2
inline constexpr std::uint8_t kGroupIfMode2 = 1 << 2;     // flag 3
inline constexpr std::uint8_t kGroupLevelMode2 = 1 << 3;  // flag 4

// Messages of this part (English at n, Russian at n + 1000).
namespace mod_msg {
inline constexpr int kLevelError = 54, kLevelCorrectionError = 55, kFrequencyError = 56,
                     kFrequencyCorrectionError = 57, kModulationError = 58, kLevelSetting = 83, kLevelSet = 84,
                     kLevelCorrectionBegin = 85, kLevelCorrect = 86, kFrequencySetting = 87, kFrequencySet = 88,
                     kFrequencyCorrectionBegin = 89, kFrequencyCorrect = 90, kModulationSetting = 91,
                     kModulationSet = 92;
// Captions of the command-status reports.
inline constexpr int kCaptionChange = 9, kCaptionFrequency = 10, kCaptionModulation = 11, kCaptionLevel = 12,
                     kCaptionSwitch = 13;
}  // namespace mod_msg

inline constexpr std::size_t kModulatorSettingsSize = 713;

// The 713 bytes read from a modulator module (byte 0 = 0) or marking a channel module (1).
struct ModulatorSettings {
  std::array<std::uint8_t, kModulatorSettingsSize> bytes{};

  bool channelModule() const { return bytes[0] == 1; }
  std::uint8_t standard() const { return bytes[1]; }
  std::uint16_t symbolRateWord() const { return readLe16(bytes, 4); }
  std::uint8_t codeRateMask() const { return bytes[9]; }
  std::uint8_t currentCode() const { return bytes[10]; }
  // Byte 8 of the current-modulation reply, bit 0: the module's level is fixed.
  bool levelFixed() const { return bytes[11] & 1; }
  std::uint8_t recordForm() const { return bytes[27]; }
  std::uint8_t levelCode() const { return bytes[158]; }
  float levelDb() const;
  std::uint8_t levelIndex() const { return bytes[163]; }
  std::uint32_t frequencyWord() const { return readLe32(bytes, 168); }
  std::uint32_t readStatus() const { return readLe32(bytes, 709); }

  void setLevel(std::uint8_t code, int index, float db);
};

// Mode 0: op 0 (current modulation), op 5 (current frequency), op 8 (level coefficient).
// Mode 1: byte 0 = 1; a channel module's settings live in its block.
int readModulatorSettings(ModuleAccess& access, int mode, ModulatorSettings& out);

// Where a standard's fields lie in the channel block.
enum class Standard { Cable, Satellite, Terrestrial };
struct StandardFields {
  std::size_t modulation = 0;  // 0: none (terrestrial)
  std::size_t form = 0, section = 0, length = 0, level = 0;
  std::size_t levelMode() const { return form + 1; }  // 0, 2; 1 = fixed level
};
StandardFields fieldsOf(Standard s, Layout layout);

// Layout B fields.
namespace block_field {
inline constexpr std::size_t kFlags = 1;  // bits 0-2 standard, 3-5 capability (4: QPSK), 7 DVB-S2
inline constexpr std::size_t kSymbolRate = 44;
inline constexpr std::size_t kClockSelector = 50;
inline constexpr std::size_t kSymbolRateFlag = 196;  // bit 4: 6875
inline constexpr std::size_t kDvbS2 = 481;
inline constexpr std::size_t kDvbS2Size = 17;
inline constexpr std::size_t kBitrate = 946;
inline constexpr std::size_t kPacketDelay = 972;  // bit 1: 8 ms
}  // namespace block_field

// What the operator has in the modulator controls (the window fills it; tests too).
struct ModulatorEdits {
  int modulation = 0;        // code 1..6
  int codeRate = 0;          // code 1..5
  int ifBand = 0;            // 0, 1, 2
  std::string ifText = "36.15";
  bool inversion = false;    // "Spectr inversion"
  int levelIndex = mod::kDefaultLevelIndex;
  int rf = 0;
  int symbolRate = 6875;     // 6750 / 6875 (retransmitter)
  int modcod = 0;            // 1..28
  bool pilots = false;
  int rolloff = 0;           // 0 0.35, 1 0.25, 2 0.20
  bool delay8ms = false;
  int bitratePosition = 500; // slider: kbit/s = position + 4900
};

// What the controls show after a read.
struct ModulatorShown {
  int standardRadio = 0;  // 13 cable, 22 satellite, 23 terrestrial, 0 none
  bool cableAndSatellite = false;
  bool qamEnabled = false, fecEnabled = false, qpskOffered = false;
  int modulation = 0, codeRate = 0;
  std::uint8_t codeRateMask = 0;
  int ifBand = 0, ifPosition = 0;
  double ifMhz = 0;
  std::string ifText;
  std::uint32_t ifWord = 0;
  bool levelFixed = false;
  mod::LevelTable levelTable = mod::LevelTable::L1;
  int levelIndex = mod::kDefaultLevelIndex;
  std::string levelText;
  int symbolRate = 0;  // retransmitter: 6750 / 6875
  bool dvbs2 = false;
  int modcod = 0;
  bool pilots = false;
  int rolloff = 0;
  bool delay8ms = false;
  int bitratePosition = 0;
  int bitrateKbps = 0;
};

// Where the modulator's log lines and command failures go (the event viewer; no box).
class ModulatorPort {
 public:
  virtual ~ModulatorPort() = default;
  // One log line with the message id it comes from (0: none).
  virtual void log(int messageId, const std::string& line) = 0;
  // A module command failed: the caption message and the status (the common loop's report).
  virtual void commandFailed(int /*captionMessage*/, int /*status*/) {}
};

class Modulator {
 public:
  Modulator(ModuleAccess& access, Identification& id, ModulatorPort& port, UiLanguage language = UiLanguage::English);

  // Reads the settings (modulator module: the controller; channel module: from `block`, the
  // block the module holds) and computes what the controls show; the edits follow the shown
  // values. Returns the read status (also in ModulatorSettings bytes 709-712).
  int read(const ChannelBlock* block = nullptr);
  const ModulatorSettings& settings() const { return settings_; }
  const ModulatorShown& shown() const { return shown_; }
  ModulatorEdits& edits() { return edits_; }
  double clockMhz() const;
  const mod::DdsClock& moduleClock() const { return clock_; }
  double offsetMhz() const { return mod::commutationOffsetMhz(id_.type.normalized); }
  int payloadLimitWord() const { return payloadLimit_; }
  bool channelModule() const { return id_.channelModule(); }
  bool retransmitter() const { return id_.type.retransmitter; }
  // Whether the module has the stage an action writes to (its group, its synthesizer, its
  // block's DVB-S2 record or packet-delay byte).
  bool hasStage(ApplyAction action, const ChannelBlock& block) const;
  RfSynthesizer& synthesizer() { return synthesizer_; }
  void setSynthesizer(const RfSynthesizer& s) { synthesizer_ = s; }

  // Modulator module: the command sequences.
  int setModulation(int code);
  int setCodeRate(int code);
  int setIfFrequency();  // from edits().ifText
  int setLevel();        // edits().levelIndex
  int restoreFactory();
  // RF synthesizer (both kinds): set, state, current.
  int setRf(int mhz);
  // Register 0x1102: 16 on, 0 off.
  int setCleanCarrier(bool on);

  // Channel module: the IF text of the factory section (offset removed once), and the edits of
  // one action into the block copy with their change entries.
  std::string factoryIfText(const ChannelBlock& factory) const;
  int editBlock(ApplyAction action, int radio, ChannelBlock& edited, std::vector<ChangeEntry>& entries);
  // The handler for SettingsSession::addActionHandler.
  ActionHandler actionHandler();

 private:
  int modulationSequence(int code, const std::string& text);
  int output(std::uint8_t level, bool on);
  int restoreOutput();
  int sendFrequencyWord(std::uint32_t word, std::uint8_t form);
  // The IF word for edits().ifText; none (and message 56 logged) when refused.
  std::optional<std::uint32_t> ifWordForEdit(double* mhzOut);
  std::vector<Standard> selectedStandards(const ChannelBlock& b) const;
  void showChannel(const ChannelBlock& b);
  void showModulatorModule();
  void logMessage(int id, const std::string& suffix = {});
  void failed(int caption, int status);
  int blockSymbolRate(const ChannelBlock& b) const;

  ModuleAccess& access_;
  Identification& id_;
  ModulatorPort& port_;
  MessageCatalogue catalogue_;
  ModulatorSettings settings_;
  ModulatorShown shown_;
  ModulatorEdits edits_;
  mod::DdsClock clock_;
  double channelClock_ = 816.0;
  int payloadLimit_ = 0;
  RfSynthesizer synthesizer_;
};

}  // namespace orv::setbench
