/*
 * Simulates a module's output transport stream. readPlayoutPlan reads the remap from registers,
 * falling back to the flash table words, along with the exclusion keys and the program records
 * from the table block. setPlan builds the PAT, NIT, SDT and PMT packets, prepares the time-shift
 * channels and drops programs until the rate fits. play advances in fixed output slots: it queues
 * tables on a repeat interval, routes due input packets through the lookup, records packets for
 * the shift channels and replays delayed ones. It emits one queued or null packet per slot,
 * rewriting the PID and the continuity counter. Keys everywhere are input << 13 | PID.
 */
#include "sim/chassis/playout.h"

#include <algorithm>
#include <optional>
#include <set>

namespace orv::sim {

namespace {

constexpr std::uint16_t kPatPid = 0x0000;
constexpr std::uint16_t kNitPid = 0x0010;
constexpr std::uint16_t kSdtPid = 0x0011;
constexpr std::uint8_t kPatTableId = 0x00;
constexpr std::uint8_t kNitTableId = 0x40;
constexpr std::uint8_t kSdtTableId = 0x42;
constexpr std::uint16_t kNoOutput = 0xFFFF;
// One entry per 16-bit key: three input bits above a 13-bit PID.
constexpr std::size_t kKeySpace = 0x10000;
// Content that waits longer than this many packets for a slot is lost, as in a module whose
// output buffer overflows.
constexpr std::size_t kMaxQueuedPackets = 4096;
// running_status value, placed in the top three bits of each SDT service's loop length.
constexpr std::uint8_t kRunning = 4;

std::uint16_t le16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void putBe16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Fills in section_length and appends the CRC_32.
Bytes finishSection(Bytes section) {
  // section_length counts the bytes after the length field, including the CRC: a 12-byte head and
  // body gives 12 - 3 + 4 = 13.
  const std::size_t length = section.size() - 3 + 4;
  // Keeps the upper four flag bits of byte 1 and replaces only the length's high nibble.
  section[1] = static_cast<std::uint8_t>((section[1] & 0xF0) | ((length >> 8) & 0x0F));
  section[2] = static_cast<std::uint8_t>(length);
  const std::uint32_t crc = sectionCrc32(section);
  for (int shift = 24; shift >= 0; shift -= 8) section.push_back(static_cast<std::uint8_t>(crc >> shift));
  return section;
}

// table_id, the syntax bits and room for the length, the extension, version and section numbers.
Bytes sectionHead(std::uint8_t tableId, std::uint16_t extension, std::uint8_t version) {
  Bytes s{tableId, 0xB0, 0x00};
  putBe16(s, extension);
  // 0xC1 sets the reserved bits and current_next_indicator; version 3 gives 0xC7.
  s.push_back(static_cast<std::uint8_t>(0xC1 | ((version & 0x1F) << 1)));
  s.push_back(0);  // section_number
  s.push_back(0);  // last_section_number
  return s;
}

// The first matching kind decides, and video outranks audio, so a program with both is 0x01.
std::uint8_t serviceType(const PlayoutRecord& r) {
  const auto has = [&](std::uint8_t kind) {
    return std::any_of(r.streams.begin(), r.streams.end(), [&](const PlayoutStream& s) { return s.kind == kind; });
  };
  if (has(kStreamKindVideo)) return 0x01;  // digital television
  if (has(kStreamKindAudio)) return 0x02;  // digital radio
  return 0x0C;                             // data broadcast
}

// Takes the 13-bit PID from bytes 1 and 2, ignoring the flag bits above it.
std::uint16_t packetPidOf(const TsPacket& p) { return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

}  // namespace

std::vector<std::uint16_t> PlayoutRecord::inputKeys() const {
  std::vector<std::uint16_t> keys;
  // One key per stream, all carrying the record's input: input 2 with PID 0x100 gives 0x4100.
  for (const auto& s : streams) keys.push_back(static_cast<std::uint16_t>((input << 13) | (s.inputPid & 0x1FFF)));
  return keys;
}

std::optional<std::uint16_t> PlayoutRecord::videoPid() const {
  for (const auto& s : streams)
    if (s.kind == kStreamKindVideo) return s.inputPid & 0x1FFF;
  return std::nullopt;
}

double ShiftDelay::seconds() const {
  // With 1000 sectors and rate class 0: 1000 * 3008 / (4 * 1,000,000) = 0.752 s.
  return static_cast<double>(sectors) * 3008.0 / ((static_cast<double>(rateClass) + 4.0) * 1'000'000.0);
}

// Records compare on row, program number, PMT PID, name, PMT packets, input and stream PIDs and
// kinds; inputProgram, group and position are not compared, so a change in only those leaves
// setPlan's early return in force.
bool PlayoutPlan::operator==(const PlayoutPlan& o) const {
  if (shiftDelays != o.shiftDelays || networkId != o.networkId || transportStreamId != o.transportStreamId ||
      deliveryDescriptor != o.deliveryDescriptor || rateKbps != o.rateKbps || remap != o.remap ||
      exclusionKeys != o.exclusionKeys || controlDefaults != o.controlDefaults || records.size() != o.records.size())
    return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& a = records[i];
    const auto& b = o.records[i];
    if (a.row != b.row || a.programNumber != b.programNumber || a.pmtPid != b.pmtPid || a.name != b.name ||
        a.pmtPackets != b.pmtPackets || a.input != b.input || a.streams.size() != b.streams.size())
      return false;
    for (std::size_t k = 0; k < a.streams.size(); ++k)
      if (a.streams[k].inputPid != b.streams[k].inputPid || a.streams[k].kind != b.streams[k].kind) return false;
  }
  return true;
}

unsigned pidCapacity(int programCapacityCode, int softwareVersion) {
  // Code 14 gives 48; any other code gives 94 on firmware above 4 and 128 otherwise.
  if (programCapacityCode == 14) return 48;
  // Code 19 (and 0, which reads as 19): 29 programs on firmware above 4.
  return softwareVersion > 4 ? 94 : 128;
}

PlayoutPlan readPlayoutPlan(const RemuxRegisters& registers, ByteView tableBlock, unsigned capacity) {
  PlayoutPlan plan;
  // At most 128 remap slots are read, however large the capacity passed in.
  capacity = std::min(capacity, 128u);
  const auto usable = [](std::uint16_t in, std::uint16_t out) {
    // An entry is usable when its input side is nonzero and neither side is the null PID.
    return in != 0 && (in & 0x1FFF) != kNullPid && (out & 0x1FFF) != kNullPid;
  };
  for (unsigned i = 0; i < capacity; ++i) {
    // Each remap entry is four bytes: the input key, then the output PID.
    const std::uint16_t in = registers.le16(static_cast<std::uint16_t>(reg::kPidTable5200 + 4 * i));
    const std::uint16_t out = registers.le16(static_cast<std::uint16_t>(reg::kPidTable5200 + 4 * i + 2));
    // The first entry for an input PID wins, as in the module's lookup.
    if (usable(in, out)) plan.remap.emplace(in, static_cast<std::uint16_t>(out & 0x1FFF));
  }
  if (plan.remap.empty()) {
    // Nothing live: the module plays what its flash tables hold.
    for (unsigned i = 0; i < capacity; ++i) {
      const std::uint16_t in = registers.tableWord(0, i);
      const std::uint16_t out = registers.tableWord(1, i);
      // Table word rows 0 and 1 pair up as input and output, under the same first-entry-wins rule.
      if (usable(in, out)) plan.remap.emplace(in, static_cast<std::uint16_t>(out & 0x1FFF));
    }
  }
  // Up to two exclusion keys come from row 2; a zero word means no key.
  for (unsigned i = 0; i < 2; ++i)
    if (const std::uint16_t key = registers.tableWord(2, i); key != 0) plan.exclusionKeys.push_back(key);

  // A block too short for all records leaves the plan with only its remap and exclusion keys;
  // every other field keeps its default.
  if (tableBlock.size() < block::kRecords + block::kRecordSize * block::kRecordCount) return plan;
  plan.networkId = le16(tableBlock, block::kNetworkId);
  plan.transportStreamId = le16(tableBlock, block::kTransportStreamId);
  plan.controlDefaults = le16(tableBlock, block::kControlDefaults);
  const std::uint8_t tag = tableBlock[block::kDeliveryDescriptor];
  const std::size_t length = tableBlock[block::kDeliveryDescriptor + 1];
  // The delivery descriptor is copied only when its tag is nonzero and tag, length and body fit
  // the reserved space: length 11 needs 13 bytes.
  if (tag != 0 && length + 2 <= block::kDeliveryDescriptorSize)
    plan.deliveryDescriptor.assign(tableBlock.begin() + block::kDeliveryDescriptor,
                                   tableBlock.begin() + static_cast<std::ptrdiff_t>(block::kDeliveryDescriptor + 2 + length));

  const std::uint16_t limitRegister = registers.le16(reg::kRateLimit);
  const std::uint16_t limitInBlock = le16(tableBlock, block::kRateLimit);
  // The register wins over the block: register 0 with block 5000 gives 5000, and both zero fall
  // back to kUnprogrammedRateKbps.
  plan.rateKbps = limitRegister ? limitRegister : limitInBlock ? limitInBlock : kUnprogrammedRateKbps;

  for (unsigned r = 0; r < block::kRecordCount; ++r) {
    const ByteView rec = tableBlock.subspan(block::kRecords + block::kRecordSize * r, block::kRecordSize);
    PlayoutRecord record;
    record.row = r;
    record.programNumber = le16(rec, block::kProgramNumber);
    record.pmtPid = le16(rec, block::kPmtPid) & 0x1FFF;
    // Skipped rows keep their numbering, so record rows can have gaps.
    if (record.programNumber == 0 && record.pmtPid == 0) continue;  // an empty record
    // The name ends at the first zero byte or at kNameSize.
    for (std::size_t i = 0; i < block::kNameSize && rec[block::kName + i] != 0; ++i)
      record.name.push_back(static_cast<char>(rec[block::kName + i]));
    for (std::size_t p = 0; p < 2; ++p) {
      const std::size_t at = block::kPmtPackets + p * kTsPacketSize;
      // Up to two stored PMT packets are taken, stopping at the first slot that does not begin
      // with the sync byte.
      if (rec[at] != kTsSync) break;
      TsPacket packet;
      std::copy_n(rec.begin() + static_cast<std::ptrdiff_t>(at), kTsPacketSize, packet.begin());
      record.pmtPackets.push_back(packet);
    }
    record.inputProgram = le16(rec, block::kInputProgram);
    // Only the low three bits name the input, matching the key layout.
    record.input = static_cast<std::uint8_t>(rec[block::kInput] & 0x07);
    record.group = rec[block::kGroup];
    record.position = rec[block::kPosition];
    for (std::size_t k = 0; k < block::kMaxStreams; ++k) {
      const std::size_t at = block::kStreams + k * block::kStreamEntrySize;
      const std::uint16_t pid = le16(rec, at);
      const std::uint8_t kind = rec[at + 2];
      // A zero PID with a zero kind ends the list, while a null-PID entry is only skipped.
      if (pid == 0 && kind == 0) break;
      if ((pid & 0x1FFF) == kNullPid) continue;
      record.streams.push_back({static_cast<std::uint16_t>(pid & 0x1FFF), kind});
    }
    plan.records.push_back(std::move(record));
  }
  return plan;
}

std::vector<TsPacket> outputTablePackets(const PlayoutPlan& plan, std::uint8_t version) {
  std::vector<TsPacket> packets;
  // Each section is packetized with its own counter starting at 0.
  const auto add = [&](const Bytes& section, std::uint16_t pid) {
    std::uint8_t cc = 0;
    const auto ps = packetizeSection(section, pid, cc);
    packets.insert(packets.end(), ps.begin(), ps.end());
  };

  Bytes pat = sectionHead(kPatTableId, plan.transportStreamId, version);
  // Program number 0 in the PAT points to the NIT PID.
  putBe16(pat, 0);
  putBe16(pat, 0xE000 | kNitPid);
  for (const auto& r : plan.records) {
    putBe16(pat, r.programNumber);
    putBe16(pat, static_cast<std::uint16_t>(0xE000 | r.pmtPid));
  }
  add(finishSection(std::move(pat)), kPatPid);

  Bytes nit = sectionHead(kNitTableId, plan.networkId, version);
  // Byte 1 becomes 0xF0 instead of the head's 0xB0; finishSection keeps these four upper bits.
  nit[1] = 0xF0;
  putBe16(nit, 0xF000);  // no network descriptors
  // Service list descriptor; its length byte is patched once the services are appended.
  Bytes serviceList{0x41, 0};
  for (const auto& r : plan.records) {
    putBe16(serviceList, r.programNumber);
    serviceList.push_back(serviceType(r));
  }
  serviceList[1] = static_cast<std::uint8_t>(serviceList.size() - 2);
  Bytes descriptors = serviceList;
  descriptors.insert(descriptors.end(), plan.deliveryDescriptor.begin(), plan.deliveryDescriptor.end());
  // The loop length covers 6 fixed bytes plus the descriptors: one service and no delivery
  // descriptor gives 6 + 5 = 11.
  putBe16(nit, static_cast<std::uint16_t>(0xF000 | (6 + descriptors.size())));
  putBe16(nit, plan.transportStreamId);
  putBe16(nit, plan.networkId);
  putBe16(nit, static_cast<std::uint16_t>(0xF000 | descriptors.size()));
  nit.insert(nit.end(), descriptors.begin(), descriptors.end());
  add(finishSection(std::move(nit)), kNitPid);

  Bytes sdt = sectionHead(kSdtTableId, plan.transportStreamId, version);
  sdt[1] = 0xF0;
  putBe16(sdt, plan.networkId);  // original_network_id
  sdt.push_back(0xFF);
  for (const auto& r : plan.records) {
    putBe16(sdt, r.programNumber);
    sdt.push_back(0xFC);  // no EIT
    const Bytes descriptor = serviceDescriptor(serviceType(r), "", r.name);
    // Running status goes in the top bits and the descriptor loop length in the low bits, with
    // free_CA_mode left at 0.
    putBe16(sdt, static_cast<std::uint16_t>((kRunning << 13) | descriptor.size()));
    sdt.insert(sdt.end(), descriptor.begin(), descriptor.end());
  }
  add(finishSection(std::move(sdt)), kSdtPid);

  // PMT packets follow the SI tables, copied as stored with their own PIDs and counters.
  for (const auto& r : plan.records) packets.insert(packets.end(), r.pmtPackets.begin(), r.pmtPackets.end());
  return packets;
}

// The lookup spans every key, the continuity counters every output PID, and each input's schedule
// starts at time 0.
Playout::Playout(const std::vector<TsStream>& inputs, const InputSignals* signals)
    : inputs_(inputs),
      signals_(signals),
      lookup_(kKeySpace, kNoOutput),
      continuity_(0x2000, 0),
      nextInputTime_(inputs.size(), 0.0),
      nextInputPacket_(inputs.size(), 0) {}

void Playout::setPlan(const PlayoutPlan& plan) {
  // An identical plan returns early, so the version and tables stay as they are.
  if (hasPlan_ && plan == plan_) return;
  // The version advances only when a plan replaces another and wraps after 31.
  if (hasPlan_) version_ = static_cast<std::uint8_t>((version_ + 1) & 0x1F);
  plan_ = plan;
  hasPlan_ = true;
  // Order matters: decideExclusions uses the table count and the shift lookups that the two steps
  // before it set.
  tables_ = outputTablePackets(plan_, version_);
  setUpShift();
  decideExclusions();
}

void Playout::setUpShift() {
  std::vector<bool> recorded;  // stays empty when nothing is recorded
  const auto realInput = [&](unsigned tag) { return tag < inputs_.size(); };
  bool anyChannel = false;
  for (unsigned c = 1; c <= kShiftChannelCount; ++c) {
    ShiftPlay& ch = shift_[c - 1];
    ch.lookup.clear();
    // The delay is set even for a channel that ends up idle.
    ch.delay = plan_.shiftDelays[c - 1].seconds();
    // A tag that is a real input of this module carries that input, not a copy.
    if (plan_.shiftDelays[c - 1].sectors == 0 || realInput(shiftChannelTag(c))) continue;
    for (const auto& [key, out] : plan_.remap)
      if ((key >> 13) == shiftChannelTag(c)) {
        if (ch.lookup.empty()) ch.lookup.assign(0x2000, kNoOutput);
        ch.lookup[key & 0x1FFF] = out;
      }
    anyChannel |= !ch.lookup.empty();
  }
  // Packets are recorded only when some channel plays and the recording tag is not a real input.
  if (anyChannel && !realInput(kRecordingTag)) {
    for (const auto& [key, out] : plan_.remap) {
      if ((key >> 13) != kRecordingTag) continue;
      const std::uint16_t pid = key & 0x1FFF;
      // The recorded stream is the live one that leaves on the same output PID; failing that, the
      // first input whose stream of that PID is on air.
      std::optional<unsigned> from;
      for (unsigned i = 0; i < inputs_.size() && !from; ++i) {
        const auto live = plan_.remap.find(static_cast<std::uint16_t>((i << 13) | pid));
        if (live != plan_.remap.end() && live->second == out) from = i;
      }
      for (unsigned i = 0; i < inputs_.size() && !from; ++i)
        if (plan_.remap.count(static_cast<std::uint16_t>((i << 13) | pid))) from = i;
      if (!from) continue;
      if (recorded.empty()) recorded.assign(kKeySpace, false);
      recorded[(*from << 13) | pid] = true;
    }
  }
  if (recorded != recorded_) {
    // Another recording: what was recorded before is not what the channels now play.
    recordingBase_ += recording_.size();
    recording_.clear();
    recorded_ = std::move(recorded);
  }
  // No channel is left pointing before the oldest kept packet.
  for (ShiftPlay& ch : shift_) ch.next = std::max(ch.next, recordingBase_);
}

void Playout::playShift() {
  std::uint64_t keep = recordingBase_ + recording_.size();
  for (ShiftPlay& ch : shift_) {
    if (ch.lookup.empty()) continue;
    while (ch.next < recordingBase_ + recording_.size()) {
      const Recorded& r = recording_[static_cast<std::size_t>(ch.next - recordingBase_)];
      // Packets are in time order: one recorded at 2.0 s on a channel with a 0.752 s delay plays
      // once time_ reaches 2.752.
      if (r.time + ch.delay > time_) break;
      if (const std::uint16_t out = ch.lookup[r.pid]; out != kNoOutput) queue_.emplace_back(r.packet, out);
      ++ch.next;
    }
    // keep ends at the slowest active channel's position.
    keep = std::min(keep, ch.next);
  }
  // What every channel has played goes; beyond the bound the oldest goes anyway.
  while (!recording_.empty() && (recordingBase_ < keep || recording_.size() > kMaxRecordedPackets)) {
    for (const ShiftPlay& ch : shift_)
      if (!ch.lookup.empty() && ch.next <= recordingBase_) ++figures_.droppedRecorded;
    recording_.pop_front();
    ++recordingBase_;
  }
  for (ShiftPlay& ch : shift_) ch.next = std::max(ch.next, recordingBase_);
}

void Playout::decideExclusions() {
  // The lookup is rebuilt from scratch, so keys dropped by an earlier plan do not linger.
  std::fill(lookup_.begin(), lookup_.end(), kNoOutput);
  std::set<std::uint16_t> onAir;
  for (const auto& [key, out] : plan_.remap)
    if ((key >> 13) < inputs_.size()) onAir.insert(key);

  // All table packets once per repeat interval: 10 packets every 0.5 s would be 10 * 188 * 8 / 0.5
  // / 1000 = 30.08 kbit/s.
  const double tableKbps =
      static_cast<double>(tables_.size() * kTsPacketSize * 8) / kTableRepeatSeconds / 1000.0;
  // The delayed copies: what their channels play of the recording.
  double shiftKbps = 0;
  if (!recorded_.empty())
    for (const ShiftPlay& ch : shift_) {
      if (ch.lookup.empty()) continue;
      for (std::size_t i = 0; i < inputs_.size(); ++i) {
        // An input without a signal adds nothing to the shift rate, as in the live rate.
        if (signals_ && !signals_->present(static_cast<int>(i) + 1)) continue;
        std::vector<std::uint16_t> pids;
        for (std::uint16_t pid = 0; pid < 0x2000; ++pid)
          if (recorded_[(i << 13) | pid] && ch.lookup[pid] != kNoOutput) pids.push_back(pid);
        if (!pids.empty()) shiftKbps += inputs_[i].kbps(pids);
      }
    }
  // Recomputed after each exclusion from the keys that are still on air.
  const auto rate = [&] {
    std::vector<std::vector<std::uint16_t>> byInput(inputs_.size());
    for (std::uint16_t key : onAir) byInput[key >> 13].push_back(key & 0x1FFF);
    double kbps = tableKbps + shiftKbps;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (signals_ && !signals_->present(static_cast<int>(i) + 1)) continue;
      if (!byInput[i].empty()) kbps += inputs_[i].kbps(byInput[i]);
    }
    return kbps;
  };

  figures_.excluded.clear();
  figures_.contentKbps = rate();
  figures_.onAirKbps = figures_.contentKbps;
  std::set<unsigned> excludedRows;
  for (std::uint16_t key : plan_.exclusionKeys) {
    // Keys are applied in order and the loop stops as soon as the rate fits.
    if (figures_.onAirKbps <= plan_.rateKbps) break;
    const unsigned input = key >> 13;
    const std::uint16_t video = key & 0x1FFF;
    const PlayoutRecord* chosen = nullptr;
    for (const auto& r : plan_.records) {
      if (r.input != input || excludedRows.count(r.row)) continue;
      const auto v = r.videoPid();
      // A program is matched by its first video PID; a program without video matches a key whose
      // PID is the null PID.
      if ((v && *v == video) || (!v && video == kNullPid)) {
        chosen = &r;
        break;
      }
    }
    if (!chosen) continue;
    // The row is recorded so that a later key cannot pick the same program again.
    excludedRows.insert(chosen->row);
    // Streams that another program on air shares stay on air.
    std::set<std::uint16_t> kept;
    for (const auto& r : plan_.records)
      if (!excludedRows.count(r.row))
        for (std::uint16_t k : r.inputKeys()) kept.insert(k);
    for (std::uint16_t k : chosen->inputKeys())
      if (!kept.count(k)) onAir.erase(k);
    figures_.excluded.push_back(key);
    figures_.onAirKbps = rate();
  }
  // streamsKbps leaves out the tables but keeps the delayed copies.
  figures_.streamsKbps = figures_.onAirKbps - tableKbps;
  // Only the surviving keys get an output PID.
  for (std::uint16_t key : onAir) lookup_[key] = plan_.remap.at(key);
}

void Playout::emit(const TsPacket& packet, std::uint16_t pid, Bytes& out) {
  const std::size_t at = out.size();
  out.insert(out.end(), packet.begin(), packet.end());
  // The PID is replaced while the top three flag bits of byte 1 are kept.
  out[at + 1] = static_cast<std::uint8_t>((out[at + 1] & 0xE0) | ((pid >> 8) & 0x1F));
  out[at + 2] = static_cast<std::uint8_t>(pid);
  if (pid != kNullPid && (out[at + 3] & 0x10)) {  // a payload: the counter advances
    // Each output PID has its own counter, shared by live, delayed and table packets.
    std::uint8_t& cc = continuity_[pid & 0x1FFF];
    out[at + 3] = static_cast<std::uint8_t>((out[at + 3] & 0xF0) | cc);
    cc = static_cast<std::uint8_t>((cc + 1) & 0x0F);
  }
  ++figures_.packets;
}

void Playout::queueTables() {
  for (const auto& p : tables_) queue_.emplace_back(p, packetPidOf(p));
}

void Playout::play(double seconds, Bytes& out) {
  if (!hasPlan_) setPlan(PlayoutPlan{});
  // A null packet: PID 0x1FFF, payload only, filled with 0xFF.
  static const TsPacket kNull = [] {
    TsPacket p{};
    p.fill(0xFF);
    p[0] = kTsSync;
    p[1] = 0x1F;
    p[2] = 0xFF;
    p[3] = 0x10;
    return p;
  }();
  // One slot per packet at the plan's rate: 188 * 8 / 6,000,000 ≈ 0.25 ms at 6000 kbit/s; max(1u,
  // ...) keeps a rate of 0 from dividing by zero.
  const double slot = static_cast<double>(kTsPacketSize * 8) / (std::max(1u, plan_.rateKbps) * 1000.0);
  const double end = time_ + seconds;
  out.reserve(out.size() + static_cast<std::size_t>(seconds / slot + 1) * kTsPacketSize);
  // A slot is played only if more than half of it lies before the end.
  while (time_ + slot / 2 < end) {
    if (time_ >= nextTables_) {
      // Tables join the back of the queue, behind content that is already waiting.
      queueTables();
      nextTables_ += kTableRepeatSeconds;
    }
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const TsStream& in = inputs_[i];
      if (in.packets.empty() || in.cycleSeconds <= 0) continue;
      // Packets are spread evenly over the cycle: 1000 packets in 2 s come every 2 ms.
      const double period = in.cycleSeconds / static_cast<double>(in.packets.size());
      const bool live = !signals_ || signals_->present(static_cast<int>(i) + 1);
      // Every packet that is now due is taken, and the stream advances even without a signal, so
      // its position keeps running.
      while (nextInputTime_[i] <= time_) {
        const TsPacket& p = in.packets[nextInputPacket_[i]];
        if (live) {
          const std::uint16_t output = lookup_[(i << 13) | packetPidOf(p)];
          if (output != kNoOutput) queue_.emplace_back(p, output);
          if (!recorded_.empty() && recorded_[(i << 13) | packetPidOf(p)]) {
            recording_.push_back({nextInputTime_[i], packetPidOf(p), p});
            ++figures_.recordedPackets;
          }
        }
        nextInputPacket_[i] = (nextInputPacket_[i] + 1) % in.packets.size();
        nextInputTime_[i] += period;
      }
    }
    playShift();
    // Beyond kMaxQueuedPackets waiting, the oldest are dropped and counted as lost.
    while (queue_.size() - queueHead_ > kMaxQueuedPackets) {
      ++queueHead_;
      ++figures_.lostPackets;
    }
    if (queueHead_ < queue_.size()) {
      emit(queue_[queueHead_].first, queue_[queueHead_].second, out);
      ++queueHead_;
    } else {
      // Exactly one packet goes out per slot, so the output keeps a constant rate.
      emit(kNull, kNullPid, out);
      ++figures_.nullPackets;
    }
    // An empty queue resets; a long consumed prefix is erased so the vector does not keep growing.
    if (queueHead_ == queue_.size()) {
      queue_.clear();
      queueHead_ = 0;
    } else if (queueHead_ > kMaxQueuedPackets) {
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_));
      queueHead_ = 0;
    }
    time_ += slot;
  }
}

}  // namespace orv::sim
