/*
 * Turns the JSON chassis configuration into a ChassisConfig and checks every field. The first
 * error is kept, with the path that led to it. Reader wraps one JSON object, and the parse
 * functions cover accounts, modules, units, output, table block and memory. parseModule fills in
 * defaults by module type and derives the bus address from slot and type. After all modules are
 * read, bus addresses are checked across modules, and the list is sorted by slot, which
 * Chassis::build relies on.
 */
#include "sim/chassis/chassis_config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <initializer_list>
#include <set>

#include "sim/chassis/setbench_units.h"
#include "frame/link_frame.h"

namespace orv::sim {

namespace {

using nlohmann::json;

constexpr std::uint8_t kUnitListTarget = 0xFD;
// 1 << 23 is 8,388,608 bytes per memory bank.
constexpr std::uint32_t kMemoryBankSize = 1u << 23;
constexpr std::uint32_t kMaxFlashSectors = 0x03FFFFFFu;  // 26 bits in register 0x3810
constexpr std::size_t kMaxInfoLength = 1024;
constexpr std::size_t kMaxVersionText = 80;

// Default units of a register module: distinct, non-trivial addresses so that a client that
// mixes them up is caught.
constexpr std::uint8_t kDefaultMainKind = 8;
constexpr std::uint8_t kDefaultMemoryKind = 7;
constexpr std::uint8_t kDefaultDelayKind = 20;
constexpr std::uint8_t kDefaultMainAddress = 0x11;
constexpr std::uint8_t kDefaultMemoryAddress = 0x12;
constexpr std::uint8_t kDefaultDelayAddress = 0x13;

// Reads one JSON object field by field; the first problem is kept with the path that led to it.
class Reader {
 public:
  // Holds references to the object and the error text, so both must outlive the Reader.
  Reader(const json& object, std::string path, std::string& error)
      : object_(object), path_(std::move(path)), error_(error) {}

  bool isObject() {
    if (object_.is_object()) return true;
    return fail(path_, "expected an object");
  }

  // Refuses keys the reader does not know (a typo would otherwise be ignored silently). Keys
  // that begin with "_" are comments.
  bool onlyKeys(std::initializer_list<std::string_view> known) {
    // An empty key is not a comment and is refused unless it is listed.
    for (const auto& [key, value] : object_.items()) {
      if (!key.empty() && key[0] == '_') continue;
      if (std::find(known.begin(), known.end(), key) == known.end())
        return fail(path_ + "." + key, "unknown key");
    }
    return true;
  }

  bool has(const char* key) const { return object_.contains(key); }
  const json& at(const char* key) const { return object_.at(key); }
  std::string pathOf(const char* key) const { return path_ + "." + key; }

  template <typename T>
  bool integer(const char* key, T& out, long long lo, long long hi, bool required = false) {
    // A missing optional key leaves `out` unchanged, so the caller's default stays.
    if (!object_.contains(key)) return required ? fail(pathOf(key), "required") : true;
    long long v = 0;
    if (!toInteger(object_.at(key), pathOf(key), v, lo, hi)) return false;
    // The cast follows the range check, so lo..hi must fit in T.
    out = static_cast<T>(v);
    return true;
  }

  bool boolean(const char* key, bool& out) {
    if (!object_.contains(key)) return true;
    const json& v = object_.at(key);
    if (!v.is_boolean()) return fail(pathOf(key), "expected true or false");
    out = v.get<bool>();
    return true;
  }

  bool text(const char* key, std::string& out, std::size_t maxSize) {
    if (!object_.contains(key)) return true;
    const json& v = object_.at(key);
    if (!v.is_string()) return fail(pathOf(key), "expected a text");
    std::string s = v.get<std::string>();
    // The limit is in bytes of the UTF-8 text, not in characters.
    if (s.size() > maxSize)
      return fail(pathOf(key), "longer than " + std::to_string(maxSize) + " bytes");
    out = std::move(s);
    return true;
  }

  // An integer given as a JSON number or as a text ("0x3804" or "14340").
  bool toInteger(const json& v, const std::string& path, long long& out, long long lo, long long hi) {
    // A JSON number with a fraction, such as 1.5, is not an integer and is refused.
    if (v.is_number_integer()) {
      out = v.get<long long>();
    } else if (v.is_string()) {
      if (!parseIntegerText(v.get<std::string>(), out)) return fail(path, "not an integer");
    } else {
      return fail(path, "expected an integer");
    }
    if (out < lo || out > hi)
      return fail(path, "out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return true;
  }

  static bool parseIntegerText(std::string_view s, long long& out) {
    int base = 10;
    // "0x" alone stays base 10 and fails on the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    }
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    // The whole text must be consumed: "12 " and "+12" both fail.
    return ec == std::errc() && end == s.data() + s.size();
  }

  bool fail(const std::string& path, const std::string& what) {
    // Only the first failure is recorded. Because fail always returns false, callers can return it
    // directly.
    if (error_.empty()) error_ = path + ": " + what;
    return false;
  }

 private:
  const json& object_;
  std::string path_;
  std::string& error_;
};

// Two hex digits per byte, so "0a1B" gives 0x0A 0x1B. A non-hex character fails the same way as an
// odd length, and an empty text gives no bytes.
bool parseHex(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return false;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

bool parseOutput(const json& j, const std::string& path, OutputConfig& out, std::string& error) {
  Reader r(j, path, error);
  if (!r.isObject()) return false;
  if (!r.onlyKeys({"kind", "rate_mode", "symbol_rate", "modulation_class", "guard_interval_row",
                   "candidate_modulation", "fixed_rate_class", "terrestrial", "alt_symbol_rate",
                   "satellite", "modcod", "pilots"}))
    return false;
  if (r.has("kind")) {
    std::string kind;
    if (!r.text("kind", kind, 16)) return false;
    if (kind != "cable" && kind != "other") return r.fail(r.pathOf("kind"), "expected \"cable\" or \"other\"");
    // Without "kind", out.cable keeps its earlier value.
    out.cable = kind == "cable";
  }
  // The && chain stops at the first field that fails, leaving its error recorded.
  return r.integer("rate_mode", out.rateMode, 0, 3) && r.integer("symbol_rate", out.symbolRate, 0, 65535) &&
         r.integer("modulation_class", out.modulationClass, 0, 255) &&
         r.integer("guard_interval_row", out.guardIntervalRow, 0, 255) &&
         r.integer("candidate_modulation", out.candidateModulation, 0, 255) &&
         r.integer("fixed_rate_class", out.fixedRateClass, 0, 255) &&
         r.integer("terrestrial", out.terrestrial, 0, 255) &&
         r.integer("alt_symbol_rate", out.altSymbolRate, 0, 65535) && r.boolean("satellite", out.satellite) &&
         r.integer("modcod", out.modcod, 0, 63) && r.boolean("pilots", out.pilots);
}

std::vector<UnitConfig> defaultUnits(std::uint8_t type) {
  // Only register module types get the main, memory and delay units by default; other types start
  // with none.
  if (!isRegisterModuleType(type)) return {};
  return {{"main", kDefaultMainKind, kDefaultMainAddress},
          {"memory", kDefaultMemoryKind, kDefaultMemoryAddress},
          {"delay", kDefaultDelayKind, kDefaultDelayAddress}};
}

bool parseUnits(const json& j, const std::string& path, std::vector<UnitConfig>& out, std::string& error) {
  Reader top(j, path, error);
  if (!j.is_array()) return top.fail(path, "expected a list of units");
  // A given list replaces the defaults entirely, so an empty list leaves the module without units.
  out.clear();
  std::set<std::uint8_t> addresses;
  std::set<std::string> models;
  for (std::size_t i = 0; i < j.size(); ++i) {
    const std::string p = path + "[" + std::to_string(i) + "]";
    Reader r(j[i], p, error);
    UnitConfig u;
    if (!r.isObject() || !r.onlyKeys({"model", "kind", "address"})) return false;
    if (!r.has("model")) return r.fail(r.pathOf("model"), "required");
    if (!r.text("model", u.model, 32)) return false;
    if (u.model != "main" && u.model != "memory" && u.model != "delay" && !isSetbenchUnitModel(u.model))
      return r.fail(r.pathOf("model"), "unknown unit model \"" + u.model + "\" (main, memory, delay, channel, sbmain, plain, avc, synth)");
    // plain, avc and synth may appear more than once. Every other model is allowed once per
    // module.
    if (u.model != "plain" && u.model != "avc" && u.model != "synth" && !models.insert(u.model).second) return r.fail(r.pathOf("model"), "a second " + u.model + " unit");
    if (!r.integer("kind", u.kind, 0, 255, true) || !r.integer("address", u.address, 0, 255, true)) return false;
    if (u.address == kUnitListTarget) return r.fail(r.pathOf("address"), "0xFD is the unit list");
    if (!addresses.insert(u.address).second) return r.fail(r.pathOf("address"), "used by another unit");
    out.push_back(std::move(u));
  }
  return true;
}

bool hasUnit(const ModuleConfig& m, std::string_view model) {
  return std::any_of(m.units.begin(), m.units.end(), [&](const UnitConfig& u) { return u.model == model; });
}

// "store_ms": milliseconds, or "never" for a module that never reports the block stored.
bool parseStoreMs(Reader& r, int& storeMs) {
  // Only the text "never" is special; another text such as "500" is read as an integer.
  if (r.has("store_ms") && r.at("store_ms") == "never") {
    storeMs = kStoreNever;
    return true;
  }
  return r.integer("store_ms", storeMs, 0, 600000);
}

// "table_block": the block the slot holds at start, either a file of exactly 16,512 bytes
// ({"file": path}) or pieces placed into a zero block ([{"offset", "hex"}, ...]).
bool parseTableBlock(const json& value, const std::string& path, Bytes& block, std::string& error) {
  // The block is zeroed first, so listed pieces land on zeros and later pieces overwrite earlier
  // ones where they overlap.
  block.assign(kTableBlockSize, 0);
  if (value.is_object()) {
    Reader f(value, path, error);
    std::string file;
    if (!f.isObject() || !f.onlyKeys({"file"}) || !f.text("file", file, 4096)) return false;
    if (file.empty()) return f.fail(f.pathOf("file"), "expected a file name");
    std::ifstream in(file, std::ios::binary);
    if (!in) return f.fail(f.pathOf("file"), file + ": cannot be read");
    // One byte more than a block is read, so that a longer file shows up as a count above the
    // block size.
    Bytes bytes(kTableBlockSize + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got != kTableBlockSize)
      return f.fail(f.pathOf("file"), file + ": holds " + (got > kTableBlockSize ? "more than 16512" : std::to_string(got)) +
                                          " bytes, a table block has 16512");
    bytes.resize(kTableBlockSize);
    block = std::move(bytes);
    return true;
  }
  if (!value.is_array()) {
    error = path + ": expected {\"file\": path} or a list of {offset, hex}";
    return false;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string p = path + "[" + std::to_string(i) + "]";
    Reader f(value[i], p, error);
    std::size_t offset = 0;
    std::string hex;
    Bytes bytes;
    if (!f.isObject() || !f.onlyKeys({"offset", "hex"}) ||
        !f.integer("offset", offset, 0, static_cast<long long>(kTableBlockSize) - 1, true) ||
        !f.text("hex", hex, 2 * kTableBlockSize))
      return false;
    if (!parseHex(hex, bytes)) return f.fail(f.pathOf("hex"), "not an even number of hex digits");
    // The end check covers the piece's last byte: offset 16500 with 13 bytes ends at 16513 and is
    // refused.
    if (offset + bytes.size() > kTableBlockSize) return f.fail(p, "runs past the end of the block (16512 bytes)");
    std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return true;
}

bool parseModule(const json& j, const std::string& path, ModuleConfig& m, std::string& error) {
  Reader r(j, path, error);
  if (!r.isObject()) return false;
  if (!r.onlyKeys({"slot", "type", "label", "inputs", "signal_inputs", "channels", "firmware", "version_text",
                   "scrambling", "program_capacity", "time_shift", "flash_card", "slow", "store_ms", "store_status", "table_block",
                   "output", "info_length", "info_bytes", "registers", "units", "bus_address", "memory", "streams", "capture",
                   "setbench"}))
    return false;
  // Slot and type come first, because the input defaults and the bus address derive from them.
  if (!r.integer("slot", m.slot, 0, 254, true) || !r.integer("type", m.type, 0, 255, true)) return false;
  if (!r.text("label", m.label, 80) || !r.boolean("scrambling", m.scrambling) ||
      !r.boolean("time_shift", m.timeShift) || !r.boolean("slow", m.slow) ||
      !r.integer("channels", m.channels, 0, 255) || !r.integer("program_capacity", m.programCapacity, 0, 255) || !parseStoreMs(r, m.storeMs) ||
      !r.text("version_text", m.versionText, kMaxVersionText) ||
      !r.integer("info_length", m.infoLength, 1, static_cast<long long>(kMaxInfoLength)))
    return false;

  // Inputs must be known before signal_inputs, whose numbers are limited to 1..inputs. By default
  // every input has a signal.
  m.inputs = defaultInputCount(m.type, m.timeShift);
  if (!r.integer("inputs", m.inputs, 0, 8)) return false;
  m.signalInputs.clear();
  for (int i = 1; i <= m.inputs; ++i) m.signalInputs.push_back(i);
  if (r.has("signal_inputs")) {
    const json& list = r.at("signal_inputs");
    if (!list.is_array()) return r.fail(r.pathOf("signal_inputs"), "expected a list of input numbers");
    // A given list replaces the default, so an empty list leaves every input silent.
    m.signalInputs.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
      long long v = 0;
      if (!r.toInteger(list[i], r.pathOf("signal_inputs") + "[" + std::to_string(i) + "]", v, 1, m.inputs))
        return false;
      m.signalInputs.push_back(static_cast<int>(v));
    }
  }

  if (r.has("firmware")) {
    Reader f(r.at("firmware"), r.pathOf("firmware"), error);
    if (!f.isObject() || !f.onlyKeys({"software", "hardware"}) ||
        !f.integer("software", m.softwareVersion, 0, 31) || !f.integer("hardware", m.hardwareVersion, 0, 7))
      return false;
  }
  if (r.has("flash_card")) {
    Reader f(r.at("flash_card"), r.pathOf("flash_card"), error);
    if (!f.isObject() || !f.onlyKeys({"present", "sectors"}) || !f.boolean("present", m.flashPresent) ||
        !f.integer("sectors", m.flashSectors, 0, kMaxFlashSectors))
      return false;
  }
  if (r.has("store_status")) {
    std::string status;
    if (!r.text("store_status", status, 16)) return false;
    if (status != "busy" && status != "fail") return r.fail(r.pathOf("store_status"), "\"busy\" or \"fail\"");
    m.storeStatusFails = status == "fail";
  }
  if (r.has("table_block") && !parseTableBlock(r.at("table_block"), r.pathOf("table_block"), m.tableBlock, error))
    return false;
  if (r.has("output") && !parseOutput(r.at("output"), r.pathOf("output"), m.output, error)) return false;

  if (r.has("info_bytes")) {
    const json& bytes = r.at("info_bytes");
    if (!bytes.is_object()) return r.fail(r.pathOf("info_bytes"), "expected an object of offset: value");
    for (const auto& [key, value] : bytes.items()) {
      const std::string p = r.pathOf("info_bytes") + "." + key;
      long long offset = 0;
      long long v = 0;
      // Keys may be decimal or "0x" hex. They must lie below info_length, which is read earlier.
      if (!Reader::parseIntegerText(key, offset)) return r.fail(p, "the key is not an offset");
      if (offset < 0 || static_cast<std::size_t>(offset) >= m.infoLength)
        return r.fail(p, "offset beyond info_length " + std::to_string(m.infoLength));
      if (!r.toInteger(value, p, v, 0, 255)) return false;
      m.infoBytes[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(v);
    }
  }

  m.units = defaultUnits(m.type);
  // Units are settled before registers and memory, because both of those need the matching unit.
  if (r.has("units") && !parseUnits(r.at("units"), r.pathOf("units"), m.units, error)) return false;

  if (r.has("registers")) {
    const json& regs = r.at("registers");
    if (!regs.is_object()) return r.fail(r.pathOf("registers"), "expected an object of address: [bytes]");
    if (!hasUnit(m, "main")) return r.fail(r.pathOf("registers"), "the module has no main unit");
    for (const auto& [key, value] : regs.items()) {
      const std::string p = r.pathOf("registers") + "." + key;
      long long address = 0;
      if (!Reader::parseIntegerText(key, address) || address < 0 || address > 0xFFFF)
        return r.fail(p, "the key is not a register address 0..0xFFFF");
      if (!value.is_array() || value.empty()) return r.fail(p, "expected a non-empty list of bytes");
      // 0xFFFE with three bytes would reach 0x10001 and is refused.
      if (static_cast<std::size_t>(address) + value.size() > 0x10000) return r.fail(p, "runs past 0xFFFF");
      Bytes bytes;
      for (std::size_t i = 0; i < value.size(); ++i) {
        long long v = 0;
        if (!r.toInteger(value[i], p + "[" + std::to_string(i) + "]", v, 0, 255)) return false;
        bytes.push_back(static_cast<std::uint8_t>(v));
      }
      m.registers[static_cast<std::uint16_t>(address)] = std::move(bytes);
    }
  }

  if (r.has("memory")) {
    const json& list = r.at("memory");
    if (!list.is_array()) return r.fail(r.pathOf("memory"), "expected a list of {bank, address, hex}");
    if (!hasUnit(m, "memory")) return r.fail(r.pathOf("memory"), "the module has no memory unit");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string p = r.pathOf("memory") + "[" + std::to_string(i) + "]";
      Reader f(list[i], p, error);
      MemoryFill fill;
      std::string hex;
      if (!f.isObject() || !f.onlyKeys({"bank", "address", "hex"}) || !f.integer("bank", fill.bank, 0, 1) ||
          !f.integer("address", fill.address, 0, kMemoryBankSize - 1, true) || !f.text("hex", hex, 1u << 20))
        return false;
      if (!parseHex(hex, fill.bytes)) return f.fail(f.pathOf("hex"), "not an even number of hex digits");
      // A fill must end inside its bank: address 0x7FFFFF takes one byte at most.
      if (fill.address + fill.bytes.size() > kMemoryBankSize) return f.fail(p, "runs past the end of the bank");
      m.memory.push_back(std::move(fill));
    }
  }

  // Input configuration is read from the whole module object and uses the input count settled
  // above.
  if (!parseInputConfig(j, path, m.inputs, m.streams, error)) return false;
  if (r.has("setbench")) {
    auto sb = std::make_shared<SetbenchConfig>();
    if (!parseSetbenchConfig(r.at("setbench"), r.pathOf("setbench"), *sb, error)) return false;
    m.setbench = std::move(sb);
  }

  const int offset = subCodeOffset(m.type);
  // Quarters subtract their offset from the slot: type 12 in slot 7 has offset 2 and sits on bus
  // 5. Other types use the slot as the bus address.
  const int derivedBus = m.slot - (offset > 0 ? offset : 0);
  if (derivedBus < 0) return r.fail(r.pathOf("type"), "a quarter of this type needs a slot of at least " +
                                                          std::to_string(offset));
  m.busAddress = static_cast<std::uint8_t>(derivedBus);
  // An explicit bus_address overrides the derived one.
  return r.integer("bus_address", m.busAddress, 0, 254);
}

bool parseAccounts(const json& j, std::vector<Account>& out, std::string& error) {
  Reader top(j, "accounts", error);
  if (!j.is_array()) return top.fail("accounts", "expected a list of {user, password}");
  if (j.empty()) return top.fail("accounts", "at least one account is needed");
  std::set<std::string> users;
  for (std::size_t i = 0; i < j.size(); ++i) {
    const std::string p = "accounts[" + std::to_string(i) + "]";
    Reader r(j[i], p, error);
    Account a;
    if (!r.isObject() || !r.onlyKeys({"user", "password"})) return false;
    // The password may be empty, but the user may not.
    if (!r.has("user") || !r.has("password")) return r.fail(p, "needs user and password");
    if (!r.text("user", a.user, kMaxLoginText) || !r.text("password", a.password, kMaxLoginText)) return false;
    if (a.user.empty()) return r.fail(r.pathOf("user"), "empty");
    if (a.user.find('\0') != std::string::npos) return r.fail(r.pathOf("user"), "contains a zero byte");
    if (!users.insert(a.user).second) return r.fail(r.pathOf("user"), "a second account of this user");
    out.push_back(std::move(a));
  }
  return true;
}

// Only the two-input quarters share a board (and so a bus address); and a slot number that is
// also another board's bus address would make the sub-code ambiguous.
bool checkBusAddresses(const std::vector<ModuleConfig>& modules, std::string& error) {
  std::map<int, const ModuleConfig*> bySlot;
  std::map<int, const ModuleConfig*> firstOnBus;
  // Slots are unique here, because parseChassisConfig refuses a repeated one before this runs.
  for (const auto& m : modules) bySlot[m.slot] = &m;
  for (const auto& m : modules) {
    // This runs before the sort, so "first" means first in the file.
    auto [it, fresh] = firstOnBus.emplace(m.busAddress, &m);
    // Two modules may share a bus only if both types have a quarter offset.
    if (!fresh && (subCodeOffset(m.type) < 0 || subCodeOffset(it->second->type) < 0)) {
      error = "modules: slots " + std::to_string(it->second->slot) + " and " + std::to_string(m.slot) +
              " share bus address " + std::to_string(m.busAddress) +
              "; only the two-input quarters (types 10 to 13) share a board";
      return false;
    }
    auto slotIt = bySlot.find(m.busAddress);
    // For example, slot 5 of type 12 is on bus 3. If slot 3 holds a type 12 module on bus 1,
    // sub-code 3 would reach both boards, so this is refused.
    if (slotIt != bySlot.end() && slotIt->second->busAddress != m.busAddress) {
      error = "modules: slot " + std::to_string(m.slot) + " is on bus address " + std::to_string(m.busAddress) +
              ", which is slot " + std::to_string(m.busAddress) + " of another board";
      return false;
    }
  }
  return true;
}

}  // namespace

bool isRegisterModuleType(std::uint8_t type) {
  switch (type) {
    // These are the types that get default main, memory and delay units.
    case 3: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
    case 16: case 17: case 18: case 19:
      return true;
    default:
      return false;
  }
}

int defaultInputCount(std::uint8_t type, bool timeShift) {
  switch (type) {
    // A type 3 module with time shift defaults to 2 inputs, otherwise 4.
    case 3: return timeShift ? 2 : 4;
    case 6: case 7: case 9: case 19: return 4;
    case 8: case 16: case 17: case 18: return 8;
    case 10: case 11: case 12: case 13: return 2;
    default: return 0;
  }
}

int subCodeOffset(std::uint8_t type) {
  if (type >= 22 && type <= 25) return type - 22;  // Setbench's two-input quarters share a board too
  // Types 10 to 13 give offsets 0 to 3. Every type outside both ranges gives -1, meaning no
  // quarter.
  return type >= 10 && type <= 13 ? type - 10 : -1;
}

std::optional<ChassisConfig> parseChassisConfig(std::string_view jsonText, std::string& error) {
  error.clear();
  // With exceptions off, invalid JSON yields a discarded value instead of throwing.
  json doc = json::parse(jsonText.begin(), jsonText.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    error = "not valid JSON";
    return std::nullopt;
  }
  Reader top(doc, "config", error);
  if (!top.isObject() || !top.onlyKeys({"accounts", "modules"})) return std::nullopt;

  ChassisConfig config;
  if (doc.contains("accounts")) {
    if (!parseAccounts(doc["accounts"], config.accounts, error)) return std::nullopt;
  } else {
    // Without an "accounts" key the built-in default account is used. An empty list, by contrast,
    // is an error.
    config.accounts.push_back({std::string(kDefaultUser), std::string(kDefaultPassword)});
  }

  // Without a "modules" key the chassis has no modules.
  if (doc.contains("modules")) {
    const json& list = doc["modules"];
    if (!list.is_array()) {
      top.fail("modules", "expected a list of modules");
      return std::nullopt;
    }
    std::set<int> slots;
    for (std::size_t i = 0; i < list.size(); ++i) {
      ModuleConfig m;
      if (!parseModule(list[i], "modules[" + std::to_string(i) + "]", m, error)) return std::nullopt;
      if (!slots.insert(m.slot).second) {
        error = "modules[" + std::to_string(i) + "].slot: slot " + std::to_string(m.slot) + " is taken twice";
        return std::nullopt;
      }
      config.modules.push_back(std::move(m));
    }
  }
  if (!checkBusAddresses(config.modules, error)) return std::nullopt;
  // Slots are unique, so the order by slot is complete. Chassis::build relies on the lowest slot
  // of a board coming first.
  std::sort(config.modules.begin(), config.modules.end(),
            [](const ModuleConfig& a, const ModuleConfig& b) { return a.slot < b.slot; });
  return config;
}

}  // namespace orv::sim
