#pragma once
// The decoded tables of an input: PAT_T, SDT_T (one per captured SDT section), SERVICE_T (one per
// service of an SDT section) and PMT_T (one per captured PMT). The capture allocates the table
// records and keeps them; the decoder fills them.
#include <cstdint>
#include <string>
#include <vector>

namespace orv::psi {

enum class TableKind { PAT, SDT, PMT };

// "PAT", "SDT" or "PMT".
const char* tableKindName(TableKind kind);

struct PatEntry {
  std::uint16_t program_number = 0;
  std::uint16_t PID = 0;  // 13 bits
};

struct PAT_T {
  std::uint16_t table_id = 0;
  std::uint8_t section_syntax_indicator = 0;
  std::uint16_t section_length = 0;
  std::uint16_t transport_stream_id = 0;
  std::uint8_t version_number = 0;
  std::uint8_t current_next_indicator = 0;
  std::uint8_t section_number = 0;
  std::uint8_t last_section_number = 0;
  // Every entry of the section in section order, program_number 0 included.
  std::vector<PatEntry> entries;
  std::uint16_t entryCount() const { return static_cast<std::uint16_t>(entries.size()); }
};

inline constexpr std::uint16_t kOriginalNetworkIdUnset = 0xFFFF;
inline constexpr std::uint16_t kOriginalNetworkIdDefault = 0x00AC;  // recorded for 0xFFFF

struct SDT_T {
  std::uint16_t table_id = 0;
  std::uint8_t section_syntax_indicator = 0;
  std::uint16_t section_length = 0;
  std::uint16_t transport_stream_id = 0;
  std::uint8_t version_number = 0;
  std::uint8_t current_next_indicator = 0;
  std::uint8_t section_number = 0;
  std::uint8_t last_section_number = 0;
  std::uint16_t original_network_id = 0;
  std::uint16_t serviceCount = 0;
};

inline constexpr std::size_t kMaxNameBytes = 1024;

struct SERVICE_T {
  std::uint8_t free_CA = 0;  // free_CA_mode
  std::uint8_t active = 1;   // from running_status, see runningStatusIsActive
  std::uint16_t service_id = 0;
  std::string providerName;  // Windows-1251 bytes
  std::string serviceName;   // Windows-1251 bytes
  std::string serviceClass;  // one of the service class texts, or empty
};

// One elementary stream taken over from a PMT, in section order.
struct ElementaryStream {
  std::uint8_t stream_type = 0;
  std::uint16_t elementary_PID = 0;
};

struct PMT_T {
  // Filled by the capture before decoding.
  std::uint16_t expectedProgramNumber = 0;  // program_number of the PAT entry that pointed here
  std::uint8_t patPosition = 0;
  std::uint8_t pmtSequence = 0;  // 0 for the first PMT decoded without error on the input

  std::uint16_t table_id = 0;
  std::uint8_t section_syntax_indicator = 0;
  std::uint16_t section_length = 0;
  std::uint16_t program_number = 0;
  std::uint8_t version_number = 0;
  std::uint8_t current_next_indicator = 0;
  std::uint8_t section_number = 0;
  std::uint8_t last_section_number = 0;
  std::uint16_t PCR_PID = 0;
  std::uint16_t program_info_length = 0;
  std::uint16_t programDescriptorCount = 0;
  std::uint16_t streamCount = 0;  // accepted elementary streams
  std::string text;               // empty after decoding
  // The accepted streams themselves, for the readers of a decoded PMT.
  std::vector<ElementaryStream> streams;
};

}  // namespace orv::psi
