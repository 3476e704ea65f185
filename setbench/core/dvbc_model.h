#pragma once
// What the four-channel DVB-C window shows and edits, without the widgets: the symbol rate, the
// QAM choice, and per channel its on/off box, slider position and frequency text. A typed value
// out of range puts the last accepted one back (an empty edit stays empty); a symbol rate read
// from the module out of range shows its warning, which locks the other controls until corrected. `show` fills it
// from the current block and the description's switch-off mask; `collect` builds the block to be
// written. Typed frequencies are re-shown as the frequency of the position they land on, so the
// edit always shows what will be written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "setbench/core/channel_block.h"
#include "setbench/core/dvbc_rules.h"

namespace orv::setbench {

struct DvbcChannel {
  bool present = false;       // the panel is shown
  int position = 0;           // slider position (0 .. maximum)
  int maximum = 0;
  bool on = true;             // the check box
  bool checkEnabled = true;   // a single channel is always on
  std::string text;           // the frequency edit
  std::string accepted;       // the last accepted text
  bool warning = false;       // "Invalid value"
  std::string minLabel, maxLabel;
  bool controlsEnabled() const { return present && on; }
};

enum class DvbcShow { Shown, NoBlock, CrcDamaged, InvalidDac };

// Which edit holds a refused value: the symbol-rate edit or a channel's frequency edit.
inline constexpr int kSymbolRateEdit = -1;

struct DvbcCollected {
  ChannelBlock block;          // with the CRC over the first 1452 bytes
  std::uint32_t switchOffMask = 0;
};

class DvbcModel {
 public:
  // `channels` is the module's channel count (ModuleInfo byte 4; clamped to 1..4).
  DvbcShow show(const ChannelBlock& current, std::uint32_t switchOffMask, int channels);
  DvbcShow lastShow() const { return lastShow_; }
  bool editable() const { return lastShow_ == DvbcShow::Shown; }

  // The handlers. Each returns false when it was refused (a warning of another edit is visible,
  // or the value was put back); the state then shows what holds.
  bool editSymbolRate(const std::string& text);
  bool editFrequency(int channel, const std::string& text);
  bool moveSlider(int channel, int position);
  bool spin(int channel, int direction);  // +1 / -1 steps
  bool tick(int channel, bool on);
  bool selectQam(int index);              // 0 .. 4 for 16 .. 256

  int channels() const { return channels_; }
  const DvbcChannel& channel(int k) const { return ch_[static_cast<std::size_t>(k < 0 ? 0 : k > 3 ? 3 : k)]; }
  const std::string& symbolRateText() const { return srText_; }
  int symbolRate() const { return symbolRate_; }
  bool symbolRateWarning() const { return srWarning_; }
  bool qamEnabled(int index) const { return (qamAvailable_ >> index) & 1; }
  int qamSelected() const { return qam_; }  // -1: none
  std::uint32_t switchOffMask() const { return mask_; }
  // The edit whose warning is visible, if any (kSymbolRateEdit or a channel).
  std::optional<int> warningEdit() const;
  // The section's words as they stand now.
  std::uint32_t ncoWordOf(int channel) const;
  std::uint16_t centreWordNow() const;

  // The block as shown (before any edit) and the block to write. collect() refuses (nullopt)
  // while the block was not shown or a warning is visible.
  const ChannelBlock& shownBlock() const { return shown_; }
  std::optional<DvbcCollected> collect() const;
  // The commutation window stored a new routing: the shown block takes it (and its CRC).
  void adoptRouting(std::uint32_t word);

 private:
  bool blockedFor(int edit) const;
  void place(int channel, int position);  // sets the position, text and accepted text
  int centreKHz() const;

  ChannelBlock shown_;
  DvbcShow lastShow_ = DvbcShow::NoBlock;
  int channels_ = 0;
  std::array<DvbcChannel, dvbc::kMaxChannels> ch_{};
  std::string srText_;
  int symbolRate_ = dvbc::kFallbackSymbolRate;
  bool srWarning_ = false;
  std::uint8_t qamAvailable_ = 0;
  int qam_ = -1;
  std::uint32_t mask_ = 0;
};

}  // namespace orv::setbench
