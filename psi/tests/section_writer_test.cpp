// The writing side against the test makers of psi_test_support.h (written from the standards,
// not from the writer), against our decoder and against libdvbpsi.
#include "psi/section_writer.h"

#include <gtest/gtest.h>

#include "psi/sdt_writer.h"
#include "psi/tests/dvbpsi_si_oracle.h"
#include "psi_test_support.h"

using namespace orv::psi;
using namespace psi_test;

namespace {

// Splits the requested count into descriptors of tag 0x80 and at most 257 bytes each (2 header
// bytes plus up to 255 bytes of 0x55), so 331 becomes one of 257 and one of 74 whose length byte
// is 72.
Bytes sdtBody(std::size_t descriptorBytes) {
  // One descriptor of a private tag, filled to the size asked for (at most 255 data bytes).
  Bytes d;
  while (descriptorBytes > 0) {
    const std::size_t take = std::min<std::size_t>(descriptorBytes, 257);
    d.push_back(0x80);
    d.push_back(static_cast<std::uint8_t>(take - 2));
    d.insert(d.end(), take - 2, 0x55);
    descriptorBytes -= take;
  }
  return d;
}

// Every test entry has EIT_present_following_flag set and running_status 4; the other fields keep
// their defaults unless a test changes them.
SdtServiceEntry service(std::uint16_t id, Bytes descriptors) {
  SdtServiceEntry e;
  e.service_id = id;
  e.EIT_present_following_flag = true;
  e.running_status = 4;
  e.descriptors = std::move(descriptors);
  return e;
}

// Our decoder reads a section the way the scan reads a captured one.
std::uint32_t check(TableKind kind, const Bytes& packets, ByteView* section, AssembledSection& a) {
  // assembleSection is handed a copy of the packets, with the packet count taken as the buffer
  // size divided by kPacketSize; a result of 0 from checkSection is what the tests expect for a
  // good section.
  Bytes copy(packets);
  assembleSection(copy, static_cast<int>(copy.size() / kPacketSize), a);
  return checkSection(kind, a, section);
}

}  // namespace

// The loop fields are written by hand, and the writer's output must equal the test maker's PAT and
// PMT byte for byte; program 0 carries PID 0x0010 and program 1 carries PID 0x0100.
TEST(SectionWriter, PatAndPmtHeadersMatchTheStandardsLayout) {
  SectionWriter pat({0x00, 0x0001, 0, 0, 0, false});
  pat.u16(0x0000);
  pat.pid13(0x0010);
  pat.u16(0x0001);
  pat.pid13(0x0100);
  auto written = pat.finish();
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, psi_test::pat({{0, 0x0010}, {1, 0x0100}}, 0x0001));

  SectionWriter pmt({0x02, 0x00A1, 0, 0, 0, false});
  pmt.pid13(0x0100);
  // A loop opened and closed with nothing in between must leave a twelve-bit length of 0, here the
  // program_info loop.
  const auto info = pmt.beginLoop12();
  pmt.endLoop12(info);
  // One elementary stream: stream_type 0x02, PID 0x0100 and an ES_info loop holding a single
  // language descriptor.
  pmt.u8(0x02);
  pmt.pid13(0x0100);
  const auto es = pmt.beginLoop12();
  pmt.append(language("rus"));
  pmt.endLoop12(es);
  written = pmt.finish();
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, psi_test::pmt(0xA1, 0x0100, {{0x02, 0x0100, language("rus")}}));
}

TEST(SectionWriter, LengthFieldsThatWouldOverflowFailTheSection) {
  {
    SectionWriter w({0x42, 1});
    // A descriptor length is eight bits, so 255 data bytes still fit and 256 make finish fail.
    const auto d = w.beginDescriptor(0x48);
    w.append(Bytes(255, 0));
    w.endDescriptor(d);
    EXPECT_TRUE(w.finish());
  }
  {
    SectionWriter w({0x42, 1});
    const auto d = w.beginDescriptor(0x48);
    w.append(Bytes(256, 0));
    w.endDescriptor(d);
    EXPECT_FALSE(w.finish());
  }
  {
    // 8 header bytes + 2 + 1010 + CRC_32 = 1024: the longest section there is.
    SectionWriter w({0x42, 1});
    const auto loop = w.beginLoop12();
    w.append(Bytes(1010, 0));
    w.endLoop12(loop);
    // The 2-byte loop length plus 1010 bytes use up all 1012 bytes between the header and the
    // CRC_32.
    EXPECT_EQ(w.room(), 0u);
    auto s = w.finish();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 1024u);
    // 1021 is 0x3FD: its high nibble 3 sits under the four set flag and reserved bits, giving
    // 0xF3, and the low byte is 0xFD.
    EXPECT_EQ(s->at(1), 0xF3);  // section_length 1021
    EXPECT_EQ(s->at(2), 0xFD);
    // Running the CRC over the whole section, its own CRC_32 included, must give 0.
    EXPECT_EQ(crc32Mpeg(*s), 0u);
  }
  {
    SectionWriter w({0x42, 1});
    // 1013 bytes go one past the 1012 of room; room() stays at 0 and finish refuses the section.
    w.append(Bytes(1013, 0));
    EXPECT_EQ(w.room(), 0u);
    EXPECT_FALSE(w.finish());
  }
  {
    SectionWriter w({0x40, 1});
    EXPECT_EQ(w.room(), 1024u - 8 - 4);
    const auto loop = w.beginLoop12();
    w.append(Bytes(0x1000, 0));  // 4096 does not fit twelve bits (nor the section)
    w.endLoop12(loop);
    EXPECT_FALSE(w.finish());
  }
}

TEST(SectionWriter, PacketsOfASectionAsTheTestMakerLaysThemOut) {
  // 183 section bytes fill the first packet behind the pointer_field; every 184 more need one
  // packet more.
  struct Case {
    std::size_t bytes, packets;
  };
  // The count is one packet for the first 183 bytes plus one per further 184 or part of it: 368
  // leaves 185, which needs two more packets, and 1024 leaves 841, which needs five more.
  for (const Case c : {Case{12, 1}, Case{183, 1}, Case{184, 2}, Case{367, 2}, Case{368, 3}, Case{1024, 6}}) {
    Bytes section(c.bytes);
    // Distinct byte values make a shifted or dropped byte show up in the comparison.
    for (std::size_t i = 0; i < section.size(); ++i) section[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(packetsForSection(c.bytes), c.packets) << c.bytes;
    const Bytes packets = packetizeSection(section, 0x0011);
    EXPECT_EQ(packets.size(), c.packets * kPacketSize) << c.bytes;
    EXPECT_EQ(packets, psi_test::packetize(section, 0x0011)) << c.bytes;
  }
  // Continuity counters run on from where the caller says and wrap after 15.
  const Bytes section(400, 0x11);
  EXPECT_EQ(packetizeSection(section, 0x1FFE, 15), psi_test::packetize(section, 0x1FFE, 15));
  // 400 bytes take three packets; the second packet's fourth byte is 0x10, which is payload-only
  // adaptation_field_control with the counter wrapped from 15 to 0.
  EXPECT_EQ(packetizeSection(section, 0x1FFE, 15)[188 + 3], 0x10);
}

TEST(SdtWriter, NoServicesGiveOneSectionWithAnEmptyLoop) {
  SdtTableHeader h{0x42, 0x0070, 0x00D2, 0};
  SdtSections out = writeSdtSections(h, {});
  ASSERT_EQ(out.status, SdtWriteStatus::Ok);
  ASSERT_EQ(out.sections.size(), 1u);
  // section_length 12 covers the 8 bytes after it plus the CRC_32; 0xC1 is version 0 with
  // current_next_indicator set, and 0xFF is the reserved byte before the empty loop.
  const Bytes expected = {0x42, 0xF0, 0x0C, 0x00, 0x70, 0xC1, 0x00, 0x00, 0x00, 0xD2, 0xFF};
  ASSERT_EQ(out.sections[0].size(), expected.size() + 4);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.sections[0].begin()));
  EXPECT_EQ(crc32Mpeg(out.sections[0]), 0u);
}

TEST(SdtWriter, ServiceEntryFieldsAndTheServiceDescriptor) {
  auto d = serviceDescriptor(0x01, "Unknow", "Channel_1");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, psi_test::serviceDescriptor(0x01, text("Unknow"), text("Channel_1")));
  // Descriptor data is the type byte, two length bytes and both names: 1 + 1 + 6 + 1 + 246 = 255
  // fits, while a 247-byte name gives 256 and is refused.
  EXPECT_TRUE(serviceDescriptor(0x01, std::string(6, 'p'), std::string(246, 'n')));
  EXPECT_FALSE(serviceDescriptor(0x01, std::string(6, 'p'), std::string(247, 'n')));

  SdtServiceEntry e = service(0x0102, *d);
  e.EIT_schedule_flag = true;
  e.free_CA_mode = true;
  e.running_status = 1;
  SdtSections out = writeSdtSections({0x42, 0x0070, 0x00D2, 3}, std::vector<SdtServiceEntry>{e});
  ASSERT_EQ(out.status, SdtWriteStatus::Ok);
  ASSERT_EQ(out.sections.size(), 1u);
  const Bytes& s = out.sections[0];
  // 0xC0 reserved bits, version 3 shifted left by one (6), and current_next_indicator 1.
  EXPECT_EQ(s[5], 0xC7);  // version 3, current
  // The entry starts at byte 11: service_id 0x0102, then 0xFF for the reserved bits with both EIT
  // flags set, then 0x30 for running_status 1 (0x20) plus free_CA_mode (0x10) with a zero high
  // nibble of loop length.
  const Bytes entry = {0x01, 0x02, 0xFF, 0x30, static_cast<std::uint8_t>(d->size())};
  EXPECT_TRUE(std::equal(entry.begin(), entry.end(), s.begin() + 11));

  // libdvbpsi decodes the same section independently of our decoder.
  auto o = oracleSdtTable(packetizeSection(s, kSdtPid));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tsid, 0x0070);
  EXPECT_EQ(o->onid, 0x00D2);
  EXPECT_EQ(o->version, 3);
  ASSERT_EQ(o->services.size(), 1u);
  EXPECT_EQ(o->services[0].id, 0x0102);
  EXPECT_TRUE(o->services[0].eitSchedule);
  EXPECT_TRUE(o->services[0].eitPresent);
  EXPECT_EQ(o->services[0].runningStatus, 1);
  EXPECT_TRUE(o->services[0].freeCa);
}

TEST(SdtWriter, ALoopOverOneSectionContinuesInTheNext) {
  // Entries of 5 + 331 bytes: three make 1,008 of the 1,009 bytes a section has for its loop.
  std::vector<SdtServiceEntry> services;
  for (std::uint16_t id = 1; id <= 7; ++id) services.push_back(service(id, sdtBody(331)));
  SdtSections out = writeSdtSections({0x42, 0x0070, 0x00D2, 0}, services);
  ASSERT_EQ(out.status, SdtWriteStatus::Ok);
  ASSERT_EQ(out.sections.size(), 3u);
  std::vector<std::vector<std::uint16_t>> ids;
  std::vector<Bytes> files;
  for (std::size_t k = 0; k < out.sections.size(); ++k) {
    const Bytes& s = out.sections[k];
    EXPECT_LE(s.size(), 1024u);
    // Each section gives its own index and all three give 2 as last_section_number.
    EXPECT_EQ(s[6], k);  // section_number
    EXPECT_EQ(s[7], 2);  // last_section_number
    files.push_back(packetizeSection(s, kSdtPid));
    AssembledSection a;
    ByteView view;
    ASSERT_EQ(check(TableKind::SDT, files.back(), &view, a), 0u) << k;
    SdtSection parsed;
    ASSERT_EQ(parseSdt(view, parsed), 0u) << k;
    EXPECT_EQ(parsed.header.section_number, k);
    ids.emplace_back();
    for (const auto& svc : parsed.services) ids.back().push_back(svc.service_id);
  }
  EXPECT_EQ(ids, (std::vector<std::vector<std::uint16_t>>{{1, 2, 3}, {4, 5, 6}, {7}}));
  // 11 header bytes, three entries of 336 bytes and the CRC_32: 11 + 1008 + 4 = 1023.
  EXPECT_EQ(out.sections[0].size(), 1023u);

  // libdvbpsi hands the table over only once it holds every section.
  auto o = oracleSdtTable(asOneStream(files));
  ASSERT_TRUE(o);
  ASSERT_EQ(o->services.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(o->services[i].id, i + 1);
  // Without the third section, libdvbpsi gives back no table at all.
  EXPECT_FALSE(oracleSdtTable(asOneStream({files[0], files[1]})));
}

TEST(SdtWriter, AServiceThatFillsASectionAloneAndOneThatCannot) {
  // 1,009 bytes of entry: header 11, entry, CRC_32 make exactly 1,024.
  SdtSections full = writeSdtSections({0x42, 1, 1, 0}, std::vector<SdtServiceEntry>{service(1, sdtBody(1004))});
  ASSERT_EQ(full.status, SdtWriteStatus::Ok);
  ASSERT_EQ(full.sections.size(), 1u);
  EXPECT_EQ(full.sections[0].size(), 1024u);

  SdtSections over = writeSdtSections({0x42, 1, 1, 0}, std::vector<SdtServiceEntry>{service(1, sdtBody(1005))});
  EXPECT_EQ(over.status, SdtWriteStatus::EntryTooLong);
  EXPECT_TRUE(over.sections.empty());
}

TEST(SdtWriter, MoreThan256SectionsAreRefused) {
  // 63 entries of 16 bytes fill a section; 256 sections hold 16,128 of them.
  std::vector<SdtServiceEntry> services(63 * 256, service(1, sdtBody(11)));
  EXPECT_EQ(writeSdtSections({0x42, 1, 1, 0}, services).sections.size(), 256u);
  services.push_back(service(2, sdtBody(11)));
  // One more entry would need a 257th section, so the whole table is refused and no sections come
  // back.
  SdtSections out = writeSdtSections({0x42, 1, 1, 0}, services);
  EXPECT_EQ(out.status, SdtWriteStatus::TooManySections);
  EXPECT_TRUE(out.sections.empty());
}
