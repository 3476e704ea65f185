#include "output/archive.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <limits>
#include <nlohmann/json.hpp>

#include "psi/hex4.h"

namespace orv::output {

namespace {

namespace msg {
constexpr int kWriteOutputPids = 10;
constexpr int kRenewalCaption = 61;
constexpr int kChangeWarning = 62;
constexpr int kWithBitrate = 63;
constexpr int kNoExclusionChosen = 152;
}  // namespace msg

std::tm localTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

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

std::optional<Bytes> bytesOf(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  Bytes out;
  out.reserve(hex.size() / 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<Bytes> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return b;
}

std::string lowerExtension(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// A whole number that its field can hold. A damaged file is refused rather than cut to fit; a
// float beyond the field's type would not even convert.
template <typename T>
T wholeNumber(const nlohmann::json& parent, const char* key) {
  const nlohmann::json& v = parent.at(key);
  bool fits = false;
  if (v.is_number_unsigned()) {
    fits = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    fits = n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
           n <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
  }
  if (!fits) throw std::runtime_error(std::string(key) + " is not a whole number its field holds");
  return v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>()) : static_cast<T>(v.get<std::int64_t>());
}

}  // namespace

std::filesystem::path archiveFolderFor(const std::filesystem::path& tablePsi, bool measurementRegisters, int slot,
                                       std::chrono::system_clock::time_point when) {
  const std::tm tm = localTime(when);
  return tablePsi / "ArchivePSI" / (measurementRegisters ? "ASI" : "Pelmar") /
         ("NtA_" + std::to_string(slot) + "_Stream#_" + std::to_string(tm.tm_mon + 1) + "_" +
          std::to_string(tm.tm_mday) + "_" + std::to_string(tm.tm_hour) + "_" + std::to_string(tm.tm_min));
}

std::optional<std::filesystem::path> freeArchiveFolder(const std::filesystem::path& tablePsi, bool measurementRegisters,
                                                       int slot, std::chrono::system_clock::time_point when) {
  const std::filesystem::path base = archiveFolderFor(tablePsi, measurementRegisters, slot, when);
  std::error_code ec;
  if (!std::filesystem::exists(base, ec) && !ec) return base;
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
      if (row >= model.rows.size()) return {};
      const OutputProgram& p = model.rows[row];
      return {folder / ("PMT" + psi::hex4Digits(p.programNumber) + ".tpsi"), p.pmtPackets};
    }
  }
  return {};
}

bool writeTableFile(const OutputModel& model, TableFileKind kind, std::size_t row, const std::filesystem::path& folder) {
  FileImage f = tableFile(model, kind, row, folder);
  return !f.path.empty() && !f.bytes.empty() && writeFileAtomically(f.path, f.bytes);
}

std::string outputModelJson(const BuiltOutput& built, const std::string& exclusionKey) {
  using nlohmann::json;
  const OutputModel& m = built.model;
  json j;
  j["format"] = "orv-output-model";
  j["version"] = 1;
  j["slot"] = m.slot;
  j["measurementRegisters"] = m.measurementRegisters;
  j["exclusionKey"] = exclusionKey;
  j["networkName"] = m.networkName;
  j["otaLinkagePid"] = psi::hex4(m.otaLinkagePid);
  j["delivery"] = {{"frequencyHz", m.delivery.frequencyHz},
                   {"fecOuter", m.delivery.FEC_outer},
                   {"modulation", m.delivery.modulation},
                   {"symbolRate", m.delivery.symbolRate},
                   {"fecInner", m.delivery.FEC_inner},
                   {"fromInput", m.deliveryFromInput}};
  j["pat"] = hexOf(m.tables.patSection);
  j["sdt"] = json::array();
  for (const Bytes& s : m.tables.sdtSections) j["sdt"].push_back(hexOf(s));
  j["nit"] = hexOf(m.tables.nitSection);
  j["rows"] = json::array();
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    const OutputProgram& p = m.rows[r];
    json row;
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
  return j.dump(1);
}

bool saveOutputModel(const std::filesystem::path& file, const BuiltOutput& built, const std::string& exclusionKey) {
  const std::string text = outputModelJson(built, exclusionKey);
  return writeFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<LoadedOutput> loadOutputModel(const std::filesystem::path& file, std::string* error) {
  using nlohmann::json;
  auto fail = [&](const std::string& why) -> std::optional<LoadedOutput> {
    if (error) *error = why;
    return std::nullopt;
  };
  auto raw = readFile(file);
  if (!raw) return fail("cannot read " + file.string());
  json j = json::parse(raw->begin(), raw->end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("not JSON");
  if (j.value("format", "") != "orv-output-model" || j.value("version", 0) != 1) return fail("not an output model file");
  try {
    auto hex4 = [&](const json& v) -> std::uint16_t {
      const std::string s = v.get<std::string>();
      if (s.size() != 6 || s[0] != '0' || s[1] != 'x') throw std::runtime_error("bad Hex4 " + s);
      return static_cast<std::uint16_t>(std::stoul(s.substr(2), nullptr, 16));
    };
    auto bytes = [&](const json& v) -> Bytes {
      auto b = bytesOf(v.get<std::string>());
      if (!b) throw std::runtime_error("bad hex bytes");
      return *b;
    };
    LoadedOutput out;
    OutputModel& m = out.built.model;
    out.exclusionKey = j.at("exclusionKey").get<std::string>();
    m.slot = wholeNumber<int>(j, "slot");
    m.measurementRegisters = j.at("measurementRegisters").get<bool>();
    m.networkName = j.at("networkName").get<std::string>();
    m.otaLinkagePid = hex4(j.at("otaLinkagePid"));
    const json& d = j.at("delivery");
    m.delivery.frequencyHz = wholeNumber<std::uint32_t>(d, "frequencyHz");
    m.delivery.FEC_outer = wholeNumber<std::uint8_t>(d, "fecOuter");
    m.delivery.modulation = wholeNumber<std::uint8_t>(d, "modulation");
    m.delivery.symbolRate = wholeNumber<std::uint32_t>(d, "symbolRate");
    m.delivery.FEC_inner = wholeNumber<std::uint8_t>(d, "fecInner");
    m.deliveryFromInput = d.at("fromInput").get<bool>();
    for (const json& r : j.at("rows")) {
      OutputProgram p;
      p.input = wholeNumber<int>(r, "input");
      p.group = wholeNumber<int>(r, "group");
      p.position = wholeNumber<int>(r, "position");
      p.scrambled = r.at("scrambled").get<bool>();
      p.bitrate = r.at("bitrate").get<std::string>();
      p.inputProgramNumber = hex4(r.at("inputProgramNumber"));
      p.inputPmtPid = hex4(r.at("inputPmtPid"));
      p.programNumber = hex4(r.at("programNumber"));
      p.pmtPid = hex4(r.at("pmtPid"));
      p.serviceName = r.at("serviceName").get<std::string>();
      p.providerName = r.at("providerName").get<std::string>();
      p.serviceNameBytes = bytes(r.at("serviceNameBytes"));
      p.providerNameBytes = bytes(r.at("providerNameBytes"));
      p.serviceType = wholeNumber<std::uint8_t>(r, "serviceType");
      p.otaService = r.at("otaService").get<bool>();
      p.eitSchedule = r.at("eitSchedule").get<bool>();
      p.runningStatus = wholeNumber<std::uint8_t>(r, "runningStatus");
      p.sdtDescriptors = bytes(r.at("sdtDescriptors"));
      p.pcrPidIn = hex4(r.at("pcrPidIn"));
      p.pcrPidOut = hex4(r.at("pcrPidOut"));
      p.pcrOnStream = r.at("pcrOnStream").get<bool>();
      p.programDescriptors = bytes(r.at("programDescriptors"));
      for (const json& s : r.at("streams")) {
        OutputStream o;
        o.kind = static_cast<StreamKind>(wholeNumber<int>(s, "kind"));
        o.streamType = wholeNumber<std::uint8_t>(s, "streamType");
        o.pidIn = hex4(s.at("pidIn"));
        o.pidOut = hex4(s.at("pidOut"));
        o.scrambled = s.at("scrambled").get<bool>();
        o.language = s.at("language").get<std::string>();
        o.descriptors = bytes(s.at("descriptors"));
        p.streams.push_back(std::move(o));
      }
      p.pmtSection = bytes(r.at("pmtSection"));
      p.pmtPackets = bytes(r.at("pmtPackets"));
      m.rows.push_back(std::move(p));
    }
    m.tables.patSection = bytes(j.at("pat"));
    for (const json& s : j.at("sdt")) m.tables.sdtSections.push_back(bytes(s));
    m.tables.nitSection = bytes(j.at("nit"));
    if (m.rows.size() > TableBlock::kRecords) return fail("more rows than the table block holds");
    // Packets and the table block follow from the sections.
    if (!buildPatSdtNit(m)) return fail("tables cannot be rebuilt");
    for (std::size_t r = 0; r < m.rows.size(); ++r)
      if (!out.built.block.setPmtPackets(r, m.rows[r].pmtPackets)) return fail("PMT packets do not fit a record");
    out.built.preview = previewTree(m);
    out.built.status = BuildStatus::Built;
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("output model file: ") + e.what());
  }
}

WriteResult writeTables(const BuiltOutput& built, const WriteRequest& request, TablesPort& port,
                        const MessageCatalogue& messages, ProgrammingPort& programming) {
  WriteResult out;
  const OutputModel& m = built.model;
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
  if (out.exclusionKey.empty() || out.exclusionKey == "EMPTY") {
    const std::size_t top = *m.highestBitrateRow();
    out.exclusionKey = psi::hex4(exclusionKey(m.rows[top]));
    port.inform(messages.message(msg::kRenewalCaption), messages.message(msg::kNoExclusionChosen) +
                                                            m.rows[top].serviceName +
                                                            messages.message(msg::kWithBitrate) + m.rows[top].bitrate +
                                                            " kB/s");
  }
  if (!port.confirm(messages.message(msg::kRenewalCaption), messages.message(msg::kChangeWarning))) {
    out.status = WriteStatus::Cancelled;
    return out;
  }

  auto folder = freeArchiveFolder(request.tablePsi, m.measurementRegisters, m.slot, request.now);
  std::error_code ec;
  if (!folder || !std::filesystem::create_directories(*folder / "Data_Out", ec)) {
    const std::string where = folder ? folder->string() : request.tablePsi.string();
    port.log("\r\n!!!Archive folder " + where + " cannot be created\r\n");
    port.inform(messages.message(msg::kRenewalCaption), "Archive folder " + where + " cannot be created");
    out.status = WriteStatus::FolderFailed;
    return out;
  }
  out.archive = *folder;
  const std::filesystem::path dataOut = *folder / "Data_Out";

  std::vector<FileImage> files;
  files.push_back(tableFile(m, TableFileKind::Pat, 0, dataOut));
  files.push_back(tableFile(m, TableFileKind::Sdt, 0, dataOut));
  files.push_back(tableFile(m, TableFileKind::Nit, 0, dataOut));
  Bytes sdtBin;
  for (const Bytes& s : m.tables.sdtSections) sdtBin.insert(sdtBin.end(), s.begin(), s.end());
  files.push_back({dataOut / "SDT.bin", std::move(sdtBin)});
  for (std::size_t r = 0; r < m.rows.size(); ++r) files.push_back(tableFile(m, TableFileKind::Pmt, r, dataOut));
  const std::string modelText = outputModelJson(built, out.exclusionKey);
  files.push_back({*folder / std::string(kOutputModelFileName), Bytes(modelText.begin(), modelText.end())});
  if (!writeFilesAtomically(files)) out.failures.push_back(dataOut.string());

  // Copies of the inputs as they were read.
  if (request.state)
    for (int i = 0; i < psi::kMaxInputs; ++i) {
      const psi::ASI_PIN& pin = request.state->pins[static_cast<std::size_t>(i)];
      if (!pin.active || pin.folder.empty()) continue;
      const std::filesystem::path to = *folder / "Data_In" / ("Pin_" + std::to_string(i + 1));
      std::filesystem::create_directories(to, ec);
      std::vector<FileImage> copies;
      for (auto it = std::filesystem::directory_iterator(pin.folder, ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string e = lowerExtension(it->path());
        if (!it->is_regular_file(ec) || (e != ".tpsi" && e != ".ini")) continue;
        auto bytes = readFile(it->path());
        if (!bytes) {
          out.failures.push_back(it->path().string());
          continue;
        }
        copies.push_back({to / it->path().filename(), std::move(*bytes)});
      }
      if (ec || !writeFilesAtomically(copies)) out.failures.push_back(to.string());
    }

  if (!out.failures.empty()) {
    std::string list;
    for (const std::string& f : out.failures) list += "\r\n" + f;
    port.log("\r\n!!!Archive " + folder->string() + " incomplete; not written:" + list + "\r\n");
    port.inform(messages.message(msg::kRenewalCaption), "Archive incomplete; not written:" + list);
    out.status = WriteStatus::FileFailed;
    return out;
  }
  port.log("\r\nArchive " + folder->string() + " written\r\n");
  out.endApplication = programming.programModule(built, *folder);
  out.status = WriteStatus::Written;
  return out;
}

}  // namespace orv::output
