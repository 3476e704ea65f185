/*
 * Simulates the units of a Setbench module and the link commands that read and store its settings.
 * A ChannelProcessorUnit keeps two banks, current and factory, each held as a working image (what
 * reads and writes see) and a committed image (what the module runs with), both built by makeImage
 * with a trailing CRC. Commit, reset and the 0x24 update move working data into committed, and
 * every applied change goes to an AppliedLog, optionally mirrored as JSON lines to one
 * process-wide file. SetbenchBoard owns the modulator controller, creates units by model name and
 * answers the fixed targets, and setbenchLinkCommand serves 0x22/0x23/0x24 through the board.
 */
#include "sim/chassis/setbench_units.h"
#include "sim/chassis/config_fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/chassis/avc_encoder_unit.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/chassis_config.h"
#include "sim/chassis/link_session.h"

namespace orv::sim {
namespace {

using nlohmann::json;

// Bitwise CRC-16, least significant bit first, starting at 0xFFFF and folding in 0xA001 whenever
// the low bit is set; an empty view gives 0xFFFF.
std::uint16_t crc16(ByteView bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ b);
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

// Data length of a bank from its first byte: 255 (an erased bank) gives no data, 0 and 1 give 1515
// bytes, every other value gives 1452. The two CRC bytes follow at offset n.
std::size_t dataSizeOf(std::uint8_t layoutByte) {
  if (layoutByte == 255) return 0;
  return layoutByte <= 1 ? 1515 : 1452;
}

// A settings image of the layout, filled from the seed, with its CRC.
Bytes makeImage(const std::string& layout, int seed, std::uint32_t routing,
                const std::map<std::size_t, Bytes>& fields = {}) {
  // The bank starts fully erased, so bytes past the data and CRC stay 0xFF, and a "none" bank
  // reads back with layout byte 255 and zero data length.
  Bytes img(ChannelProcessorUnit::kBankBytes, 0xFF);
  if (layout == "none") return img;
  const std::uint8_t layoutByte = layout == "A" ? 1 : 2;
  const std::size_t n = dataSizeOf(layoutByte);
  // Pattern byte i is (7·i + 31·seed) mod 256, for example seed 2 and i 3 give 21 + 62 = 83; byte
  // 0 is overwritten with the layout just after.
  for (std::size_t i = 0; i < n; ++i) img[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
  img[0] = layoutByte;
  img[62] = 3;  // the DAC identifier of the four-channel modulator
  if (layoutByte != 1) writeLe32(img, 941, routing);
  // Overlaid fields are clipped at n so they never reach the CRC bytes, and because the CRC is
  // computed afterwards they count as valid data.
  for (const auto& [offset, bytes] : fields)
    for (std::size_t i = 0; i < bytes.size() && offset + i < n; ++i) img[offset + i] = bytes[i];
  // Any later change to the data that does not recompute this little-endian CRC at n makes
  // crcHolds fail.
  writeLe16(img, n, crc16(ByteView(img.data(), n)));
  return img;
}

// Shared by every AppliedLog: one file per process, guarded separately from each log's event list.
std::mutex fileMutex;
std::FILE* logFile = nullptr;

// Lowercase, two digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string hex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) { s += d[x >> 4]; s += d[x & 15]; }
  return s;
}

// Fixed targets handleFixed answers itself; 0xFE also carries the modulator controller's
// operations.
constexpr std::uint8_t kTargetText = 0xFD, kTargetDate = 0xFE, kTargetDevice = 0xFF;
constexpr std::uint8_t kMaxRead = 122, kMaxWrite = 121;  // the channel processor's buffer
// Equals dataSizeOf for layout B; CommitBank form 2 accepts only a bank of this size.
constexpr std::size_t kLayoutBData = 1452;
// A refused link command (0x23, 0x24): result 2, which Setbench's link reads as a wrong command
// (status 4); its table has no parameter fault for link commands, and 5 would read as done.
constexpr std::uint8_t kLinkRefused = 2;

}  // namespace

// The models SetbenchBoard::makeUnit knows; any other listed model there falls back to a
// PlainUnit.
bool isSetbenchUnitModel(const std::string& model) {
  return model == "channel" || model == "sbmain" || model == "plain" || model == "avc" || model == "synth";
}

// Reads keys one at a time into out, so on failure out may be partly filled; error gets the path
// plus ".key" of the first bad entry and false is returned.
bool parseSetbenchConfig(const json& j, const std::string& path, SetbenchConfig& out, std::string& error) {
  auto fail = [&](const std::string& where, const std::string& what) { return config::failAt(error, path + where, what); };
  if (!j.is_object()) return fail("", "expected an object");
  for (const auto& item : j.items()) {
    // Named rather than bound: the lambdas below capture them, which clang 14 refuses for bindings.
    const std::string& key = item.key();
    const json& value = item.value();
    // Keys starting with '_' are ignored, which lets a configuration carry notes.
    if (!key.empty() && key[0] == '_') continue;
    const std::string at = "." + key;
    auto text = [&](std::string& s, std::initializer_list<const char*> allowed) {
      return config::readText(value, s, allowed, error, path + at);
    };
    auto integer = [&](auto& v, long long lo, long long hi) { return config::readInteger(value, v, lo, hi, error, path + at); };
    bool ok = true;
    if (key == "layout") ok = text(out.layout, {"A", "B", "none"});
    else if (key == "current") ok = text(out.current, {"valid", "damaged", "zero"});
    else if (key == "factory") ok = text(out.factory, {"valid", "erased", "foreign", "damaged"});
    else if (key == "description")
      ok = text(out.description, {"valid", "none", "short", "zero_length", "overlong", "too_short"});
    else if (key == "module_text") ok = text(out.moduleText, {});
    else if (key == "date_text") ok = text(out.dateText, {});
    else if (key == "seed") ok = integer(out.seed, 0, 1000000);
    else if (key == "routing") ok = integer(out.routing, 0, 0xFFFFFFFFll);
    else if (key == "variant") ok = integer(out.variant, 0, 255);
    else if (key == "record_length") ok = integer(out.recordLength, 1, 255);
    else if (key == "busy_polls") ok = integer(out.busyPolls, 0, 100);
    else if (key == "reset_ms") ok = integer(out.resetMs, 0, 60000);
    else if (key == "update_ms") ok = integer(out.updateMs, 0, 60000);
    else if (key == "dvbc") ok = parseDvbcConfig(value, path + at, out.dvbc.emplace(), error);
    else if (key == "records") ok = text(out.records, {"plain", "mpeg2", "converter"});
    else if (key == "settings_fault") ok = text(out.settingsFault, {"none", "refuse", "alter"});
    else if (key == "avc") ok = parseAvcSimConfig(value, path + at, out.avc, error);
    else if (key == "faults") {
      // Each fault is appended; missing fields default to op 0, nth 1, count 1, code 5, and op and
      // code are cut to one byte without a range check.
      if (!value.is_array()) return fail(at, "expected a list of {op, nth, count, code}");
      for (const auto& f : value) {
        UnitOpFault u;
        if (!f.is_object()) return fail(at, "expected {op, nth, count, code}");
        u.op = static_cast<std::uint8_t>(f.value("op", 0));
        u.nth = f.value("nth", 1);
        u.count = f.value("count", 1);
        u.code = static_cast<std::uint8_t>(f.value("code", 5));
        out.faults.push_back(u);
      }
    } else if (key == "block_bytes" || key == "factory_block_bytes") {
      // Both keys share this parser and differ only in the map they fill; a later entry for the
      // same offset replaces the earlier one.
      auto& target = key == "block_bytes" ? out.blockBytes : out.factoryBlockBytes;
      if (!value.is_object()) return fail(at, "expected an object of offset: [bytes]");
      for (const auto& [offsetText, list] : value.items()) {
        char* end = nullptr;
        // The offset must be the whole decimal text and below the bank size, so "941" is accepted
        // while "0x3AD" stops at 'x' and fails; byte lists may run past the data, which makeImage
        // clips.
        const unsigned long offset = std::strtoul(offsetText.c_str(), &end, 10);
        if (offsetText.empty() || *end != '\0' || offset >= ChannelProcessorUnit::kBankBytes)
          return fail(at + "." + offsetText, "expected an offset within the bank");
        if (!list.is_array()) return fail(at + "." + offsetText, "expected a list of bytes");
        Bytes bytes;
        for (const auto& b : list) {
          if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255)
            return fail(at + "." + offsetText, "expected bytes 0-255");
          bytes.push_back(static_cast<std::uint8_t>(b.get<int>()));
        }
        target[offset] = std::move(bytes);
      }
    } else if (key == "modulator") {
      // Parsed into a fresh config and stored only on success, so a bad "modulator" entry leaves
      // out.modulator as it was.
      auto m = std::make_shared<ModulatorSimConfig>();
      if (!parseModulatorSimConfig(value, path + at, *m, error)) return false;
      out.modulator = std::move(m);
    } else {
      return fail(at, "unknown key");
    }
    if (!ok) return false;
  }
  return true;
}

// The file line is written and flushed under the file lock, then the event is appended under the
// log's own lock; the two locks are taken one after the other, never nested. Address is written
// only for register and write events, bank only for commits.
void AppliedLog::add(AppliedEvent e) {
  {
    std::lock_guard lock(fileMutex);
    if (logFile) {
      json line{{"bus", e.bus}, {"what", e.what}, {"crc_ok", e.crcOk}, {"reverted", e.reverted}};
      if (!e.image.empty()) line["image"] = hex(e.image);
      if (!e.detail.empty()) line["detail"] = hex(e.detail);
      if (e.what == "register" || e.what == "write") line["address"] = e.address;
      if (e.what == "commit") line["bank"] = e.bank;
      if (!e.reason.empty()) line["reason"] = e.reason;
      std::fprintf(logFile, "%s\n", line.dump().c_str());
      std::fflush(logFile);
    }
  }
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(e));
}

// Every refusal is logged as a "refused" event carrying its reason, and the command answers a
// parameter error.
UnitAnswer refuseRequest(AppliedLog& log, std::uint8_t bus, const std::string& reason) {
  AppliedEvent e;
  e.bus = bus;
  e.what = "refused";
  e.reason = reason;
  log.add(std::move(e));
  return UnitAnswer::withCode(module_answer::kParameterError);
}

// Returns a copy, so callers can inspect it while units keep adding.
std::vector<AppliedEvent> AppliedLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void AppliedLog::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// Closes any open file first; an empty path turns file logging off, and so does an fopen that
// returns null.
void AppliedLog::setFile(const std::string& path) {
  std::lock_guard lock(fileMutex);
  if (logFile) std::fclose(logFile);
  logFile = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
}

// Bank 0 is built from seed, routing and block_bytes; the factory bank uses seed + 1, a fixed
// routing and block_bytes overlaid by factory_block_bytes. The damage options are applied after
// the CRC is written, so they make crcHolds false, and they are skipped when the bank has no data.
ChannelProcessorUnit::ChannelProcessorUnit(const SetbenchConfig& c, std::uint8_t bus, AppliedLog& log,
                                           std::function<void()> onReset)
    : bus_(bus), log_(log), onReset_(std::move(onReset)), faults_(c.faults), busyPolls_(c.busyPolls),
      logWrites_(c.dvbc.has_value()) {
  Bytes current = makeImage(c.layout, c.seed, c.routing, c.blockBytes);
  const std::size_t n = dataSizeOf(current[0]);
  if (c.dvbc && n) shapeDvbcImage(current, *c.dvbc, c.channels);
  if (c.current == "damaged" && n) current[100] ^= 0x5A;
  if (c.current == "zero") std::fill(current.begin(), current.end(), 0);
  std::map<std::size_t, Bytes> factoryFields = c.blockBytes;
  for (const auto& [offset, bytes] : c.factoryBlockBytes) factoryFields[offset] = bytes;
  Bytes factory = makeImage(c.layout, c.seed + 1, 0x76543210u, factoryFields);
  if (c.dvbc && n) shapeDvbcImage(factory, dvbcFactorySettings(), c.channels);
  if (c.factory == "erased") std::fill(factory.begin(), factory.end(), 0xFF);
  // A foreign factory bank takes the other layout: B for an A module and A for any other, "none"
  // included.
  if (c.factory == "foreign") factory = makeImage(c.layout == "A" ? "B" : "A", c.seed + 1, 0x76543210u);
  if (c.factory == "damaged" && n) factory[200] ^= 0xA5;
  // Index 0 is the current bank and index 1 the factory bank, and working and committed start out
  // equal.
  working_ = {current, factory};
  committed_ = working_;
}

// The data block with its two CRC bytes, as logged; empty for an erased bank.
Bytes ChannelProcessorUnit::block(const Bytes& image) {
  const std::size_t n = dataSizeOf(image[0]);
  if (!n) return {};
  return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n + 2));
}

// An erased bank (n = 0) never counts as valid.
bool ChannelProcessorUnit::crcHolds(const Bytes& image) {
  const std::size_t n = dataSizeOf(image[0]);
  return n && readLe16(image, n) == crc16(ByteView(image.data(), n));
}

// Only bank 0 is involved. A valid working image becomes committed; an invalid one is thrown away
// by restoring the committed image, and the event is marked reverted.
void ChannelProcessorUnit::applyWorking(const std::string& what) {
  AppliedEvent e;
  e.bus = bus_;
  e.what = what;
  if (crcHolds(working_[0])) {
    committed_[0] = working_[0];
  } else {
    working_[0] = committed_[0];
    e.reverted = true;
  }
  e.crcOk = crcHolds(committed_[0]);
  e.image = block(committed_[0]);
  log_.add(std::move(e));
}

UnitAnswer ChannelProcessorUnit::handle(const ModuleCommand& c) {
  // Muxdesk's delay table (kind 20 is its delay unit): op 4 with 12 bytes.
  if (c.operation == 4 && c.data.size() == delayTable.size()) {
    std::copy(c.data.begin(), c.data.end(), delayTable.begin());
    return {};
  }
  // Counts start at 1 when the unit is built. A fault covers calls nth to nth + count - 1, for
  // example nth 2 and count 3 cover calls 2, 3 and 4. A short-answer fault only changes
  // ReadMemory.
  const int count = ++counts_[c.operation];
  bool shortAnswer = false;
  for (const UnitOpFault& f : faults_)
    if (f.op == c.operation && count >= f.nth && count < f.nth + f.count) {
      if (f.code != kShortAnswerCode) return UnitAnswer::withCode(f.code);
      shortAnswer = true;  // done, but with half the data asked for
    }

  // A 24-bit little-endian address from the three params; bit 23 picks the bank. For example p1
  // 0x10, p2 0, p3 0x80 give bank 1 (factory), offset 16.
  const std::uint32_t address = c.param1 | (c.param2 << 8) | (static_cast<std::uint32_t>(c.param3) << 16);
  const unsigned bank = (address >> 23) & 1;
  const std::uint32_t offset = address & 0x7FFFFF;
  auto refuse = [&](const std::string& reason) { return refuseRequest(log_, bus_, reason); };
  switch (c.operation) {
    case 1: {  // ReadMemory: what the memory cells hold (the working image)
      if (c.data.size() != 1 || c.data[0] == 0 || c.data[0] > kMaxRead || offset + c.data[0] > kBankBytes)
        return refuse("ReadMemory: count " + std::to_string(c.data.empty() ? 0 : c.data[0]) + " at " +
                      std::to_string(offset) + " (1 to 122 bytes within the bank)");
      UnitAnswer a;
      // Reads the working image, so writes not yet committed are already visible.
      a.data.assign(working_[bank].begin() + offset, working_[bank].begin() + offset + c.data[0]);
      // Half the bytes asked for, rounded down: 10 becomes 5.
      if (shortAnswer) a.data.resize(a.data.size() / 2);
      return a;
    }
    case 2: {  // WriteMemory: into the working image of the current bank; the factory bank is read-only
      // data[0] is the count and exactly that many bytes must follow; the factory bank is refused
      // only after the range checks pass.
      if (c.data.empty() || c.data[0] == 0 || c.data[0] > kMaxWrite || c.data.size() != std::size_t{c.data[0]} + 1u ||
          offset + c.data[0] > kBankBytes)
        return refuse("WriteMemory: count " + std::to_string(c.data.empty() ? 0 : c.data[0]) + " with " +
                      std::to_string(c.data.size()) + " data bytes at " + std::to_string(offset) +
                      " (1 to 121 bytes, as many as the count says, within the bank)");
      if (bank != 0) return refuse("WriteMemory into the factory bank");
      std::copy(c.data.begin() + 1, c.data.end(), working_[0].begin() + offset);
      // Writes are logged only when the module has a dvbc configuration.
      if (logWrites_) {
        AppliedEvent e;
        e.bus = bus_;
        e.what = "write";
        e.crcOk = true;
        e.detail.assign(c.data.begin() + 1, c.data.end());
        e.address = static_cast<std::uint16_t>(offset);
        log_.add(std::move(e));
      }
      return {};
    }
    case 3: {  // CommitBank: p1 0 (or 2, the track-bar form) commits the current bank as it is
      if (c.param1 != 0 && c.param1 != 2) return refuse("CommitBank: bank value " + std::to_string(c.param1) + " (0 or 2)");
      if (c.param1 == 2 && dataSizeOf(working_[0][0]) != kLayoutBData)
        return refuse("CommitBank: bank value 2 on a module without layout B");
      // Unlike applyWorking, commit copies the working image even when its CRC fails; the event
      // records whether it holds.
      committed_[0] = working_[0];
      AppliedEvent e;
      e.bus = bus_;
      e.what = "commit";
      e.bank = c.param1;
      e.crcOk = crcHolds(committed_[0]);
      e.image = block(committed_[0]);
      log_.add(std::move(e));
      // The next busyPolls status queries answer busy, like a module still storing.
      busyLeft_ = busyPolls_;
      return {};
    }
    case 4: {  // QueryUnitStatus
      // Each busy answer uses up one poll: with busyPolls 2, two busy answers come first, then the
      // NUL-terminated "CP ready".
      if (busyLeft_ > 0) {
        --busyLeft_;
        return UnitAnswer::withCode(module_answer::kBusy);
      }
      UnitAnswer a;
      const std::string text = "CP ready";
      a.data.assign(text.begin(), text.end());
      a.data.push_back(0);
      return a;
    }
    case 5:  // ResetUnit
      // The bank is applied before the reset hook runs, so the board's reset window starts after
      // the commit or revert.
      applyWorking("reset");
      if (onReset_) onReset_();
      return {};
    default:
      return UnitAnswer::withCode(module_answer::kWrongFormat);
  }
}

// Answers for a slot without a channel processor, behaving like an erased bank: ReadMemory returns
// count bytes of 0xFF. nullopt leaves the command to another unit, as with op 4 carrying data (a
// delay-table write).
std::optional<UnitAnswer> emptyChannelProcessorAnswer(const ModuleCommand& c) {
  switch (c.operation) {
    case 1: {
      if (c.data.size() != 1) return std::nullopt;  // not Setbench's ReadMemory: the delay unit answers
      if (c.data[0] == 0 || c.data[0] > 122) return UnitAnswer::withCode(module_answer::kParameterError);
      UnitAnswer a;
      a.data.assign(c.data[0], 0xFF);
      return a;
    }
    case 3: case 5: return UnitAnswer{};
    case 4:
      if (c.data.empty()) return UnitAnswer{};
      return std::nullopt;
    default: return std::nullopt;
  }
}

namespace {

class SetbenchMainUnit : public Unit {
 public:
  SetbenchMainUnit(const ModuleConfig& m, AppliedLog& log, std::uint8_t bus) : log_(log), bus_(bus) {
    // Register 0x3801 packs the software version above the low three bits of the hardware version
    // (software 2, hardware 5 give 0x15); configured registers are laid on afterwards and can
    // replace it.
    registers_[0x3801] = static_cast<std::uint8_t>((m.softwareVersion << 3) | (m.hardwareVersion & 7));
    for (const auto& [address, bytes] : m.registers)
      for (std::size_t i = 0; i < bytes.size(); ++i) registers_[static_cast<std::uint16_t>(address + i)] = bytes[i];
  }
  UnitAnswer handle(const ModuleCommand& c) override {
    const std::uint16_t address = static_cast<std::uint16_t>(c.param1 | (c.param2 << 8));
    if (c.operation == 1) {
      UnitAnswer a;
      // param3 is the count; addresses wrap at 16 bits and registers never written read 0.
      for (unsigned i = 0; i < c.param3; ++i) {
        auto it = registers_.find(static_cast<std::uint16_t>(address + i));
        a.data.push_back(it == registers_.end() ? 0 : it->second);
      }
      return a;
    }
    // Op 0xFF stores the data bytes from the address upward and logs them as one register event.
    if (c.operation == 0xFF) {
      for (std::size_t i = 0; i < c.data.size(); ++i) registers_[static_cast<std::uint16_t>(address + i)] = c.data[i];
      AppliedEvent e;
      e.bus = bus_;
      e.what = "register";
      e.crcOk = true;
      e.address = address;
      e.detail = c.data;
      log_.add(std::move(e));
      return {};
    }
    return {};  // the modulator controller's other operations are accepted
  }

 private:
  std::map<std::uint16_t, std::uint8_t> registers_;
  AppliedLog& log_;
  std::uint8_t bus_;
};

class PlainUnit : public Unit {
 public:
  // Every command is accepted with an empty answer.
  UnitAnswer handle(const ModuleCommand&) override { return {}; }
};

}  // namespace

// m.setbench must be set, since it is dereferenced. The modulator gets its clock variant from info
// byte 17, or from the output's modulation class when that byte is absent.
SetbenchBoard::SetbenchBoard(const ModuleConfig& m)
    : config_(*m.setbench), bus_(m.busAddress) {
  config_.channels = m.channels;
  {
    // The modulator stage knows its clock variant from the module's own record (byte 17).
    ModulatorSimConfig mc = config_.modulator ? *config_.modulator : ModulatorSimConfig{};
    auto b17 = m.infoBytes.find(17);
    mc.clockVariant = b17 != m.infoBytes.end() ? b17->second : m.output.modulationClass;
    modulator_ = std::make_unique<ModulatorController>(mc);
    // The refusal hook captures this, which is sound because the board owns the modulator.
    modulator_->setRefusal([this](const std::string& reason) { return refuseRequest(log_, bus_, reason); });
  }
  if (config_.dvbc) dvbc_.switchOffMask = config_.dvbc->switchOff;
  if (config_.avc) makeAvc(config_.avc);
  if (isRecordKind(config_.records))
    records_ = std::make_unique<ChannelRecordStore>(config_, m.slot, std::max<int>(1, m.channels));
}

SetbenchBoard::~SetbenchBoard() = default;

void SetbenchBoard::makeAvc(std::shared_ptr<const AvcSimConfig> config) {
  avc_ = std::make_unique<AvcModule>(std::move(config));
  // The applied channel is logged in the event's address field.
  avc_->setApplyHook([this](int channel) {
    AppliedEvent e;
    e.bus = bus_;
    e.what = "avc apply";
    e.crcOk = true;
    e.address = static_cast<std::uint16_t>(channel);
    log_.add(std::move(e));
  });
}

void SetbenchBoard::recordCommand(ByteView payload) {
  // The length reaches the modulator for every command, even once the 100000-command record is
  // full and later payloads are dropped.
  modulator_->noteCommandLength(payload.size());
  std::lock_guard lock(commandsMutex_);
  if (commands_.size() < 100000) commands_.emplace_back(payload.begin(), payload.end());
}

std::vector<Bytes> SetbenchBoard::commands() const {
  std::lock_guard lock(commandsMutex_);
  return commands_;
}

void SetbenchBoard::clearCommands() {
  std::lock_guard lock(commandsMutex_);
  commands_.clear();
}

std::unique_ptr<Unit> SetbenchBoard::makeUnit(const std::string& model, const ModuleConfig& m, std::uint8_t kind) {
  // All synthesizer units share the board's one modulator controller.
  if (model == "synth") return std::make_unique<SynthesizerUnit>(kind, *modulator_);
  if (model == "channel") {
    // The reset hook opens the busy window used by resetting(), lasting resetMs from the
    // ResetUnit.
    auto cp = std::make_unique<ChannelProcessorUnit>(config_, bus_, log_, [this] {
      resetUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.resetMs);
    });
    // The board keeps a non-owning pointer; the returned unit owns the processor.
    cp_ = cp.get();
    return cp;
  }
  if (model == "sbmain") return std::make_unique<SetbenchMainUnit>(m, log_, bus_);
  if (model == "avc") {
    // An "avc" unit without an avc configuration gets a module with default settings.
    if (!avc_) makeAvc(std::make_shared<AvcSimConfig>());
    return avc_->makeUnit();
  }
  return std::make_unique<PlainUnit>();
}

std::optional<UnitAnswer> SetbenchBoard::handleFixed(const ModuleCommand& c) {
  auto textAnswer = [](const std::string& s) {
    UnitAnswer a;
    a.data.assign(s.begin(), s.end());
    a.data.push_back(0);
    return a;
  };
  // Op 2 of the text target turns busy while a reset window is open.
  if (c.target == kTargetText && c.operation == 2) {
    // After a reset the module text stays unanswered (busy) for a while.
    if (resetting()) return UnitAnswer::withCode(module_answer::kBusy);
    return textAnswer(config_.moduleText);
  }
  // Checked before the modulator route, because op 2 on 0xFE is the date text rather than a
  // modulator operation.
  if (c.target == kTargetDate && c.operation == 2) return textAnswer(config_.dateText);
  if (c.target == kTargetDate) return modulator_->handle(c);
  if (c.target == kTargetDevice) return UnitAnswer{};
  return std::nullopt;
}

// Only the three settings commands are handled; nullopt leaves any other command, or a slot
// without a Setbench board, to the generic reply. A dvbc handler, when configured and answering,
// takes precedence.
std::optional<Reply> setbenchLinkCommand(Chassis& chassis, const Reply& base, std::uint8_t sub, ByteView payload) {
  if (base.command != NCMD_SETTINGS_GET && base.command != NCMD_SETTINGS_SET && base.command != NCMD_SYSDATA_UPDATE)
    return std::nullopt;
  Reply r = base;
  SlotModule* m = chassis.slot(sub);
  BusDevice* d = chassis.deviceFor(sub);
  SetbenchBoard* board = d ? d->setbenchBoard() : nullptr;
  if (!m || !board) return std::nullopt;  // not a Setbench family: answered as before
  const SetbenchConfig& c = board->config();
  const auto now = Clock::now();
  if (c.dvbc)
    if (auto dr = dvbcLinkCommand(*board, *m, *d, r, sub, payload)) return dr;
  if (base.command == NCMD_SETTINGS_GET && board->records() && c.description == "valid") {
    r.payload = board->records()->description();
    return r;
  }
  if (base.command == NCMD_SETTINGS_GET) {
    if (c.description == "none") return r;  // an empty description
    if (AvcModule* avc = board->avc()) {
      r.payload = avc->description(m->config.slot, std::max<int>(1, m->config.channels));
      return r;
    }
    // Synthetic header: slot, a 16-bit 10, two 32-bit words, then one record per channel. With
    // recordLength 60 and 2 channels the payload is 11 + 120 = 131 bytes.
    Bytes p(11, 0);
    p[0] = m->config.slot;
    writeLe16(p, 1, 10);  // the list starts at 11
    writeLe32(p, 3, 0x00010203u);
    writeLe32(p, 7, 0);
    const int channels = std::max<int>(1, m->config.channels);
    for (int ch = 0; ch < channels; ++ch) {
      std::size_t len = c.recordLength;
      if (c.description == "overlong") len = 200;
      if (c.description == "too_short") len = 20;
      Bytes rec(len, 0);
      rec[0] = static_cast<std::uint8_t>(len);
      // Record bytes are i + channel, cut to one byte; byte 0 holds the length and byte 54, when
      // present, the variant.
      for (std::size_t i = 1; i < len; ++i) rec[i] = static_cast<std::uint8_t>(i + static_cast<std::size_t>(ch));
      if (len > 54) rec[54] = c.variant;
      if (c.description == "zero_length") rec[0] = 0;
      p.insert(p.end(), rec.begin(), rec.end());
    }
    // "short" cuts the payload to 45 bytes, through the first records.
    if (c.description == "short") p.resize(45);
    r.payload = std::move(p);
    return r;
  }
  // Refusals are logged on the board's log and answer result 2, not a parameter error.
  auto refuse = [&](const std::string& reason) {
    refuseRequest(board->log(), d->busAddress(), reason);
    r.result = kLinkRefused;
    return r;
  };
  if (base.command == NCMD_SETTINGS_SET) {
    // The avc checks run before anything is logged, so a refused 0x23 leaves no settings event.
    if (AvcModule* avc = board->avc()) {
      if (auto why = avc->headerFault(payload)) return refuse(*why);
      if (!avc->storeSettings(payload)) return refuse("0x23: the records do not match the module's channels");
    }
    AppliedEvent e;
    e.bus = d->busAddress();
    e.what = "settings";
    e.crcOk = true;
    e.detail.assign(payload.begin(), payload.end());
    e.address = sub;
    if (ChannelRecordStore* store = board->records()) {
      // Kept records: only a well-formed 0x23 within the fields' ranges is stored (and logged).
      std::string why;
      // A numeric refusal without a reason is returned as the result and logs nothing.
      if (const int refused = store->store(payload, why); refused != 0) {
        if (!why.empty()) return refuse(why);
        r.result = static_cast<std::uint8_t>(refused);
        return r;
      }
    }
    board->log().add(std::move(e));
    // The module reports storing for updateMs after an accepted 0x23.
    m->storingUntil = now + std::chrono::milliseconds(c.updateMs);
    return r;
  }
  // 0x24: the encoder's system data are reloaded from the current bank, for every channel.
  if (payload.size() != 6 || readLe16(payload, 0) != 6) {
    r.result = link_status::kWrongFormat;
    return r;
  }
  const int channels = std::clamp<int>(m->config.channels, 1, 6);
  // The mask must name every channel and nothing else: 4 channels give 0x0F, with the second word
  // 0; the count is clamped to 1 to 6.
  const unsigned mask = (1u << channels) - 1u;
  if (readLe16(payload, 2) != mask || readLe16(payload, 4) != 0)
    return refuse("0x24: channel mask " + std::to_string(readLe16(payload, 2)) + " and " +
                  std::to_string(readLe16(payload, 4)) + " (" + std::to_string(mask) + " and 0 for " +
                  std::to_string(channels) + " channels)");
  // Applies the working bank as on reset (reverting it on a bad CRC), then starts the storing
  // window even without a channel processor.
  if (ChannelProcessorUnit* cp = board->channelProcessor()) cp->applyWorking("update");
  m->storingUntil = now + std::chrono::milliseconds(c.updateMs);
  return r;
}

}  // namespace orv::sim
