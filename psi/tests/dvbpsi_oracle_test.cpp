// The same captures decoded by libdvbpsi and by decodeTable must agree on programs, PIDs,
// services, names and languages.
#include <gtest/gtest.h>

#include "dvbpsi_oracle.h"
#include "psi/classify.h"
#include "psi/decode_table.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"
#include "psi_test_support.h"
#include "ts_capture.h"

using namespace orv::psi;
using namespace psi_test;

namespace {

Bytes teletextLike() {
  // A private-data stream with an AC-3 language entry, a teletext and a subtitling descriptor.
  Bytes d = language("eng");
  // A teletext descriptor with one five-byte entry, language 'rus'.
  append(d, descriptor(0x56, Bytes{'r', 'u', 's', 0x09, 0x00}));
  // A subtitling descriptor with one eight-byte entry, language 'deu'.
  append(d, descriptor(0x59, Bytes{'d', 'e', 'u', 0x10, 0x00, 0x01, 0x00, 0x01}));
  return d;
}

struct Capture {
  std::string name;
  Bytes pat, sdt;
  std::vector<std::pair<std::uint16_t, Bytes>> pmts;  // program number, packets
};

// Three recorded captures from the fixture folder, then a hand-made one and a packed one; each
// supplies PAT, SDT and per-program PMT packets.
std::vector<Capture> captures() {
  std::vector<Capture> out;
  for (const char* name : {"multi", "many", "cyr"}) {
    TsFile ts(std::filesystem::path(PSI_FIXTURE_DIR) / (std::string(name) + ".ts"));
    // PAT on PID 0 with table id 0, SDT on PID 0x11 with table id 0x42.
    Capture c{name, ts.capture(0, 0), ts.capture(0x11, 0x42), {}};
    auto pat = oraclePat(c.pat);
    if (pat)
      for (auto [number, pid] : pat->programs)
        if (number != 0) c.pmts.emplace_back(number, ts.capture(pid, 2, 0, number));
    out.push_back(std::move(c));
  }
  // Hand-made: pointer_field, multi-packet sections, every kind of stream and descriptor.
  Capture h{"handmade", {}, {}, {}};
  h.pat = packetize(pat({{0, 0x10}, {1, 0x100}, {2, 0x200}, {0x4D2, 0x1FFE}}, 77), 0, 3, 5);
  std::vector<ServiceSpec> services;
  for (unsigned i = 0; i < 9; ++i)
    services.push_back({i + 1, serviceDescriptor(static_cast<std::uint8_t>(i == 8 ? 0x0C : 0x01),
                                                 Bytes{0x01, 0xBF, 0xD5, 0xE0, 0xD2, 0xEB, 0xD9},
                                                 text("A name long enough to need packets " + std::to_string(i))),
                        i % 6, (i & 1) != 0});
  h.sdt = packetize(sdt(services, 0x1234), 0x11, 14, 9);
  Bytes pesDescriptors = teletextLike();
  h.pmts.emplace_back(1, packetize(pmt(1, 0x100,
                                       {{0x02, 0x100, descriptor(0x52, Bytes{1})},
                                        {0x03, 0x101, language("rus")},
                                        {0x04, 0x102, {}},
                                        {0x06, 0x103, pesDescriptors},
                                        {0x05, 0x104, {}},
                                        {0x81, 0x105, descriptor(0x05, text("AC-3"))},
                                        {0x1B, 0x106, {}}},
                                       descriptor(0x09, Bytes{0x0B, 0x00, 0xE1, 0x00})),
                                   0x1000, 2, 1));
  out.push_back(std::move(h));

  // Packed: sections back to back on their PIDs, captured as a filtering device stores them. The
  // PAT's second packet starts its repetition, the SDT starts behind a BAT and its last packet
  // starts the next BAT, the PMTs of three programs share packets on one PID.
  std::vector<PatEntrySpec> programs;
  // Programs 1 to 3 share PMT PID 0x200, so their sections can share packets; programs 4 to 50 get
  // 0x304 to 0x332.
  for (unsigned i = 1; i <= 50; ++i) programs.push_back({i, i <= 3 ? 0x200u : 0x300 + i});
  const Bytes patSection = pat(programs, 78);
  std::vector<ServiceSpec> packedServices = services;
  // Service 2's name is UTF-8 (selector 0x15) and service 3's is ISO/IEC 8859-5 by part number
  // (0x10 0x00 0x05), so both text paths appear inside an SDT.
  packedServices[1].descriptors = serviceDescriptor(0x02, text("P"), Bytes{0x15, 0xD0, 0x9E, 0xD0, 0xB4});
  packedServices[2].descriptors = serviceDescriptor(0x02, text("P"), Bytes{0x10, 0x00, 0x05, 0xBE, 0xD4});
  auto pmtWith = [&](unsigned number, unsigned audios) {
    // Video on 0x400 + number × 0x20 with audio right behind it: program 1 gets video 0x420 and 20
    // audio streams on 0x421 to 0x434.
    std::vector<StreamSpec> streams{{0x02, 0x400 + number * 0x20, {}}};
    for (unsigned a = 0; a < audios; ++a) streams.push_back({0x03, 0x401 + number * 0x20 + a, language("deu")});
    return pmt(number, 0x400 + number * 0x20, streams);
  };
  // The PAT section twice in a row, so its repetition starts in the packet that ends the first
  // copy.
  Bytes packed = packetizeRun({patSection, patSection}, 0, 4);
  append(packed, packetizeRun({bat(5, 0, 1), sdt(packedServices, 0x4321), bat(5, 1, 1)}, 0x11, 9));
  append(packed, packetizeRun({pmtWith(2, 1), pmtWith(1, 20), pmtWith(3, 2)}, 0x200, 12));
  TsFile ts(packed);
  Capture k{"packed", ts.capture(0, 0), ts.capture(0x11, 0x42), {}};
  // All three PMTs come from the one shared PID, told apart by program number.
  for (unsigned number : {1u, 2u, 3u}) k.pmts.emplace_back(number, ts.capture(0x200, 2, 0, number));
  out.push_back(std::move(k));
  return out;
}

}  // namespace

TEST(DvbpsiOracle, PatSdtAndPmtAgree) {
  for (const Capture& c : captures()) {
    SCOPED_TRACE(c.name);
    // A fresh rig per capture; the SDT's services are in place when that capture's PMTs are
    // decoded.
    DecoderRig rig;
    // PAT.
    auto opat = oraclePat(c.pat);
    ASSERT_TRUE(opat.has_value());
    PAT_T p;
    ASSERT_EQ(rig.runPat(c.pat, p).code, 0u);
    EXPECT_EQ(p.transport_stream_id, opat->tsid);
    ASSERT_EQ(p.entries.size(), opat->programs.size());
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
      EXPECT_EQ(p.entries[i].program_number, opat->programs[i].first);
      EXPECT_EQ(p.entries[i].PID, opat->programs[i].second);
    }
    // SDT.
    auto osdt = oracleSdt(c.sdt);
    ASSERT_TRUE(osdt.has_value());
    SDT_T s;
    ASSERT_EQ(rig.runSdt(c.sdt, s).code, 0u);
    // The decoder stores an original_network_id of 0xFFFF as 0x00AC; any other value must match.
    EXPECT_EQ(s.original_network_id, osdt->onid == 0xFFFF ? 0x00AC : osdt->onid);
    const auto& services = rig.pin().services;
    ASSERT_EQ(services.size(), osdt->services.size());
    for (std::size_t i = 0; i < services.size(); ++i) {
      const OracleService& o = osdt->services[i];
      EXPECT_EQ(services[i]->service_id, o.id);
      EXPECT_EQ(services[i]->free_CA, o.freeCa ? 1 : 0);
      // Running status 1 and 5 make a service inactive, every other value active.
      EXPECT_EQ(services[i]->active, (o.runningStatus == 1 || o.runningStatus == 5) ? 0 : 1);
      auto convert = [](const std::string& raw) {
        // Both sides go through dvbTextToWindows, so a mismatch points at descriptor parsing
        // rather than text conversion.
        return dvbTextToWindows(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
      };
      EXPECT_EQ(services[i]->providerName, convert(o.provider));
      EXPECT_EQ(services[i]->serviceName, convert(o.name));
      // Every service in these captures carries a service descriptor.
      ASSERT_TRUE(o.serviceType.has_value());
      EXPECT_EQ(services[i]->serviceClass, std::string(serviceClassOf(*o.serviceType)));
    }
    // PMTs: the accepted streams are libdvbpsi's streams of the classes taken over.
    for (const auto& [number, packets] : c.pmts) {
      SCOPED_TRACE(number);
      auto opmt = oraclePmt(packets, number);
      ASSERT_TRUE(opmt.has_value());
      PMT_T m;
      DecodeResult r = rig.runPmt(packets, m, number);
      ASSERT_EQ(r.code, 0u);
      EXPECT_EQ(m.program_number, opmt->programNumber);
      EXPECT_EQ(m.PCR_PID, opmt->pcrPid);
      EXPECT_EQ(m.programDescriptorCount, opmt->descriptors.size());
      std::vector<std::pair<int, int>> ours, theirs;
      for (const ElementaryStream& es : m.streams) ours.emplace_back(es.stream_type, es.elementary_PID);
      for (const OracleStream& es : opmt->streams)
        if (streamClassOf(es.type) != StreamClass::None) theirs.emplace_back(es.type, es.pid);
      EXPECT_EQ(ours, theirs);
      // Audio languages as written to the channel model.
      const orv::IniFile& ini = rig.pin().channelModel.ini();
      // a numbers the audio streams from 1 in PMT order, as the AUDIO_PID_ keys do.
      int a = 0;
      for (const OracleStream& es : opmt->streams) {
        if (streamClassOf(es.type) != StreamClass::Audio) continue;
        std::string lang = "no";
        for (const OracleDescriptor& d : es.descriptors)
          if (d.tag == 0x0A && d.data.size() >= 3) {
            lang.assign(d.data.begin(), d.data.begin() + 3);
            break;
          }
        ++a;
        EXPECT_EQ(ini.readString(hex4(number), "AUDIO_PID_" + std::to_string(a), ""), hex4(es.pid) + ";" + lang);
      }
      // COUNT_AUDI must equal the number of audio streams in the PMT.
      EXPECT_EQ(ini.readInteger(hex4(number), "COUNT_AUDI", -1), a);
    }
  }
}
