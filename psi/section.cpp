#include "psi/section.h"

#include <algorithm>
#include <cstring>

#include "psi/classify.h"
#include "psi/crc32_mpeg.h"
#include "psi/result_codes.h"

namespace orv::psi {
namespace {

constexpr std::size_t kPacketHeader = 4;
constexpr std::size_t kCrcBytes = 4;
constexpr std::uint8_t kPayloadUnitStart = 0x40;
// table_id .. last_section_number: what a capture filter compares.
constexpr std::size_t kCommonHeader = 8;

// Fixed header bytes of each table, table_id included.
constexpr std::size_t kPatHeader = 8;
constexpr std::size_t kSdtHeader = 11;
constexpr std::size_t kPmtHeader = 12;
constexpr std::size_t kSdtServiceHeader = 5;
constexpr std::size_t kPmtStreamHeader = 5;

std::size_t headerSize(TableKind kind) {
  switch (kind) {
    case TableKind::PAT: return kPatHeader;
    case TableKind::SDT: return kSdtHeader;
    case TableKind::PMT: return kPmtHeader;
  }
  return kPmtHeader;
}

// A descriptor loop: (tag, length, data) entries that must exactly fill the loop.
bool splitDescriptors(ByteView loop, std::vector<Descriptor>* out) {
  std::size_t at = 0;
  while (at < loop.size()) {
    if (loop.size() - at < 2) return false;
    std::uint8_t tag = loop[at];
    std::size_t length = loop[at + 1];
    if (length > loop.size() - at - 2) return false;
    if (out) out->push_back({tag, loop.subspan(at + 2, length)});
    at += 2 + length;
  }
  return true;
}

// section_number .. last_section_number of a long-form header, the same in every table.
template <typename T>
void readCommonHeader(ByteView s, T& out) {
  out.table_id = s[0];
  out.section_syntax_indicator = static_cast<std::uint8_t>(s[1] >> 7);
  out.section_length = be12(s, 1);
  out.version_number = static_cast<std::uint8_t>((s[5] >> 1) & 0x1F);
  out.current_next_indicator = static_cast<std::uint8_t>(s[5] & 0x01);
  out.section_number = s[6];
  out.last_section_number = s[7];
}

}  // namespace

bool continuityOk(std::uint8_t previousHeaderByte3, std::uint8_t currentHeaderByte3) {
  int p = previousHeaderByte3 & 0x0F;
  int c = currentHeaderByte3 & 0x0F;
  int step = c > p ? c - p : p - c;
  return step == 1 || step == 15;
}

bool sectionMatches(const SectionTarget& target, ByteView s) {
  if (s.size() < kCommonHeader) return false;
  if (s[0] != target.table_id || s[6] != target.section_number) return false;
  return !target.program_number || be16(s, 3) == *target.program_number;
}

void assembleSection(std::span<std::uint8_t> packets, int packetCount, AssembledSection& out,
                     const std::optional<SectionTarget>& target) {
  const int n = std::clamp(packetCount, 1, kMaxPackets);
  const std::size_t used = static_cast<std::size_t>(n) * kPacketSize;
  auto& buf = out.bytes;
  std::fill(buf.begin(), buf.end(), std::uint8_t{0xFF});
  out.packetCount = n;
  out.capturedHeaderByte1 = packets[1];
  std::memcpy(buf.data(), packets.data(), kSectionOffset);

  // The run of section bytes behind the header and pointer_field of packet 0. Adaptation fields
  // are not parsed: one in packet 0 only moves a start that is not at offset 5 by one more byte
  // (its length byte is read as the pointer_field).
  const std::uint8_t pointerField = packets[4];
  const std::uint8_t adaptation = static_cast<std::uint8_t>((packets[3] >> 4) & 0x03);
  const std::size_t first =
      pointerField == 0 ? kSectionOffset
                        : kPacketHeader + pointerField + ((adaptation == 2 || adaptation == 3) ? 1 : 0) + 1;
  std::size_t at = kSectionOffset;
  // A pointer_field that points past the packet leaves no section to gather.
  const int gathered = first < kPacketSize ? n : 0;
  if (gathered > 0) {
    std::memcpy(buf.data() + at, packets.data() + first, kPacketSize - first);
    at += kPacketSize - first;
  }
  for (int i = 1; i < gathered; ++i) {
    const std::uint8_t* p = packets.data() + static_cast<std::size_t>(i) * kPacketSize;
    if (p[1] & kPayloadUnitStart) {
      // A further section starts here: what precedes the pointer_field's target ends ours, and
      // the pointer_field itself is no section byte.
      const std::size_t rest = std::min<std::size_t>(p[kPacketHeader], kPacketSize - kPacketHeader - 1);
      std::memcpy(buf.data() + at, p + kPacketHeader + 1, rest);
      at += rest;
      break;
    }
    std::memcpy(buf.data() + at, p + kPacketHeader, kPacketSize - kPacketHeader);
    at += kPacketSize - kPacketHeader;
  }
  out.available = at - kSectionOffset;

  // Multiplexers pack sections back to back (a BAT before the SDT on PID 0x0011, the PMTs of
  // several programs on one PID): the section the filter caught need not be the first.
  std::size_t chosen = 0;
  if (target) {
    const ByteView run(buf.data() + kSectionOffset, out.available);
    for (std::size_t pos = 0; run.size() - pos >= 3 && run[pos] != 0xFF;) {
      if (sectionMatches(*target, run.subspan(pos))) {
        chosen = pos;
        break;
      }
      pos += 3 + std::size_t{be12(run, pos + 1)};
      if (pos >= run.size()) break;
    }
  }
  if (chosen > 0) {
    std::memmove(buf.data() + kSectionOffset, buf.data() + kSectionOffset + chosen, out.available - chosen);
    out.available -= chosen;
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(kSectionOffset + out.available), buf.end(),
              std::uint8_t{0xFF});
  }

  out.normalised = pointerField != 0 || chosen != 0;
  if (!out.normalised) return;
  // The section stands at offset 5 behind a clean header, as the tables are stored.
  buf[1] = static_cast<std::uint8_t>((buf[1] & ~0xA0) | kPayloadUnitStart);
  buf[3] = 0x10 | 0x01;  // scrambling 00, adaptation_field_control 01, continuity_counter 1
  buf[4] = 0;
  std::memcpy(packets.data(), buf.data(), used);
}

std::uint32_t checkSection(TableKind kind, const AssembledSection& assembled, ByteView* section) {
  // The header is always inside the buffer (at least 189 bytes); past the captured bytes it reads
  // the 0xFF fill, which the length checks below refuse.
  ByteView s(assembled.bytes.data() + kSectionOffset, headerSize(kind));
  if (kind == TableKind::SDT && s[0] != 0x42) return result::kNotActualSdt;
  // The first packet as captured: the normalised header never carries the bit.
  if (assembled.capturedHeaderByte1 & 0x80) return result::kTransportError;
  const std::size_t total = static_cast<std::size_t>(be12(s, 1)) + 3;
  if (total > kMaxSectionBytes) return result::kBadSectionLength;
  if (total > assembled.available) return result::kBadSectionLength;
  if (total < headerSize(kind) + kCrcBytes) return result::kBadSectionLength;
  ByteView whole = assembled.section().first(total);
  if (crc32Mpeg(whole) != 0) return result::kBadCrc;
  *section = whole;
  return result::kOk;
}

void parsePat(ByteView s, PAT_T& out) {
  readCommonHeader(s, out);
  out.transport_stream_id = be16(s, 3);
  const std::size_t count = (static_cast<std::size_t>(out.section_length) - 9) / 4;
  out.entries.clear();
  out.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = kPatHeader + 4 * i;
    out.entries.push_back({be16(s, at), be13(s, at + 2)});
  }
}

bool runningStatusIsActive(std::uint8_t runningStatus) {
  // 1 "not running" and 5 "service off-air" are the states in which nothing is broadcast.
  // 0 (undefined) is what many multiplexers send for every service, so it does not count.
  return runningStatus != 1 && runningStatus != 5;
}

std::uint32_t parseSdt(ByteView s, SdtSection& out) {
  SDT_T& h = out.header;
  readCommonHeader(s, h);
  h.transport_stream_id = be16(s, 3);
  h.original_network_id = be16(s, 8);
  if (h.original_network_id == kOriginalNetworkIdUnset) h.original_network_id = kOriginalNetworkIdDefault;
  out.services.clear();

  ByteView loop = s.subspan(kSdtHeader, s.size() - kSdtHeader - kCrcBytes);
  std::size_t at = 0;
  std::vector<Descriptor> descriptors;
  while (at < loop.size()) {
    if (loop.size() - at < kSdtServiceHeader) return result::kBadDescriptor;
    SdtService svc;
    svc.service_id = be16(loop, at);
    svc.running_status = static_cast<std::uint8_t>(loop[at + 3] >> 5);
    svc.free_CA_mode = static_cast<std::uint8_t>((loop[at + 3] >> 4) & 0x01);
    std::size_t dll = be12(loop, at + 3);
    at += kSdtServiceHeader;
    if (dll > loop.size() - at) return result::kBadDescriptor;
    descriptors.clear();
    if (!splitDescriptors(loop.subspan(at, dll), &descriptors)) return result::kBadDescriptor;
    at += dll;
    for (const Descriptor& d : descriptors) {
      if (d.tag != kTagService) continue;
      // service_type, provider name (length-prefixed), service name (length-prefixed).
      ByteView b = d.data;
      if (b.size() < 2) return result::kBadDescriptor;
      std::size_t providerLength = b[1];
      if (2 + providerLength + 1 > b.size()) return result::kBadDescriptor;
      std::size_t nameLength = b[2 + providerLength];
      if (3 + providerLength + nameLength > b.size()) return result::kBadDescriptor;
      svc.hasServiceDescriptor = true;
      svc.service_type = b[0];
      svc.providerName = b.subspan(2, providerLength);
      svc.serviceName = b.subspan(3 + providerLength, nameLength);
    }
    out.services.push_back(svc);
  }
  h.serviceCount = static_cast<std::uint16_t>(out.services.size());
  return result::kOk;
}

void parsePmtHeader(ByteView s, PMT_T& out) {
  readCommonHeader(s, out);
  out.program_number = be16(s, 3);
  out.PCR_PID = be13(s, 8);
  out.program_info_length = be12(s, 10);
}

std::uint32_t parsePmt(ByteView s, PmtSection& out) {
  PMT_T& h = out.header;
  parsePmtHeader(s, h);
  out.programDescriptors.clear();
  out.streams.clear();
  out.caDescriptorInProgram = false;

  const std::size_t body = s.size() - kPmtHeader - kCrcBytes;  // program_info + ES loop
  if (h.program_info_length > body) return result::kBadDescriptor;
  if (!splitDescriptors(s.subspan(kPmtHeader, h.program_info_length), &out.programDescriptors))
    return result::kBadDescriptor;
  for (const Descriptor& d : out.programDescriptors)
    if (d.tag == kTagCa) out.caDescriptorInProgram = true;
  h.programDescriptorCount = static_cast<std::uint16_t>(out.programDescriptors.size());

  // Each entry takes 5 + ES_info_length bytes, descriptor-less ones included.
  ByteView loop = s.subspan(kPmtHeader + h.program_info_length, body - h.program_info_length);
  std::size_t at = 0;
  while (at < loop.size()) {
    if (loop.size() - at < kPmtStreamHeader) return result::kBadDescriptor;
    PmtStream es;
    es.stream_type = loop[at];
    es.elementary_PID = be13(loop, at + 1);
    es.ES_info_length = be12(loop, at + 3);
    at += kPmtStreamHeader;
    if (es.ES_info_length > loop.size() - at) return result::kBadDescriptor;
    ByteView info = loop.subspan(at, es.ES_info_length);
    at += es.ES_info_length;
    if (streamClassOf(es.stream_type) == StreamClass::None) continue;
    if (!splitDescriptors(info, &es.descriptors)) return result::kBadDescriptor;
    out.streams.push_back(std::move(es));
  }
  h.streamCount = static_cast<std::uint16_t>(out.streams.size());
  h.streams.clear();
  for (const PmtStream& es : out.streams) h.streams.push_back({es.stream_type, es.elementary_PID});
  return result::kOk;
}

std::string languageCode(const Descriptor& descriptor) {
  if (descriptor.data.size() < 3) return {};
  return std::string(descriptor.data.begin(), descriptor.data.begin() + 3);
}

}  // namespace orv::psi
