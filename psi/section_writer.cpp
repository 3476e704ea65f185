/*
 * Builds long-form sections byte by byte and cuts one section into transport stream packets.
 * SectionWriter keeps a single growing buffer: the constructor writes the eight header bytes,
 * callers append fields, and each begin call leaves a placeholder whose offset its end call
 * back-patches. finish writes section_length and then the CRC_32 last, because the CRC covers
 * every byte before it. An overflow is only recorded, and finish then returns nothing.
 */
#include "psi/section_writer.h"

#include <algorithm>

#include "psi/crc32_mpeg.h"

namespace orv::psi {
namespace {

constexpr std::size_t kLengthFieldAt = 1;
// table_id, the flags with section_length, the extension, version and current_next_indicator,
// section_number, last_section_number.
constexpr std::size_t kLongHeaderBytes = 8;
constexpr std::size_t kMaxLoop12 = 0x0FFF;
constexpr std::size_t kMaxDescriptor = 0xFF;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::uint8_t kPayloadUnitStart = 0x40;
constexpr std::uint8_t kPayloadOnly = 0x10;  // adaptation_field_control 01

}  // namespace

SectionWriter::SectionWriter(const SectionHeader& h) {
  bytes_.reserve(kMaxSectionBytes);
  bytes_.push_back(h.table_id);
  // section_syntax_indicator 1, the DVB/MPEG bit, two reserved bits; the length comes in finish.
  bytes_.push_back(h.dvbTable ? 0xF0 : 0xB0);
  bytes_.push_back(0x00);
  u16(h.extension);
  // Two reserved bits, five bits of version_number and current_next_indicator 1: version 3 gives
  // 0xC1 | 0x06 = 0xC7.
  bytes_.push_back(static_cast<std::uint8_t>(0xC1 | ((h.version_number & 0x1F) << 1)));
  bytes_.push_back(h.section_number);
  bytes_.push_back(h.last_section_number);
}

void SectionWriter::u16(std::uint16_t value) {
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes_.push_back(static_cast<std::uint8_t>(value));
}

SectionWriter::LoopMark SectionWriter::beginLoop12() {
  LoopMark mark{bytes_.size()};
  // Placeholder with the reserved bits already set; endLoop12 overwrites both bytes.
  u16(0xF000);
  return mark;
}

void SectionWriter::endLoop12(LoopMark mark) {
  // The two length bytes themselves are not counted: ten bytes appended after beginLoop12 are
  // written as 0xF0 0x0A.
  const std::size_t length = bytes_.size() - mark.at - 2;
  if (length > kMaxLoop12) overflow_ = true;
  bytes_[mark.at] = static_cast<std::uint8_t>(0xF0 | ((length >> 8) & 0x0F));
  bytes_[mark.at + 1] = static_cast<std::uint8_t>(length);
}

SectionWriter::DescriptorMark SectionWriter::beginDescriptor(std::uint8_t tag) {
  DescriptorMark mark{bytes_.size()};
  bytes_.push_back(tag);
  bytes_.push_back(0);
  return mark;
}

void SectionWriter::endDescriptor(DescriptorMark mark) {
  const std::size_t length = bytes_.size() - mark.at - 2;
  if (length > kMaxDescriptor) overflow_ = true;
  bytes_[mark.at + 1] = static_cast<std::uint8_t>(length);
}

std::size_t SectionWriter::room() const {
  const std::size_t used = bytes_.size() + kSectionCrcBytes;
  // Saturates at 0 instead of wrapping when the bytes already pass the limit.
  return used >= kMaxSectionBytes ? 0 : kMaxSectionBytes - used;
}

std::optional<Bytes> SectionWriter::finish() {
  const std::size_t total = bytes_.size() + kSectionCrcBytes;
  if (overflow_ || total > kMaxSectionBytes || bytes_.size() < kLongHeaderBytes) return std::nullopt;
  // section_length counts from after its own field, CRC included: 20 bytes written give a total of
  // 24 and section_length 21, stored as 0x00 0x15.
  const std::size_t sectionLength = total - 3;
  // Keeps the four flag bits from the constructor; the length is at most 1021 here, so its upper
  // part fits the low nibble.
  bytes_[kLengthFieldAt] = static_cast<std::uint8_t>((bytes_[kLengthFieldAt] & 0xF0) | (sectionLength >> 8));
  bytes_[kLengthFieldAt + 1] = static_cast<std::uint8_t>(sectionLength);
  // Taken before the resize, so the CRC covers only the header and body.
  const std::uint32_t crc = crc32Mpeg(bytes_);
  bytes_.resize(total);
  putBe32(bytes_, total - kSectionCrcBytes, crc);
  // bytes_ is moved out, so the writer is spent after finish.
  return std::move(bytes_);
}

std::size_t packetsForSection(std::size_t sectionBytes) {
  // Ceiling division over 184-byte payloads: a 183-byte section fits one packet, a 184-byte one
  // needs two.
  const std::size_t payload = 1 + sectionBytes;  // pointer_field first
  return (payload + kPacketPayloadBytes - 1) / kPacketPayloadBytes;
}

Bytes packetizeSection(ByteView section, std::uint16_t pid, std::uint8_t firstContinuityCounter) {
  const std::size_t count = packetsForSection(section.size());
  Bytes out(count * kPacketSize, 0xFF);
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = out.data() + i * kPacketSize;
    p[0] = kSyncByte;
    p[1] = static_cast<std::uint8_t>((i == 0 ? kPayloadUnitStart : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<std::uint8_t>(pid);
    // The counter wraps modulo 16: starting at 15, the second packet carries 0.
    p[3] = static_cast<std::uint8_t>(kPayloadOnly | ((firstContinuityCounter + i) & 0x0F));
    std::size_t at = kPacketHeaderBytes;
    if (i == 0) p[at++] = 0;  // pointer_field: the section starts right away
    // Once the section is used up take is 0 and the rest stays 0xFF: a 300-byte section puts 183
    // bytes in the first packet and 117 in the second.
    const std::size_t take = std::min(kPacketSize - at, section.size() - from);
    std::copy_n(section.begin() + static_cast<std::ptrdiff_t>(from), take, p + at);
    from += take;
  }
  return out;
}

}  // namespace orv::psi
