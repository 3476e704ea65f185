/*
 * Writes, reads and checks the output archive: the table files, a JSON model of the composed
 * output, and copies of the input table files. writeTables first asks for a refusal, an exclusion
 * choice and a confirmation. It then builds the whole archive in a hidden staging folder and
 * renames it into place only when every file was written, and only after that is the module
 * programmed from it. outputModelJson and outputModelChecksum produce the model file.
 * loadOutputModel accepts that file only if its format, version and checksum match; ModelReader
 * then checks each field's type and range, and the tables are rebuilt from the stored sections.
 * checkOutputModelFor compares a loaded model with the module it is meant for.
 */
#include "output/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <limits>
#include <nlohmann/json.hpp>

#include "output/estimate.h"
#include "output/stored_tables.h"
#include "output/strict_json.h"
#include "platform/file_read.h"
#include "psi/crc32_mpeg.h"
#include "psi/hex4.h"

namespace orv::output {

namespace {

namespace msg {
// Indices into the MessageCatalogue that writeTables uses for its captions and texts.
constexpr int kWriteOutputPids = 10;
constexpr int kRenewalCaption = 61;
constexpr int kChangeWarning = 62;
constexpr int kWithBitrate = 63;
constexpr int kNoExclusionChosen = 152;
}  // namespace msg

// Gives the local calendar fields of a time point. localtime_r fills the caller's tm, so no shared
// static result is involved.
std::tm localTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Two uppercase digits per byte, high nibble first: {0x0A, 0xFF} gives "0AFF".
std::string hexOf(ByteView bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Accepts either letter case and returns -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of hexOf. An odd length or any non-hex character gives nullopt, never a partial
// result; "0aFF" gives {0x0A, 0xFF}.
std::optional<Bytes> bytesOf(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// An empty hidden folder beside `final` (".<name>.tmp-XXXXXX") to build the archive in.
std::optional<std::filesystem::path> stageArchiveFolder(const std::filesystem::path& final) {
  std::error_code ec;
  // The error is ignored here: if the parent cannot be made, mkdtemp fails and nullopt tells the
  // caller.
  std::filesystem::create_directories(final.parent_path(), ec);
  std::string name = (final.parent_path() / ("." + final.filename().string() + std::string(kStagingMark) + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX inside name's buffer and creates the folder, so name then
  // holds the real path.
  if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(name);
}

// Renames the complete archive into place, never over a folder that appeared meanwhile, and
// makes the rename durable.
bool publishArchiveFolder(const std::filesystem::path& staged, const std::filesystem::path& final) {
  // RENAME_NOREPLACE makes the rename fail when final already exists, instead of replacing it.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) return false;
  // The fsync on the parent folder records the new name on disk. Failing to open that folder is
  // not reported, because the rename has already taken place.
  const int dir = ::open(final.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::string lowerExtension(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  // Lowercased so that .TPSI or .Ini match the comparisons in writeTables.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

std::filesystem::path archiveFolderFor(const std::filesystem::path& tablePsi, bool measurementRegisters, int slot,
                                       std::chrono::system_clock::time_point when) {
  const std::tm tm = localTime(when);
  // The fields are not zero padded. Slot 2 without measurement registers, with tm_mon 2, tm_mday 5
  // and 14:07, gives ArchivePSI/Pelmar/NtA_2_Stream#_3_5_14_7.
  return tablePsi / "ArchivePSI" / (measurementRegisters ? "ASI" : "Pelmar") /
         ("NtA_" + std::to_string(slot) + "_Stream#_" + std::to_string(tm.tm_mon + 1) + "_" +
          std::to_string(tm.tm_mday) + "_" + std::to_string(tm.tm_hour) + "_" + std::to_string(tm.tm_min));
}

std::optional<std::filesystem::path> freeArchiveFolder(const std::filesystem::path& tablePsi, bool measurementRegisters,
                                                       int slot, std::chrono::system_clock::time_point when) {
  const std::filesystem::path base = archiveFolderFor(tablePsi, measurementRegisters, slot, when);
  std::error_code ec;
  // An error from exists counts as taken, so a folder that cannot be checked is never chosen.
  if (!std::filesystem::exists(base, ec) && !ec) return base;
  // When the minute's name is taken, the year is appended, then _2, _3 and so on. The result is
  // nullopt only when every name the loop tries is taken or cannot be checked.
  const std::string withYear = base.filename().string() + "_" + std::to_string(localTime(when).tm_year + 1900);
  std::filesystem::path candidate = base.parent_path() / withYear;
  for (int n = 2; n < 10000; ++n) {
    if (!std::filesystem::exists(candidate, ec) && !ec) return candidate;
    candidate = base.parent_path() / (withYear + "_" + std::to_string(n));
  }
  return std::nullopt;
}

FileImage tableFile(const OutputModel& model, TableFileKind kind, std::size_t row, const std::filesystem::path& folder) {
  switch (kind) {
    case TableFileKind::Pat: return {folder / "PAT.tpsi", model.tables.patPackets};
    case TableFileKind::Nit: return {folder / "NIT.tpsi", model.tables.nitPackets};
    case TableFileKind::Sdt: return {folder / "SDT.tpsi", model.tables.sdtPackets};
    case TableFileKind::Pmt: {
      // A row past the end gives an empty FileImage, which writeTableFile refuses.
      if (row >= model.rows.size()) return {};
      const OutputProgram& p = model.rows[row];
      // PMT files are named by the output program number in four hex digits.
      return {folder / ("PMT" + psi::hex4Digits(p.programNumber) + ".tpsi"), p.pmtPackets};
    }
  }
  return {};
}

bool writeTableFile(const OutputModel& model, TableFileKind kind, std::size_t row, const std::filesystem::path& folder) {
  FileImage f = tableFile(model, kind, row, folder);
  // Nothing is written for an empty path or empty packets, and the result is then false, as for a
  // failed write.
  return !f.path.empty() && !f.bytes.empty() && writeFileAtomically(f.path, f.bytes);
}

std::string outputModelJson(const BuiltOutput& built, const std::string& exclusionKey) {
  using nlohmann::json;
  const OutputModel& m = built.model;
  json j;
  j["format"] = "orv-output-model";
  j["version"] = kOutputModelVersion;
  j["slot"] = m.slot;
  j["measurementRegisters"] = m.measurementRegisters;
  // This is the key as passed in. For writeTables it may be the key chosen for the operator, not
  // the request's.
  j["exclusionKey"] = exclusionKey;
  j["networkName"] = m.networkName;
  j["otaLinkagePid"] = psi::hex4(m.otaLinkagePid);
  j["delivery"] = {{"frequencyHz", m.delivery.frequencyHz},
                   {"fecOuter", m.delivery.FEC_outer},
                   {"modulation", m.delivery.modulation},
                   {"symbolRate", m.delivery.symbolRate},
                   {"fecInner", m.delivery.FEC_inner},
                   {"fromInput", m.deliveryFromInput}};
  // Sections and packets are stored as hexOf strings; readOutputModel turns them back with bytesOf
  // and checks them.
  j["pat"] = hexOf(m.tables.patSection);
  j["sdt"] = json::array();
  for (const Bytes& s : m.tables.sdtSections) j["sdt"].push_back(hexOf(s));
  j["nit"] = hexOf(m.tables.nitSection);
  j["rows"] = json::array();
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    const OutputProgram& p = m.rows[r];
    json row;
    // The row's own index, which readOutputModel requires to match the row's place in the list.
    row["row"] = r;
    row["input"] = p.input;
    row["group"] = p.group;
    row["position"] = p.position;
    row["scrambled"] = p.scrambled;
    row["bitrate"] = p.bitrate;
    row["inputProgramNumber"] = psi::hex4(p.inputProgramNumber);
    row["inputPmtPid"] = psi::hex4(p.inputPmtPid);
    row["programNumber"] = psi::hex4(p.programNumber);
    row["pmtPid"] = psi::hex4(p.pmtPid);
    row["serviceName"] = p.serviceName;
    row["providerName"] = p.providerName;
    row["serviceNameBytes"] = hexOf(p.serviceNameBytes);
    row["providerNameBytes"] = hexOf(p.providerNameBytes);
    row["serviceType"] = p.serviceType;
    row["otaService"] = p.otaService;
    row["eitSchedule"] = p.eitSchedule;
    row["runningStatus"] = p.runningStatus;
    row["sdtDescriptors"] = hexOf(p.sdtDescriptors);
    row["pcrPidIn"] = psi::hex4(p.pcrPidIn);
    row["pcrPidOut"] = psi::hex4(p.pcrPidOut);
    row["pcrOnStream"] = p.pcrOnStream;
    // readOutputModel never reads this field back.
    row["exclusionKey"] = psi::hex4(output::exclusionKey(p));
    row["programDescriptors"] = hexOf(p.programDescriptors);
    row["streams"] = json::array();
    for (const OutputStream& s : p.streams)
      row["streams"].push_back({{"kind", static_cast<int>(s.kind)},
                                {"streamType", s.streamType},
                                {"pidIn", psi::hex4(s.pidIn)},
                                {"pidOut", psi::hex4(s.pidOut)},
                                {"scrambled", s.scrambled},
                                {"language", s.language},
                                {"descriptors", hexOf(s.descriptors)}});
    row["pmtSection"] = hexOf(p.pmtSection);
    row["pmtPackets"] = hexOf(p.pmtPackets);
    j["rows"].push_back(std::move(row));
  }
  // Computed over the finished object without its checksum key, the same way loadOutputModel
  // recomputes it.
  j["checksum"] = outputModelChecksum(j);
  // Indented by one space. The checksum does not depend on this layout, because it is taken over
  // the compact dump.
  return j.dump(1);
}

bool saveOutputModel(const std::filesystem::path& file, const BuiltOutput& built, const std::string& exclusionKey) {
  const std::string text = outputModelJson(built, exclusionKey);
  // The JSON text is handed over as its bytes, without a terminating zero.
  return writeFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string outputModelChecksum(const nlohmann::json& model) {
  nlohmann::json rest = model;
  // The key is removed from a copy, so the CRC covers every other field. nlohmann::json keeps
  // object keys sorted, so the dump is the same whatever order the file stored them in.
  rest.erase("checksum");
  const std::string text = rest.dump();
  char out[16];
  // CRC-32/MPEG over the compact text, printed as 0x and eight uppercase hex digits: 10 characters
  // plus the terminating zero, within the 16-byte buffer.
  std::snprintf(out, sizeof out, "0x%08X",
                psi::crc32Mpeg(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return out;
}

namespace {

// A field of the output model file that is not what the writer wrote: its name and why.
struct FieldError {
  std::string field, why;
};

// Reads the fields of one JSON object by name, each checked against the range the writer keeps
// to; the first field out of line ends the reading with a FieldError naming it.
class ModelReader {
 public:
  ModelReader(const nlohmann::json& object, std::string path) : j_(object), path_(std::move(path)) {
    // A top-level value that is not an object is named (file); nested ones are named by their
    // path.
    if (!j_.is_object()) throw FieldError{path_.empty() ? "(file)" : path_, "is not an object"};
  }
  // Field names are dotted paths: with path rows[3], the key slot gives rows[3].slot.
  std::string name(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }
  const nlohmann::json& at(std::string_view key) const {
    const auto it = j_.find(std::string(key));
    if (it == j_.end()) throw FieldError{name(key), "missing"};
    return *it;
  }
  // Unsigned values are compared as unsigned first, so a huge one cannot turn negative and slip
  // below high. A stored 300 against 0..255 fails, and so does a stored -1 on the signed branch.
  long long integer(std::string_view key, long long low, long long high) const {
    const nlohmann::json& v = at(key);
    if (!v.is_number_integer()) throw FieldError{name(key), "is not a whole number"};
    // Read through the signed or the unsigned form as stored, so that no value wraps.
    const bool inRange = v.is_number_unsigned() ? v.get<unsigned long long>() <= static_cast<unsigned long long>(high) &&
                                                      static_cast<long long>(v.get<unsigned long long>()) >= low
                                                : v.get<long long>() >= low && v.get<long long>() <= high;
    if (!inRange)
      throw FieldError{name(key), v.dump() + " is out of range (" + std::to_string(low) + ".." + std::to_string(high) + ")"};
    // Within the range just checked, the value fits in long long.
    return v.get<long long>();
  }
  bool boolean(std::string_view key) const {
    const nlohmann::json& v = at(key);
    if (!v.is_boolean()) throw FieldError{name(key), "is not true or false"};
    return v.get<bool>();
  }
  std::string text(std::string_view key) const {
    const nlohmann::json& v = at(key);
    if (!v.is_string()) throw FieldError{name(key), "is not a text"};
    return v.get<std::string>();
  }
  // "0x" and four hexadecimal digits, at most `high`.
  std::uint16_t hex4(std::string_view key, unsigned high = 0xFFFF) const {
    const std::string s = text(key);
    unsigned value = 0;
    // Exactly six characters with a lowercase 0x prefix; the four digits may be in either case.
    bool ok = s.size() == 6 && s[0] == '0' && s[1] == 'x';
    for (std::size_t i = 2; ok && i < s.size(); ++i) {
      const int d = hexDigit(s[i]);
      ok = d >= 0;
      // After a bad digit, ok stays false, the loop stops and value is discarded.
      value = value * 16 + static_cast<unsigned>(ok ? d : 0);
    }
    if (!ok) throw FieldError{name(key), "\"" + s + "\" is not 0x and four hexadecimal digits"};
    // For example, 0x1FFF against a high of 0x1FFE is refused.
    if (value > high) throw FieldError{name(key), s + " is out of range (at most " + psi::hex4(static_cast<std::uint16_t>(high)) + ")"};
    return static_cast<std::uint16_t>(value);
  }
  // The default bound applies to fields that are not given one.
  Bytes bytes(std::string_view key, std::size_t maxBytes = kTableBlockBytesBound) const {
    auto b = bytesOf(text(key));
    if (!b) throw FieldError{name(key), "is not an even number of hexadecimal digits"};
    if (b->size() > maxBytes) throw FieldError{name(key), "holds more than " + std::to_string(maxBytes) + " bytes"};
    return *b;
  }
  // A table section (CRC_32 included) of the given table_id whose CRC checks.
  Bytes section(std::string_view key, std::uint8_t tableId) const {
    Bytes b = bytes(key, kMaxSectionBytes);
    // section_length sits in the low 12 bits of bytes 1 and 2 and counts the bytes after byte 2.
    // For example, b[1] 0xB0 and b[2] 0x0D give 13 + 3 = 16, which must be the exact stored size;
    // 12 bytes is the shortest section accepted.
    if (b.size() < 12 || b[0] != tableId || static_cast<std::size_t>(((b[1] & 0x0F) << 8 | b[2]) + 3) != b.size())
      throw FieldError{name(key), "is not a section of table_id " + psi::hex4(tableId) + " with its length"};
    // A CRC-32/MPEG taken over a whole section, its CRC_32 included, comes out zero when the CRC
    // is right.
    if (psi::crc32Mpeg(b) != 0) throw FieldError{name(key), "fails its CRC_32"};
    return b;
  }

 private:
  static constexpr std::size_t kTableBlockBytesBound = 16512;
  static constexpr std::size_t kMaxSectionBytes = 1024;
  const nlohmann::json& j_;
  std::string path_;
};

// The path prefix used in every message about a row.
std::string rowName(std::size_t r) { return "rows[" + std::to_string(r) + "]"; }

// The packets of a row's PMT: one or two packets of its PMT PID, carrying exactly its section.
void checkPmtPackets(const ModelReader& row, const OutputProgram& p) {
  const std::string field = row.name("pmtPackets");
  const Bytes& b = p.pmtPackets;
  // Packets are 188 bytes each, and there may be at most kMaxPmtPackets of them.
  if (b.empty() || b.size() % 188 != 0 || b.size() / 188 > kMaxPmtPackets)
    throw FieldError{field, "is not one or two transport packets"};
  // Every packet must start with the 0x47 sync byte and carry, in the low 13 bits of bytes 1 and
  // 2, the row's pmtPid.
  for (std::size_t at = 0; at < b.size(); at += 188)
    if (b[at] != 0x47 || static_cast<std::uint16_t>((b[at + 1] & 0x1F) << 8 | b[at + 2]) != p.pmtPid)
      throw FieldError{field, "packet " + std::to_string(at / 188 + 1) + " is not a packet of PID " + psi::hex4(p.pmtPid)};
  const auto carried = sectionOfStoredPackets(b);
  if (!carried) throw FieldError{field, "carries no section whose CRC_32 checks"};
  // The packets must carry, byte for byte, the pmtSection that was read before them.
  if (*carried != p.pmtSection) throw FieldError{field, "carries another section than pmtSection"};
}

bool knownStreamKind(long long kind) {
  for (StreamKind k : {StreamKind::Pcr, StreamKind::Video, StreamKind::Audio, StreamKind::Pes, StreamKind::User,
                       StreamKind::Ota})
    if (kind == static_cast<long long>(k)) return true;
  return false;
}

LoadedOutput readOutputModel(const nlohmann::json& j) {
  // An empty path, so top-level field names carry no prefix. Each check below throws FieldError,
  // which loadOutputModel catches.
  const ModelReader top(j, "");
  LoadedOutput out;
  OutputModel& m = out.built.model;
  m.slot = static_cast<int>(top.integer("slot", 1, 255));
  m.measurementRegisters = top.boolean("measurementRegisters");
  out.exclusionKey = top.text("exclusionKey");
  // The key is only checked for form: any value other than kNoExclusionKey must read as 0x and
  // four hex digits, and the text is kept as read.
  if (out.exclusionKey != kNoExclusionKey) top.hex4("exclusionKey");
  m.networkName = top.text("networkName");
  m.otaLinkagePid = top.hex4("otaLinkagePid", 0x1FFE);
  const ModelReader d(top.at("delivery"), "delivery");
  m.delivery.frequencyHz = static_cast<std::uint32_t>(d.integer("frequencyHz", 0, 0xFFFFFFFFLL));
  m.delivery.FEC_outer = static_cast<std::uint8_t>(d.integer("fecOuter", 0, 0x0F));
  m.delivery.modulation = static_cast<std::uint8_t>(d.integer("modulation", 0, 0xFF));
  m.delivery.symbolRate = static_cast<std::uint32_t>(d.integer("symbolRate", 0, 0x0FFFFFFF));
  m.delivery.FEC_inner = static_cast<std::uint8_t>(d.integer("fecInner", 0, 0x0F));
  m.deliveryFromInput = d.boolean("fromInput");

  const nlohmann::json& rows = top.at("rows");
  if (!rows.is_array()) throw FieldError{"rows", "is not a list"};
  // More rows than TableBlock::kRecords would not fit the table block, so they are refused before
  // any row is read.
  if (rows.size() > TableBlock::kRecords)
    throw FieldError{"rows", std::to_string(rows.size()) + " programs, more than the table block's " +
                                 std::to_string(TableBlock::kRecords) + " records"};
  // The output program numbers and PMT PIDs seen so far; a later row that repeats either one is
  // refused.
  std::set<std::uint16_t> numbers, pmtPids;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ModelReader row(rows[r], rowName(r));
    OutputProgram p;
    // Row indices must run 0, 1, 2 and so on in list order.
    if (row.integer("row", 0, static_cast<long long>(TableBlock::kRecords) - 1) != static_cast<long long>(r))
      throw FieldError{row.name("row"), "is not the row's place in the list"};
    p.input = static_cast<int>(row.integer("input", 0, psi::kMaxInputs - 1));
    p.group = static_cast<int>(row.integer("group", 0, kFta));
    // The PID blocks: the scrambled block has 8 entries per group, the FTA blocks 31.
    p.position = static_cast<int>(row.integer("position", 0, isCaGroup(p.group) ? kCa1Limit - 1 : 30));
    p.scrambled = row.boolean("scrambled");
    p.bitrate = row.text("bitrate");
    {
      char* end = nullptr;
      const double value = std::strtod(p.bitrate.c_str(), &end);
      // The whole text must be the number: "12.5" passes, while "12.5k" and "" do not. !(value >=
      // 0.0) also catches NaN, and values above 1.0e6 are refused.
      if (p.bitrate.empty() || end != p.bitrate.c_str() + p.bitrate.size() || !(value >= 0.0) || value > 1.0e6)
        throw FieldError{row.name("bitrate"), "\"" + p.bitrate + "\" is not a bitrate (a number of 0 or more)"};
    }
    p.inputProgramNumber = row.hex4("inputProgramNumber");
    p.inputPmtPid = row.hex4("inputPmtPid", kNoPid);
    p.programNumber = row.hex4("programNumber");
    // The PMT PID is bounded one below kNoPid, so a row's PMT PID can never be kNoPid, while its
    // input PMT PID may be.
    p.pmtPid = row.hex4("pmtPid", kNoPid - 1);
    if (!numbers.insert(p.programNumber).second)
      throw FieldError{row.name("programNumber"), psi::hex4(p.programNumber) + " is the number of an earlier row too"};
    if (!pmtPids.insert(p.pmtPid).second)
      throw FieldError{row.name("pmtPid"), psi::hex4(p.pmtPid) + " is the PMT PID of an earlier row too"};
    p.serviceName = row.text("serviceName");
    p.providerName = row.text("providerName");
    // The name byte fields are bounded to 255 bytes; the descriptor blocks below are bounded to
    // 1024.
    p.serviceNameBytes = row.bytes("serviceNameBytes", 255);
    p.providerNameBytes = row.bytes("providerNameBytes", 255);
    p.serviceType = static_cast<std::uint8_t>(row.integer("serviceType", 0, 0xFF));
    p.otaService = row.boolean("otaService");
    p.eitSchedule = row.boolean("eitSchedule");
    p.runningStatus = static_cast<std::uint8_t>(row.integer("runningStatus", 0, 7));
    p.sdtDescriptors = row.bytes("sdtDescriptors", 1024);
    p.pcrPidIn = row.hex4("pcrPidIn", kNoPid);
    p.pcrPidOut = row.hex4("pcrPidOut", kNoPid);
    p.pcrOnStream = row.boolean("pcrOnStream");
    p.programDescriptors = row.bytes("programDescriptors", 1024);
    const nlohmann::json& streams = row.at("streams");
    if (!streams.is_array()) throw FieldError{row.name("streams"), "is not a list"};
    for (std::size_t k = 0; k < streams.size(); ++k) {
      // Each stream is its own object, named rows[r].streams[k] in messages.
      const ModelReader s(streams[k], row.name("streams") + "[" + std::to_string(k) + "]");
      OutputStream o;
      const long long kind = s.integer("kind", 0, 255);
      if (!knownStreamKind(kind)) throw FieldError{s.name("kind"), std::to_string(kind) + " is no stream kind (0, 1, 3, 6, 128, 209)"};
      o.kind = static_cast<StreamKind>(kind);
      o.streamType = static_cast<std::uint8_t>(s.integer("streamType", 0, 0xFF));
      o.pidIn = s.hex4("pidIn", kNoPid);
      o.pidOut = s.hex4("pidOut", kNoPid);
      o.scrambled = s.boolean("scrambled");
      o.language = s.text("language");
      o.descriptors = s.bytes("descriptors", 1024);
      p.streams.push_back(std::move(o));
    }
    // The section is read and checked before the packets, because checkPmtPackets compares the
    // two.
    p.pmtSection = row.section("pmtSection", 0x02);
    p.pmtPackets = row.bytes("pmtPackets", kMaxPmtPackets * 188);
    checkPmtPackets(row, p);
    m.rows.push_back(std::move(p));
  }
  // PAT, SDT and NIT are stored only as sections. A failed rebuild from them is reported against
  // pat.
  m.tables.patSection = top.section("pat", 0x00);
  const nlohmann::json& sdt = top.at("sdt");
  if (!sdt.is_array() || sdt.empty()) throw FieldError{"sdt", "is not a list of sections"};
  for (std::size_t k = 0; k < sdt.size(); ++k) {
    // Each list element is wrapped in a one-key object, so ModelReader::section can read it and
    // name it sdt[k].
    const nlohmann::json one = {{"sdt[" + std::to_string(k) + "]", sdt[k]}};
    m.tables.sdtSections.push_back(ModelReader(one, "").section("sdt[" + std::to_string(k) + "]", 0x42));
  }
  m.tables.nitSection = top.section("nit", 0x40);
  // Packets and the table block follow from the sections.
  if (!buildPatSdtNit(m)) throw FieldError{"pat", "the tables cannot be rebuilt from the sections"};
  // Each row's PMT packets go into that row's record of the table block, in row order.
  for (std::size_t r = 0; r < m.rows.size(); ++r)
    if (!out.built.block.setPmtPackets(r, m.rows[r].pmtPackets))
      throw FieldError{rowName(r) + ".pmtPackets", "do not fit a record of the table block"};
  out.built.preview = previewTree(m);
  // Only a model that passed every check above is marked Built, which is the state writeTables
  // requires.
  out.built.status = BuildStatus::Built;
  return out;
}

}  // namespace

std::optional<LoadedOutput> loadOutputModel(const std::filesystem::path& file, std::string* error) {
  // Every failure goes through fail, which fills *error when the caller gives a place for it.
  auto fail = [&](const std::string& why) -> std::optional<LoadedOutput> {
    if (error) *error = why;
    return std::nullopt;
  };
  // A bounded read, so an oversized file is refused rather than loaded.
  const FileRead raw = readRegularFile(file, kSettingsFileBound);
  if (!raw.ok()) return fail(raw.error);
  std::string why;
  const auto parsed = parseStrictJson(
      std::string_view(reinterpret_cast<const char*>(raw.bytes.data()), raw.bytes.size()), why);
  if (!parsed) return fail(why);
  const nlohmann::json& j = *parsed;
  // The checks run in order: format, version, checksum, then each field. A file whose checksum
  // does not match is therefore refused before readOutputModel looks at any field.
  if (!j.is_object() || j.value("format", "") != "orv-output-model") return fail("not an output model file");
  // Version 1 files carry no checksum: nothing would tell a damaged one from a sound one, and a
  // damaged one puts a wrong output on air. They are refused; composing again writes version 2.
  if (!j.contains("version") || !j["version"].is_number_integer() || j["version"].get<long long>() != kOutputModelVersion)
    return fail("version: only version " + std::to_string(kOutputModelVersion) +
                " (with a checksum) is read; compose the archive again");
  if (!j.contains("checksum") || !j["checksum"].is_string()) return fail("checksum: missing");
  if (j["checksum"].get<std::string>() != outputModelChecksum(j))
    return fail("checksum: the file was changed after it was written (its checksum does not match)");
  try {
    return readOutputModel(j);
  } catch (const FieldError& e) {
    // Messages read as field and reason, for example "rows[2].pmtPid: 0x0100 is the PMT PID of an
    // earlier row too".
    return fail(e.field + ": " + e.why);
  }
}

std::optional<std::string> checkOutputModelFor(const OutputModel& model, const ModelTarget& target) {
  // The first mismatch found is returned, checked in this order: slot, measurement registers,
  // number of rows, then the first row whose input the module lacks. The result is nullopt when
  // the model fits.
  if (model.slot != target.slot)
    return "slot: the archive was written for slot " + std::to_string(model.slot) + ", the module is in slot " +
           std::to_string(target.slot);
  if (model.measurementRegisters != target.measurementRegisters)
    return std::string("measurementRegisters: the archive was written for a module ") +
           (model.measurementRegisters ? "with" : "without") + " measurement registers";
  if (static_cast<int>(model.rows.size()) > target.programCapacity)
    return "rows: " + std::to_string(model.rows.size()) + " programs, the module takes at most " +
           std::to_string(target.programCapacity);
  // Inputs are counted from 0 in the model and shown from 1: input index 4 with an inputCount of 4
  // is refused as input 5.
  for (std::size_t r = 0; r < model.rows.size(); ++r)
    if (model.rows[r].input >= target.inputCount)
      return rowName(r) + ".input: input " + std::to_string(model.rows[r].input + 1) + ", the module has " +
             std::to_string(target.inputCount) + " inputs";
  return std::nullopt;
}

WriteResult writeTables(const BuiltOutput& built, const WriteRequest& request, TablesPort& port,
                        const MessageCatalogue& messages, ProgrammingPort& programming) {
  WriteResult out;
  const OutputModel& m = built.model;
  // Nothing is done, and the default WriteResult is returned, unless the output is built and has
  // at least one program.
  if (built.status != BuildStatus::Built || m.rows.empty()) return out;
  // An archive that can never be programmed is not written.
  if (auto why = programming.refusal(built)) {
    port.log("\r\n!!!" + *why + "\r\n");
    port.inform(messages.message(msg::kWriteOutputPids), *why);
    out.status = WriteStatus::Refused;
    return out;
  }

  // The program dropped first when the output rate is exceeded.
  out.exclusionKey = request.exclusionKey;
  // With no key, or EMPTY, the row with the highest bitrate is chosen and the operator is told
  // which one. m.rows is not empty here, as checked above.
  if (out.exclusionKey.empty() || out.exclusionKey == "EMPTY") {
    const std::size_t top = *m.highestBitrateRow();
    out.exclusionKey = psi::hex4(exclusionKey(m.rows[top]));
    port.inform(messages.message(msg::kRenewalCaption), messages.message(msg::kNoExclusionChosen) +
                                                            m.rows[top].serviceName +
                                                            messages.message(msg::kWithBitrate) + m.rows[top].bitrate +
                                                            " kB/s");
  }
  // Declining leaves both the disk and the module untouched.
  if (!port.confirm(messages.message(msg::kRenewalCaption), messages.message(msg::kChangeWarning))) {
    out.status = WriteStatus::Cancelled;
    return out;
  }

  // A free final name is chosen before staging, because the staging folder is named after it.
  auto folder = freeArchiveFolder(request.tablePsi, m.measurementRegisters, m.slot, request.now);
  // The archive is built under a hidden temporary name beside its final one and renamed into place
  // only when every file is in it: a folder under the archive's name is always complete, whatever
  // stopped the writing (a full disk, a file that could not be read, the end of the process).
  std::optional<std::filesystem::path> staged;
  if (folder) staged = stageArchiveFolder(*folder);
  std::error_code ec;
  // create_directories returns false when Data_Out already exists; the staging folder is new and
  // empty, so here that only follows an error. Any staging folder that was made is removed.
  if (!staged || !std::filesystem::create_directories(*staged / "Data_Out", ec)) {
    // The message names the final folder when one was found, and otherwise the table root.
    const std::string where = folder ? folder->string() : request.tablePsi.string();
    if (staged) std::filesystem::remove_all(*staged, ec);
    port.log("\r\n!!!Archive folder " + where + " cannot be created\r\n");
    port.inform(messages.message(msg::kRenewalCaption), "Archive folder " + where + " cannot be created");
    out.status = WriteStatus::FolderFailed;
    return out;
  }
  const std::filesystem::path dataOut = *staged / "Data_Out";

  std::vector<FileImage> files;
  files.push_back(tableFile(m, TableFileKind::Pat, 0, dataOut));
  files.push_back(tableFile(m, TableFileKind::Sdt, 0, dataOut));
  files.push_back(tableFile(m, TableFileKind::Nit, 0, dataOut));
  Bytes sdtBin;
  // SDT.bin holds all the SDT sections back to back, without packet framing.
  for (const Bytes& s : m.tables.sdtSections) sdtBin.insert(sdtBin.end(), s.begin(), s.end());
  files.push_back({dataOut / "SDT.bin", std::move(sdtBin)});
  for (std::size_t r = 0; r < m.rows.size(); ++r) files.push_back(tableFile(m, TableFileKind::Pmt, r, dataOut));
  const std::string modelText = outputModelJson(built, out.exclusionKey);
  // The model file sits at the archive's top level, beside Data_Out, and carries the exclusion key
  // that may have been chosen above.
  files.push_back({*staged / std::string(kOutputModelFileName), Bytes(modelText.begin(), modelText.end())});
  // A failure is recorded rather than returned, so the input copies are still tried and all
  // failures are reported together. The messages name the final paths, not the staging ones.
  if (!writeFilesAtomically(files)) out.failures.push_back((*folder / "Data_Out").string());

  // Copies of the inputs as they were read.
  if (request.state)
    for (int i = 0; i < psi::kMaxInputs; ++i) {
      const psi::ASI_PIN& pin = request.state->pins[static_cast<std::size_t>(i)];
      // Inactive inputs and inputs with no folder are skipped.
      if (!pin.active || pin.folder.empty()) continue;
      const std::string pinName = "Pin_" + std::to_string(i + 1);
      const std::filesystem::path to = *staged / "Data_In" / pinName;
      std::filesystem::create_directories(to, ec);
      std::vector<FileImage> copies;
      // A directory error ends the loop through ec, and that input is then listed as failed below.
      for (auto it = std::filesystem::directory_iterator(pin.folder, ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string e = lowerExtension(it->path());
        // Only .tpsi and .ini files, in any letter case, are copied; other files are passed over
        // without a message.
        if (e != ".tpsi" && e != ".ini") continue;
        // A folder or a device under a table's name is named, not passed over.
        FileRead read = readRegularFile(it->path(), kSettingsFileBound);
        if (!read.ok()) {
          out.failures.push_back(read.error);
          continue;
        }
        // Each copy keeps its source file name under Data_In/Pin_<n>, with n counted from 1.
        copies.push_back({to / it->path().filename(), std::move(read.bytes)});
      }
      if (ec || !writeFilesAtomically(copies)) out.failures.push_back((*folder / "Data_In" / pinName).string());
    }

  // The archive is published only when nothing failed. A failed publish, for instance because the
  // name was taken meanwhile, becomes one more failure.
  if (out.failures.empty() && !publishArchiveFolder(*staged, *folder))
    out.failures.push_back(folder->string() + ": the complete archive could not be renamed into place");
  if (!out.failures.empty()) {
    // The staging folder is removed, so no partial archive remains under either name.
    std::filesystem::remove_all(*staged, ec);
    std::string list;
    for (const std::string& f : out.failures) list += "\r\n" + f;
    port.log("\r\n!!!Archive " + folder->string() + " incomplete; not written:" + list + "\r\n");
    port.inform(messages.message(msg::kRenewalCaption), "Archive incomplete; not written:" + list);
    out.status = WriteStatus::FileFailed;
    return out;
  }
  out.archive = *folder;
  port.log("\r\nArchive " + folder->string() + " written\r\n");
  // The module is programmed only after the archive is in place under its final name; whatever
  // programModule returns becomes endApplication.
  out.endApplication = programming.programModule(built, *folder);
  out.status = WriteStatus::Written;
  return out;
}

}  // namespace orv::output
