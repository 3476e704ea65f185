// The generated NIT against EN 300 468 written out by hand, against libdvbpsi's decoder, and
// the BCD coding of the cable delivery values.
#include "output/nit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psi/tests/dvbpsi_si_oracle.h"

using namespace orv::output;
using orv::Bytes;
using orv::OutputChannelParameters;
using psi_test::DvbpsiDescriptor;
using psi_test::SiDescriptor;

namespace {

// CRC-32/MPEG-2 bit by bit, apart from the table-driven one the builder uses.
std::uint32_t bitwiseCrc(const std::uint8_t* p, std::size_t n) {
  // MSB first, initial value 0xFFFFFFFF and no final inversion: each input bit is compared with
  // the register's top bit, and when they differ the shifted register is XORed with the polynomial
  // 0x04C11DB7.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((p[i] >> bit) & 1) != ((crc >> 31) & 1);
      crc = (crc << 1) ^ (in ? 0x04C11DB7u : 0u);
    }
  return crc;
}

// Appends the CRC high byte first, as the section's CRC_32 field stores it; running bitwiseCrc
// over the result then gives 0, which the libdvbpsi test checks.
Bytes withCrc(Bytes s) {
  const std::uint32_t crc = bitwiseCrc(s.data(), s.size());
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return s;
}

// The NIT of an input folder as EN 300 468 5.2.1 lays it out: network "Word_OrvTV", one
// transport stream 0x0070 of network 0x00D2, an empty service list, and the cable delivery of
// 36.15 MHz, RS(204/188), 64-QAM, 6.75 Msymbol/s.
Bytes expectedDefaultSection() {
  // 46 counts the bytes after the three header bytes: 42 of body plus the 4-byte CRC, so the whole
  // section is 49 bytes, the base the packet test adds 3 bytes per service to;
  // transport_descriptors_length 15 is 2 for the empty service list plus 13 for the cable
  // delivery.
  Bytes s = {0x40, 0xF0, 0x2E,  // table_id; section_length 46
             0x00, 0xD2,        // network_id
             0xC1, 0x00, 0x00,  // version 0, current; section 0 of 0
             0xF0, 0x0C,        // network_descriptors_length 12
             0x40, 0x0A, 'W', 'o', 'r', 'd', '_', 'O', 'r', 'v', 'T', 'V',
             0xF0, 0x15,        // transport_stream_loop_length 21
             0x00, 0x70, 0x00, 0xD2,
             0xF0, 0x0F,        // transport_descriptors_length 15
             0x41, 0x00,        // service_list_descriptor, no services
             0x44, 0x0B, 0x00, 0x36, 0x15, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x67, 0x50, 0x00};
  return withCrc(s);
}

// Service ids run up from 0x0A00, and every third service, starting with the first, gets type 2
// and the others type 1, so the decoded list can be matched entry by entry.
std::vector<NitService> services(std::size_t n) {
  std::vector<NitService> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({static_cast<std::uint16_t>(0x0A00 + i), static_cast<std::uint8_t>(i % 3 == 0 ? 2 : 1)});
  return out;
}

// Returns the first descriptor with the tag, or nullptr, so the default test does not depend on
// the descriptors' order.
const SiDescriptor* findTag(const std::vector<SiDescriptor>& list, std::uint8_t tag) {
  for (const auto& d : list)
    if (d.tag == tag) return &d;
  return nullptr;
}

}  // namespace

TEST(Nit, DefaultNitIsTheLayoutOfTheStandardByteForByte) {
  // An empty NitContent gives the default network, transport stream and cable delivery, which must
  // match the hand-built section byte for byte, CRC included.
  const BuiltNit nit = buildNit(NitContent{});
  ASSERT_EQ(nit.status, NitStatus::Ok);
  EXPECT_EQ(nit.section, expectedDefaultSection());

  // One packet on PID 0x0010: header, pointer_field, the section, 0xFF to the end.
  ASSERT_EQ(nit.packets.size(), 188u);
  // Sync byte, then PID 0x0010 with payload_unit_start set, payload only with continuity counter
  // 0, then pointer_field 0, so the section starts at byte 5.
  const Bytes head = {0x47, 0x40, 0x10, 0x10, 0x00};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), nit.packets.begin()));
  EXPECT_TRUE(std::equal(nit.section.begin(), nit.section.end(), nit.packets.begin() + 5));
  for (std::size_t i = 5 + nit.section.size(); i < 188; ++i) ASSERT_EQ(nit.packets[i], 0xFF) << i;
}

TEST(Nit, LibdvbpsiReadsNameServiceListAndCableDelivery) {
  NitContent content;
  content.services = {{0x0A00, 0x01}, {0x0A01, 0x02}, {0x0800, 0x01}};
  content.delivery = cableDeliveryFor(OutputChannelParameters{6875, 5});
  const BuiltNit nit = buildNit(content);
  ASSERT_EQ(nit.status, NitStatus::Ok);
  // The CRC over the section with its CRC_32 included comes out 0 only if the stored CRC is the
  // one the bitwise routine computes over the bytes before it.
  EXPECT_EQ(bitwiseCrc(nit.section.data(), nit.section.size()), 0u);

  auto o = psi_test::oracleNit(nit.packets);
  ASSERT_TRUE(o) << "libdvbpsi refused the section";
  EXPECT_EQ(o->tableId, 0x40);
  EXPECT_EQ(o->networkId, 0x00D2);
  EXPECT_EQ(o->version, 0);
  EXPECT_TRUE(o->currentNext);

  ASSERT_EQ(o->descriptors.size(), 1u);
  DvbpsiDescriptor nameDescriptor(o->descriptors[0]);
  dvbpsi_network_name_dr_t* name = dvbpsi_DecodeNetworkNameDr(nameDescriptor.get());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->i_name_byte), name->i_name_length), "Word_OrvTV");

  ASSERT_EQ(o->streams.size(), 1u);
  EXPECT_EQ(o->streams[0].tsid, 0x0070);
  EXPECT_EQ(o->streams[0].onid, 0x00D2);
  ASSERT_EQ(o->streams[0].descriptors.size(), 2u);
  // With three services: service_list_descriptor length 9, the transport descriptors 24 bytes.
  EXPECT_EQ(o->streams[0].descriptors[0].data.size(), 9u);
  // Bytes 28 and 29 are the transport_descriptors_length field: 24 is 2 + 9 for the three-service
  // list plus 2 + 11 for the cable delivery.
  EXPECT_EQ(nit.section[28], 0xF0);
  EXPECT_EQ(nit.section[29], 24);

  DvbpsiDescriptor listDescriptor(o->streams[0].descriptors[0]);
  dvbpsi_service_list_dr_t* list = dvbpsi_DecodeServiceListDr(listDescriptor.get());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->i_service_count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->i_service[i].i_service_id, content.services[static_cast<std::size_t>(i)].service_id);
    EXPECT_EQ(list->i_service[i].i_service_type, content.services[static_cast<std::size_t>(i)].service_type);
  }

  DvbpsiDescriptor cableDescriptor(o->streams[0].descriptors[1]);
  dvbpsi_cable_deliv_sys_dr_t* cable = dvbpsi_DecodeCableDelivSysDr(cableDescriptor.get());
  ASSERT_NE(cable, nullptr);
  // libdvbpsi hands over the coded fields: BCD digits, read here as EN 300 468 reads them.
  EXPECT_EQ(cable->i_frequency, 0x00361500u);    // 0036.1500 MHz
  EXPECT_EQ(cable->i_symbol_rate, 0x0068750u);   // 006.8750 Msymbol/s, the module's 6875 ksym/s
  EXPECT_EQ(cable->i_modulation, 5);             // 256-QAM, the module's class 5
  EXPECT_EQ(cable->i_fec_outer, 2);              // RS(204/188)
  EXPECT_EQ(cable->i_fec_inner, 0);              // not defined
}

TEST(Nit, DefaultDeliveryAsLibdvbpsiDecodesIt) {
  // With no services the service_list_descriptor is still written, with an empty body, and the
  // cable delivery follows it.
  auto o = psi_test::oracleNit(buildNit(NitContent{}).packets);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->streams.size(), 1u);
  const SiDescriptor* list = findTag(o->streams[0].descriptors, 0x41);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->data.empty());
  const SiDescriptor* d = findTag(o->streams[0].descriptors, 0x44);
  ASSERT_NE(d, nullptr);
  DvbpsiDescriptor cableDescriptor(*d);
  dvbpsi_cable_deliv_sys_dr_t* cable = dvbpsi_DecodeCableDelivSysDr(cableDescriptor.get());
  ASSERT_NE(cable, nullptr);
  EXPECT_EQ(cable->i_frequency, 0x00361500u);   // 36.15 MHz, not the binary 36150000 (0x0227A0F0)
  EXPECT_EQ(cable->i_symbol_rate, 0x0067500u);  // 6.75 Msymbol/s, not the binary 67500 (0x107AC)
  EXPECT_EQ(cable->i_modulation, 3);
  EXPECT_EQ(cable->i_fec_outer, 2);
  EXPECT_EQ(cable->i_fec_inner, 0);
}

struct DeliveryCase {
  const char* name;
  CableDelivery delivery;
  Bytes body;  // the 11 bytes after tag and length
};
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class CableDeliveryCoding : public testing::TestWithParam<DeliveryCase> {};

// After tag 0x44 and length 11 the body holds the frequency as 8 BCD digits of 100 Hz, 0xFF, 0xF
// with FEC_outer, the modulation, then 7 BCD digits of 100 symbol/s sharing the last byte with
// FEC_inner; 36,150,000 Hz is 361,500 steps, coded 00 36 15 00.
TEST_P(CableDeliveryCoding, BcdFrequencyAndSymbolRate) {
  const auto& c = GetParam();
  auto d = cableDeliveryDescriptor(c.delivery);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0], 0x44);
  EXPECT_EQ((*d)[1], 11);
  EXPECT_EQ(Bytes(d->begin() + 2, d->end()), c.body);
}

// Values round to the nearest step: 999,999,949 Hz stays at 9,999,999 steps while 999,999,950
// reaches 10,000,000 and fills the first digit; 4,294,967,295 Hz is 42,949,672.95 steps, coded
// 42949673; 6,750,050 symbol/s is 67,500.5 steps, rounded up to 67,501.
INSTANTIATE_TEST_SUITE_P(
    Nit, CableDeliveryCoding,
    testing::Values(
        DeliveryCase{"Default", kDefaultCableDelivery,
                     {0x00, 0x36, 0x15, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x67, 0x50, 0x00}},
        DeliveryCase{"Module6875Qam256", {36'150'000, 2, 5, 6'875'000, 0},
                     {0x00, 0x36, 0x15, 0x00, 0xFF, 0xF2, 0x05, 0x00, 0x68, 0x75, 0x00}},
        DeliveryCase{"UhfChannelWithFecInner", {474'000'000, 2, 3, 6'900'000, 3},
                     {0x04, 0x74, 0x00, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x69, 0x00, 0x03}},
        DeliveryCase{"JustBelowAGigahertz", {999'999'949, 1, 1, 27'500'000, 15},
                     {0x09, 0x99, 0x99, 0x99, 0xFF, 0xF1, 0x01, 0x02, 0x75, 0x00, 0x0F}},
        DeliveryCase{"GigahertzTakesTheFirstDigit", {999'999'950, 2, 3, 6'750'000, 0},
                     {0x10, 0x00, 0x00, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x67, 0x50, 0x00}},
        DeliveryCase{"HighestFrequencyAHertzCountHolds", {4'294'967'295, 2, 3, 6'750'000, 0},
                     {0x42, 0x94, 0x96, 0x73, 0xFF, 0xF2, 0x03, 0x00, 0x67, 0x50, 0x00}},
        DeliveryCase{"BelowHalfAStepRoundsDown", {36'150'049, 2, 3, 6'750'049, 0},
                     {0x00, 0x36, 0x15, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x67, 0x50, 0x00}},
        DeliveryCase{"HalfAStepRoundsUp", {36'150'050, 2, 3, 6'750'050, 0},
                     {0x00, 0x36, 0x15, 0x01, 0xFF, 0xF2, 0x03, 0x00, 0x67, 0x50, 0x10}},
        DeliveryCase{"LargestSymbolRate", {36'150'000, 2, 3, 999'999'900, 0},
                     {0x00, 0x36, 0x15, 0x00, 0xFF, 0xF2, 0x03, 0x99, 0x99, 0x99, 0x90}}),
    [](const testing::TestParamInfo<DeliveryCase>& i) { return std::string(i.param.name); });

TEST(Nit, DeliveryWithoutACodeIsRefusedNotWrapped) {
  // Each refused value needs more than its field holds: eight symbol-rate digits where there are
  // seven, and FEC_outer 16 or FEC_inner 0x10 past a four-bit field.
  CableDelivery tooFast = kDefaultCableDelivery;
  tooFast.symbolRate = 999'999'950;  // rounds to 10,000,000 steps: eight digits
  EXPECT_FALSE(cableDeliveryDescriptor(tooFast));
  CableDelivery badOuter = kDefaultCableDelivery;
  badOuter.FEC_outer = 16;
  EXPECT_FALSE(cableDeliveryDescriptor(badOuter));
  CableDelivery badInner = kDefaultCableDelivery;
  badInner.FEC_inner = 0x10;
  EXPECT_FALSE(cableDeliveryDescriptor(badInner));

  NitContent content;
  content.delivery = tooFast;
  // buildNit reports the uncodable delivery as DeliveryNotCodable and returns neither section nor
  // packets.
  const BuiltNit nit = buildNit(content);
  EXPECT_EQ(nit.status, NitStatus::DeliveryNotCodable);
  EXPECT_TRUE(nit.section.empty());
  EXPECT_TRUE(nit.packets.empty());
}

TEST(Nit, ParseReadsTheBcdBack) {
  // The body codes 474 MHz (04 74 00 00 in 100 Hz steps), FEC_outer 2, modulation 5, 6.875
  // Msymbol/s and FEC_inner 3.
  const Bytes body = {0x04, 0x74, 0x00, 0x00, 0xFF, 0xF2, 0x05, 0x00, 0x68, 0x75, 0x03};
  auto d = parseCableDelivery(body);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->frequencyHz, 474'000'000u);
  EXPECT_EQ(d->FEC_outer, 2);
  EXPECT_EQ(d->modulation, 5);
  EXPECT_EQ(d->symbolRate, 6'875'000u);
  EXPECT_EQ(d->FEC_inner, 3);

  // Whatever the builder writes reads back as the same values.
  for (const CableDelivery& c : {kDefaultCableDelivery, CableDelivery{858'000'000, 2, 4, 6'900'000, 0}}) {
    // Round trip: parsing the 11 bytes after the written descriptor's tag and length must return a
    // value equal to the one written.
    auto written = cableDeliveryDescriptor(c);
    ASSERT_TRUE(written);
    EXPECT_EQ(parseCableDelivery(orv::ByteView(written->data() + 2, 11)), c);
  }

  Bytes notBcd = body;
  notBcd[1] = 0x7A;  // a nibble of 10 is no decimal digit
  EXPECT_FALSE(parseCableDelivery(notBcd));
  Bytes badSymbolRate = body;
  badSymbolRate[8] = 0xF5;
  EXPECT_FALSE(parseCableDelivery(badSymbolRate));
  // Ten bytes are one short of the fixed 11-byte body, so parsing fails on length just as it fails
  // on a non-decimal nibble such as the F in 0xF5.
  EXPECT_FALSE(parseCableDelivery(orv::ByteView(body.data(), 10)));
}

struct ModuleCase {
  const char* name;
  OutputChannelParameters output;
  std::uint32_t symbolRate;
  std::uint8_t modulation;
};
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

class DeliveryOfAModule : public testing::TestWithParam<ModuleCase> {};

TEST_P(DeliveryOfAModule, CableOutputsAnnounceTheirOwnChannel) {
  const auto& c = GetParam();
  // Frequency, FEC_outer and FEC_inner keep their defaults in every case; only the symbol rate,
  // given in ksym/s and multiplied by 1,000, and the modulation class follow the module.
  const CableDelivery d = cableDeliveryFor(c.output);
  EXPECT_EQ(d.symbolRate, c.symbolRate);
  EXPECT_EQ(d.modulation, c.modulation);
  EXPECT_EQ(d.frequencyHz, 36'150'000u);
  EXPECT_EQ(d.FEC_outer, fec_outer::kRs204_188);
  EXPECT_EQ(d.FEC_inner, fec_inner::kNotDefined);
}

// Symbol rate 0xFFFF marks an output that is not cable, which keeps both defaults whatever its
// class; rate 0 keeps only the default rate, and classes 0 and 9 keep only the default modulation.
INSTANTIATE_TEST_SUITE_P(
    Nit, DeliveryOfAModule,
    testing::Values(ModuleCase{"NotACableOutput", {0xFFFF, 3}, 6'750'000, 3},
                    ModuleCase{"NotACableOutputWithAnotherClass", {0xFFFF, 5}, 6'750'000, 3},
                    ModuleCase{"Cable6875Qam64", {6875, 3}, 6'875'000, 3},
                    ModuleCase{"Cable6900Qam16", {6900, 1}, 6'900'000, 1},
                    ModuleCase{"Cable6952Qam256", {6952, 5}, 6'952'000, 5},
                    ModuleCase{"NoSymbolRateKeepsTheDefaultRate", {0, 4}, 6'750'000, 4},
                    ModuleCase{"UnknownClassKeepsTheDefaultModulation", {6875, 9}, 6'875'000, 3},
                    ModuleCase{"ClassZeroKeepsTheDefaultModulation", {6875, 0}, 6'875'000, 3}),
    [](const testing::TestParamInfo<ModuleCase>& i) { return std::string(i.param.name); });

TEST(Nit, LongServiceListsContinueInFurtherDescriptors) {
  NitContent content;
  // With 100 services the list is split into descriptors of at most 83 entries of 3 bytes each,
  // here 83 and 17, and the cable delivery stays last.
  content.services = services(100);
  const BuiltNit nit = buildNit(content);
  ASSERT_EQ(nit.status, NitStatus::Ok);
  auto o = psi_test::oracleNit(nit.packets);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->streams.size(), 1u);
  const auto& ds = o->streams[0].descriptors;
  ASSERT_EQ(ds.size(), 3u);  // 83 + 17 services, then the delivery
  EXPECT_EQ(ds[0].tag, 0x41);
  EXPECT_EQ(ds[0].data.size(), 83u * 3);
  EXPECT_EQ(ds[1].tag, 0x41);
  EXPECT_EQ(ds[1].data.size(), 17u * 3);
  EXPECT_EQ(ds[2].tag, 0x44);

  // Reading ids and types across both descriptors in order shows that the split keeps the
  // services' sequence, with none lost or repeated.
  std::vector<std::pair<int, int>> seen;
  for (int k = 0; k < 2; ++k) {
    DvbpsiDescriptor d(ds[static_cast<std::size_t>(k)]);
    dvbpsi_service_list_dr_t* list = dvbpsi_DecodeServiceListDr(d.get());
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->i_service_count; ++i)
      seen.emplace_back(list->i_service[i].i_service_id, list->i_service[i].i_service_type);
  }
  ASSERT_EQ(seen.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(seen[i].first, content.services[i].service_id);
    EXPECT_EQ(seen[i].second, content.services[i].service_type);
  }
}

TEST(Nit, PacketsFollowTheSectionLength) {
  // 49 bytes of section plus 3 per service: 44 services fill one packet, 45 need a second.
  for (std::size_t n : {std::size_t{44}, std::size_t{45}}) {
    NitContent content;
    content.services = services(n);
    const BuiltNit nit = buildNit(content);
    ASSERT_EQ(nit.status, NitStatus::Ok);
    // One packet carries 188 − 4 header bytes − 1 pointer_field = 183 section bytes: 44 services
    // make 49 + 132 = 181 bytes and fit, 45 make 184 and put one byte in a second packet.
    EXPECT_EQ(nit.section.size(), 49 + 3 * n);
    EXPECT_EQ(nit.packets.size(), n == 44 ? 188u : 376u);
    if (n == 45) {
      const Bytes second = {0x47, 0x00, 0x10, 0x11};  // no payload_unit_start, counter 1
      EXPECT_TRUE(std::equal(second.begin(), second.end(), nit.packets.begin() + 188));
      // The second packet's payload begins with section byte 183, the first byte the first packet
      // could not hold.
      EXPECT_EQ(nit.packets[188 + 4], nit.section[183]);  // the section goes on without a pointer_field
    }
    auto o = psi_test::oracleNit(nit.packets);
    ASSERT_TRUE(o) << n;
  }
}

TEST(Nit, RefusesWhatOneSectionCannotHold) {
  // 323 services in four list descriptors make exactly 1,024 bytes; one more does not fit.
  // (libdvbpsi reads the full section too, though only list descriptors of up to 83 entries.)
  NitContent fits;
  // Four list descriptors of 83, 83, 83 and 74 services: 49 bytes with one descriptor header, plus
  // three more 2-byte headers, plus 3 × 323 = 969 makes 1,024; a 324th service makes 1,027.
  fits.services = services(323);
  const BuiltNit full = buildNit(fits);
  ASSERT_EQ(full.status, NitStatus::Ok);
  EXPECT_EQ(full.section.size(), 1024u);
  EXPECT_TRUE(psi_test::oracleNit(full.packets));

  NitContent over;
  over.services = services(324);
  const BuiltNit refused = buildNit(over);
  EXPECT_EQ(refused.status, NitStatus::SectionTooLong);
  EXPECT_TRUE(refused.section.empty());
  EXPECT_TRUE(refused.packets.empty());

  NitContent longName;
  // The network name fills one descriptor whose length field is a single byte, so 255 characters
  // are accepted and 256 give NameTooLong.
  longName.networkName.assign(255, 'N');
  EXPECT_EQ(buildNit(longName).status, NitStatus::Ok);
  longName.networkName.push_back('N');
  EXPECT_EQ(buildNit(longName).status, NitStatus::NameTooLong);
}
