#pragma once
// Reading back the tables a scan stored in an input folder (.tpsi files) and reducing them to
// what goes into the output: the PAT's entries, the SDT's services with their descriptor loops,
// and the PMT's program descriptors and elementary streams. Pure functions on bytes, plus one
// file reader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/bytes.h"

namespace orv::output {

enum class StoredKind { Pat, Sdt, Nit, Pmt, Cat, Unknown };

// The kind from the first three letters of a file name, without regard to case.
StoredKind storedKindOf(const std::filesystem::path& file);

// The file of a stored table ("PAT", "PMT_00A1"; ".tpsi" is added) in an input folder, the
// name compared without regard to ASCII case (other steps spell them "Pat.tpsi", "Nit.tpsi"); a
// file spelt exactly wins. nullopt when there is none.
std::optional<std::filesystem::path> findStoredTable(const std::filesystem::path& folder, std::string_view table);
// The SDT section files of a folder: "SDT.tpsi" (section 0) and "SDT_" + k + ".tpsi", any case,
// in section order, one file per section.
std::vector<std::filesystem::path> storedSdtFiles(const std::filesystem::path& folder);

// One stored table: the file holds whole packets of 188 bytes; the section begins after the
// first packet's header and pointer_field. The capture stores a multi-packet section in one of
// two forms: packet by packet (every further packet with its 4-byte header), or, when the
// pointer_field was not 0, as one run of section bytes after the first header and pointer_field
// (no further headers). Both are tried; the one whose section_length and CRC_32 check wins.
struct StoredTable {
  StoredKind kind = StoredKind::Unknown;
  Bytes section;  // section_length + 3 bytes, CRC_32 included
};
enum class StoredStatus { Ok, Missing, Unreadable, NotASection };
struct StoredRead {
  StoredStatus status = StoredStatus::Missing;
  StoredTable table;
  std::string error;  // "<path>: <why>" for Unreadable (a folder, a device, too large)
};
StoredRead readStoredTable(const std::filesystem::path& file);
// The section of stored packet bytes (see readStoredTable); nullopt when neither form checks.
std::optional<Bytes> sectionOfStoredPackets(ByteView packets);

// --- The PAT -----------------------------------------------------------------------------------
struct RawPatEntry {
  std::uint16_t program_number = 0;
  std::uint16_t pid = 0;
};
std::optional<std::vector<RawPatEntry>> parsePatEntries(ByteView section);
// Entries kept: program_number 0, PID 0x0010, or a program the channel file has a section for;
// an entry 0 -> 0x0010 goes in front when the first entry does not point at 0x0010.
std::vector<RawPatEntry> reducePat(const std::vector<RawPatEntry>& entries,
                                   const std::vector<std::uint16_t>& channelPrograms);

// --- The SDT -----------------------------------------------------------------------------------
struct RawService {
  std::uint16_t service_id = 0;
  bool EIT_schedule_flag = false;
  bool EIT_present_following_flag = false;
  std::uint8_t running_status = 0;
  bool free_CA_mode = false;
  Bytes descriptors;
};
std::optional<std::vector<RawService>> parseSdtServices(ByteView section);

struct ServiceNames {
  std::uint8_t serviceType = 0;
  Bytes provider, name;
};
// The first service_descriptor (0x48) of a descriptor loop.
std::optional<ServiceNames> findServiceDescriptor(ByteView descriptors);

// A service stays when the channel file has a section for it and its first descriptor is not a
// service_descriptor of a type other than 1, 2, 5 or 12. What stays has EIT p/f and free_CA_mode
// cleared, descriptors 0x53, 0x5F, 0x64, 0x82, 0x86, 0x91 removed, and an empty provider name
// replaced by defaultProvider.
std::vector<RawService> reduceSdt(const std::vector<RawService>& services,
                                  const std::vector<std::uint16_t>& channelPrograms, const Bytes& defaultProvider);

// A descriptor loop without the descriptors of the given tags. A loop whose lengths do not add
// up is cut before the first descriptor that does not fit.
Bytes withoutDescriptors(ByteView loop, std::initializer_list<std::uint8_t> tags);

// --- The PMT -----------------------------------------------------------------------------------
struct RawStream {
  std::uint8_t stream_type = 0;
  std::uint16_t pid = 0;
  Bytes descriptors;
};
struct RawPmt {
  std::uint16_t program_number = 0;
  std::uint16_t pcr_pid = 0x1FFF;
  Bytes programDescriptors;
  std::vector<RawStream> streams;
};
std::optional<RawPmt> parsePmtRaw(ByteView section);

// The three-letter code of the first ISO 639 language descriptor of a loop; empty without one.
std::string languageOf(ByteView descriptors);

}  // namespace orv::output
