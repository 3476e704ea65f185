/*
 * Converts between an AVC channel's three raw parameter blocks and the editable AvcSettings, and
 * between those settings and the channel record. settingsFromBlocks reads the fields as read from
 * the encoder, and fillBlocks writes them back over a copy of the read blocks so every byte it
 * does not set keeps its read value. fillRecord copies the PIDs, program number and picture format
 * flag into the record, and firstVerifiedDifference compares written against read-back blocks.
 * Every multi-byte field is a little-endian 16-bit word at a fixed byte offset.
 */
#include "setbench/core/avc_blocks.h"

#include <algorithm>

namespace orv::setbench {
namespace {

// Multiplex block.
constexpr std::size_t kMuxFormat = 0;  // bits 0-6; bit 7 is the encoder's own
constexpr std::size_t kMuxTransport = 2;
constexpr std::size_t kMuxProgramNumber = 5;
constexpr std::size_t kMuxVideoPid = 18;
constexpr std::size_t kMuxAudioPid = 20;
constexpr std::size_t kMuxPmtPid = 22;
constexpr std::size_t kMuxPcrPid = 26;
// The multiplex carries one program: number 1 with its map on PID 1024, whatever the record says.
constexpr std::uint16_t kMuxProgram = 1;
constexpr std::uint16_t kMuxPmt = 1024;
// Video block.
constexpr std::size_t kVideoMode = 0;  // bits 0-1: 1 VBR, 0 CBR
constexpr std::size_t kVideoRate = 1;
constexpr std::size_t kVideoAverage = 3;
constexpr std::size_t kVideoFormat = 5;
constexpr std::size_t kVideoGop = 7;    // bit 0: closed GOP
constexpr std::size_t kVideoFlags = 12; // bit 1 cleared on every write
constexpr std::size_t kVideoMin = 17;
constexpr std::size_t kVideoMax = 19;
constexpr std::size_t kVideoLines = 21; // 2 for 1920x1080i
// Audio block.
constexpr std::size_t kAudioRate = 3;

bool isSd(PictureFormat f) { return f == PictureFormat::Sd720x576; }

}  // namespace

// True only when every block has exactly its nominal size (40, 216, 33); a short or an over-long
// read both fail.
bool AvcBlocks::complete() const {
  for (std::size_t t = 0; t < 3; ++t)
    if (blocks[t].size() != avc_block::kSize[t]) return false;
  return true;
}

// Checks only the first kVerified bytes of each block, so video bytes 56-215 never count. A byte
// missing on either side counts as a difference. The result is (block type, offset), for example
// (1, 7) when the GOP byte differs.
std::optional<std::pair<int, std::size_t>> firstVerifiedDifference(const AvcBlocks& written, const AvcBlocks& read) {
  for (std::size_t t = 0; t < 3; ++t) {
    const std::size_t n = avc_block::kVerified[t];
    for (std::size_t i = 0; i < n; ++i) {
      const bool haveW = i < written.blocks[t].size(), haveR = i < read.blocks[t].size();
      if (!haveW || !haveR || written.blocks[t][i] != read.blocks[t][i]) return std::pair{static_cast<int>(t), i};
    }
  }
  return std::nullopt;
}

// The record must be editable and reach at least byte 115, the end of the program number word.
bool recordHoldsAvcFields(const ChannelRecord& r) { return r.editable && r.length >= avc_record::kEnd; }

// Incomplete blocks give the struct's defaults unchanged, so the controls never read outside a
// short block.
AvcSettings settingsFromBlocks(const AvcBlocks& b, const ChannelRecord& record) {
  AvcSettings s;
  if (!b.complete()) return s;
  s.transport = readLe16(b.mux(), kMuxTransport);
  s.vbr = (b.video()[kVideoMode] & 3) == 1;
  const std::uint16_t rate = readLe16(b.video(), kVideoRate);
  s.max = readLe16(b.video(), kVideoMax);
  // In VBR the rate word holds the maximum (fillBlocks writes max there), so the CBR rate falls
  // back to 3000 rather than repeating max.
  s.cbrRate = s.vbr ? 3000 : rate;
  s.average = readLe16(b.video(), kVideoAverage);
  s.min = readLe16(b.video(), kVideoMin);
  s.audioRate = readLe16(b.audio(), kAudioRate);
  s.videoPid = readLe16(b.mux(), kMuxVideoPid);
  s.audioPid = readLe16(b.mux(), kMuxAudioPid);
  s.pcrPid = readLe16(b.mux(), kMuxPcrPid);
  s.closedGop = (b.video()[kVideoGop] & 1) != 0;
  // Mux format 6 (bit 7 masked off) means 720x576, matching the 6 fillBlocks writes for SD.
  // Otherwise a lines byte of 2 gives 1920x1080i, and any other value gives 1440x1080i.
  if ((b.mux()[kMuxFormat] & 0x7F) == 6)
    s.format = PictureFormat::Sd720x576;
  else
    s.format = b.video()[kVideoLines] == 2 ? PictureFormat::Hd1920x1080i : PictureFormat::Hd1440x1080i;
  // Without a usable record, the program number and program PID stay 0.
  if (recordHoldsAvcFields(record)) {
    s.programNumber = readLe16(record.slot, avc_record::kProgramNumber);
    s.programPid = readLe16(record.slot, avc_record::kProgramPid);
  }
  return s;
}

// The resize pads a short base block with zeros and cuts a long one to its nominal size, so the
// fixed offsets below are always in range.
AvcBlocks fillBlocks(const AvcBlocks& base, const AvcSettings& s) {
  AvcBlocks b = base;
  for (std::size_t t = 0; t < 3; ++t) b.blocks[t].resize(avc_block::kSize[t], 0);
  Bytes& mux = b.mux();
  // Keeps bit 7 of the read byte and replaces bits 0-6 with 6 for SD or 4 for HD.
  mux[kMuxFormat] = static_cast<std::uint8_t>((mux[kMuxFormat] & 0x80) | (isSd(s.format) ? 6 : 4));
  writeLe16(mux, kMuxTransport, s.transport);
  writeLe16(mux, kMuxProgramNumber, kMuxProgram);
  writeLe16(mux, kMuxVideoPid, s.videoPid);
  writeLe16(mux, kMuxAudioPid, s.audioPid);
  writeLe16(mux, kMuxPmtPid, kMuxPmt);
  writeLe16(mux, kMuxPcrPid, s.pcrPid);
  Bytes& video = b.video();
  video[kVideoMode] = static_cast<std::uint8_t>((video[kVideoMode] & ~3) | (s.vbr ? 1 : 0));
  // VBR stores its maximum in the rate word; CBR stores the CBR rate.
  writeLe16(video, kVideoRate, s.vbr ? s.max : s.cbrRate);
  writeLe16(video, kVideoAverage, s.average);
  // 5 for 720x576, 1 for either HD format.
  video[kVideoFormat] = isSd(s.format) ? 5 : 1;
  video[kVideoGop] = static_cast<std::uint8_t>((video[kVideoGop] & ~1) | (s.closedGop ? 1 : 0));
  video[kVideoFlags] = static_cast<std::uint8_t>(video[kVideoFlags] & ~2);
  writeLe16(video, kVideoMin, s.min);
  writeLe16(video, kVideoMax, s.max);
  // Only 1920x1080i sets the lines byte to 2; 1440x1080i and SD both write 0.
  video[kVideoLines] = s.format == PictureFormat::Hd1920x1080i ? 2 : 0;
  writeLe16(b.audio(), kAudioRate, s.audioRate);
  return b;
}

// Does nothing to a record that fails recordHoldsAvcFields. Only bit 6 of the flags byte changes.
void fillRecord(ChannelRecord& r, const AvcSettings& s) {
  if (!recordHoldsAvcFields(r)) return;
  auto& slot = r.slot;
  slot[avc_record::kFlags] = static_cast<std::uint8_t>((slot[avc_record::kFlags] & ~avc_record::kSdFlag) |
                                                       (isSd(s.format) ? avc_record::kSdFlag : 0));
  writeLe16(slot, avc_record::kVideoPid, s.videoPid);
  writeLe16(slot, avc_record::kAudioPid, s.audioPid);
  writeLe16(slot, avc_record::kPcrPid, s.pcrPid);
  writeLe16(slot, avc_record::kProgramPid, s.programPid);
  writeLe16(slot, avc_record::kProgramNumber, s.programNumber);
}

// Values are truncated to 16 bits. For channel 0 in slot 3 this gives program number 0 + 24 + 2040
// = 2064, program PID 1024, video PID 4096, audio PID 4097 and PCR PID 256. Channel 2 in slot 3
// gives 2066, 1026, 4128, 4129 and 288.
AvcSettings recommendedSettings(int channel, std::uint8_t slot, PictureFormat format) {
  AvcSettings s;
  const auto c = static_cast<std::uint16_t>(channel);
  s.programNumber = static_cast<std::uint16_t>(c + 8 * slot + 2040);
  s.programPid = static_cast<std::uint16_t>(c + 1024);
  s.videoPid = static_cast<std::uint16_t>(16 * c + 4096);
  s.audioPid = static_cast<std::uint16_t>(16 * c + 4097);
  s.pcrPid = static_cast<std::uint16_t>(16 * c + 256);
  s.format = format;
  return s;
}

}  // namespace orv::setbench
