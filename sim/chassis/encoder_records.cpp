/*
 * Builds each channel's starting record, serves the records behind an 11-byte header, and checks
 * and stores the records a 0x23 payload sends back. store checks the header, cuts the payload into
 * records as long as the module's own ones, range-checks each through fieldFault and replaces the
 * whole list only when everything passes; the "refuse" and "alter" fault settings change that
 * outcome.
 */
#include "sim/chassis/encoder_records.h"

#include "frame/link_frame.h"
#include "sim/chassis/setbench_units.h"

namespace orv::sim {
namespace {

constexpr std::size_t kMpeg2RecordLength = 156;
constexpr std::size_t kConverterRecordLength = 100;
constexpr std::size_t kSettingsHeader = 10;
// The sound level codes of the level table, -12.0 dB to +18.5 dB.
constexpr int kSoundCodeMin = -23, kSoundCodeMax = 228;

// Byte 0 is the length, byte i holds i * 3 + channel * 17 modulo 256: channel 1, byte 2 holds 23.
Bytes patterned(std::size_t length, int channel) {
  Bytes r(length, 0);
  r[0] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 1; i < length; ++i) r[i] = static_cast<std::uint8_t>(i * 3 + static_cast<std::size_t>(channel) * 17);
  return r;
}

// The level is written twice because fieldFault refuses a record whose two copies differ.
void soundCode(Bytes& r, std::int32_t code) {
  writeLe32(r, 45, static_cast<std::uint32_t>(code));
  writeLe32(r, 49, static_cast<std::uint32_t>(code));
}

}  // namespace

bool isRecordKind(const std::string& kind) { return kind == "mpeg2" || kind == "converter"; }

Bytes ChannelRecordStore::mpeg2Record(int c, std::uint8_t slot, std::uint8_t variant) {
  Bytes r = patterned(kMpeg2RecordLength, c);
  soundCode(r, 0);   // 0 dB
  r[53] = 0;         // PAL, or 576i50 on the HDMI variant
  r[54] = variant;   // 1 TV (CVBS/S-Video byte reads S-Video), 2 HDMI
  r[72] = variant == 2 ? 0x04 : 0x00;  // HDMI: stereo pair 2
  r[128] = 0;        // audio 256 kbit/s
  r[129] = 0;        // noise filter off
  r[130] = 0;        // noise line off
  r[131] = 2;        // P frame
  r[132] = 9;        // frames in the GOP
  r[133] = 32;       // adaptive quantization depth
  r[134] = 0;        // alternate scan
  r[135] = 0;        // logarithmic quantizer
  r[136] = 1;        // CBR
  const auto u16 = [&](std::size_t at, int v) { writeLe16(r, at, static_cast<std::uint16_t>(v)); };
  // Average, peak and transport rates that pass fieldFault: 6220 lies within 4500..15000 with byte
  // 131 non-zero, and 5220 within 3800..6220 - 700.
  u16(139, 5000);
  u16(141, 5220);
  u16(143, 6220);
  // These values shift with the channel, the last also with the slot, so the channels' records
  // differ.
  u16(145, 16 * c + 4096);
  u16(147, 16 * c + 4097);
  u16(149, 16 * c + 256);
  u16(151, c + 1024);
  u16(153, c + 8 * slot + 2040);
  r[155] = 0;        // D1
  return r;
}

Bytes ChannelRecordStore::converterRecord(int c) {
  Bytes r = patterned(kConverterRecordLength, c);
  // Even channels carry an SDI input with digital audio, odd ones an analog SECAM input.
  if (c % 2 == 0) {
    soundCode(r, 0);
    r[53] = 0;
    r[54] = 0;
    r[72] = 0x01 | 0x02 | (1 << 2);  // SDI, digital audio, group 2
  } else {
    // Stored as 0xFFFFFFFF and read back as the signed code -1, inside -23..228.
    soundCode(r, -1);  // -0.30 dB: between two table entries
    r[53] = 1;         // SECAM
    r[54] = 0;         // CVBS
    r[72] = 0x00;      // analog
  }
  return r;
}

ChannelRecordStore::ChannelRecordStore(const SetbenchConfig& c, std::uint8_t slot, int channels)
    : slot_(slot), fault_(c.settingsFault), kind_(c.records) {
  // Any records kind other than "mpeg2" gets converter records; a channel count of 0 or less gives
  // none.
  for (int ch = 0; ch < channels; ++ch)
    records_.push_back(c.records == "mpeg2" ? mpeg2Record(ch, slot, c.variant) : converterRecord(ch));
}

Bytes ChannelRecordStore::description() const {
  Bytes p(11, 0);
  p[0] = slot_;
  writeLe16(p, 1, 10);  // the list starts at byte 11
  // Written little-endian, bytes 3-4 hold the tag and bytes 5-6 hold 1, while the switch-off mask
  // stays 0.
  writeLe32(p, 3, 0x00010000u | kHeaderTag);
  writeLe32(p, 7, 0);
  for (const Bytes& r : records_) p.insert(p.end(), r.begin(), r.end());
  return p;
}

std::string ChannelRecordStore::fieldFault(const Bytes& r, int channel) const {
  const std::string at = "0x23: channel " + std::to_string(channel + 1) + " ";
  auto over = [&](std::size_t offset, int value, int lo, int hi) -> std::string {
    if (value >= lo && value <= hi) return {};
    return at + "byte " + std::to_string(offset) + " = " + std::to_string(value) + " (" + std::to_string(lo) + " to " +
           std::to_string(hi) + ")";
  };
  auto u16 = [&](std::size_t offset) { return static_cast<int>(readLe16(r, offset)); };
  // Only the first failing check is kept, so the order of the checks decides which breach is
  // reported.
  std::string f;
  auto check = [&](std::string fault) {
    if (f.empty()) f = std::move(fault);
  };
  // The input fields both record kinds carry: the sound level code and its copy, the colour
  // system (or HDMI mode) and the analog input (or HDMI mark).
  if (r.size() > 72) {
    const auto level = static_cast<std::int32_t>(readLe32(r, 45));
    if (readLe32(r, 45) != readLe32(r, 49)) check(at + "sound level copy (49-52) differs from 45-48");
    check(over(45, level, kSoundCodeMin, kSoundCodeMax));
    check(over(53, r[53], 0, 1));
    check(over(54, r[54], 0, 2));
  }
  if (kind_ != "mpeg2" || r.size() < kMpeg2RecordLength) return f;
  check(over(128, r[128], 0, 1));
  check(over(129, r[129], 0, 2));
  check(over(130, r[130], 0, 1));
  check(over(131, r[131], 0, 3));
  check(over(132, r[132], 1, 19));
  check(over(133, r[133], 0, 128));
  check(over(134, r[134], 0, 1));
  check(over(135, r[135], 0, 1));
  check(over(136, r[136], 0, 1));
  // The transport limit depends on byte 131; 141 must stay at least 700 below 143, and in VBR 139
  // at least 1000 below 141.
  const int transportLimit = r[131] != 0 ? 15000 : 25000;
  check(over(143, u16(143), 4500, transportLimit));
  check(over(141, u16(141), 3800, u16(143) - 700));
  if (r[136] == 0) check(over(139, u16(139), 100, u16(141) - 1000));  // VBR: the average
  for (std::size_t pid : {145u, 147u, 149u, 151u, 153u}) check(over(pid, u16(pid), 0, 8191));
  check(over(155, r[155], 0, 3));
  return f;
}

int ChannelRecordStore::store(ByteView payload, std::string& why) {
  why.clear();
  // Refused before the payload is read, with `why` left empty.
  if (fault_ == "refuse") return link_status::kDeviceFailure;
  auto refuse = [&](std::string reason) {
    why = std::move(reason);
    return link_status::kParameterError;
  };
  if (payload.size() < kSettingsHeader || readLe16(payload, 0) != kSettingsHeader)
    return refuse("0x23: header length word is not 10");
  if (readLe16(payload, 2) != kHeaderTag) return refuse("0x23: header bytes 2-3 differ from the description's bytes 3-4");
  for (std::size_t i = 4; i < kSettingsHeader; ++i)
    if (payload[i] != 0) return refuse("0x23: header byte " + std::to_string(i) + " is not 0");
  std::vector<Bytes> incoming;
  std::size_t at = kSettingsHeader;
  // The module's own records fix the count and the lengths, and each incoming record must start
  // with its length: two MPEG-2 channels need 10 + 2 * 156 = 322 bytes.
  for (const Bytes& own : records_) {
    const int channel = static_cast<int>(incoming.size());
    if (at >= payload.size() || payload[at] != own.size() || at + own.size() > payload.size())
      return refuse("0x23: channel " + std::to_string(channel + 1) + " record is not " + std::to_string(own.size()) +
                    " bytes long");
    incoming.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                          payload.begin() + static_cast<std::ptrdiff_t>(at + own.size()));
    if (std::string f = fieldFault(incoming.back(), channel); !f.empty()) return refuse(f);
    at += own.size();
  }
  if (at != payload.size()) return refuse("0x23: bytes after the last channel's record");
  // "alter": the module keeps the records but corrects the first channel's transport rate.
  if (fault_ == "alter" && !incoming.empty() && incoming[0].size() > 144) writeLe16(incoming[0], 143, 4500);
  // The list is replaced only here, so any refusal above leaves the old records and the store
  // count as they were.
  records_ = std::move(incoming);
  ++stores_;
  return 0;
}

}  // namespace orv::sim
