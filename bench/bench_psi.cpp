// Section decoding against libdvbpsi: the same PAT, SDT and PMT packets through decodeTable's
// section parsing (assembly, header checks with CRC-32, table parse) and through libdvbpsi's
// packet decoders. Also the whole decodeTable with the scan state and an in-memory channel model.
#include <benchmark/benchmark.h>

#include <cstring>

#include "psi/decode_table.h"
#include "psi/tests/dvbpsi_oracle.h"
#include "psi/tests/psi_test_support.h"

using namespace orv::psi;
using namespace psi_test;

namespace {

// Two versions of each table, so that libdvbpsi (which skips a version it has already decoded)
// decodes every push.
struct Tables {
  // Index 0 holds version 0 and index 1 holds version 1 of each table, already split into
  // transport packets.
  Bytes pat[2], sdt[2], pmt[2];
};

// Byte 5 carries version_number in bits 1 to 5; the mask 0xC1 keeps the reserved bits and
// current_next_indicator. Example: with byte 0xC1 and version 1, (0xC1 & 0xC1) | (1 << 1) = 0xC3.
// restamp runs afterwards because the section's CRC-32 covers this byte.
Bytes withVersion(Bytes section, unsigned version) {
  section[5] = static_cast<std::uint8_t>((section[5] & 0xC1) | ((version & 0x1F) << 1));
  restamp(section);
  return section;
}

// Built once, on the first call, so table construction never falls inside a timed loop.
const Tables& tables() {
  static const Tables t = [] {
    Tables x;
    // Program 0 points to the network PID; programs 1 to 8 follow with PMT PIDs 0x1001 to 0x1008.
    std::vector<PatEntrySpec> programs{{0, 0x10}};
    std::vector<ServiceSpec> services;
    for (unsigned i = 1; i <= 8; ++i) {
      programs.push_back({i, 0x1000 + i});
      services.push_back({i, serviceDescriptor(0x01, text("Provider of the bouquet"),
                                               text("Service number " + std::to_string(i)))});
    }
    Bytes pesDescriptors = language("eng");
    append(pesDescriptors, descriptor(0x56, Bytes{'r', 'u', 's', 0x09, 0x00}));
    append(pesDescriptors, descriptor(0x59, Bytes{'d', 'e', 'u', 0x10, 0x00, 0x01, 0x00, 0x01}));
    // The PMT of program 1 has five streams and is packetized on PID 0x1001, the PID the PAT gives
    // program 1.
    Bytes pmtSection = pmt(1, 0x100,
                           {{0x02, 0x100, {}},
                            {0x03, 0x101, language("rus")},
                            {0x03, 0x102, language("eng")},
                            {0x06, 0x103, pesDescriptors},
                            {0x81, 0x104, descriptor(0x4A, Bytes{})}},
                           descriptor(0x09, Bytes{0x0B, 0x00, 0xE1, 0x00}));
    // Each of the three tables gets version 0 and version 1 from the same section contents.
    for (unsigned v = 0; v < 2; ++v) {
      x.pat[v] = packetize(withVersion(pat(programs), v), 0x0000);
      x.sdt[v] = packetize(withVersion(sdt(services), v), 0x0011);
      x.pmt[v] = packetize(withVersion(pmtSection, v), 0x1001);
    }
    return x;
  }();
  return t;
}

// --- ours: section parsing ----------------------------------------------------------------------

template <typename Parse>
void oursParse(benchmark::State& state, const Bytes& packets, TableKind kind, Parse parse) {
  // The whole packet run is copied in on each iteration, so it must fit within kMaxTableBytes.
  std::array<std::uint8_t, kMaxTableBytes> buffer{};
  AssembledSection assembled;
  const int n = static_cast<int>(packets.size() / kPacketSize);
  for (auto _ : state) {
    std::memcpy(buffer.data(), packets.data(), packets.size());  // the packet read
    // Checks the continuity-counter byte of each packet against the one before, as a real read
    // would.
    for (int i = 1; i < n; ++i)
      if (!continuityOk(buffer[(i - 1) * kPacketSize + 3], buffer[i * kPacketSize + 3])) state.SkipWithError("cc");
    // The packets are assembled into one section, checked (header and CRC-32), and the resulting
    // view is passed to the parser.
    assembleSection(std::span<std::uint8_t>(buffer.data(), packets.size()), n, assembled);
    ByteView section;
    if (checkSection(kind, assembled, &section) != 0) state.SkipWithError("check");
    parse(section);
  }
  // Reported throughput counts the packet bytes fed in each iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packets.size()));
}

void BM_Ours_PAT(benchmark::State& state) {
  // One parse target is reused across iterations; DoNotOptimize keeps the parse from being
  // optimised away.
  PAT_T pat;
  oursParse(state, tables().pat[0], TableKind::PAT, [&](ByteView s) {
    parsePat(s, pat);
    benchmark::DoNotOptimize(pat.entries.data());
  });
}
void BM_Ours_SDT(benchmark::State& state) {
  SdtSection sdtSection;
  oursParse(state, tables().sdt[0], TableKind::SDT, [&](ByteView s) {
    parseSdt(s, sdtSection);
    benchmark::DoNotOptimize(sdtSection.services.data());
  });
}
void BM_Ours_PMT(benchmark::State& state) {
  PmtSection pmtSection;
  oursParse(state, tables().pmt[0], TableKind::PMT, [&](ByteView s) {
    parsePmt(s, pmtSection);
    benchmark::DoNotOptimize(pmtSection.streams.data());
  });
}

// --- libdvbpsi ----------------------------------------------------------------------------------

struct Pusher {
  // Each Pusher owns its own decoder handle, which the destructor deletes.
  dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  unsigned cc = 0;
  std::array<std::uint8_t, kPacketSize> packet{};
  std::int64_t decoded = 0;

  ~Pusher() { dvbpsi_delete(handle); }
  void push(const Bytes& packets) {
    for (std::size_t at = 0; at + kPacketSize <= packets.size(); at += kPacketSize) {
      std::memcpy(packet.data(), packets.data() + at, kPacketSize);
      // The stored packets restart their counters on every push, so cc is rewritten to keep
      // consecutive pushes one unbroken counter sequence.
      packet[3] = static_cast<std::uint8_t>((packet[3] & 0xF0) | (cc++ & 0x0F));  // one long stream
      dvbpsi_packet_push(handle, packet.data());
    }
  }
};

// Pushes alternate between version 0 and version 1 (v++ & 1), so each push carries a version
// different from the previous one.
template <typename Attach, typename Detach>
void dvbpsiDecode(benchmark::State& state, const Bytes (&packets)[2], Attach attach, Detach detach) {
  Pusher p;
  attach(p);
  std::size_t v = 0;
  for (auto _ : state) p.push(packets[v++ & 1]);
  detach(p);
  // Checked after detach: each iteration must have produced exactly one decoded table.
  if (p.decoded != state.iterations()) state.SkipWithError("libdvbpsi skipped tables");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packets[0].size()));
}

void BM_Dvbpsi_PAT(benchmark::State& state) {
  dvbpsiDecode(
      state, tables().pat,
      [](Pusher& p) {
        dvbpsi_pat_attach(
            p.handle,
            [](void* d, dvbpsi_pat_t* t) {
              // The callback takes ownership of the table it receives and deletes it after
              // counting it.
              ++static_cast<Pusher*>(d)->decoded;
              dvbpsi_pat_delete(t);
            },
            &p);
      },
      [](Pusher& p) { dvbpsi_pat_detach(p.handle); });
}
void BM_Dvbpsi_SDT(benchmark::State& state) {
  dvbpsiDecode(
      state, tables().sdt,
      [](Pusher& p) {
        dvbpsi_AttachDemux(
            p.handle,
            [](dvbpsi_t* h, std::uint8_t tableId, std::uint16_t extension, void* d) {
              // The demux offers every sub-table; only table id 0x42 (SDT actual, in DVB) gets an
              // SDT decoder, and the same Pusher is passed through as its context.
              if (tableId != 0x42) return;
              dvbpsi_sdt_attach(
                  h, tableId, extension,
                  [](void* dd, dvbpsi_sdt_t* t) {
                    ++static_cast<Pusher*>(dd)->decoded;
                    dvbpsi_sdt_delete(t);
                  },
                  d);
            },
            &p);
      },
      [](Pusher& p) { dvbpsi_DetachDemux(p.handle); });
}
void BM_Dvbpsi_PMT(benchmark::State& state) {
  dvbpsiDecode(
      state, tables().pmt,
      [](Pusher& p) {
        // Bound to program number 1, the program the PMT section was built for.
        dvbpsi_pmt_attach(
            p.handle, 1,
            [](void* d, dvbpsi_pmt_t* t) {
              ++static_cast<Pusher*>(d)->decoded;
              dvbpsi_pmt_delete(t);
            },
            &p);
      },
      [](Pusher& p) { dvbpsi_pmt_detach(p.handle); });
}

// --- the whole decodeTable (scan state and channel model in memory) -----------------------------

void BM_DecodeTable(benchmark::State& state, TableKind kind) {
  PsiState psi;
  DecoderPorts ports;
  // The rate measurement returns a fixed string, so decodeTable runs without any link.
  ports.measureProgramRate = [](const RateRequest&) { return std::string("3.125"); };
  TableDecoder decoder(psi, ports);
  const Bytes& packets = kind == TableKind::PAT ? tables().pat[0] : kind == TableKind::SDT ? tables().sdt[0] : tables().pmt[0];
  // Packets come from memory rather than a device.
  BufferPacketSource source(packets);
  decoder.setPacketSource(&source);
  ASI_PIN& pin = psi.pins[0];
  // Set again after each clearScanState inside the loop, so every decode runs with the same pin
  // flags.
  pin.sdtLess = true;
  PAT_T pat;
  SDT_T sdt;
  PMT_T pmt;
  // Matches program 1 in the PMT packets.
  pmt.expectedProgramNumber = 1;
  // Points at whichever table struct matches the requested kind.
  TableRef table = kind == TableKind::PAT ? TableRef(&pat) : kind == TableKind::SDT ? TableRef(&sdt) : TableRef(&pmt);
  for (auto _ : state) {
    // Pin state and the service list are cleared before each decode, so entries from earlier
    // iterations do not build up.
    pin.clearScanState();
    pin.sdtLess = true;
    psi.allServices.clear();
    DecodeResult r = decoder.decodeTable(kind, 0, 0, table);
    if (r.code != 0) state.SkipWithError("decode");
    benchmark::DoNotOptimize(r.packets.data());
  }
}

}  // namespace

// Each ours/libdvbpsi pair is registered side by side, fed the same packets.
BENCHMARK(BM_Ours_PAT);
BENCHMARK(BM_Dvbpsi_PAT);
BENCHMARK(BM_Ours_SDT);
BENCHMARK(BM_Dvbpsi_SDT);
BENCHMARK(BM_Ours_PMT);
BENCHMARK(BM_Dvbpsi_PMT);
// BENCHMARK_CAPTURE passes the table kind as the extra argument and appends its name to the
// benchmark name.
BENCHMARK_CAPTURE(BM_DecodeTable, PAT, TableKind::PAT);
BENCHMARK_CAPTURE(BM_DecodeTable, SDT, TableKind::SDT);
BENCHMARK_CAPTURE(BM_DecodeTable, PMT, TableKind::PMT);

BENCHMARK_MAIN();
