// Table capture against the real chassis-sim: whole inputs of the default chassis, the fault
// paths driven by the simulator's capture faults, both packet-memory layouts and both firmware
// branches of the rate measurement.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "frame/session.h"
#include "frame/wait.h"
#include "frame/tests/recorders.h"
#include "frame/tests/sim_process.h"
#include "remux/identification.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"
#include "scan/station.h"
#include "scan/tests/scan_rig.h"
#include "scan/table_capture.h"
#include "sim/chassis/ts_input.h"

namespace orv {
namespace {

using testing::SimProcess;

using Recorder = testing::RecordingOperator;

class Window : public MuxdeskSessionView, public CapturePort {
 public:
  int asked = 0;
  bool answer = true;
  void showUnconnected() override {}
  void enablePreviousScan() override {}
  void showCannotConnect(const std::string&) override {}
  void enterConnectedState() override {}
  void closeMainWindow() override {}
  bool askConfirm(const std::string&, const std::string&) override {
    ++asked;
    return answer;
  }
};

// Scratch folders of this test process, removed when it ends.
struct ScratchFolders {
  std::vector<std::filesystem::path> made;
  ~ScratchFolders() {
    std::error_code ec;
    for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
  }
};
ScratchFolders scratchFolders;

std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("orv-scan-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  scratchFolders.made.push_back(dir);
  return dir;
}

Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A Muxdesk connection to one slot with the capture on top, every pause shrunk: the program's
// own station, with its parts under the short names the tests use.
class Rig {
 public:
  Rig(int port, int slot, const std::string& name) : root(scratch(name)), station(root, UiLanguage::English, &window) {
    reporter.setOperator(&op);
    log.openLog(root);
    testing::shrinkPauses(station);
    opened = station.open({"127.0.0.1", std::to_string(port), std::to_string(slot), "operator", "orv"}, window) &&
             station.readModuleFacts();
    std::filesystem::create_directories(capture.errorFolder());
  }

  std::string logText() const {
    const Bytes bytes = readFile(log.path());
    return std::string(bytes.begin(), bytes.end());
  }

  // What the scan does for an input before its tables: the folder, the channel model, the input.
  bool selectInput(int input) {
    std::filesystem::create_directories(capture.inputFolder(input));
    auto& pin = state.pins[static_cast<std::size_t>(input)];
    pin.clearScanState();
    pin.folder = capture.inputFolder(input);
    pin.channelModel = psi::openChannelModel(pin.folder);
    commands.setScanInput(static_cast<std::uint8_t>(input));
    return commands.writeControlRegisters(0) == 0;
  }

  psi::DecodeResult capture1(const TableFilter& f, int input) {
    capture.setTableName(tableName(f));
    reporter.abortFlag() = false;
    if (capture.armTableFilter(f) != 0) {
      psi::DecodeResult r;
      r.code = 999;
      return r;
    }
    return capture.captureTable(f, input);
  }

  // PAT, every SDT section, every PMT, as the scan runs them. Returns the PAT's code or the
  // first PMT code other than 0.
  std::uint32_t captureInput(int input, bool withSdt) {
    if (!selectInput(input)) return 998;
    auto pat = capture1(patFilter(), input);
    if (pat.code != 0) return pat.code;
    auto& pin = state.pins[static_cast<std::size_t>(input)];
    if (withSdt) {
      auto sdt = capture1(sdtFilter(0), input);
      if (sdt.code == 0) {
        const auto* header = std::get<psi::SDT_T*>(sdt.table);
        for (int k = header->section_number + 1; k <= header->last_section_number; ++k) {
          pin.multiSectionSdt = true;
          capture1(sdtFilter(static_cast<std::uint8_t>(k)), input);
        }
      }
    } else {
      pin.sdtLess = true;
    }
    const auto* table = std::get<psi::PAT_T*>(pat.table);
    std::uint8_t sequence = 0;
    for (std::size_t i = 0; i < table->entries.size(); ++i) {
      const auto& e = table->entries[i];
      if (e.program_number == 0) continue;
      auto r = capture1(pmtFilter(e.PID, e.program_number, table->section_number, static_cast<std::uint8_t>(i), sequence),
                        input);
      if (r.code == 0) ++sequence;
      else return r.code;
    }
    return 0;
  }

  std::filesystem::path root;
  Recorder op;
  Window window;
  MuxdeskStation station;
  EventLog& log = station.log;
  Reporter& reporter = station.reporter;
  DeviceLink& link = station.link;
  Session& session = station.session;
  RemuxCommands& commands = station.commands;
  psi::PsiState& state = station.state;
  TableCapture& capture = station.capture;
  bool opened = false;
};

// The sections exactly as the simulator generates them for the default inputs, packetised the
// way it plays them.
std::vector<sim::TsPacket> expectedPackets(const Bytes& section, std::uint16_t pid) {
  std::uint8_t cc = 0;
  return sim::packetizeSection(section, pid, cc);
}

TEST(TableCapture, DefaultInputsAreCapturedWhole) {
  SimProcess sim;
  ASSERT_TRUE(sim.running());
  Rig rig(sim.port(), 1, "whole");
  ASSERT_TRUE(rig.opened);
  ASSERT_EQ(rig.capture.parameters().firmwareVersion, 6);
  const auto streams = sim::defaultStreamDescriptions(4);

  for (int input = 0; input < 4; ++input) {
    SCOPED_TRACE("input " + std::to_string(input + 1));
    const auto& d = streams[static_cast<std::size_t>(input)];
    ASSERT_EQ(rig.captureInput(input, d.withSdt), 0u);
    const auto folder = rig.capture.inputFolder(input);

    // PAT.tpsi is the packet the simulator sent, byte for byte (pointer_field 0, one packet).
    const auto pat = expectedPackets(sim::buildPatSection(d), 0x0000);
    ASSERT_EQ(pat.size(), 1u);
    const Bytes stored = readFile(folder / "PAT.tpsi");
    EXPECT_EQ(stored, Bytes(pat[0].begin(), pat[0].end()));

    // Every SDT section and every PMT has its file, whole packets only.
    const auto sdts = sim::buildSdtSections(d);
    for (std::size_t k = 0; k < sdts.size(); ++k) {
      const std::string name = k == 0 ? "SDT.tpsi" : "SDT_" + std::to_string(k) + ".tpsi";
      const Bytes bytes = readFile(folder / name);
      const auto packets = expectedPackets(sdts[k], 0x0011);
      ASSERT_EQ(bytes.size(), packets.size() * 188) << name;
      // The section bytes behind each packet header are the generated ones (the counters differ
      // with the repetition).
      for (std::size_t p = 0; p < packets.size(); ++p)
        EXPECT_TRUE(std::equal(packets[p].begin() + 4, packets[p].end(), bytes.begin() + static_cast<std::ptrdiff_t>(p * 188 + 4)))
            << name << " packet " << p;
    }
    EXPECT_EQ(std::filesystem::exists(folder / "SDT.tpsi"), d.withSdt);
    for (const auto& program : d.programs) {
      const std::string name = "PMT_" + psi::hex4(program.number).substr(2) + ".tpsi";
      const Bytes bytes = readFile(folder / name);
      const auto packets = expectedPackets(sim::buildPmtSection(program), program.pmtPid);
      ASSERT_EQ(bytes.size(), packets.size() * 188) << name;
      EXPECT_TRUE(std::equal(packets[0].begin() + 4, packets[0].end(), bytes.begin() + 4)) << name;
    }
    // Nothing left half-written, nothing damaged.
    EXPECT_EQ(testing::countFilesEnding(folder, ".tmp"), 0);
    EXPECT_EQ(testing::countFilesEnding(rig.capture.errorFolder(), ".tpsi"), 0);

    // StreamInfo.ini holds one section per program, written through the channel model.
    psi::ChannelModel model(folder / "StreamInfo.ini");
    EXPECT_EQ(model.programSections().size(), d.programs.size());
    const auto& pin = rig.state.pins[static_cast<std::size_t>(input)];
    // Each program's rate is what the simulator's stream gives for the PIDs measured: PCR,
    // video, audio and private streams; user-defined streams are not measured.
    ASSERT_EQ(pin.rates.size(), d.programs.size());
    const auto generated = sim::generateStream(d);
    for (std::size_t i = 0; i < d.programs.size(); ++i) {
      std::vector<std::uint16_t> measured;
      if (d.programs[i].pcrPid != 0x1FFF) measured.push_back(d.programs[i].pcrPid);
      for (const auto& es : d.programs[i].streams)
        if (es.streamType < 0x80) measured.push_back(es.pid);
      EXPECT_NEAR(std::stod(pin.rates[i]), std::round(generated.kbps(measured)) * 0.001, 0.0015)
          << "program " << d.programs[i].number;
    }
  }

  // Input 1, program 1: the languages, teletext and subtitles, and the Cyrillic name converted.
  psi::ChannelModel model(rig.capture.inputFolder(0) / "StreamInfo.ini");
  const psi::ProgramRecord p = model.readProgram("0x0001");
  ASSERT_EQ(p.audio.size(), 2u);
  EXPECT_EQ(p.audio[0].value, "0x0102;rus");
  EXPECT_EQ(p.audio[1].value, "0x0103;eng");
  EXPECT_EQ(p.videoPid, 0x0101);
  ASSERT_EQ(p.teletext.size(), 1u);
  EXPECT_EQ(p.teletext[0].code, "rus");
  ASSERT_EQ(p.subtitles.size(), 1u);
  EXPECT_EQ(p.subtitles[0].code, "eng");
  EXPECT_EQ(p.name, "\xCF\xE5\xF0\xE2\xFB\xE9");  // "Первый" in Windows-1251
  EXPECT_EQ(p.provider, "Ostankino");
  // Input 2 has three SDT sections; input 3 none.
  EXPECT_TRUE(std::filesystem::exists(rig.capture.inputFolder(1) / "SDT_2.tpsi"));
  EXPECT_FALSE(std::filesystem::exists(rig.capture.inputFolder(2) / "SDT.tpsi"));
}

// An input whose multiplexer packs its sections: the SDT behind a BAT with the next BAT starting in
// its last packet, the PMTs of programs 1 to 5 back to back on one PID. Every table is captured
// whole at the first attempt, each stored with its own section at offset 5, and the names behind
// the other character-table selectors arrive in Windows-1251.
TEST(TableCapture, PackedSectionsAreCapturedWhole) {
  const auto dir = scratch("packed-config");
  std::ofstream(dir / "chassis.json")
      << R"({"modules":[{"slot":1,"type":8,"firmware":{"software":6,"hardware":1},)"
      << R"("streams":[{"input":1,"generated":"packed-sections"}]}]})";
  SimProcess sim({"--config", (dir / "chassis.json").string()});
  ASSERT_TRUE(sim.running());
  Rig rig(sim.port(), 1, "packed");
  ASSERT_TRUE(rig.opened);
  ASSERT_EQ(rig.captureInput(0, true), 0u);
  EXPECT_EQ(testing::countFilesEnding(rig.capture.errorFolder(), ".tpsi"), 0);
  EXPECT_EQ(rig.logText().find("**Найденая таблица"), std::string::npos);

  const auto d = *sim::generatedStreamDescription("packed-sections", 0x0010);
  const auto folder = rig.capture.inputFolder(0);
  auto holdsAtOffset5 = [&](const std::string& name, const Bytes& section) {
    const Bytes stored = readFile(folder / name);
    ASSERT_GE(stored.size(), 5 + section.size()) << name;
    EXPECT_EQ(stored.size() % 188, 0u) << name;
    EXPECT_EQ(stored[4], 0) << name;
    EXPECT_TRUE(std::equal(section.begin(), section.end(), stored.begin() + 5)) << name;
  };
  holdsAtOffset5("SDT.tpsi", sim::buildSdtSections(d)[0]);
  for (const auto& program : d.programs)
    holdsAtOffset5("PMT_" + psi::hex4(program.number).substr(2) + ".tpsi", sim::buildPmtSection(program));

  psi::ChannelModel model(folder / "StreamInfo.ini");
  ASSERT_EQ(model.programSections().size(), d.programs.size());
  EXPECT_EQ(model.readProgram("0x0001").name, "\xCF\xE5\xF0\xE2\xFB\xE9");  // "Первый", ISO/IEC 8859-5 by 0x01
  EXPECT_EQ(model.readProgram("0x0002").name, "\xCE\xE4\xE8\xED");              // "Один", UTF-8
  EXPECT_EQ(model.readProgram("0x0003").name, "\xD1\xEF\xEE\xF0\xF2");          // "Спорт", 0x10 0x00 0x05
  for (std::size_t i = 0; i < d.programs.size(); ++i) {
    const auto& program = d.programs[i];
    SCOPED_TRACE(program.number);
    const psi::ProgramRecord p = model.readProgram(psi::hex4(program.number));
    EXPECT_EQ(p.provider, program.provider);
    EXPECT_EQ(p.pcrPid, program.pcrPid);
    std::vector<std::uint16_t> audio;
    for (const auto& es : program.streams)
      if (es.streamType == 0x03 || es.streamType == 0x04) audio.push_back(es.pid);
    ASSERT_EQ(p.audio.size(), audio.size());
    for (std::size_t a = 0; a < audio.size(); ++a) EXPECT_EQ(p.audio[a].pid, audio[a]);
  }
  EXPECT_EQ(rig.state.pins[0].rates.size(), d.programs.size());
}

// The measured rate is the simulator's rate of exactly the program's PIDs.
TEST(TableCapture, ProgramRateInBothFirmwareBranches) {
  const auto d = sim::defaultStreamDescriptions(1)[0];
  const auto stream = sim::generateStream(d);
  const auto& program = d.programs[0];  // video (also PCR), two audios, teletext, subtitles
  std::vector<std::uint16_t> all;
  for (const auto& es : program.streams) all.push_back(es.pid);
  // The older path measures video, PCR and the first audio, and each further audio alone.
  const double newer = std::round(stream.kbps(all)) * 0.001;
  const double older = (std::round(stream.kbps({0x0101, 0x0102})) + std::round(stream.kbps({0x0103}))) * 0.001;

  struct Case {
    int software;
    double expected;
  } cases[] = {{6, newer}, {3, newer}, {2, older}};
  for (const auto& c : cases) {
    SCOPED_TRACE("software version " + std::to_string(c.software));
    const auto dir = scratch("rate-config-" + std::to_string(c.software));
    std::ofstream(dir / "chassis.json")
        << R"({"modules":[{"slot":1,"type":8,"firmware":{"software":)" << c.software << R"(,"hardware":1}}]})";
    SimProcess sim({"--config", (dir / "chassis.json").string()});
    ASSERT_TRUE(sim.running());
    Rig rig(sim.port(), 1, "rate-" + std::to_string(c.software));
    ASSERT_TRUE(rig.opened);
    ASSERT_TRUE(rig.selectInput(0));
    const std::string text = rig.capture.measureProgramRate(0x0101, 0x0101, 0x1FFF, {0x0102, 0x0103}, {0x0104, 0x0105}, 0);
    EXPECT_NEAR(std::stod(text), c.expected, 0.0015) << text;
    EXPECT_EQ(text.size() - text.find('.'), 4u) << text;  // three decimals
  }
}

// The input PID table has 128 slots before the 0x5200 table begins: a program with more streams
// is measured on the first 128 PIDs, the others are named in the log, and 0x5200 keeps what it
// held.
TEST(TableCapture, RateMeasurementStaysInsideTheMeasurementSlots) {
  struct Case {
    unsigned audios;  // besides the video PID, which also carries the PCR
    unsigned measured;
  } cases[] = {{126, 127}, {127, 128}, {129, 128}, {200, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.audios) + " audio PIDs");
    SimProcess sim;
    ASSERT_TRUE(sim.running());
    Rig rig(sim.port(), 1, "slots");
    ASSERT_TRUE(rig.opened);
    ASSERT_EQ(rig.capture.parameters().measurementSlots, 128);
    ASSERT_TRUE(rig.selectInput(1));
    const Bytes marker{0x34, 0x12, 0x78, 0x56};
    ASSERT_EQ(rig.commands.writeRegisters(0x5200, marker), 0);
    std::vector<std::uint16_t> audio;
    for (unsigned i = 0; i < c.audios; ++i) audio.push_back(static_cast<std::uint16_t>(0x0800 + i));
    rig.capture.setTableName("PMT_0001");
    const std::string rate = rig.capture.measureProgramRate(0x0101, 0x0101, 0x1FFF, audio, {}, 1);
    EXPECT_NE(rate, "ERROR");

    const RegisterRead after = rig.commands.readRegisters(0x5200, 4);
    ASSERT_EQ(after.code, 0);
    EXPECT_EQ(after.bytes, marker);
    // Slot i holds the i-th PID of the list (video first), tagged with input 2; the slots past
    // the list hold nothing.
    for (unsigned slot : {0u, 1u, c.measured - 1, 127u}) {
      const RegisterRead entry = rig.commands.readRegisters(static_cast<std::uint16_t>(0x5100 + 2 * slot), 2);
      ASSERT_EQ(entry.code, 0);
      const unsigned value = static_cast<unsigned>(entry.bytes[0] | (entry.bytes[1] << 8));
      if (slot >= c.measured) {
        EXPECT_EQ(value & 0x1FFF, 0u) << slot;
      } else {
        EXPECT_EQ(value, (1u << 13) | (slot == 0 ? 0x0101u : 0x0800u + slot - 1)) << slot;
      }
    }
    const std::string log = rig.logText();
    const bool over = c.audios + 1 > 128;
    if (!over) {
      EXPECT_EQ(log.find("!!!PMT_0001"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("\r\n!!!PMT_0001: 128 PID из " + std::to_string(c.audios + 1)), std::string::npos) << log;
      EXPECT_NE(log.find(psi::hex4(static_cast<std::uint16_t>(0x0800 + 127))), std::string::npos) << log;
      EXPECT_NE(log.find(psi::hex4(static_cast<std::uint16_t>(0x0800 + c.audios - 1))), std::string::npos) << log;
      EXPECT_EQ(log.find(psi::hex4(static_cast<std::uint16_t>(0x0800 + 126))), std::string::npos) << log;
    }
  }
}

// Faults of the simulator's capture unit and what the capture leaves behind.
TEST(TableCapture, FaultPaths) {
  struct Case {
    const char* fault;  // --capture-fault
    TableFilter filter;
    bool sdtMode;
    std::uint32_t result;
    const char* errorSuffix;  // ErrorTable files that end so
    int errorFiles;
    bool tpsi;
    const char* message;      // a text the operator saw, or empty
  } cases[] = {
      {"crc:0x0000:0x00:0:1", patFilter(), true, 0, "_E_CRC.tpsi", 1, true, ""},
      {"crc:0x0100:0x02:0:2", pmtFilter(0x0100, 1, 0, 1, 0), false, 0, "_E_CRC.tpsi", 2, true, ""},
      {"continuity:0x0011:0x42:0:1", sdtFilter(0), true, 0, "_E_C_Tr.tpsi", 1, true, ""},
      {"tei:0x0000:0x00:0:3", patFilter(), true, 0, "_E_TsRv.tpsi", 3, true, ""},
      {"many:0x0000:0x00", patFilter(), true, 116, "_E_Un.tpsi", 1, false, "Transport Packs Number exceeds 8"},
      {"never:0x0120:0x02", pmtFilter(0x0120, 2, 0, 2, 0), false, 112, "", 0, false, ""},
      {"never:0x0000:0x00", patFilter(), true, 105, "", 0, false, "not found"},
      {"crc:0x0000:0x00:0:1000", patFilter(), true, 108, "_E_CRC.tpsi", -1, false, "Input stream quality"},
      {"crc:0x0100:0x02:0:1000", pmtFilter(0x0100, 1, 0, 1, 0), false, 112, "_E_CRC.tpsi", -1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SimProcess sim({"--capture-fault", c.fault});
    ASSERT_TRUE(sim.running());
    Rig rig(sim.port(), 1, "fault");
    ASSERT_TRUE(rig.opened);
    ASSERT_TRUE(rig.selectInput(0));
    rig.state.pins[0].sdtLess = !c.sdtMode;
    if (c.filter.kind == psi::TableKind::PMT) {
      ASSERT_EQ(rig.capture1(patFilter(), 0).code, 0u);
      if (c.sdtMode) {
        ASSERT_EQ(rig.capture1(sdtFilter(0), 0).code, 0u);
      }
    }
    const auto r = rig.capture1(c.filter, 0);
    EXPECT_EQ(r.code, c.result);
    const std::string name = tableName(c.filter);
    const auto tpsi = rig.capture.inputFolder(0) / (name + ".tpsi");
    EXPECT_EQ(std::filesystem::exists(tpsi), c.tpsi);
    const int damaged = testing::countFilesEnding(rig.capture.errorFolder(), c.errorSuffix[0] ? c.errorSuffix : ".none");
    if (c.errorFiles >= 0) {
      EXPECT_EQ(damaged, c.errorFiles);
    } else {
      EXPECT_GT(damaged, 3);  // retried until the budget ran out
    }
    for (const auto& f : rig.capture.errorFiles()) {
      const auto size = std::filesystem::file_size(f);
      EXPECT_TRUE(size > 0 && size % 188 == 0 && size <= 1504) << f << " " << size;
    }
    // The table appears in the input's list only when it was stored, and only once.
    const auto& list = rig.state.pins[0].tableList;
    const auto listed = std::count_if(list.begin(), list.end(),
                                      [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    EXPECT_EQ(listed, c.tpsi ? 1 : 0);
    if (c.message[0]) {
      EXPECT_TRUE(rig.op.saw(c.message)) << c.message;
    }
    if (c.result == 0 && c.errorFiles > 0) {
      // Each damaged capture has its report-log line.
      EXPECT_NE(rig.logText().find("**Найденая таблица " + name), std::string::npos);
    }
    if (c.errorFiles < 0) {
      // Giving up is a log entry of its own, which like every entry begins with CR LF.
      const std::string line = "\r\n" + rig.reporter.message(37) + name + rig.reporter.message(40) + name.substr(0, 3);
      EXPECT_NE(rig.logText().find(line), std::string::npos) << rig.logText();
    }
  }
}

TEST(TableCapture, MissingFirstSdtSectionAsksTheOperator) {
  for (bool confirm : {true, false}) {
    SimProcess sim({"--capture-fault", "never:0x0011:0x42"});
    ASSERT_TRUE(sim.running());
    Rig rig(sim.port(), 1, "sdt-missing");
    ASSERT_TRUE(rig.opened);
    ASSERT_TRUE(rig.selectInput(0));
    rig.window.answer = confirm;
    EXPECT_EQ(rig.capture1(sdtFilter(0), 0).code, 105u);
    EXPECT_EQ(rig.window.asked, 1);
    EXPECT_EQ(rig.state.pins[0].sdtLess, confirm);
    // A further section that does not come asks nothing and ends the multi-section capture.
    rig.state.pins[0].multiSectionSdt = true;
    EXPECT_EQ(rig.capture1(sdtFilter(1), 0).code, 105u);
    EXPECT_EQ(rig.window.asked, 1);
    EXPECT_FALSE(rig.state.pins[0].multiSectionSdt);
  }
}

// Firmware 5 keeps packets 256 bytes apart at 0x3000; the legacy mode takes the count from the
// status byte and the filter from R + 0x61.. - both still yield the same table.
TEST(TableCapture, PacketMemoryLayoutsAndLegacyMode) {
  struct Case {
    int software;
    bool legacy;
  } cases[] = {{5, false}, {6, false}, {5, true}, {2, true}};
  const auto d = sim::defaultStreamDescriptions(1)[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.software) + (c.legacy ? " legacy" : " register"));
    const auto dir = scratch("layout-config");
    std::ofstream(dir / "chassis.json") << R"({"modules":[{"slot":1,"type":8,"firmware":{"software":)" << c.software
                                        << R"(,"hardware":1},"capture":{"legacy":)" << (c.legacy ? "true" : "false")
                                        << "}}]}";
    SimProcess sim({"--config", (dir / "chassis.json").string()});
    ASSERT_TRUE(sim.running());
    Rig rig(sim.port(), 1, "layout");
    ASSERT_TRUE(rig.opened);
    if (c.legacy) rig.capture.parameters().mode = CaptureMode::Legacy;
    EXPECT_EQ(rig.capture.parameters().packetMemoryBase(), c.software >= 6 ? 0x2000 : 0x3000);
    ASSERT_TRUE(rig.selectInput(0));
    ASSERT_EQ(rig.capture1(patFilter(), 0).code, 0u);
    // The SDT of the eight programs takes two packets, so the second one is read across the
    // packet stride.
    const auto r = rig.capture1(sdtFilter(0), 0);
    EXPECT_EQ(r.code, 0u);
    const auto packets = expectedPackets(sim::buildSdtSections(d)[0], 0x0011);
    ASSERT_GE(packets.size(), 2u);
    ASSERT_EQ(static_cast<std::size_t>(r.packetCount), packets.size());
    for (std::size_t p = 0; p < packets.size(); ++p)
      EXPECT_TRUE(std::equal(packets[p].begin() + 4, packets[p].end(), r.packets.begin() + static_cast<std::ptrdiff_t>(p * 188 + 4)));
  }
}

TEST(TableCapture, AbortEndsThePollingWithoutFiles) {
  SimProcess sim({"--capture-fault", "never:0x0000:0x00"});
  ASSERT_TRUE(sim.running());
  Rig rig(sim.port(), 1, "abort");
  ASSERT_TRUE(rig.opened);
  ASSERT_TRUE(rig.selectInput(0));
  ASSERT_EQ(rig.capture.armTableFilter(patFilter()), 0);
  rig.capture.setTableName("PAT");
  int polls = 0;
  setEventPump([&] {
    if (++polls == 5) rig.reporter.abortFlag() = true;
  });
  const auto r = rig.capture.captureTable(patFilter(), 0);
  setEventPump({});
  EXPECT_EQ(r.code, 106u);
  EXPECT_TRUE(rig.op.saw("Scanning was aborted"));
  EXPECT_EQ(testing::countFilesEnding(rig.capture.inputFolder(0), ".tpsi"), 0);
  EXPECT_EQ(testing::countFilesEnding(rig.capture.inputFolder(0), ".tmp"), 0);
}

// An input playing a transport stream file that ffmpeg wrote: the capture finds its tables and the
// stored PAT is the file's own PAT packet.
TEST(TableCapture, FileStreamMadeByFfmpeg) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const auto dir = scratch("ffmpeg-input");
  const auto ts = dir / "probe.ts";
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -t 1 "
      "-c:v mpeg2video -b:v 400k -c:a mp2 -b:a 128k -metadata:s:a:0 language=rus "
      "-metadata service_name=Probe -metadata service_provider=Lab -mpegts_service_id 77 "
      "-mpegts_pmt_start_pid 0x1000 -mpegts_start_pid 0x100 '" + ts.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ofstream(dir / "chassis.json") << R"({"modules":[{"slot":1,"type":8,"firmware":{"software":6,"hardware":1},)"
                                      << R"("streams":[{"input":1,"file":")" << ts.string() << R"("}]}]})";
  SimProcess sim({"--config", (dir / "chassis.json").string()});
  ASSERT_TRUE(sim.running());
  Rig rig(sim.port(), 1, "ffmpeg");
  ASSERT_TRUE(rig.opened);
  ASSERT_EQ(rig.captureInput(0, true), 0u);

  const auto folder = rig.capture.inputFolder(0);
  const Bytes file = readFile(ts);
  const Bytes pat = readFile(folder / "PAT.tpsi");
  ASSERT_EQ(pat.size(), 188u);
  bool found = false;
  for (std::size_t at = 0; at + 188 <= file.size() && !found; at += 188)
    found = file[at + 1] == 0x40 && file[at + 2] == 0x00 &&
            std::equal(pat.begin() + 4, pat.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 4));
  EXPECT_TRUE(found) << "PAT.tpsi is not a PAT packet of the file";

  psi::ChannelModel model(folder / "StreamInfo.ini");
  ASSERT_EQ(model.programSections().size(), 1u);
  const psi::ProgramRecord p = model.readProgram("0x004D");
  EXPECT_EQ(p.name, "Probe");
  EXPECT_EQ(p.provider, "Lab");
  EXPECT_EQ(p.videoPid, 0x0100);
  ASSERT_EQ(p.audio.size(), 1u);
  EXPECT_EQ(p.audio[0].value, "0x0101;rus");
  // Video and audio of a 400 + 128 kbit/s encode, with their PES and TS overhead.
  const double rate = std::stod(rig.state.pins[0].rates.at(0));
  EXPECT_GT(rate, 0.2);
  EXPECT_LT(rate, 2.0);
}

TEST(TableCapture, TableNames) {
  EXPECT_EQ(tableName(patFilter()), "PAT");
  EXPECT_EQ(tableName(sdtFilter(0)), "SDT");
  EXPECT_EQ(tableName(sdtFilter(2)), "SDT_2");
  EXPECT_EQ(tableName(pmtFilter(0x0100, 0x00A1, 0, 0, 0)), "PMT_00A1");
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// ffprobe, an independent reader, sees in the simulator's generated inputs the programs, names
// and languages the capture tests rely on.
TEST(SimStreams, FfprobeReadsTheGeneratedInputs) {
  if (std::system("ffprobe -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe not installed";
  const auto dir = scratch("ffprobe");
  auto descriptions = sim::defaultStreamDescriptions(2);
  descriptions.push_back(*sim::generatedStreamDescription("packed-sections", 0x0030));
  descriptions.push_back(*sim::generatedStreamDescription("shared-streams", 0x0031));
  descriptions.push_back(*sim::generatedStreamDescription("service-warnings", 0x0032));
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const auto& d = descriptions[i];
    SCOPED_TRACE(d.label);
    const auto stream = sim::generateStream(d);
    const auto file = dir / ("input" + std::to_string(i + 1) + ".ts");
    {
      std::ofstream out(file, std::ios::binary);
      for (int repeat = 0; repeat < 5; ++repeat)
        for (const auto& p : stream.packets) out.write(reinterpret_cast<const char*>(p.data()), 188);
    }
    const auto json = dir / ("input" + std::to_string(i + 1) + ".json");
    const std::string command = "ffprobe -v error -analyzeduration 0 -probesize 32 -show_programs -of json '" + file.string() + "' 2>/dev/null > '" + json.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes text = readFile(json);
    const std::string body(text.begin(), text.end());
    // One program entry per generated program, with its number, service name and languages.
    for (const auto& program : d.programs) {
      SCOPED_TRACE(program.number);
      EXPECT_NE(body.find("\"program_num\": " + std::to_string(program.number) + ","), std::string::npos);
      EXPECT_NE(body.find("\"pmt_pid\": " + std::to_string(program.pmtPid) + ","), std::string::npos);
      if (!program.name.empty() && static_cast<unsigned char>(program.name[0]) >= 0x20) {
        EXPECT_NE(body.find("\"service_name\": \"" + program.name + "\""), std::string::npos);
      } else if (!program.name.empty() && program.name[0] != '\x01') {
        // Names behind the UTF-8 and the three-byte ISO/IEC 8859-5 selector: ffprobe's reading of
        // them is what the decoder's Windows-1251 shows as.
        const std::string shown = psi::windows1251ToUtf8(psi::dvbTextToWindows(
            std::span(reinterpret_cast<const std::uint8_t*>(program.name.data()), program.name.size())));
        EXPECT_NE(body.find("\"service_name\": \"" + shown + "\""), std::string::npos) << shown;
      }
      // A PMT numbered unlike its PAT entry is not that program's PMT for ffprobe either: the
      // program is listed without streams.
      for (const auto& es : program.streams) {
        const bool listed = body.find("\"id\": \"0x" + [](unsigned v) {
          char t[8];
          std::snprintf(t, sizeof t, "%x", v);
          return std::string(t);
        }(es.pid) + "\"") != std::string::npos;
        EXPECT_EQ(listed, !program.pmtNumber) << es.pid;
      }
    }
    if (i == 0) {
      EXPECT_NE(body.find("\"language\": \"rus\""), std::string::npos);
      EXPECT_NE(body.find("\"language\": \"eng\""), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orv
