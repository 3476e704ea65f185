// The programmed module's output, checked by independent readers. The tests program a module the
// way Muxdesk does (PID entries one by one into the live remap table, the flash tables in blocks,
// the exclusion key, the rate limit, then the table block) with a composition and a table block
// built here from the table layout, and have ffprobe and libdvbpsi read what the module plays out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "psi/tests/dvbpsi_oracle.h"
#include "psi/tests/dvbpsi_si_oracle.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/module_playout.h"
#include "sim/chassis/remux_main_unit.h"
#include "sim/chassis/tests/sim_harness.h"
#include "sim/chassis/ts_input.h"

namespace orv::sim {
namespace {

using test::SimClient;
using test::SimProcess;
using test::TempDir;

constexpr std::uint8_t kMain = 0x11;
// 20,000 kbit/s is 20,000,000 / 1504 ≈ 13,297 packets a second, at 1504 bits per 188-byte packet.
constexpr std::uint16_t kRateLimit = 20000;  // kbit/s: well above the composition below

struct Stream {
  // The PMT stream_type.
  std::uint8_t type;
  // The PID on the module's input and the PID after remapping. Only outputPid appears on air.
  std::uint16_t inputPid;
  std::uint16_t outputPid;
  std::uint8_t kind;  // 0 PCR, 1 video, 3 audio, 6 PES
  Bytes descriptors;
};

struct Program {
  // Program number, used as service id in the PAT, SDT and PMT.
  std::uint16_t number;
  std::uint16_t pmtPid;
  std::string name;
  std::uint8_t input;  // from 0
  // Written into the table block record; inputPcr also becomes its first entry, with kind 0.
  std::uint16_t inputProgram;
  std::uint16_t inputPcr, outputPcr;
  std::vector<Stream> streams;
};

Bytes lang(const char* code) { return iso639Descriptor(code); }

// Two programs of compose-mix on input 1 (the PCR on the video PID; a PMT of two packets) and
// two of shared-streams on input 2 that share video, sound and clock.
std::vector<Program> composition() {
  std::vector<Program> c;
  // The PCR input PID equals the video input PID, and the PCR output equals the video output.
  c.push_back({0x0800, 0x0400, "PCR On Video", 0, 0x0501, 0x0511, 0x1030,
               {{0x02, 0x0511, 0x1030, 1, {}}, {0x03, 0x0512, 0x1040, 3, lang("rus")}, {0x0F, 0x0513, 0x1041, 3, lang("eng")}}});
  static constexpr const char* kLanguages[] = {"rus", "eng", "deu", "fra", "ita", "spa", "fin", "swe",
                                               "nor", "dan", "pol", "ces", "ukr", "bel", "kaz", "tur"};
  // The video plus the 16 audio streams added below make 17 entries, so this program has more
  // streams than the 16 table-block entries hold.
  Program two{0x0801, 0x0401, "Two Packet PMT", 0, 0x0506, 0x0581, 0x1031, {{0x02, 0x0581, 0x1031, 1, {}}}};
  for (std::uint16_t i = 0; i < 16; ++i)
    two.streams.push_back({0x03, static_cast<std::uint16_t>(0x0582 + i), static_cast<std::uint16_t>(0x1050 + i), 3,
                           lang(kLanguages[i])});
  c.push_back(two);
  // Input index 1 is input 2. Base and Simulcast share 0x0211 and 0x0212 with the same outputs, so
  // remapPairs lists each of those PIDs once.
  c.push_back({0x1000, 0x0402, "Base", 1, 0x0201, 0x0211, 0x1032,
               {{0x02, 0x0211, 0x1032, 1, {}}, {0x03, 0x0212, 0x1060, 3, lang("rus")}, {0x06, 0x0214, 0x1070, 6, teletextDescriptor("rus")}}});
  c.push_back({0x1001, 0x0403, "Simulcast", 1, 0x0205, 0x0211, 0x1032,
               {{0x02, 0x0211, 0x1032, 1, {}}, {0x03, 0x0212, 0x1060, 3, lang("rus")}, {0x03, 0x0253, 0x1061, 3, lang("eng")}}});
  return c;
}

// The remap pairs: each (input, PID) once, first occurrence first.
std::vector<std::pair<std::uint16_t, std::uint16_t>> remapPairs(const std::vector<Program>& c) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  std::set<std::uint16_t> seen;
  for (const auto& p : c)
    for (const auto& s : p.streams) {
      // PIDs take 13 bits, so the input goes into bits 13–15. Input 1, PID 0x0211 gives 0x2211.
      // The stream PIDs of the composition yield 24 distinct pairs.
      const auto key = static_cast<std::uint16_t>((p.input << 13) | s.inputPid);
      // A key already seen (Simulcast's video and sound) keeps its first output PID.
      if (seen.insert(key).second) pairs.emplace_back(key, s.outputPid);
    }
  return pairs;
}

void be16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Little-endian, written in place. at + 1 must be inside b.
void le16At(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

Bytes pmtSection(const Program& p) {
  // Both length bytes are zero placeholders until the body is known.
  Bytes s{0x02, 0xB0, 0x00};
  be16(s, p.number);
  // By the MPEG-TS section layout: version 0, current_next set, and section and last-section
  // numbers 0.
  s.insert(s.end(), {0xC1, 0x00, 0x00});
  // 0xE000 sets the three reserved bits above the 13-bit PID. 0xF000 below gives an empty
  // program_info.
  be16(s, static_cast<std::uint16_t>(0xE000 | p.outputPcr));
  be16(s, 0xF000);
  for (const auto& e : p.streams) {
    s.push_back(e.type);
    be16(s, static_cast<std::uint16_t>(0xE000 | e.outputPid));
    be16(s, static_cast<std::uint16_t>(0xF000 | e.descriptors.size()));
    s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
  }
  // section_length counts the bytes after the length field, plus the four CRC bytes. A PMT with no
  // streams has 12 bytes here, so the length is 13.
  const std::size_t length = s.size() - 3 + 4;
  s[1] = static_cast<std::uint8_t>(0xB0 | (length >> 8));
  s[2] = static_cast<std::uint8_t>(length);
  const std::uint32_t crc = sectionCrc32(s);
  // The CRC covers everything before it and is appended most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(crc >> shift));
  return s;
}

// The section in packets of the PMT PID: pointer_field 0, 0xFF after the end.
std::vector<TsPacket> packets(const Bytes& section, std::uint16_t pid) {
  std::vector<TsPacket> out;
  std::size_t at = 0;
  // Each further packet of the section takes the next continuity counter.
  for (std::uint8_t cc = 0; at < section.size(); ++cc) {
    TsPacket p;
    p.fill(0xFF);
    p[0] = 0x47;
    // 0x40 marks the start of the section in the first packet only.
    p[1] = static_cast<std::uint8_t>((at == 0 ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<std::uint8_t>(pid);
    // 0x10 means payload only, with no adaptation field.
    p[3] = static_cast<std::uint8_t>(0x10 | cc);
    std::size_t o = 4;
    if (at == 0) p[o++] = 0;
    // The first packet holds 183 section bytes after the pointer field; later ones hold 184. A
    // 300-byte section gives 183 + 117, and the rest stays 0xFF.
    const std::size_t n = std::min(section.size() - at, p.size() - o);
    std::copy_n(section.begin() + static_cast<std::ptrdiff_t>(at), n, p.begin() + static_cast<std::ptrdiff_t>(o));
    at += n;
    out.push_back(p);
  }
  return out;
}

// Placed at block offset 4. expectOnAir finds it in the NIT under tag 0x44, comparing the bytes
// after its first two.
const Bytes kDelivery{0x44, 0x0B, 0x03, 0x61, 0x50, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x68, 0x75, 0x00};

// The 16,512-byte block: header, then one record per program at 128 + 512·r.
Bytes tableBlock(const std::vector<Program>& c) {
  Bytes b(kTableBlockSize, 0);
  // expectOnAir expects the value at offset 0 as the SDT original network id and NIT network id,
  // and the value at offset 2 as the transport stream id.
  le16At(b, 0, 0x00D2);
  le16At(b, 2, 0x0070);
  std::copy(kDelivery.begin(), kDelivery.end(), b.begin() + 4);
  le16At(b, 19, kRateLimit);
  for (std::size_t r = 0; r < c.size(); ++r) {
    const Program& p = c[r];
    // Record r starts at 128 + 512·r, so the block holds (16,512 − 128) / 512 = 32 records.
    const std::size_t base = 128 + 512 * r;
    le16At(b, base + 0, p.number);
    le16At(b, base + 2, p.pmtPid);
    // The name goes in from base + 5 without a length byte; the zero-filled block ends it.
    std::copy(p.name.begin(), p.name.end(), b.begin() + static_cast<std::ptrdiff_t>(base + 5));
    const auto pmt = packets(pmtSection(p), p.pmtPid);
    // At most two PMT packets, at base + 27 and base + 215; the second ends at base + 403.
    for (std::size_t i = 0; i < pmt.size() && i < 2; ++i)
      std::copy(pmt[i].begin(), pmt[i].end(), b.begin() + static_cast<std::ptrdiff_t>(base + 27 + 188 * i));
    le16At(b, base + 403, p.inputProgram);
    b[base + 405] = p.input;
    b[base + 462] = static_cast<std::uint8_t>(r < 2 ? 0 : 8);
    b[base + 463] = static_cast<std::uint8_t>(r % 2);
    std::size_t k = 0;
    // Each entry is 3 bytes from base + 464. Sixteen entries reach base + 512, the end of the
    // record.
    const auto entry = [&](std::uint16_t pid, std::uint8_t kind) {
      le16At(b, base + 464 + 3 * k, pid);
      b[base + 464 + 3 * k + 2] = kind;
      ++k;
    };
    entry(p.inputPcr, 0);
    // The PCR entry plus 15 streams fill the 16 entries. For "Two Packet PMT" the last two of its
    // 17 streams are not listed.
    for (const auto& s : p.streams)
      if (k < 16) entry(s.inputPid, s.kind);
  }
  return b;
}

std::string config(const std::string& extra = "") {
  // store_ms 300 keeps the busy bit set for about 300 ms after the table write. extra is spliced
  // like module() and needs a leading comma.
  return R"({"modules": [{"slot": 1, "type": 8, "firmware": {"software": 6, "hardware": 1}, "store_ms": 300,
     "output": {"kind": "cable", "symbol_rate": 6875, "modulation_class": 5},
     "streams": [{"input": 1, "generated": "compose-mix"}, {"input": 2, "generated": "shared-streams"}])" +
         extra + "}]}";
}

// Programs the module through the link as Muxdesk does; false at the first step that fails.
::testing::AssertionResult program(SimClient& client, const std::vector<Program>& c, std::uint16_t exclusionKey) {
  // A step counts as done only with header result 0 and answer code 0.
  const auto ok = [](const std::optional<test::Frame>& f) { return f && f->result() == 0 && !f->payload.empty() && f->payload[0] == 0; };
  if (client.login() != 0) return ::testing::AssertionFailure() << "login";
  // Only the arrival of a reply is checked for taking the bus.
  if (!client.exchange(NCMD_BUS_TAKE, 1)) return ::testing::AssertionFailure() << "bus";
  const auto pairs = remapPairs(c);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Entry i occupies 4 bytes from 0x5200: the input key, then the output PID, each
    // little-endian. 24 pairs run to 0x525F.
    const auto address = static_cast<std::uint16_t>(0x5200 + 4 * i);
    if (!ok(client.moduleCommand(1, test::registerWrite(kMain, address, {static_cast<std::uint8_t>(pairs[i].first), static_cast<std::uint8_t>(pairs[i].first >> 8)}))) ||
        !ok(client.moduleCommand(1, test::registerWrite(kMain, address + 2, {static_cast<std::uint8_t>(pairs[i].second), static_cast<std::uint8_t>(pairs[i].second >> 8)}))))
      return ::testing::AssertionFailure() << "PID entry " << i;
  }
  // Operation 2 writes the words little-endian into table starting at index first.
  const auto words = [&](std::uint8_t table, std::uint8_t first, std::vector<std::uint16_t> w) {
    Bytes data;
    for (auto v : w) data.insert(data.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    return ok(client.moduleCommand(1, ModuleCommand{kMain, 2, table, first, static_cast<std::uint8_t>(w.size()), data}));
  };
  // Table 2, index 0 holds the exclusion key.
  if (!words(2, 0, {exclusionKey})) return ::testing::AssertionFailure() << "exclusion key";
  if (!ok(client.moduleCommand(1, test::registerWrite(kMain, 0x500E, {static_cast<std::uint8_t>(kRateLimit), static_cast<std::uint8_t>(kRateLimit >> 8)}))))
    return ::testing::AssertionFailure() << "rate limit";
  // Tables 0 and 1 are written in blocks of 16 from 0 to 80; the last block has 14 words, up to
  // index 93. Entries past the pairs are 0x1FFF.
  for (unsigned start = 0; start < 94; start += 16) {
    std::vector<std::uint16_t> in, out;
    for (unsigned i = start; i < std::min(start + 16, 94u); ++i) {
      in.push_back(i < pairs.size() ? pairs[i].first : 0x1FFF);
      out.push_back(i < pairs.size() ? pairs[i].second : 0x1FFF);
    }
    if (!words(0, static_cast<std::uint8_t>(start), in) || !words(1, static_cast<std::uint8_t>(start), out))
      return ::testing::AssertionFailure() << "flash block " << start;
  }
  auto written = client.exchange(NCMD_TABLE_WRITE, 1, tableBlock(c));
  if (!written || written->result() != 0) return ::testing::AssertionFailure() << "table block";
  // Polls for up to 40 × 100 ms = 4 s until the busy bit clears.
  for (int poll = 0; poll < 40; ++poll) {
    auto status = client.exchange(NCMD_STATUS_GET, 1);
    if (!status || status->result() != 0) return ::testing::AssertionFailure() << "status";
    if ((status->payload.at(6) & 1) == 0) {
      // The bus is freed only on success, and its reply is not checked.
      client.exchange(NCMD_BUS_FREE, 1);
      return ::testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure() << "still storing";
}

// The 13-bit PID from bytes 1 and 2 of the packet at offset at.
std::uint16_t pidOf(const Bytes& ts, std::size_t at) { return static_cast<std::uint16_t>(((ts[at + 1] & 0x1F) << 8) | ts[at + 2]); }

Bytes onPid(const Bytes& ts, std::uint16_t pid) {
  Bytes out;
  // A trailing partial packet is ignored.
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188)
    if (pidOf(ts, at) == pid) out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(at), ts.begin() + static_cast<std::ptrdiff_t>(at + 188));
  return out;
}

std::map<std::uint16_t, std::size_t> pidCounts(const Bytes& ts) {
  std::map<std::uint16_t, std::size_t> counts;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) ++counts[pidOf(ts, at)];
  return counts;
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json ffprobe(const std::filesystem::path& file) {
  // ffprobe's stderr is dropped, so a failed run leaves text empty.
  const std::string cmd = "ffprobe -v error -show_programs -of json '" + file.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
  }
  // The third argument makes bad or empty text yield a discarded value instead of an exception.
  // is_object() then fails in expectOnAir.
  return nlohmann::json::parse(text, nullptr, false);
}

// Everything the composition promises, read from the stream by libdvbpsi and ffprobe.
void expectOnAir(const Bytes& ts, const std::filesystem::path& file, const std::vector<Program>& c) {
  ASSERT_EQ(ts.size() % 188, 0u);
  for (std::size_t at = 0; at < ts.size(); at += 188) ASSERT_EQ(ts[at], 0x47) << at;

  const auto pat = psi_test::oraclePat(onPid(ts, 0x0000));
  ASSERT_TRUE(pat);
  EXPECT_EQ(pat->tsid, 0x0070);
  // Program 0 points at the NIT PID 0x0010, followed by the programs in composition order.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> patWanted{{0, 0x0010}};
  for (const auto& p : c) patWanted.emplace_back(p.number, p.pmtPid);
  EXPECT_EQ(pat->programs, patWanted);

  const auto sdt = psi_test::oracleSdt(onPid(ts, 0x0011));
  ASSERT_TRUE(sdt);
  EXPECT_EQ(sdt->onid, 0x00D2);
  ASSERT_EQ(sdt->services.size(), c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(sdt->services[i].id, c[i].number);
    EXPECT_EQ(sdt->services[i].name, c[i].name);
  }

  const auto nit = psi_test::oracleNit(onPid(ts, 0x0010));
  ASSERT_TRUE(nit);
  EXPECT_EQ(nit->tableId, 0x40);
  EXPECT_EQ(nit->networkId, 0x00D2);
  ASSERT_EQ(nit->streams.size(), 1u);
  EXPECT_EQ(nit->streams[0].tsid, 0x0070);
  EXPECT_EQ(nit->streams[0].onid, 0x00D2);
  bool delivery = false, serviceList = false;
  for (const auto& d : nit->streams[0].descriptors) {
    if (d.tag == 0x44) delivery = d.data == Bytes(kDelivery.begin() + 2, kDelivery.end());
    // The service list has 3 bytes per service, and its first two bytes are the first program
    // number, big-endian.
    if (d.tag == 0x41) serviceList = d.data.size() == 3 * c.size() && d.data[0] == (c[0].number >> 8) && d.data[1] == (c[0].number & 0xFF);
  }
  EXPECT_TRUE(delivery);
  EXPECT_TRUE(serviceList);

  // PAT, NIT, SDT and null packets; each PMT PID and stream output PID are added below. Every PCR
  // output here is also a stream output.
  std::set<std::uint16_t> allowed{0x0000, 0x0010, 0x0011, 0x1FFF};
  for (const auto& p : c) {
    allowed.insert(p.pmtPid);
    const auto pmt = psi_test::oraclePmt(onPid(ts, p.pmtPid), p.number);
    ASSERT_TRUE(pmt) << p.name;
    EXPECT_EQ(pmt->pcrPid, p.outputPcr);
    ASSERT_EQ(pmt->streams.size(), p.streams.size()) << p.name;
    for (std::size_t i = 0; i < p.streams.size(); ++i) {
      EXPECT_EQ(pmt->streams[i].type, p.streams[i].type);
      EXPECT_EQ(pmt->streams[i].pid, p.streams[i].outputPid);
      allowed.insert(p.streams[i].outputPid);
    }
  }
  // Every stream arrives on its output PID, and nothing else is on air.
  const auto counts = pidCounts(ts);
  for (std::uint16_t pid : allowed)
    if (pid != 0x1FFF) {
      EXPECT_GT(counts.count(pid) ? counts.at(pid) : 0, 0u) << std::hex << pid;
    }
  for (const auto& [pid, n] : counts) EXPECT_TRUE(allowed.count(pid)) << "PID 0x" << std::hex << pid << " on air";

  // The continuity counter of every PID runs without a gap.
  std::map<std::uint16_t, int> last;
  for (std::size_t at = 0; at < ts.size(); at += 188) {
    const std::uint16_t pid = pidOf(ts, at);
    // Only payload-carrying packets advance the counter, so null packets and those without the
    // payload bit are skipped.
    if (pid == 0x1FFF || !(ts[at + 3] & 0x10)) continue;
    const int cc = ts[at + 3] & 0x0F;
    if (last.count(pid)) {
      // Each step must be one more, modulo 16: 15 is followed by 0.
      ASSERT_EQ(cc, (last[pid] + 1) & 0x0F) << "PID 0x" << std::hex << pid << " at " << std::dec << at;
    }
    last[pid] = cc;
  }

  const auto probe = ffprobe(file);
  ASSERT_TRUE(probe.is_object() && probe.contains("programs"));
  std::map<int, nlohmann::json> programs;
  for (const auto& p : probe["programs"]) programs[p.value("program_id", -1)] = p;
  ASSERT_EQ(programs.size(), c.size());
  for (const auto& p : c) {
    ASSERT_TRUE(programs.count(p.number)) << p.name;
    const auto& got = programs[p.number];
    EXPECT_EQ(got.value("pmt_pid", -1), p.pmtPid);
    EXPECT_EQ(got.value("pcr_pid", -1), p.outputPcr);
    EXPECT_EQ(got["tags"].value("service_name", ""), p.name);
    std::set<int> pids, wanted;
    // ffprobe gives stream ids as hex text with a 0x prefix, which stoi accepts in base 16.
    for (const auto& s : got["streams"]) pids.insert(std::stoi(s.value("id", "0"), nullptr, 16));
    for (const auto& s : p.streams) wanted.insert(s.outputPid);
    EXPECT_EQ(pids, wanted) << p.name;
  }
}

TEST(Playout, TheProgrammedModulePutsTheCompositionOnAir) {
  TempDir dir;
  const auto cfg = dir.write("chassis.json", config());
  const auto output = dir.path() / "on-air.ts";
  SimProcess sim({"--config", cfg.string(), "--output", output.string()});
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  SimClient client(sim.port());
  const auto c = composition();
  // The key is 0<<13 | 0x0511: input 1's video of "PCR On Video".
  ASSERT_TRUE(program(client, c, 0x0511));
  // Two seconds of what the programmed module plays; the stream before the programming is cut off.
  const auto programmed = std::filesystem::file_size(output);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(sim.stop(), 0);
  const Bytes all = readFile(output);
  ASSERT_GT(all.size(), programmed);
  // Skips a further quarter second: 20,000,000 / 1504 / 4 = 3,324 packets in integer division.
  // Working in whole packets keeps start on a packet boundary.
  const std::size_t start = (programmed / 188 + static_cast<std::size_t>(kRateLimit) * 1000 / 1504 / 4) * 188;
  ASSERT_LT(start, all.size());
  const Bytes after(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  const auto tail = dir.path() / "programmed.ts";
  // ffprobe reads from a file, so the tail gets its own.
  std::ofstream(tail, std::ios::binary).write(reinterpret_cast<const char*>(after.data()), static_cast<std::streamsize>(after.size()));
  expectOnAir(after, tail, c);
  // Played at the module's rate: about as many packets as the limit allows in the time.
  const double seconds = static_cast<double>(after.size()) * 8 / (kRateLimit * 1000.0);
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 4.0);
}

// In-process: the same module built from the same configuration, programmed through its units,
// played without the clock.
struct InProcess {
  std::unique_ptr<Chassis> chassis;
  // A failed parse or build is only recorded here; the tests go on with what was built.
  explicit InProcess(const std::string& text) {
    std::string error;
    auto cfg = parseChassisConfig(text, error);
    EXPECT_TRUE(cfg) << error;
    chassis = Chassis::build(*cfg, nullptr, error);
    EXPECT_TRUE(chassis) << error;
  }
  void registerWord(std::uint16_t address, std::uint16_t value) {
    ModuleCommand cmd{kMain, 0xFF, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), 2,
                      {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}};
    // ASSERT in a void member returns from registerWord only, not from the test.
    ASSERT_EQ(chassis->slot(1)->device->handle(cmd).code, 0);
  }
  std::uint8_t tableWords(std::uint8_t table, std::uint8_t first, const std::vector<std::uint16_t>& w) {
    Bytes data;
    for (auto v : w) data.insert(data.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    // Returns the answer code, so callers can test refusals such as 8.
    return chassis->slot(1)->device->handle({kMain, 2, table, first, static_cast<std::uint8_t>(w.size()), data}).code;
  }
  // The same steps and order as program() over the link, without the bus or the flash tables. The
  // block write is called directly, with no wait for the store.
  void program(const std::vector<Program>& c, std::uint16_t limit, std::vector<std::uint16_t> exclusion) {
    const auto pairs = remapPairs(c);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      registerWord(static_cast<std::uint16_t>(0x5200 + 4 * i), pairs[i].first);
      registerWord(static_cast<std::uint16_t>(0x5202 + 4 * i), pairs[i].second);
    }
    registerWord(0x500E, limit);
    ASSERT_EQ(tableWords(2, 0, exclusion), 0);
    std::string error;
    ASSERT_TRUE(chassis->writeTableBlock(*chassis->slot(1), tableBlock(c), Clock::now(), error)) << error;
  }
  Bytes play(double seconds) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(playOutSeconds(*chassis, 1, seconds, out, error)) << error;
    return out;
  }
  std::uint16_t read16(std::uint16_t address) {
    auto a = chassis->slot(1)->device->handle({kMain, 1, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), 2, {}});
    // Little-endian. at() throws if the answer carries fewer than two bytes.
    return static_cast<std::uint16_t>(a.data.at(0) | (a.data.at(1) << 8));
  }
};

TEST(Playout, WithoutTheClockTheOutputIsTheSameCompositionAtTheModulesRate) {
  InProcess m(config());
  const auto c = composition();
  m.program(c, kRateLimit, {0x0511});
  const Bytes ts = m.play(3.0);
  // Exactly the packets the rate gives in three seconds.
  EXPECT_NEAR(static_cast<double>(ts.size() / 188), 3.0 * kRateLimit * 1000 / 1504, 1.0);
  TempDir dir;
  const auto file = dir.path() / "out.ts";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
  expectOnAir(ts, file, c);
  const auto figures = makeModulePlayout(*m.chassis->slot(1))->figures();
  // With the limit above the content, nothing is excluded.
  EXPECT_TRUE(figures.excluded.empty());
  // The working-stream rate follows what is on air: the remapped streams, under the limit.
  const std::uint16_t rate = m.read16(0x3804);
  std::size_t content = 0;
  for (const auto& [pid, n] : pidCounts(ts))
    if (pid >= 0x1000 && pid != 0x1FFF) content += n;  // the remapped streams
  // Packets × 1504 bits / 3 s / 1000 gives kbit/s, compared with register 0x3804 within 60.
  EXPECT_NEAR(rate, static_cast<double>(content) * 1504.0 / 3.0 / 1000.0, 60.0);
  EXPECT_LE(rate, kRateLimit);
  EXPECT_GE(m.read16(0x380E), rate);
}

TEST(Playout, OverTheLimitTheExclusionProgramGoesOffAirAndSharedStreamsStay) {
  InProcess m(config());
  const auto c = composition();
  // Program "Base" (input 2, video 0x0211) is the one to drop; Simulcast shares its video and
  // sound, so only Base's teletext can go. The fallback key drops "PCR On Video" too.
  const struct {
    std::uint16_t limit;
    std::vector<std::uint16_t> keys;
    std::set<std::uint16_t> goneOutputPids;
  } cases[] = {
      {kRateLimit, {0x2211, 0x0511}, {}},
      // A limit under the content (about 12 Mbit/s): dropping the teletext of Base is not enough (the shared
      // video stays), so the fallback program goes as well.
      {10000, {0x2211, 0x0511}, {0x1070, 0x1030, 0x1040, 0x1041}},
  };
  for (const auto& k : cases) {
    // Each case gets a fresh module, so no programming carries over between limits.
    InProcess module(config());
    module.program(c, k.limit, k.keys);
    const Bytes ts = module.play(2.0);
    // 2 × 10,000,000 / 1504 ≈ 13,298 packets: the output runs at the limit even while streams are
    // dropped.
    EXPECT_NEAR(static_cast<double>(ts.size() / 188), 2.0 * k.limit * 1000 / 1504, 1.0);
    const auto counts = pidCounts(ts);
    for (const auto& p : c)
      for (const auto& s : p.streams) {
        const bool gone = k.goneOutputPids.count(s.outputPid) > 0;
        EXPECT_EQ(counts.count(s.outputPid) == 0, gone) << "limit " << k.limit << " PID 0x" << std::hex << s.outputPid;
      }
    // The working-stream rate counts what stayed on air.
    std::size_t streams = 0;
    for (const auto& [pid, n] : counts)
      if (pid >= 0x1000 && pid != 0x1FFF) streams += n;
    EXPECT_NEAR(module.read16(0x3804), static_cast<double>(streams) * 1504.0 / 2.0 / 1000.0, 60.0) << k.limit;
    // The tables stay as programmed.
    const auto pat = psi_test::oraclePat(onPid(ts, 0));
    ASSERT_TRUE(pat);
    // All four programs plus the NIT entry make five.
    EXPECT_EQ(pat->programs.size(), c.size() + 1);
  }
}

TEST(Playout, AnUnprogrammedModulePlaysOnlyItsEmptyTables) {
  InProcess m(config());
  const Bytes ts = m.play(1.0);
  const auto counts = pidCounts(ts);
  EXPECT_EQ(counts.size(), 4u);  // PAT, NIT, SDT and null packets
  for (std::uint16_t pid : {std::uint16_t{0x0000}, std::uint16_t{0x0010}, std::uint16_t{0x0011}, std::uint16_t{0x1FFF}}) EXPECT_TRUE(counts.count(pid)) << pid;
  const auto pat = psi_test::oraclePat(onPid(ts, 0));
  ASSERT_TRUE(pat);
  EXPECT_EQ(pat->programs.size(), 1u);  // the NIT entry only
}

TEST(Playout, FlashTablesAreBoundedByThePidCapacity) {
  const struct {
    int code;
    int software;
    unsigned capacity;
  } cases[] = {{14, 6, 48}, {19, 4, 128}, {19, 6, 94}};
  for (const auto& k : cases) {
    InProcess m(R"({"modules": [{"slot": 1, "type": 8, "program_capacity": )" + std::to_string(k.code) +
                R"(, "firmware": {"software": )" + std::to_string(k.software) + "}}]}");
    for (std::uint8_t table : {std::uint8_t{0}, std::uint8_t{1}}) {
      const std::vector<std::uint16_t> four(4, 0x1FFF);
      // Four words ending exactly at the capacity are accepted. Starting one later, the last word
      // falls outside: with 94, index 91 would reach 94.
      EXPECT_EQ(m.tableWords(table, static_cast<std::uint8_t>(k.capacity - 4), four), 0) << k.capacity;
      EXPECT_EQ(m.tableWords(table, static_cast<std::uint8_t>(k.capacity - 3), four), 8) << k.capacity;
    }
  }
}

TEST(Playout, AFlashRemapPlaysWhenTheLiveTableIsEmpty) {
  InProcess m(config());
  const auto c = composition();
  const auto pairs = remapPairs(c);
  std::vector<std::uint16_t> in, out;
  for (const auto& [a, b] : pairs) {
    in.push_back(a);
    out.push_back(b);
  }
  // All 24 pairs go in one write from index 0, with no entries in the live table at 0x5200.
  ASSERT_EQ(m.tableWords(0, 0, in), 0);
  ASSERT_EQ(m.tableWords(1, 0, out), 0);
  m.registerWord(0x500E, kRateLimit);
  std::string error;
  ASSERT_TRUE(m.chassis->writeTableBlock(*m.chassis->slot(1), tableBlock(c), Clock::now(), error));
  const Bytes ts = m.play(1.0);
  const auto counts = pidCounts(ts);
  // Every output PID must appear even though the live remap table was never written.
  for (const auto& [a, b] : pairs) EXPECT_TRUE(counts.count(b)) << std::hex << b;
}

}  // namespace
}  // namespace orv::sim
