/*
 * Parses the "dvbc" settings, writes them into a layout-B settings image with its derived section
 * words and CRC, and serves the description (0x22) and settings (0x23) link commands. The
 * switch-off mask lives in the board's DvbcState: dvbcLinkCommand answers 0x22 from it through
 * dvbcDescription, while 0x23 goes through dvbcApplySettings, is logged as an AppliedEvent and,
 * when accepted, starts the module's storing period.
 */
#include "sim/chassis/dvbc_module.h"
#include "sim/chassis/config_fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "frame/link_frame.h"
#include "sim/chassis/bus_device.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/link_session.h"
#include "sim/chassis/setbench_units.h"

namespace orv::sim {
namespace {

using nlohmann::json;

// The image's first 1452 bytes are covered by the CRC written right after them, so an image needs
// at least 1454 bytes; the output stage's section starts at byte 65.
constexpr std::size_t kData = 1452;
constexpr std::size_t kSection = 65;
constexpr std::size_t kRecordLength = 64;

// Reflected polynomial 0xA001 from 0xFFFF with no final XOR, bit by bit over each byte.
std::uint16_t crc16(ByteView bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ b);
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

// Highest slider position allowed for a channel count, clamped to 1..4: two channels give 17100.
int sliderMaximum(int channels) {
  static constexpr int kMax[] = {17260, 17100, 16960, 16800};
  return kMax[std::clamp(channels, 1, 4) - 1];
}

// Channel k lies 8 MHz above channel k-1 and a position step is 0.05 MHz: k 1 at position 5400
// gives 36 + 8 + 270 = 314 MHz.
double channelMHz(int k, int position) { return 36.0 + 8.0 * k + 0.05 * position; }

}  // namespace

DvbcConfig dvbcFactorySettings() {
  DvbcConfig f;
  f.symbolRate = 6875;
  f.qam = 4;
  f.positions = {5400, 5400, 5400, 5400};
  return f;
}

// Overwrites only the fields whose keys are present, skips keys starting with an underscore, and
// stops at the first bad value or unknown key with `error` naming its path.
bool parseDvbcConfig(const json& j, const std::string& path, DvbcConfig& out, std::string& error) {
  auto fail = [&](const std::string& where, const std::string& what) { return config::failAt(error, path + where, what); };
  if (!j.is_object()) return fail("", "expected an object");
  for (const auto& item : j.items()) {
    // Named rather than bound: the lambdas below capture them, which clang 14 refuses for bindings.
    const std::string& key = item.key();
    const json& value = item.value();
    if (!key.empty() && key[0] == '_') continue;
    const std::string at = "." + key;
    auto integer = [&](long long lo, long long hi) { return config::integerAt(value, lo, hi, error, path + at); };
    if (key == "symbol_rate") {
      auto v = integer(0, 65535);
      if (!v) return false;
      out.symbolRate = static_cast<int>(*v);
    } else if (key == "qam") {
      // The range check runs first, then the value must be a listed order, stored as its index: 64
      // becomes 2.
      auto v = integer(16, 256);
      if (!v) return false;
      const int orders[] = {16, 32, 64, 128, 256};
      const auto found = std::find(std::begin(orders), std::end(orders), static_cast<int>(*v));
      if (found == std::end(orders)) return fail(at, "one of 16, 32, 64, 128, 256");
      out.qam = static_cast<int>(found - std::begin(orders));
    } else if (key == "qam_available") {
      auto v = integer(0, 31);
      if (!v) return false;
      out.qamAvailable = static_cast<std::uint8_t>(*v);
    } else if (key == "dac") {
      auto v = integer(0, 255);
      if (!v) return false;
      out.dac = static_cast<std::uint8_t>(*v);
    } else if (key == "settings_result") {
      auto v = integer(0, 255);
      if (!v) return false;
      out.settingsResult = static_cast<std::uint8_t>(*v);
    } else if (key == "positions") {
      if (!value.is_array() || value.size() > 4) return fail(at, "expected up to four slider positions");
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_number_integer() || value[i].get<long long>() < 0 || value[i].get<long long>() > 65535)
          return fail(at + "[" + std::to_string(i) + "]", "expected a position 0-65535");
        out.positions[i] = value[i].get<int>();
      }
    } else if (key == "switched_off") {
      if (!value.is_array()) return fail(at, "expected a list of channel numbers 1-4");
      // The list replaces the mask: channel n sets bit 17 + n, so [1, 3] gives 0x00140000; a
      // repeated channel sets its bit once.
      out.switchOff = 0;
      for (const auto& ch : value) {
        if (!ch.is_number_integer() || ch.get<int>() < 1 || ch.get<int>() > 4)
          return fail(at, "expected a list of channel numbers 1-4");
        out.switchOff |= 1u << (18 + ch.get<int>() - 1);
      }
    } else {
      return fail(at, "unknown key");
    }
  }
  return true;
}

void shapeDvbcImage(Bytes& img, const DvbcConfig& c, int channels) {
  // A short image is left untouched, CRC included.
  if (img.size() < kData + 2) return;
  channels = std::clamp(channels, 1, 4);
  writeLe16(img, 44, static_cast<std::uint16_t>(c.symbolRate));
  img[51] = c.qamAvailable;
  // The top three bits of byte 53 are kept; the low five hold one bit for the QAM: index 2 gives
  // 0x04.
  img[53] = static_cast<std::uint8_t>((img[53] & 0xE0) | (1u << c.qam));
  img[62] = c.dac;
  std::uint8_t* section = img.data() + kSection;
  section[7] = static_cast<std::uint8_t>((section[7] & ~0x07) | (c.qam + 2));
  // The output stage's words as the module keeps them (computed here in floating point).
  for (int k = 0; k < channels; ++k) {
    // The position is capped at the slider maximum; the 24-bit word is the fraction of f / 148.5,
    // low byte first: 314 MHz gives 17 / 148.5 of 16777215, about 1920624.
    const double f = channelMHz(k, std::min(c.positions[static_cast<std::size_t>(k)], sliderMaximum(channels)));
    const double frac = f / 148.5 - std::floor(f / 148.5);
    const auto w = static_cast<std::uint32_t>(std::lround(frac * 16777215.0));
    section[10 + 3 * k] = static_cast<std::uint8_t>(w);
    section[11 + 3 * k] = static_cast<std::uint8_t>(w >> 8);
    section[12 + 3 * k] = static_cast<std::uint8_t>(w >> 16);
  }
  // n is 1048576 / rate rounded up, 153 at 6875 kBd; a zero rate gives n 0 and zero rate and clock
  // words instead of a division by zero.
  const long long n = c.symbolRate > 0 ? static_cast<long long>(std::ceil(1048576.0 / c.symbolRate)) : 0;
  writeLe16(img, kSection + 22, static_cast<std::uint16_t>(8LL * c.symbolRate * n));
  section[24] = 0;
  writeLe16(img, kSection + 25, static_cast<std::uint16_t>(37125LL * n));
  section[27] = 0;
  // The centre uses the configured positions without the slider cap, midway between the first and
  // the last active channel.
  const double first = channelMHz(0, c.positions[0]);
  const double last = channelMHz(channels - 1, c.positions[static_cast<std::size_t>(channels - 1)]);
  const double centre = channels == 1 ? first : (first + last) / 2;
  writeLe16(img, kSection + 28, static_cast<std::uint16_t>(std::lround(centre / 2376.0 * 65535.0)));
  img[193] = 30;
  for (int k = 0; k < 4; ++k) writeLe16(img, 231 + 2 * static_cast<std::size_t>(k), static_cast<std::uint16_t>(c.positions[static_cast<std::size_t>(k)]));
  // Last, so the CRC covers every byte changed above.
  writeLe16(img, kData, crc16(ByteView(img.data(), kData)));
}

// An 11-byte header and one 64-byte record per channel (count clamped to 1..4) holding only its
// length and channel number: two channels give 139 bytes.
Bytes dvbcDescription(std::uint8_t slot, int channels, const DvbcState& state) {
  Bytes p(11, 0);
  p[0] = slot;
  writeLe16(p, 1, 10);  // the channel list starts at byte 11
  writeLe32(p, 3, kDvbcHeaderWord);
  writeLe32(p, 7, state.switchOffMask);
  for (int ch = 0; ch < std::clamp(channels, 1, 4); ++ch) {
    Bytes rec(kRecordLength, 0);
    rec[0] = static_cast<std::uint8_t>(kRecordLength);
    rec[1] = static_cast<std::uint8_t>(ch + 1);
    p.insert(p.end(), rec.begin(), rec.end());
  }
  return p;
}

std::uint8_t dvbcApplySettings(ByteView payload, const DvbcConfig& c, DvbcState& state) {
  // Any other length, length word or header word is a wrong format, checked before the configured
  // result, which then answers without touching the mask.
  if (payload.size() != 10 || readLe16(payload, 0) != 10 || readLe32(payload, 2) != kDvbcHeaderWord)
    return static_cast<std::uint8_t>(link_status::kWrongFormat);
  if (c.settingsResult) return c.settingsResult;
  state.switchOffMask = readLe32(payload, 6);
  return 0;
}

std::optional<Reply> dvbcLinkCommand(SetbenchBoard& board, SlotModule& m, BusDevice& d, const Reply& base,
                                     std::uint8_t sub, ByteView payload) {
  Reply r = base;
  const SetbenchConfig& c = board.config();
  // nullopt for a board without dvbc settings and for commands other than getting and setting
  // settings.
  if (!c.dvbc) return std::nullopt;
  if (base.command == NCMD_SETTINGS_GET) {
    r.payload = dvbcDescription(m.config.slot, m.config.channels, board.dvbc());
    return r;
  }
  if (base.command != NCMD_SETTINGS_SET) return std::nullopt;
  r.result = dvbcApplySettings(payload, *c.dvbc, board.dvbc());
  AppliedEvent e;
  e.bus = d.busAddress();
  e.what = "settings";
  // Every 0x23 is logged, refused or not, with crcOk carrying whether it was accepted.
  e.crcOk = r.result == 0;
  e.detail.assign(payload.begin(), payload.end());
  e.address = sub;
  board.log().add(std::move(e));
  // Only an accepted mask starts the module's storing period of updateMs.
  if (r.result == 0) m.storingUntil = Clock::now() + std::chrono::milliseconds(c.updateMs);
  return r;
}

}  // namespace orv::sim
