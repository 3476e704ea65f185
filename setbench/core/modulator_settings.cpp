/*
 * Reads and changes a modulator's settings along two paths, chosen by
 * Identification::channelModule. A plain modulator module is read into a ModulatorSettings image,
 * and each change runs a live command sequence: output off, set, verify, output back on. On
 * failure, restoreOutput restores the output and re-reads. A channel module keeps its settings in
 * a channel block: actionHandler sends each changed control to editBlock, which patches block
 * bytes and appends ChangeEntry spans for the caller to write. showModulatorModule and showChannel
 * fill shown_, and the edits_ that later changes start from.
 */
#include "setbench/core/modulator_settings.h"

#include <algorithm>
#include <cstring>

#include "setbench/core/modulator_controls.h"

namespace orv::setbench {
namespace {

constexpr int kModulationNotTaken = 115;  // the read-back code differs from the one sent
constexpr int kIfRefused = 116;           // the IF frequency is outside its band or the clock

const std::uint8_t kThreeZeros[3] = {0, 0, 0};

// Form 2 keeps a 32-bit big-endian word at section+25. Other forms split it into big-endian halves
// at +3 and +6, skipping +5. Example: 12 34 at +3 and 56 78 at +6 give 0x12345678.
std::uint32_t sectionWord(const ChannelBlock& b, std::size_t section, std::uint8_t form) {
  if (form == 2) return readBe32(b.bytes, section + 25);
  return (static_cast<std::uint32_t>(readBe16(b.bytes, section + 3)) << 16) | readBe16(b.bytes, section + 6);
}

// The inverse of sectionWord, with the same form rule.
void putSectionWord(ChannelBlock& b, std::size_t section, std::uint8_t form, std::uint32_t word) {
  if (form == 2) {
    writeBe32(b.bytes, section + 25, word);
    return;
  }
  writeBe16(b.bytes, section + 3, static_cast<std::uint16_t>(word >> 16));
  writeBe16(b.bytes, section + 6, static_cast<std::uint16_t>(word));
}

// The span of an edit: from `first`, the standard's length byte, at least the changed field.
ChangeEntry entryFor(const ChannelBlock& b, std::size_t first, std::size_t fieldEnd, std::size_t lengthByte,
                     bool reinit, std::uint8_t groups) {
  // fieldEnd is exclusive, so a one-byte level field at 62 gives width 1. deviceLength comes from
  // the length byte when one is given, else 0. spanFor then fixes the final span within the
  // layout's data size.
  FieldBinding f;
  f.offset = first;
  f.width = fieldEnd - first;
  f.deviceLength = lengthByte ? b.bytes[lengthByte] : 0;
  f.reinit = reinit;
  f.groups = groups;
  return spanFor(f, dataSize(b.layout));
}

bool typeCarriesGroupFlags(std::uint8_t type) {
  // Only these normalized types carry group flags on IF edits.
  return type == 1 || type == 3 || type == 4 || type == 6 || type == 7 || type == 8 || type == 9;
}

// A track control always acts; any other control acts only when its value is non-zero.
bool acting(const ControlState& c) { return c.kind == ControlKind::Track || c.value != 0; }

// Whether `c` is the first acting control of the change list for which `belongs` holds.
template <class Pred>
bool firstOf(const ControlState& c, const std::vector<ControlState>& all, Pred belongs) {
  // Returns true when no acting control matches at all.
  for (const ControlState& x : all)
    if (acting(x) && belongs(x)) return x.kind == c.kind && x.number == c.number;
  return true;
}

}  // namespace

float ModulatorSettings::levelDb() const {
  float v = 0;
  // The level in dB is a raw float in host byte order at 159-162; memcpy avoids any alignment
  // requirement.
  std::memcpy(&v, bytes.data() + 159, sizeof v);
  return v;
}

void ModulatorSettings::setLevel(std::uint8_t code, int index, float db) {
  // Code at 158, float at 159-162, index at 163.
  bytes[158] = code;
  std::memcpy(bytes.data() + 159, &db, sizeof db);
  bytes[163] = static_cast<std::uint8_t>(index);
}

int readModulatorSettings(ModuleAccess& access, int mode, ModulatorSettings& out) {
  out = {};
  // Every return writes its status as a little-endian word at 709, so the image carries its own
  // read status.
  auto finish = [&](int st) {
    writeLe32(out.bytes, 709, static_cast<std::uint32_t>(st));
    return st;
  };
  if (mode == 1) {
    // Mode 1 reads nothing and only marks byte 0; channel modules use it.
    out.bytes[0] = 1;
    return finish(0);
  }
  Bytes a;
  int st = access.command(kModulatorController, mod_op::kReadModulation, 0, 0, 0, {}, &a);
  if (st != 0) return finish(st);
  if (a.size() < 12) return finish(result::kShortReply);
  // The modulation reply lands from byte 3, up to 24 bytes. Byte 1 takes the low three bits of
  // reply byte 4, and byte 165 copies out[10], which is reply byte 7.
  std::copy_n(a.begin(), std::min<std::size_t>(a.size(), 24), out.bytes.begin() + 3);
  out.bytes[1] = a[4] & 7;
  out.bytes[165] = out.bytes[10];

  Bytes f;
  st = access.command(kModulatorController, mod_op::kReadFrequency, 0, 0, 0, {}, &f);
  if (st != 0) return finish(st);
  // A frequency reply starting with 1 must hold at least 19 bytes. Up to 130 bytes are copied from
  // byte 27.
  if (f.size() < 12 || (f[0] == 1 && f.size() < 19)) return finish(result::kShortReply);
  std::copy_n(f.begin(), std::min<std::size_t>(f.size(), 130), out.bytes.begin() + 27);
  // Rebuilt as in sectionWord for other forms, from big-endian halves at 32 and 35 (reply bytes
  // 5-6 and 8-9), then stored little-endian at 168.
  const std::uint32_t word = (static_cast<std::uint32_t>(readBe16(out.bytes, 32)) << 16) | readBe16(out.bytes, 35);
  writeLe32(out.bytes, 168, word);

  Bytes l;
  st = access.command(kModulatorController, mod_op::kOutput, 0, mod_op::kReadLevelParam, 0, kThreeZeros, &l);
  if (st != 0) return finish(st);
  if (l.empty()) return finish(result::kShortReply);
  // The reply's first byte is the level code; it is turned into an L1 index, and from that into
  // dB.
  const int index = mod::levelIndexForCode(mod::LevelTable::L1, l[0]);
  out.setLevel(l[0], index, static_cast<float>(mod::levelDb(mod::LevelTable::L1, index)));
  return finish(0);
}

StandardFields fieldsOf(Standard s, Layout layout) {
  switch (s) {
    // Cable and satellite use the same offsets in both layouts; only the terrestrial set differs
    // between A and B.
    case Standard::Cable: return {53, 62, 65, 193, 61};
    case Standard::Satellite: return {344, 347, 350, 478, 346};
    default:
      return layout == Layout::A ? StandardFields{0, 644, 647, 775, 643} : StandardFields{0, 646, 649, 777, 645};
  }
}

Modulator::Modulator(ModuleAccess& access, Identification& id, ModulatorPort& port, UiLanguage language)
    : access_(access), id_(id), port_(port), catalogue_(Program::Setbench, language) {}

// Channel modules use channelClock_ from showChannel; modulator modules use clock_ from read.
double Modulator::clockMhz() const { return id_.channelModule() ? channelClock_ : clock_.mhz; }

void Modulator::logMessage(int id, const std::string& suffix) { port_.log(id, catalogue_.message(id) + suffix); }

void Modulator::failed(int caption, int status) { port_.commandFailed(caption, status); }

int Modulator::read(const ChannelBlock* block) {
  if (!id_.channelModule()) {
    // A failed read is reported and leaves clock_ and the shown state unchanged.
    const int st = readModulatorSettings(access_, 0, settings_);
    if (st != 0) {
      failed(mod_msg::kCaptionModulation, st);
      return st;
    }
    // Byte 17 of the module info, when present, chooses the clock variant; otherwise 0.
    const int clockVariant = id_.moduleInfo.size() > 17 ? id_.moduleInfo[17] : 0;
    clock_ = mod::modulatorModuleClock(id_.type.normalized, id_.firmwareVersion, id_.dateText, clockVariant,
                                       id_.outputVariant);
    showModulatorModule();
    return 0;
  }
  readModulatorSettings(access_, 1, settings_);
  // block may be null. A missing or short block records kNotFound at 709 and returns it without
  // touching shown_.
  if (!block || block->empty() || block->bytes.size() < dataSize(block->layout)) {
    writeLe32(settings_.bytes, 709, static_cast<std::uint32_t>(result::kNotFound));
    return result::kNotFound;
  }
  showChannel(*block);
  return 0;
}

void Modulator::showModulatorModule() {
  ModulatorShown s;
  const std::uint8_t standard = settings_.standard();
  // Standard 0, 1 and 2 show radios 13, 22 and 23. QPSK is always offered on modulator modules.
  s.standardRadio = standard == 0 ? 13 : standard == 1 ? 22 : standard == 2 ? 23 : 0;
  if (standard == 0) {
    s.qamEnabled = hasGroup(id_.type, Group::Qam);
    s.modulation = settings_.currentCode();
    s.qpskOffered = true;
  } else if (standard == 1) {
    s.fecEnabled = hasGroup(id_.type, Group::Fec);
    s.codeRate = settings_.currentCode();
    s.codeRateMask = settings_.codeRateMask();
  }
  // The level is fixed when the module says so, or when the type has no level group.
  s.levelFixed = settings_.levelFixed() || !hasGroup(id_.type, Group::Level);
  s.levelTable = mod::LevelTable::L1;
  s.levelIndex = settings_.levelIndex();
  s.levelText = mod::levelText(s.levelTable, s.levelIndex);
  s.ifWord = settings_.frequencyWord();
  // The shown IF is the DDS frequency of the word at the module clock, less the offset. The band
  // and slider position follow from it.
  s.ifMhz = mod::ddsFrequency(s.ifWord, clock_.mhz) - offsetMhz();
  s.ifBand = mod::ifBandOf(s.ifMhz);
  s.ifPosition = mod::ifPositionFor(s.ifBand, s.ifMhz);
  s.ifText = mod::mhzText(s.ifMhz);
  s.symbolRate = settings_.symbolRateWord();
  shown_ = s;
  edits_.modulation = s.modulation;
  edits_.codeRate = s.codeRate;
  edits_.ifBand = s.ifBand;
  edits_.ifText = s.ifText;
  edits_.levelIndex = s.levelIndex;
  if (synthesizer_.present()) edits_.rf = synthesizer_.current;
}

std::vector<Standard> Modulator::selectedStandards(const ChannelBlock& b) const {
  // The low three bits: 1 cable, 2 satellite, 3 both with cable first (whose fields showChannel
  // and factoryIfText show), 4 terrestrial, anything else none.
  switch (b.bytes[block_field::kFlags] & 7) {
    case 1: return {Standard::Cable};
    case 2: return {Standard::Satellite};
    case 3: return {Standard::Cable, Standard::Satellite};
    case 4: return {Standard::Terrestrial};
    default: return {};
  }
}

int Modulator::blockSymbolRate(const ChannelBlock& b) const {
  if (b.layout == Layout::B) {
    const int sr = readLe16(b.bytes, block_field::kSymbolRate);
    // Only 6750 and 6875 are taken from a layout-B block; any other value, or layout A, keeps
    // edits_.symbolRate.
    if (sr == 6750 || sr == 6875) return sr;
  }
  return edits_.symbolRate;
}

void Modulator::showChannel(const ChannelBlock& b) {
  ModulatorShown s;
  const std::uint8_t flags = b.bytes[block_field::kFlags];
  const int standard = flags & 7;
  s.standardRadio = standard == 1 || standard == 3 ? 13 : standard == 2 ? 22 : standard == 4 ? 23 : 0;
  s.cableAndSatellite = standard == 3;
  // Standard 3 shows the cable radio and marks cableAndSatellite. QPSK is offered when bits 3-5 of
  // the flags equal 4.
  s.qpskOffered = ((flags >> 3) & 7) == 4;
  const bool cable = standard == 1 || standard == 3;
  s.qamEnabled = cable;
  // The lowest set bit among bits 0-5 of byte 53 gives the modulation; byte 0x04 gives code 3.
  for (int code = 1; code <= 6; ++code)
    if (b.bytes[53] & (1u << (code - 1))) {
      s.modulation = code;
      break;
    }
  const std::uint8_t rates = b.bytes[344];
  for (int code = 1; code <= 5; ++code)
    if (rates & (1u << (code - 1))) {
      s.codeRate = code;
      break;
    }
  // FEC is enabled only for satellite or both, and only when the rate byte is non-zero.
  s.fecEnabled = (standard == 2 || standard == 3) && rates != 0;
  s.codeRateMask = 0x1F;

  const auto standards = selectedStandards(b);
  // With no standard selected, the level and IF word keep ModulatorShown's defaults.
  if (!standards.empty()) {
    const StandardFields f = fieldsOf(standards.front(), b.layout);
    const std::uint8_t form = b.bytes[f.form];
    const std::uint8_t mode = b.bytes[f.levelMode()];
    s.levelTable = form == 2 ? mod::LevelTable::L2 : mod::LevelTable::L1;
    s.levelFixed = mode == 1;
    s.levelIndex = mod::levelIndexForCode(s.levelTable, b.bytes[f.level]);
    s.ifWord = sectionWord(b, f.section, form);
  }
  s.levelText = mod::levelText(s.levelTable, s.levelIndex);
  if (b.layout == Layout::B) s.symbolRate = blockSymbolRate(b);
  // Must be set before the IF below, which converts the word at this clock. It depends on the
  // identified symbol-rate word, the block's clock selector, the channel count and whether cable
  // is selected.
  channelClock_ = mod::channelModuleClock(id_.symbolRateWord, b.bytes[block_field::kClockSelector], id_.channels, cable);
  // The retransmitter shows the inverse of the word it writes.
  const double f = retransmitter() ? mod::retransmitterFrequency(s.ifWord, blockSymbolRate(b))
                                   : mod::ddsFrequency(s.ifWord, channelClock_);
  s.ifMhz = f - offsetMhz();
  s.ifBand = mod::ifBandOf(s.ifMhz);
  s.ifPosition = mod::ifPositionFor(s.ifBand, s.ifMhz);
  s.ifText = mod::mhzText(s.ifMhz);
  s.dvbs2 = b.layout == Layout::B && (flags & 0x80);
  if (b.layout == Layout::B) {
    // Byte 15 of the DVB-S2 record holds the MODCOD in bits 2-6 and pilots in bit 0. Example: 0x2D
    // gives MODCOD 11 with pilots on. Roll-off is the low two bits of byte 16.
    const std::uint8_t m = b.bytes[block_field::kDvbS2 + 15];
    s.modcod = (m & 0x7F) >> 2;
    s.pilots = m & 1;
    s.rolloff = b.bytes[block_field::kDvbS2 + 16] & 3;
  }
  s.delay8ms = b.bytes[block_field::kPacketDelay] & 2;
  s.bitrateKbps = static_cast<int>(readLe32(b.bytes, block_field::kBitrate));
  // The slider position is the bitrate less the base, clamped to the slider range.
  s.bitratePosition = std::clamp(s.bitrateKbps - mod::kBitrateBase, 0, mod::kBitrateMaxPosition);
  shown_ = s;
  edits_.modulation = s.modulation;
  edits_.codeRate = s.codeRate;
  edits_.ifBand = s.ifBand;
  edits_.ifText = s.ifText;
  edits_.levelIndex = s.levelIndex;
  edits_.inversion = false;
  // edits_.symbolRate changes only when a layout-B block supplied a rate.
  if (s.symbolRate) edits_.symbolRate = s.symbolRate;
  edits_.modcod = s.modcod;
  edits_.pilots = s.pilots;
  edits_.rolloff = s.rolloff;
  edits_.delay8ms = s.delay8ms;
  edits_.bitratePosition = s.bitratePosition;
  if (synthesizer_.present()) edits_.rf = synthesizer_.current;
}

// --- modulator module ---------------------------------------------------------------------

int Modulator::output(std::uint8_t level, bool on) {
  // Off sends level 0 with flag 0; on sends the level with flag 1.
  const int st = access_.command(kModulatorController, mod_op::kOutput, 0, on ? level : 0, on ? 1 : 0, kThreeZeros);
  if (st != 0) failed(mod_msg::kCaptionSwitch, st);
  return st;
}

int Modulator::restoreOutput() {
  // The output was switched off for the change: it goes back on with the level it had, and the
  // controls then show what the module holds.
  const std::uint8_t kept = settings_.levelCode();
  // A fixed-level output is never switched back on here.
  if (!settings_.levelFixed()) output(kept, true);
  const ModulatorSettings before = settings_;
  // read resets settings_ first, so the snapshot is put back if the re-read fails. Always returns
  // 0.
  if (read() != 0) settings_ = before;
  return 0;
}

int Modulator::sendFrequencyWord(std::uint32_t word, std::uint8_t form) {
  Bytes d;
  if (form == 1) {
    // Form 1 sends 22 zero bytes and ignores the word.
    d.assign(22, 0);
  } else {
    // Only the word's top 16 bits travel. They go into bytes 3-4 of the clock configuration, with
    // 2 added to byte 3 for inversion. The payload is 0, 10, the ten configuration bytes and three
    // zeros. Example: word 0x1A2B0000 with inversion gives 0x1C, 0x2B.
    std::array<std::uint8_t, 10> cfg = clock_.config;
    cfg[3] = static_cast<std::uint8_t>((word >> 24) + (edits_.inversion ? 2 : 0));
    cfg[4] = static_cast<std::uint8_t>(word >> 16);
    d = {0, 10};
    d.insert(d.end(), cfg.begin(), cfg.end());
    d.insert(d.end(), 3, 0);
  }
  const int st = access_.command(kModulatorController, mod_op::kSetFrequency, 0, 0, 0, d);
  if (st != 0) failed(mod_msg::kCaptionChange, st);
  return st;
}

int Modulator::modulationSequence(int code, const std::string& text) {
  logMessage(mod_msg::kModulationSetting, text);
  // Order: output off, set the modulation, read it back, resend the frequency word, then output on
  // at the kept level. Any failure after the output goes off calls restoreOutput.
  const std::uint16_t sr = settings_.symbolRateWord();
  int st = output(0, false);
  if (st != 0) return st;
  // The symbol rate goes little-endian in bytes 0-1 and the code in byte 3.
  const Bytes d{static_cast<std::uint8_t>(sr), static_cast<std::uint8_t>(sr >> 8), 0, static_cast<std::uint8_t>(code),
                0, 0, 0, 0};
  st = access_.command(kModulatorController, mod_op::kSetModulation, 0, 0, 0, d);
  if (st != 0) {
    failed(mod_msg::kCaptionChange, st);
    logMessage(mod_msg::kModulationError);
    restoreOutput();
    return st;
  }
  Bytes back;
  st = access_.command(kModulatorController, mod_op::kReadModulation, 0, 0, 0, {}, &back);
  if (st == 0 && back.size() < 12) st = result::kShortReply;
  // A read-back whose byte 7 differs from the code gives kModulationNotTaken; that case is logged
  // but gets no error box.
  if (st == 0 && back[7] != code) st = kModulationNotTaken;
  if (st != 0) {
    if (st != kModulationNotTaken) failed(mod_msg::kCaptionModulation, st);
    logMessage(mod_msg::kModulationError);
    restoreOutput();
    return st;
  }
  logMessage(mod_msg::kFrequencyCorrectionBegin);
  st = sendFrequencyWord(settings_.frequencyWord(), settings_.recordForm());
  if (st != 0) {
    logMessage(mod_msg::kFrequencyCorrectionError);
    restoreOutput();
    return st;
  }
  logMessage(mod_msg::kFrequencyCorrect);
  logMessage(mod_msg::kLevelCorrectionBegin);
  st = output(settings_.levelCode(), true);
  if (st != 0) {
    logMessage(mod_msg::kLevelCorrectionError);
    restoreOutput();
    return st;
  }
  logMessage(mod_msg::kLevelCorrect);
  logMessage(mod_msg::kModulationSet);
  return 0;
}

int Modulator::setModulation(int code) {
  if (code < 1 || code > 6) return result::kNotFound;
  edits_.modulation = code;
  // The payload limit changes before the sequence runs, whether or not the sequence succeeds.
  payloadLimit_ = mod::payloadLimit(code, settings_.symbolRateWord());
  return modulationSequence(code, mod::modulationText(code));
}

int Modulator::setCodeRate(int code) {
  if (code < 1 || code > 5) return result::kNotFound;
  edits_.codeRate = code;
  return modulationSequence(code, mod::codeRateText(code));
}

std::optional<std::uint32_t> Modulator::ifWordForEdit(double* mhzOut) {
  const auto parsed = mod::parseMhz(edits_.ifText);
  // Text that does not parse falls back to 36.15 MHz.
  const double f = parsed ? *parsed : 36.15;
  const double written = f + offsetMhz();
  std::optional<std::uint32_t> word;
  // A frequency outside the band, or at or above the clock, is refused: the previous value stays.
  if (mod::ifBandHolds(edits_.ifBand, f) && written < clockMhz()) {
    word = retransmitter() ? mod::retransmitterWord(written, edits_.symbolRate) : mod::ddsWord(written, clockMhz());
  }
  if (!word) {
    logMessage(mod_msg::kFrequencyError, edits_.ifText + " mHz ");
    return std::nullopt;
  }
  // mhzOut is written only when the frequency is accepted.
  if (mhzOut) *mhzOut = f;
  return word;
}

int Modulator::setIfFrequency() {
  double f = 0;
  const auto word = ifWordForEdit(&f);
  if (!word) return kIfRefused;
  logMessage(mod_msg::kFrequencySetting, mod::mhzText(f) + " mHz ");
  // The settings are re-read first, so the fixed-level flag, record form and level code are
  // current.
  int st = readModulatorSettings(access_, 0, settings_);
  if (st != 0) {
    failed(mod_msg::kCaptionFrequency, st);
    logMessage(mod_msg::kFrequencyError);
    return st;
  }
  const bool fixed = settings_.levelFixed();
  if (!fixed) {
    st = output(0, false);
    if (st != 0) {
      logMessage(mod_msg::kFrequencyError);
      return st;
    }
  }
  st = sendFrequencyWord(*word, settings_.recordForm());
  if (st != 0) {
    logMessage(mod_msg::kFrequencyError);
    restoreOutput();
    return st;
  }
  logMessage(mod_msg::kFrequencySet);
  logMessage(mod_msg::kLevelCorrectionBegin);
  if (!fixed) {
    st = output(settings_.levelCode(), true);
    if (st != 0) {
      logMessage(mod_msg::kLevelCorrectionError);
      restoreOutput();
      return st;
    }
    logMessage(mod_msg::kLevelCorrect);
  }
  return 0;
}

int Modulator::setLevel() {
  // The index is clamped to the table. settings_ takes the new level only after both output
  // commands succeed.
  const int index = std::clamp(edits_.levelIndex, 0, mod::kLevelPositions - 1);
  const std::uint8_t code = mod::levelCode(mod::LevelTable::L1, index);
  logMessage(mod_msg::kLevelSetting, mod::levelText(mod::LevelTable::L1, index) + " dB");
  int st = output(0, false);
  if (st == 0) st = output(code, true);
  if (st != 0) {
    logMessage(mod_msg::kLevelError);
    return st;
  }
  settings_.setLevel(code, index, static_cast<float>(mod::levelDb(mod::LevelTable::L1, index)));
  logMessage(mod_msg::kLevelSet);
  return 0;
}

int Modulator::restoreFactory() {
  // Does nothing, and returns 0, for channel modules and for normalized types 1 and 4.
  if (id_.channelModule()) return 0;
  const std::uint8_t type = id_.type.normalized;
  if (type == 1 || type == 4) return 0;
  Bytes d;
  int st = access_.command(kModulatorController, mod_op::kReadDefaults, 0, 0, 0, {}, &d);
  // The defaults reply gives the modulation in byte 0, the code rate in byte 1, the level code in
  // byte 2 and the configuration from byte 3.
  if (st == 0 && d.size() < 13) st = result::kShortReply;
  if (st != 0) {
    failed(mod_msg::kCaptionChange, st);
    return st;
  }
  int first = 0;
  // Every step runs even after an earlier one fails; the first non-zero status is returned.
  auto keep = [&](int s) {
    if (first == 0) first = s;
  };
  if (shown_.qamEnabled) keep(setModulation(d[0]));
  if (shown_.fecEnabled) keep(setCodeRate(d[1]));
  if (hasGroup(id_.type, Group::Level) && !shown_.levelFixed) {
    edits_.levelIndex = mod::levelIndexForCode(mod::LevelTable::L1, d[2]);
    keep(setLevel());
  }
  if (hasGroup(id_.type, Group::IfFrequency)) {
    // The factory configuration bytes 3 and 4 hold the upper half of the word.
    const std::uint32_t word = (static_cast<std::uint32_t>(d[3 + 3]) << 24) | (static_cast<std::uint32_t>(d[3 + 4]) << 16);
    const double f = mod::ddsFrequency(word, clock_.mhz) - offsetMhz();
    edits_.ifText = mod::mhzText(f);
    edits_.ifBand = mod::ifBandOf(f);
    edits_.inversion = false;
    keep(setIfFrequency());
  }
  return first;
}

int Modulator::setRf(int mhz) {
  const int st = setRfFrequency(access_, synthesizer_, mhz);
  if (st != 0) {
    failed(mod_msg::kCaptionFrequency, st);
    return st;
  }
  // The RF edit follows the synthesizer only after a successful set.
  edits_.rf = synthesizer_.current;
  return 0;
}

int Modulator::setCleanCarrier(bool on) {
  if (id_.units.mainUnit == kNoUnit) return result::kNotFound;
  // 16 switches the clean carrier on and 0 switches it off. Without a main unit the call returns
  // kNotFound.
  const std::uint8_t v = on ? 16 : 0;
  return access_.writeRegisters(id_.units.mainUnit, kRegCleanCarrier, ByteView(&v, 1));
}

// --- channel module -----------------------------------------------------------------------

std::string Modulator::factoryIfText(const ChannelBlock& factory) const {
  // Falls back to the current IF text when the factory block is empty or selects no standard.
  if (factory.empty()) return edits_.ifText;
  const auto standards = selectedStandards(factory);
  if (standards.empty()) return edits_.ifText;
  const StandardFields f = fieldsOf(standards.front(), factory.layout);
  const std::uint32_t word = sectionWord(factory, f.section, factory.bytes[f.form]);
  const double mhz = retransmitter() ? mod::retransmitterFrequency(word, blockSymbolRate(factory))
                                     : mod::ddsFrequency(word, clockMhz());
  // The written frequency carries the offset; it comes off once here and goes on once when set.
  return mod::mhzText(mhz - offsetMhz());
}

int Modulator::editBlock(ApplyAction action, int number, ChannelBlock& b, std::vector<ChangeEntry>& entries) {
  // A missing or short block is left untouched, with status 0.
  if (b.empty() || b.bytes.size() < dataSize(b.layout)) return 0;
  const std::uint8_t type = id_.type.normalized;
  switch (action) {
    case ApplyAction::Modulation: {
      const int code = mod::modulationForRadio(number);
      if (code == 0 || (code == 6 && !shown_.qpskOffered)) return 0;
      edits_.modulation = code;
      // The top two bits are kept and one code bit set: code 3 turns 0xC1 into 0xC4. Code 6 (QPSK)
      // is refused unless offered.
      b.bytes[53] = static_cast<std::uint8_t>((b.bytes[53] & 0xC0) | (1u << (code - 1)));
      entries.push_back(entryFor(b, 53, 54, 0, false, 0));
      return 0;
    }
    case ApplyAction::CodeRate: {
      const int code = mod::codeRateForRadio(number);
      if (code == 0) return 0;
      edits_.codeRate = code;
      // The code-rate byte is replaced as a whole.
      b.bytes[344] = static_cast<std::uint8_t>(1u << (code - 1));
      entries.push_back(entryFor(b, 344, 345, 0, false, 0));
      return 0;
    }
    case ApplyAction::SymbolRate: {
      // Radio 24 gives 6750; any other number gives 6875, which also sets bit 4 of the flag byte.
      const int sr = number == 24 ? 6750 : 6875;
      edits_.symbolRate = sr;
      if (b.layout == Layout::B) {
        writeLe16(b.bytes, block_field::kSymbolRate, static_cast<std::uint16_t>(sr));
        std::uint8_t& flag = b.bytes[block_field::kSymbolRateFlag];
        flag = static_cast<std::uint8_t>((flag & ~0x10u) | (sr == 6875 ? 0x10u : 0u));
        entries.push_back(entryFor(b, block_field::kSymbolRate, block_field::kSymbolRate + 2, 0, false, 0));
        entries.push_back(entryFor(b, block_field::kSymbolRateFlag, block_field::kSymbolRateFlag + 1, 0, false, 0));
      }
      // The IF word depends on the symbol rate: it is sent again.
      return editBlock(ApplyAction::IfFrequency, 0, b, entries);
    }
    case ApplyAction::IfFrequency: {
      double f = 0;
      const auto word = ifWordForEdit(&f);
      if (!word) return 0;  // refused and logged: the module keeps its frequency
      logMessage(mod_msg::kFrequencySetting, mod::mhzText(f) + " mHz ");
      // A cable-and-satellite block gets the same word in both sections, each with its own form
      // and entry. The span is 29 bytes for form 2 and 8 otherwise, with reinit set.
      for (Standard s : selectedStandards(b)) {
        const StandardFields fl = fieldsOf(s, b.layout);
        const std::uint8_t form = b.bytes[fl.form];
        putSectionWord(b, fl.section, form, *word);
        std::uint8_t groups = 0;
        if (typeCarriesGroupFlags(type)) {
          const std::uint8_t mode = b.bytes[fl.levelMode()];
          groups = mode == 0 ? kGroupIfMode0 : mode == 2 ? kGroupIfMode2 : 0;
        }
        entries.push_back(entryFor(b, fl.section, fl.section + (form == 2 ? 29 : 8), fl.length, true, groups));
      }
      return 0;
    }
    case ApplyAction::Level: {
      const int index = std::clamp(edits_.levelIndex, 0, mod::kLevelPositions - 1);
      for (Standard s : selectedStandards(b)) {
        const StandardFields fl = fieldsOf(s, b.layout);
        const mod::LevelTable table = b.bytes[fl.form] == 2 ? mod::LevelTable::L2 : mod::LevelTable::L1;
        const std::uint8_t code = mod::levelCode(table, index);
        logMessage(mod_msg::kLevelSetting, mod::levelText(table, index) + " dB");
        const std::uint8_t mode = b.bytes[fl.levelMode()];
        std::uint8_t groups = 0;
        if (mode == 0) {
          // In mode 0 the level register is written on the main unit first. A failure there
          // returns at once, with entries already added for earlier standards left in place.
          if (id_.units.mainUnit != kNoUnit) {
            const int st = access_.writeRegisters(id_.units.mainUnit, kRegLevel, ByteView(&code, 1));
            if (st != 0) return st;
          }
          groups = kGroupLevelMode0;
        } else if (mode == 2) {
          groups = kGroupLevelMode2;
        }
        b.bytes[fl.level] = code;
        entries.push_back(entryFor(b, fl.level, fl.level + 1, fl.length, true, groups));
      }
      return 0;
    }
    case ApplyAction::DvbS2: {
      // Only layout B with a MODCOD from 1 to 28 is written.
      if (b.layout != Layout::B || edits_.modcod < 1 || edits_.modcod > 28) return 0;
      std::uint8_t* r = b.bytes.data() + block_field::kDvbS2;
      r[15] = mod::modcodByte(r[15], edits_.modcod, edits_.pilots);
      r[16] = mod::rolloffByte(r[16], edits_.rolloff);
      entries.push_back(entryFor(b, block_field::kDvbS2, block_field::kDvbS2 + block_field::kDvbS2Size, 0, false, 0));
      return 0;
    }
    case ApplyAction::PacketDelay: {
      // Radio 88 selects the 8 ms delay, held in bit 1.
      edits_.delay8ms = number == 88;
      std::uint8_t& v = b.bytes[block_field::kPacketDelay];
      v = static_cast<std::uint8_t>((v & ~2u) | (edits_.delay8ms ? 2u : 0u));
      entries.push_back(entryFor(b, block_field::kPacketDelay, block_field::kPacketDelay + 1, 0, false, 0));
      return 0;
    }
    case ApplyAction::OutputBitrate: {
      // What is written is what the slider shows: 4900 ... 89,500 kbit/s.
      const int position = std::clamp(number, 0, mod::kBitrateMaxPosition);
      edits_.bitratePosition = position;
      // The stored value is position plus base.
      writeLe32(b.bytes, block_field::kBitrate, static_cast<std::uint32_t>(position + mod::kBitrateBase));
      entries.push_back(entryFor(b, block_field::kBitrate, block_field::kBitrate + 4, 0, false, 0));
      return 0;
    }
    default: return 0;
  }
}

bool Modulator::hasStage(ApplyAction action, const ChannelBlock& block) const {
  const ModuleTypeInfo& t = id_.type;
  const bool rows = hasGroup(t, Group::RfIfLevelRows2) || hasGroup(t, Group::RfIfLevelRows4);
  switch (action) {
    case ApplyAction::Modulation: return hasGroup(t, Group::Qam);
    case ApplyAction::CodeRate: return hasGroup(t, Group::Fec);
    case ApplyAction::SymbolRate: return hasGroup(t, Group::SymbolRate);
    case ApplyAction::IfFrequency: return hasGroup(t, Group::IfFrequency) || t.retransmitter || rows;
    case ApplyAction::Level: return hasGroup(t, Group::Level) || rows;
    case ApplyAction::RfFrequency: return synthesizer_.present();
    // Modulator modules always pass for DVB-S2 and packet delay, but the handler then takes no
    // action for them.
    case ApplyAction::DvbS2: return !id_.channelModule() || mod::showsDvbS2(t, block);
    case ApplyAction::PacketDelay: return !id_.channelModule() || mod::showsPacketDelay(t, block);
    case ApplyAction::OutputBitrate: return hasGroup(t, Group::OutputBitrate);
    default: return false;
  }
}

// The handler runs once per changed control and sees the whole list. The IF stage runs once, at
// the first acting IF control, and is skipped when a symbol rate acted. DVB-S2 runs once, and a
// level slider's value is copied into edits_ first. RF goes straight to the synthesizer. Modulator
// modules run the live sequence and always return 0; channel modules edit the block, passing a
// track's value or otherwise the control's number.
ActionHandler Modulator::actionHandler() {
  return [this](const ControlState& c, const std::vector<ControlState>& all, ChannelBlock& edited,
                std::vector<ChangeEntry>& entries) -> int {
    const ApplyAction action = applyActionFor(c.kind, c.number);
    // A control number that this module has no stage for is some other window's control, or a
    // group the module does not show: it must never reach the block or the modulator.
    if (!hasStage(action, edited)) return 0;
    auto actionIs = [](ApplyAction a) {
      return [a](const ControlState& x) { return applyActionFor(x.kind, x.number) == a; };
    };
    if (action == ApplyAction::IfFrequency) {
      // The IF is sent once per write, whichever of its controls moved; after a symbol-rate
      // change the symbol rate sends it.
      const bool srChanged = std::any_of(all.begin(), all.end(), [&](const ControlState& x) {
        return acting(x) && actionIs(ApplyAction::SymbolRate)(x);
      });
      if (srChanged || !firstOf(c, all, actionIs(ApplyAction::IfFrequency))) return 0;
    }
    if (action == ApplyAction::Level && c.kind == ControlKind::Track) edits_.levelIndex = c.value;
    if (action == ApplyAction::DvbS2 && !firstOf(c, all, actionIs(ApplyAction::DvbS2))) return 0;
    if (action == ApplyAction::RfFrequency) {
      if (synthesizer_.present()) setRf(c.value);  // a failure leaves the slider where the module is
      return 0;
    }
    if (!id_.channelModule()) {
      switch (action) {
        case ApplyAction::Modulation: setModulation(mod::modulationForRadio(c.number)); break;
        case ApplyAction::CodeRate: setCodeRate(mod::codeRateForRadio(c.number)); break;
        case ApplyAction::IfFrequency: setIfFrequency(); break;
        case ApplyAction::Level: setLevel(); break;
        default: break;
      }
      return 0;  // logged; the settings shown afterwards are what the module holds
    }
    return editBlock(action, c.kind == ControlKind::Track ? c.value : c.number, edited, entries);
  };
}

}  // namespace orv::setbench
