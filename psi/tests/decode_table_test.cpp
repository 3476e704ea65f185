// What a decoded PAT, SDT or PMT leaves in the scan state and in StreamInfo.ini.
#include <gtest/gtest.h>

#include "psi/decode_table.h"
#include "psi/hex4.h"
#include "psi_test_support.h"

using namespace orv::psi;
using namespace psi_test;

namespace {

// A rig whose input 0 has a channel model file in a temporary folder.
struct Scan : DecoderRig {
  TempDir dir;
  // Input 0's channel model is opened on the temporary folder, so each accepted PMT is saved to a
  // StreamInfo.ini there.
  Scan() { pin().channelModel = openChannelModel(dir.path()); }

  // The raw file, for comparing exact key order and CRLF line ends.
  std::string fileText() const { return slurp(dir.path() / "StreamInfo.ini"); }
  // A fresh model read back from disk, so checks see what was saved rather than what the rig holds
  // in memory.
  ChannelModel reread() const { return ChannelModel(dir.path() / "StreamInfo.ini"); }
  std::string key(std::string_view section, std::string_view k) const {
    // '<missing>' in an expectation means the key must be absent.
    return reread().ini().readString(section, k, "<missing>");
  }
  void services(const std::vector<ServiceSpec>& list, std::uint8_t section = 0, std::uint8_t last = 0) {
    SDT_T s;
    // ASSERT here only leaves this helper; the calling test goes on after a failed SDT decode,
    // with the failure already recorded.
    ASSERT_EQ(runSdt(packetize(sdt(list, 1, 0x42, section, last), 0x11), s).code, 0u);
  }
  // PMTs are sent on PID 0x1000; expected is the program number passed on to runPmt.
  DecodeResult program(unsigned expected, const Bytes& section) {
    PMT_T m;
    return runPmt(packetize(section, 0x1000), m, expected);
  }
};

ServiceSpec named(unsigned id, std::uint8_t type, std::string_view name, std::string_view provider = "Prov",
                  unsigned running = 4, bool freeCa = false) {
  // Running status 4 by default, which leaves the service active.
  return {id, serviceDescriptor(type, text(provider), text(name)), running, freeCa};
}

Bytes teletext(std::string_view code) {  // one teletext entry: language, type/magazine, page
  Bytes d = text(code);
  d.push_back(0x09);
  d.push_back(0x00);
  return descriptor(0x56, d);
}

}  // namespace

TEST(DecodePat, ProgramListSkipsOnlyTheNetworkEntries) {
  DecoderRig rig;
  PAT_T table;
  DecodeResult r = rig.runPat(packetize(pat({{0, 0x10}, {1, 0x100}, {0, 0x1F}, {0, 0x12}, {0xA1, 0x1FFE}}, 0x1234), 0), table);
  ASSERT_EQ(r.code, 0u);
  ASSERT_TRUE(std::holds_alternative<PAT_T*>(r.table));
  EXPECT_EQ(std::get<PAT_T*>(r.table), &table);
  // Of the three entries with program number 0, those on PIDs 0x10 and 0x12 are left out while the
  // one on 0x1F is listed as 0x0000, so the skip does not go by program number alone.
  EXPECT_EQ(rig.pin().programList, (std::vector<std::string>{"0x0001", "0x0000", "0x00A1"}));
  EXPECT_EQ(rig.pin().programListCount, 3);
  ASSERT_EQ(table.entryCount(), 5u);  // the table itself keeps every entry
  EXPECT_EQ(table.entries[4].PID, 0x1FFE);
  EXPECT_EQ(table.transport_stream_id, 0x1234);
  EXPECT_EQ(table.table_id, 0);
  EXPECT_EQ(table.section_syntax_indicator, 1);
  // 5 header bytes after the length field, 5 entries of 4 bytes and the 4-byte CRC: 29.
  EXPECT_EQ(table.section_length, 5 + 20 + 4);
  EXPECT_EQ(table.current_next_indicator, 1);
}

TEST(DecodeSdt, ServicesNamesClassesAndFlags) {
  DecoderRig rig;
  SDT_T table;
  Bytes cyr{0x01, 0xBF, 0xD5, 0xE0, 0xD2, 0xEB, 0xD9};  // "Первый" in ISO/IEC 8859-5
  // Selector 0x05 names a table that is not converted: the selector is dropped and 'A' and 0xE9
  // are kept as they are.
  Bytes otherTable{0x05, 'A', 0xE9};
  Bytes twoDescriptors = serviceDescriptor(0x02, text("old"), text("Old name"));
  // An unrelated descriptor between two service descriptors; only the second one's type and names
  // should remain.
  append(twoDescriptors, descriptor(0x4B, Bytes{1, 2, 3}));
  append(twoDescriptors, serviceDescriptor(0x19, text("New prov"), text("HD")));
  // original_network_id 0xFFFF, which the decoder stores as 0x00AC.
  Bytes section = sdt(
      {
          {0x0001, serviceDescriptor(0x01, text("Prov"), cyr), 4, false},
          {0x0002, serviceDescriptor(0x0C, Bytes{}, text("OTA_Stream")), 1, true},
          {0x0003, serviceDescriptor(0x16, otherTable, Bytes{}), 5, false},
          {0x0004, twoDescriptors, 0, false},
          {0x0005, {}, 2, true},
          {0x0006, serviceDescriptor(0x88, text("x"), text("y")), 3, false},
      },
      0xFFFF);
  DecodeResult r = rig.runSdt(packetize(section, 0x11), table);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(table.original_network_id, 0x00AC);
  EXPECT_EQ(table.serviceCount, 6u);
  EXPECT_EQ(table.table_id, 0x42);

  struct Expect {
    unsigned id;
    std::string provider, name, cls;
    int active, freeCa;
  } expected[] = {
      {1, "Prov", "\xCF\xE5\xF0\xE2\xFB\xE9", "~ video", 1, 0},
      {2, "", "OTA_Stream", "~ota stream", 0, 1},  // running_status 1: not running
      {3, "A\xE9", "", "", 0, 0},                   // 5: off-air; service_type 0x16 has no class
      {4, "New prov", "HD", "~ video(AVC h.264)", 1, 0},  // the last service descriptor wins
      {5, "", "", "", 1, 1},
      {6, "x", "y", "~defined by user", 1, 0},
  };
  const auto& list = rig.pin().services;
  ASSERT_EQ(list.size(), 6u);
  // active is 0 only for running status 1 and 5; 0, 2, 3 and 4 give 1. Service 5 has no
  // descriptors, so its names and class stay empty, and service 2 is classed as an OTA stream
  // because of its name.
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i]->service_id, expected[i].id);
    EXPECT_EQ(list[i]->providerName, expected[i].provider);
    EXPECT_EQ(list[i]->serviceName, expected[i].name);
    EXPECT_EQ(list[i]->serviceClass, expected[i].cls);
    EXPECT_EQ(list[i]->active, expected[i].active);
    EXPECT_EQ(list[i]->free_CA, expected[i].freeCa);
  }
  // The list of all inputs' services has the newest first.
  ASSERT_EQ(rig.state.allServices.size(), 6u);
  // The SDT's last service was added last and sits at the front of allServices.
  EXPECT_EQ(rig.state.allServices.front()->service_id, 6);
  EXPECT_EQ(rig.state.allServices.back()->service_id, 1);
}

TEST(DecodePmt, ProgramSectionTextAsWritten) {
  Scan scan;
  // SDT-less mode: with no SDT, the provider is written as 'Unknow' and the name is made up as
  // Channel_ followed by a count.
  scan.pin().sdtLess = true;
  DecodeResult r = scan.program(1, pmt(1, 0x100, {{0x02, 0x100, {}},
                                                   {0x03, 0x101, language("rus")},
                                                   {0x06, 0x102, teletext("rus")}}));
  ASSERT_EQ(r.code, 0u);
  // The whole section, keys in the order they are written and each line ended with CRLF;
  // CORRECTNUM is 1 because the PAT and PMT program numbers agree.
  EXPECT_EQ(scan.fileText(),
            "[0x0001]\r\n"
            "PAT_PROGNUM=0x0001\r\n"
            "PMT_PROGNUM=0x0001\r\n"
            "CORRECTNUM=1\r\n"
            "PCR_PID=0x0100\r\n"
            "PROVIDER=Unknow\r\n"
            "PROGRAM_NAME=Channel_1\r\n"
            "VIDEO_PID=0x0100\r\n"
            "AUDIO_PID_S_1=1\r\n"
            "AUDIO_PID_1=0x0101;rus\r\n"
            "PES_PID_S_1=1\r\n"
            "PES_PID_1=0x0102\r\n"
            "TxCODE_PAGE_1=rus\r\n"
            "TXT_ID_S_1=1\r\n"
            "TypeOrv=~ video\r\n"
            "COUNT_AUDI=1\r\n"
            "COUNT_USER=0\r\n"
            "COUNT_PES=1\r\n"
            "COUNT_ADE=0\r\n"
            "COUNT_SBTL=0\r\n"
            "COUNT_TXT=1\r\n");
  // Scan state: one program with its rate, flags and list entry.
  const ASI_PIN& pin = scan.pin();
  EXPECT_EQ(pin.rates, std::vector<std::string>{"3.125"});
  EXPECT_EQ(pin.scrambledFlags, std::vector<std::string>{"False"});
  EXPECT_EQ(pin.programListCount, 1);
  // One rate measurement is asked for per accepted program.
  ASSERT_EQ(scan.rateRequests.size(), 1u);
  const RateRequest& q = scan.rateRequests[0];
  EXPECT_EQ(q.pcrPid, 0x100);
  EXPECT_EQ(q.videoPid, 0x100);
  // No OTA service, so the request carries 0x1FFF as its OTA PID.
  EXPECT_EQ(q.otaPid, 0x1FFF);
  EXPECT_EQ(q.audioPids, std::vector<std::uint16_t>{0x101});
  EXPECT_EQ(q.pesPids, std::vector<std::uint16_t>{0x102});
  EXPECT_EQ(q.input, 0);
}

TEST(DecodePmt, StreamKeysAndCounts) {
  Scan scan;
  scan.pin().sdtLess = true;
  Bytes pesDescriptors = language("eng");            // AC-3 audio entry
  append(pesDescriptors, descriptor(0x59, Bytes{}));  // subtitles without language text
  append(pesDescriptors, descriptor(0x59, Bytes{}));
  append(pesDescriptors, descriptor(0x0A, Bytes{'p'}));  // too short for a code
  Bytes user4a = descriptor(0x4A, Bytes{});
  // PAT program 7 against a PMT for program 9, with PCR PID 0x1FFF.
  DecodeResult r = scan.program(
      7, pmt(9, 0x1FFF,
             {{0x03, 0x201, {}},               // audio without language
              {0x04, 0x202, language("deu")},  // audio with language
              {0x06, 0x203, pesDescriptors},
              {0x81, 0x204, {}},               // user-defined without 0x4A
              {0x82, 0x205, user4a},           // takes the same number, then counts
              {0x80, 0x206, {}},
              {0x1B, 0x207, {}},               // H.264 video
              {0x05, 0x208, {}}}));            // not taken over
  ASSERT_EQ(r.code, 0u);
  // CORRECTNUM is 0 because 7 and 9 differ. The two language entries on the PES stream each count
  // as an ADE entry, but only eng gets an AdCODE_PAGE key; the two empty 0x59 descriptors count as
  // subtitles without SbCODE_PAGE keys.
  const char* S = "0x0007";
  struct K {
    const char* key;
    const char* value;
  } keys[] = {
      {"PAT_PROGNUM", "0x0007"}, {"PMT_PROGNUM", "0x0009"}, {"CORRECTNUM", "0"},
      {"PCR_PID", "0x1FFF"},     {"AUDIO_PID_1", "0x0201;no"}, {"AUDIO_PID_2", "0x0202;deu"},
      {"AUDIO_PID_S_2", "1"},    {"PES_PID_1", "0x0203"},      {"AdCODE_PAGE_1", "eng"},
      {"ADE_ID_S_1", "1"},       {"ADE_ID_S_2", "1"},          {"AdCODE_PAGE_2", "<missing>"},
      {"SBTIT_ID_S_1", "1"},     {"SBTIT_ID_S_2", "1"},        {"SbCODE_PAGE_1", "<missing>"},
      {"USER_PID_1", "0x0205"},  {"USER_PID_S_1", "1"},        {"USER_PID_2", "0x0206"},
      {"VIDEO_PID", "0x0207"},   {"TypeOrv", "~ video(AVC h.264)"},
      {"COUNT_AUDI", "2"},       {"COUNT_USER", "1"},          {"COUNT_PES", "1"},
      {"COUNT_ADE", "2"},        {"COUNT_SBTL", "2"},          {"COUNT_TXT", "0"},
      {"OTA_PID", "<missing>"},
  };
  for (const K& k : keys) EXPECT_EQ(scan.key(S, k.key), k.value) << k.key;
  // PCR PID 0x1FFF gives the null-PCR note in the program's slot.
  EXPECT_EQ(scan.pin().pcrNotes.at(0), "Нулевой PCR поток");
  EXPECT_EQ(scan.pin().statusTexts.at(0), "");
  ASSERT_EQ(scan.rateRequests.size(), 1u);
  // Both audio PIDs go to the rate request in PMT order, the one without a language included; the
  // H.264 stream becomes the video PID.
  EXPECT_EQ(scan.rateRequests[0].audioPids, (std::vector<std::uint16_t>{0x201, 0x202}));
  EXPECT_EQ(scan.rateRequests[0].videoPid, 0x207);
}

TEST(DecodePmt, DescriptorLessStreamsAreAllRead) {
  // Each entry takes exactly 5 bytes: the last of several descriptor-less streams is not lost.
  Scan scan;
  scan.pin().sdtLess = true;
  std::vector<StreamSpec> streams;
  // Six audio streams, PIDs 0x300 to 0x305, none with descriptors.
  for (unsigned i = 0; i < 6; ++i) streams.push_back({0x03, 0x300 + i, {}});
  PMT_T m;
  ASSERT_EQ(scan.runPmt(packetize(pmt(3, 0x300, streams), 0x1000), m, 3).code, 0u);
  EXPECT_EQ(m.streamCount, 6u);
  EXPECT_EQ(scan.key("0x0003", "COUNT_AUDI"), "6");
  // The sixth is 0x300 + 5, written with ';no' for its missing language.
  EXPECT_EQ(scan.key("0x0003", "AUDIO_PID_6"), "0x0305;no");
  // Audio only, so the program is typed as radio.
  EXPECT_EQ(scan.key("0x0003", "TypeOrv"), "~ radio");
}

TEST(DecodePmt, MoreThanFifteenStreamsOfAKindAreAllRecordedAndMeasured) {
  Scan scan;
  scan.pin().sdtLess = true;
  std::vector<StreamSpec> streams{{0x02, 0x100, {}}};
  // One video stream and 17 audio streams, two more than fifteen.
  for (unsigned i = 0; i < 17; ++i) streams.push_back({0x04, 0x400 + i, language("eng")});
  ASSERT_EQ(scan.program(4, pmt(4, 0x100, streams)).code, 0u);
  EXPECT_EQ(scan.key("0x0004", "COUNT_AUDI"), "17");
  // The seventeenth audio stream is 0x400 + 16 = 0x410.
  EXPECT_EQ(scan.key("0x0004", "AUDIO_PID_17"), "0x0410;eng");
  ASSERT_EQ(scan.rateRequests.size(), 1u);
  EXPECT_EQ(scan.rateRequests[0].audioPids.size(), 17u);
  // readProgram on the saved file finds all 17 as well.
  EXPECT_EQ(scan.reread().readProgram("0x0004").audio.size(), 17u);
}

TEST(DecodePmt, ProgramTypeByModeServiceClassAndStreams) {
  struct Case {
    const char* name;
    bool sdtLess;
    std::uint8_t serviceType;  // with SDT: the service's type
    std::string serviceName;
    std::vector<unsigned> types;  // stream types of the PMT
    const char* typeOrv;          // nullptr: no key
    const char* otaPid;           // nullptr: no key
  } cases[] = {
      {"SDT-less MPEG-2", true, 0, "", {0x02, 0x03}, "~ video", nullptr},
      {"SDT-less 0x11", true, 0, "", {0x11}, "~ video(AVC h.264)", nullptr},
      {"SDT-less radio", true, 0, "", {0x03}, "~ radio", nullptr},
      {"SDT-less radio with user stream", true, 0, "", {0x03, 0x90}, "~defined by user", nullptr},
      {"SDT-less PES only", true, 0, "", {0x06}, nullptr, nullptr},
      {"SDT 0x11 video", false, 0x01, "A", {0x11}, "~ video(AVC h.264 NVOD)", nullptr},
      {"SDT 0x1B video", false, 0x01, "A", {0x1B}, "~ video(AVC h.264)", nullptr},
      {"SDT NVOD class wins", false, 0x05, "A", {0x02}, "~ video(NVOD)", nullptr},
      {"SDT data broadcast with video", false, 0x0C, "A", {0x02}, "~data broadcast", nullptr},
      {"SDT radio", false, 0x02, "A", {0x03}, "~ radio", nullptr},
      {"SDT TV service without video", false, 0x01, "A", {0x03}, nullptr, nullptr},
      {"SDT user-defined service: all streams user", false, 0x90, "A", {0x02, 0x03}, "~defined by user", nullptr},
      {"SDT OTA", false, 0x0C, "OTA_Stream", {0x06, 0x90}, "~ota stream", "0x0111"},
      {"SDT OTA with video", false, 0x0C, "OTA_Stream", {0x02, 0x06}, "~ video", nullptr},
  };
  // Each case builds its own scan, so no section or note carries over. In the SDT cases the NVOD
  // and data broadcast types win over an MPEG-2 video stream, and a TV service with no video
  // stream gets no TypeOrv key; OTA_PID 0x0111 is the second stream, 0x110 + 1, the 0x90 one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scan scan;
    scan.pin().sdtLess = c.sdtLess;
    if (!c.sdtLess) scan.services({named(5, c.serviceType, c.serviceName)});
    std::vector<StreamSpec> streams;
    for (std::size_t i = 0; i < c.types.size(); ++i)
      streams.push_back({c.types[i], 0x110 + static_cast<unsigned>(i), {}});
    // PCR PID 0x1FFF in every case, so whether the null-PCR note appears depends on the service
    // alone.
    ASSERT_EQ(scan.program(5, pmt(5, 0x1FFF, streams)).code, 0u);
    EXPECT_EQ(scan.key("0x0005", "TypeOrv"), c.typeOrv ? c.typeOrv : "<missing>");
    EXPECT_EQ(scan.key("0x0005", "OTA_PID"), c.otaPid ? c.otaPid : "<missing>");
    // The null-PCR note spares only OTA services.
    EXPECT_EQ(scan.pin().pcrNotes.at(0),
              c.serviceName == "OTA_Stream" ? "" : "Нулевой PCR поток");
    if (c.otaPid) {
      EXPECT_EQ(scan.rateRequests.at(0).otaPid, 0x0111);
    }
  }
}

TEST(DecodePmt, ServiceLookupInSdtMode) {
  Scan scan;
  scan.services({named(1, 0x01, "One", "P1", 4, true), named(2, 0x01, "Two", "P2", 1, false)});
  // Found, active, free_CA with a CA descriptor: scrambled.
  ASSERT_EQ(scan.program(1, pmt(1, 0x100, {{0x02, 0x100, {}}}, descriptor(0x09, Bytes{0x0B, 0x00, 0xE5, 0x00}))).code, 0u);
  // Found, not running: the status text says so; free_CA clear: not scrambled despite CA.
  ASSERT_EQ(scan.program(2, pmt(2, 0x200, {{0x02, 0x200, descriptor(0x09, Bytes{0x0B, 0x00, 0xE6, 0x00})}})).code, 0u);
  // Missing from a single-section SDT: refused, nothing written.
  EXPECT_EQ(scan.program(3, pmt(3, 0x300, {{0x02, 0x300, {}}})).code, result::kServiceNotInSdt);
  EXPECT_EQ(scan.key("0x0001", "PROGRAM_NAME"), "One");
  EXPECT_EQ(scan.key("0x0001", "PROVIDER"), "P1");
  EXPECT_EQ(scan.key("0x0002", "PROGRAM_NAME"), "Two");
  EXPECT_EQ(scan.pin().scrambledFlags, (std::vector<std::string>{"True", "False"}));
  EXPECT_EQ(scan.pin().statusTexts, (std::vector<std::string>{"", "!Программа не транслируется(не активна)"}));
  // Only programs 1 and 2 have sections, and the refused program 3 does not add to
  // programListCount.
  EXPECT_EQ(scan.reread().programSections(), (std::vector<std::string>{"0x0001", "0x0002"}));
  EXPECT_EQ(scan.pin().programListCount, 2);

  // With a multi-section SDT the unknown program is recorded under a made-up name.
  scan.pin().multiSectionSdt = true;
  PMT_T m;
  ASSERT_EQ(scan.runPmt(packetize(pmt(3, 0x300, {{0x02, 0x300, descriptor(0x09, Bytes{1, 2, 3, 4})}}), 0x1000), m, 3).code, 0u);
  EXPECT_EQ(scan.key("0x0003", "PROGRAM_NAME"), "Channel_3");
  EXPECT_EQ(scan.key("0x0003", "PROVIDER"), "Unknow");
  EXPECT_EQ(scan.pin().scrambledFlags.back(), "True");  // unnamed: the CA descriptor decides
}

TEST(DecodePmt, MessageTextComesFromTheCatalogue) {
  PsiState state;
  DecoderPorts ports;
  // TableDecoder is used directly with its own ports: rate measurement always answers 1.000, and
  // message 143 is the only text the catalogue knows.
  ports.measureProgramRate = [](const RateRequest&) { return std::string("1.000"); };
  ports.messageText = [](int id) { return id == 143 ? std::string("!Program not translated(no active) ") : std::string(); };
  TableDecoder decoder(state, ports);
  // Running status 5 makes service 1 inactive, which asks the catalogue for message 143.
  Bytes sdtPackets = packetize(sdt({named(1, 0x01, "One", "P", 5)}), 0x11);
  BufferPacketSource sdtSource(sdtPackets);
  decoder.setPacketSource(&sdtSource);
  SDT_T s;
  // Results go to pins[3] here, the pin named in the third argument, while pins[0] stays
  // untouched.
  ASSERT_EQ(decoder.decodeTable(TableKind::SDT, 0, 3, &s).code, 0u);
  Bytes pmtPackets = packetize(pmt(1, 0x100, {{0x02, 0x100, {}}}), 0x1000);
  BufferPacketSource pmtSource(pmtPackets);
  decoder.setPacketSource(&pmtSource);
  PMT_T m;
  m.expectedProgramNumber = 1;
  ASSERT_EQ(decoder.decodeTable(TableKind::PMT, 0, 3, &m).code, 0u);
  EXPECT_EQ(state.pins[3].statusTexts.at(0), "!Program not translated(no active) ");
  EXPECT_TRUE(state.pins[0].statusTexts.empty());
}

// Channel_ numbers count recorded sections only: the refused 0x0011 uses none, so 0x0012 becomes
// Channel_2, yet 0x0011 still adds to programListCount.
TEST(DecodePmt, SdtLessNamesFollowTheRecordedPrograms) {
  Scan scan;
  scan.pin().sdtLess = true;
  ASSERT_EQ(scan.program(0x10, pmt(0x10, 0x100, {{0x02, 0x100, {}}})).code, 0u);
  EXPECT_EQ(scan.program(0x11, pmt(0x11, 0x100, {{0x05, 0x100, {}}})).code, result::kNoSupportedStreams);
  // In SDT-less mode a stream-level CA descriptor alone marks the program scrambled.
  ASSERT_EQ(scan.program(0x12, pmt(0x12, 0x100, {{0x02, 0x101, descriptor(0x09, Bytes{0, 0, 0, 0})}})).code, 0u);
  EXPECT_EQ(scan.key("0x0010", "PROGRAM_NAME"), "Channel_1");
  EXPECT_EQ(scan.key("0x0012", "PROGRAM_NAME"), "Channel_2");
  EXPECT_EQ(scan.reread().programSections(), (std::vector<std::string>{"0x0010", "0x0012"}));
  EXPECT_EQ(scan.pin().scrambledFlags, (std::vector<std::string>{"False", "True"}));
  EXPECT_EQ(scan.pin().programListCount, 3);  // the refused 0x0011 counts too
}

TEST(DecodePmt, RefusedProgramsLeaveNoSectionAndNoListEntries) {
  struct Case {
    const char* name;
    Bytes section;
    std::string rate;
    std::uint32_t code;
  } cases[] = {
      {"program descriptor too long",
       [] {
         Bytes s = pmt(1, 0x100, {{0x02, 0x100, {}}}, descriptor(0x09, Bytes{1, 2}));
         // A PMT's program descriptors start at byte 12, so byte 13 is the first descriptor's
         // length; 3 claims one byte more than the 2 present.
         s[13] = 3;
         restamp(s);
         return s;
       }(),
       "1.000", result::kBadDescriptor},
      {"stream descriptor too long",
       [] {
         Bytes s = pmt(1, 0x100, {{0x02, 0x100, {}}, {0x03, 0x101, language("rus")}});
         // 12 header bytes, the first stream's 5, then the second stream's 5-byte entry before its
         // descriptor: byte 23 is that descriptor's length, raised to 9.
         s[12 + 5 + 5 + 1] = 9;
         restamp(s);
         return s;
       }(),
       "1.000", result::kBadDescriptor},
      {"no supported stream", pmt(1, 0x100, {{0x05, 0x100, {}}}), "1.000", result::kNoSupportedStreams},
      {"rate measurement failed", pmt(1, 0x100, {{0x02, 0x100, {}}}), "ERROR", result::kRateMeasurementFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scan scan;
    scan.services({named(1, 0x01, "One", "P", 4, true), named(2, 0x01, "Two")});
    // Program 2 is accepted first, so each list checked below must still hold just its one entry
    // after the refusal.
    ASSERT_EQ(scan.program(2, pmt(2, 0x200, {{0x02, 0x200, {}}})).code, 0u);
    scan.rateAnswer = c.rate;
    EXPECT_EQ(scan.program(1, c.section).code, c.code);
    EXPECT_EQ(scan.reread().programSections(), std::vector<std::string>{"0x0002"});
    EXPECT_EQ(scan.pin().scrambledFlags.size(), 1u);
    EXPECT_EQ(scan.pin().rates.size(), 1u);
    EXPECT_EQ(scan.pin().tableList.size(), 1u);
  }
}

TEST(DecodePmt, TableListEntryGetsTheRate) {
  Scan scan;
  scan.pin().sdtLess = true;
  scan.pin().tableList = {"PAT", "SDT", "PMT_00A1"};
  scan.rateAnswer = "12.500";
  ASSERT_EQ(scan.program(0xA1, pmt(0xA1, 0x100, {{0x02, 0x100, {}}})).code, 0u);
  // The rate and ' MBit' are appended to the matching PMT_ entry after two spaces; other entries
  // are left alone.
  EXPECT_EQ(scan.pin().tableList, (std::vector<std::string>{"PAT", "SDT", "PMT_00A1  12.500 MBit"}));
  EXPECT_EQ(scan.pin().rates, std::vector<std::string>{"12.500"});
}

TEST(DecodePmt, AStaleSectionOfTheSameNameIsReplaced) {
  Scan scan;
  scan.pin().sdtLess = true;
  // Keys written under the same section name before decoding; the new section replaces all of
  // them, not only the keys it writes itself.
  scan.pin().channelModel.ini().writeString("0x0001", "VIDEO_PID", "0x0999");
  scan.pin().channelModel.ini().writeString("0x0001", "AUDIO_PID_5", "0x0555;old");
  ASSERT_EQ(scan.program(1, pmt(1, 0x100, {{0x03, 0x101, {}}})).code, 0u);
  EXPECT_EQ(scan.key("0x0001", "VIDEO_PID"), "<missing>");
  EXPECT_EQ(scan.key("0x0001", "AUDIO_PID_5"), "<missing>");
}

TEST(DecodePmt, SaveFailureIsLogged) {
  DecoderRig rig;
  rig.pin().sdtLess = true;
  // A path whose folder does not exist, so saving must fail.
  rig.pin().channelModel = ChannelModel("/nonexistent-folder-of-orv/StreamInfo.ini");
  PMT_T m;
  ASSERT_EQ(rig.runPmt(packetize(pmt(1, 0x100, {{0x02, 0x100, {}}}), 0x1000), m, 1).code, 0u);
  EXPECT_TRUE(rig.pin().channelModel.saveFailed());
  ASSERT_FALSE(rig.logLines.empty());
  // The first log line begins with CRLF and '!!!'.
  EXPECT_EQ(rig.logLines[0].rfind("\r\n!!!", 0), 0u);
  // The model in memory is still complete.
  EXPECT_EQ(rig.pin().channelModel.ini().readString("0x0001", "VIDEO_PID", ""), "0x0100");
}
