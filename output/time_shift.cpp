/*
 * Reads and decodes the flash card's register, turns a program's bitrate text into a rate class
 * and a channel rate, and converts delays between seconds, hours:minutes:seconds and card sectors.
 * A TimeShift is used in order: open picks the program and works out the longest delay,
 * toggleChannel and validateTime set each channel's delay, and addToStream commits the program and
 * its ticked channels. buildShiftPrograms then appends one delayed copy per committed channel to a
 * built output, with its own number, PMT PID, stream PIDs, name and PMT record. programming and
 * delayBytes hand the recording program and the 4-byte-per-channel delay table to the module, and
 * writeShiftDelays sends that table.
 */
#include "output/time_shift.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include <map>

#include "psi/hex4.h"
#include "psi/section.h"
#include "psi/sdt_writer.h"

namespace orv::output {

// The four register bytes are read little-endian: bit 7 of byte 3 says a card is present, and the
// sector count takes 26 bits, with the low two bits of byte 3 as bits 24 and 25. Fewer than four
// bytes give a default card.
FlashCard decodeFlashCard(ByteView bytes) {
  FlashCard card;
  if (bytes.size() < 4) return card;
  card.present = (bytes[3] & 0x80) != 0;
  card.sectors = (static_cast<std::uint32_t>(bytes[3] & 3) << 24) | (static_cast<std::uint32_t>(bytes[2]) << 16) |
                 (static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[0];
  return card;
}

// Only a done read decodes a card. Each failure code listed below reports its own message text as
// information, other codes report nothing, and every non-done path returns the card left at its
// default.
CardRead readFlashCard(RemuxCommands& commands, Reporter& reporter) {
  CardRead result;
  // The command set repeats a read that is accepted or busy (codes 1 and 2) on its own, with its
  // pause, within its bound.
  const RegisterRead read = commands.readRegisters(kFlashCardRegister, 4);
  result.code = read.code;
  int text = 0;
  switch (read.code) {
    case remux_code::kDone: result.card = decodeFlashCard(read.bytes); return result;
    case remux_code::kDeviceFailure: text = 14; break;
    case remux_code::kWrongFormat: text = 15; break;
    case remux_code::kCommandFailed: text = 16; break;
    case remux_code::kNotConnected: text = 18; break;
    case remux_code::kTimeOut: text = 17; break;
    default: break;
  }
  if (text != 0) reporter.reportMessage(shift_msg::kReadingDensity, text, MessageKind::Information);
  return result;  // no card
}

// Rounds a decimal text up to a whole number, allowing spaces on both sides: " 3.5 " gives 4.
// Empty, non-numeric, trailing-garbage, infinite or NaN text, and any value beyond 1e12 in size,
// give 0.
long long ceilRate(const std::string& bitrate) {
  const char* begin = bitrate.c_str();
  while (*begin == ' ') ++begin;
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(value)) return 0;
  while (*end == ' ') ++end;
  if (*end != '\0') return 0;
  if (value > 1e12 || value < -1e12) return 0;
  return static_cast<long long>(std::ceil(value));
}

int rateClassOf(const std::string& bitrate) {
  const long long c = ceilRate(bitrate);
  // Values outside 1..12 skip the table and are passed on, clamped to a million either way: "20"
  // gives class 20, "-3" gives -3, and unparsable text gives 0.
  if (c <= 0 || c > 12) return static_cast<int>(std::clamp<long long>(c, -1'000'000, 1'000'000));
  // Indexed by the rounded-up rate: "3.5" rounds to 4 and gives class 1.
  static constexpr int kClass[13] = {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 8};
  return kClass[c];
}

// The channel rate is (class + 4) Mbit/s, so class 1 gives 5,000,000, as the playout test expects.
std::uint64_t channelRateOf(int rateClass) {
  // A rate far off the table still gives a positive rate, so no division by zero follows.
  const long long r = static_cast<long long>(rateClass) + 4;
  return r > 0 ? static_cast<std::uint64_t>(r) * 1'000'000ULL : 1'000'000ULL;
}

// The class goes in bits 2 and up, so that delayBytes can OR it with sector bits 24 and 25 in the
// same byte: class 1 gives 0x04.
std::uint8_t classByteOf(int rateClass) { return static_cast<std::uint8_t>(rateClass << 2); }

// Rounds down. A zero rate gives 0 rather than dividing by zero, and the result is capped at the
// 32-bit maximum.
std::uint32_t maxDelaySeconds(std::uint64_t cardSectors, std::uint64_t channelRate) {
  if (channelRate == 0) return 0;
  const std::uint64_t seconds = cardSectors * kBytesPerSectorRate / channelRate;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, 0xFFFFFFFFULL));
}

// Rounds down, so a delay always asks for no more sectors than its exact share of the rate.
std::uint64_t sectorsFor(unsigned hours, unsigned minutes, unsigned seconds, std::uint64_t channelRate) {
  const std::uint64_t total = 3600ULL * hours + 60ULL * minutes + seconds;
  return total * channelRate / kBytesPerSectorRate;
}

// Pads single digits only: 5 gives "05", while 123 stays "123".
std::string twoDigits(unsigned value) {
  std::string s = std::to_string(value);
  return s.size() < 2 ? "0" + s : s;
}

std::string TimeDelay::text() const { return texts[0] + ":" + texts[1] + ":" + texts[2]; }

TimeDelay delayOf(std::uint32_t seconds) {
  TimeDelay d;
  // For 3725 seconds: h = 1, m = (3725 - 3600) / 60 = 2, s = 5, and the text is "01:02:05".
  const std::uint32_t h = seconds / 3600, m = (seconds - 3600 * h) / 60, s = seconds % 60;
  // The byte fields hold the hours of any card up to 255; the text keeps the whole figure.
  d.hours = static_cast<std::uint8_t>(std::min<std::uint32_t>(h, 255));
  d.minutes = static_cast<std::uint8_t>(m);
  d.seconds = static_cast<std::uint8_t>(s);
  d.texts = {twoDigits(h), twoDigits(m), twoDigits(s)};
  return d;
}

// cancel clears every channel first. source_ and inUse_ are reset, so buildShiftPrograms adds
// nothing until addToStream runs again. The rate class and the channel rate must be set before the
// longest delay, which is derived from them.
void TimeShift::open(const OutputProgram& program, std::uint64_t cardSectors) {
  cancel();
  selected_ = keyOf(program);
  source_.reset();
  inUse_ = false;
  cardSectors_ = cardSectors;
  rateClass_ = rateClassOf(program.bitrate);
  channelRate_ = channelRateOf(rateClass_);
  maxDelay_ = delayOf(maxDelaySeconds(cardSectors_, channelRate_));
}

// Channel numbers outside 1..kShiftChannels are ignored. Ticking a channel gives it the longest
// delay, with sectors worked out again from the byte fields (so from hours capped at 255) and
// never more than the card holds. Unticking zeroes the channel.
void TimeShift::toggleChannel(int c, bool on) {
  if (c < 1 || c > kShiftChannels) return;
  const auto i = static_cast<std::size_t>(c - 1);
  flags_[i] = on;
  TimeDelay& d = channels_[i];
  if (on) {
    d.hours = maxDelay_.hours;
    d.minutes = maxDelay_.minutes;
    d.seconds = maxDelay_.seconds;
    d.texts = maxDelay_.texts;
    d.sectors = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sectorsFor(d.hours, d.minutes, d.seconds, channelRate_), cardSectors_));
  } else {
    d.hours = d.minutes = d.seconds = 0;
    d.texts = {"00", "00", "00"};
    d.sectors = 0;
  }
}

namespace {
// Takes one to three decimal digits below 255: "254" passes, while "255", "", " 1", "+1" and "-1"
// are refused.
std::optional<unsigned> fieldValue(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v >= 255) return std::nullopt;
  return v;
}
}  // namespace

// A channel number out of range returns the check as it was built by default. On a bad field, or a
// delay needing more sectors than the card has, the channel stays as it was and restored carries
// its earlier texts. A delay that exactly fills the card is accepted.
TimeCheck TimeShift::validateTime(int c, const std::array<std::string, 3>& texts, bool russian) {
  TimeCheck check;
  if (c < 1 || c > kShiftChannels) return check;
  TimeDelay& d = channels_[static_cast<std::size_t>(c - 1)];
  const auto h = fieldValue(texts[0]), m = fieldValue(texts[1]), s = fieldValue(texts[2]);
  std::uint64_t sectors = 0;
  if (h && m && s) sectors = sectorsFor(*h, *m, *s, channelRate_);
  if (!h || !m || !s || sectors > cardSectors_) {
    check.message = std::string(russian ? kTimeInputRussian : kTimeInputEnglish) + texts[0] + ":" + texts[1] + ":" +
                    texts[2] + "\n";
    check.restored = d.texts;
    return check;
  }
  d.hours = static_cast<std::uint8_t>(*h);
  d.minutes = static_cast<std::uint8_t>(*m);
  d.seconds = static_cast<std::uint8_t>(*s);
  d.sectors = static_cast<std::uint32_t>(sectors);  // at most the card's 26-bit capacity
  d.texts = texts;
  check.accepted = true;
  check.restored = texts;
  return check;
}

bool TimeShift::addToStream() {
  // With nothing ticked, an earlier commit (source_ set) still counts as success, and otherwise
  // the call fails.
  const bool any = std::any_of(flags_.begin(), flags_.end(), [](bool f) { return f; });
  if (!any) {
    if (source_) return true;  // the copies of an earlier "add" stay
    return false;
  }
  source_ = selected_;
  sourceChannels_ = flags_;
  inUse_ = true;
  copiesPresent_ = true;
  // A channel ticked with 00:00:00 still gets a copy, but it is not enabled, so delayBytes leaves
  // its four bytes zero.
  for (TimeDelay& d : channels_) d.enabled = d.sectors != 0;
  return true;
}

// Clears the ticks and delays only. A committed source_ and sourceChannels_ stay as they were.
void TimeShift::cancel() {
  for (int c = 1; c <= kShiftChannels; ++c) toggleChannel(c, false);
}

namespace {

// PIDs the output uses already (streams, PCRs, PMTs, the OTA linkage).
std::set<std::uint16_t> usedPids(const OutputModel& model) {
  std::set<std::uint16_t> used;
  for (const OutputProgram& p : model.rows) {
    used.insert(p.pmtPid);
    used.insert(p.pcrPidOut);
    for (const OutputStream& s : p.streams) used.insert(s.pidOut);
    // The linkage PID is shared by every OTA program, and the set keeps it once.
    if (p.ota()) used.insert(model.otaLinkagePid);
  }
  return used;
}

// A working copy of one PID block: each position starts where the builder's block starts, and each
// use takes the next value that the output does not use.
class WorkingBlock {
 public:
  WorkingBlock(std::uint16_t base, std::size_t entries, std::set<std::uint16_t>& used)
      : base_(base), entries_(entries), used_(used) {}
  // The first use of a position starts at base + 16 * position, or at 0x1C00 for a position
  // outside the block: freeBlock's position 2 starts at 0x1820. Later uses carry on from there.
  // The scan skips PIDs up to 0x1F and PIDs already used, wraps from just below kNoPid back to
  // 0x20, and gives kNoPid after 0x2000 tries. Because all blocks share one used set, no two picks
  // collide.
  std::uint16_t take(int position) {
    std::uint16_t& next = next_[position];
    if (next == 0) {
      next = position >= 0 && static_cast<std::size_t>(position) < entries_
                 ? static_cast<std::uint16_t>(base_ + 16 * position)
                 : static_cast<std::uint16_t>(0x1C00);
    }
    for (int n = 0; n < 0x2000; ++n) {
      const std::uint16_t pid = next;
      next = static_cast<std::uint16_t>(next + 1 >= kNoPid ? 0x20 : next + 1);
      if (pid > 0x1F && pid < kNoPid && !used_.count(pid)) {
        used_.insert(pid);
        return pid;
      }
    }
    return kNoPid;
  }

 private:
  std::uint16_t base_;
  std::size_t entries_;
  std::set<std::uint16_t>& used_;
  std::map<int, std::uint16_t> next_;
};

// Counts up from wanted, skipping 0 and numbers in use and wrapping past 0xFFFF. After 65536 steps
// it returns wherever it stopped.
std::uint16_t nextFreeNumber(std::uint16_t wanted, const std::set<std::uint16_t>& used) {
  std::uint16_t n = wanted;
  for (int i = 0; i < 0x10000 && (n == 0 || used.count(n)); ++i) n = static_cast<std::uint16_t>(n + 1);
  return n;
}

}  // namespace

bool TimeShift::buildShiftPrograms(BuiltOutput& built, std::string* error) {
  const auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  // Cleared before any early return, so a failure or an unused shift leaves programming() with no
  // recording.
  copyCount_ = 0;
  recording_.reset();
  if (!inUse_ || !source_) return true;
  OutputModel& model = built.model;
  // The builder's model never holds copies; a model written before (with copies) is cut back to
  // its real programs.
  const auto realEnd = std::find_if(model.rows.begin(), model.rows.end(),
                                    [](const OutputProgram& p) { return p.shiftChannel != 0; });
  const std::size_t realRows = static_cast<std::size_t>(realEnd - model.rows.begin());

  std::optional<std::size_t> sourceRow;
  for (std::size_t r = 0; r < realRows; ++r)
    if (keyOf(model.rows[r]) == *source_) {
      sourceRow = r;
      break;
    }
  if (!sourceRow) return fail("The time-shift program " + psi::hex4(source_->inputProgramNumber) + " of input " +
                              std::to_string(source_->input + 1) + " is not in the output");

  int wanted = 0;
  for (int c = 0; c < kShiftChannels; ++c)
    if (sourceChannels_[static_cast<std::size_t>(c)]) ++wanted;
  // Checked before anything changes, so an output with too many programs is left as it was.
  if (realRows + static_cast<std::size_t>(wanted) > TableBlock::kRecords)
    return fail("The delayed copies do not fit: " + std::to_string(realRows + static_cast<std::size_t>(wanted)) +
                " programs, the table block holds " + std::to_string(TableBlock::kRecords));

  // All the work is done on copies of the model and the block, and built is replaced only at the
  // end, once every copy and table has been built.
  OutputModel work = model;
  work.rows.resize(realRows);
  TableBlock block = built.block;
  // Records past the real programs are emptied, so PMTs of copies from an earlier build do not
  // linger.
  for (std::size_t r = realRows; r < TableBlock::kRecords; ++r) block.setPmtPackets(r, {});

  const OutputProgram source = work.rows[*sourceRow];
  recording_ = source;
  recording_->input = kRecordingInput;

  // Streams whose output PID the source shares with an earlier row.
  const auto sharedEarlier = [&](const OutputStream& s) {
    for (std::size_t r = 0; r < *sourceRow; ++r)
      for (const OutputStream& e : work.rows[r].streams)
        if (e.pidOut == s.pidOut && s.pidOut != kNoPid) return true;
    return false;
  };

  // The number of the last unscrambled real program, or -1 when every program is scrambled.
  // Unscrambled copies are numbered from it.
  int lastFree = -1;
  for (std::size_t r = realRows; r-- > 0;)
    if (!work.rows[r].scrambled) {
      lastFree = work.rows[r].programNumber;
      break;
    }

  std::set<std::uint16_t> numbers, pmts;
  for (const OutputProgram& p : work.rows) numbers.insert(p.programNumber), pmts.insert(p.pmtPid);
  std::set<std::uint16_t> used = usedPids(work);
  // The three blocks and the PMT choice below all draw from and mark one set of used PIDs.
  WorkingBlock scrambledBlock(0x1000, 8, used), freeBlock(0x1800, 31, used), pcrBlock(0x111, 31, used);

  // The slot counted from zero, used in the number of scrambled copies.
  const int s = work.slot - 1;
  int k = 0;
  for (int c = 1; c <= kShiftChannels; ++c) {
    if (!sourceChannels_[static_cast<std::size_t>(c - 1)]) continue;
    const std::size_t j = realRows + static_cast<std::size_t>(k);
    OutputProgram copy = source;
    copy.group = source.group + k + 1;
    copy.shiftChannel = c;
    copy.shiftDelay = channels_[static_cast<std::size_t>(c - 1)].text();
    copy.input = c + 1;

    // Unscrambled: the last free number plus the copy's record. With two real programs and 0x0101
    // the last free one, the first copy wants 0x0103. Scrambled: 0xFFF + 64 per slot + 8 per
    // position + the copy's group. nextFreeNumber then moves past any number already taken.
    long long formula = source.scrambled ? 0xFFF + 64LL * s + 8LL * source.position + copy.group
                                         : static_cast<long long>(lastFree) + static_cast<long long>(j);
    const auto wantedNumber = static_cast<std::uint16_t>(formula < 0 ? 0 : formula & 0xFFFF);
    copy.programNumber = nextFreeNumber(wantedNumber, numbers);
    numbers.insert(copy.programNumber);
    // The PMT PID starts at the copy's record index past kFirstPmtPid and moves up past every PID
    // in use.
    std::uint16_t pmt = static_cast<std::uint16_t>(kFirstPmtPid + j);
    while (pmts.count(pmt) || used.count(pmt)) ++pmt;
    copy.pmtPid = pmt;
    pmts.insert(pmt);
    used.insert(pmt);

    // Output PIDs of the copy's own streams; kept streams stay on the live pair.
    for (std::size_t i = 0; i < copy.streams.size(); ++i) {
      OutputStream& o = copy.streams[i];
      const OutputStream& src = source.streams[i];
      o.liveInput = -1;
      // A stream with no input PID has no output PID in the copy either.
      if ((src.pidIn & 0x1FFF) == kNoPid) {
        o.pidOut = kNoPid;
        continue;
      }
      // User and OTA streams, scrambled audio already carried by an earlier row, and PES already
      // carried by an earlier row stay on the source's PID and note their live input. Every other
      // stream takes a new PID from the scrambled or the free block at the source's position.
      const bool keep = o.kind == StreamKind::User || o.kind == StreamKind::Ota ||
                        (o.kind == StreamKind::Audio && source.scrambled && sharedEarlier(src)) ||
                        (o.kind == StreamKind::Pes && sharedEarlier(src));
      if (keep) {
        o.pidOut = src.pidOut;
        o.liveInput = streamInput(source, src);
        continue;
      }
      WorkingBlock& b = source.scrambled ? scrambledBlock : freeBlock;
      o.pidOut = b.take(source.position);
    }
    // The PCR.
    copy.pcrLiveInput = -1;
    copy.pcrOnStream = false;
    if ((source.pcrPidIn & 0x1FFF) == kNoPid) {
      copy.pcrPidOut = kNoPid;
    } else {
      // The copy's stream with the source's PCR PID as input, if it is video, audio or PES and on
      // air, carries the PCR. Otherwise the PCR gets its own PID from the PCR block.
      const OutputStream* carrier = nullptr;
      for (const OutputStream& o : copy.streams)
        if (o.pidIn == source.pcrPidIn && o.pidOut != kNoPid &&
            (o.kind == StreamKind::Video || o.kind == StreamKind::Audio || o.kind == StreamKind::Pes)) {
          carrier = &o;
          break;
        }
      if (carrier) {
        copy.pcrPidOut = carrier->pidOut;
        copy.pcrOnStream = true;
        copy.pcrLiveInput = carrier->liveInput;
      } else {
        copy.pcrPidOut = pcrBlock.take(source.position);
      }
    }

    // The name: channel + "+" + the source's, at most 20 characters.
    const std::string prefix = std::to_string(c) + "+";
    copy.serviceName = prefix + source.serviceName;
    copy.serviceNameBytes.assign(prefix.begin(), prefix.end());
    copy.serviceNameBytes.insert(copy.serviceNameBytes.end(), source.serviceNameBytes.begin(),
                                 source.serviceNameBytes.end());
    // The bytes are cut at exactly 20. The shown text instead backs up while byte 20 is a UTF-8
    // continuation byte, so no character is split.
    if (copy.serviceNameBytes.size() > 20) copy.serviceNameBytes.resize(20);
    if (copy.serviceName.size() > 20) {
      // Cut on a character boundary of the shown text.
      std::size_t n = 20;
      while (n > 0 && (static_cast<unsigned char>(copy.serviceName[n]) & 0xC0) == 0x80) --n;
      copy.serviceName.resize(n);
    }
    // The SDT's service_descriptor carries the copy's name; the other descriptors stay.
    {
      const std::string_view provider(reinterpret_cast<const char*>(source.providerNameBytes.data()),
                                      source.providerNameBytes.size());
      const std::string_view name(reinterpret_cast<const char*>(copy.serviceNameBytes.data()),
                                  copy.serviceNameBytes.size());
      Bytes loop;
      if (auto d = psi::serviceDescriptor(copy.serviceType, provider, name)) loop = *d;
      const Bytes& old = source.sdtDescriptors;
      // Walks tag-length descriptors and stops at the first one that runs past the end. Every
      // descriptor except a service descriptor is kept, after the new one. If the new descriptor
      // cannot be made, the loop starts empty.
      for (std::size_t at = 0; at + 2 <= old.size() && at + 2 + old[at + 1] <= old.size(); at += 2 + old[at + 1])
        if (old[at] != psi::kTagService) loop.insert(loop.end(), old.begin() + static_cast<std::ptrdiff_t>(at),
                                                     old.begin() + static_cast<std::ptrdiff_t>(at + 2 + old[at + 1]));
      copy.sdtDescriptors = std::move(loop);
    }

    if (!rebuildPmt(copy)) return fail("The PMT of the delayed copy " + copy.serviceName + " cannot be built");
    // The copy's PMT goes in record j, directly after the real programs and any earlier copies.
    if (!block.setPmtPackets(j, copy.pmtPackets))
      return fail("The PMT of the delayed copy " + copy.serviceName + " does not fit its record");
    work.rows.push_back(std::move(copy));
    ++k;
  }
  if (!buildPatSdtNit(work)) return fail("The output tables with the delayed copies cannot be built");

  // Reached only when every copy and the PAT, SDT and NIT have been built, so the model, the block
  // and the preview change together.
  model = std::move(work);
  built.block = block;
  built.preview = previewTree(model);
  copyCount_ = k;
  return true;
}

// Four bytes per channel hold the sector count big-endian, with the class byte ORed into the top
// one: 0x0001F4 sectors at class 1 give 04 00 01 F4. A channel that is disabled or not committed,
// or any channel when no copy was built, stays zero.
std::array<std::uint8_t, kDelayTableSize> TimeShift::delayBytes() const {
  std::array<std::uint8_t, kDelayTableSize> bytes{};
  const std::uint8_t classByte = classByteOf(rateClass_);
  for (std::size_t c = 0; c < kShiftChannels; ++c) {
    const TimeDelay& d = channels_[c];
    if (!d.enabled || !sourceChannels_[c] || !inUse_ || copyCount_ == 0) continue;
    bytes[4 * c] = static_cast<std::uint8_t>((d.sectors >> 24) | classByte);
    bytes[4 * c + 1] = static_cast<std::uint8_t>(d.sectors >> 16);
    bytes[4 * c + 2] = static_cast<std::uint8_t>(d.sectors >> 8);
    bytes[4 * c + 3] = static_cast<std::uint8_t>(d.sectors);
  }
  return bytes;
}

ShiftProgramming TimeShift::programming() const {
  ShiftProgramming p;
  // The recording program is handed on only when copies were built, while the delay table always
  // goes with it.
  if (copyCount_ > 0) p.recording = recording_;
  p.delays = delayBytes();
  return p;
}

// Returns the code that writeDelayTable gives back.
int writeShiftDelays(RemuxCommands& commands, const std::array<std::uint8_t, kDelayTableSize>& delays) {
  // The command set reports its own failures.
  return commands.writeDelayTable(0, 0, 0, ByteView(delays.data(), delays.size()));
}

}  // namespace orv::output
