#pragma once
// The writing side of sections: a long-form section built field by field with its length fields
// back-patched and its CRC_32 stamped, and the transport stream packets that carry one section
// the way a .tpsi file and the module's table block hold it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "psi/be_bytes.h"
#include "psi/section.h"

namespace orv::psi {

using orv::Bytes;

// Header fields of a long-form section (ISO/IEC 13818-1 2.4.4.10, EN 300 468 5.2).
struct SectionHeader {
  std::uint8_t table_id = 0;
  std::uint16_t extension = 0;  // transport_stream_id, network_id, program_number
  std::uint8_t version_number = 0;
  std::uint8_t section_number = 0;
  std::uint8_t last_section_number = 0;
  // The bit after section_syntax_indicator: reserved_future_use, 1, in the DVB tables (SDT,
  // NIT); '0' in the PAT and PMT.
  bool dvbTable = true;
};

class SectionWriter {
 public:
  explicit SectionWriter(const SectionHeader& header);

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value);
  void pid13(std::uint16_t pid) { u16(static_cast<std::uint16_t>(0xE000 | (pid & 0x1FFF))); }
  void append(ByteView data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

  // A loop preceded by a 12-bit length whose four upper bits are reserved (set): the length is
  // written when the loop ends. A loop longer than 12 bits makes finish() fail.
  struct LoopMark {
    std::size_t at = 0;
  };
  [[nodiscard]] LoopMark beginLoop12();
  void endLoop12(LoopMark mark);

  // A descriptor: tag and an 8-bit length written when it ends; longer than 255 bytes makes
  // finish() fail.
  struct DescriptorMark {
    std::size_t at = 0;
  };
  [[nodiscard]] DescriptorMark beginDescriptor(std::uint8_t tag);
  void endDescriptor(DescriptorMark mark);

  // Bytes so far from table_id on, CRC_32 not counted.
  std::size_t size() const { return bytes_.size(); }
  // What the section can still take before it would pass kMaxSectionBytes with its CRC_32.
  std::size_t room() const;

  // section_length filled in and CRC_32 appended; nullopt when the section or one of its loops
  // or descriptors grew beyond what its length field or kMaxSectionBytes allows.
  std::optional<Bytes> finish();

 private:
  Bytes bytes_;
  bool overflow_ = false;
};

inline constexpr std::size_t kSectionCrcBytes = 4;
inline constexpr std::size_t kPacketHeaderBytes = 4;
inline constexpr std::size_t kPacketPayloadBytes = kPacketSize - kPacketHeaderBytes;  // 184

// Packets needed for a section behind a pointer_field of 0.
std::size_t packetsForSection(std::size_t sectionBytes);

// The packets of one section on a PID: the first with payload_unit_start_indicator and a
// pointer_field 0, the following ones with the continuity counter counting on from
// firstContinuityCounter, payload only, the last one filled up with 0xFF.
Bytes packetizeSection(ByteView section, std::uint16_t pid, std::uint8_t firstContinuityCounter = 0);

}  // namespace orv::psi
