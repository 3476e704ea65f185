// The substitute NIT and SDT of an input folder: the bytes of the standard written out by hand,
// libdvbpsi's reading and our own decoder's, as the scan and the output side read them back.
#include "scan/substitute_tables.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/tests/file_size_limit.h"
#include "psi/hex4.h"
#include "psi/tests/dvbpsi_si_oracle.h"
#include "psi/tests/psi_test_support.h"
#include "scan/table_files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using psi_test::slurp;
using psi_test::TempDir;

// Computes the MPEG-2 CRC-32 one bit at a time, most significant bit first, starting from all ones
// with no final inversion; it is written independently of the code under test so the expected SDT
// bytes can carry a correct CRC.
std::uint32_t bitwiseCrc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((p[i] >> bit) & 1) != ((crc >> 31) & 1);
      crc = (crc << 1) ^ (in ? 0x04C11DB7u : 0u);
    }
  return crc;
}

// Reads a whole file into a byte vector so stored tables can be compared with hand-built packets.
Bytes fileBytes(const fs::path& p) {
  const std::string s = slurp(p);
  return Bytes(s.begin(), s.end());
}

void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// An input folder with the given StreamInfo.ini text, as the scan leaves it.
struct Input {
  // The temporary folder stands in for a scanned input folder and is removed with the Input.
  TempDir dir;
  psi::ASI_PIN pin;
  // With the default empty text no StreamInfo.ini is written, so the pin gets a channel model over
  // a folder with no file yet.
  explicit Input(std::string_view streamInfo = "") {
    if (!streamInfo.empty()) std::ofstream(dir.path() / "StreamInfo.ini", std::ios::binary) << streamInfo;
    pin.folder = dir.path();
    pin.channelModel = psi::openChannelModel(dir.path());
  }
  fs::path file(std::string_view name) const { return dir.path() / std::string(name); }
};

const MessageCatalogue kEnglish(Program::Muxdesk, UiLanguage::English);
const MessageCatalogue kRussian(Program::Muxdesk, UiLanguage::Russian);

// An empty name or type leaves that key out of the section, which is how the tests reach the
// missing-name and missing-type paths.
std::string program(std::string_view section, std::string_view name, std::string_view type) {
  std::string s = "[" + std::string(section) + "]\r\n";
  if (!name.empty()) s += "PROGRAM_NAME=" + std::string(name) + "\r\n";
  if (!type.empty()) s += "TypeOrv=" + std::string(type) + "\r\n";
  return s;
}

// What the scan's decoder makes of the stored SDT sections, file by file.
std::vector<std::shared_ptr<psi::SERVICE_T>> decodeStored(const std::vector<fs::path>& files) {
  // Each file is run through the scan's own decoder on one pin; multiSectionSdt is set only when
  // there is more than one file, and the services gathered on that pin across all runs are
  // returned.
  psi_test::DecoderRig rig;
  rig.pin().multiSectionSdt = files.size() > 1;
  for (const auto& f : files) {
    psi::SDT_T sdt;
    const auto r = rig.runSdt(fileBytes(f), sdt);
    EXPECT_EQ(r.code, 0u) << f;
  }
  return rig.pin().services;
}

}  // namespace

TEST(SubstituteSdt, TwoProgramsOfAnSdtLessInputByteForByte) {
  Input in("[NETWORK_NAME]\r\nDEFAULT_PROVIDER=OrvTV\r\n" + program("0x0001", "Channel_1", "~ video") +
           program("0x0002", "Channel_2", "~ radio"));
  const SubstituteSdtResult r = writeSubstituteSdt(in.pin, kEnglish);
  ASSERT_EQ(r.status, SubstituteStatus::Written);
  EXPECT_EQ(r.services, 2u);
  EXPECT_EQ(r.files, std::vector<fs::path>{in.file("SDT.tpsi")});
  EXPECT_EQ(r.tableNames, std::vector<std::string>{"sdt"});
  EXPECT_EQ(in.pin.sdtTableNames, std::vector<std::string>{"sdt"});

  // Every field of the SDT is spelled out here; the section_length of 62 counts 8 fixed bytes, two
  // services of 25 bytes each (5 bytes of service header and a 20-byte service descriptor) and the
  // 4-byte CRC.
  Bytes section = {0x42, 0xF0, 0x3E, 0x00, 0x70, 0xC1, 0x00, 0x00, 0x00, 0xD2, 0xFF};
  for (std::uint8_t id : {std::uint8_t{1}, std::uint8_t{2}}) {
    // In each descriptor the provider name is the fixed "Unknow" and not the DEFAULT_PROVIDER
    // given above, and the name length 9 matches "Channel_1" and "Channel_2".
    section.insert(section.end(), {0x00, id, 0xFD, 0x80, 0x14, 0x48, 0x12, id, 0x06});
    put(section, "Unknow");
    section.push_back(9);
    put(section, "Channel_" + std::to_string(id));
  }
  const std::uint32_t crc = bitwiseCrc(section.data(), section.size());
  // The CRC is appended big-endian, as the section format requires.
  for (int i = 3; i >= 0; --i) section.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  // One TS packet on PID 0x0011 with payload_unit_start set, continuity counter 0 and a zero
  // pointer_field, so the section starts at offset 5 and the rest is filled with 0xFF.
  Bytes packet = {0x47, 0x40, 0x11, 0x10, 0x00};
  packet.insert(packet.end(), section.begin(), section.end());
  packet.resize(188, 0xFF);
  EXPECT_EQ(fileBytes(in.file("SDT.tpsi")), packet);

  // libdvbpsi reads the same packet independently, so the byte check and the library reading must
  // agree.
  auto o = psi_test::oracleSdtTable(packet);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tsid, 0x0070);
  EXPECT_EQ(o->onid, 0x00D2);
  ASSERT_EQ(o->services.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& s = o->services[i];
    EXPECT_EQ(s.id, i + 1);
    EXPECT_FALSE(s.eitSchedule);
    EXPECT_TRUE(s.eitPresent);
    EXPECT_EQ(s.runningStatus, 4);
    EXPECT_FALSE(s.freeCa);
    ASSERT_EQ(s.descriptors.size(), 1u);
    psi_test::DvbpsiDescriptor d(s.descriptors[0]);
    dvbpsi_service_dr_t* sd = dvbpsi_DecodeServiceDr(d.get());
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->i_service_type, i + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sd->i_service_provider_name), sd->i_service_provider_name_length), "Unknow");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sd->i_service_name), sd->i_service_name_length),
              "Channel_" + std::to_string(i + 1));
  }

  // Finally the scan's decoder must read the stored file back with the names and the TypeOrv
  // classes, and findTableFile must locate it under the name "sdt".
  const auto services = decodeStored(r.files);
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0]->service_id, 1);
  EXPECT_EQ(services[0]->serviceName, "Channel_1");
  EXPECT_EQ(services[0]->providerName, "Unknow");
  EXPECT_EQ(services[0]->serviceClass, "~ video");
  EXPECT_EQ(services[0]->active, 1);
  EXPECT_EQ(services[1]->serviceClass, "~ radio");
  EXPECT_EQ(orv::findTableFile(in.dir.path(), "sdt"), in.file("SDT.tpsi"));
}

// With the network section alone there are no program sections, so the service loop is empty but a
// section is still written.
TEST(SubstituteSdt, OnlyTheNetworkNameGivesAnEmptyServiceLoop) {
  Input in("[NETWORK_NAME]\r\nDEFAULT_PROVIDER=OrvTV\r\n");
  const SubstituteSdtResult r = writeSubstituteSdt(in.pin, kEnglish);
  ASSERT_EQ(r.status, SubstituteStatus::Written);
  const Bytes file = fileBytes(in.file("SDT.tpsi"));
  ASSERT_EQ(file.size(), 188u);
  EXPECT_EQ(file[5], 0x42);
  EXPECT_EQ(file[6], 0xF0);
  // 12 is the 8 fixed bytes after the length field plus the 4-byte CRC, with no services between
  // them.
  EXPECT_EQ(file[7], 12);  // section_length 12
  auto o = psi_test::oracleSdtTable(file);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->services.empty());
  EXPECT_TRUE(decodeStored(r.files).empty());
}

// 15 + 16 + 159 = 190 bytes: the first packet takes 183 of them after its 4-byte header and
// pointer_field, leaving 7 for the second packet.
TEST(SubstituteSdt, ASectionOf190BytesTakesTwoPackets) {
  // 15 bytes around the loop and one service of 16 + 159 bytes.
  Input in(program("0x0001", std::string(159, 'N'), "~ video"));
  const SubstituteSdtResult r = writeSubstituteSdt(in.pin, kEnglish);
  ASSERT_EQ(r.status, SubstituteStatus::Written);
  ASSERT_EQ(r.sections.size(), 1u);
  ASSERT_EQ(r.sections[0].size(), 190u);
  const Bytes file = fileBytes(in.file("SDT.tpsi"));
  ASSERT_EQ(file.size(), 376u);
  const Bytes second = {0x47, 0x00, 0x11, 0x11};  // continuity counter 1, no pointer_field
  EXPECT_TRUE(std::equal(second.begin(), second.end(), file.begin() + 188));
  // The remaining 7 section bytes sit at file offsets 192 to 198, straight after the second
  // header; from 199 on there is only 0xFF stuffing.
  EXPECT_TRUE(std::equal(r.sections[0].begin() + 183, r.sections[0].end(), file.begin() + 192));
  for (std::size_t i = 192 + 7; i < file.size(); ++i) ASSERT_EQ(file[i], 0xFF) << i;
  ASSERT_TRUE(psi_test::oracleSdtTable(file));
  EXPECT_EQ(decodeStored(r.files).at(0)->serviceName, std::string(159, 'N'));
}

// Only these exact spellings are mapped: every video variant gives 0x01, while a capitalised "~
// Video", an empty value and a missing key all fall through to 0x00.
TEST(SubstituteSdt, ServiceTypesFromTypeOrv) {
  const std::pair<std::optional<std::string>, std::uint8_t> cases[] = {
      {"~ video", 0x01}, {"~ video(AVC h.264)", 0x01}, {"~ video(NVOD)", 0x01}, {"~ video(AVC h.264 NVOD)", 0x01},
      {"~defined by user", 0xFE}, {"~ radio", 0x02}, {"~data broadcast", 0x00}, {"~ota stream", 0x00},
      {"~ Video", 0x00}, {"", 0x00}, {std::nullopt, 0x00}};
  for (const auto& [type, expected] : cases)
    EXPECT_EQ(substituteServiceType(type), expected) << (type ? *type : "(missing)");
}

// A fresh Input is built for each catalogue, so the first run's output cannot satisfy the second
// run's check.
TEST(SubstituteSdt, AMissingNameIsMessage132InTheOperatorsLanguage) {
  for (const auto* catalogue : {&kEnglish, &kRussian}) {
    Input in(program("0x0007", "", "~ radio"));
    const SubstituteSdtResult r = writeSubstituteSdt(in.pin, *catalogue);
    ASSERT_EQ(r.status, SubstituteStatus::Written);
    const auto services = decodeStored(r.files);
    ASSERT_EQ(services.size(), 1u);
    // Stored as every name from the stream is: Windows-1251 bytes.
    EXPECT_EQ(services[0]->serviceName, catalogue == &kEnglish ? std::string("Not defined ")
                                                               : std::string("\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xEE"));
  }
}

// 244 is the longest name that fits: 1 type byte, 1 + 6 bytes for the "Unknow" provider and 1 +
// 244 bytes for the name make the 253-byte descriptor body. The 244-byte name is kept as it is,
// and only the 300-byte one is cut and reported under its section name.
TEST(SubstituteSdt, ANameOver244BytesIsShortenedAndSaidSo) {
  Input in(program("0x0001", std::string(244, 'a'), "~ video") + program("0x0002", std::string(300, 'b'), "~ video"));
  const SubstituteSdtResult r = writeSubstituteSdt(in.pin, kEnglish);
  ASSERT_EQ(r.status, SubstituteStatus::Written);
  EXPECT_EQ(r.shortenedNames, std::vector<std::string>{"0x0002"});

  auto o = psi_test::oracleSdtTable(fileBytes(in.file("SDT.tpsi")));
  ASSERT_TRUE(o);
  ASSERT_EQ(o->services.size(), 2u);
  for (const auto& s : o->services) {
    ASSERT_EQ(s.descriptors.size(), 1u);
    EXPECT_EQ(s.descriptors[0].data.size(), 253u);  // descriptors_loop_length 255 with tag and length
  }
  const auto services = decodeStored(r.files);
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0]->serviceName, std::string(244, 'a'));
  EXPECT_EQ(services[1]->serviceName, std::string(244, 'b'));
  // The channel model keeps the whole name.
  EXPECT_EQ(psi::ChannelModel(in.file("StreamInfo.ini")).ini().readString("0x0002", "PROGRAM_NAME", ""), std::string(300, 'b'));
}

// Each service is 5 header bytes plus a 2 + 109-byte descriptor, 116 in all; 8 × 116 + 15 = 943
// fits within 1024 while nine would need 1059, so 40 services make five sections.
TEST(SubstituteSdt, ALongServiceListIsSplitIntoSectionsOfAtMost1024Bytes) {
  // 40 services of 116 bytes: eight to a section, five sections.
  std::string ini;
  for (int i = 1; i <= 40; ++i) ini += program(psi::hex4(static_cast<std::uint16_t>(i)), std::string(100, static_cast<char>('A' + i % 26)), "~ video");
  Input in(ini);
  const SubstituteSdtResult r = writeSubstituteSdt(in.pin, kEnglish);
  ASSERT_EQ(r.status, SubstituteStatus::Written);
  EXPECT_EQ(r.files, (std::vector<fs::path>{in.file("SDT.tpsi"), in.file("SDT_1.tpsi"), in.file("SDT_2.tpsi"),
                                            in.file("SDT_3.tpsi"), in.file("SDT_4.tpsi")}));
  EXPECT_EQ(r.tableNames, (std::vector<std::string>{"sdt", "sdt_1", "sdt_2", "sdt_3", "sdt_4"}));

  std::vector<Bytes> stored;
  // sdtSectionFiles returns the stored sections in section order, which the section_number check
  // below relies on.
  for (const auto& f : orv::sdtSectionFiles(in.dir.path())) stored.push_back(fileBytes(f.path));
  ASSERT_EQ(stored.size(), 5u);
  for (std::size_t k = 0; k < stored.size(); ++k) {
    const Bytes& file = stored[k];
    // Offsets are shifted by 5 for the packet header and pointer_field; the 12-bit section_length
    // plus the 3 bytes before it gives the whole section.
    const std::size_t length = 3 + (((file[6] & 0x0F) << 8) | file[7]);
    EXPECT_LE(length, 1024u) << k;
    EXPECT_EQ(file[5 + 6], k);  // section_number
    EXPECT_EQ(file[5 + 7], 4);  // last_section_number
  }
  // The five files are joined into one stream so libdvbpsi has to assemble every section into one
  // table.
  auto o = psi_test::oracleSdtTable(psi_test::asOneStream(stored));
  ASSERT_TRUE(o) << "libdvbpsi did not see the whole table";
  ASSERT_EQ(o->services.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(o->services[i].id, i + 1);

  const auto services = decodeStored(r.files);
  ASSERT_EQ(services.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(services[i]->service_id, i + 1);
}

// Earlier SDT files in any letter case and section count must go, while PAT and PMT files stay
// untouched; sdtTableNames already holds "sdt" to show that writing adds no second entry.
TEST(SubstituteSdt, SectionsOfAnEarlierLongerSdtAndOtherSpellingsGo) {
  Input in(program("0x0001", "Channel_1", "~ video"));
  for (const char* old : {"SDT_1.tpsi", "SDT_2.tpsi", "sdt_3.tpsi", "sdt.tpsi", "Sdt_1.TPSI"})
    std::ofstream(in.file(old)) << "old";
  std::ofstream(in.file("PAT.tpsi")) << "pat";
  std::ofstream(in.file("PMT_0001.tpsi")) << "pmt";
  in.pin.sdtTableNames = {"sdt"};
  const SubstituteSdtResult r = writeSubstituteSdt(in.pin, kEnglish);
  ASSERT_EQ(r.status, SubstituteStatus::Written);
  EXPECT_TRUE(r.staleLeft.empty());
  const auto left = orv::sdtSectionFileVariants(in.dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, in.file("SDT.tpsi"));
  EXPECT_EQ(slurp(in.file("PAT.tpsi")), "pat");
  EXPECT_EQ(slurp(in.file("PMT_0001.tpsi")), "pmt");
  EXPECT_EQ(in.pin.sdtTableNames, std::vector<std::string>{"sdt"});  // not twice
}

// A folder that does not exist is not created, and an empty path is refused the same way, with no
// SDT file and no table name recorded.
TEST(SubstituteSdt, WithoutAFolderNothingIsWritten) {
  Input in(program("0x0001", "Channel_1", "~ video"));
  in.pin.folder = in.dir.path() / "Pin_9";
  EXPECT_EQ(writeSubstituteSdt(in.pin, kEnglish).status, SubstituteStatus::NoFolder);
  EXPECT_FALSE(fs::exists(in.dir.path() / "Pin_9"));
  in.pin.folder.clear();
  EXPECT_EQ(writeSubstituteSdt(in.pin, kEnglish).status, SubstituteStatus::NoFolder);
  EXPECT_TRUE(orv::sdtSectionFileVariants(in.dir.path()).empty());
  EXPECT_TRUE(in.pin.sdtTableNames.empty());
}

TEST(SubstituteSdt, AFullDiskLeavesTheEarlierSdtWhole) {
  std::string ini;
  for (int i = 1; i <= 12; ++i) ini += program(psi::hex4(static_cast<std::uint16_t>(i)), std::string(100, 'x'), "~ video");
  Input in(ini);
  std::ofstream(in.file("SDT.tpsi")) << "earlier section 0";
  std::ofstream(in.file("SDT_1.tpsi")) << "earlier section 1";
  SubstituteSdtResult r;
  {
    // Eight of the twelve services make a 943-byte first section: 183 bytes in the first packet
    // and 760 in five more of 184, six packets or 1128 bytes, so the 400-byte limit makes the
    // write fail.
    orv_test::FileSizeLimit limit(400);  // the first section needs 1,128 bytes of packets
    r = writeSubstituteSdt(in.pin, kEnglish);
  }
  EXPECT_EQ(r.status, SubstituteStatus::FileFailure);
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.tableNames.empty());
  EXPECT_TRUE(in.pin.sdtTableNames.empty());
  EXPECT_EQ(slurp(in.file("SDT.tpsi")), "earlier section 0");
  EXPECT_EQ(slurp(in.file("SDT_1.tpsi")), "earlier section 1");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(in.dir.path())) files += e.is_regular_file() ? 1 : 0;
  // Counts only regular files in the folder, so any leftover temporary file would raise the count
  // above three.
  EXPECT_EQ(files, 3u);  // StreamInfo.ini and the two sections: no temporary file stays
}

// Lines outside any section and a malformed header are dropped silently, while sections whose
// names are not 16-bit program numbers are reported in the order they appear; a program with no
// PROGRAM_NAME still gets the catalogue's default name.
TEST(SubstituteSdt, ADamagedChannelModelGivesWhatCanBeReadAndNamesTheRest) {
  Input in("garbage without a section\r\n"
           "[0x0001]\r\nPROGRAM_NAME=First\r\nTypeOrv=~ video\r\n"
           "[broken header\r\nPROGRAM_NAME=lost\r\n"
           "[Sport]\r\nPROGRAM_NAME=Not a number\r\n"
           "[0x12345]\r\nPROGRAM_NAME=Beyond 16 bits\r\n"
           "[0x0002]\r\nthis line has no equals sign\r\nTypeOrv=~ radio\r\n");
  const std::string before = slurp(in.file("StreamInfo.ini"));
  const SubstituteSdtResult r = writeSubstituteSdt(in.pin, kEnglish);
  ASSERT_EQ(r.status, SubstituteStatus::Written);
  EXPECT_EQ(r.skippedSections, (std::vector<std::string>{"Sport", "0x12345"}));
  const auto services = decodeStored(r.files);
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0]->serviceName, "First");
  EXPECT_EQ(services[1]->service_id, 2);
  EXPECT_EQ(services[1]->serviceName, "Not defined ");
  EXPECT_EQ(slurp(in.file("StreamInfo.ini")), before);  // the SDT only reads the channel model
}

// With no cable delivery given, the NIT must equal buildNit over a default NitContent, one
// 188-byte packet.
TEST(SubstituteNit, OnePacketAndTheDefaultProvider) {
  Input in(program("0x0001", "Channel_1", "~ video"));
  const SubstituteNitResult r = writeSubstituteNit(in.pin);
  ASSERT_EQ(r.status, SubstituteStatus::Written);
  EXPECT_EQ(r.file, in.file("NIT.tpsi"));
  EXPECT_TRUE(in.pin.nitWritten);
  const Bytes file = fileBytes(in.file("NIT.tpsi"));
  ASSERT_EQ(file.size(), 188u);
  EXPECT_EQ(file, output::buildNit(output::NitContent{}).packets);

  auto o = psi_test::oracleNit(file);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->streams.size(), 1u);
  ASSERT_EQ(o->streams[0].descriptors.size(), 2u);
  EXPECT_EQ(o->streams[0].descriptors[0].tag, 0x41);
  EXPECT_TRUE(o->streams[0].descriptors[0].data.empty());  // the output model is empty during a scan
  psi_test::DvbpsiDescriptor cableDescriptor(o->streams[0].descriptors[1]);
  auto* cable = dvbpsi_DecodeCableDelivSysDr(cableDescriptor.get());
  ASSERT_NE(cable, nullptr);
  EXPECT_EQ(cable->i_frequency, 0x00361500u);
  EXPECT_EQ(cable->i_symbol_rate, 0x0067500u);

  // Written to the file, after the program the decoder recorded.
  const psi::ChannelModel saved(in.file("StreamInfo.ini"));
  EXPECT_EQ(saved.ini().readString("NETWORK_NAME", "DEFAULT_PROVIDER", ""), "OrvTV");
  EXPECT_EQ(saved.ini().sections(), (std::vector<std::string>{"0x0001", "NETWORK_NAME"}));
  EXPECT_EQ(saved.programSections(), std::vector<std::string>{"0x0001"});
}

// The cable parameters from cableDeliveryFor replace the default symbol rate and modulation, while
// the frequency stays the same as in the default NIT.
TEST(SubstituteNit, ACableModuleAnnouncesItsOwnChannel) {
  Input in;
  ASSERT_EQ(writeSubstituteNit(in.pin, output::cableDeliveryFor({6875, 5})).status, SubstituteStatus::Written);
  auto o = psi_test::oracleNit(fileBytes(in.file("NIT.tpsi")));
  ASSERT_TRUE(o);
  ASSERT_EQ(o->streams.size(), 1u);
  psi_test::DvbpsiDescriptor cableDescriptor(o->streams[0].descriptors.at(1));
  auto* cable = dvbpsi_DecodeCableDelivSysDr(cableDescriptor.get());
  ASSERT_NE(cable, nullptr);
  EXPECT_EQ(cable->i_symbol_rate, 0x0068750u);
  EXPECT_EQ(cable->i_modulation, 5);
  EXPECT_EQ(cable->i_frequency, 0x00361500u);
}

// findTableFile is asked for the old spelling and returns NIT.tpsi, so the lookup ignores letter
// case, and the old file is gone after the write.
TEST(SubstituteNit, AnOlderSpellingIsReplaced) {
  Input in;
  std::ofstream(in.file("Nit.tpsi")) << "old";
  ASSERT_EQ(writeSubstituteNit(in.pin).status, SubstituteStatus::Written);
  EXPECT_FALSE(fs::exists(in.file("Nit.tpsi")));
  EXPECT_EQ(orv::findTableFile(in.dir.path(), "Nit.tpsi"), in.file("NIT.tpsi"));
}

// Three separate failures: no folder, a disk limit smaller than one 188-byte packet, and a channel
// model path that cannot be saved. Only the last still writes the NIT and sets nitWritten.
TEST(SubstituteNit, FailuresSayWhatWasLeftUndone) {
  {
    Input in;
    in.pin.folder = in.dir.path() / "missing";
    EXPECT_EQ(writeSubstituteNit(in.pin).status, SubstituteStatus::NoFolder);
    EXPECT_FALSE(in.pin.nitWritten);
    EXPECT_FALSE(in.pin.channelModel.ini().hasSection("NETWORK_NAME"));
  }
  {
    Input in(program("0x0001", "Channel_1", "~ video"));
    const std::string before = slurp(in.file("StreamInfo.ini"));
    SubstituteNitResult r;
    {
      // 100 bytes cannot hold the 188-byte packet, so nothing is written and StreamInfo.ini keeps
      // its earlier text.
      orv_test::FileSizeLimit limit(100);
      r = writeSubstituteNit(in.pin);
    }
    EXPECT_EQ(r.status, SubstituteStatus::FileFailure);
    EXPECT_FALSE(fs::exists(in.file("NIT.tpsi")));
    EXPECT_FALSE(in.pin.nitWritten);
    EXPECT_EQ(slurp(in.file("StreamInfo.ini")), before);
  }
  {
    Input in;
    // The model points into a folder that does not exist, so saving the network name fails after
    // NIT.tpsi is already in place.
    in.pin.channelModel = psi::ChannelModel(in.dir.path() / "gone" / "StreamInfo.ini");
    const SubstituteNitResult r = writeSubstituteNit(in.pin);
    EXPECT_EQ(r.status, SubstituteStatus::ChannelModelNotSaved);
    EXPECT_TRUE(fs::exists(in.file("NIT.tpsi")));
    EXPECT_TRUE(in.pin.nitWritten);
  }
}

}  // namespace orv
