#pragma once
// Writing an SDT (EN 300 468 5.2.3) as one or more sections. A section may not pass 1,024 bytes,
// so a service loop that does not fit one section continues in the next, each section carrying
// its section_number and the table's last_section_number, as receivers and our own decoder
// expect.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "psi/section_writer.h"

namespace orv::psi {

inline constexpr std::uint8_t kSdtActualTableId = 0x42;
inline constexpr std::uint16_t kSdtPid = 0x0011;

struct SdtTableHeader {
  std::uint8_t table_id = kSdtActualTableId;
  std::uint16_t transport_stream_id = 0;
  std::uint16_t original_network_id = 0;
  std::uint8_t version_number = 0;
};

struct SdtServiceEntry {
  std::uint16_t service_id = 0;
  bool EIT_schedule_flag = false;
  bool EIT_present_following_flag = false;
  std::uint8_t running_status = 0;  // 3 bits
  bool free_CA_mode = false;
  Bytes descriptors;  // the descriptor loop as it goes into the section
};

enum class SdtWriteStatus {
  Ok,
  EntryTooLong,     // one service with its descriptors does not fit even an empty section
  TooManySections,  // the services would need more than 256 sections
};

struct SdtSections {
  SdtWriteStatus status = SdtWriteStatus::Ok;
  std::vector<Bytes> sections;  // each with its CRC_32; empty unless status is Ok
};

// Services in the given order, as many to a section as fit; no services give one section with
// an empty loop.
SdtSections writeSdtSections(const SdtTableHeader& header, std::span<const SdtServiceEntry> services);

// A service_descriptor (tag 0x48, EN 300 468 6.2.33): type, provider name, service name. nullopt
// when the names together pass the 252 bytes that the 8-bit descriptor_length leaves them.
std::optional<Bytes> serviceDescriptor(std::uint8_t serviceType, std::string_view provider, std::string_view name);

}  // namespace orv::psi
