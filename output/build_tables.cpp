/*
 * Builds the module's output model from the operator's output list and the stored tables of each
 * active input. buildTables reads each input's channel file and its stored PAT, SDT, NIT and PMTs
 * (readInput), orders the list entries into rows, and turns each row into an OutputProgram with
 * its kept streams (makeProgram, takeStreams). It then numbers programs and PMT PIDs
 * (numberPrograms), maps input PIDs to output PIDs (allocatePids), rebuilds every PMT, and finally
 * writes the PAT, SDT and NIT. The steps must run in this order: allocation needs the final PMT
 * PIDs, the PMTs need the output PIDs, and PAT, SDT and NIT need the final program numbers. A
 * refused PMT removes its entry and reruns the whole build from fresh rows; selectMainAudio and
 * keptStreams reuse the same pieces after the build.
 */
#include "output/build_tables.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "output/pid_array.h"
#include "output/stored_tables.h"
#include "platform/ini_file.h"
#include "psi/channel_model.h"
#include "psi/classify.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"
#include "psi/sdt_writer.h"
#include "psi/section_writer.h"

namespace orv::output {

namespace {

namespace msg {
// Indices into the MessageCatalogue passed to buildTables; only the index is kept here, and the
// text comes from the catalogue in its language.
constexpr int kWriteOutputPids = 10;
constexpr int kOverflowFound = 55;
constexpr int kOverflowAdvice = 56;
constexpr int kBuildingOutput = 57;
constexpr int kProgram = 58;
constexpr int kPmtTooLong = 59;
constexpr int kOutputTables = 90;
constexpr int kOutputStream = 92;
constexpr int kEstimateCaption = 154;
constexpr int kEstimateRunning = 155;
constexpr int kEstimateMissing = 156;
}  // namespace msg

// Descriptor tag that takeStreams removes from both the program-level and the stream-level
// descriptor loops of every output PMT.
constexpr std::uint8_t kTagCaDescriptor = 0x09;

// Copies the bytes unchanged with no character-set conversion; used to compare a service name with
// kOtaServiceName and to pass it to the descriptor writer.
std::string text(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }
// Converts DVB text through Windows-1251 into UTF-8, for the names shown in the preview and in
// messages.
std::string display(ByteView raw) { return psi::windows1251ToUtf8(psi::dvbTextToWindows(raw)); }

// Accepts only "0x" or "0X" followed by exactly four hex digits: "0x1a2B" gives 0x1A2B, while
// "0x1A2", "1A2B" or "0x1A2G" give nullopt. Entries that fail are skipped by every caller.
std::optional<std::uint16_t> parseHex4(const std::string& s) {
  if (s.size() != 6 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(v);
}

// Maps the channel file's service class to a service type. It returns 0 when there is no class or
// the class is unknown, and makeProgram later turns 0 into television.
std::uint8_t serviceTypeOfClass(const std::optional<std::string>& typeOrv) {
  namespace sc = psi::service_class;
  if (!typeOrv) return 0;
  const std::string& t = *typeOrv;
  if (t == sc::kVideo || t == sc::kVideoNvod || t == sc::kVideoAvc || t == sc::kVideoAvcNvod) return kServiceTypeTv;
  if (t == sc::kRadio) return kServiceTypeRadio;
  if (t == sc::kDataBroadcast) return kServiceTypeData;
  if (t == sc::kOtaStream) return kServiceTypeOta;
  if (t == sc::kUserDefined) return kServiceTypeUser;
  return 0;
}

// What one active input offers after its stored tables were read back.
struct InputProgram {
  psi::ProgramRecord record;
  RawPmt pmt;
  // Stays kNoPid when the stored PAT is missing, unreadable or has no entry for the program.
  std::uint16_t pmtPid = kNoPid;
  // The composition's per-stream scrambling marks of the program (the stream model the input tree
  // points into); null when the input has no stream model for it, and the channel file's _CA_
  // keys are read instead.
  const psi::ProgramStreams* streams = nullptr;
};
// A default value stands for an inactive input: its programs map is empty, so every output entry
// pointing at it is dropped.
struct InputTables {
  bool read = false;
  std::map<std::uint16_t, InputProgram> programs;  // by program number
  std::map<std::uint16_t, RawService> services;    // reduced SDT services
  std::optional<CableDelivery> delivery;
};

// Walks a stored NIT section and returns the first cable delivery descriptor found in its
// transport-stream loop. It needs table_id 0x40 and at least 16 bytes, and it stops 4 bytes before
// the end so the CRC is never read as data.
std::optional<CableDelivery> deliveryOfNit(ByteView s) {
  if (s.size() < 16 || s[0] != 0x40) return std::nullopt;
  const std::size_t end = s.size() - 4;
  // Bytes 8-9 hold the 12-bit length of the network descriptors that start at byte 10; skipping
  // them reaches the transport-stream loop length.
  std::size_t at = 10 + psi::be12(s, 8);
  if (at + 2 > end) return std::nullopt;
  const std::size_t loopEnd = std::min(end, at + 2 + psi::be12(s, at));
  at += 2;
  // Each transport-stream entry has a 6-byte head whose last two bytes give its descriptor length.
  // A descriptor that would run past its entry ends the scan of that entry.
  while (at + 6 <= loopEnd) {
    const std::size_t len = psi::be12(s, at + 4);
    const std::size_t dEnd = std::min(loopEnd, at + 6 + len);
    for (std::size_t d = at + 6; d + 2 <= dEnd;) {
      const std::size_t dl = s[d + 1];
      if (d + 2 + dl > dEnd) break;
      if (s[d] == kTagCableDelivery) return parseCableDelivery(s.subspan(d + 2, dl));
      d += 2 + dl;
    }
    at += 6 + len;
  }
  return std::nullopt;
}

// The PMT PIDs of the stored PAT, by program number, for the programs of the channel file.
// `patRead`, when given, receives the read of the stored PAT so that the caller can name a file
// that is there but cannot be read.
std::map<std::uint16_t, std::uint16_t> storedPmtPids(const std::filesystem::path& folder,
                                                    const std::vector<std::string>& sections,
                                                    StoredRead* patRead) {
  // Only the programs listed in the channel file survive reducePat, so PMT PIDs of other programs
  // in the stored PAT are ignored.
  std::vector<std::uint16_t> numbers;
  for (const std::string& s : sections)
    if (auto n = parseHex4(s)) numbers.push_back(*n);
  std::map<std::uint16_t, std::uint16_t> pmtPids;
  if (auto pat = findStoredTable(folder, "PAT")) {
    StoredRead r = readStoredTable(*pat);
    if (r.status == StoredStatus::Ok)
      if (auto entries = parsePatEntries(r.table.section))
        for (const RawPatEntry& e : reducePat(*entries, numbers)) pmtPids[e.program_number] = e.pid;
    // patRead is written only when a PAT file exists; otherwise the caller's value stays as it
    // was.
    if (patRead) *patRead = std::move(r);
  }
  return pmtPids;
}

// Reads one input's tables: the channel file, the PAT for PMT PIDs, the reduced services of every
// stored SDT file, the cable delivery from the NIT, and one PMT per program section. Problems are
// logged and the item is skipped, so a partly readable input still gives its readable programs;
// read is set true at the end.
InputTables readInput(int input, const psi::ASI_PIN& pin, TablesPort& port) {
  const std::filesystem::path& folder = pin.folder;
  InputTables out;
  psi::ChannelModel channel(folder / psi::kChannelModelFileName);
  // A stored file that is there but cannot be read as one is named, never passed over in silence.
  auto unreadable = [&](const StoredRead& r) {
    if (r.status == StoredStatus::Unreadable) port.log("\r\n!!!" + r.error + "\r\n");
  };
  // A channel file read error is logged, but reading goes on with whatever the model holds.
  if (!channel.readError().empty()) port.log("\r\n!!!" + channel.readError() + "\r\n");
  std::vector<std::uint16_t> numbers;
  const std::vector<std::string> sections = channel.programSections();
  for (const std::string& s : sections)
    if (auto n = parseHex4(s)) numbers.push_back(*n);

  // The PAT gives the PMT PIDs.
  StoredRead patRead;
  const std::map<std::uint16_t, std::uint16_t> pmtPids = storedPmtPids(folder, sections, &patRead);
  unreadable(patRead);
  // The default provider from the channel file is handed to reduceSdt for services of the input.
  const Bytes defaultProvider = [&] {
    const std::string p = channel.ini().readString(psi::kNetworkNameSection, psi::key::kDefaultProvider, "");
    return Bytes(p.begin(), p.end());
  }();
  // Every stored SDT file is read; a service id met in a later file replaces the earlier entry.
  for (const auto& f : storedSdtFiles(folder)) {
    StoredRead r = readStoredTable(f);
    unreadable(r);
    if (r.status != StoredStatus::Ok) continue;
    if (auto services = parseSdtServices(r.table.section))
      for (RawService& s : reduceSdt(*services, numbers, defaultProvider)) out.services[s.service_id] = std::move(s);
  }
  if (auto nit = findStoredTable(folder, "NIT")) {
    StoredRead r = readStoredTable(*nit);
    unreadable(r);
    if (r.status == StoredStatus::Ok) out.delivery = deliveryOfNit(r.table.section);
  }
  for (const std::string& s : sections) {
    const auto number = parseHex4(s);
    if (!number) continue;
    // The PMT file name is built from the section's four hex digits: section "0x1A2B" looks for
    // "PMT_1A2B".
    const std::string name = "PMT_" + s.substr(2, 4);
    const auto file = findStoredTable(folder, name);
    // A program without a PMT file is not added, so buildTables later drops any output entry for
    // it.
    if (!file) {
      port.log("\r\nФайл таблицы " + (folder / (name + std::string(".tpsi"))).string() + " не найден\r\n");
      continue;
    }
    StoredRead r = readStoredTable(*file);
    unreadable(r);
    std::optional<RawPmt> pmt;
    if (r.status == StoredStatus::Ok) pmt = parsePmtRaw(r.table.section);
    if (!pmt) {
      port.log("\r\n!!!Input " + std::to_string(input + 1) + ": table " + file->string() +
               " does not decode; program " + s + " dropped\r\n");
      continue;
    }
    InputProgram p;
    p.record = channel.readProgram(s);
    for (const std::string& value : p.record.unreadable)
      port.log("\r\n!!!Input " + std::to_string(input + 1) + ": " + channel.path().string() + ": program " + s +
               ": " + value + " is not a PID; read as none\r\n");
    p.pmt = std::move(*pmt);
    // Position l of the section is the program's entry of the stream model.
    const auto position = static_cast<std::size_t>(&s - sections.data());
    if (position < pin.streamInfo.programs.size()) p.streams = &pin.streamInfo.programs[position];
    if (auto it = pmtPids.find(*number); it != pmtPids.end()) p.pmtPid = it->second;
    out.programs.emplace(*number, std::move(p));
  }
  out.read = true;
  return out;
}

// The scrambling mark of stream `index` of a kind: the composition's, kept in memory, decides; the
// channel file's key only stands in when there is no stream model (a scan never writes the key,
// and a new composition starts with every audio scrambled whatever an earlier one left there).
bool markOf(const std::vector<std::uint8_t>* marks, std::size_t index, bool fileKey) {
  // Example: marks {1, 0} with index 1 gives false whatever fileKey holds; index 2 lies beyond the
  // marks, so fileKey is returned.
  if (marks && index < marks->size()) return (*marks)[index] != 0;
  return fileKey;
}

// The streams of a program that go to the output, with their descriptors reduced.
void takeStreams(OutputProgram& out, const InputProgram& in) {
  // Fills out.streams in PMT order with the streams that are kept, and copies the descriptors and
  // the PCR PID. out.scrambled must already be set, because each stream's scrambled mark is ANDed
  // with it.
  const psi::ProgramRecord& rec = in.record;
  // For this section or PMT PID, every 0xD1 stream is kept without checking the channel file's
  // user selection.
  const bool userAlways = rec.section == "0x1074" || in.pmtPid == 0x040A;
  out.programDescriptors = withoutDescriptors(in.pmt.programDescriptors, {kTagCaDescriptor});
  out.pcrPidIn = in.pmt.pcr_pid;
  std::size_t audio = 0, pes = 0;
  bool haveVideo = false;
  for (const RawStream& es : in.pmt.streams) {
    StreamKind kind = streamKindOf(es.stream_type, es.pid);
    // Stream types 0x80 and above are dropped, except 0xD1.
    if (es.stream_type >= 0x80 && es.stream_type != 0xD1) continue;
    OutputStream s;
    s.streamType = es.stream_type;
    s.pidIn = es.pid;
    s.descriptors = withoutDescriptors(es.descriptors, {kTagCaDescriptor});
    if (kind == StreamKind::Audio) {
      const std::size_t n = audio++;
      // The channel file counts audio streams in PMT order; an entry whose PID does not match is
      // looked up by PID instead.
      const psi::AudioRecord* a = n < rec.audio.size() && rec.audio[n].pid == es.pid ? &rec.audio[n] : nullptr;
      if (!a)
        for (const auto& x : rec.audio)
          if (x.pid == es.pid) a = &x;
      // Audio with no record in the channel file, or not selected, is left out of the output.
      if (!a || !a->selected) continue;
      // The record's index in rec.audio chooses the stream-model mark, so an unscrambled program
      // always gives clear streams.
      s.scrambled = out.scrambled && markOf(in.streams ? &in.streams->audioScrambled : nullptr,
                                            static_cast<std::size_t>(a - rec.audio.data()), a->scrambled);
      s.language = languageOf(s.descriptors);
      // "000" stands in when the descriptors carry no language.
      if (s.language.empty()) s.language = "000";
    } else if (kind == StreamKind::Pes) {
      // PES streams follow the same match-by-order-then-PID rule as audio, with their own counter.
      const std::size_t n = pes++;
      const psi::PesRecord* p = n < rec.pes.size() && rec.pes[n].pid == es.pid ? &rec.pes[n] : nullptr;
      if (!p)
        for (const auto& x : rec.pes)
          if (x.pid == es.pid) p = &x;
      if (!p || !p->selected) continue;
      s.scrambled = out.scrambled && markOf(in.streams ? &in.streams->pesScrambled : nullptr,
                                            static_cast<std::size_t>(p - rec.pes.data()), p->scrambled);
    } else if (kind == StreamKind::Video) {
      if (haveVideo) kind = StreamKind::User;  // one video per program; a further one travels as data
      haveVideo = true;
    }
    // A 0xD1 stream that is not OTA is kept only when a user record with its PID is selected.
    if (es.stream_type == 0xD1 && kind != StreamKind::Ota && !userAlways) {
      const bool selected = std::any_of(rec.user.begin(), rec.user.end(),
                                        [&](const psi::UserRecord& u) { return u.pid == es.pid && u.selected; });
      if (!selected) continue;
    }
    s.kind = kind;
    out.streams.push_back(std::move(s));
  }
}

// Builds one output row from a list entry and its input program. Names and service type come from
// the input's SDT service descriptor when there is one, otherwise from the channel file, with
// "Channel_?" and "Unknow" standing in for empty values.
OutputProgram makeProgram(const OutputEntry& e, const InputProgram& in, const InputTables& tables) {
  OutputProgram p;
  p.input = e.input;
  p.group = e.group;
  p.position = e.position;
  // A row is scrambled only when the entry asks for it and its group is a CA group, and an OTA
  // service is made clear further down.
  p.scrambled = e.scrambled && isCaGroup(e.group);
  p.bitrate = e.bitrate;
  p.inputProgramNumber = in.pmt.program_number;
  p.inputPmtPid = in.pmtPid;
  const psi::ProgramRecord& rec = in.record;
  const std::string name = rec.name.empty() ? "Channel_?" : rec.name;
  const std::string provider = rec.provider.empty() ? "Unknow" : rec.provider;
  std::uint8_t type = serviceTypeOfClass(rec.typeOrv);

  auto svc = tables.services.find(in.pmt.program_number);
  if (svc != tables.services.end()) {
    p.eitSchedule = svc->second.EIT_schedule_flag;
    p.runningStatus = svc->second.running_status;
    p.sdtDescriptors = svc->second.descriptors;
    if (auto names = findServiceDescriptor(p.sdtDescriptors)) {
      p.serviceNameBytes = names->name;
      p.providerNameBytes = names->provider;
      // The SDT's service_type overrides the type from the channel file's class.
      type = names->serviceType;
    } else {
      p.serviceNameBytes.assign(name.begin(), name.end());
      p.providerNameBytes.assign(provider.begin(), provider.end());
    }
  } else {
    p.serviceNameBytes.assign(name.begin(), name.end());
    p.providerNameBytes.assign(provider.begin(), provider.end());
  }
  p.serviceName = display(p.serviceNameBytes);
  p.providerName = display(p.providerNameBytes);
  // A service is OTA when its raw name equals kOtaServiceName or its type is the OTA type; OTA
  // rows are never scrambled.
  p.otaService = text(p.serviceNameBytes) == psi::kOtaServiceName || type == kServiceTypeOta;
  if (p.otaService) {
    type = kServiceTypeOta;
    p.scrambled = false;
  }
  // Example: an unknown class with no SDT gives 0, so the row becomes television, and then radio
  // below if it kept no video stream.
  p.serviceType = type == 0 ? kServiceTypeTv : type;
  takeStreams(p, in);
  // A television service without video (and not the OTA one) is announced as radio.
  if (p.serviceType == kServiceTypeTv && !p.video() && !p.otaService) p.serviceType = kServiceTypeRadio;
  // With no SDT service, a new service_descriptor is made from the final type and name with
  // provider "Unknow", EIT schedule off and running_status 4. If the descriptor cannot be made,
  // the SDT descriptors are left empty.
  if (svc == tables.services.end()) {
    auto d = psi::serviceDescriptor(p.serviceType, "Unknow", text(p.serviceNameBytes));
    p.providerNameBytes.assign({'U', 'n', 'k', 'n', 'o', 'w'});
    p.providerName = "Unknow";
    p.sdtDescriptors = d ? *d : Bytes{};
    p.eitSchedule = false;
    p.runningStatus = 4;
  } else {
    // The service_descriptor announces the model's type.
    Bytes& d = p.sdtDescriptors;
    // Walks the descriptor loop and overwrites the first body byte (service_type) of the first
    // service_descriptor. Example: 48 0A 01 ... becomes 48 0A 02 ... for type 2; a descriptor with
    // empty body is passed over.
    for (std::size_t at = 0; at + 2 <= d.size(); at += 2 + d[at + 1])
      if (d[at] == psi::kTagService && d[at + 1] >= 1) {
        d[at + 2] = p.serviceType;
        break;
      }
  }
  return p;
}

std::string streamTypeText(const OutputStream& s) {
  switch (s.kind) {
    case StreamKind::Video: return "Stream Type- Video";
    case StreamKind::Audio: return "Stream Type- Audio";
    case StreamKind::Pes: return "Stream Type- PES Packet";
    case StreamKind::Ota: return "Stream Type- System update(OTA)";
    // User streams and other kinds land here: types 128 and above show as By_User, lower ones as
    // Data with their decimal type.
    default: return s.streamType >= 128 ? "Stream Type- By_User" : "Stream Type- Data (" + std::to_string(s.streamType) + ")";
  }
}

}  // namespace

// Gives the streams that the output would keep for one program of a channel file, read from the
// PMT file beside it. It returns an empty list when the section is not "0x" plus four hex digits,
// the model has no path, or the PMT is missing or does not decode.
std::vector<OutputStream> keptStreams(const psi::ChannelModel& channel, const std::string& section) {
  const auto number = parseHex4(section);
  if (!number || channel.path().empty()) return {};
  const std::filesystem::path folder = channel.path().parent_path();
  const auto file = findStoredTable(folder, "PMT_" + section.substr(2, 4));
  if (!file) return {};
  StoredRead r = readStoredTable(*file);
  std::optional<RawPmt> pmt;
  if (r.status == StoredStatus::Ok) pmt = parsePmtRaw(r.table.section);
  if (!pmt) return {};
  InputProgram in;
  in.record = channel.readProgram(section);
  in.pmt = std::move(*pmt);
  const auto pmtPids = storedPmtPids(folder, channel.programSections(), nullptr);
  if (auto it = pmtPids.find(*number); it != pmtPids.end()) in.pmtPid = it->second;
  OutputProgram program;
  // With the program unscrambled, every returned stream is marked clear and no stream-model mark
  // is looked up.
  program.scrambled = false;
  takeStreams(program, in);
  return std::move(program.streams);
}

// Counts the transport packets a PMT section fills, with one byte ahead of the section (the
// pointer_field); the result is ceil((1 + sectionBytes) / kPacketPayloadBytes). With a payload of
// 184 bytes, a 183-byte section needs 1 packet and a 184-byte one needs 2.
std::size_t pmtPacketCount(std::size_t sectionBytes) {
  const std::size_t buffer = psi::kPacketHeaderBytes + 1 + sectionBytes;
  return (buffer - psi::kPacketHeaderBytes + psi::kPacketPayloadBytes - 1) / psi::kPacketPayloadBytes;
}

// Gives each row its program number and PMT PID in row order, so rows must already be sorted.
// Clashes move to this module's spare range starting at 0xC00 + 16 × (slot - 1); messages go to
// port only when it is not null.
void numberPrograms(OutputModel& model, TablesPort* port) {
  const int s = model.slot - 1;
  std::set<std::uint16_t> used;
  int k = 0;
  for (std::size_t r = 0; r < model.rows.size(); ++r) {
    OutputProgram& p = model.rows[r];
    std::uint16_t number;
    // The default PMT PID is kFirstPmtPid plus the row index; OTA rows may replace it below.
    p.pmtPid = static_cast<std::uint16_t>(kFirstPmtPid + r);
    if (p.group == kCa1 && p.scrambled) {
      // Example: slot 2 and position 3 give 0x800 + 8 + 3 = 0x80B.
      number = static_cast<std::uint16_t>(0x800 + 8 * s + p.position);
    } else if (isCaGroup(p.group) && p.scrambled) {
      number = static_cast<std::uint16_t>(0xFFF + 64 * s + 8 * p.position + p.group);
    } else {
      // Clear rows are counted by k in row order: in slot 1 they get 0xA00, 0xA01, and so on.
      number = static_cast<std::uint16_t>(0xA00 + 16 * s + k);
      if (k >= 16) {
        // 0xA00 + 16 (S - 1) + k is the next module's range from k = 16 on.
        const auto moved = static_cast<std::uint16_t>(0xC00 + 16 * s + (k - 16));
        if (port)
          port->log("\r\nProgram number " + psi::hex4(number) + " of " + p.label() +
                    " lies in another module's range: " + psi::hex4(moved) + " taken\r\n");
        number = moved;
      }
      ++k;
    }
    // An OTA row keeps its input program number. It also keeps its input PMT PID when that PID
    // lies from 0x0020 up to below kNoPid.
    if (p.otaService) {
      number = p.inputProgramNumber;
      if (p.inputPmtPid >= 0x0020 && p.inputPmtPid < kNoPid) p.pmtPid = p.inputPmtPid;
    }
    if (used.count(number)) {
      // Taken already (an OTA program keeps its input number): the next free number of this
      // module's spare range.
      auto free = static_cast<std::uint16_t>(0xC00 + 16 * s);
      while (used.count(free) || free == 0) free = static_cast<std::uint16_t>(free == 0xFFFF ? 1 : free + 1);
      if (port)
        port->log("\r\nProgram number " + psi::hex4(number) + " of " + p.label() + " already used: " +
                  psi::hex4(free) + " taken\r\n");
      number = free;
    }
    used.insert(number);
    p.programNumber = number;
  }
  // An OTA program's own PMT PID may meet another row's; the later row of two keeps 0x400 + r.
  std::set<std::uint16_t> pmts;
  for (std::size_t r = 0; r < model.rows.size(); ++r) {
    OutputProgram& p = model.rows[r];
    // A PMT PID below 0x20 is also replaced. The search starts at kFirstPmtPid plus the row index
    // and moves up past any PID already used.
    if (pmts.count(p.pmtPid) || p.pmtPid < 0x20) {
      std::uint16_t free = static_cast<std::uint16_t>(kFirstPmtPid + r);
      while (pmts.count(free)) ++free;
      if (port)
        port->log("\r\nPMT PID " + psi::hex4(p.pmtPid) + " of " + p.label() + " already used: " + psi::hex4(free) +
                  " taken\r\n");
      p.pmtPid = free;
    }
    pmts.insert(p.pmtPid);
  }
}

// Maps every (input, input PID) pair of the rows to one output PID, and sets each row's PCR output
// PID. Rows need final program numbers and PMT PIDs first, because PMT PIDs are reserved and
// messages name the program.
void allocatePids(OutputModel& model, TablesPort* port) {
  std::array<std::uint16_t, 8> scrambledBlock{};
  std::array<std::uint16_t, 31> freeBlock{}, pcrBlock{}, pesBlock{}, audioBlock{};
  // Per-position PID blocks spaced 16 apart: 8 scrambled blocks from 0x1000, and 31 blocks each of
  // clear (0x1800), PCR (0x111), PES (0x211) and audio (0x311).
  for (std::size_t p = 0; p < scrambledBlock.size(); ++p) scrambledBlock[p] = static_cast<std::uint16_t>(0x1000 + 16 * p);
  for (std::size_t p = 0; p < 31; ++p) {
    freeBlock[p] = static_cast<std::uint16_t>(0x1800 + 16 * p);
    pcrBlock[p] = static_cast<std::uint16_t>(0x111 + 16 * p);
    pesBlock[p] = static_cast<std::uint16_t>(0x211 + 16 * p);
    audioBlock[p] = static_cast<std::uint16_t>(0x311 + 16 * p);
  }
  std::uint16_t spare = 0x1C00;  // positions beyond a block's entries
  // Post-increment gives consecutive PIDs to consecutive streams of the same position: position 2
  // yields 0x1820, then 0x1821. A position outside a block draws from one spare counter shared by
  // all blocks, starting at 0x1C00.
  auto take = [&](auto& block, int position) -> std::uint16_t {
    if (position < 0 || static_cast<std::size_t>(position) >= block.size()) return spare++;
    return block[static_cast<std::size_t>(position)]++;
  };

  // Fixed PIDs: the PMTs, the OTA streams (they keep their input values) and the OTA linkage.
  std::set<std::uint16_t> fixed;
  bool anyOta = false;
  for (const OutputProgram& p : model.rows) {
    fixed.insert(p.pmtPid);
    for (const OutputStream& s : p.streams)
      if (s.kind == StreamKind::Ota && s.pidIn < kNoPid) fixed.insert(s.pidIn), anyOta = true;
  }
  if (anyOta) fixed.insert(model.otaLinkagePid);

  std::map<std::pair<int, std::uint16_t>, std::uint16_t> mapped;  // (input, PID in) -> PID out
  std::set<std::uint16_t> taken;
  // A PID is unusable when it is 0x1F or below, kNoPid or above, already given out, or reserved.
  auto unusable = [&](std::uint16_t pid) { return pid <= 0x1F || pid >= kNoPid || taken.count(pid) || fixed.count(pid); };
  // A fixed (OTA) PID is taken as it is unless already given out. Any other candidate that is
  // unusable is replaced by the next usable PID above it, wrapping from just below kNoPid back to
  // 0x20, and the change is logged.
  auto settle = [&](const OutputProgram& p, std::uint16_t pidIn, std::uint16_t candidate, bool isFixed) {
    if (isFixed && !taken.count(candidate)) {
      taken.insert(candidate);
      return candidate;
    }
    std::uint16_t pid = candidate;
    if (unusable(pid)) {
      std::uint16_t free = pid;
      for (int n = 0; n < 0x2000; ++n) {
        free = static_cast<std::uint16_t>(free + 1 >= kNoPid ? 0x20 : free + 1);
        if (!unusable(free)) break;
      }
      if (port)
        port->log("\r\nOutput PID " + psi::hex4(pid) + " for input " + std::to_string(p.input + 1) + " PID " +
                  psi::hex4(pidIn) + " (program " + psi::hex4(p.programNumber) + ") already taken: " +
                  psi::hex4(free) + " given\r\n");
      pid = free;
    }
    taken.insert(pid);
    return pid;
  };

  for (OutputProgram& p : model.rows) {
    const bool scr = p.scrambled;
    for (OutputStream& s : p.streams) {
      if (s.pidIn >= kNoPid) {
        s.pidOut = kNoPid;
        continue;
      }
      const auto key = std::make_pair(p.input, s.pidIn);
      // Reusing the mapping means a stream shared by two programs of one input keeps a single
      // output PID.
      if (auto it = mapped.find(key); it != mapped.end()) {
        s.pidOut = it->second;  // the same input stream in another program, or twice in one
        continue;
      }
      std::uint16_t candidate = 0;
      bool isFixed = false;
      switch (s.kind) {
        case StreamKind::Ota:
          candidate = s.pidIn;
          isFixed = true;
          break;
        case StreamKind::Video:
          candidate = scr ? take(scrambledBlock, p.position) : take(freeBlock, p.position);
          break;
        case StreamKind::Audio:
          // A clear program takes all its streams from the clear block. In a scrambled program,
          // scrambled audio takes the scrambled block and clear audio takes the audio block.
          candidate = !scr ? take(freeBlock, p.position)
                           : s.scrambled ? take(scrambledBlock, p.position) : take(audioBlock, p.position);
          break;
        default:  // PES and user streams
          candidate = !scr ? take(freeBlock, p.position)
                           : s.scrambled ? take(scrambledBlock, p.position) : take(pesBlock, p.position);
          break;
      }
      s.pidOut = settle(p, s.pidIn, candidate, isFixed);
      mapped.emplace(key, s.pidOut);
    }
    // The PCR: on a stream of the program it takes that stream's output PID.
    p.pcrOnStream = false;
    if (p.pcrPidIn >= kNoPid) {
      p.pcrPidOut = kNoPid;
      continue;
    }
    // pcrOnStream is true when the PCR PID is one of the row's input stream PIDs. The mapping
    // lookup then returns that stream's output PID, or an earlier program's output PID for the
    // same input PID.
    p.pcrOnStream = std::any_of(p.streams.begin(), p.streams.end(),
                                [&](const OutputStream& s) { return s.pidIn == p.pcrPidIn; });
    const auto key = std::make_pair(p.input, p.pcrPidIn);
    if (auto it = mapped.find(key); it != mapped.end()) {
      p.pcrPidOut = it->second;
      continue;
    }
    // A PCR on no mapped PID gets a PID from the PCR block of the row's position.
    p.pcrPidOut = settle(p, p.pcrPidIn, take(pcrBlock, p.position), false);
    mapped.emplace(key, p.pcrPidOut);
  }
}

// Writes the row's PMT section (table_id 0x02, program number, PCR PID, program descriptors, then
// each stream) and its packets on pmtPid. When the section cannot be finished it returns false and
// leaves the previous section and packets in place.
bool rebuildPmt(OutputProgram& p) {
  psi::SectionHeader h;
  h.table_id = 0x02;
  h.extension = p.programNumber;
  h.dvbTable = false;
  psi::SectionWriter w(h);
  w.pid13(p.pcrPidOut);
  auto info = w.beginLoop12();
  w.append(p.programDescriptors);
  w.endLoop12(info);
  for (const OutputStream& s : p.streams) {
    w.u8(s.streamType);
    w.pid13(s.pidOut);
    auto es = w.beginLoop12();
    w.append(s.descriptors);
    w.endLoop12(es);
  }
  auto section = w.finish();
  if (!section) return false;
  p.pmtSection = std::move(*section);
  // Packetizing starts the continuity counter at 0.
  p.pmtPackets = psi::packetizeSection(p.pmtSection, p.pmtPid, 0);
  return true;
}

// Writes the PAT, SDT and NIT sections and packets into model.tables from the rows' final numbers,
// PMT PIDs, types and SDT descriptors. It returns false as soon as any one of them cannot be
// written.
bool buildPatSdtNit(OutputModel& model) {
  OutputTables& t = model.tables;
  psi::SectionHeader ph;
  ph.table_id = 0x00;
  ph.extension = kPatTransportStreamId;
  ph.dvbTable = false;
  psi::SectionWriter pat(ph);
  // Program number 0 points at the NIT PID ahead of the rows' programs.
  pat.u16(0x0000);
  pat.pid13(kNitPid);
  for (const OutputProgram& p : model.rows) {
    pat.u16(p.programNumber);
    pat.pid13(p.pmtPid);
  }
  auto patSection = pat.finish();
  if (!patSection) return false;
  t.patSection = std::move(*patSection);
  t.patPackets = psi::packetizeSection(t.patSection, kPatPid, 0);

  std::vector<psi::SdtServiceEntry> services;
  for (const OutputProgram& p : model.rows) {
    psi::SdtServiceEntry e;
    e.service_id = p.programNumber;
    e.EIT_schedule_flag = p.eitSchedule;
    // EIT present/following and free_CA_mode are written as false for every service, whatever the
    // input had.
    e.EIT_present_following_flag = false;
    e.running_status = p.runningStatus;
    e.free_CA_mode = false;
    e.descriptors = p.sdtDescriptors;
    services.push_back(std::move(e));
  }
  psi::SdtTableHeader sh;
  sh.transport_stream_id = kTransportStreamId;
  sh.original_network_id = kOriginalNetworkId;
  auto sdt = psi::writeSdtSections(sh, services);
  if (sdt.status != psi::SdtWriteStatus::Ok) return false;
  t.sdtSections = std::move(sdt.sections);
  t.sdtPackets.clear();
  std::uint8_t cc = 0;
  for (const Bytes& s : t.sdtSections) {
    Bytes packets = psi::packetizeSection(s, kSdtPid, cc);
    // The continuity counter runs on across sections modulo 16. Example: a first section of 3
    // packets uses 0 to 2, so the next one starts at 3.
    cc = static_cast<std::uint8_t>((cc + packets.size() / psi::kPacketSize) & 0x0F);
    t.sdtPackets.insert(t.sdtPackets.end(), packets.begin(), packets.end());
  }

  NitContent nit;
  nit.networkName = model.networkName;
  nit.delivery = model.delivery;
  // The NIT lists every row's program number with its service type.
  for (const OutputProgram& p : model.rows) nit.services.push_back({p.programNumber, p.serviceType});
  BuiltNit built = buildNit(nit);
  if (built.status != NitStatus::Ok) return false;
  t.nitSection = std::move(built.section);
  t.nitPackets = std::move(built.packets);
  return true;
}

// Builds the display tree of the output: PAT, SDT and NIT roots, then one PMT root per row. Each
// PMT root carries its program number in ownedText.
psi::TreeModel previewTree(const OutputModel& model) {
  using psi::NodeKind;
  psi::TreeModel tree;
  namespace ic = psi::icon;
  auto& pat = tree.addRoot(NodeKind::Input, "Table PAT ", ic::kInput);
  {
    auto& nit = pat.add(NodeKind::NumberLine, "Program number- 0x0000", ic::kProgram);
    nit.add(NodeKind::PcrLine, "Map_PID- " + psi::hex4(kNitPid), ic::kProgram);
    for (const OutputProgram& p : model.rows) {
      auto& n = pat.add(NodeKind::NumberLine, "Program number- " + psi::hex4(p.programNumber), ic::kProgram);
      n.add(NodeKind::PcrLine, "Map_PID- " + psi::hex4(p.pmtPid), ic::kProgram);
    }
  }
  auto& sdt = tree.addRoot(NodeKind::Input, "Table SDT ", ic::kInput);
  sdt.add(NodeKind::NumberLine, "Transport Stream- " + psi::hex4(kTransportStreamId), ic::kProgram);
  sdt.add(NodeKind::NumberLine, "Network_ID- " + psi::hex4(kOriginalNetworkId), ic::kProgram);
  for (const OutputProgram& p : model.rows) {
    auto& s = sdt.add(NodeKind::Program, p.serviceName, p.scrambled ? ic::kScrambled : ic::kFree);
    s.add(NodeKind::NumberLine, "Program number- " + psi::hex4(p.programNumber), ic::kProgram);
    s.add(NodeKind::TypeLine, "Provider- " + p.providerName, ic::kProgram);
    s.add(NodeKind::TypeLine, "Service type- " + std::to_string(p.serviceType), ic::kProgram);
  }
  auto& nit = tree.addRoot(NodeKind::Input, "Table NIT ", ic::kInput);
  nit.add(NodeKind::NumberLine, "NIT Table ID- 0x40", ic::kProgram);
  nit.add(NodeKind::NumberLine, "Network_ID- " + psi::hex4(kNetworkId), ic::kProgram);
  nit.add(NodeKind::NumberLine, "Network name- " + model.networkName, ic::kProgram);
  auto& ts = nit.add(NodeKind::NumberLine, "Transport Stream- " + psi::hex4(kTransportStreamId), ic::kProgram);
  for (const OutputProgram& p : model.rows)
    ts.add(NodeKind::NumberLine,
           "Program number- " + psi::hex4(p.programNumber) + "  type " + std::to_string(p.serviceType), ic::kProgram);
  for (std::size_t r = 0; r < model.rows.size(); ++r) {
    const OutputProgram& p = model.rows[r];
    auto& pmt = tree.addRoot(NodeKind::Program, "Table PMT " + std::to_string(r), ic::kInput);
    pmt.ownedText = psi::hex4(p.programNumber);
    pmt.add(NodeKind::NumberLine, "Program number- " + psi::hex4(p.programNumber), ic::kProgram);
    pmt.add(NodeKind::NumberLine, "Map_PID- " + psi::hex4(p.pmtPid), ic::kProgram);
    pmt.add(NodeKind::PcrLine, "PID_PCR- " + psi::hex4(p.pcrPidOut), ic::kProgram);
    for (const OutputStream& s : p.streams) {
      auto& e = pmt.add(NodeKind::VideoLine, "Elementary_PID- " + psi::hex4(s.pidOut), ic::kProgram);
      e.add(NodeKind::TypeLine, streamTypeText(s), ic::kProgram);
      if (s.kind == StreamKind::Audio) e.add(NodeKind::TypeLine, "Language- " + s.language, ic::kProgram);
    }
  }
  return tree;
}

// Changes the main audio of one built row and keeps the block and preview in step. On any failure
// (bad row, refused selection, PMT not writable or longer than kMaxPmtPackets, block refusing the
// packets) the row is restored from its copy and false is returned.
bool selectMainAudio(BuiltOutput& built, std::size_t row, std::size_t languageIndex) {
  if (row >= built.model.rows.size()) return false;
  OutputProgram& p = built.model.rows[row];
  OutputProgram before = p;
  if (!selectMainAudio(p, languageIndex)) return false;
  if (!rebuildPmt(p) || pmtPacketCount(p.pmtSection.size()) > kMaxPmtPackets ||
      !built.block.setPmtPackets(row, p.pmtPackets)) {
    p = std::move(before);
    return false;
  }
  built.preview = previewTree(built.model);
  return true;
}

// Builds the output only after the estimate is done; otherwise it informs the operator and returns
// EstimateRunning or EstimateMissing. Every return path sets out.status except the early return
// when the list or state is missing.
BuiltOutput buildTables(const BuildRequest& request, TablesPort& port, const MessageCatalogue& messages) {
  BuiltOutput out;
  if (!request.estimateDone) {
    out.status = request.estimateRunning ? BuildStatus::EstimateRunning : BuildStatus::EstimateMissing;
    port.inform(messages.message(msg::kEstimateCaption),
                messages.message(request.estimateRunning ? msg::kEstimateRunning : msg::kEstimateMissing));
    return out;
  }
  port.status(messages.message(msg::kOutputStream));
  port.status(messages.message(msg::kOutputTables));
  if (!request.list || !request.state) return out;

  // The stored tables of every active input.
  std::array<InputTables, psi::kMaxInputs> inputs;
  std::optional<CableDelivery> delivery;
  // Inactive pins, and pins without a folder, keep a default InputTables, so their entries are
  // dropped below.
  for (int i = 0; i < psi::kMaxInputs; ++i) {
    const psi::ASI_PIN& pin = request.state->pins[static_cast<std::size_t>(i)];
    if (!pin.active || pin.folder.empty()) continue;
    inputs[static_cast<std::size_t>(i)] = readInput(i, pin, port);
    // The cable delivery comes from the lowest-numbered input whose NIT carries one.
    if (!delivery) delivery = inputs[static_cast<std::size_t>(i)].delivery;
  }

  // Row order: CA1..CA8, then FTA; the list order within a group.
  std::vector<OutputEntry> entries = request.list->entries;
  // Example: entries [clear A, scrambled CA2 B, scrambled CA1 C] become [C, B, A]. Entries of
  // equal rank keep their list order because the sort is stable.
  std::stable_sort(entries.begin(), entries.end(), [](const OutputEntry& a, const OutputEntry& b) {
    auto rank = [](const OutputEntry& e) { return e.scrambled && isCaGroup(e.group) ? e.group : kFta; };
    return rank(a) < rank(b);
  });

  // Kept across attempts, so a program whose two-packet PMT the operator accepted is not asked
  // about again after a rebuild.
  std::set<std::pair<int, std::uint16_t>> confirmedLong;  // (input, program number) asked once
  // Each pass builds a fresh model from entries. A pass either returns or removes exactly one
  // entry and tries again, so the loop ends.
  for (std::size_t attempt = 0; attempt <= entries.size() + 1; ++attempt) {
    OutputModel model;
    model.slot = request.slot;
    model.measurementRegisters = request.measurementRegisters;
    model.otaLinkagePid = request.panel.otaLinkagePid;
    if (delivery) model.delivery = *delivery, model.deliveryFromInput = true;
    out.dropped.clear();
    std::vector<std::size_t> entryOfRow;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const OutputEntry& entry = entries[e];
      const auto number = parseHex4(entry.programNumber);
      const InputTables* in =
          entry.input >= 0 && entry.input < psi::kMaxInputs ? &inputs[static_cast<std::size_t>(entry.input)] : nullptr;
      const InputProgram* program = nullptr;
      if (number && in)
        if (auto it = in->programs.find(*number); it != in->programs.end()) program = &it->second;
      if (!program) {
        const std::string why = "\r\n!!!Program " + entry.programNumber + " of input " +
                                std::to_string(entry.input + 1) + " has no readable stored tables; left out\r\n";
        // The reason is logged on the first pass only, but out.dropped is rebuilt on every pass.
        if (attempt == 0) port.log(why);
        out.dropped.push_back(why);
        continue;
      }
      model.rows.push_back(makeProgram(entry, *program, *in));
      entryOfRow.push_back(e);
    }
    if (model.rows.empty()) {
      out.status = BuildStatus::NothingToBuild;
      return out;
    }
    if (model.rows.size() > TableBlock::kRecords) {
      out.status = BuildStatus::TooManyPrograms;
      port.log("\r\n!!!" + std::to_string(model.rows.size()) + " programs: the table block holds " +
               std::to_string(TableBlock::kRecords) + "\r\n");
      return out;
    }
    // Number and PID clashes are logged on the first pass only; later passes repeat them silently.
    numberPrograms(model, attempt == 0 ? &port : nullptr);
    allocatePids(model, attempt == 0 ? &port : nullptr);

    // Asked once: only on the first pass, and only when the recorded excess is at least the
    // bitrate of the highest-bitrate row.
    if (attempt == 0 && request.recordedExcess > 0.0) {
      const auto top = model.highestBitrateRow();
      if (top && request.recordedExcess >= model.rows[*top].bitrateValue()) {
        const OutputProgram& p = model.rows[*top];
        const std::string q = messages.message(msg::kOverflowFound) + p.serviceName + "- " + p.bitrate + "\r\n" +
                              messages.message(msg::kOverflowAdvice);
        if (!port.confirm(messages.message(msg::kBuildingOutput), q)) {
          out.status = BuildStatus::OverflowCancelled;
          return out;
        }
      }
    }

    // The PMTs; a PMT of two packets is asked for, a longer one refused, before anything else.
    std::optional<std::size_t> refusedEntry;
    // Stops at the first row whose PMT is refused, because that row's entry is then removed and
    // everything is rebuilt.
    for (std::size_t r = 0; r < model.rows.size() && !refusedEntry; ++r) {
      OutputProgram& p = model.rows[r];
      const bool built = rebuildPmt(p);
      const std::size_t packets = built ? pmtPacketCount(p.pmtSection.size()) : 0;
      if (built && packets == 1) continue;
      const auto key = std::make_pair(p.input, p.inputProgramNumber);
      if (built && packets <= kMaxPmtPackets) {
        if (confirmedLong.count(key)) continue;
        const std::string q = messages.message(msg::kProgram) + p.serviceName + "\r\n" + messages.message(msg::kPmtTooLong);
        if (port.confirm(messages.message(msg::kBuildingOutput), q)) {
          confirmedLong.insert(key);
          continue;
        }
        port.log("\r\nProgram " + psi::hex4(p.inputProgramNumber) + " of input " + std::to_string(p.input + 1) +
                 " (" + p.serviceName + "): PMT of " + std::to_string(packets) + " packets cancelled; left out\r\n");
      } else {
        port.log("\r\n!!!Program " + psi::hex4(p.inputProgramNumber) + " of input " + std::to_string(p.input + 1) +
                 " (" + p.serviceName + "): PMT too long for the module (" +
                 (built ? std::to_string(packets) + " packets" : std::string("over one section")) + "); left out\r\n");
        port.inform(messages.message(msg::kBuildingOutput),
                    messages.message(msg::kProgram) + p.serviceName + "\r\n" + messages.message(msg::kPmtTooLong));
      }
      // entryOfRow maps the row back to its list entry. The two differ once entries are dropped:
      // if entry 0 had no tables, row 0 is entry 1.
      refusedEntry = entryOfRow[r];
    }
    if (refusedEntry) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*refusedEntry));
      continue;  // numbers and PIDs again without it
    }

    // An output the module's PID table cannot hold is refused now, with the programming's own
    // message, rather than archived and refused only when it is programmed.
    if (auto refusal = pidTableRefusal(model, request.pidCapacity, messages.language() == UiLanguage::Russian)) {
      port.log("\r\n!!!" + *refusal + "\r\n");
      port.inform(messages.message(msg::kWriteOutputPids), *refusal);
      out.status = BuildStatus::PidTableFull;
      return out;
    }
    if (!buildPatSdtNit(model)) {
      port.log("\r\n!!!The output PAT, SDT or NIT cannot be built\r\n");
      out.status = BuildStatus::TableFailed;
      return out;
    }
    // The block is cleared first, so no PMT packets from an earlier build stay in records beyond
    // the new row count.
    out.block.clear();
    for (std::size_t r = 0; r < model.rows.size(); ++r) out.block.setPmtPackets(r, model.rows[r].pmtPackets);
    out.model = std::move(model);
    out.preview = previewTree(out.model);
    out.status = BuildStatus::Built;
    return out;
  }
  // Reached only when the passes run out before any build completes.
  out.status = BuildStatus::NothingToBuild;
  return out;
}

}  // namespace orv::output
