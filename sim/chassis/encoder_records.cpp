#include "sim/chassis/encoder_records.h"

#include "frame/link_frame.h"
#include "sim/chassis/setbench_units.h"

namespace orv::sim {
namespace {

constexpr std::size_t kMpeg2RecordLength = 156;
constexpr std::size_t kConverterRecordLength = 100;
constexpr std::size_t kSettingsHeader = 10;

Bytes patterned(std::size_t length, int channel) {
  Bytes r(length, 0);
  r[0] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 1; i < length; ++i) r[i] = static_cast<std::uint8_t>(i * 3 + static_cast<std::size_t>(channel) * 17);
  return r;
}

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
  u16(139, 5000);
  u16(141, 5220);
  u16(143, 6220);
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
  if (c % 2 == 0) {
    soundCode(r, 0);
    r[53] = 0;
    r[54] = 0;
    r[72] = 0x01 | 0x02 | (1 << 2);  // SDI, digital audio, group 2
  } else {
    soundCode(r, -1);  // -0.30 dB: between two table entries
    r[53] = 1;         // SECAM
    r[54] = 0;         // CVBS
    r[72] = 0x00;      // analog
  }
  return r;
}

ChannelRecordStore::ChannelRecordStore(const SetbenchConfig& c, std::uint8_t slot, int channels)
    : slot_(slot), fault_(c.settingsFault) {
  for (int ch = 0; ch < channels; ++ch)
    records_.push_back(c.records == "mpeg2" ? mpeg2Record(ch, slot, c.variant) : converterRecord(ch));
}

Bytes ChannelRecordStore::description() const {
  Bytes p(11, 0);
  p[0] = slot_;
  writeLe16(p, 1, 10);  // the list starts at byte 11
  writeLe32(p, 3, 0x00010000u | kHeaderTag);
  writeLe32(p, 7, 0);
  for (const Bytes& r : records_) p.insert(p.end(), r.begin(), r.end());
  return p;
}

int ChannelRecordStore::store(ByteView payload) {
  if (fault_ == "refuse") return link_status::kDeviceFailure;
  if (payload.size() < kSettingsHeader || readLe16(payload, 0) != kSettingsHeader || readLe16(payload, 2) != kHeaderTag)
    return link_status::kWrongFormat;
  for (std::size_t i = 4; i < kSettingsHeader; ++i)
    if (payload[i] != 0) return link_status::kWrongFormat;
  std::vector<Bytes> incoming;
  std::size_t at = kSettingsHeader;
  for (const Bytes& own : records_) {
    if (at >= payload.size() || payload[at] != own.size() || at + own.size() > payload.size())
      return link_status::kWrongFormat;
    incoming.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                          payload.begin() + static_cast<std::ptrdiff_t>(at + own.size()));
    at += own.size();
  }
  if (at != payload.size()) return link_status::kWrongFormat;
  // "alter": the module keeps the records but corrects the first channel's transport rate.
  if (fault_ == "alter" && !incoming.empty() && incoming[0].size() > 144) writeLe16(incoming[0], 143, 4500);
  records_ = std::move(incoming);
  ++stores_;
  return 0;
}

}  // namespace orv::sim
