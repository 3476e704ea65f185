#pragma once
// From captured transport stream packets to one checked section, and the section parsers of the
// PAT, the SDT and the PMT. Everything here is pure: no state of the scan, no files. Every length,
// count and descriptor length comes from the stream and is checked before it is used.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "psi/be_bytes.h"
#include "psi/tables.h"

namespace orv::psi {

inline constexpr std::size_t kPacketSize = 188;
inline constexpr int kMaxPackets = 8;
inline constexpr std::size_t kMaxTableBytes = kPacketSize * kMaxPackets;  // 1504
inline constexpr std::size_t kMaxSectionBytes = 1024;
// Offset of table_id in the assembled buffer: the packet header and the pointer_field go first.
inline constexpr std::size_t kSectionOffset = 5;

// Continuity of two consecutive packets of a capture (header byte 3 of each): the counters must
// differ by 1 or 15.
bool continuityOk(std::uint8_t previousHeaderByte3, std::uint8_t currentHeaderByte3);

// The section gathered from the packets of one capture.
struct AssembledSection {
  // Bytes 0..4: header and pointer_field of the first packet; from byte 5 the section. Only the
  // first packetCount * 188 + 1 bytes are used, filled with 0xFF beyond what the packets gave.
  std::array<std::uint8_t, kMaxTableBytes + 1> bytes{};
  int packetCount = 0;
  std::size_t available = 0;  // section bytes the packets carried, counted from offset 5
  bool normalised = false;    // the pointer_field was not 0, or the section was not the first
  std::uint8_t capturedHeaderByte1 = 0;  // byte 1 of the first packet as captured

  ByteView section() const { return ByteView(bytes.data() + kSectionOffset, available); }
};

// The section a capture filter asked for. The capture unit stores the packets from the one in
// which that section starts to the one in which it ends; other sections may share those packets,
// before it (the pointer_field then points at them) and after it (the last packet then has
// payload_unit_start_indicator set, ISO/IEC 13818-1 2.4.4).
struct SectionTarget {
  std::uint8_t table_id = 0;
  std::uint8_t section_number = 0;
  std::optional<std::uint16_t> program_number;  // PMT: the table_id_extension must match too
};

// The section_number, table_id and table_id_extension a filter compares, read from the start of
// a section; false when the bytes do not reach that far.
bool sectionMatches(const SectionTarget& target, ByteView sectionStart);

// packets holds packetCount (1..8) packets of 188 bytes. The section bytes run from the first
// packet's pointer_field target through the payload of the further packets; a further packet with
// payload_unit_start_indicator set ends the run at its own pointer_field target. With a target,
// the sections of the run are walked by section_length to the first that matches it; without one,
// or when none matches, the first section of the run is taken (and the header checks judge it).
// When the first packet's pointer_field is not 0 or the taken section is not the first, the
// section is moved to offset 5 of a normalised first packet, and packets is rewritten in place
// with that normalised form (the form a .tpsi file stores).
void assembleSection(std::span<std::uint8_t> packets, int packetCount, AssembledSection& out,
                     const std::optional<SectionTarget>& target = std::nullopt);

// The header checks, in their order. On success *section holds the section_length + 3 bytes of
// the section, CRC_32 included. Returns 0 or 121, 116, 113, 108.
std::uint32_t checkSection(TableKind kind, const AssembledSection& assembled, ByteView* section);

// --- PAT ---------------------------------------------------------------------------------------
void parsePat(ByteView section, PAT_T& out);

// --- SDT ---------------------------------------------------------------------------------------
struct SdtService {
  std::uint16_t service_id = 0;
  std::uint8_t running_status = 0;
  std::uint8_t free_CA_mode = 0;
  bool hasServiceDescriptor = false;
  std::uint8_t service_type = 0;  // of the last service descriptor
  ByteView providerName;          // of the last service descriptor, as in the section
  ByteView serviceName;
};
struct SdtSection {
  SDT_T header;
  std::vector<SdtService> services;
};
// Returns 0, or 119 when a service header, descriptor loop, descriptor or name does not fit the
// loop that holds it (nothing is kept then). The views point into section.
std::uint32_t parseSdt(ByteView section, SdtSection& out);

// Which running_status values leave a service active.
bool runningStatusIsActive(std::uint8_t runningStatus);

// --- PMT ---------------------------------------------------------------------------------------
struct Descriptor {
  std::uint8_t tag = 0;
  ByteView data;
};
struct PmtStream {
  std::uint8_t stream_type = 0;
  std::uint16_t elementary_PID = 0;
  std::uint16_t ES_info_length = 0;
  std::vector<Descriptor> descriptors;
};
struct PmtSection {
  PMT_T header;  // the section's own fields; the capture's fields stay 0
  std::vector<Descriptor> programDescriptors;
  bool caDescriptorInProgram = false;
  std::vector<PmtStream> streams;  // accepted streams only, in section order
};
inline constexpr std::uint8_t kTagCa = 0x09;
inline constexpr std::uint8_t kTagIso639Language = 0x0A;
inline constexpr std::uint8_t kTagService = 0x48;
inline constexpr std::uint8_t kTagStreamIdentifier = 0x52;
inline constexpr std::uint8_t kTagTeletext = 0x56;
inline constexpr std::uint8_t kTagSubtitling = 0x59;
inline constexpr std::uint8_t kTagUserStream = 0x4A;  // marks a user-defined stream that counts

void parsePmtHeader(ByteView section, PMT_T& out);
// Returns 0, or 119 when a descriptor or a stream entry does not fit its loop (or the
// program_info loop does not fit the section). Streams whose stream_type is not taken over are
// skipped; their descriptors are not looked at. The views point into section.
std::uint32_t parsePmt(ByteView section, PmtSection& out);

// The three-letter code at the start of an ISO 639 language, teletext or subtitling descriptor;
// empty when the descriptor is too short to hold one.
std::string languageCode(const Descriptor& descriptor);

}  // namespace orv::psi
