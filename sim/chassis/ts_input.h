#pragma once
// What an ASI input of a simulated remultiplexer carries: one cycle of transport stream packets
// that the input plays in a loop, and how long the cycle lasts. A cycle comes either from a file
// (its duration from the PCRs) or from a generated stream of several programs whose PAT, SDT and
// PMT sections are built here byte by byte, so nothing binary is kept in the tree.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/bytes.h"

namespace orv::sim {

inline constexpr std::size_t kTsPacketSize = 188;
inline constexpr std::uint8_t kTsSync = 0x47;
inline constexpr std::uint16_t kNullPid = 0x1FFF;
using TsPacket = std::array<std::uint8_t, kTsPacketSize>;

// CRC-32 of MPEG-2 systems, computed bit by bit: the simulator keeps its own, so a section it
// stamps checks the client's table-driven one instead of agreeing with it by construction.
std::uint32_t sectionCrc32(ByteView bytes);

// --- Generated streams -------------------------------------------------------------------------
struct EsDescription {
  std::uint8_t streamType = 0;
  std::uint16_t pid = 0;
  unsigned kbps = 0;    // the stream's share of the input rate
  Bytes descriptors;    // the ES_info loop as it goes into the PMT
};

struct ProgramDescription {
  std::uint16_t number = 0;  // in the PAT and the SDT
  // The program_number of the PMT when it disagrees with the PAT and the SDT (a badly configured
  // multiplexer); the PMT carries `number` without it.
  std::optional<std::uint16_t> pmtNumber;
  std::uint16_t pmtPid = 0;
  std::uint16_t pcrPid = kNullPid;
  Bytes programDescriptors;
  std::vector<EsDescription> streams;
  // The SDT entry of the program.
  std::string provider;
  std::string name;
  std::uint8_t serviceType = 0x01;
  bool freeCa = false;
  std::uint8_t runningStatus = 4;  // running
};

struct StreamDescription {
  std::string label;
  std::uint16_t transportStreamId = 1;
  std::uint16_t originalNetworkId = 1;
  bool withSdt = true;
  int sdtSections = 1;          // the services are spread over this many sections
  unsigned nullKbps = 500;      // stuffing on top of the programs
  int cycleMs = 100;            // one repetition of the tables
  // The sections of a PID follow each other in its packets without stuffing, as many
  // multiplexers send them: a section may start behind another one in a packet, and the last
  // packet of a section may start the next. Programs that share a pmtPid then share packets.
  bool packSections = false;
  // A BAT of two sections listing the services (bouquet_id 1), one section before the SDT and one
  // after it on PID 0x0011.
  bool withBat = false;
  std::vector<ProgramDescription> programs;
};

// Descriptor helpers (tag, length, body).
Bytes iso639Descriptor(const std::string& language, std::uint8_t audioType = 0);
Bytes teletextDescriptor(const std::string& language, std::uint8_t type = 1, std::uint8_t magazine = 1,
                         std::uint8_t page = 0x00);
Bytes subtitlingDescriptor(const std::string& language, std::uint16_t compositionPage = 1,
                           std::uint16_t ancillaryPage = 1);
Bytes serviceDescriptor(std::uint8_t serviceType, const std::string& provider, const std::string& name);

// Whole sections, CRC_32 included.
Bytes buildPatSection(const StreamDescription& stream);
std::vector<Bytes> buildSdtSections(const StreamDescription& stream);
Bytes buildPmtSection(const ProgramDescription& program);
// BAT section `section` of 2: the services of the stream in a service_list_descriptor, the first
// half of them in section 0 and the rest in section 1, behind a bouquet_name_descriptor.
Bytes buildBatSection(const StreamDescription& stream, std::uint8_t section);

// Splits a section over packets of one PID: pointer_field 0 in the first, 0xFF after the end.
// `continuity` is the PID's counter; it is advanced per packet.
std::vector<TsPacket> packetizeSection(ByteView section, std::uint16_t pid, std::uint8_t& continuity);

// Several sections of one PID back to back in its packets: each packet in which a section starts
// has payload_unit_start_indicator set and its pointer_field on the first start; 0xFF after the
// last section. A section that would start on the last payload byte of a packet without a
// pointer_field starts in the next packet instead, behind one stuffing byte.
std::vector<TsPacket> packetizeSections(const std::vector<Bytes>& sections, std::uint16_t pid,
                                        std::uint8_t& continuity);

struct TsStream {
  std::string label;
  std::vector<TsPacket> packets;  // one cycle
  double cycleSeconds = 0.1;

  // kbit/s that the packets of these PIDs take in the stream.
  double kbps(const std::vector<std::uint16_t>& pids) const;
};

TsStream generateStream(const StreamDescription& description);

// A transport stream file played in a loop. Its duration is taken from the first and last PCR
// of its first PCR PID; without two PCRs `fallbackKbps` gives the rate. nullopt with a message
// when the file cannot be read or holds no whole packet.
std::optional<TsStream> loadTsFile(const std::filesystem::path& file, std::string& error,
                                   unsigned fallbackKbps = 4000);

// The streams that the default chassis plays on inputs 1..count.
std::vector<StreamDescription> defaultStreamDescriptions(int count);

// A generated stream by name, for an input the configuration names: "eight-programs",
// "three-sdt-sections", "no-sdt", "two-programs" (the default inputs), "packed-sections" (the
// eight programs with their sections packed, a BAT around the SDT, the PMTs of programs 1 to 5
// on one PID, and names behind the 0x15 and 0x10 0x00 0x05 selectors), "shared-streams" (programs
// that share video, audio, teletext, or video, first audio and PCR with the first one) and
// "service-warnings" (a service not running, a null PCR, a PMT numbered unlike its PAT entry, an
// AVC NVOD program, user-defined, data-broadcast and OTA services, and one without fault) and
// "compose-mix" (what the output composition meets: the PCR on the video PID and shared with
// another program, AAC and LATM audio, stream types 0x0B, 0x05 and 0xD1, 18 streams in one
// program, a PMT of two packets, an OTA service on PID 0x015B).
// nullopt for another name.
std::optional<StreamDescription> generatedStreamDescription(std::string_view name, std::uint16_t transportStreamId);
// The names generatedStreamDescription knows, for messages.
std::string generatedStreamNames();

}  // namespace orv::sim
