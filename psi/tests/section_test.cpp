// Packets to section: continuity, pointer_field normalisation, header checks, and every failure
// code of decodeTable with what it leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "psi/decode_table.h"
#include "psi/hex4.h"
#include "psi_test_support.h"

using namespace orv::psi;
using namespace psi_test;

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
  Bytes packets = packetize(section, 0, 9, 3);
  packets[1] |= 0x20;  // transport_priority, cleared by the normalisation
  DecoderRig rig;
  PAT_T table;
  DecodeResult r = rig.runPat(packets, table);
  ASSERT_EQ(r.code, 0u);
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
  ASSERT_EQ(packets.size(), 3 * 188u);
  DecoderRig rig;
  SDT_T table;
  DecodeResult r = rig.runSdt(packets, table);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.packetCount, 3);
  EXPECT_EQ(r.length, 3 * 188u);
  EXPECT_EQ(0, std::memcmp(r.packets.data() + 5, section.data(), section.size()));
  EXPECT_EQ(table.serviceCount, 8u);
  ASSERT_EQ(rig.pin().services.size(), 8u);
  EXPECT_EQ(rig.pin().services[7]->serviceName, "Service with a long name 7");
}

TEST(Assembly, PacketsWithPointerFieldZeroAreStoredAsCaptured) {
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
  Bytes packet{0x47, 0x40, 0x00, 0x30, 0x02, 0x00, 0xFF, 0x00};
  append(packet, section);
  packet.resize(188, 0xFF);
  DecoderRig rig;
  PAT_T table;
  DecodeResult r = rig.runPat(packet, table);
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0].program_number, 7);
  EXPECT_EQ(r.packets[3], 0x11);
  EXPECT_EQ(r.packets[5], 0x00);  // table_id of the PAT at offset 5
}

namespace {

// A packet source that fails on one packet with a module status.
class FailingSource : public PacketSource {
 public:
  FailingSource(Bytes packets, int failAt, std::uint32_t status)
      : packets_(std::move(packets)), failAt_(failAt), status_(status) {}
  int packetCount(std::uint8_t status) override { return legacyPacketCount(status); }
  std::uint32_t readPacket(int index, std::span<std::uint8_t, kPacketSize> out) override {
    if (index == failAt_) return status_;
    std::memcpy(out.data(), packets_.data() + static_cast<std::size_t>(index) * 188, 188);
    return 0;
  }

 private:
  Bytes packets_;
  int failAt_;
  std::uint32_t status_;
};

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
         s[9] ^= 0x40;
         return packetize(s, 0);
       },
       result::kBadCrc, 188},
      {"continuity 3 then 5", TableKind::SDT,
       [] {
         Bytes p = twoPacketSdt(3);
         p[188 + 3] = 0x15;
         return p;
       },
       result::kContinuityError, 376},
      {"SDT other", TableKind::SDT, [] { return packetize(sdt({{1, {}}}, 1, 0x46), 0x11); },
       result::kNotActualSdt, 188},
      {"transport error", TableKind::PAT,
       [&] {
         Bytes p = packetize(patSection(), 0);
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
         s[2] = 0xFE;  // 1022
         return packetize(s, 0);
       },
       result::kBadSectionLength, 188},
      {"section longer than the packets", TableKind::PAT,
       [&] {
         Bytes s = patSection();
         s[1] = 0xB1;
         s[2] = 0x00;  // 256 bytes, one packet carries 183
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
         p[4] = 200;
         return p;
       },
       result::kBadSectionLength, 188},
      {"nine packets", TableKind::SDT,
       [] {
         Bytes p;
         for (int i = 0; i < 9; ++i) append(p, packetize(sdt({{1, {}}}), 0x11, static_cast<unsigned>(i)));
         return p;
       },
       result::kTooManyPackets, 1504},
      {"no packets", TableKind::PAT, [] { return Bytes(100, 0x47); }, result::kBadSectionLength, 0},
      {"PMT ES_info_length beyond the loop", TableKind::PMT,
       [] {
         Bytes s = pmt(1, 0x100, {{0x02, 0x100, {}}});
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
         s[11] = 0x30;
         restamp(s);
         return packetize(s, 0x1000);
       },
       result::kBadDescriptor, 188},
      {"PMT program descriptor longer than program_info", TableKind::PMT,
       [] {
         Bytes s = pmt(1, 0x100, {{0x02, 0x100, {}}}, Bytes{0x09, 0x04, 0x01, 0x00});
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
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.table));
    EXPECT_EQ(r.tableName, tableKindName(c.kind));
    ASSERT_EQ(rig.decoder.damagedTable().size(), c.damagedBytes);
    EXPECT_EQ(0, std::memcmp(rig.decoder.damagedTable().data(), r.packets.data(), c.damagedBytes));
    EXPECT_TRUE(rig.pin().programList.empty());
    EXPECT_TRUE(rig.pin().services.empty());
    EXPECT_TRUE(rig.state.allServices.empty());
    EXPECT_TRUE(rig.pin().rates.empty());
    EXPECT_TRUE(rig.pin().scrambledFlags.empty());
    EXPECT_TRUE(rig.rateRequests.empty());
    EXPECT_TRUE(ChannelModel(dir.path() / "StreamInfo.ini").programSections().empty());
    rig.decoder.clearDamagedTable();
    EXPECT_TRUE(rig.decoder.damagedTable().empty());
  }
}

TEST(DecodeFailures, ContinuityFifteenToZeroIsAccepted) {
  DecoderRig rig;
  SDT_T s;
  Bytes packets = twoPacketSdt(15);
  ASSERT_EQ(packets[3] & 0x0F, 15);
  ASSERT_EQ(packets[188 + 3] & 0x0F, 0);
  EXPECT_EQ(rig.runSdt(packets, s).code, 0u);
  EXPECT_EQ(rig.pin().services.size(), 4u);
}

TEST(DecodeFailures, ModuleStatusDuringTheReadEndsTheCapture) {
  PsiState state;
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
  EXPECT_EQ(rig.runPat(packets, p, 8).code, result::kBadCall);
  EXPECT_EQ(rig.runPat(packets, p, -1).code, result::kBadCall);
  EXPECT_EQ(rig.run(TableKind::PAT, packets, 0, &s).code, result::kBadCall);
  EXPECT_EQ(rig.run(TableKind::PAT, packets, 0, static_cast<PAT_T*>(nullptr)).code, result::kBadCall);
  EXPECT_TRUE(rig.pin().programList.empty());
}
