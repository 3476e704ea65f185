/*
 * Finds the .tpsi files a scan left in an input folder, pulls one checked PSI section out of the
 * stored packets, and parses and trims PAT, SDT and PMT sections into raw entries. readStoredTable
 * reads a file, takes its kind from the file name and hands the bytes to sectionOfStoredPackets,
 * which tries two packet layouts and keeps whichever passes checkedSection. The parsers expect
 * such a section: they stop four bytes before its end, leaving the CRC_32 out. reducePat and
 * reduceSdt then filter the parsed entries against a channel file's program numbers, and every
 * descriptor loop is walked as tag, length, body.
 */
#include "output/stored_tables.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/file_read.h"
#include "psi/be_bytes.h"
#include "psi/crc32_mpeg.h"
#include "psi/section.h"

namespace orv::output {

using psi::be12;
using psi::be13;
using psi::be16;

namespace {

// kPacket is the whole transport packet and kHeader its 4-byte header; each stored packet's
// payload is taken to start right after those 4 bytes.
constexpr std::size_t kPacket = psi::kPacketSize;
constexpr std::size_t kHeader = 4;

// A section at the start of bytes whose section_length fits and whose CRC_32 checks.
std::optional<Bytes> checkedSection(ByteView bytes) {
  // Bytes 1..2 carry section_length, so fewer than 3 bytes cannot be a section.
  if (bytes.size() < 3) return std::nullopt;
  const std::size_t total = static_cast<std::size_t>(be12(bytes, 1)) + 3;
  // The smallest total accepted is 12: the 3 bytes up to section_length, 5 more of the long header
  // and the 4-byte CRC_32. The bytes may run on past the section, for example as padding in the
  // last packet; only the first total bytes are checked and copied.
  if (total < 3 + 4 + 5 || total > bytes.size() || total > psi::kMaxSectionBytes + 3) return std::nullopt;
  // The MPEG CRC_32 run over a section including its own CRC_32 gives 0 when the CRC matches.
  if (psi::crc32Mpeg(bytes.data(), total) != 0) return std::nullopt;
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(total));
}

bool contains(const std::vector<std::uint16_t>& v, std::uint16_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::filesystem::path> findStoredTable(const std::filesystem::path& folder, std::string_view table) {
  const std::string wanted = std::string(table) + ".tpsi";
  std::error_code ec;
  std::optional<std::filesystem::path> found;
  std::vector<std::filesystem::path> files;
  // Whatever the entry is: a folder or a device under a table's name is found, so that reading it
  // says what it is rather than the table being taken as missing.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    files.push_back(it->path());
  // Directory order is unspecified; sorting makes the choice below the same on every run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    if (name == wanted) return f;
    // Only the first case-insensitive match is kept. With "PAT.tpsi" and "pat.tpsi" both present
    // and "Pat" wanted, neither is exact and "PAT.tpsi", which sorts first, is returned.
    if (!found && lower(name) == lower(wanted)) found = f;
  }
  // A folder that cannot be opened leaves files empty and gives nullopt, the same answer as a
  // missing table.
  return found;
}

std::vector<std::filesystem::path> storedSdtFiles(const std::filesystem::path& folder) {
  std::map<int, std::filesystem::path> bySection;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());  // upper case sorts first and wins
  for (const auto& f : files) {
    const std::string name = lower(f.filename().string());
    // Example: "SDT_12.tpsi" lowers to "sdt_12.tpsi", 11 characters, ends in ".tpsi" and starts
    // with "sdt", and mid takes the 3 characters between them, "_12". The 8-character minimum is
    // "sdt.tpsi" itself.
    if (name.size() < 8 || name.compare(name.size() - 5, 5, ".tpsi") != 0 || name.compare(0, 3, "sdt") != 0) continue;
    const std::string mid = name.substr(3, name.size() - 8);
    int section = 0;
    if (!mid.empty()) {
      // mid must be "_" and one to three digits. "_0" then fails the range test, while leading
      // zeros pass, so "sdt_007.tpsi" is section 7.
      if (mid[0] != '_' || mid.size() < 2 || mid.size() > 4) continue;
      bool digits = std::all_of(mid.begin() + 1, mid.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) continue;
      section = std::stoi(mid.substr(1));
      if (section < 1 || section > 255) continue;
    }
    // emplace keeps the first file of each section, so a second spelling of a section, or "SDT_07"
    // beside "SDT_7", is ignored. The map then yields the files in section order.
    bySection.emplace(section, f);
  }
  std::vector<std::filesystem::path> out;
  for (auto& [k, f] : bySection) out.push_back(f);
  return out;
}

StoredKind storedKindOf(const std::filesystem::path& file) {
  // A name shorter than three characters is compared whole and gives Unknown.
  std::string name = file.filename().string().substr(0, 3);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "pat") return StoredKind::Pat;
  if (name == "sdt") return StoredKind::Sdt;
  if (name == "nit") return StoredKind::Nit;
  if (name == "pmt") return StoredKind::Pmt;
  if (name == "cat") return StoredKind::Cat;
  return StoredKind::Unknown;
}

std::optional<Bytes> sectionOfStoredPackets(ByteView packets) {
  const std::size_t count = packets.size() / kPacket;
  // Bytes short of a whole packet at the end are ignored. Input under one packet, or not starting
  // with the 0x47 sync byte, gives nullopt, and only the first packet's sync byte is checked.
  if (count == 0 || packets[0] != 0x47) return std::nullopt;
  // Packet by packet: the payloads of every packet after their headers.
  Bytes payload;
  payload.reserve(count * (kPacket - kHeader));
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = packets.data() + i * kPacket;
    payload.insert(payload.end(), p + kHeader, p + kPacket);
  }
  // payload[0] is the first packet's pointer_field, and the section starts that many bytes after
  // it. count is at least 1 here, so the index exists.
  const std::size_t pointer = payload[0];
  if (1 + pointer < payload.size())
    if (auto s = checkedSection(ByteView(payload).subspan(1 + pointer))) return s;
  // One run of section bytes after the first header and a pointer_field of 0.
  if (count > 1 && packets[kHeader] == 0) {
    const ByteView run = packets.subspan(kHeader + 1, count * kPacket - kHeader - 1);
    if (auto s = checkedSection(run)) return s;
  }
  return std::nullopt;
}

StoredRead readStoredTable(const std::filesystem::path& file) {
  StoredRead out;
  // The kind comes from the name alone and is set even when the read fails.
  out.table.kind = storedKindOf(file);
  FileRead read = readRegularFile(file, kTableFileBound);
  if (!read.ok()) {
    out.status = read.status == FileReadStatus::Missing ? StoredStatus::Missing : StoredStatus::Unreadable;
    out.error = std::move(read.error);
    return out;
  }
  auto section = sectionOfStoredPackets(read.bytes);
  if (!section) {
    // NotASection carries no error text; only a failed read fills error.
    out.status = StoredStatus::NotASection;
    return out;
  }
  out.status = StoredStatus::Ok;
  out.table.section = std::move(*section);
  return out;
}

std::optional<std::vector<RawPatEntry>> parsePatEntries(ByteView s) {
  // table_id must be 0x00. The 12 bytes are the 8-byte header plus the CRC_32, which is a PAT with
  // no entries.
  if (s.size() < 12 || s[0] != 0x00) return std::nullopt;
  std::vector<RawPatEntry> out;
  // Each 4-byte entry holds program_number and a 13-bit PID. Example: a 20-byte section gives
  // entries at 8 and 12, then 16 + 4 > 16 ends the loop. section_length is not reread, so the
  // section must already be cut to it.
  for (std::size_t at = 8; at + 4 <= s.size() - 4; at += 4) out.push_back({be16(s, at), be13(s, at + 2)});
  return out;
}

std::vector<RawPatEntry> reducePat(const std::vector<RawPatEntry>& entries,
                                   const std::vector<std::uint16_t>& channelPrograms) {
  std::vector<RawPatEntry> out;
  for (const RawPatEntry& e : entries)
    if (e.program_number == 0 || e.pid == 0x0010 || contains(channelPrograms, e.program_number)) out.push_back(e);
  // After this the output always starts with 0 -> 0x0010, and an empty result becomes that single
  // entry.
  if (out.empty() || out.front().pid != 0x0010) out.insert(out.begin(), RawPatEntry{0x0000, 0x0010});
  return out;
}

std::optional<std::vector<RawService>> parseSdtServices(ByteView s) {
  // 0x42 is the SDT of the actual transport stream and 0x46 that of another one. The 15 bytes are
  // the 11 before the service loop plus the CRC_32.
  if (s.size() < 15 || (s[0] != 0x42 && s[0] != 0x46)) return std::nullopt;
  const std::size_t end = s.size() - 4;
  std::vector<RawService> out;
  // Byte 11 follows the 8-byte header, original_network_id and one reserved byte.
  std::size_t at = 11;
  while (at + 5 <= end) {
    RawService r;
    r.service_id = be16(s, at);
    r.EIT_schedule_flag = (s[at + 2] & 0x02) != 0;
    r.EIT_present_following_flag = (s[at + 2] & 0x01) != 0;
    r.running_status = static_cast<std::uint8_t>(s[at + 3] >> 5);
    r.free_CA_mode = (s[at + 3] & 0x10) != 0;
    const std::size_t len = be12(s, at + 3);
    // A loop that runs into the CRC_32 refuses the whole section instead of keeping the services
    // before it. Fewer than 5 bytes left simply end the loop.
    if (at + 5 + len > end) return std::nullopt;
    r.descriptors.assign(s.begin() + static_cast<std::ptrdiff_t>(at + 5),
                         s.begin() + static_cast<std::ptrdiff_t>(at + 5 + len));
    out.push_back(std::move(r));
    at += 5 + len;
  }
  return out;
}

std::optional<ServiceNames> findServiceDescriptor(ByteView d) {
  for (std::size_t at = 0; at + 2 <= d.size();) {
    const std::size_t len = d[at + 1];
    // A length running past the loop ends the search with nullopt, even if a service_descriptor
    // could follow.
    if (at + 2 + len > d.size()) return std::nullopt;
    // A 0x48 with under 3 body bytes cannot hold service_type and both length bytes, and is passed
    // over. Example: body 01 03 'A' 'B' 'C' 02 'X' 'Y' gives type 1 and pl 3, nl = body[5] = 2,
    // and 3 + 3 + 2 = 8 fills the body exactly.
    if (d[at] == 0x48 && len >= 3) {
      ServiceNames n;
      const ByteView body = d.subspan(at + 2, len);
      n.serviceType = body[0];
      const std::size_t pl = body[1];
      if (2 + pl + 1 > body.size()) return std::nullopt;
      n.provider.assign(body.begin() + 2, body.begin() + 2 + static_cast<std::ptrdiff_t>(pl));
      const std::size_t nl = body[2 + pl];
      if (3 + pl + nl > body.size()) return std::nullopt;
      n.name.assign(body.begin() + 3 + static_cast<std::ptrdiff_t>(pl),
                    body.begin() + 3 + static_cast<std::ptrdiff_t>(pl + nl));
      return n;
    }
    at += 2 + len;
  }
  return std::nullopt;
}

Bytes withoutDescriptors(ByteView loop, std::initializer_list<std::uint8_t> tags) {
  Bytes out;
  for (std::size_t at = 0; at + 2 <= loop.size();) {
    const std::size_t len = loop[at + 1];
    // Unlike the parsers, an overrunning length keeps what came before it and drops the rest.
    if (at + 2 + len > loop.size()) break;
    if (std::find(tags.begin(), tags.end(), loop[at]) == tags.end())
      out.insert(out.end(), loop.begin() + static_cast<std::ptrdiff_t>(at),
                 loop.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
    at += 2 + len;
  }
  return out;
}

std::vector<RawService> reduceSdt(const std::vector<RawService>& services,
                                  const std::vector<std::uint16_t>& channelPrograms, const Bytes& defaultProvider) {
  std::vector<RawService> out;
  for (const RawService& s : services) {
    if (!contains(channelPrograms, s.service_id)) continue;
    const Bytes& d = s.descriptors;
    // Only the loop's first descriptor decides the type, and d[2] is its service_type; a
    // service_descriptor later in the loop is not checked.
    if (d.size() >= 3 && d[0] == 0x48) {
      const std::uint8_t type = d[2];
      if (type != 1 && type != 2 && type != 5 && type != 12) continue;
    }
    RawService r = s;
    r.EIT_present_following_flag = false;
    r.free_CA_mode = false;
    // Running this first also leaves a loop whose lengths all fit, which the rewrite below relies
    // on when it copies 2 + len bytes from first.
    r.descriptors = withoutDescriptors(d, {0x53, 0x5F, 0x64, 0x82, 0x86, 0x91});
    // An empty provider name takes the channel file's default provider.
    Bytes fixed;
    for (std::size_t at = 0; at + 2 <= r.descriptors.size();) {
      const std::size_t len = r.descriptors[at + 1];
      const auto first = r.descriptors.begin() + static_cast<std::ptrdiff_t>(at);
      // Each service_descriptor is parsed on its own slice, so a malformed one fails here and is
      // copied unchanged.
      auto names = r.descriptors[at] == 0x48 ? findServiceDescriptor(ByteView(r.descriptors).subspan(at, 2 + len))
                                             : std::nullopt;
      if (names && names->provider.empty() && !defaultProvider.empty() &&
          len + defaultProvider.size() <= 255) {
        fixed.push_back(0x48);
        // The provider length byte is already counted in len, so only the provider's bytes are
        // added. Example: len 6 (type, 0, 3, three name bytes) with a 2-byte default provider
        // becomes 8.
        fixed.push_back(static_cast<std::uint8_t>(len + defaultProvider.size()));
        fixed.push_back(names->serviceType);
        fixed.push_back(static_cast<std::uint8_t>(defaultProvider.size()));
        fixed.insert(fixed.end(), defaultProvider.begin(), defaultProvider.end());
        fixed.push_back(static_cast<std::uint8_t>(names->name.size()));
        fixed.insert(fixed.end(), names->name.begin(), names->name.end());
      } else {
        fixed.insert(fixed.end(), first, first + static_cast<std::ptrdiff_t>(2 + len));
      }
      at += 2 + len;
    }
    r.descriptors = std::move(fixed);
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<RawPmt> parsePmtRaw(ByteView s) {
  // table_id must be 0x02. The 16 bytes are the 12 before the program descriptors plus the CRC_32.
  if (s.size() < 16 || s[0] != 0x02) return std::nullopt;
  const std::size_t end = s.size() - 4;
  RawPmt out;
  out.program_number = be16(s, 3);
  out.pcr_pid = be13(s, 8);
  // program_info_length gives how many program descriptor bytes follow byte 12; the streams begin
  // after them.
  const std::size_t info = be12(s, 10);
  if (12 + info > end) return std::nullopt;
  out.programDescriptors.assign(s.begin() + 12, s.begin() + 12 + static_cast<std::ptrdiff_t>(info));
  std::size_t at = 12 + info;
  while (at + 5 <= end) {
    RawStream es;
    es.stream_type = s[at];
    es.pid = be13(s, at + 1);
    const std::size_t len = be12(s, at + 3);
    // As in the SDT, one overrunning ES_info_length refuses the whole section.
    if (at + 5 + len > end) return std::nullopt;
    es.descriptors.assign(s.begin() + static_cast<std::ptrdiff_t>(at + 5),
                          s.begin() + static_cast<std::ptrdiff_t>(at + 5 + len));
    out.streams.push_back(std::move(es));
    at += 5 + len;
  }
  return out;
}

std::string languageOf(ByteView d) {
  for (std::size_t at = 0; at + 2 <= d.size();) {
    const std::size_t len = d[at + 1];
    if (at + 2 + len > d.size()) break;
    // 0x0A is the ISO 639 language descriptor. Only the first code of its first entry is returned,
    // as three raw bytes; a malformed loop ends the search with an empty string.
    if (d[at] == 0x0A && len >= 3) return std::string(reinterpret_cast<const char*>(d.data() + at + 2), 3);
    at += 2 + len;
  }
  return {};
}

}  // namespace orv::output
