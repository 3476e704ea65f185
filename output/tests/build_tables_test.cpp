// The table builder on hand-made input folders: stored tables read back in both forms, the
// reductions of the PAT, SDT and PMT, numbering, PID allocation and its uniqueness, the PMT size
// rules, the overflow question and selectMainAudio.
#include "output/build_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "output/pid_array.h"
#include "output/program_module.h"
#include "output/stored_tables.h"
#include "output/tests/input_fixture.h"

namespace orv::output {
namespace {

using testing::entry;
using testing::RecordingTablesPort;
using testing::Scratch;
using testing::TProgram;
using testing::TStream;
using testing::writeInputFolder;

struct Rig {
  explicit Rig(const std::string& name) : scratch(name) {}
  Scratch scratch;
  psi::PsiState state;
  OutputProgramList list;
  RecordingTablesPort port;
  MessageCatalogue messages{Program::Muxdesk, UiLanguage::English};

  // Writes the programs under pin i's scratch folder, then marks pin i active and points it at
  // that folder. Without both, the builder would not read this input. The packed and
  // defaultProvider arguments only pass on to writeInputFolder.
  void input(int i, const std::vector<TProgram>& programs, bool packed = false, const std::string& defaultProvider = "") {
    writeInputFolder(scratch.pin(i), programs, packed, defaultProvider);
    state.pins[static_cast<std::size_t>(i)].active = true;
    state.pins[static_cast<std::size_t>(i)].folder = scratch.pin(i);
  }
  // The default slot is 1 with no recorded excess. Only a Built result is audited: each problem
  // auditPids reports becomes a test failure. Refused or cancelled builds come back unchecked.
  BuiltOutput build(int slot = 1, double excess = 0.0) {
    BuildRequest r;
    r.list = &list;
    r.state = &state;
    r.slot = slot;
    r.recordedExcess = excess;
    BuiltOutput b = buildTables(r, port, messages);
    if (b.status == BuildStatus::Built) {
      auto problems = auditPids(b.model);
      for (const auto& p : problems) ADD_FAILURE() << p.text;
    }
    return b;
  }
};

// Worked example: tv(1, 0x200) gives program 1 on PMT PID 0x101, named "TV 1", with video type
// 0x02 on 0x200 and audio type 0x03 on 0x202 in "rus". Its PCR is on 0x201, which no stream
// carries.
TProgram tv(std::uint16_t number, std::uint16_t base, std::string name = "") {
  TProgram p;
  p.number = number;
  p.pmtPid = static_cast<std::uint16_t>(0x100 + number);
  p.pcr = static_cast<std::uint16_t>(base + 1);
  p.name = name.empty() ? "TV " + std::to_string(number) : name;
  p.streams = {{0x02, static_cast<std::uint16_t>(base)}, {0x03, static_cast<std::uint16_t>(base + 2), "rus"}};
  // Bundles one build's inputs: a scratch folder, the PSI state, the output list, a recording port
  // and an English message catalogue. input() writes the input folders and build() runs the
  // builder, so every test that goes through build() also checks the PID rules.
  return p;
}

// A linear search by input and input program number. It returns nullptr when no row matches.
const OutputProgram* rowOf(const OutputModel& m, int input, std::uint16_t inputNumber) {
  for (const auto& p : m.rows)
    if (p.input == input && p.inputProgramNumber == inputNumber) return &p;
  return nullptr;
}

// --- Stored tables ------------------------------------------------------------------------------

TEST(StoredTable, BothStoredFormsOfAMultiPacketSectionAreRead) {
  // Forty extra streams push the PMT section past one packet's 184-byte payload, so both stored
  // forms need continuation packets.
  TProgram p = tv(1, 0x200);
  for (int i = 0; i < 40; ++i) p.streams.push_back({0x06, static_cast<std::uint16_t>(0x300 + i)});
  const Bytes section = testing::pmtSectionOf(p);
  ASSERT_GT(section.size(), 184u);
  const Bytes headed = psi::packetizeSection(section, 0x101, 0);
  const Bytes packed = testing::packedForm(section, 0x101);
  // The two forms must be the same length but differ in their bytes, or the loop below would test
  // one form twice.
  ASSERT_EQ(headed.size(), packed.size());
  ASSERT_NE(headed, packed);
  for (const Bytes* form : {&headed, &packed}) {
    auto s = sectionOfStoredPackets(*form);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, section);
  }
  Bytes broken = headed;
  // Byte 200 lies in the second packet. Flipping one bit there must make the read fail rather than
  // return a damaged section.
  broken[200] ^= 0x01;
  EXPECT_FALSE(sectionOfStoredPackets(broken).has_value());
  // A buffer shorter than one packet gives no section, even though every byte is a sync byte.
  EXPECT_FALSE(sectionOfStoredPackets(Bytes(100, 0x47)).has_value());
}

TEST(StoredTable, KindAndFileAreFoundWithoutRegardToCase) {
  Scratch s("kind");
  // The PAT file holds a PMT section. Only the file name matters to findStoredTable.
  testing::writeBytes(s.root / "Pat.tpsi", psi::packetizeSection(testing::pmtSectionOf(tv(1, 0x200)), 0, 0));
  testing::writeBytes(s.root / "nit.TPSI", Bytes(188, 0xFF));
  EXPECT_EQ(findStoredTable(s.root, "PAT"), s.root / "Pat.tpsi");
  EXPECT_EQ(findStoredTable(s.root, "NIT"), s.root / "nit.TPSI");
  EXPECT_FALSE(findStoredTable(s.root, "SDT").has_value());
  EXPECT_EQ(storedKindOf("pMt_0001.tpsi"), StoredKind::Pmt);
  EXPECT_EQ(storedKindOf("Sdt_3.tpsi"), StoredKind::Sdt);
  EXPECT_EQ(storedKindOf("CAT.tpsi"), StoredKind::Cat);
  EXPECT_EQ(storedKindOf("XYZ.tpsi"), StoredKind::Unknown);
  // A packet of 0xFF bytes is read as NotASection. An absent file is Missing, which is a separate
  // status.
  EXPECT_EQ(readStoredTable(s.root / "nit.TPSI").status, StoredStatus::NotASection);
  EXPECT_EQ(readStoredTable(s.root / "none.tpsi").status, StoredStatus::Missing);
}

TEST(StoredTable, PatKeepsNitAndProgramsOfTheChannelFileAndPutsTheNitEntryFirst) {
  std::vector<RawPatEntry> in{{1, 0x100}, {2, 0x200}, {3, 0x300}};
  // Only programs 1 and 3 are kept and program 2 is dropped. Entry 0 is the added NIT entry:
  // program 0 on PID 0x0010.
  auto out = reducePat(in, {1, 3});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].program_number, 0);
  EXPECT_EQ(out[0].pid, 0x0010);
  EXPECT_EQ(out[1].program_number, 1);
  EXPECT_EQ(out[2].program_number, 3);
  // With nothing to keep, an input that already holds a program-0 entry still gives a single
  // entry, not two.
  auto kept = reducePat({{0, 0x0010}, {2, 0x200}}, {});
  ASSERT_EQ(kept.size(), 1u);
}

TEST(StoredTable, SdtReductionClearsFlagsRemovesDescriptorsAndFillsTheDefaultProvider) {
  RawService tvService;
  tvService.service_id = 1;
  tvService.EIT_present_following_flag = true;
  tvService.free_CA_mode = true;
  tvService.descriptors = *psi::serviceDescriptor(1, "", "One");
  // Seven descriptors, each with a {1, 2} payload, follow the service descriptor. Of these, only
  // tag 0x4A survives the reduction.
  for (int tag : {0x53, 0x5F, 0x64, 0x82, 0x86, 0x91, 0x4A})
    for (std::uint8_t b : testing::descriptor(static_cast<std::uint8_t>(tag), {1, 2})) tvService.descriptors.push_back(b);
  RawService hd = tvService;
  hd.service_id = 2;
  hd.descriptors = *psi::serviceDescriptor(0x19, "P", "HD");
  RawService unknown = tvService;
  unknown.service_id = 9;
  const Bytes provider{'D', 'e', 'f'};
  // Only services 1 and 2 have channel sections.
  auto out = reduceSdt({tvService, hd, unknown}, {1, 2}, provider);
  ASSERT_EQ(out.size(), 1u);  // 2 has type 0x19, 9 has no channel section
  EXPECT_FALSE(out[0].EIT_present_following_flag);
  EXPECT_FALSE(out[0].free_CA_mode);
  auto names = findServiceDescriptor(out[0].descriptors);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->provider, provider);
  EXPECT_EQ(std::string(names->name.begin(), names->name.end()), "One");
  // The expected bytes are the service descriptor, rebuilt with the default provider "Def",
  // followed by the 0x4A descriptor unchanged.
  Bytes expected = *psi::serviceDescriptor(1, "Def", "One");
  for (std::uint8_t b : testing::descriptor(0x4A, {1, 2})) expected.push_back(b);
  EXPECT_EQ(out[0].descriptors, expected);
}

TEST(BuildTables, MultiPacketPmtStoredWithoutContinuationHeadersIsNotDropped) {
  // The same program is stored once with continuation headers and once packed. Both must reach the
  // question about the output PMT size.
  for (bool packed : {false, true}) {
    Rig rig(packed ? "packed" : "headed");
    TProgram p = tv(1, 0x200);
    for (int i = 0; i < 14; ++i)
      p.streams.push_back({0x06, static_cast<std::uint16_t>(0x300 + i), "", true, false, testing::descriptor(0x77, Bytes(6, 0))});
    rig.input(0, {p}, packed);
    rig.list.append(entry(0, 1, kFta, 0));
    rig.port.answer = false;  // the output PMT is longer than one packet too: refuse it
    // Refusing leaves nothing; what matters is that the stored PMT was read.
    BuiltOutput b = rig.build();
    // One question proves the PMT was decoded and reached the size check. The missing "does not
    // decode" line confirms it.
    EXPECT_EQ(rig.port.questions.size(), 1u) << "packed=" << packed;
    EXPECT_EQ(rig.port.allLogs().find("does not decode"), std::string::npos);
  }
}

TEST(BuildTables, MissingAndUndecodablePmtsAreLoggedAndLeftOut) {
  Rig rig("missing");
  rig.input(0, {tv(1, 0x200), tv(2, 0x210), tv(3, 0x220)});
  // Program 2's PMT file is deleted. Program 3's is overwritten with a packet of sync bytes that
  // does not decode.
  std::filesystem::remove(rig.scratch.pin(0) / "PMT_0002.tpsi");
  testing::writeBytes(rig.scratch.pin(0) / "PMT_0003.tpsi", Bytes(188, 0x47));
  // One FTA entry for each program, at positions 0, 1 and 2.
  for (int n : {1, 2, 3}) rig.list.append(entry(0, static_cast<std::uint16_t>(n), kFta, n - 1));
  BuiltOutput b = rig.build();
  ASSERT_EQ(b.status, BuildStatus::Built);
  ASSERT_EQ(b.model.rows.size(), 1u);
  const std::string logs = rig.port.allLogs();
  // The missing-file message is the catalogue's own wording, which is Russian here. It ends in
  // CRLF and names the full path.
  EXPECT_NE(logs.find("Файл таблицы " + (rig.scratch.pin(0) / "PMT_0002.tpsi").string() + " не найден\r\n"),
            std::string::npos);
  EXPECT_NE(logs.find("PMT_0003.tpsi does not decode; program 0x0003 dropped"), std::string::npos);
  // Both left-out programs are reported as dropped, while only program 1 becomes a row.
  EXPECT_EQ(b.dropped.size(), 2u);
}

TEST(BuildTables, LowerCaseTableFilesAreFound) {
  Rig rig("case");
  rig.input(0, {tv(1, 0x200)});
  // All three tables are renamed to other cases. Each value below proves one of them was still
  // read.
  std::filesystem::rename(rig.scratch.pin(0) / "PAT.tpsi", rig.scratch.pin(0) / "Pat.tpsi");
  std::filesystem::rename(rig.scratch.pin(0) / "SDT.tpsi", rig.scratch.pin(0) / "sdt.tpsi");
  std::filesystem::rename(rig.scratch.pin(0) / "PMT_0001.tpsi", rig.scratch.pin(0) / "pmt_0001.tpsi");
  rig.list.append(entry(0, 1, kFta, 0));
  BuiltOutput b = rig.build();
  ASSERT_EQ(b.model.rows.size(), 1u);
  EXPECT_EQ(b.model.rows[0].inputPmtPid, 0x101);  // from the PAT
  EXPECT_EQ(b.model.rows[0].serviceName, "TV 1");  // from the SDT
  // "Prov" is the provider the input folder's SDT carries.
  EXPECT_EQ(b.model.rows[0].providerName, "Prov");
}

// --- PMT reductions -------------------------------------------------------------------------

TEST(BuildTables, PmtReductionKeepsSelectedStreamsAndDropsCaDescriptors) {
  Rig rig("reduce");
  TProgram p = tv(1, 0x200);
  // caInProgram puts a CA descriptor at program level. The video stream carries another one.
  p.caInProgram = true;
  p.streams = {
      {0x02, 0x200, "", true, false, testing::caDescriptor()},
      {0x03, 0x202, "rus"},
      {0x0F, 0x203, "eng", false},          // not selected
      {0x06, 0x204, "", true},
      {0x06, 0x205, "", false},             // not selected
      {0x81, 0x206},                        // 0x80..0xFF: dropped
      {0xD1, 0x207, "", true},              // selected user stream
      {0xD1, 0x208, "", false},             // not selected
      {0x05, 0x209},                        // private sections: kept as data
      {0x0B, 0x20A},                        // a second "video": kept as data
  };
  rig.input(0, {p});
  rig.list.append(entry(0, 1, kCa1, 0));
  BuiltOutput b = rig.build();
  ASSERT_EQ(b.status, BuildStatus::Built);
  const OutputProgram& o = b.model.rows[0];
  // The program-level CA descriptor is gone, so no program descriptors remain.
  EXPECT_TRUE(o.programDescriptors.empty());
  std::vector<std::pair<int, int>> got;
  for (const auto& s : o.streams) {
    got.push_back({s.streamType, s.pidIn});
    // Removing tag 0x09, the CA descriptor tag, must change nothing. That shows none was left on
    // any stream.
    EXPECT_EQ(withoutDescriptors(s.descriptors, {0x09}), s.descriptors) << "CA descriptor left in " << s.pidIn;
  }
  // Order is kept. The unselected 0x0F and 0x06 streams, the 0x81 stream and the unselected 0xD1
  // stream are gone.
  std::vector<std::pair<int, int>> want{{0x02, 0x200}, {0x03, 0x202}, {0x06, 0x204}, {0xD1, 0x207}, {0x05, 0x209}, {0x0B, 0x20A}};
  EXPECT_EQ(got, want);
  // Rows 4 and 5 are the 0x05 and 0x0B streams. Both are kept with the User kind.
  EXPECT_EQ(o.streams[4].kind, StreamKind::User);
  EXPECT_EQ(o.streams[5].kind, StreamKind::User);
}

TEST(BuildTables, UserStreamsAlwaysStayInProgram0x1074AndOnPmtPid0x040A) {
  Rig rig("user");
  // Each program gets an unselected 0xD1 stream. Only programs 0x1074 and the one on PMT PID
  // 0x040A keep it.
  TProgram a = tv(0x1074, 0x200);
  a.streams.push_back({0xD1, 0x207, "", false});
  TProgram b = tv(0x0005, 0x300);
  b.pmtPid = 0x040A;
  b.streams.push_back({0xD1, 0x307, "", false});
  TProgram c = tv(0x0006, 0x400);
  c.streams.push_back({0xD1, 0x407, "", false});
  rig.input(0, {a, b, c});
  // Positions follow the list size, so the three entries take 0, 1 and 2.
  for (int n : {0x1074, 0x0005, 0x0006}) rig.list.append(entry(0, static_cast<std::uint16_t>(n), kFta, static_cast<int>(rig.list.size())));
  BuiltOutput out = rig.build();
  ASSERT_EQ(out.model.rows.size(), 3u);
  EXPECT_EQ(out.model.rows[0].streams.size(), 3u);
  EXPECT_EQ(out.model.rows[1].streams.size(), 3u);
  // Program 6 falls back to its video and audio, because its unselected user stream is dropped.
  EXPECT_EQ(out.model.rows[2].streams.size(), 2u);
}

TEST(BuildTables, ServiceTypeComesFromTheClassAndTvWithoutVideoIsRadio) {
  Rig rig("types");
  TProgram avc = tv(1, 0x200);
  avc.inSdt = false;
  // With no SDT entry, the class text and the 0x1B video stream decide the type.
  avc.typeOrv = "~ video(AVC h.264)";
  avc.streams[0].type = 0x1B;
  TProgram noVideo = tv(2, 0x210);
  noVideo.streams.erase(noVideo.streams.begin());
  TProgram data = tv(3, 0x220);
  data.inSdt = false;
  data.typeOrv = "~data broadcast";
  rig.input(0, {avc, noVideo, data});
  for (int n : {1, 2, 3}) rig.list.append(entry(0, static_cast<std::uint16_t>(n), kFta, n - 1));
  BuiltOutput b = rig.build();
  ASSERT_EQ(b.model.rows.size(), 3u);
  EXPECT_EQ(b.model.rows[0].serviceType, 1);  // AVC announced as digital television
  // The provider name is "Unknow", spelled as the builder writes it, when the SDT gives none.
  EXPECT_EQ(b.model.rows[0].providerName, "Unknow");
  auto d = findServiceDescriptor(b.model.rows[0].sdtDescriptors);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->serviceType, 1);
  // The SDT says type 1, but with its video erased the row and its rebuilt descriptor both become
  // type 2.
  EXPECT_EQ(b.model.rows[1].serviceType, 2);  // type 1 in the SDT, no video
  EXPECT_EQ(findServiceDescriptor(b.model.rows[1].sdtDescriptors)->serviceType, 2);
  // The "~data broadcast" class gives service type 12.
  EXPECT_EQ(b.model.rows[2].serviceType, 12);
}

// --- Numbering -----------------------------------------------------------------------------

TEST(Numbering, FormulasPerGroupAndSlot) {
  struct Case {
    int slot, group, position;
    std::uint16_t number;
  } cases[] = {
      {1, kCa1, 0, 0x0800}, {1, kCa1, 7, 0x0807}, {1, 1, 0, 0x1000}, {1, 2, 0, 0x1001}, {1, kFta, 0, 0x0A00},
      {2, kCa1, 0, 0x0808}, {2, 1, 0, 0x1040}, {2, 2, 3, 0x1059}, {2, kFta, 0, 0x0A10},
  };
  for (const Case& c : cases) {
    OutputModel m;
    m.slot = c.slot;
    OutputProgram p;
    p.group = c.group;
    p.position = c.position;
    p.scrambled = isCaGroup(c.group);
    m.rows.push_back(p);
    numberPrograms(m, nullptr);
    EXPECT_EQ(m.rows[0].programNumber, c.number) << c.slot << "/" << c.group << "/" << c.position;
    // A single row always takes PMT PID 0x400, the first PMT PID.
    EXPECT_EQ(m.rows[0].pmtPid, 0x400);
  }
}

TEST(Numbering, FtaProgramsFromTheSeventeenthLeaveTheNextSlotsRangeAndNumbersStayUnique) {
  OutputModel m;
  m.slot = 2;
  // Twenty FTA rows, four more than the sixteen numbers slot 2 has, from 0x0A10 to 0x0A1F.
  for (int k = 0; k < 20; ++k) {
    OutputProgram p;
    p.group = kFta;
    p.position = k;
    m.rows.push_back(p);
  }
  OutputProgram ota;
  ota.group = kFta;
  ota.otaService = true;
  // Row 0 takes this number and row 1 takes this PMT PID. The OTA row must move off both.
  ota.inputProgramNumber = 0x0A10;  // the first FTA number of slot 2
  ota.inputPmtPid = 0x0401;         // another row's PMT PID
  m.rows.push_back(ota);
  RecordingTablesPort port;
  numberPrograms(m, &port);
  std::set<std::uint16_t> numbers, pmts;
  // The comma expression collects both the program number and the PMT PID of each row.
  for (const auto& p : m.rows) numbers.insert(p.programNumber), pmts.insert(p.pmtPid);
  EXPECT_EQ(numbers.size(), m.rows.size());
  EXPECT_EQ(pmts.size(), m.rows.size());
  EXPECT_EQ(m.rows[15].programNumber, 0x0A1F);
  // Rows 16 to 19 take 0x0C10 to 0x0C13, shifted by 0x0200.
  EXPECT_EQ(m.rows[16].programNumber, 0x0C10);  // 0x0A20 belongs to slot 3
  EXPECT_EQ(m.rows[19].programNumber, 0x0C13);
  EXPECT_EQ(m.rows[20].programNumber, 0x0C14) << "OTA number taken by row 0 moves to the next free";
  // PMT PIDs follow the row index: row 20 gets 0x400 + 20 = 0x414.
  EXPECT_EQ(m.rows[20].pmtPid, 0x0414);
  const std::string logs = port.allLogs();
  // The log names the slot-3 number the overflow avoided, and separately the OTA number's
  // collision.
  EXPECT_NE(logs.find("0x0A20"), std::string::npos);
  EXPECT_NE(logs.find("Program number 0x0A10 of"), std::string::npos);
}

// --- PID allocation ------------------------------------------------------------------------

TEST(Pids, ScrambledProgramsAtOnePositionAndSharedAudio) {
  Rig rig("pids");
  TProgram a = tv(1, 0x200);
  TProgram b = tv(2, 0x300);
  TProgram c = tv(3, 0x400);
  // Program 3's audio is moved onto program 1's audio PID, so the two share one input PID.
  c.streams[1].pid = 0x202;  // the audio of program 1
  rig.input(1, {a, b, c});
  // Program 1 at CA1 position 3 (with three before it), program 2 at CA2 position 3.
  rig.input(0, {tv(0x11, 0x500), tv(0x12, 0x510), tv(0x13, 0x520)});
  // Three CA1 programs from input 0 fill positions 0 to 2. Input 1's program 1 takes CA1 position
  // 3, program 2 takes group 1 position 3, and program 3 takes FTA position 0.
  for (int k = 0; k < 3; ++k) rig.list.append(entry(0, static_cast<std::uint16_t>(0x11 + k), kCa1, k));
  rig.list.append(entry(1, 1, kCa1, 3));
  rig.list.append(entry(1, 2, 1, 3));
  rig.list.append(entry(1, 3, kFta, 0));
  BuiltOutput out = rig.build();
  ASSERT_EQ(out.model.rows.size(), 6u);
  const OutputProgram* p1 = rowOf(out.model, 1, 1);
  const OutputProgram* p2 = rowOf(out.model, 1, 2);
  const OutputProgram* p3 = rowOf(out.model, 1, 3);
  EXPECT_EQ(p1->video()->pidOut, 0x1030);
  // Programs at the same position in two CA groups get neighbouring video PIDs, 0x1030 and 0x1031.
  // Their PCR PIDs are neighbours as well.
  EXPECT_EQ(p2->video()->pidOut, 0x1031);
  EXPECT_EQ(p1->pcrPidOut, 0x141);
  EXPECT_EQ(p2->pcrPidOut, 0x142);
  EXPECT_EQ(p1->firstAudio()->pidOut, 0x341);
  EXPECT_EQ(p3->firstAudio()->pidOut, p1->firstAudio()->pidOut);  // same input PID, same output PID
  // The rows run CA1 (four rows), then group 1, then FTA. Program 1 is row 3 and program 3 is row
  // 5, so their PMT PIDs are 0x403 and 0x405.
  EXPECT_EQ(p1->pmtPid, 0x403);
  EXPECT_EQ(p3->pmtPid, 0x405);
}

TEST(Pids, PcrOnAStreamTakesThatStreamsOutputPid) {
  Rig rig("pcr");
  TProgram onVideo = tv(1, 0x200);
  // The PCR is set on the video PID itself.
  onVideo.pcr = 0x200;
  TProgram onAudio = tv(2, 0x300);
  // With the video erased, the PCR is placed on the remaining audio.
  onAudio.streams.erase(onAudio.streams.begin());
  onAudio.pcr = 0x302;
  TProgram sharedPcr = tv(3, 0x400);
  // The third program points its PCR at another program's video on the same input.
  sharedPcr.pcr = 0x200;  // the first program's video, shared
  rig.input(0, {onVideo, onAudio, sharedPcr});
  rig.list.append(entry(0, 1, kCa1, 0));
  rig.list.append(entry(0, 2, kFta, 0));
  rig.list.append(entry(0, 3, kFta, 1));
  BuiltOutput b = rig.build();
  ASSERT_EQ(b.model.rows.size(), 3u);
  EXPECT_EQ(b.model.rows[0].pcrPidOut, b.model.rows[0].video()->pidOut);
  EXPECT_TRUE(b.model.rows[0].pcrOnStream);
  EXPECT_EQ(b.model.rows[1].pcrPidOut, b.model.rows[1].firstAudio()->pidOut);
  // The shared PCR takes the output PID that stream already has, so no second PID is made for it.
  EXPECT_EQ(b.model.rows[2].pcrPidOut, b.model.rows[0].video()->pidOut);
  // The PMTs say the same.
  auto pmt = parsePmtRaw(b.model.rows[0].pmtSection);
  ASSERT_TRUE(pmt.has_value());
  // The first row's PMT names its first stream, the video, as the PCR PID.
  EXPECT_EQ(pmt->pcr_pid, pmt->streams[0].pid);
}

TEST(Pids, WorstCompositionKeepsEveryPidRuleAndLogsTheMoves) {
  Rig rig("worst");
  testing::WorstComposition w = testing::worstComposition();
  rig.input(0, w.caInput);
  rig.input(1, w.ftaInput);
  rig.list = w.list;
  BuiltOutput b = rig.build();  // the build checks auditPids
  ASSERT_EQ(b.status, BuildStatus::Built);
  // The 29 rows come from worstComposition's list. Row 0 and row 11 share their audio.
  ASSERT_EQ(b.model.rows.size(), 29u);
  EXPECT_TRUE(auditPids(b.model).empty());
  const std::string logs = rig.port.allLogs();
  EXPECT_NE(logs.find("already taken"), std::string::npos) << "the blocks overflow into each other here";
  // Row order: CA1..CA6 pairs, then FTA.
  for (std::size_t r = 0; r < 12; ++r) EXPECT_EQ(b.model.rows[r].group, static_cast<int>(r / 2));
  const OutputProgram& ota = b.model.rows.back();
  EXPECT_TRUE(ota.otaService);
  EXPECT_EQ(ota.programNumber, 0x0050);
  // The OTA row takes number 0x0050, PMT PID 0x0070 and output PID 0x015B for its OTA stream.
  EXPECT_EQ(ota.pmtPid, 0x0070);
  ASSERT_NE(ota.ota(), nullptr);
  EXPECT_EQ(ota.ota()->pidOut, 0x015B);
  EXPECT_EQ(ota.serviceType, kServiceTypeOta);
  // Intended sharing keeps one output PID.
  EXPECT_EQ(b.model.rows[11].firstAudio()->pidOut, b.model.rows[0].firstAudio()->pidOut);
  // FTA programs 16.. would have taken 0x0A10..: they are outside slot 2's range.
  std::set<std::uint16_t> numbers;
  for (const auto& p : b.model.rows) numbers.insert(p.programNumber);
  // Every one of the 29 program numbers is distinct.
  EXPECT_EQ(numbers.size(), 29u);
  EXPECT_EQ(numbers.count(0x0A10), 0u);
}

TEST(Pids, PairsBeyondTheModulesPidTableAreRefusedWhenTheTablesAreBuilt) {
  testing::WorstComposition w = testing::worstComposition();  // 121 pairs after sharing
  struct Case {
    int capacity;
    bool built;
  };
  // Capacities 48 and 94 are refused, while 121 and 128 build. A table exactly the size of the 121
  // pairs is enough.
  for (const Case c : {Case{48, false}, Case{94, false}, Case{121, true}, Case{128, true}}) {
    Rig rig("pid-capacity-" + std::to_string(c.capacity));
    rig.input(0, w.caInput);
    rig.input(1, w.ftaInput);
    rig.list = w.list;
    // The request is made by hand, so the Rig's audit does not run. Slot and excess keep
    // BuildRequest's defaults.
    BuildRequest r;
    r.list = &rig.list;
    r.state = &rig.state;
    r.pidCapacity = c.capacity;
    const BuiltOutput b = buildTables(r, rig.port, rig.messages);
    EXPECT_EQ(b.status, c.built ? BuildStatus::Built : BuildStatus::PidTableFull) << c.capacity;
    if (c.built) {
      // A build that fits informs nothing.
      EXPECT_TRUE(rig.port.informed.empty()) << c.capacity;
      continue;
    }
    // The programming's own message, under its caption; no model is handed on.
    ASSERT_EQ(rig.port.informed.size(), 1u) << c.capacity;
    // The text is the title, "|", then the message. It gives the pair count and the capacity and
    // ends with CRLF.
    EXPECT_EQ(rig.port.informed[0], "Write output stream PIDs|The output stream carries 121 PIDs, the module's PID "
                                    "table holds " + std::to_string(c.capacity) +
                                        ".\r\nReduce the output stream contents.");
    EXPECT_TRUE(b.model.rows.empty());
  }
}

// A radio service whose only picture-like stream is DSM-CC (0x0B): the PMT and the remap keep the
// stream on its output PID, but the table block and the overflow exclusion know no video there.
TEST(Pids, DsmCcStreamIsNoVideoForTheTableBlockAndTheExclusionKey) {
  Rig rig("dsmcc");
  TProgram radio;
  radio.number = 0x0031;
  radio.pmtPid = 0x0131;
  radio.pcr = 0x0BB8;
  radio.name = "Radio Carousel";
  radio.serviceType = 2;
  radio.typeOrv = "~ radio";
  // The PCR sits on the audio PID 0x0BB8. The DSM-CC stream 0x0BB9 is the only picture-like
  // stream.
  radio.streams = {{0x0B, 0x0BB9}, {0x03, 0x0BB8, "rus"}};
  TProgram tvWithDsmCc = tv(0x0032, 0x0C00);
  tvWithDsmCc.streams.push_back({0x0B, 0x0C09});
  rig.input(1, {radio, tvWithDsmCc});
  rig.list.append(entry(1, 0x0031, kFta, 0));
  rig.list.append(entry(1, 0x0032, kFta, 1));
  const BuiltOutput b = rig.build();
  ASSERT_EQ(b.status, BuildStatus::Built);

  const OutputProgram* r = rowOf(b.model, 1, 0x0031);
  ASSERT_NE(r, nullptr);
  // video() still finds the DSM-CC stream, yet the exclusion key below treats the program as
  // having no video.
  ASSERT_NE(r->video(), nullptr);
  EXPECT_EQ(r->video()->pidIn, 0x0BB9);
  EXPECT_NE(r->video()->pidOut, kNoPid);  // in the PMT with an output PID of its own
  EXPECT_EQ(exclusionKey(*r), 0x3FFF);  // input 1, no video
  const OutputProgram* t = rowOf(b.model, 1, 0x0032);
  ASSERT_NE(t, nullptr);
  // The TV program's key combines 0x2000 with its input video PID 0x0C00.
  EXPECT_EQ(exclusionKey(*t), 0x2000 | 0x0C00);

  // The record's stream entries: (PID, kind) until the first empty one.
  const TableBlock block = programmedBlock(b.model, b.block, {});
  const auto entries = [&](std::size_t row) {
    std::vector<std::pair<int, int>> out;
    const auto rec = block.record(row);
    // Entries are three bytes each, read from kStreamEntriesOffset. Reading stops at the first
    // entry whose PID and kind bytes are all zero, or at the record's end.
    for (std::size_t at = TableBlock::kStreamEntriesOffset; at + 3 <= rec.size(); at += 3) {
      // Since << binds tighter than |, this reads the low byte and then the high byte shifted left
      // by 8: a little-endian PID.
      const int pid = rec[at] | rec[at + 1] << 8;
      if (pid == 0 && rec[at + 2] == 0) break;
      out.push_back({pid, rec[at + 2]});
    }
    return out;
  };
  // Input PIDs in the order PCR, video, user stream, audio, DSM-CC. The radio's video and user
  // slots hold 0x1FFF. The DSM-CC stream is listed last, with kind 128.
  EXPECT_EQ(entries(0), (std::vector<std::pair<int, int>>{{0x0BB8, 0}, {0x1FFF, 1}, {0x1FFF, 209}, {0x0BB8, 3}, {0x0BB9, 128}}));
  // Kind 209 is 0xD1, the user stream type, here with no stream behind it.
  EXPECT_EQ(entries(1), (std::vector<std::pair<int, int>>{{0x0C01, 0}, {0x0C00, 1}, {0x1FFF, 209}, {0x0C02, 3}, {0x0C09, 128}}));
  // The remap carries the DSM-CC stream all the same.
  const auto arrays = buildPidArrays(b.model, 128);
  std::set<std::uint16_t> keys;
  for (const auto& pair : arrays.pairs.pairs()) keys.insert(pair.input);
  EXPECT_TRUE(keys.count(tagPid(1, 0x0BB9)));
  EXPECT_TRUE(keys.count(tagPid(1, 0x0C09)));
}

TEST(Pids, AuditFindsEachKindOfViolation) {
  OutputModel m;
  OutputProgram a;
  a.input = 0;
  a.pmtPid = 0x400;
  a.programNumber = 1;
  // Video and audio both point at output 0x1000, so two input PIDs feed one output.
  a.streams = {{0x02, StreamKind::Video, 0x100, 0x1000, false, "", {}}, {0x03, StreamKind::Audio, 0x101, 0x1000, false, "", {}}};
  m.rows.push_back(a);
  EXPECT_EQ(auditPids(m).size(), 1u);  // one output fed by two inputs PIDs
  // The audio is moved onto row a's own PMT PID.
  m.rows[0].streams[1].pidOut = 0x0400;
  EXPECT_EQ(auditPids(m).size(), 1u);  // a PMT PID
  // 0x0011 is one of the table PIDs.
  m.rows[0].streams[1].pidOut = 0x0011;
  EXPECT_EQ(auditPids(m).size(), 1u);  // a table PID
  m.rows[0].streams[1].pidOut = 0x1001;
  OutputProgram b = a;
  b.pmtPid = 0x401;
  // Row b is a copy on input 0, so its video 0x100 is the same input PID as row a's, now sent to
  // 0x1002.
  b.streams = {{0x02, StreamKind::Video, 0x100, 0x1002, false, "", {}}};
  m.rows.push_back(b);
  EXPECT_EQ(auditPids(m).size(), 1u);  // one input PID, two outputs
  // The same input PID mapped to the same output in both rows is allowed, so nothing is reported.
  m.rows[1].streams[0].pidOut = 0x1000;
  EXPECT_TRUE(auditPids(m).empty());
}

// --- PMT size ------------------------------------------------------------------------------

TEST(PmtSize, PacketCountIsTheBufferLessItsHeaderOver184) {
  struct Case {
    std::size_t buffer, packets;
  } cases[] = {{188, 1}, {189, 2}, {368, 2}, {369, 2}, {372, 2}, {373, 3}};
  for (const Case& c : cases) EXPECT_EQ(pmtPacketCount(c.buffer - 5), c.packets) << c.buffer;
}

// Adds extraStreams selected 0x06 streams from base + 4 upward, each with a 0x77 descriptor of
// four zero bytes, to lengthen the PMT. Seventeen extras make a two-packet PMT; forty are more
// than the builder accepts.
TProgram longPmt(std::uint16_t number, std::uint16_t base, int extraStreams) {
  TProgram p = tv(number, base);
  for (int i = 0; i < extraStreams; ++i)
    p.streams.push_back({0x06, static_cast<std::uint16_t>(base + 4 + i), "", true, false, testing::descriptor(0x77, Bytes(4, 0))});
  return p;
}

TEST(PmtSize, TwoPacketPmtConfirmedGoesIntoItsRecord) {
  Rig rig("confirm");
  rig.input(0, {tv(1, 0x200), longPmt(2, 0x300, 17)});  // 17 PES + 2: more than 16 streams
  rig.list.append(entry(0, 1, kFta, 0));
  rig.list.append(entry(0, 2, kFta, 1));
  BuiltOutput b = rig.build();
  ASSERT_EQ(b.status, BuildStatus::Built);
  // The port's answer is left as it is. The build goes on with the long program in it.
  ASSERT_EQ(rig.port.questions.size(), 1u);
  EXPECT_NE(rig.port.questions[0].find("Building output stream |Program TV 2\r\nThe program exceeds"), std::string::npos);
  const OutputProgram& p = b.model.rows[1];
  // Two packets of 188 bytes each.
  EXPECT_EQ(p.pmtPackets.size(), 376u);
  auto area = b.block.pmtPackets(1);
  EXPECT_TRUE(std::equal(p.pmtPackets.begin(), p.pmtPackets.end(), area.begin()));
  // The PMT area begins at offset 27 of the record. The second packet's sync byte lies 188 bytes
  // further on.
  EXPECT_EQ(b.block.record(1)[27 + 188], 0x47);
  // Record 2 has no program, so its PMT area starts with zero.
  EXPECT_EQ(b.block.record(2)[27], 0x00);  // the next record untouched
  EXPECT_EQ(b.block.pmtPackets(0)[0], 0x47);
  // The one-packet PMT of row 0 leaves the second packet's place empty.
  EXPECT_EQ(b.block.pmtPackets(0)[188], 0x00);
}

TEST(PmtSize, CancelledOrTooLongProgramLeavesTheWholeOutput) {
  for (bool tooLong : {false, true}) {
    Rig rig(tooLong ? "toolong" : "cancel");
    // Seventeen extras lead to a question that is refused. Forty extras are reported without a
    // question. Either way the program is left out.
    rig.input(0, {tv(1, 0x200), longPmt(2, 0x300, tooLong ? 40 : 17), tv(3, 0x400)});
    for (int n : {1, 2, 3}) rig.list.append(entry(0, static_cast<std::uint16_t>(n), kFta, n - 1));
    rig.port.answer = false;
    BuiltOutput b = rig.build();
    ASSERT_EQ(b.status, BuildStatus::Built);
    EXPECT_EQ(rig.port.questions.size(), tooLong ? 0u : 1u);
    EXPECT_EQ(rig.port.informed.size(), tooLong ? 1u : 0u);
    ASSERT_EQ(b.model.rows.size(), 2u);
    EXPECT_EQ(b.model.rows[1].inputProgramNumber, 3);
    EXPECT_EQ(b.model.rows[1].programNumber, 0x0A01) << "numbered as if never chosen";
    EXPECT_EQ(b.model.rows[1].pmtPid, 0x0401);
    auto pat = parsePatEntries(b.model.tables.patSection);
    ASSERT_TRUE(pat.has_value());
    // The PAT holds the NIT entry and the two remaining programs.
    EXPECT_EQ(pat->size(), 3u);
    auto sdt = parseSdtServices(b.model.tables.sdtSections.at(0));
    EXPECT_EQ(sdt->size(), 2u);
    // Record 2, where the third row's PMT would have gone if all three stayed, remains empty.
    EXPECT_EQ(b.block.pmtPackets(2)[0], 0x00);
    for (const auto& r : b.model.rows)
      for (const auto& s : r.streams) EXPECT_FALSE(s.pidIn >= 0x300 && s.pidIn < 0x400) << "a stream of the left-out program";
    EXPECT_NE(rig.port.allLogs().find("left out"), std::string::npos);
  }
}

// --- Overflow and estimate gate ---------------------------------------------------------------

TEST(BuildTables, RecordedExcessAtLeastTheLargestProgramAsksAndCancelStops) {
  struct Case {
    double excess;
    bool answer;
    std::size_t questions;
    BuildStatus status;
  } cases[] = {{0.0, false, 0, BuildStatus::Built},
               {2.9, false, 0, BuildStatus::Built},
               {3.0, true, 1, BuildStatus::Built},
               {3.5, false, 1, BuildStatus::OverflowCancelled}};
  for (const Case& c : cases) {
    Rig rig("excess");
    rig.input(0, {tv(1, 0x200), tv(2, 0x300)});
    rig.list.append(entry(0, 1, kFta, 0, "1.250"));
    rig.list.append(entry(0, 2, kFta, 1, "3.000"));
    rig.port.answer = c.answer;
    BuiltOutput b = rig.build(1, c.excess);
    EXPECT_EQ(b.status, c.status) << c.excess;
    ASSERT_EQ(rig.port.questions.size(), c.questions) << c.excess;
    if (c.questions) {
      // rfind with position 0 checks that the question starts with this caption and text.
      EXPECT_EQ(rig.port.questions[0].rfind("Building output stream |Limit value was reached", 0), 0u);
    }
  }
}

TEST(BuildTables, RefusesWithoutAFinishedEstimate) {
  Rig rig("gate");
  BuildRequest r;
  // The request carries no list or state. The gate answers from the estimate flags alone.
  r.estimateDone = false;
  r.estimateRunning = true;
  EXPECT_EQ(buildTables(r, rig.port, rig.messages).status, BuildStatus::EstimateRunning);
  r.estimateRunning = false;
  // While the estimate runs the result is EstimateRunning. When it is neither running nor done the
  // result is EstimateMissing. Each case informs one message.
  EXPECT_EQ(buildTables(r, rig.port, rig.messages).status, BuildStatus::EstimateMissing);
  ASSERT_EQ(rig.port.informed.size(), 2u);
  EXPECT_EQ(rig.port.informed[0], "Output stream valuation |Output stream valuation not ended ");
  EXPECT_EQ(rig.port.informed[1], "Output stream valuation |Output stream valuation not make ");
}

// --- Main audio --------------------------------------------------------------------------------

TEST(MainAudio, AacMovesFirstAndEveryAudioKeepsItsLanguageEntry) {
  Rig rig("audio");
  TProgram p = tv(1, 0x200);
  // The audios are 0x03 (rus), 0x04 (no language) and 0x0F (eng). Stream 0x06 is not one of them.
  p.streams = {{0x02, 0x200}, {0x03, 0x202, "rus"}, {0x06, 0x203}, {0x04, 0x204}, {0x0F, 0x205, "eng"}};
  rig.input(0, {p});
  rig.list.append(entry(0, 1, kFta, 0));
  BuiltOutput b = rig.build();
  ASSERT_EQ(b.model.rows.size(), 1u);
  // An audio with no language descriptor is listed as "000".
  EXPECT_EQ(b.model.rows[0].audioLanguages(), (std::vector<std::string>{"rus", "000", "eng"}));
  // Index 2 counts among the audios only, so it picks the 0x0F stream.
  ASSERT_TRUE(selectMainAudio(b, 0, 2));
  const OutputProgram& o = b.model.rows[0];
  EXPECT_EQ(o.audioLanguages(), (std::vector<std::string>{"eng", "rus", "000"}));
  auto pmt = parsePmtRaw(o.pmtSection);
  ASSERT_TRUE(pmt.has_value());
  std::vector<int> types;
  for (const auto& s : pmt->streams) types.push_back(s.stream_type);
  // The chosen audio moves right behind the video. The other streams keep their order, and the PMT
  // section is rewritten to match.
  EXPECT_EQ(types, (std::vector<int>{0x02, 0x0F, 0x06, 0x03, 0x04}));
  EXPECT_EQ(languageOf(pmt->streams[1].descriptors), "eng");
  EXPECT_EQ(pmt->streams[1].pid, o.streams[1].pidOut);
  // The block's PMT area for row 0 is rewritten as well.
  EXPECT_TRUE(std::equal(o.pmtPackets.begin(), o.pmtPackets.end(), b.block.pmtPackets(0).begin()));
  // There are three audios, so index 3 is out of range and nothing changes.
  EXPECT_FALSE(selectMainAudio(b, 0, 3));
}

TEST(Preview, NamesTheTablesAndTheirLines) {
  Rig rig("preview");
  rig.input(0, {tv(1, 0x200)});
  rig.list.append(entry(0, 1, kCa1, 0));
  BuiltOutput b = rig.build();
  const auto& roots = b.preview.roots();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0]->text, "Table PAT ");
  EXPECT_EQ(roots[1]->text, "Table SDT ");
  EXPECT_EQ(roots[2]->text, "Table NIT ");
  EXPECT_EQ(roots[3]->text, "Table PMT 0");
  // Slot 1, CA1 position 0 gives 0x0800, and the first PMT PID is 0x0400.
  EXPECT_EQ(roots[0]->children[1]->text, "Program number- 0x0800");
  EXPECT_EQ(roots[0]->children[1]->children[0]->text, "Map_PID- 0x0400");
  EXPECT_EQ(roots[3]->children[2]->text, "PID_PCR- 0x0111");
  // The PCR is on 0x0111 and the video output is 0x1000.
  EXPECT_EQ(roots[3]->children[3]->text, "Elementary_PID- 0x1000");
}

}  // namespace
}  // namespace orv::output
