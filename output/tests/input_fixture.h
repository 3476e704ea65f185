#pragma once
// Hand-made input folders for the table builder: the PAT, SDT and PMT files a scan would have
// stored, and the StreamInfo.ini the decoder would have written, for cases the simulator's
// generated inputs do not carry (PCR on the video PID, AAC audio, streams 0x0B/0x05/0xD1, many
// streams in one program, a PMT of two packets, an OTA service). Sections come from the
// section writer; the channel file from the channel model's own keys.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/build_tables.h"
#include "psi/channel_model.h"
#include "psi/hex4.h"
#include "psi/sdt_writer.h"
#include "psi/section_writer.h"

namespace orv::output::testing {

struct TStream {
  TStream(std::uint8_t t = 0x02, std::uint16_t p = 0, std::string lang = "", bool sel = true, bool scr = false,
          Bytes d = {})
      : type(t), pid(p), language(std::move(lang)), selected(sel), scrambled(scr), descriptors(std::move(d)) {}
  std::uint8_t type;
  std::uint16_t pid;
  std::string language;  // audio: ISO 639 descriptor when not empty
  bool selected;         // audio, PES, user: the _S_ key
  bool scrambled;        // audio, PES: the _CA_ key
  Bytes descriptors;     // further descriptors
};

struct TProgram {
  std::uint16_t number = 1;
  std::uint16_t pmtPid = 0x100;
  std::uint16_t pcr = 0x1FFF;
  std::string name = "Prog";
  std::string provider = "Prov";
  std::uint8_t serviceType = 1;
  std::string typeOrv = "~ video";
  bool inSdt = true;
  bool caInProgram = false;
  std::vector<TStream> streams;
};

inline Bytes descriptor(std::uint8_t tag, Bytes body) {
  Bytes d{tag, static_cast<std::uint8_t>(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
inline Bytes languageDescriptor(const std::string& code) {
  return descriptor(0x0A, {static_cast<std::uint8_t>(code[0]), static_cast<std::uint8_t>(code[1]),
                           static_cast<std::uint8_t>(code[2]), 0});
}
inline Bytes caDescriptor() { return descriptor(0x09, {0x06, 0x04, 0xE1, 0x00}); }

inline Bytes pmtSectionOf(const TProgram& p) {
  psi::SectionHeader h;
  h.table_id = 0x02;
  h.extension = p.number;
  h.dvbTable = false;
  psi::SectionWriter w(h);
  w.pid13(p.pcr);
  auto info = w.beginLoop12();
  if (p.caInProgram) w.append(caDescriptor());
  w.endLoop12(info);
  for (const TStream& s : p.streams) {
    w.u8(s.type);
    w.pid13(s.pid);
    auto l = w.beginLoop12();
    if (!s.language.empty()) w.append(languageDescriptor(s.language));
    w.append(s.descriptors);
    w.endLoop12(l);
  }
  return *w.finish();
}

// A multi-packet section stored without continuation headers: the section runs on after the
// first packet's header and pointer_field, padded to whole packets.
inline Bytes packedForm(ByteView section, std::uint16_t pid) {
  Bytes out{0x47, static_cast<std::uint8_t>(0x40 | (pid >> 8)), static_cast<std::uint8_t>(pid & 0xFF), 0x10, 0x00};
  out.insert(out.end(), section.begin(), section.end());
  out.resize((out.size() + 187) / 188 * 188, 0xFF);
  return out;
}

inline void writeBytes(const std::filesystem::path& p, ByteView b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Writes the folder of one input. packedPmts: multi-packet PMTs in the form without
// continuation headers.
inline void writeInputFolder(const std::filesystem::path& folder, const std::vector<TProgram>& programs,
                             bool packedPmts = false, const std::string& defaultProvider = "") {
  std::filesystem::create_directories(folder);
  psi::SectionHeader ph;
  ph.table_id = 0x00;
  ph.extension = 0x0001;
  ph.dvbTable = false;
  psi::SectionWriter pat(ph);
  pat.u16(0);
  pat.pid13(0x0010);
  for (const TProgram& p : programs) pat.u16(p.number), pat.pid13(p.pmtPid);
  writeBytes(folder / "PAT.tpsi", psi::packetizeSection(*pat.finish(), 0, 0));

  std::vector<psi::SdtServiceEntry> services;
  for (const TProgram& p : programs) {
    if (!p.inSdt) continue;
    psi::SdtServiceEntry e;
    e.service_id = p.number;
    e.EIT_present_following_flag = true;
    e.running_status = 4;
    e.free_CA_mode = true;
    e.descriptors = *psi::serviceDescriptor(p.serviceType, p.provider, p.name);
    Bytes extra = descriptor(0x5F, {0, 0, 0, 1});  // private data specifier: removed on output
    e.descriptors.insert(e.descriptors.end(), extra.begin(), extra.end());
    services.push_back(e);
  }
  psi::SdtTableHeader sh;
  sh.transport_stream_id = 1;
  sh.original_network_id = 0x55;
  auto sdt = psi::writeSdtSections(sh, services);
  writeBytes(folder / "SDT.tpsi", psi::packetizeSection(sdt.sections.at(0), 0x11, 0));

  psi::ChannelModel model(folder / "StreamInfo.ini");
  IniFile& ini = model.ini();
  for (const TProgram& p : programs) {
    const std::string S = psi::hex4(p.number);
    const Bytes section = pmtSectionOf(p);
    const Bytes packets = psi::packetizeSection(section, p.pmtPid, 0);
    writeBytes(folder / ("PMT_" + psi::hex4Digits(p.number) + ".tpsi"),
               packedPmts && packets.size() > 188 ? packedForm(section, p.pmtPid) : packets);
    ini.writeString(S, psi::key::kPatProgNum, S);
    ini.writeHex4(S, psi::key::kPmtProgNum, p.number);
    ini.writeHex4(S, psi::key::kPcrPid, p.pcr);
    ini.writeString(S, psi::key::kProvider, p.provider);
    ini.writeString(S, psi::key::kProgramName, p.name);
    int a = 0, e = 0, u = 0;
    for (const TStream& s : p.streams) {
      if (s.type == 0x03 || s.type == 0x04 || s.type == 0x0F) {
        ++a;
        ini.writeString(S, psi::key::numbered(psi::key::kAudioPid, a),
                        psi::hex4(s.pid) + ";" + (s.language.empty() ? "no" : s.language));
        ini.writeBool(S, psi::key::numbered(psi::key::kAudioPidS, a), s.selected);
        ini.writeBool(S, psi::key::numbered(psi::key::kAudioPidCa, a), s.scrambled);
      } else if (s.type == 0x06) {
        ++e;
        ini.writeHex4(S, psi::key::numbered(psi::key::kPesPid, e), s.pid);
        ini.writeBool(S, psi::key::numbered(psi::key::kPesPidS, e), s.selected);
        ini.writeBool(S, psi::key::numbered(psi::key::kPesPidCa, e), s.scrambled);
      } else if (s.type >= 0x80) {
        ++u;
        ini.writeHex4(S, psi::key::numbered(psi::key::kUserPid, u), s.pid);
        ini.writeBool(S, psi::key::numbered(psi::key::kUserPidS, u), s.selected);
      } else if (s.pid == 0x015B) {
        ini.writeHex4(S, psi::key::kOtaPid, s.pid);
      } else {
        ini.writeHex4(S, psi::key::kVideoPid, s.pid);
      }
    }
    if (!p.typeOrv.empty()) ini.writeString(S, psi::key::kTypeOrv, p.typeOrv);
    ini.writeInteger(S, psi::key::kCountAudi, a);
    ini.writeInteger(S, psi::key::kCountPes, e);
    ini.writeInteger(S, psi::key::kCountUser, u);
  }
  if (!defaultProvider.empty()) ini.writeString(psi::kNetworkNameSection, psi::key::kDefaultProvider, defaultProvider);
  model.save();
}

// A scratch folder removed at the end of the test.
struct Scratch {
  std::filesystem::path root;
  explicit Scratch(const std::string& name)
      : root(std::filesystem::temp_directory_path() / ("orv-output-" + std::to_string(::getpid()) + "-" + name)) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path pin(int input) const { return root / "Table_PSI" / "Stream_in" / ("Pin_" + std::to_string(input + 1)); }
};

// The operator's side, recorded; answers every question with `answer` unless `answers` has one.
class RecordingTablesPort : public TablesPort {
 public:
  bool answer = true;
  std::vector<bool> answers;  // consumed first
  std::vector<std::string> questions, informed, statuses, logs;
  bool confirm(const std::string& caption, const std::string& text) override {
    questions.push_back(caption + "|" + text);
    if (!answers.empty()) {
      bool a = answers.front();
      answers.erase(answers.begin());
      return a;
    }
    return answer;
  }
  void inform(const std::string& caption, const std::string& text) override { informed.push_back(caption + "|" + text); }
  void status(const std::string& text) override { statuses.push_back(text); }
  void log(const std::string& entry) override { logs.push_back(entry); }
  std::string allLogs() const {
    std::string s;
    for (const auto& l : logs) s += l;
    return s;
  }
};

inline OutputEntry entry(int input, std::uint16_t number, int group, int position, std::string bitrate = "1.000") {
  OutputEntry e;
  e.programNumber = psi::hex4(number);
  e.input = input;
  e.group = group;
  e.position = position;
  e.scrambled = isCaGroup(group);
  e.bitrate = std::move(bitrate);
  return e;
}

// The largest composition the capacities allow: 29 programs, CA1..CA6 with video and two
// individually scrambled audio streams at positions 0 and 1, 17 FTA programs (positions 16 on
// meet the PES block with their PCRs) and an OTA service, programs sharing streams.
struct WorstComposition {
  std::vector<TProgram> caInput, ftaInput;
  OutputProgramList list;
};
inline WorstComposition worstComposition() {
  WorstComposition w;
  for (int i = 0; i < 12; ++i) {
    TProgram p;
    p.number = static_cast<std::uint16_t>(0x10 + i);
    p.pmtPid = static_cast<std::uint16_t>(0x20 + i);
    const auto base = static_cast<std::uint16_t>(0x100 + 16 * i);
    p.pcr = i % 3 == 0 ? base : static_cast<std::uint16_t>(base + 1);  // every third on its video
    p.name = "CA " + std::to_string(i);
    p.streams = {{0x02, base},
                 {0x03, static_cast<std::uint16_t>(base + 2), "rus", true, true},
                 {0x0F, static_cast<std::uint16_t>(base + 3), "eng", true, true},
                 {0x06, static_cast<std::uint16_t>(base + 4), "", true, false, {}}};
    if (i == 11) p.streams[1].pid = 0x102;  // shares program 0's first audio
    w.caInput.push_back(p);
    w.list.append(entry(0, p.number, i / 2, i % 2, std::to_string(2 + i % 5) + ".500"));
  }
  for (int k = 0; k < 17; ++k) {
    TProgram p;
    p.number = static_cast<std::uint16_t>(0x40 + k);
    p.pmtPid = static_cast<std::uint16_t>(0x60 + k);
    const auto base = static_cast<std::uint16_t>(0x800 + 16 * k);
    p.pcr = static_cast<std::uint16_t>(base + 1);
    p.name = "FTA " + std::to_string(k);
    p.streams = {{0x1B, base}, {0x04, static_cast<std::uint16_t>(base + 2), "ukr"}, {0x06, static_cast<std::uint16_t>(base + 4)}};
    if (k == 16) {
      p.name = "OTA_Stream";
      p.typeOrv = "~ota stream";
      p.serviceType = 0x0C;
      p.pcr = 0x1FFF;
      p.streams = {{0x0B, 0x015B}};
    }
    w.ftaInput.push_back(p);
    w.list.append(entry(1, p.number, kFta, k, "1.000"));
  }
  return w;
}

}  // namespace orv::output::testing
