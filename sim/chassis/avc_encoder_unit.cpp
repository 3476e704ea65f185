/*
 * Simulates the AVC encoder module for the chassis simulator: it reads the module's JSON config,
 * builds each channel's factory parameter blocks, and serves the unit operations and the module's
 * description and settings payloads. Each AvcEncoderUnit holds three block sets. Op 2 writes into
 * pending, op 3 reads active, and op 4 copies pending into active, or factory into both on an
 * emergency reset; op 4 also starts a busy countdown that op 1 reports. AvcModule gives each unit
 * its channel by creation order, builds the channel records on the first description call, and
 * replaces them only from a well-formed 0x23 payload, all under its mutex.
 */
#include "sim/chassis/avc_encoder_unit.h"
#include "sim/chassis/config_fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace orv::sim {
namespace {

using nlohmann::json;

// Indexed by the block type carried in param1 of ops 2 and 3.
constexpr std::array<std::size_t, 3> kBlockBytes{kAvcMuxBytes, kAvcVideoBytes, kAvcAudioBytes};
// The largest piece one op 2 or op 3 may move; pieces of 0 or of more than 121 bytes are refused.
constexpr std::size_t kMaxPiece = 121;
constexpr std::uint8_t kDescriptionTag[2] = {0x03, 0x02};  // description header bytes 3-4

// Only 720x576 counts as SD; both 1080i formats get the HD values.
bool isSd(const std::string& format) { return format == "720x576"; }

}  // namespace

// Fills `out` only when every key parses. On the first bad key it writes the message, prefixed
// with `path` and the key, into `error` and leaves `out` as it was.
bool parseAvcSimConfig(const json& j, const std::string& path, std::shared_ptr<const AvcSimConfig>& out,
                       std::string& error) {
  auto fail = [&](const std::string& where, const std::string& what) { return config::failAt(error, path + where, what); };
  if (!j.is_object()) return fail("", "expected an object");
  auto c = std::make_shared<AvcSimConfig>();
  for (const auto& item : j.items()) {
    // Named rather than bound: the lambdas below capture them, which clang 14 refuses for bindings.
    const std::string& key = item.key();
    const json& value = item.value();
    // Keys that start with an underscore are skipped, so a config can carry notes.
    if (!key.empty() && key[0] == '_') continue;
    const std::string at = "." + key;
    auto integer = [&](auto& v, long long lo, long long hi) { return config::readInteger(value, v, lo, hi, error, path + at); };
    bool ok = true;
    if (key == "format") {
      if (!value.is_string()) return fail(at, "expected a text");
      c->format = value.get<std::string>();
      if (c->format != "720x576" && c->format != "1920x1080i" && c->format != "1440x1080i")
        return fail(at, "unknown format \"" + c->format + "\" (720x576, 1920x1080i, 1440x1080i)");
    } else if (key == "variant") {
      ok = integer(c->variant, 0, 255);
    } else if (key == "reinit_polls") {
      ok = integer(c->reinitPolls, 0, 100);
    } else if (key == "emergency_reset_on_apply") {
      ok = integer(c->emergencyResetOnApply, 0, 1000);
    } else if (key == "faults") {
      if (!value.is_array()) return fail(at, "expected a list of {op, nth, count, code}");
      for (const auto& f : value) {
        if (!f.is_object()) return fail(at, "expected {op, nth, count, code}");
        UnitOpFault u;
        // Missing fields default to op 0, nth 1, count 1 and code 5; op and code are cast to 8
        // bits.
        u.op = static_cast<std::uint8_t>(f.value("op", 0));
        u.nth = f.value("nth", 1);
        u.count = f.value("count", 1);
        u.code = static_cast<std::uint8_t>(f.value("code", 5));
        c->faults.push_back(u);
      }
    } else {
      return fail(at, "unknown key");
    }
    if (!ok) return false;
  }
  out = std::move(c);
  return true;
}

// Every byte starts as (i*13 + t*71 + channel*5 + 0x21) & 0xFF before the edited fields are
// written. For example, channel 2's mux bytes 18-19 then hold 16*2+4096 = 4128, little-endian.
AvcBlockSet avcFactoryBlocks(const AvcSimConfig& c, int channel) {
  AvcBlockSet s;
  for (std::size_t t = 0; t < 3; ++t) {
    s.blocks[t].resize(kBlockBytes[t]);
    // Bytes Setbench does not edit carry a recognisable pattern, so a test sees them come back.
    for (std::size_t i = 0; i < kBlockBytes[t]; ++i)
      s.blocks[t][i] = static_cast<std::uint8_t>((i * 13 + t * 71 + static_cast<std::size_t>(channel) * 5 + 0x21) & 0xFF);
  }
  const bool sd = isSd(c.format);
  const auto ch = static_cast<std::uint16_t>(channel);
  Bytes& mux = s.blocks[0];
  // Gives 0x86 for SD and 0x84 for HD.
  mux[0] = static_cast<std::uint8_t>(0x80 | (sd ? 6 : 4));  // bit 7 belongs to the encoder
  writeLe16(mux, 2, 5000);
  writeLe16(mux, 5, 1);
  writeLe16(mux, 18, static_cast<std::uint16_t>(16 * ch + 4096));
  writeLe16(mux, 20, static_cast<std::uint16_t>(16 * ch + 4097));
  writeLe16(mux, 22, 1024);
  writeLe16(mux, 26, static_cast<std::uint16_t>(16 * ch + 256));
  Bytes& video = s.blocks[1];
  video[0] = 0xF0;  // CBR; the upper bits are the encoder's own
  writeLe16(video, 1, 3000);
  writeLe16(video, 3, 5600);
  video[5] = sd ? 5 : 1;
  // These two lines only set a bit, so the other bits keep the pattern.
  video[7] = static_cast<std::uint8_t>(video[7] | 1);
  video[12] = static_cast<std::uint8_t>(video[12] | 2);
  writeLe16(video, 17, 5000);
  writeLe16(video, 19, 5700);
  video[21] = c.format == "1920x1080i" ? 2 : 0;
  writeLe16(s.blocks[2], 3, 384);
  return s;
}

AvcEncoderUnit::AvcEncoderUnit(const AvcSimConfig& config, int channel)
    : config_(config), channel_(channel), factory_(avcFactoryBlocks(config, channel)), active_(factory_),
      pending_(factory_), faults_(config.faults) {}

UnitAnswer AvcEncoderUnit::handle(const ModuleCommand& c) {
  // Only the first 4096 commands are kept, so the log stops growing after that.
  if (received_.size() < 4096) received_.push_back(c);
  // The count grows before the fault check, so nth counts every call of this op, failed ones
  // included. With nth 2 and count 1, only the second call fails. Faults are checked before the
  // switch, so they also override the busy countdown.
  const int count = ++counts_[c.operation];
  for (const UnitOpFault& f : faults_)
    if (f.op == c.operation && count >= f.nth && count < f.nth + f.count) return UnitAnswer::withCode(f.code);

  switch (c.operation) {
    case 1: {  // status text, from reply payload byte 1
      if (reinitLeft_ > 0) {
        --reinitLeft_;
        return UnitAnswer::withCode(module_answer::kBusy);  // re-initialisation running
      }
      // The channel is shown 1-based: channel 0 says "Coder 1 ready".
      const std::string text = "Coder " + std::to_string(channel_ + 1) + " ready";
      UnitAnswer a;
      Bytes all(text.begin(), text.end());
      all.push_back(0);
      // The text and its terminating zero fill the reply header first; whatever does not fit goes
      // into the data.
      std::copy_n(all.begin(), std::min(all.size(), a.header.size()), a.header.begin());
      if (all.size() > a.header.size()) a.data.assign(all.begin() + static_cast<std::ptrdiff_t>(a.header.size()), all.end());
      return a;
    }
    case 2: case 3: {  // write into the pending copy / read what is in force
      const std::size_t type = c.param1, offset = c.param2, n = c.param3;
      // The type is checked before kBlockBytes is indexed. For the 216-byte video block, offset
      // 200 with n 16 passes, and n 17 is refused.
      if (type > 2 || n == 0 || n > kMaxPiece || offset + n > kBlockBytes[type])
        return UnitAnswer::withCode(module_answer::kParameterError);
      // Reads come from the active blocks, so a written piece is not seen until op 4 applies it.
      if (c.operation == 3) {
        UnitAnswer a;
        const Bytes& b = active_.blocks[type];
        a.data.assign(b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + n));
        return a;
      }
      if (c.data.size() != n) return UnitAnswer::withCode(module_answer::kParameterError);
      std::copy(c.data.begin(), c.data.end(), pending_.blocks[type].begin() + static_cast<std::ptrdiff_t>(offset));
      return {};
    }
    case 4: {  // apply the pending blocks, then re-initialise
      ++applies_;
      // Counted per unit. With emergencyResetOnApply 2, only the second apply of each unit reverts
      // to factory; a reset armed by armEmergencyReset hits the next apply once.
      const bool emergency =
          emergencyArmed_ || (config_.emergencyResetOnApply > 0 && applies_ == config_.emergencyResetOnApply);
      if (emergency) {
        emergencyArmed_ = false;
        ++emergencyResets_;
        active_ = pending_ = factory_;
      } else {
        active_ = pending_;
      }
      // The busy countdown restarts after an emergency reset too.
      reinitLeft_ = config_.reinitPolls;
      if (onApply_) onApply_(channel_);
      return {};
    }
    default:
      return UnitAnswer::withCode(module_answer::kWrongFormat);
  }
}

std::unique_ptr<Unit> AvcModule::makeUnit() {
  // The new unit's channel is the number of units made before it.
  auto u = std::make_unique<AvcEncoderUnit>(*config_, static_cast<int>(units_.size()));
  u->setApplyHook(onApply_);
  // The module keeps only a raw pointer; the caller owns the unit.
  units_.push_back(u.get());
  return u;
}

void AvcModule::ensureRecords(std::uint8_t slot, int channels) {
  // Records are built only once; the slot and channel count of later calls are ignored.
  if (!records_.empty()) return;
  const bool sd = isSd(config_->format);
  for (int ch = 0; ch < channels; ++ch) {
    Bytes r(kAvcRecordBytes, 0);
    r[0] = static_cast<std::uint8_t>(kAvcRecordBytes);
    // Byte 0 is the record length (156), and byte i starts as i plus the channel.
    for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i + static_cast<std::size_t>(ch));
    r[54] = config_->variant;
    // Bit 6 of byte 72 is set for SD and cleared otherwise.
    r[72] = static_cast<std::uint8_t>((r[72] & ~0x40) | (sd ? 0x40 : 0));
    const auto c = static_cast<std::uint16_t>(ch);
    writeLe16(r, 105, static_cast<std::uint16_t>(16 * c + 4096));
    writeLe16(r, 107, static_cast<std::uint16_t>(16 * c + 4097));
    writeLe16(r, 109, static_cast<std::uint16_t>(16 * c + 256));
    writeLe16(r, 111, static_cast<std::uint16_t>(c + 1024));
    // For example, channel 1 in slot 3 gets 1 + 24 + 2040 = 2065.
    writeLe16(r, 113, static_cast<std::uint16_t>(c + 8 * slot + 2040));
    records_.push_back(std::move(r));
  }
}

Bytes AvcModule::description(std::uint8_t slot, int channels) {
  std::lock_guard lock(mutex_);
  ensureRecords(slot, channels);
  Bytes p(11, 0);
  p[0] = slot;
  // The header word 10 points past the 11-byte header: slot, word, the two tag bytes, and 0x01.
  writeLe16(p, 1, 10);  // the list starts at 11
  p[3] = kDescriptionTag[0];
  p[4] = kDescriptionTag[1];
  p[5] = 0x01;
  for (const Bytes& r : records_) p.insert(p.end(), r.begin(), r.end());
  return p;
}

std::optional<std::string> AvcModule::headerFault(ByteView payload) const {
  // The checks run in order: length word, tag, then bytes 4-9. The message names only the first
  // failure.
  if (payload.size() < 10 || readLe16(payload, 0) != 10) return "0x23: header length word is not 10";
  // Header bytes 2-3 repeat the description's header bytes 3-4 (the description tag).
  if (payload[2] != kDescriptionTag[0] || payload[3] != kDescriptionTag[1])
    return "0x23: header bytes 2-3 differ from the description's bytes 3-4";
  for (std::size_t i = 4; i < 10; ++i)
    if (payload[i] != 0) return "0x23: header byte " + std::to_string(i) + " is not 0";
  return std::nullopt;
}

bool AvcModule::storeSettings(ByteView payload) {
  std::lock_guard lock(mutex_);
  // Only the length word is checked here; the tag and the zero bytes are left to headerFault.
  if (payload.size() < 10 || readLe16(payload, 0) != 10) return false;
  std::vector<Bytes> got;
  std::size_t at = 10;
  // Each record is sliced by its own first byte. A zero length, or a record running past the end,
  // refuses the whole payload.
  while (at < payload.size() && got.size() < records_.size()) {
    const std::size_t len = payload[at];
    if (len == 0 || at + len > payload.size()) return false;
    got.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                     payload.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  // Too few records or trailing bytes refuse the payload, and the old records are kept. Before
  // description has run there are no records, so only a bare 10-byte header is accepted.
  if (got.size() != records_.size() || at != payload.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].size() != records_[i].size()) return false;
  records_ = std::move(got);
  return true;
}

std::vector<Bytes> AvcModule::records() const {
  // Returns a copy taken under the lock, so the caller can use it without holding the mutex.
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace orv::sim
