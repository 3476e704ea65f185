#include "sim/chassis/ts_input.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace orv::sim {

namespace {

constexpr std::uint16_t kPatPid = 0x0000;
constexpr std::uint16_t kSdtPid = 0x0011;
constexpr std::uint8_t kPatTableId = 0x00;
constexpr std::uint8_t kPmtTableId = 0x02;
constexpr std::uint8_t kSdtActualTableId = 0x42;
constexpr std::uint8_t kBatTableId = 0x4A;
constexpr std::uint16_t kBouquetId = 1;
constexpr std::uint8_t kBouquetNameTag = 0x47;
constexpr std::uint8_t kServiceListTag = 0x41;
constexpr double kPcrClock = 27'000'000.0;
constexpr std::size_t kPacketPayload = kTsPacketSize - 4;
constexpr std::size_t kBitsPerPacket = kTsPacketSize * 8;

void appendBe16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void appendText(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

void appendDescriptor(Bytes& b, std::uint8_t tag, const Bytes& body) {
  b.push_back(tag);
  b.push_back(static_cast<std::uint8_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
}

// Fills in section_length (from the bytes so far plus the CRC to come) and appends the CRC.
Bytes finishSection(Bytes s) {
  const std::size_t sectionLength = s.size() - 3 + 4;
  s[1] = static_cast<std::uint8_t>((s[1] & 0xF0) | ((sectionLength >> 8) & 0x0F));
  s[2] = static_cast<std::uint8_t>(sectionLength);
  const std::uint32_t crc = sectionCrc32(s);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(crc >> shift));
  return s;
}

// table_id, syntax indicator with reserved bits and a length to come, table_id_extension,
// version 0 current, section numbers.
Bytes longSectionHeader(std::uint8_t tableId, std::uint16_t extension, std::uint8_t section, std::uint8_t last) {
  Bytes s{tableId, 0xB0, 0x00};
  appendBe16(s, extension);
  s.push_back(0xC1);  // reserved, version_number 0, current_next_indicator 1
  s.push_back(section);
  s.push_back(last);
  return s;
}

TsPacket emptyPacket(std::uint16_t pid, bool unitStart, std::uint8_t continuity) {
  TsPacket p;
  p.fill(0xFF);
  p[0] = kTsSync;
  p[1] = static_cast<std::uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<std::uint8_t>(pid);
  p[3] = static_cast<std::uint8_t>(0x10 | (continuity & 0x0F));
  return p;
}

std::uint16_t packetPid(const TsPacket& p) { return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

std::uint8_t pesStreamId(std::uint8_t streamType) {
  switch (streamType) {
    case 0x01: case 0x02: case 0x1B: case 0x11: return 0xE0;
    case 0x03: case 0x04: case 0x0F: return 0xC0;
    default: return 0xBD;
  }
}

// An ES packet: a PES start in the first one of a cycle, an adaptation field with a PCR where
// asked, the rest stuffing.
TsPacket esPacket(std::uint16_t pid, std::uint8_t streamType, std::uint8_t continuity, bool pesStart,
                  std::optional<std::uint64_t> pcr) {
  TsPacket p = emptyPacket(pid, pesStart, continuity);
  std::size_t at = 4;
  if (pcr) {
    p[3] = static_cast<std::uint8_t>(0x30 | (continuity & 0x0F));
    p[4] = 7;     // adaptation_field_length
    p[5] = 0x10;  // PCR_flag
    const std::uint64_t base = *pcr / 300;
    const std::uint64_t ext = *pcr % 300;
    p[6] = static_cast<std::uint8_t>(base >> 25);
    p[7] = static_cast<std::uint8_t>(base >> 17);
    p[8] = static_cast<std::uint8_t>(base >> 9);
    p[9] = static_cast<std::uint8_t>(base >> 1);
    p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    p[11] = static_cast<std::uint8_t>(ext);
    at = 12;
  }
  if (pesStart) {
    const std::uint8_t header[] = {0x00, 0x00, 0x01, pesStreamId(streamType), 0x00, 0x00, 0x80, 0x00, 0x00};
    std::copy(std::begin(header), std::end(header), p.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return p;
}

std::optional<std::uint64_t> readPcr(const TsPacket& p) {
  const int afc = (p[3] >> 4) & 3;
  if (afc != 2 && afc != 3) return std::nullopt;
  if (p[4] < 7 || !(p[5] & 0x10)) return std::nullopt;
  const std::uint64_t base = (static_cast<std::uint64_t>(p[6]) << 25) | (static_cast<std::uint64_t>(p[7]) << 17) |
                             (static_cast<std::uint64_t>(p[8]) << 9) | (static_cast<std::uint64_t>(p[9]) << 1) |
                             (p[10] >> 7);
  const std::uint64_t ext = (static_cast<std::uint64_t>(p[10] & 1) << 8) | p[11];
  return base * 300 + ext;
}

}  // namespace

std::uint32_t sectionCrc32(ByteView bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((byte >> bit) & 1) != 0;
      const bool top = (crc & 0x80000000u) != 0;
      crc <<= 1;
      if (in != top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

Bytes iso639Descriptor(const std::string& language, std::uint8_t audioType) {
  Bytes body;
  appendText(body, language.substr(0, 3));
  body.push_back(audioType);
  Bytes d;
  appendDescriptor(d, 0x0A, body);
  return d;
}

Bytes teletextDescriptor(const std::string& language, std::uint8_t type, std::uint8_t magazine, std::uint8_t page) {
  Bytes body;
  appendText(body, language.substr(0, 3));
  body.push_back(static_cast<std::uint8_t>((type << 3) | (magazine & 7)));
  body.push_back(page);
  Bytes d;
  appendDescriptor(d, 0x56, body);
  return d;
}

Bytes subtitlingDescriptor(const std::string& language, std::uint16_t compositionPage, std::uint16_t ancillaryPage) {
  Bytes body;
  appendText(body, language.substr(0, 3));
  body.push_back(0x10);  // DVB subtitles, normal
  appendBe16(body, compositionPage);
  appendBe16(body, ancillaryPage);
  Bytes d;
  appendDescriptor(d, 0x59, body);
  return d;
}

Bytes serviceDescriptor(std::uint8_t serviceType, const std::string& provider, const std::string& name) {
  Bytes body{serviceType, static_cast<std::uint8_t>(provider.size())};
  appendText(body, provider);
  body.push_back(static_cast<std::uint8_t>(name.size()));
  appendText(body, name);
  Bytes d;
  appendDescriptor(d, 0x48, body);
  return d;
}

Bytes buildPatSection(const StreamDescription& stream) {
  Bytes s = longSectionHeader(kPatTableId, stream.transportStreamId, 0, 0);
  // A network entry first, as broadcast PATs carry one.
  appendBe16(s, 0);
  appendBe16(s, 0xE000 | 0x0010);
  for (const auto& p : stream.programs) {
    appendBe16(s, p.number);
    appendBe16(s, static_cast<std::uint16_t>(0xE000 | p.pmtPid));
  }
  return finishSection(std::move(s));
}

std::vector<Bytes> buildSdtSections(const StreamDescription& stream) {
  std::vector<Bytes> sections;
  if (!stream.withSdt) return sections;
  const int count = std::max(1, stream.sdtSections);
  const std::size_t perSection = (stream.programs.size() + static_cast<std::size_t>(count) - 1) / static_cast<std::size_t>(count);
  for (int k = 0; k < count; ++k) {
    Bytes s = longSectionHeader(kSdtActualTableId, stream.transportStreamId, static_cast<std::uint8_t>(k),
                                static_cast<std::uint8_t>(count - 1));
    appendBe16(s, stream.originalNetworkId);
    s.push_back(0xFF);  // reserved_future_use
    for (std::size_t i = static_cast<std::size_t>(k) * perSection;
         i < std::min(stream.programs.size(), (static_cast<std::size_t>(k) + 1) * perSection); ++i) {
      const auto& p = stream.programs[i];
      appendBe16(s, p.number);
      s.push_back(0xFC);  // reserved, no EIT flags
      const Bytes d = serviceDescriptor(p.serviceType, p.provider, p.name);
      const std::uint16_t loop = static_cast<std::uint16_t>(d.size());
      appendBe16(s, static_cast<std::uint16_t>((p.runningStatus & 7) << 13 | (p.freeCa ? 0x1000 : 0) | loop));
      s.insert(s.end(), d.begin(), d.end());
    }
    sections.push_back(finishSection(std::move(s)));
  }
  return sections;
}

Bytes buildPmtSection(const ProgramDescription& program) {
  Bytes s = longSectionHeader(kPmtTableId, program.pmtNumber.value_or(program.number), 0, 0);
  appendBe16(s, static_cast<std::uint16_t>(0xE000 | program.pcrPid));
  appendBe16(s, static_cast<std::uint16_t>(0xF000 | program.programDescriptors.size()));
  s.insert(s.end(), program.programDescriptors.begin(), program.programDescriptors.end());
  for (const auto& es : program.streams) {
    s.push_back(es.streamType);
    appendBe16(s, static_cast<std::uint16_t>(0xE000 | es.pid));
    appendBe16(s, static_cast<std::uint16_t>(0xF000 | es.descriptors.size()));
    s.insert(s.end(), es.descriptors.begin(), es.descriptors.end());
  }
  return finishSection(std::move(s));
}

Bytes buildBatSection(const StreamDescription& stream, std::uint8_t section) {
  Bytes s = longSectionHeader(kBatTableId, kBouquetId, section, 1);
  Bytes bouquet;
  appendDescriptor(bouquet, kBouquetNameTag, Bytes{'O', 'r', 'v', ' ', 'B', 'o', 'u', 'q', 'u', 'e', 't'});
  appendBe16(s, static_cast<std::uint16_t>(0xF000 | bouquet.size()));
  s.insert(s.end(), bouquet.begin(), bouquet.end());

  const std::size_t half = (stream.programs.size() + 1) / 2;
  const std::size_t from = section == 0 ? 0 : half;
  const std::size_t to = section == 0 ? half : stream.programs.size();
  Bytes list;
  for (std::size_t i = from; i < to; ++i) {
    appendBe16(list, stream.programs[i].number);
    list.push_back(stream.programs[i].serviceType);
  }
  Bytes services;
  appendDescriptor(services, kServiceListTag, list);
  Bytes entry;
  appendBe16(entry, stream.transportStreamId);
  appendBe16(entry, stream.originalNetworkId);
  appendBe16(entry, static_cast<std::uint16_t>(0xF000 | services.size()));
  entry.insert(entry.end(), services.begin(), services.end());
  appendBe16(s, static_cast<std::uint16_t>(0xF000 | entry.size()));
  s.insert(s.end(), entry.begin(), entry.end());
  return finishSection(std::move(s));
}

std::vector<TsPacket> packetizeSections(const std::vector<Bytes>& sections, std::uint16_t pid,
                                        std::uint8_t& continuity) {
  constexpr std::size_t kWithPointer = kPacketPayload - 1;
  Bytes run;
  std::vector<std::size_t> starts;
  for (const Bytes& section : sections) {
    starts.push_back(run.size());
    run.insert(run.end(), section.begin(), section.end());
  }
  std::vector<TsPacket> packets;
  std::size_t at = 0;
  std::size_t next = 0;  // index of the first section that starts at or after `at`
  while (at < run.size()) {
    while (next < starts.size() && starts[next] < at) ++next;
    const bool startsHere = next < starts.size() && starts[next] < at + kWithPointer;
    TsPacket p = emptyPacket(pid, startsHere, continuity);
    continuity = static_cast<std::uint8_t>((continuity + 1) & 0x0F);
    std::size_t offset = 4;
    std::size_t room = kPacketPayload;
    if (startsHere) {
      p[offset++] = static_cast<std::uint8_t>(starts[next] - at);
      room = kWithPointer;
    } else if (next < starts.size() && starts[next] == at + kWithPointer) {
      room = kWithPointer;  // the start moves to the next packet; the last byte here is stuffing
    }
    const std::size_t count = std::min(room, run.size() - at);
    std::copy_n(run.begin() + static_cast<std::ptrdiff_t>(at), count, p.begin() + static_cast<std::ptrdiff_t>(offset));
    at += count;
    packets.push_back(p);
  }
  return packets;
}

std::vector<TsPacket> packetizeSection(ByteView section, std::uint16_t pid, std::uint8_t& continuity) {
  std::vector<TsPacket> packets;
  std::size_t at = 0;
  bool first = true;
  while (first || at < section.size()) {
    TsPacket p = emptyPacket(pid, first, continuity);
    continuity = static_cast<std::uint8_t>((continuity + 1) & 0x0F);
    std::size_t offset = 4;
    if (first) p[offset++] = 0;  // pointer_field
    const std::size_t n = std::min(section.size() - at, kTsPacketSize - offset);
    std::copy_n(section.begin() + static_cast<std::ptrdiff_t>(at), n, p.begin() + static_cast<std::ptrdiff_t>(offset));
    at += n;
    first = false;
    packets.push_back(p);
  }
  return packets;
}

double TsStream::kbps(const std::vector<std::uint16_t>& pids) const {
  if (cycleSeconds <= 0) return 0;
  const std::set<std::uint16_t> wanted(pids.begin(), pids.end());
  std::size_t count = 0;
  for (const auto& p : packets)
    if (wanted.count(packetPid(p))) ++count;
  return static_cast<double>(count * kBitsPerPacket) / cycleSeconds / 1000.0;
}

TsStream generateStream(const StreamDescription& d) {
  TsStream out;
  out.label = d.label;
  out.cycleSeconds = d.cycleMs / 1000.0;
  std::map<std::uint16_t, std::uint8_t> continuity;

  // The tables open the cycle: the sections of each PID in their order, each in packets of its
  // own or packed back to back.
  std::vector<std::pair<std::uint16_t, std::vector<Bytes>>> tables{{kPatPid, {buildPatSection(d)}}};
  std::vector<Bytes> sdtPid = buildSdtSections(d);
  if (d.withBat) {
    sdtPid.insert(sdtPid.begin(), buildBatSection(d, 0));
    sdtPid.push_back(buildBatSection(d, 1));
  }
  if (!sdtPid.empty()) tables.emplace_back(kSdtPid, std::move(sdtPid));
  for (const auto& p : d.programs) {
    auto shared = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == p.pmtPid; });
    if (shared == tables.end()) tables.emplace_back(p.pmtPid, std::vector<Bytes>{});
    shared = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == p.pmtPid; });
    shared->second.push_back(buildPmtSection(p));
  }
  auto add = [&](const std::vector<TsPacket>& packets) { out.packets.insert(out.packets.end(), packets.begin(), packets.end()); };
  for (const auto& [pid, sections] : tables) {
    if (d.packSections) {
      add(packetizeSections(sections, pid, continuity[pid]));
    } else {
      for (const Bytes& section : sections) add(packetizeSection(section, pid, continuity[pid]));
    }
  }

  // The elementary streams are spread evenly over the cycle by their rates.
  struct Slot {
    double when;
    std::uint16_t pid;
    std::uint8_t streamType;
    bool first;
    bool pcr;
  };
  std::vector<Slot> slots;
  const double bitsPerCycleKbps = d.cycleMs / 1000.0 * 1000.0;  // kbit/s to bits per cycle: × cycle seconds × 1000
  for (const auto& p : d.programs) {
    for (const auto& es : p.streams) {
      const int n = std::max(1, static_cast<int>(std::lround(es.kbps * bitsPerCycleKbps / kBitsPerPacket)));
      for (int i = 0; i < n; ++i)
        slots.push_back({(i + 0.5) / n, es.pid, es.streamType, i == 0, es.pid == p.pcrPid && (i == 0 || i == n / 2)});
    }
  }
  const int nulls = static_cast<int>(std::lround(d.nullKbps * bitsPerCycleKbps / kBitsPerPacket));
  for (int i = 0; i < nulls; ++i) slots.push_back({(i + 0.25) / std::max(1, nulls), kNullPid, 0, false, false});
  std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.when < b.when; });

  const std::size_t total = out.packets.size() + slots.size();
  for (const Slot& s : slots) {
    std::optional<std::uint64_t> pcr;
    if (s.pcr)
      pcr = static_cast<std::uint64_t>(std::llround(static_cast<double>(out.packets.size()) * out.cycleSeconds / static_cast<double>(total) * kPcrClock));
    std::uint8_t& cc = continuity[s.pid];
    out.packets.push_back(esPacket(s.pid, s.streamType, cc, s.first && s.pid != kNullPid, pcr));
    cc = static_cast<std::uint8_t>((cc + 1) & 0x0F);
  }
  return out;
}

std::optional<TsStream> loadTsFile(const std::filesystem::path& file, std::string& error, unsigned fallbackKbps) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string();
    return std::nullopt;
  }
  const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Lock on the sync byte: the first offset from which three packets in a row start with it.
  std::size_t start = 0;
  while (start + 3 * kTsPacketSize <= raw.size() &&
         !(static_cast<std::uint8_t>(raw[start]) == kTsSync &&
           static_cast<std::uint8_t>(raw[start + kTsPacketSize]) == kTsSync &&
           static_cast<std::uint8_t>(raw[start + 2 * kTsPacketSize]) == kTsSync))
    ++start;
  TsStream out;
  out.label = file.filename().string();
  for (std::size_t at = start; at + kTsPacketSize <= raw.size(); at += kTsPacketSize) {
    if (static_cast<std::uint8_t>(raw[at]) != kTsSync) continue;  // a lost packet is skipped, not resynced
    TsPacket p;
    for (std::size_t i = 0; i < kTsPacketSize; ++i) p[i] = static_cast<std::uint8_t>(raw[at + i]);
    out.packets.push_back(p);
  }
  if (out.packets.empty()) {
    error = file.string() + " holds no transport stream packet";
    return std::nullopt;
  }
  // Rate from the first PCR PID: bits between its first and last PCR over the time between them.
  std::optional<std::uint16_t> pcrPid;
  std::optional<std::pair<std::size_t, std::uint64_t>> first, last;
  for (std::size_t i = 0; i < out.packets.size(); ++i) {
    const auto pcr = readPcr(out.packets[i]);
    if (!pcr) continue;
    const std::uint16_t pid = packetPid(out.packets[i]);
    if (!pcrPid) pcrPid = pid;
    if (pid != *pcrPid) continue;
    if (!first) first = std::make_pair(i, *pcr);
    else if (*pcr > first->second) last = std::make_pair(i, *pcr);
  }
  double bitsPerSecond = fallbackKbps * 1000.0;
  if (first && last && last->first > first->first) {
    const double seconds = static_cast<double>(last->second - first->second) / kPcrClock;
    bitsPerSecond = static_cast<double>((last->first - first->first) * kBitsPerPacket) / seconds;
  }
  out.cycleSeconds = static_cast<double>(out.packets.size() * kBitsPerPacket) / bitsPerSecond;
  return out;
}

namespace {

// "Первый" in ISO/IEC 8859-5 behind the selector byte 0x01, as Russian broadcasters send it.
const std::string kCyrillicName = std::string("\x01") + "\xBF\xD5\xE0\xD2\xEB\xD9";

ProgramDescription tvProgram(std::uint16_t number, std::uint16_t base, std::string name, std::string provider,
                             bool teletext, bool subtitles, bool secondAudio) {
  ProgramDescription p;
  p.number = number;
  p.pmtPid = base;
  p.pcrPid = static_cast<std::uint16_t>(base + 1);
  p.name = std::move(name);
  p.provider = std::move(provider);
  p.serviceType = 0x01;
  p.streams.push_back({0x02, static_cast<std::uint16_t>(base + 1), 1500, {}});
  p.streams.push_back({0x03, static_cast<std::uint16_t>(base + 2), 192, iso639Descriptor("rus")});
  if (secondAudio) p.streams.push_back({0x04, static_cast<std::uint16_t>(base + 3), 128, iso639Descriptor("eng")});
  if (teletext) p.streams.push_back({0x06, static_cast<std::uint16_t>(base + 4), 64, teletextDescriptor("rus")});
  if (subtitles) p.streams.push_back({0x06, static_cast<std::uint16_t>(base + 5), 32, subtitlingDescriptor("eng")});
  return p;
}

ProgramDescription radioProgram(std::uint16_t number, std::uint16_t base, std::string name) {
  ProgramDescription p;
  p.number = number;
  p.pmtPid = base;
  p.pcrPid = static_cast<std::uint16_t>(base + 2);
  p.name = std::move(name);
  p.provider = "Radio House";
  p.serviceType = 0x02;
  p.streams.push_back({0x03, static_cast<std::uint16_t>(base + 2), 256, iso639Descriptor("rus")});
  return p;
}

// A service of the operator's own: a private stream type that the receiver does not know, marked
// with a 0x4A descriptor so that it counts as a user stream.
ProgramDescription userProgram(std::uint16_t number, std::uint16_t base) {
  ProgramDescription p;
  p.number = number;
  p.pmtPid = base;
  p.pcrPid = kNullPid;
  p.name = "Data Carousel";
  p.provider = "Operator";
  p.serviceType = 0x80;
  Bytes linkage;
  appendDescriptor(linkage, 0x4A, Bytes{0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x09});
  p.streams.push_back({0x86, static_cast<std::uint16_t>(base + 6), 300, linkage});
  return p;
}

ProgramDescription avcProgram(std::uint16_t number, std::uint16_t base, std::string name) {
  ProgramDescription p;
  p.number = number;
  p.pmtPid = base;
  p.pcrPid = static_cast<std::uint16_t>(base + 1);
  p.name = std::move(name);
  p.provider = "HD Group";
  p.serviceType = 0x19;
  p.streams.push_back({0x1B, static_cast<std::uint16_t>(base + 1), 2500, {}});
  Bytes ac3 = iso639Descriptor("eng");
  appendDescriptor(ac3, 0x6A, Bytes{0x00});
  p.streams.push_back({0x06, static_cast<std::uint16_t>(base + 3), 384, ac3});
  p.streams.push_back({0x03, static_cast<std::uint16_t>(base + 2), 192, iso639Descriptor("ger")});
  return p;
}

StreamDescription eightPrograms(std::uint16_t tsid) {
  StreamDescription d;
  d.label = "eight programs";
  d.transportStreamId = tsid;
  d.originalNetworkId = 0x2114;
  d.programs.push_back(tvProgram(1, 0x0100, kCyrillicName, "Ostankino", true, true, true));
  d.programs.push_back(tvProgram(2, 0x0120, "News 24", "Newsroom", true, false, false));
  d.programs.push_back(tvProgram(3, 0x0140, "Sport Arena", "Stadium", false, true, true));
  d.programs.push_back(tvProgram(4, 0x0160, "Kino Plus", "Filmhouse", true, true, true));
  d.programs.push_back(radioProgram(5, 0x0180, "Radio Mayak"));
  d.programs.push_back(tvProgram(6, 0x01A0, "Kids", "Cartoon Co", false, false, false));
  d.programs.push_back(tvProgram(7, 0x01C0, "Music Box", "Sound Ltd", false, false, true));
  d.programs.push_back(userProgram(8, 0x01E0));
  return d;
}

StreamDescription multiSectionSdt(std::uint16_t tsid) {
  StreamDescription d;
  d.label = "three SDT sections";
  d.transportStreamId = tsid;
  d.originalNetworkId = 0xFFFF;
  d.sdtSections = 3;
  d.programs.push_back(tvProgram(0x0101, 0x0300, "Channel One HD", "Ostankino", true, false, true));
  d.programs.push_back(avcProgram(0x0102, 0x0320, "Nature HD"));
  d.programs.push_back(radioProgram(0x0103, 0x0340, "Jazz FM"));
  d.programs.push_back(userProgram(0x0104, 0x0360));
  d.programs.push_back(tvProgram(0x0105, 0x0380, "Travel", "Globe", false, true, false));
  return d;
}

StreamDescription withoutSdt(std::uint16_t tsid) {
  StreamDescription d;
  d.label = "no SDT";
  d.transportStreamId = tsid;
  d.withSdt = false;
  d.programs.push_back(tvProgram(0x0A01, 0x0500, "", "", false, false, true));
  d.programs.push_back(radioProgram(0x0A02, 0x0520, ""));
  return d;
}

StreamDescription twoPrograms(std::uint16_t tsid) {
  StreamDescription d;
  d.label = "two programs";
  d.transportStreamId = tsid;
  d.originalNetworkId = 0x0001;
  d.programs.push_back(avcProgram(0x00A1, 0x0600, "Cinema HD"));
  d.programs.push_back(tvProgram(0x00A2, 0x0620, "Regional", "City TV", true, true, false));
  return d;
}

// The eight programs as a multiplexer that packs its sections sends them: a BAT on either side of
// the SDT on PID 0x0011, so that the SDT starts behind a BAT and its last packet starts the next
// BAT; the PMTs of programs 1 to 5 back to back on one PID, so that PMTs start second and third in
// a packet and one ends in the packet that starts the next. Two names take the other ways of
// naming a character table: UTF-8 (as ffmpeg writes Cyrillic names) and ISO/IEC 8859-5 by part
// number.
StreamDescription packedSections(std::uint16_t tsid) {
  StreamDescription d = eightPrograms(tsid);
  d.label = "packed sections";
  d.packSections = true;
  d.withBat = true;
  d.programs[1].name = std::string("\x15") + "\xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD";  // "Один"
  d.programs[2].name = std::string("\x10\x00\x05", 3) + "\xC1\xDF\xDE\xE0\xE2";    // "Спорт"
  for (std::size_t i = 0; i < 5; ++i) d.programs[i].pmtPid = 0x0100;
  return d;
}

// A television program of the shared-streams input: its own PMT PID, video with the PCR, and the
// given audio and teletext PIDs (0 for none).
ProgramDescription sharingProgram(std::uint16_t number, std::uint16_t pmtPid, std::string name, std::uint16_t video,
                                  std::uint16_t pcr, std::vector<std::pair<std::uint16_t, std::string>> audio,
                                  std::uint16_t teletext) {
  ProgramDescription p;
  p.number = number;
  p.pmtPid = pmtPid;
  p.pcrPid = pcr;
  p.name = std::move(name);
  p.provider = "Shared Net";
  p.serviceType = video ? 0x01 : 0x02;
  if (video) p.streams.push_back({0x02, video, 1500, {}});
  for (const auto& [pid, language] : audio) p.streams.push_back({0x03, pid, 192, iso639Descriptor(language)});
  if (teletext) p.streams.push_back({0x06, teletext, 64, teletextDescriptor("rus")});
  return p;
}

// Programs that share elementary streams with the first one, as a head-end that feeds one encoder
// into several services does. Each later program shares one thing, or several, with "Base".
StreamDescription sharedStreams(std::uint16_t tsid) {
  StreamDescription d;
  d.label = "shared streams";
  d.transportStreamId = tsid;
  d.originalNetworkId = 0x2115;
  constexpr std::uint16_t kVideo = 0x0211, kAudio = 0x0212, kTeletext = 0x0214;
  d.programs.push_back(sharingProgram(0x0201, 0x0210, "Base", kVideo, kVideo, {{kAudio, "rus"}}, kTeletext));
  // The same picture with its own sound.
  d.programs.push_back(sharingProgram(0x0202, 0x0220, "Video Twin", kVideo, kVideo, {{0x0222, "eng"}}, 0));
  // The sound of Base as a radio service.
  d.programs.push_back(sharingProgram(0x0203, 0x0230, "Radio Twin", 0, kAudio, {{kAudio, "rus"}}, 0));
  // Its own picture and sound, Base's teletext.
  d.programs.push_back(sharingProgram(0x0204, 0x0240, "Teletext Twin", 0x0241, 0x0241, {{0x0242, "rus"}}, kTeletext));
  // Base again under another number: picture, first sound and clock all the same, a second sound
  // of its own.
  d.programs.push_back(
      sharingProgram(0x0205, 0x0250, "Simulcast", kVideo, kVideo, {{kAudio, "rus"}, {0x0253, "eng"}}, 0));
  // Base's picture and teletext and, as its second sound, Base's sound; its clock rides on its own
  // first sound, so it is not the same program.
  d.programs.push_back(
      sharingProgram(0x0206, 0x0260, "Mixed", kVideo, 0x0262, {{0x0262, "eng"}, {kAudio, "rus"}}, kTeletext));
  return d;
}

// data_broadcast_id_descriptor (EN 300 468, 6.2.12) with an empty selector.
Bytes dataBroadcastIdDescriptor(std::uint16_t id) {
  Bytes body;
  appendBe16(body, id);
  Bytes d;
  appendDescriptor(d, 0x66, body);
  return d;
}

// One program per fault of the service information a receiver trips over, and one without.
StreamDescription serviceWarnings(std::uint16_t tsid) {
  StreamDescription d;
  d.label = "service warnings";
  d.transportStreamId = tsid;
  d.originalNetworkId = 0x2116;
  // Announced, but not on air (running_status 1).
  ProgramDescription offAir = tvProgram(0x0301, 0x0310, "Off Air", "Faults Inc", false, false, false);
  offAir.runningStatus = 1;
  d.programs.push_back(offAir);
  // Picture and sound without a clock.
  ProgramDescription noClock = tvProgram(0x0302, 0x0320, "No Clock", "Faults Inc", false, false, false);
  noClock.pcrPid = kNullPid;
  d.programs.push_back(noClock);
  // The PAT and the SDT say 0x0303; the PMT says 0x0313.
  ProgramDescription renumbered = tvProgram(0x0303, 0x0330, "Renumbered", "Faults Inc", false, false, false);
  renumbered.pmtNumber = 0x0313;
  d.programs.push_back(renumbered);
  // A near video-on-demand reference service whose picture has the stream type 0x11.
  ProgramDescription nvod;
  nvod.number = 0x0304;
  nvod.pmtPid = 0x0340;
  nvod.pcrPid = 0x0341;
  nvod.name = "NVOD HD";
  nvod.provider = "Faults Inc";
  nvod.serviceType = 0x1B;
  nvod.streams.push_back({0x11, 0x0341, 2000, {}});
  nvod.streams.push_back({0x03, 0x0342, 192, iso639Descriptor("eng")});
  d.programs.push_back(nvod);
  d.programs.push_back(userProgram(0x0305, 0x0350));
  d.programs.back().name = "Operator Data";
  // Web pages for set-top boxes: private data, no clock.
  ProgramDescription web;
  web.number = 0x0306;
  web.pmtPid = 0x0360;
  web.name = "Web Pages";
  web.provider = "Faults Inc";
  web.serviceType = 0x0C;
  web.streams.push_back({0x06, 0x0361, 200, dataBroadcastIdDescriptor(0x0005)});
  d.programs.push_back(web);
  // A software update carousel: known by its name, whatever its type; its last stream is the
  // update.
  ProgramDescription ota;
  ota.number = 0x0307;
  ota.pmtPid = 0x0370;
  ota.name = "OTA_Stream";
  ota.provider = "Box Maker";
  ota.serviceType = 0x0C;
  ota.streams.push_back({0x06, 0x0371, 100, dataBroadcastIdDescriptor(0x000A)});
  d.programs.push_back(ota);
  d.programs.push_back(avcProgram(0x0308, 0x0380, "Clean HD"));
  return d;
}

// What the output composition meets on air, one case per program: the PCR on the video PID and
// a second program sharing that video and clock, AAC (0x0F) audio, a radio service whose only
// stream has type 0x11 (LATM), DSM-CC (0x0B), private sections (0x05) and a user-private stream
// (0xD1), a program of 18 streams, a PMT of two packets, and the software update service
// ("OTA_Stream", service_type 209) with its stream on PID 0x015B.
StreamDescription composeMix(std::uint16_t tsid) {
  StreamDescription d;
  d.label = "compose mix";
  d.transportStreamId = tsid;
  d.originalNetworkId = 0x2117;
  const auto program = [](std::uint16_t number, std::uint16_t pmtPid, std::uint16_t pcr, std::string name,
                          std::uint8_t serviceType) {
    ProgramDescription p;
    p.number = number;
    p.pmtPid = pmtPid;
    p.pcrPid = pcr;
    p.name = std::move(name);
    p.provider = "Compose Net";
    p.serviceType = serviceType;
    return p;
  };
  constexpr std::uint16_t kVideo = 0x0511;
  ProgramDescription pcrOnVideo = program(0x0501, 0x0510, kVideo, "PCR On Video", 0x01);
  pcrOnVideo.streams = {{0x02, kVideo, 1500, {}},
                        {0x03, 0x0512, 192, iso639Descriptor("rus")},
                        {0x0F, 0x0513, 128, iso639Descriptor("eng")}};
  d.programs.push_back(pcrOnVideo);
  ProgramDescription sharing = program(0x0502, 0x0520, kVideo, "Shared Clock", 0x01);
  sharing.streams = {{0x02, kVideo, 1500, {}}, {0x0F, 0x0522, 128, iso639Descriptor("deu")}};
  d.programs.push_back(sharing);
  ProgramDescription latm = program(0x0503, 0x0530, 0x0531, "LATM Radio", 0x02);
  latm.streams = {{0x11, 0x0531, 96, iso639Descriptor("fin")}};
  d.programs.push_back(latm);
  ProgramDescription privateMix = program(0x0504, 0x0540, 0x0541, "Private Mix", 0x01);
  privateMix.streams = {{0x02, 0x0541, 1200, {}},
                        {0x03, 0x0542, 192, iso639Descriptor("rus")},
                        {0x0B, 0x0543, 50, {}},
                        {0x05, 0x0544, 20, {}},
                        {0xD1, 0x0545, 30, {}}};
  d.programs.push_back(privateMix);
  ProgramDescription many = program(0x0505, 0x0550, 0x0551, "Many Streams", 0x01);
  many.streams.push_back({0x02, 0x0551, 1000, {}});
  for (std::uint16_t i = 0; i < 17; ++i)
    many.streams.push_back({0x03, static_cast<std::uint16_t>(0x0552 + i), 32, {}});
  d.programs.push_back(many);
  // Video and sixteen audio streams with their languages: 197 bytes of section, more than the
  // 183 that follow the pointer_field in one packet.
  ProgramDescription twoPackets = program(0x0506, 0x0580, 0x0581, "Two Packet PMT", 0x01);
  twoPackets.streams.push_back({0x02, 0x0581, 1000, {}});
  static constexpr const char* kLanguages[] = {"rus", "eng", "deu", "fra", "ita", "spa", "fin", "swe",
                                               "nor", "dan", "pol", "ces", "ukr", "bel", "kaz", "tur"};
  for (std::uint16_t i = 0; i < 16; ++i)
    twoPackets.streams.push_back({0x03, static_cast<std::uint16_t>(0x0582 + i), 32, iso639Descriptor(kLanguages[i])});
  d.programs.push_back(twoPackets);
  ProgramDescription ota = program(0x0507, 0x05A0, kNullPid, "OTA_Stream", 209);
  ota.provider = "Box Maker";
  ota.streams = {{0x06, 0x015B, 100, dataBroadcastIdDescriptor(0x000A)}};
  d.programs.push_back(ota);
  return d;
}

struct NamedStream {
  std::string_view name;
  StreamDescription (*make)(std::uint16_t);
};
constexpr NamedStream kNamedStreams[] = {
    {"eight-programs", eightPrograms}, {"three-sdt-sections", multiSectionSdt}, {"no-sdt", withoutSdt},
    {"two-programs", twoPrograms},     {"packed-sections", packedSections},   {"shared-streams", sharedStreams},
    {"service-warnings", serviceWarnings}, {"compose-mix", composeMix},
};

}  // namespace

std::optional<StreamDescription> generatedStreamDescription(std::string_view name, std::uint16_t transportStreamId) {
  for (const NamedStream& s : kNamedStreams)
    if (s.name == name) return s.make(transportStreamId);
  return std::nullopt;
}

std::string generatedStreamNames() {
  std::string names;
  for (const NamedStream& s : kNamedStreams) names += (names.empty() ? "" : ", ") + std::string(s.name);
  return names;
}

std::vector<StreamDescription> defaultStreamDescriptions(int count) {
  std::vector<StreamDescription> all;
  for (int i = 0; i < count; ++i) {
    const auto tsid = static_cast<std::uint16_t>(0x0010 + i);
    switch (i % 4) {
      case 0: all.push_back(eightPrograms(tsid)); break;
      case 1: all.push_back(multiSectionSdt(tsid)); break;
      case 2: all.push_back(withoutSdt(tsid)); break;
      default: all.push_back(twoPrograms(tsid)); break;
    }
  }
  return all;
}

}  // namespace orv::sim
