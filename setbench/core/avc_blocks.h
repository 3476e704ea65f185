#pragma once
// The three parameter blocks of one channel of the H.264 AVC encoder (multiplex 40 bytes, video
// 216, audio 33), the fields Setbench sets in them, the channel record fields of an AVC channel,
// and the recommended values. Bytes Setbench does not set go back as they were read.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "frame/bytes.h"
#include "setbench/core/description.h"

namespace orv::setbench {

namespace avc_block {
inline constexpr std::uint8_t kMux = 0;
inline constexpr std::uint8_t kVideo = 1;
inline constexpr std::uint8_t kAudio = 2;
inline constexpr std::array<std::size_t, 3> kSize{40, 216, 33};
// What the read-back check compares: the whole multiplex and audio blocks, the video block's head.
inline constexpr std::array<std::size_t, 3> kVerified{40, 56, 33};
}  // namespace avc_block

struct AvcBlocks {
  std::array<Bytes, 3> blocks;  // by block type
  bool complete() const;
  Bytes& mux() { return blocks[avc_block::kMux]; }
  Bytes& video() { return blocks[avc_block::kVideo]; }
  Bytes& audio() { return blocks[avc_block::kAudio]; }
  const Bytes& mux() const { return blocks[avc_block::kMux]; }
  const Bytes& video() const { return blocks[avc_block::kVideo]; }
  const Bytes& audio() const { return blocks[avc_block::kAudio]; }
  bool operator==(const AvcBlocks&) const = default;
};

// The first byte where the verified parts differ; none when they agree.
std::optional<std::pair<int, std::size_t>> firstVerifiedDifference(const AvcBlocks& written, const AvcBlocks& read);

enum class PictureFormat { Hd1920x1080i, Hd1440x1080i, Sd720x576 };

inline constexpr std::array<std::uint16_t, 10> kAvcAudioRates{64, 96, 112, 128, 160, 192, 224, 256, 320, 384};

// The values the window edits, as numbers.
struct AvcSettings {
  std::uint16_t transport = 5000;
  bool vbr = false;
  std::uint16_t cbrRate = 3000;
  std::uint16_t max = 5700;
  std::uint16_t average = 5600;
  std::uint16_t min = 5000;
  std::uint16_t audioRate = 384;
  std::uint16_t programNumber = 0;
  std::uint16_t programPid = 0;
  std::uint16_t videoPid = 0;
  std::uint16_t audioPid = 0;
  std::uint16_t pcrPid = 0;
  bool closedGop = true;
  PictureFormat format = PictureFormat::Sd720x576;
  bool operator==(const AvcSettings&) const = default;
};

// The record fields of an AVC channel.
namespace avc_record {
inline constexpr std::size_t kFlags = 72;  // bit 6: picture format 720x576
inline constexpr std::uint8_t kSdFlag = 0x40;
inline constexpr std::size_t kVideoPid = 105;
inline constexpr std::size_t kAudioPid = 107;
inline constexpr std::size_t kPcrPid = 109;
inline constexpr std::size_t kProgramPid = 111;
inline constexpr std::size_t kProgramNumber = 113;
inline constexpr std::size_t kEnd = 115;  // a record must reach this far to be edited
}  // namespace avc_record

// What the controls show for blocks as read (program number and PID from the record).
AvcSettings settingsFromBlocks(const AvcBlocks& b, const ChannelRecord& record);
// The blocks to write: `base` (as read) with the fields Setbench sets.
AvcBlocks fillBlocks(const AvcBlocks& base, const AvcSettings& s);
// The record with the channel's PIDs, program number and picture format flag.
void fillRecord(ChannelRecord& record, const AvcSettings& s);
// The module defaults for channel `channel` (0-based) of the module in `slot`, in `format`.
AvcSettings recommendedSettings(int channel, std::uint8_t slot, PictureFormat format);

bool recordHoldsAvcFields(const ChannelRecord& r);

}  // namespace orv::setbench
