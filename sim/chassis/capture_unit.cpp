/*
 * Implements the capture unit on top of the main unit's registers. It watches writes to control
 * register 0 and installs read refreshers, so the status, count, input and rate registers are
 * computed only when read. A rising start bit arms a filter taken from the registers and searches
 * the selected input's packet cycle for a matching section. It then applies any configured faults
 * and stores the packets into bank 0 of memory at a base and stride that depend on the software
 * version. Status reads then count up to readyAfterReads before showing the capture, and a rising
 * measure bit restarts the peak register.
 */
#include "sim/chassis/capture_unit.h"

#include "sim/chassis/measurement.h"

#include <algorithm>

namespace orv::sim {

namespace {

// The PID is the low 5 bits of byte 1 followed by byte 2, 13 bits in all.
std::uint16_t pidOf(const TsPacket& p) { return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
// Bit 0x40 of byte 1 is payload_unit_start_indicator.
bool unitStart(const TsPacket& p) { return (p[1] & 0x40) != 0; }
std::uint8_t continuityOf(const TsPacket& p) { return p[3] & 0x0F; }
void setContinuity(TsPacket& p, unsigned cc) { p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | (cc & 0x0F)); }

// Offset of the payload, or nullopt for a packet without one.
std::optional<std::size_t> payloadOffset(const TsPacket& p) {
  // adaptation_field_control: 1 means payload only, at offset 4. 3 means adaptation field then
  // payload, so p[4] = 7 gives 5 + 7 = 12. 0 and 2 carry no payload.
  switch ((p[3] >> 4) & 3) {
    case 1: return 4;
    case 3: {
      const std::size_t at = 5 + p[4];
      // An adaptation field that fills the whole packet leaves no payload.
      if (at >= kTsPacketSize) return std::nullopt;
      return at;
    }
    default: return std::nullopt;
  }
}

// One section gathered from the packets of its PID, as a filtering device collects it: from its
// start in the first packet through the payload of the PID's following packets; a packet that
// starts another section (payload_unit_start_indicator) adds only the bytes before its
// pointer_field's target. The cycle wraps, as the input does.
struct Gathered {
  Bytes section;
  // For example, bytes 1 and 2 of 0xB0 0x11 give 3 + 0x011 = 20.
  std::size_t total = 0;  // 3 + section_length, once the bytes tell it
  std::vector<TsPacket> used;
  // findSection reads where[4] to find which stored packet holds the table_id_extension low byte
  // for the BadCrc fault.
  std::vector<std::pair<std::size_t, std::size_t>> where;  // per section byte: packet in `used`, offset
};

// Reads the section that begins at `start` in cycle[i]. It takes the rest of that packet and then
// each following payload of the same PID until section_length is covered. The section may end up
// longer than total, because whole packet tails are taken.
Gathered gather(const std::vector<TsPacket>& cycle, std::size_t i, std::size_t start) {
  Gathered g;
  const std::size_t n = cycle.size();
  const std::uint16_t pid = pidOf(cycle[i]);
  auto take = [&g](const TsPacket& p, std::size_t from, std::size_t end) {
    for (std::size_t at = from; at < end; ++at) {
      g.section.push_back(p[at]);
      g.where.emplace_back(g.used.size(), at);
    }
    g.used.push_back(p);
  };
  take(cycle[i], start, kTsPacketSize);
  // At most two passes over the cycle. A section still short after them is returned incomplete and
  // the caller rejects it.
  for (std::size_t k = 1; k < 2 * n; ++k) {
    if (g.section.size() >= 3) {
      g.total = 3 + (((g.section[1] & 0x0F) << 8) | g.section[2]);
      if (g.section.size() >= g.total) break;
    }
    const TsPacket& next = cycle[(i + k) % n];
    // Packets of other PIDs and packets without payload add nothing but count towards the pass
    // limit.
    if (pidOf(next) != pid) continue;
    auto at = payloadOffset(next);
    if (!at) continue;
    if (unitStart(next)) {
      // In a starting packet the pointer_field counts the bytes still owed to the previous
      // section, so only those are taken and gathering ends there.
      take(next, *at + 1, std::min(kTsPacketSize, *at + 1 + next[*at]));
      break;
    }
    take(next, *at, kTsPacketSize);
  }
  // Recomputed after the loop because it may end at a unit start or at the pass limit before the
  // check at its top.
  if (g.section.size() >= 3) g.total = 3 + (((g.section[1] & 0x0F) << 8) | g.section[2]);
  return g;
}

}  // namespace

// faultHits_ keeps one use counter per configured fault. control0_ starts from the register's
// current value so a start bit already set is not taken as a rising edge.
CaptureUnit::CaptureUnit(RemuxRegisters& registers, MemoryUnit& memory, const InputSignals& signals,
                         std::vector<TsStream> inputs, CaptureSettings settings)
    : registers_(registers),
      memory_(memory),
      signals_(signals),
      inputs_(std::move(inputs)),
      settings_(std::move(settings)),
      faultHits_(settings_.faults.size(), 0),
      control0_(registers.byte(reg::kControl0)),
      rest3802_(static_cast<std::uint8_t>(registers.byte(reg::kActiveInputs) & ~InputSignals::kHighRegisterBits)) {
  registers_.watchWrites(reg::kControl0, reg::kControl0,
                         [this](RemuxRegisters& r, std::uint16_t, ByteView) { onControl0(r.byte(reg::kControl0)); });
  registers_.refreshReads(reg::kCaptureStatus, reg::kCaptureStatus,
                          [this](RemuxRegisters&, std::uint16_t, std::size_t) { refreshStatus(); });
  // Only the low 4 bits of the stored count are shown, and 0 until a capture is shown.
  registers_.refreshReads(reg::kPacketCount, reg::kPacketCount, [this](RemuxRegisters& r, std::uint16_t, std::size_t) {
    r.storeByte(reg::kPacketCount, static_cast<std::uint8_t>(captured_ ? (storedCount_ & 0x0F) : 0));
  });
  registers_.refreshReads(reg::kActiveInputs, reg::kActiveInputs + 1,
                          [this](RemuxRegisters&, std::uint16_t, std::size_t) { refreshActiveInputs(); });
  registers_.refreshReads(reg::kDensityBefore3, reg::kDensity + 1,
                          [this](RemuxRegisters&, std::uint16_t, std::size_t) { refreshDensity(); });
  registers_.refreshReads(reg::kWorkingRate, reg::kWorkingRate + 1,
                          [this](RemuxRegisters&, std::uint16_t, std::size_t) { refreshWorkingRate(); });
  // Rate and peak share one refresher, so reading either register updates both.
  registers_.refreshReads(reg::kWorkingPeak, reg::kWorkingPeak + 1,
                          [this](RemuxRegisters&, std::uint16_t, std::size_t) { refreshWorkingRate(); });
}

void CaptureUnit::refreshDensity() {
  const auto entries = pidTableEntries(registers_);
  // With no PID in the measurement table the registers keep whatever they held.
  if (!holdsPid(entries)) return;
  const std::uint16_t now = measureEntries(entries, inputs_, &signals_);
  registers_.storeLe16(reg::kDensityBefore3, now);
  // The peak register only follows once a measure pulse has cleared it: a peak of 300 with 250 now
  // stays 300.
  if (peakRestarted_) registers_.storeLe16(reg::kDensity, std::max(now, registers_.le16(reg::kDensity)));
}

void CaptureUnit::refreshWorkingRate() {
  if (workingRateSource_) {
    // A source that answers nullopt leaves both registers unchanged and does not fall back to the
    // remap table.
    if (const auto now = workingRateSource_()) {
      registers_.storeLe16(reg::kWorkingRate, *now);
      registers_.storeLe16(reg::kWorkingPeak, std::max(*now, registers_.le16(reg::kWorkingPeak)));
    }
    return;
  }
  const auto entries = remapInputEntries(registers_);
  if (!holdsPid(entries)) return;
  const std::uint16_t now = measureEntries(entries, inputs_, &signals_);
  registers_.storeLe16(reg::kWorkingRate, now);
  registers_.storeLe16(reg::kWorkingPeak, std::max(now, registers_.le16(reg::kWorkingPeak)));
}

void CaptureUnit::onControl0(std::uint8_t value) {
  const std::uint8_t before = control0_;
  control0_ = value;
  // Only edges act. Writing 0x41 over 0x01 does not re-arm, but it does start a measurement. The
  // program-number filter is never used in legacy mode.
  if ((value & kStartBit) && !(before & kStartBit)) arm(!settings_.legacyMode && (value & kProgramFilterBit));
  // Software version is the firmware byte's top 5 bits; versions below 3 never restart the peak.
  if ((value & kMeasureBit) && !(before & kMeasureBit) && softwareVersion() >= 3) {
    // The peak counter starts afresh: what it shows from now on is counted after the pulse.
    registers_.storeLe16(reg::kDensity, 0);
    peakRestarted_ = true;
  }
}

void CaptureUnit::arm(bool programFilter) {
  Filter f;
  const std::uint16_t r = kRegisterBase;
  if (settings_.legacyMode) {
    // Legacy mode reads PID, section and table_id from base + 0x61, 0x64 and 0x65 instead of base
    // + 2, 4 and 5.
    f.pid = registers_.le16(r + 0x61) & 0x1FFF;
    f.section = registers_.byte(r + 0x64);
    f.tableId = registers_.byte(r + 0x65);
  } else {
    f.pid = registers_.le16(r + 2) & 0x1FFF;
    f.section = registers_.byte(r + 4);
    f.tableId = registers_.byte(r + 5);
    if (programFilter) f.programNumber = registers_.le16(r + 6);
  }
  // The low 3 bits of control register 1 give the 0-based input; refreshStatus later checks that
  // input's signal.
  f.input = selectedInput();
  armedInput_ = f.input;

  // State is reset before the search, so a failed search leaves no count or packets from an
  // earlier capture.
  pending_ = true;
  captured_ = false;
  readsSinceArm_ = 0;
  storedCount_ = 0;
  lastCapture_.clear();

  bool never = false;
  bool tooMany = false;
  std::vector<TsPacket> none;
  // The empty list makes this a probe: it sets never and tooMany but consumes no fault uses, so
  // the second call below can count them.
  applyFaults(f, none, {}, never, tooMany);  // decides never/tooMany before the search
  auto found = never ? std::nullopt : findSection(f, tooMany);
  if (!found) {
    never_ = true;
    return;
  }
  never_ = false;
  ++captures_;
  std::vector<TsPacket> packets = std::move(found->packets);
  bool unused1 = false, unused2 = false;
  applyFaults(f, packets, found->extensionLowByte, unused1, unused2);
  // At most 15 packets are stored, because the count registers show only 4 bits.
  if (packets.size() > static_cast<std::size_t>(kMaxStoredPackets)) packets.resize(kMaxStoredPackets);
  for (std::size_t i = 0; i < packets.size(); ++i)
    memory_.store(0, packetMemoryBase() + static_cast<std::uint32_t>(i) * packetStride(), packets[i]);
  storedCount_ = static_cast<int>(packets.size());
  lastCapture_ = std::move(packets);
}

void CaptureUnit::applyFaults(const Filter& f, std::vector<TsPacket>& packets, const PacketByte& extensionLowByte,
                              bool& never, bool& tooMany) {
  const bool probing = packets.empty();
  for (std::size_t j = 0; j < settings_.faults.size(); ++j) {
    const CaptureFault& fault = settings_.faults[j];
    // A fault matches on PID and table_id, and on section and the 1-based input only when it names
    // them.
    if (fault.pid != f.pid || fault.tableId != f.tableId) continue;
    if (fault.section && *fault.section != f.section) continue;
    if (fault.input && *fault.input != f.input + 1) continue;
    // Never faults have no count and apply to every arming that matches.
    if (fault.kind == CaptureFaultKind::Never) {
      never = true;
      continue;
    }
    // Other kinds act at most fault.count times, counted only on the non-probing call.
    if (faultHits_[j] >= fault.count) continue;
    if (probing) {
      if (fault.kind == CaptureFaultKind::TooManyPackets) tooMany = true;
      continue;
    }
    ++faultHits_[j];
    switch (fault.kind) {
      case CaptureFaultKind::BadCrc:
        // table_id_extension's low byte: the CRC no longer matches, the lengths stay sound.
        if (extensionLowByte.first < packets.size()) packets[extensionLowByte.first][extensionLowByte.second] ^= 0xFF;
        break;
      case CaptureFaultKind::Continuity:
        // A second packet is needed to break continuity. The added one is payload-only stuffing of
        // the same PID with counter 0.
        if (packets.size() < 2) {
          TsPacket stuffing;
          stuffing.fill(0xFF);
          stuffing[0] = kTsSync;
          stuffing[1] = static_cast<std::uint8_t>(f.pid >> 8);
          stuffing[2] = static_cast<std::uint8_t>(f.pid);
          stuffing[3] = 0x10;
          packets.push_back(stuffing);
        }
        // The counter skips one value and wraps at 16: 14 in packet 0 gives 0 in packet 1.
        setContinuity(packets[1], continuityOf(packets[0]) + 2u);
        break;
      // Sets transport_error_indicator in the first packet.
      case CaptureFaultKind::TransportError: packets[0][1] |= 0x80; break;
      case CaptureFaultKind::TooManyPackets:
      case CaptureFaultKind::Never: break;
    }
  }
}

std::optional<CaptureUnit::Caught> CaptureUnit::findSection(const Filter& f, bool tooMany) const {
  // An input index beyond the configured streams, or a silent input, finds nothing, so arm marks
  // the capture as never coming.
  if (f.input < 0 || static_cast<std::size_t>(f.input) >= inputs_.size()) return std::nullopt;
  if (!signals_.present(f.input + 1)) return std::nullopt;  // a silent input brings no section
  const auto& cycle = inputs_[static_cast<std::size_t>(f.input)].packets;
  const std::size_t n = cycle.size();
  if (n == 0) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    const TsPacket& first = cycle[i];
    if (pidOf(first) != f.pid || !unitStart(first)) continue;
    auto offset = payloadOffset(first);
    if (!offset) continue;
    // Every section that starts in this packet: the first at the pointer_field's target, each
    // further one right behind the one before, until the 0xFF stuffing.
    std::size_t start = *offset + 1 + first[*offset];
    // The walk goes through sections packed behind one another in this packet. It ends at table_id
    // 0xFF (stuffing), at the packet's end, or after 64 sections.
    for (int walked = 0; start < kTsPacketSize && first[start] != 0xFF && walked < 64; ++walked) {
      Gathered g = gather(cycle, i, start);
      // Fewer than 8 bytes would not reach section_number and last_section_number. An incomplete
      // section also ends the walk, since the next start could not be known.
      if (g.section.size() < 8 || g.total == 0 || g.section.size() < g.total) break;
      start += g.total;
      const Bytes& section = g.section;
      if (section[0] != f.tableId || section[6] != f.section) continue;
      // Bytes 3 and 4 are table_id_extension, which in a PMT is the program number.
      if (f.programNumber && ((section[3] << 8) | section[4]) != *f.programNumber) continue;

      std::vector<TsPacket> used = std::move(g.used);
      if (tooMany) {
        // The unit kept storing: the packets of the PID that follow, counters running on.
        for (std::size_t k = 1; used.size() < 9 && k < 4 * n; ++k) {
          const TsPacket& next = cycle[(i + used.size() + k) % n];
          if (pidOf(next) == f.pid) used.push_back(next);
        }
        while (used.size() < 9) used.push_back(used.back());
        for (std::size_t k = 1; k < used.size(); ++k)
          setContinuity(used[k], continuityOf(used[0]) + static_cast<unsigned>(k));
      }
      return Caught{std::move(used), g.where[4]};
    }
  }
  return std::nullopt;
}

void CaptureUnit::refreshStatus() {
  // A signal lost after arming takes the section with it: it has not come round yet.
  if (pending_ && !signals_.present(armedInput_ + 1)) never_ = true;
  // The count is incremented before the comparison: with readyAfterReads 3, the third status read
  // is the first to show the capture.
  if (pending_ && !never_ && ++readsSinceArm_ >= settings_.readyAfterReads) {
    pending_ = false;
    captured_ = true;
  }
  std::uint8_t value = 0;
  if (settings_.legacyMode && captured_)
    value = static_cast<std::uint8_t>(0x01 | ((storedCount_ & 0x0F) << 2));
  else
    value = static_cast<std::uint8_t>(signals_.lowRegisterBits() | (captured_ ? 0x01 : 0x00));
  registers_.storeByte(reg::kCaptureStatus, value);
}

void CaptureUnit::refreshActiveInputs() {
  // Before version 3, control value 0x1C makes 0x3802 show the measured rate of the old
  // measurement table instead of the input bits.
  if (softwareVersion() < 3 && control0_ == kOldMeasurementMode)
    registers_.storeLe16(reg::kActiveInputs, measureEntries(oldMeasurementEntries(registers_), inputs_, &signals_));
  else
    registers_.storeLe16(reg::kActiveInputs, static_cast<std::uint8_t>(rest3802_ | signals_.highRegisterBits()));
}

}  // namespace orv::sim
