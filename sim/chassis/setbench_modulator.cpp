/*
 * Simulates a modulator unit and its RF synthesizer. parseModulatorSimConfig fills a
 * ModulatorSimConfig from JSON, and the controller copies it into its live ModulatorState. handle
 * and synthesizer then answer module commands under one mutex, checking each command's layout
 * strictly and sending layout refusals through refuse. Faults, from the config or added later, are
 * matched against per-operation call counters in counts_ and answer a chosen run of calls with a
 * fixed code before any other check. stageProfile supplies the configuration bytes the
 * IF-frequency command must match for the configured clock.
 */
#include "sim/chassis/setbench_modulator.h"
#include "sim/chassis/config_fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace orv::sim {
namespace {

using nlohmann::json;

// Anything other than satellite or terrestrial maps to 0, which after parsing can only be cable.
std::uint8_t standardCode(const std::string& s) { return s == "satellite" ? 1 : s == "terrestrial" ? 2 : 0; }

}  // namespace

// Profiles are tried in order, and the first one matches whose clock lies within 0.001 MHz and
// whose variant is 0 or equal. So 102.0 with variant 3 picks the third row, while 102.0 with
// variant 2 finds nothing.
std::optional<std::array<std::uint8_t, 10>> stageProfile(double clockMhz, int clockVariant) {
  struct Profile {
    double mhz;
    int variant;  // 0: any
    std::array<std::uint8_t, 10> bytes;
  };
  static const Profile profiles[] = {
      {153.0, 0, {0x67, 0xB5, 0x18, 0x55, 0xB0, 0x63, 0x5B, 0x06, 0x00, 0x86}},
      {102.0, 1, {0x67, 0x50, 0x04, 0x5A, 0xBA, 0x63, 0xBA, 0xBB, 0x00, 0x84}},
      {102.0, 3, {0x67, 0xB5, 0x04, 0x5A, 0xBA, 0x63, 0xBA, 0xBB, 0x00, 0x84}},
      {163.2, 0, {0x67, 0xB5, 0x08, 0x38, 0xB4, 0x63, 0xB4, 0xB5, 0x00, 0x88}},
      {174.857, 0, {0x67, 0xB5, 0x08, 0x34, 0xEC, 0x63, 0xEC, 0xED, 0x00, 0x88}},
      {162.0, 0, {0x67, 0xB5, 0x18, 0x55, 0xB0, 0x63, 0x5B, 0x06, 0x00, 0x86}},
      {108.0, 0, {0x67, 0xB5, 0x04, 0x55, 0xB0, 0x63, 0x5B, 0x06, 0x00, 0x84}},
  };
  for (const Profile& p : profiles)
    if (std::abs(p.mhz - clockMhz) < 0.001 && (p.variant == 0 || p.variant == clockVariant)) return p.bytes;
  return std::nullopt;
}

UnitAnswer ModulatorController::refuse(const std::string& reason) {
  // A refuse_ callback decides the answer when set; without one, every refusal is a parameter
  // error.
  if (refuse_) return refuse_(reason);
  return UnitAnswer::withCode(module_answer::kParameterError);
}

bool parseModulatorSimConfig(const json& j, const std::string& path, ModulatorSimConfig& out, std::string& error) {
  auto fail = [&](const std::string& where, const std::string& what) { return config::failAt(error, path + where, what); };
  if (!j.is_object()) return fail("", "expected an object");
  for (const auto& item : j.items()) {
    // Named rather than bound: the lambdas below capture them, which clang 14 refuses for bindings.
    const std::string& key = item.key();
    const json& value = item.value();
    // Keys starting with an underscore are skipped without any check.
    if (!key.empty() && key[0] == '_') continue;
    const std::string at = "." + key;
    auto integer = [&](auto& v, long long lo, long long hi) { return config::readInteger(value, v, lo, hi, error, path + at); };
    bool ok = true;
    if (key == "standard") {
      if (!value.is_string()) return fail(at, "expected a text");
      out.standard = value.get<std::string>();
      if (out.standard != "cable" && out.standard != "satellite" && out.standard != "terrestrial")
        return fail(at, "unknown value \"" + out.standard + "\"");
    } else if (key == "clock_mhz") {
      if (!value.is_number() || value.get<double>() <= 0 || value.get<double>() > 2000) return fail(at, "out of range");
      out.clockMhz = value.get<double>();
    } else if (key == "modulation") ok = integer(out.modulation, 1, 6);
    else if (key == "code_rate") ok = integer(out.codeRate, 1, 5);
    else if (key == "code_rate_mask") ok = integer(out.codeRateMask, 0, 31);
    else if (key == "symbol_rate") ok = integer(out.symbolRate, 0, 65535);
    else if (key == "form") ok = integer(out.form, 0, 1);
    else if (key == "dds_word") ok = integer(out.ddsWord, 0, 0xFFFFFFFFll);
    else if (key == "level_code") ok = integer(out.levelCode, 0, 255);
    else if (key == "level_fixed") {
      if (!value.is_boolean()) return fail(at, "expected true or false");
      out.levelFixed = value.get<bool>();
    } else if (key == "output_on") {
      if (!value.is_boolean()) return fail(at, "expected true or false");
      out.outputOn = value.get<bool>();
    } else if (key == "default_modulation") ok = integer(out.defaultModulation, 1, 6);
    else if (key == "default_code_rate") ok = integer(out.defaultCodeRate, 1, 5);
    else if (key == "default_level") ok = integer(out.defaultLevel, 0, 255);
    else if (key == "default_dds_word") ok = integer(out.defaultWord, 0, 0xFFFFFFFFll);
    else if (key == "rf_min") ok = integer(out.rfMinimum, 0, 0xFFFE);
    else if (key == "rf_max") ok = integer(out.rfMaximum, 0, 0xFFFE);
    else if (key == "rf_current") ok = integer(out.rfCurrent, 0, 0xFFFE);
    else if (key == "rf_state") ok = integer(out.rfState, 0, 255);
    else if (key == "faults") {
      if (!value.is_array()) return fail(at, "expected a list of {op, nth, count, code}");
      for (const auto& f : value) {
        if (!f.is_object()) return fail(at, "expected {op, nth, count, code}");
        // Missing fields default to op 0, nth 1, count 1 and code 5.
        out.faults.push_back({f.value("op", 0), f.value("nth", 1), f.value("count", 1), f.value("code", 5)});
      }
    } else {
      return fail(at, "unknown key");
    }
    // Each reader reports its own error; a false stops parsing at that key, with earlier keys
    // already stored in out.
    if (!ok) return false;
  }
  // The bounds are compared only after every key has been read, so their order in the file does
  // not matter.
  if (out.rfMinimum > out.rfMaximum) return fail(".rf_min", "above rf_max");
  return true;
}

ModulatorController::ModulatorController(const ModulatorSimConfig& c) : config_(c) {
  state_.modulation = c.modulation;
  state_.codeRate = c.codeRate;
  state_.symbolRate = c.symbolRate;
  state_.standard = standardCode(c.standard);
  state_.codeRateMask = c.codeRateMask;
  state_.form = c.form;
  state_.ddsWord = c.ddsWord;
  state_.outputOn = c.outputOn;
  state_.levelCode = c.levelCode;
  state_.levelFixed = c.levelFixed;
  rfCurrent_ = c.rfCurrent;
  rfState_ = c.rfState;
  // Config faults count from the counter's start: nth 1 with count 2 covers calls 1 and 2 of that
  // operation.
  for (const auto& f : c.faults)
    faults_.push_back({static_cast<std::uint8_t>(f[0]), f[1], f[1] + f[2], static_cast<std::uint8_t>(f[3])});
}

ModulatorState ModulatorController::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void ModulatorController::addFault(std::uint8_t op, int nth, int count, std::uint8_t code) {
  std::lock_guard lock(mutex_);
  // Runtime faults count on from the calls made so far: after 3 calls, nth 2 with count 1 fails
  // the 5th call overall, the 2nd from now.
  const int done = counts_[op];
  faults_.push_back({op, done + nth, done + nth + count, code});
}

void ModulatorController::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void ModulatorController::setIgnoreModulation(bool on) {
  std::lock_guard lock(mutex_);
  ignoreModulation_ = on;
}

void ModulatorController::setSynthesizerFails(bool on) {
  std::lock_guard lock(mutex_);
  synthesizerFails_ = on;
}

int ModulatorController::rfCurrent() const {
  std::lock_guard lock(mutex_);
  return rfCurrent_;
}

bool ModulatorController::faulted(std::uint8_t op, std::uint8_t& code) {
  // Each call bumps its operation's counter before matching, so a faulted call still counts. The
  // first fault in the list whose window [from, to) holds the count wins. The caller must hold
  // mutex_.
  const int n = ++counts_[op];
  for (const Fault& f : faults_)
    if (f.op == op && n >= f.from && n < f.to) {
      code = f.code;
      return true;
    }
  return false;
}

UnitAnswer ModulatorController::handle(const ModuleCommand& c) {
  std::lock_guard lock(mutex_);
  std::uint8_t code = 0;
  if (faulted(c.operation, code)) return UnitAnswer::withCode(code);
  const std::string op = "modulator op " + std::to_string(c.operation) + ": ";
  auto zeros = [](ByteView b) { return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; }); };
  // Operations 0, 5, 7 and 9 are queries and take no parameters or data.
  const bool reads = c.operation == 0 || c.operation == 5 || c.operation == 7 || c.operation == 9;
  if (reads && (c.param1 || c.param2 || c.param3 || !c.data.empty()))
    return refuse(op + "parameters or data where the operation takes none");
  switch (c.operation) {
    case 0: {  // current modulation: 12 bytes
      UnitAnswer a;
      a.data.assign(12, 0);
      a.data[0] = 1;
      writeLe16(a.data, 1, static_cast<std::uint16_t>(state_.symbolRate));
      a.data[4] = state_.standard;
      a.data[6] = state_.codeRateMask;
      // Byte 7 holds the modulation for cable, the code rate for satellite and 0 for terrestrial.
      a.data[7] = static_cast<std::uint8_t>(state_.standard == 0 ? state_.modulation
                                            : state_.standard == 1 ? state_.codeRate
                                                                   : 0);
      a.data[8] = state_.levelFixed ? 1 : 0;
      return a;
    }
    case 1: {  // set modulation or code rate: SR word, 0, code, 0, 3 zero bytes
      if (c.data.size() != 8) return UnitAnswer::withCode(module_answer::kWrongFormat);
      if (c.param1 || c.param2 || c.param3) return refuse(op + "parameters not 0");
      // The symbol-rate word must repeat the running rate, so this command never changes it.
      if (readLe16(c.data, 0) != state_.symbolRate)
        return refuse(op + "symbol-rate word " + std::to_string(readLe16(c.data, 0)) + ", the module runs " +
                      std::to_string(state_.symbolRate));
      if (c.data[2] != 0 || c.data[4] != 0 || !zeros(ByteView(c.data).subspan(5)))
        return refuse(op + "padding bytes not 0");
      // Byte 3 carries the value. Cable accepts 1 to 6. Satellite accepts 1 to 5 only when the
      // mask has bit v-1 set, so mask 5 allows 1 and 3. Terrestrial takes none.
      const int v = c.data[3];
      if (state_.standard == 0 && (v < 1 || v > 6)) return UnitAnswer::withCode(module_answer::kParameterError);
      if (state_.standard == 1 && (v < 1 || v > 5 || !(state_.codeRateMask & (1u << (v - 1)))))
        return UnitAnswer::withCode(module_answer::kParameterError);
      if (state_.standard == 2) return UnitAnswer::withCode(module_answer::kParameterError);
      // With ignoreModulation_ set, a valid request is acknowledged but leaves the state
      // unchanged.
      if (ignoreModulation_) return {};
      state_.symbolRate = readLe16(c.data, 0);
      if (state_.standard == 0) state_.modulation = v;
      else state_.codeRate = v;
      return {};
    }
    case 4: {  // IF frequency: form 0: 0, 10, 10 configuration bytes, 3 zeros; form 1: 22 zeros
      if (c.param1 || c.param2 || c.param3) return refuse(op + "parameters not 0");
      if (state_.form == 1) {
        if (c.data.size() != 22) return UnitAnswer::withCode(module_answer::kWrongFormat);
        if (!zeros(c.data)) return refuse(op + "the form-1 record is not all zeros");
        return {};
      }
      // Form 0 is 15 bytes: 0, 10, configuration bytes at 2 to 11, then three zeros from byte 12.
      if (c.data.size() != 15 || c.data[0] != 0 || c.data[1] != 10)
        return UnitAnswer::withCode(module_answer::kWrongFormat);
      if (!zeros(ByteView(c.data).subspan(12))) return refuse(op + "padding bytes not 0");
      // Every configuration byte but the word's upper half (bytes 3 and 4) is the clock profile's.
      const auto profile = stageProfile(config_.clockMhz, config_.clockVariant);
      if (!profile) return refuse(op + "no output-stage profile runs at this clock");
      for (std::size_t i = 0; i < profile->size(); ++i)
        if (i != 3 && i != 4 && c.data[2 + i] != (*profile)[i])
          return refuse(op + "configuration byte " + std::to_string(i) + " is not the clock profile's");
      // Stores the ten bytes; only the word's upper half is then set. Bytes 0x12 and 0x34 at
      // positions 3 and 4 give 0x12340000, which op 5 reports as 12 34 at bytes 5-6 and 00 00 at
      // 8-9.
      std::copy(c.data.begin() + 2, c.data.begin() + 12, state_.config.begin());
      // The output stage takes the upper half of the word from configuration bytes 3 and 4.
      state_.ddsWord = (static_cast<std::uint32_t>(state_.config[3]) << 24) |
                       (static_cast<std::uint32_t>(state_.config[4]) << 16);
      return {};
    }
    case 5: {  // current frequency: 12 or 19 bytes, word halves big-endian at 5-6 and 8-9
      UnitAnswer a;
      // Form 1 answers 19 bytes and form 0 answers 12; byte 0 echoes the form.
      a.data.assign(state_.form == 1 ? 19 : 12, 0);
      a.data[0] = static_cast<std::uint8_t>(state_.form);
      writeBe16(a.data, 5, static_cast<std::uint16_t>(state_.ddsWord >> 16));
      writeBe16(a.data, 8, static_cast<std::uint16_t>(state_.ddsWord));
      return a;
    }
    case 7: {  // default settings: modulation, code rate, level, 10 configuration bytes
      UnitAnswer a;
      a.data.assign(29, 0);
      a.data[0] = static_cast<std::uint8_t>(config_.defaultModulation);
      a.data[1] = static_cast<std::uint8_t>(config_.defaultCodeRate);
      a.data[2] = config_.defaultLevel;
      // Configuration bytes 3 and 4 take the top two bytes of defaultWord; the others are fixed.
      const std::uint8_t cfg[10] = {0x67, 0xB5, 0x18, static_cast<std::uint8_t>(config_.defaultWord >> 24),
                                    static_cast<std::uint8_t>(config_.defaultWord >> 16), 0x63, 0x5B, 0x06, 0x00, 0x86};
      std::copy(std::begin(cfg), std::end(cfg), a.data.begin() + 3);
      return a;
    }
    case 8: {
      // The level query is recognised by p2 and p3 alone, before any length check.
      if (c.param2 == 128 && c.param3 == 0) {  // level coefficient
        UnitAnswer a;
        a.data = {state_.levelCode};
        return a;
      }
      // Otherwise this switches the output: three zero data bytes, p1 0, and p3 0 for off or 1 for
      // on. Off requires p2 0; on stores p2 as the level code, while off keeps the old one.
      if (c.data.size() != 3 || c.param3 > 1) return UnitAnswer::withCode(module_answer::kParameterError);
      if (c.param1 != 0 || !zeros(c.data)) return refuse(op + "p1 or the three padding bytes not 0");
      if (c.param3 == 0 && c.param2 != 0) return refuse(op + "a level code with the output switched off");
      state_.outputOn = c.param3 == 1;
      if (state_.outputOn) state_.levelCode = c.param2;
      return {};
    }
    // Reinitialising only counts the calls.
    case 9: ++state_.reinitialised; return {};
    // Operations without a case, 2, 3 and 6 included, get a wrong-format answer.
    default: return UnitAnswer::withCode(module_answer::kWrongFormat);
  }
}

UnitAnswer ModulatorController::synthesizer(std::uint8_t kind, const ModuleCommand& c) {
  std::lock_guard lock(mutex_);
  // kind 6: state 5, minimum 1, maximum 2, current 3, set 4; kinds 10, 13: 1, 3, 4, 2, 5.
  const bool k6 = kind == 6;
  const std::uint8_t opState = k6 ? 5 : 1, opMin = k6 ? 1 : 3, opMax = k6 ? 2 : 4, opCur = k6 ? 3 : 2,
                     opSet = k6 ? 4 : 5;
  std::uint8_t code = 0;
  // Synthesizer operations are counted as 0x40 | op, so their counters and faults stay apart from
  // the modulator operation with the same number.
  if (faulted(static_cast<std::uint8_t>(0x40 | c.operation), code)) return UnitAnswer::withCode(code);
  // Queries come in the short form of the kind (kind 6: target, op, p1; kinds 10 and 13: target,
  // op); the set is four bytes (target, op, value low, value high).
  const std::size_t form = c.operation == opSet ? 4 : k6 ? 3 : 2;
  if (commandLength_ != form)
    return refuse("synthesizer kind " + std::to_string(kind) + " op " + std::to_string(c.operation) + ": " +
                  std::to_string(commandLength_) + "-byte command (" + std::to_string(form) + " bytes)");
  if (k6 && c.operation != opSet && c.param1 != 0) return refuse("synthesizer kind 6 query: p1 not 0");
  UnitAnswer a;
  std::uint16_t value = 0;
  if (c.operation == opSet) {
    // The value is little-endian in p1 and p2: p1 0x10 and p2 0x02 give 0x0210, 528, which must
    // lie within rf_min and rf_max.
    const int v = c.param1 | (c.param2 << 8);
    if (v < config_.rfMinimum || v > config_.rfMaximum) return UnitAnswer::withCode(module_answer::kParameterError);
    rfCurrent_ = v;
    value = static_cast<std::uint16_t>(v);
  } else if (c.operation == opState) {
    value = 0;
  } else if (c.operation == opMin) {
    value = static_cast<std::uint16_t>(config_.rfMinimum);
  } else if (c.operation == opMax) {
    value = static_cast<std::uint16_t>(config_.rfMaximum);
  } else if (c.operation == opCur) {
    value = static_cast<std::uint16_t>(rfCurrent_);
  } else {
    // An operation outside the kind's five gets a wrong-format answer, but only after passing the
    // length check above.
    return UnitAnswer::withCode(module_answer::kWrongFormat);
  }
  // A failing synthesizer reports 0xFFFF for every query, yet a set still stores and echoes its
  // value.
  if (synthesizerFails_ && c.operation != opSet) value = 0xFFFF;
  // The answer goes in the header: byte 0 is rfState_, and bytes 2 and 3 hold the value, low byte
  // first.
  a.header[0] = rfState_;
  a.header[2] = static_cast<std::uint8_t>(value);
  a.header[3] = static_cast<std::uint8_t>(value >> 8);
  return a;
}

}  // namespace orv::sim
