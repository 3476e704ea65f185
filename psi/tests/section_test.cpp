// Packets to section: continuity, pointer_field normalisation, header checks, and every failure
// code of decodeTable with what it leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "psi/decode_table.h"
#include "psi/hex4.h"
#include "psi_test_support.h"

using namespace orv::psi;
using namespace psi_test;

// Each case gives the previous packet control bits 0x10 and the current one 0x30, so only the
// counter nibble decides. The step taken is (current - previous) mod 16: 0→1 and 15→0 step 1,
// while 0→15, 5→4 and 1→0 step 15, and all are accepted. 3→5, 0→2 and 14→0 step 2, and 7→7 steps
// 0, and these are refused.
TEST(Continuity, StepsOfOneAndFifteenOnly) {
  struct Case {
    unsigned previous, current;
    bool ok;
  } cases[] = {{0, 1, true},  {15, 0, true}, {0, 15, true}, {5, 4, true},   {3, 5, false},
               {7, 7, false}, {1, 0, true},  {0, 2, false}, {14, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(continuityOk(static_cast<std::uint8_t>(0x10 | c.previous), static_cast<std::uint8_t>(0x30 | c.current)),
              c.ok)
        << c.previous << "->" << c.current;
}

TEST(Assembly, PointerFieldIsNormalisedIntoTheStoredForm) {
  Bytes section = pat({{1, 0x100}, {2, 0x200}});
  // One packet with continuity counter 9 and pointer_field 3, followed by three 0xAA bytes before
  // the section. The stored form checked below keeps none of these: counter 1, pointer_field 0,
  // section from byte 5.
  Bytes packets = packetize(section, 0, 9, 3);
  // Byte 1 bit 0x20 is transport_priority; the expected byte 0x40 below shows that the stored form
  // clears it.
  packets[1] |= 0x20;  // transport_priority, cleared by the normalisation
  DecoderRig rig;
  PAT_T table;
  DecodeResult r = rig.runPat(packets, table);
  ASSERT_EQ(r.code, 0u);
  // Two PAT entries make a 20-byte section, so one packet holds it.
  ASSERT_EQ(r.length, 188u);
  EXPECT_EQ(r.packets[0], 0x47);
  EXPECT_EQ(r.packets[1], 0x40);  // payload_unit_start set, error and priority clear, PID 0
  EXPECT_EQ(r.packets[3], 0x11);  // payload only, continuity counter 1
  EXPECT_EQ(r.packets[4], 0x00);  // pointer_field 0
  EXPECT_EQ(0, std::memcmp(r.packets.data() + 5, section.data(), section.size()));
  EXPECT_EQ(table.entries.size(), 2u);
}

TEST(Assembly, ContinuationHeadersAreDroppedFromANormalisedMultiPacketTable) {
  // An SDT long enough for three packets, with pointer_field 2 and counters 14, 15, 0.
  std::vector<ServiceSpec> services;
  for (unsigned i = 0; i < 8; ++i)
    services.push_back({0x10 + i, serviceDescriptor(0x01, text("A rather long provider name"),
                                                    text("Service with a long name " + std::to_string(i)))});
  Bytes section = sdt(services);
  Bytes packets = packetize(section, 0x11, 14, 2);
  // 1 pointer byte + 2 filler bytes + 519 section bytes = 522 payload bytes, which need three
  // 184-byte payloads, with counters 14, 15 and 0.
  ASSERT_EQ(packets.size(), 3 * 188u);
  DecoderRig rig;
  SDT_T table;
  DecodeResult r = rig.runSdt(packets, table);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.packetCount, 3);
  EXPECT_EQ(r.length, 3 * 188u);
  // The stored form must carry the section unbroken from byte 5, with the 4-byte headers of the
  // second and third packets removed.
  EXPECT_EQ(0, std::memcmp(r.packets.data() + 5, section.data(), section.size()));
  EXPECT_EQ(table.serviceCount, 8u);
  ASSERT_EQ(rig.pin().services.size(), 8u);
  EXPECT_EQ(rig.pin().services[7]->serviceName, "Service with a long name 7");
}

TEST(Assembly, PacketsWithPointerFieldZeroAreStoredAsCaptured) {
  // Counter 5 and pointer_field 0: the stored packets must match byte for byte, including the
  // counter, which is not rewritten to 1 here.
  Bytes packets = packetize(pat({{1, 0x100}}), 0, 5);
  DecoderRig rig;
  PAT_T table;
  DecodeResult r = rig.runPat(packets, table);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(Bytes(r.stored().begin(), r.stored().end()), packets);
}

TEST(Assembly, AdaptationFieldBeforeASectionWithPointerZero) {
  // adaptation_field_control 3 with a two-byte adaptation field, then pointer_field 0: the one
  // extra byte of the skip lands exactly on the section.
  Bytes section = pat({{7, 0x700}});
  // Byte 3 0x30 sets adaptation field plus payload. Byte 4 is adaptation_field_length 2, bytes 5–6
  // are its flags and stuffing, byte 7 is pointer_field 0, and the section starts at byte 8.
  Bytes packet{0x47, 0x40, 0x00, 0x30, 0x02, 0x00, 0xFF, 0x00};
  append(packet, section);
  packet.resize(188, 0xFF);
  DecoderRig rig;
  PAT_T table;
  DecodeResult r = rig.runPat(packet, table);
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0].program_number, 7);
  // The stored packet has dropped the adaptation field: payload only with counter 1, pointer_field
  // at byte 4, and the PAT's table_id at byte 5.
  EXPECT_EQ(r.packets[3], 0x11);
  EXPECT_EQ(r.packets[5], 0x00);  // table_id of the PAT at offset 5
}

namespace {

// Programs 1..n on PIDs 0x100 upward. The section is 12 + 4n bytes, so 50 programs give the 212
// bytes the packed cases rely on.
Bytes patOf(unsigned programs) {
  std::vector<PatEntrySpec> entries;
  for (unsigned i = 0; i < programs; ++i) entries.push_back({i + 1, 0x100 + i});
  return pat(entries);
}

// Each service gets long provider and service names, so eight services spread over three packets.
// Service ids count up from firstId, and the section and last-section numbers let one SDT be
// split.
Bytes sdtOf(unsigned services, unsigned firstId = 0x10, std::uint8_t sectionNumber = 0,
            std::uint8_t lastSectionNumber = 0) {
  std::vector<ServiceSpec> list;
  for (unsigned i = 0; i < services; ++i)
    list.push_back({firstId + i, serviceDescriptor(0x01, text("A rather long provider name"),
                                                   text("Service with a long name " + std::to_string(i)))});
  return sdt(list, 1, 0x42, sectionNumber, lastSectionNumber);
}

// A PMT of one video and `audios` audio streams with language descriptors.
Bytes pmtOf(unsigned programNumber, unsigned audios) {
  // The video PID is 0x100 + programNumber * 0x20 and also serves as PCR_PID; the audio PIDs
  // follow it. Program 1 with 20 audios therefore ends on 0x134.
  std::vector<StreamSpec> streams{{0x02, 0x100 + programNumber * 0x20, {}}};
  for (unsigned i = 0; i < audios; ++i) streams.push_back({0x03, 0x101 + programNumber * 0x20 + i, language("rus")});
  return pmt(programNumber, 0x100 + programNumber * 0x20, streams);
}

// Bit 0x40 of byte 1 is payload_unit_start_indicator of the packet at that index.
bool unitStartAt(const Bytes& packets, std::size_t index) { return (packets[index * 188 + 1] & 0x40) != 0; }

// The service_id of every service that the decoder recorded on input 0, in the order it recorded
// them.
std::vector<unsigned> serviceIds(DecoderRig& rig) {
  std::vector<unsigned> ids;
  for (const auto& s : rig.pin().services) ids.push_back(s->service_id);
  return ids;
}

}  // namespace

// Sections packed back to back, as a filtering capture unit stores them: from the packet in which
// the wanted section starts to the one in which it ends. The run of bytes must stop at the
// pointer_field of a last packet that starts the next section, and a wanted section behind others
// is found by walking section_length.
TEST(Assembly, PackedSectionsYieldTheSectionTheFilterAskedFor) {
  struct Case {
    const char* name;
    TableKind kind;
    Bytes packets;
    std::uint8_t sectionNumber;
    unsigned expectedProgram;  // PMT
    Bytes section;             // the one that must be decoded
    bool storedAsCaptured;     // pointer_field 0 and the wanted section first
    std::function<void(DecoderRig&, const PAT_T&, const PMT_T&)> check;
  };
  // packetizeRun puts 183 bytes of the first copy in packet 0, so packet 1 holds the last 29 bytes
  // and then starts the repetition with pointer_field 29.
  const Bytes pat50 = patOf(50);  // 212 bytes: the second packet holds its end and the repetition
  const Bytes sdt8 = sdtOf(8);    // 519 bytes over three packets
  const Bytes bat0 = bat(1, 0, 1), bat1 = bat(1, 1, 1);
  const Bytes pmtBig = pmtOf(1, 20), pmtSmall = pmtOf(2, 1);
  // Two one-service sections of the same SDT, ids 0x31 and 0x32. Asking for section 1 must yield
  // only 0x32.
  const Bytes sdtSection0 = sdtOf(1, 0x31, 0, 1), sdtSection1 = sdtOf(1, 0x32, 1, 1);
  const std::vector<unsigned> sdt8Ids{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  auto checkSdt8 = [&](DecoderRig& rig, const PAT_T&, const PMT_T&) { EXPECT_EQ(serviceIds(rig), sdt8Ids); };

  const Case cases[] = {
      {"PAT whose last packet starts its repetition", TableKind::PAT,
       packetsOf(packetizeRun({pat50, pat50}, 0), 0, 2), 0, 0, pat50, true,
       [](DecoderRig&, const PAT_T& p, const PMT_T&) {
         // Reading all 50 entries means the decoder took exactly pointer_field bytes from the
         // second packet and stopped where the repetition begins.
         ASSERT_EQ(p.entries.size(), 50u);
         EXPECT_EQ(p.entries[49].program_number, 50);
         EXPECT_EQ(p.entries[49].PID, 0x100 + 49);
       }},
      {"SDT whose last packet starts a BAT", TableKind::SDT, packetizeRun({sdt8, bat1}, 0x11), 0, 0, sdt8, true,
       checkSdt8},
      {"BAT first, SDT behind it", TableKind::SDT, packetizeRun({bat0, sdt8}, 0x11), 0, 0, sdt8, false, checkSdt8},
      {"tail of a section, BAT, SDT, and a BAT in the SDT's last packet", TableKind::SDT,
       packetizeRun({bat0, sdt8, bat1}, 0x11, 7, 20), 0, 0, sdt8, false, checkSdt8},
      {"SDT section 1 behind section 0", TableKind::SDT, packetizeRun({sdtSection0, sdtSection1}, 0x11), 1, 0,
       sdtSection1, false,
       [](DecoderRig& rig, const PAT_T&, const PMT_T&) { EXPECT_EQ(serviceIds(rig), std::vector<unsigned>{0x32}); }},
      {"PMT of the second program in the packet", TableKind::PMT, packetizeRun({pmtSmall, pmtBig}, 0x200), 0, 1,
       pmtBig, false,
       [](DecoderRig&, const PAT_T&, const PMT_T& m) {
         // pmtBig follows the 32-byte pmtSmall in the same packet. Getting program 1 with its
         // video and 20 audios means pmtSmall was skipped by its section_length.
         EXPECT_EQ(m.program_number, 1);
         EXPECT_EQ(m.streamCount, 21);
       }},
      {"PMT whose last packet starts the next PMT", TableKind::PMT,
       packetsOf(packetizeRun({pmtBig, pmtSmall}, 0x200), 0, 2), 0, 1, pmtBig, true,
       [](DecoderRig&, const PAT_T&, const PMT_T& m) {
         EXPECT_EQ(m.program_number, 1);
         ASSERT_EQ(m.streams.size(), 21u);
         EXPECT_EQ(m.streams.back().elementary_PID, 0x101 + 0x20 + 19);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.packets.empty());
    DecoderRig rig;
    rig.pin().sdtLess = true;
    TempDir dir;
    // The channel model lives in a temporary folder that is removed when the iteration ends.
    rig.pin().channelModel = openChannelModel(dir.path());
    PAT_T p;
    SDT_T s;
    PMT_T m;
    // Set directly rather than through runPmt, so pmtSequence keeps the default of PMT_T.
    m.expectedProgramNumber = static_cast<std::uint16_t>(c.expectedProgram);
    const TableRef table = c.kind == TableKind::PAT   ? TableRef(&p)
                           : c.kind == TableKind::SDT ? TableRef(&s)
                                                      : TableRef(&m);
    DecodeResult r = rig.run(c.kind, c.packets, 0, table, c.sectionNumber);
    ASSERT_EQ(r.code, 0u);
    // Every captured packet is counted, including a last one that is mostly another section.
    ASSERT_EQ(r.packetCount * 188u, c.packets.size());
    c.check(rig, p, m);
    const Bytes stored(r.stored().begin(), r.stored().end());
    // True only where the wanted section comes first behind pointer_field 0; otherwise the check
    // below expects the normalised form.
    if (c.storedAsCaptured) {
      EXPECT_EQ(stored, c.packets);
    } else {
      // Normalised: the wanted section right behind a zero pointer_field.
      EXPECT_EQ(stored[1] & 0xC0, 0x40);
      EXPECT_EQ(stored[3], 0x11);
      EXPECT_EQ(stored[4], 0x00);
      // Byte 4 is pointer_field 0, so the wanted section must begin at byte 5 even when it lay
      // behind others in the capture.
      EXPECT_TRUE(std::equal(c.section.begin(), c.section.end(), stored.begin() + 5));
    }
  }
}

// The layouts the cases above rely on, so that a change of the makers cannot quietly turn them
// into single-section captures.
TEST(Assembly, PackedRunsHaveTheLayoutsTheCasesNeed) {
  const Bytes patRun = packetizeRun({patOf(50), patOf(50)}, 0);
  ASSERT_EQ(patRun.size(), 3 * 188u);
  EXPECT_TRUE(unitStartAt(patRun, 1));
  // 212 - 183 = 29 bytes of the first PAT remain for the second packet.
  EXPECT_EQ(patRun[188 + 4], patOf(50).size() - 183);
  const Bytes sdtRun = packetizeRun({sdtOf(8), bat(1, 1, 1)}, 0x11);
  ASSERT_EQ(sdtRun.size(), 3 * 188u);
  EXPECT_TRUE(unitStartAt(sdtRun, 2));
  // The SDT fills 183 bytes in packet 0 and 184 in packet 1, which has no section start. That
  // leaves 519 - 367 = 152 bytes before the BAT in packet 2.
  EXPECT_EQ(sdtRun[2 * 188 + 4], sdtOf(8).size() - 183 - 184);
  const Bytes behind = packetizeRun({bat(1, 0, 1), sdtOf(8), bat(1, 1, 1)}, 0x11, 7, 20);
  ASSERT_EQ(behind.size(), 4 * 188u);
  // The run is 20 tail bytes, a 22-byte BAT, the 519-byte SDT and another BAT. The first
  // pointer_field skips only the tail.
  EXPECT_EQ(behind[4], 20);
  // Packet 2 covers bytes 551..734 of the run, so the second BAT start at byte 561 is not in it
  // and the packet has no unit start.
  EXPECT_FALSE(unitStartAt(behind, 2));
  EXPECT_TRUE(unitStartAt(behind, 3));
  // 241 + 32 bytes: pmtSmall starts at byte 241, which falls in the second packet, so two packets
  // suffice.
  const Bytes pmtRun = packetizeRun({pmtOf(1, 20), pmtOf(2, 1)}, 0x200);
  ASSERT_EQ(pmtRun.size(), 2 * 188u);
  EXPECT_TRUE(unitStartAt(pmtRun, 1));
}

// What the filter asked for is not in the packets, or is damaged: the first section is judged as
// before, and a damaged wanted section still fails its CRC.
TEST(Assembly, PackedSectionsWithoutAGoodWantedSection) {
  // A bit flipped after the CRC was stamped, so the section fails its CRC.
  Bytes damaged = sdtOf(2);
  damaged[20] ^= 0x01;
  struct Case {
    const char* name;
    Bytes packets;
    std::uint32_t code;
  } cases[] = {
      {"only a BAT", packetizeRun({bat()}, 0x11), result::kNotActualSdt},
      {"BAT and an SDT of another transport stream", packetizeRun({bat(), sdt({{1, {}}}, 1, 0x46)}, 0x11),
       result::kNotActualSdt},
      {"BAT and a damaged SDT", packetizeRun({bat(), damaged}, 0x11), result::kBadCrc},
      {"SDT cut short in the packet that starts the next section", [] {
         // The third packet's pointer_field is 152, exactly the SDT bytes left.
         Bytes p = packetizeRun({sdtOf(8), bat()}, 0x11);
         p[2 * 188 + 4] -= 10;  // the pointer_field claims fewer bytes than the section still needs
         return p;
       }(), result::kBadSectionLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderRig rig;
    SDT_T s;
    EXPECT_EQ(rig.runSdt(c.packets, s).code, c.code);
    // Whatever the failure, no service may reach the pin.
    EXPECT_TRUE(rig.pin().services.empty());
  }
}

namespace {

// A packet source that fails on one packet with a module status.
class FailingSource : public PacketSource {
 public:
  FailingSource(Bytes packets, int failAt, std::uint32_t status)
      : packets_(std::move(packets)), failAt_(failAt), status_(status) {}
  // The packet count comes from the status byte passed to decodeTable, not from the size of
  // packets_.
  int packetCount(std::uint8_t status) override { return legacyPacketCount(status); }
  std::uint32_t readPacket(int index, std::span<std::uint8_t, kPacketSize> out) override {
    // Packets before failAt_ are delivered normally, so the test can see how many were kept before
    // the failure.
    if (index == failAt_) return status_;
    std::memcpy(out.data(), packets_.data() + static_cast<std::size_t>(index) * 188, 188);
    return 0;
  }

 private:
  Bytes packets_;
  int failAt_;
  std::uint32_t status_;
};

// Four services with names long enough for two packets; the tests below change or check the second
// packet's counter.
Bytes twoPacketSdt(unsigned firstCc) {
  std::vector<ServiceSpec> services;
  for (unsigned i = 0; i < 4; ++i)
    services.push_back({0x20 + i, serviceDescriptor(0x01, text("Provider of some length"),
                                                    text("Name of some length " + std::to_string(i)))});
  return packetize(sdt(services), 0x11, firstCc);
}

}  // namespace

TEST(DecodeFailures, EveryCodeLeavesTheDamagedPacketsAndNothingDecoded) {
  struct Case {
    const char* name;
    TableKind kind;
    std::function<Bytes()> packets;
    std::uint32_t code;
    std::size_t damagedBytes;
  };
  auto patSection = [] { return pat({{1, 0x100}, {2, 0x200}}); };
  const Case cases[] = {
      {"bad CRC", TableKind::PAT,
       [&] {
         Bytes s = patSection();
         // Byte 9 is inside the first program_number. The CRC is left unstamped, so only the CRC
         // check can catch the change.
         s[9] ^= 0x40;
         return packetize(s, 0);
       },
       result::kBadCrc, 188},
      {"continuity 3 then 5", TableKind::SDT,
       [] {
         Bytes p = twoPacketSdt(3);
         // Payload only with counter 5 after 3, a step of 2. Both packets, 376 bytes, are kept as
         // damaged.
         p[188 + 3] = 0x15;
         return p;
       },
       result::kContinuityError, 376},
      {"SDT other", TableKind::SDT, [] { return packetize(sdt({{1, {}}}, 1, 0x46), 0x11); },
       result::kNotActualSdt, 188},
      {"transport error", TableKind::PAT,
       [&] {
         Bytes p = packetize(patSection(), 0);
         // transport_error_indicator.
         p[1] |= 0x80;
         return p;
       },
       result::kTransportError, 188},
      {"transport error with pointer_field", TableKind::PAT,
       [&] {
         Bytes p = packetize(patSection(), 0, 0, 4);
         p[1] |= 0x80;
         return p;
       },
       result::kTransportError, 188},
      {"section_length over 1021", TableKind::PAT,
       [&] {
         Bytes s = patSection();
         s[1] = 0xB3;
         // Low nibble 3 of byte 1 and byte 2 0xFE give section_length 0x3FE.
         s[2] = 0xFE;  // 1022
         return packetize(s, 0);
       },
       result::kBadSectionLength, 188},
      {"section longer than the packets", TableKind::PAT,
       [&] {
         Bytes s = patSection();
         s[1] = 0xB1;
         s[2] = 0x00;  // 256 bytes, one packet carries 183
         // The CRC is restamped over the original bytes, so only the length check can reject the
         // section.
         restamp(s);
         return packetize(s, 0);
       },
       result::kBadSectionLength, 188},
      {"section too short for a PAT", TableKind::PAT,
       [] {
         Bytes s{0x00, 0xB0, 0x05, 0x00, 0x01, 0xC1, 0x00, 0x00};  // length 5: no room for the CRC
         return packetize(s, 0);
       },
       result::kBadSectionLength, 188},
      {"pointer_field beyond the packet", TableKind::PAT,
       [&] {
         Bytes p = packetize(patSection(), 0);
         // pointer_field 200 exceeds the 183 bytes that follow it.
         p[4] = 200;
         return p;
       },
       result::kBadSectionLength, 188},
      {"nine packets", TableKind::SDT,
       [] {
         Bytes p;
         // Nine one-packet SDTs with counters 0..8, so continuity holds. The expected 1504 damaged
         // bytes are eight packets.
         for (int i = 0; i < 9; ++i) append(p, packetize(sdt({{1, {}}}), 0x11, static_cast<unsigned>(i)));
         return p;
       },
       result::kTooManyPackets, 1504},
      {"no packets", TableKind::PAT, [] { return Bytes(100, 0x47); }, result::kBadSectionLength, 0},
      {"PMT ES_info_length beyond the loop", TableKind::PMT,
       [] {
         Bytes s = pmt(1, 0x100, {{0x02, 0x100, {}}});
         // Bytes 8–11 hold PCR_PID and program_info_length. The first stream entry is type at 12,
         // PID at 13–14 and ES_info_length at 15–16.
         s[12 + 3] = 0xF0;
         s[12 + 4] = 0x40;  // ES_info_length 64 in a loop of 5 bytes
         restamp(s);
         return packetize(s, 0x1000);
       },
       result::kBadDescriptor, 188},
      {"PMT program_info_length beyond the section", TableKind::PMT,
       [] {
         Bytes s = pmt(1, 0x100, {{0x02, 0x100, {}}});
         s[10] = 0xF0;
         // program_info_length 0x030 = 48, but the section ends first.
         s[11] = 0x30;
         restamp(s);
         return packetize(s, 0x1000);
       },
       result::kBadDescriptor, 188},
      {"PMT program descriptor longer than program_info", TableKind::PMT,
       [] {
         Bytes s = pmt(1, 0x100, {{0x02, 0x100, {}}}, Bytes{0x09, 0x04, 0x01, 0x00});
         // The 4-byte program descriptor loop starts at byte 12: tag 0x09, then its length at byte
         // 13.
         s[13] = 0x09;  // the CA descriptor claims 9 bytes of a 4-byte loop
         restamp(s);
         return packetize(s, 0x1000);
       },
       result::kBadDescriptor, 188},
      {"PMT stream descriptor longer than ES_info", TableKind::PMT,
       [] {
         Bytes s = pmt(1, 0x100, {{0x03, 0x101, language("rus")}, {0x02, 0x100, {}}});
         s[12 + 5 + 1] = 0x05;  // the language descriptor claims 5 bytes of a 6-byte loop minus 2
         restamp(s);
         return packetize(s, 0x1000);
       },
       result::kBadDescriptor, 188},
      {"PMT with a truncated stream entry", TableKind::PMT,
       [] {
         Bytes s = pmt(1, 0x100, {{0x02, 0x100, {}}});
         // Inserted before the CRC; raising the low byte of section_length by 2 makes the header
         // cover the extra bytes.
         s.insert(s.end() - 4, {0x03, 0xE1});  // two bytes of a further entry
         s[2] = static_cast<std::uint8_t>(s[2] + 2);
         restamp(s);
         return packetize(s, 0x1000);
       },
       result::kBadDescriptor, 188},
      {"PMT without accepted streams", TableKind::PMT,
       [] { return packetize(pmt(1, 0x100, {{0x05, 0x100, {}}, {0x24, 0x101, {}}}), 0x1000); },
       result::kNoSupportedStreams, 188},
      {"SDT with a service descriptor too short for its names", TableKind::SDT,
       [] { return packetize(sdt({{1, descriptor(0x48, Bytes{0x01, 0x09, 'a'})}}), 0x11); },
       result::kBadDescriptor, 188},
      {"SDT service loop longer than the section", TableKind::SDT,
       [] {
         Bytes s = sdt({{1, serviceDescriptor(1, text("p"), text("n"))}});
         // Byte 14 holds running_status, free_CA_mode and the high nibble of
         // descriptors_loop_length. 0x8F keeps running_status 4 and raises the loop length far
         // past the section.
         s[11 + 3] = 0x8F;  // descriptors_loop_length 0xF0D
         restamp(s);
         return packetize(s, 0x11);
       },
       result::kBadDescriptor, 188},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderRig rig;
    rig.pin().sdtLess = true;  // the PMT cases do not depend on an SDT
    TempDir dir;
    rig.pin().channelModel = openChannelModel(dir.path());
    Bytes packets = c.packets();
    PAT_T p;
    SDT_T s;
    PMT_T m;
    DecodeResult r = c.kind == TableKind::PAT   ? rig.runPat(packets, p)
                     : c.kind == TableKind::SDT ? rig.runSdt(packets, s)
                                                : rig.runPmt(packets, m, 1);
    EXPECT_EQ(r.code, c.code);
    // On failure no decoded table is handed back.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.table));
    EXPECT_EQ(r.tableName, tableKindName(c.kind));
    ASSERT_EQ(rig.decoder.damagedTable().size(), c.damagedBytes);
    // The damaged copy is exactly the packets that the result carries.
    EXPECT_EQ(0, std::memcmp(rig.decoder.damagedTable().data(), r.packets.data(), c.damagedBytes));
    EXPECT_TRUE(rig.pin().programList.empty());
    EXPECT_TRUE(rig.pin().services.empty());
    EXPECT_TRUE(rig.state.allServices.empty());
    EXPECT_TRUE(rig.pin().rates.empty());
    EXPECT_TRUE(rig.pin().scrambledFlags.empty());
    EXPECT_TRUE(rig.rateRequests.empty());
    // No program section may be written to StreamInfo.ini on a failed decode.
    EXPECT_TRUE(ChannelModel(dir.path() / "StreamInfo.ini").programSections().empty());
    // The damaged copy stays until cleared; clearing must empty it.
    rig.decoder.clearDamagedTable();
    EXPECT_TRUE(rig.decoder.damagedTable().empty());
  }
}

TEST(DecodeFailures, ContinuityFifteenToZeroIsAccepted) {
  DecoderRig rig;
  SDT_T s;
  // Counters 15 then 0 wrap around the 4-bit counter, a step of 1.
  Bytes packets = twoPacketSdt(15);
  ASSERT_EQ(packets[3] & 0x0F, 15);
  ASSERT_EQ(packets[188 + 3] & 0x0F, 0);
  EXPECT_EQ(rig.runSdt(packets, s).code, 0u);
  EXPECT_EQ(rig.pin().services.size(), 4u);
}

TEST(DecodeFailures, ModuleStatusDuringTheReadEndsTheCapture) {
  PsiState state;
  // Empty ports: a failed read must not need a log or rate port.
  TableDecoder decoder(state, {});
  FailingSource source(twoPacketSdt(0), 1, result::kReadTimeOut);
  decoder.setPacketSource(&source);
  SDT_T s;
  // Legacy status byte 0x09: captured, two packets.
  DecodeResult r = decoder.decodeTable(TableKind::SDT, 0x09, 2, &s);
  EXPECT_EQ(r.code, result::kReadTimeOut);
  EXPECT_EQ(r.packetCount, 1);
  EXPECT_EQ(decoder.damagedTable().size(), 188u);
}

TEST(DecodeFailures, MisuseIsRefusedWithoutTouchingAnything) {
  DecoderRig rig;
  Bytes packets = packetize(pat({{1, 0x100}}), 0);
  PAT_T p;
  SDT_T s;
  // Inputs 8 and -1 are both refused, so valid inputs are 0 up to below 8.
  EXPECT_EQ(rig.runPat(packets, p, 8).code, result::kBadCall);
  EXPECT_EQ(rig.runPat(packets, p, -1).code, result::kBadCall);
  // A table pointer of the wrong type, and a null pointer of the right type, are refused too.
  EXPECT_EQ(rig.run(TableKind::PAT, packets, 0, &s).code, result::kBadCall);
  EXPECT_EQ(rig.run(TableKind::PAT, packets, 0, static_cast<PAT_T*>(nullptr)).code, result::kBadCall);
  EXPECT_TRUE(rig.pin().programList.empty());
}
