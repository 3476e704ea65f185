// Programming the module: the PID arrays as pairs, the table block laid out field by field, the
// flash blocks, and programModule against a real chassis-sim, checked by what the module stores
// (its 0x5200 remap table, its table block) and by what reached it (the simulator's trace).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "frame/link_frame.h"
#include "frame/tests/sim_process.h"
#include "output/program_module.h"
#include "scan/tests/scan_rig.h"

namespace orv::output {
namespace {

using testing::ScanRig;
using testing::SimProcess;

// --- A model written by hand ----------------------------------------------------------------

struct S {
  // One stream of a hand-written row: its kind and its input and output PIDs.
  StreamKind kind;
  std::uint16_t in, out;
};

OutputProgram row(int input, std::uint16_t number, std::uint16_t pmtPid, std::uint16_t pcrIn, std::uint16_t pcrOut,
                  std::vector<S> streams, const std::string& name = "Prog", const std::string& bitrate = "1.000",
                  int group = kFta, int position = 0) {
  OutputProgram p;
  p.input = input;
  p.programNumber = number;
  // The input program number is the output number plus 0x100. Program 0x10 expects 0x110 at record
  // offset 403 in expectedBlock.
  p.inputProgramNumber = static_cast<std::uint16_t>(number + 0x100);
  p.pmtPid = pmtPid;
  p.pcrPidIn = pcrIn;
  p.pcrPidOut = pcrOut;
  p.serviceName = name;
  // The raw name bytes are a plain copy of the name here. The Windows-1251 test sets them directly
  // to coded bytes.
  p.serviceNameBytes.assign(name.begin(), name.end());
  p.bitrate = bitrate;
  p.group = group;
  p.position = position;
  for (const S& s : streams) {
    OutputStream o;
    o.kind = s.kind;
    o.pidIn = s.in;
    o.pidOut = s.out;
    p.streams.push_back(o);
  }
  return p;
}

constexpr auto V = StreamKind::Video;
constexpr auto A = StreamKind::Audio;
constexpr auto P = StreamKind::Pes;
constexpr auto U = StreamKind::User;
constexpr auto O = StreamKind::Ota;

// Every pair must carry (input, input PID) to the output PID the model gives that stream.
void expectAligned(const ProgrammingArrays& arrays, const OutputModel& model) {
  // Keys are tagPid(input, PID). As the expected arrays show, input 2 with PID 0x100 gives 0x4100,
  // and input 1 with 0x300 gives 0x2300. emplace keeps the first output PID given for a key.
  std::map<std::uint16_t, std::uint16_t> wanted;
  for (const auto& p : model.rows) {
    wanted.emplace(tagPid(p.input, p.pcrPidIn), p.pcrPidOut);
    for (const auto& s : p.streams) wanted.emplace(tagPid(p.input, s.pidIn), s.pidOut);
    if (p.ota()) wanted.emplace(tagPid(p.input, model.otaLinkagePid), model.otaLinkagePid);
  }
  // Both arrays must hold the same number of pairs, because entry i of one pairs with entry i of
  // the other.
  ASSERT_EQ(arrays.input.count, arrays.output.count);
  for (unsigned i = 0; i < arrays.input.count; ++i) {
    auto it = wanted.find(arrays.input.entries[i]);
    ASSERT_NE(it, wanted.end()) << "entry " << i;
    EXPECT_EQ(arrays.output.entries[i], it->second) << "entry " << i << " input " << std::hex << arrays.input.entries[i];
  }
  // Every entry past the count must be the empty entry on both sides.
  for (unsigned i = arrays.input.count; i < kPidArraySize; ++i) {
    EXPECT_EQ(arrays.input.entries[i], kEmptyPidEntry);
    EXPECT_EQ(arrays.output.entries[i], kEmptyPidEntry);
  }
}

TEST(PidArrays, SharedPcrOfOneInputGivesOneEntry) {
  OutputModel m;
  // Both programs on input 2 send PCR 0x100 to 0x810, so they share one tagged entry, 0x4100.
  m.rows.push_back(row(2, 1, 0x400, 0x100, 0x810, {{V, 0x101, 0x811}, {A, 0x102, 0x812}}));
  m.rows.push_back(row(2, 2, 0x401, 0x100, 0x810, {{V, 0x201, 0x821}, {A, 0x202, 0x822}}));
  const auto arrays = buildPidArrays(m, 128);
  ASSERT_FALSE(arrays.refused);
  EXPECT_EQ(std::count(arrays.input.entries.begin(), arrays.input.entries.end(), 0x4100), 1);
  // 5 = one shared PCR + two streams + two streams.
  EXPECT_EQ(arrays.input.count, 5);
  EXPECT_EQ(arrays.input.entries[0], 0x4100);
  EXPECT_EQ(arrays.output.entries[0], 0x810);
  expectAligned(arrays, m);
}

TEST(PidArrays, PcrOnVideoKeepsLaterPairsAligned) {
  OutputModel m;
  // The PCR of program 1 is its video PID 0x511, so PCR and video take one entry: 0x511, 0x512,
  // 0x513. Program 2's PCR then lands at index 3, and its two streams make 6.
  m.rows.push_back(row(0, 1, 0x400, 0x511, 0x811, {{V, 0x511, 0x811}, {A, 0x512, 0x812}, {A, 0x513, 0x813}}));
  m.rows.push_back(row(1, 2, 0x401, 0x600, 0x820, {{V, 0x601, 0x821}, {A, 0x602, 0x822}}));
  const auto arrays = buildPidArrays(m, 128);
  ASSERT_FALSE(arrays.refused);
  EXPECT_EQ(arrays.input.count, 6);
  expectAligned(arrays, m);
  // The second program's PCR follows the first program's last audio on both sides.
  EXPECT_EQ(arrays.input.entries[3], tagPid(1, 0x600));
  EXPECT_EQ(arrays.output.entries[3], 0x820);
}

TEST(PidArrays, OtaLinkageFromTwoInputsKeepsBothPairs) {
  OutputModel m;
  m.rows.push_back(row(0, 1, 0x400, 0x1FFF, 0x1FFF, {{O, 0x15B, 0x15B}}));
  // The same OTA PID on inputs 0 and 1 gives two different tagged keys (0x015B and 0x215B), so
  // both pairs are kept. Each comes with the following 0x015C pair.
  m.rows.push_back(row(1, 2, 0x401, 0x1FFF, 0x1FFF, {{O, 0x15B, 0x15B}}));
  m.rows.push_back(row(1, 3, 0x402, 0x300, 0x830, {{V, 0x301, 0x831}, {U, 0x305, 0x835}, {A, 0x302, 0x832}, {P, 0x303, 0x833}}));
  const auto arrays = buildPidArrays(m, 128);
  ASSERT_FALSE(arrays.refused);
  const std::vector<std::uint16_t> in(arrays.input.entries.begin(), arrays.input.entries.begin() + arrays.input.count);
  const std::vector<std::uint16_t> out(arrays.output.entries.begin(), arrays.output.entries.begin() + arrays.output.count);
  // Program 3's pairs come as PCR, video, user, audio, PES. The sim test shows the same order for
  // a row that lists the user stream last.
  EXPECT_EQ(in, (std::vector<std::uint16_t>{0x015B, 0x015C, 0x215B, 0x215C, 0x2300, 0x2301, 0x2305, 0x2302, 0x2303}));
  EXPECT_EQ(out, (std::vector<std::uint16_t>{0x015B, 0x015C, 0x015B, 0x015C, 0x830, 0x831, 0x835, 0x832, 0x833}));
}

TEST(PidArrays, TwentyNineProgramsOfFiveStreamsFitAfterSharing) {
  OutputModel m;
  // Each program's PCR is its video PID, so each takes 4 entries: 29 × 4 = 116, which is under
  // 128.
  for (int k = 0; k < 29; ++k) {
    const auto base = static_cast<std::uint16_t>(0x100 + 0x10 * k);
    const auto outBase = static_cast<std::uint16_t>(0x800 + 0x10 * k);
    m.rows.push_back(row(k % 8, static_cast<std::uint16_t>(k + 1), static_cast<std::uint16_t>(0x400 + k), base, outBase,
                         {{V, base, outBase}, {A, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(outBase + 1)},
                          {A, static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(outBase + 2)},
                          {P, static_cast<std::uint16_t>(base + 3), static_cast<std::uint16_t>(outBase + 3)}}));
  }
  const auto fits = buildPidArrays(m, 128);
  ASSERT_FALSE(fits.refused) << fits.refusal;
  EXPECT_EQ(fits.input.count, 116);
  expectAligned(fits, m);
  // At capacity 94 the 116 entries are refused, the needed count appears in the message, and both
  // arrays are left empty rather than cut short.
  const auto refused = buildPidArrays(m, 94);
  EXPECT_TRUE(refused.refused);
  EXPECT_NE(refused.refusal.find("116"), std::string::npos);
  EXPECT_EQ(refused.input.count, 0);
  EXPECT_EQ(refused.output.count, 0);
}

TEST(PidArrays, ConflictingRepeatKeepsTheFirstAndIsNoted) {
  OutputModel m;
  m.rows.push_back(row(0, 1, 0x400, 0x100, 0x810, {{V, 0x101, 0x811}}));
  // Input 0's PCR 0x100 is sent to 0x810 and then to 0x900. The first mapping stays, the second is
  // noted as a conflict, and the entries are 0x100, 0x101 and 0x201.
  m.rows.push_back(row(0, 2, 0x401, 0x100, 0x900, {{V, 0x201, 0x911}}));
  const auto arrays = buildPidArrays(m, 128);
  ASSERT_EQ(arrays.conflicts.size(), 1u);
  EXPECT_NE(arrays.conflicts[0].find("0x0100"), std::string::npos);
  EXPECT_EQ(arrays.input.count, 3);
  EXPECT_EQ(arrays.output.entries[0], 0x810);
  EXPECT_EQ(arrays.output.entries[2], 0x911);
}

TEST(FlashBlocks, StopAtTheCapacity) {
  // Lists (start, words) of each flash block for a capacity.
  const auto words = [](int capacity) {
    std::vector<std::pair<unsigned, unsigned>> v;
    for (auto b : flashBlocks(capacity)) v.emplace_back(b.start, b.words);
    return v;
  };
  using V2 = std::vector<std::pair<unsigned, unsigned>>;
  EXPECT_EQ(words(48), (V2{{0, 16}, {16, 16}, {32, 16}}));
  // Blocks are 16 words. For 94 the sixth block is trimmed to 14 words (80..93), and a last block
  // of 4 words starts at 90, so the highest index written is 93.
  EXPECT_EQ(words(94), (V2{{0, 16}, {16, 16}, {32, 16}, {48, 16}, {64, 16}, {80, 14}, {90, 4}}));
  EXPECT_EQ(words(128), (V2{{0, 16}, {16, 16}, {32, 16}, {48, 16}, {64, 16}, {80, 16}, {96, 16}, {112, 16}}));
}

TEST(ExclusionKeys, FallbackIsTheHighestBitrateOrTheNextOne) {
  OutputModel m;
  m.rows.push_back(row(0, 1, 0x400, 0x100, 0x810, {{V, 0x101, 0x811}}, "a", "2.000"));
  m.rows.push_back(row(1, 2, 0x401, 0x200, 0x820, {{V, 0x201, 0x821}}, "b", "5.000"));
  m.rows.push_back(row(2, 3, 0x402, 0x300, 0x830, {{A, 0x301, 0x831}}, "c", "3.000"));
  auto k = exclusionKeys(m, std::nullopt);
  // Program b has the highest bitrate (5.000) and is on input 1 with video 0x201, so the selected
  // key is 0x2201.
  EXPECT_EQ(k.selected, 0x2201);
  // The next highest is c (3.000) on input 2, which has no video, so 0x1FFF is tagged: 0x5FFF.
  EXPECT_EQ(k.fallback, 0x5FFF);  // the highest among the others: input 3 without video
  k = exclusionKeys(m, 0x0101);
  EXPECT_EQ(k.selected, 0x0101);
  // With a key given, that key is selected and the fallback becomes the highest-bitrate program,
  // 0x2201.
  EXPECT_EQ(k.fallback, 0x2201);
}

// --- The table block, laid out by hand -----------------------------------------------------

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  // Little-endian: low byte first.
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// One record as the module reads it.
struct RecordEntry {
  // One 3-byte entry of a record: a little-endian PID, then a kind byte.
  std::uint16_t pid;
  std::uint8_t kind;
};
void writeRecord(std::vector<std::uint8_t>& b, std::size_t r, std::uint16_t number, std::uint16_t pmtPid,
                 const std::string& name, const Bytes& pmt, std::uint16_t inputNumber, int input, int group, int position,
                 const std::vector<RecordEntry>& entries) {
  // Records are 512 bytes after a 128-byte header: record 1 starts at 640. Fields are the program
  // number at 0, PMT PID at 2, up to 20 name bytes at 5, the PMT packet at 27, the input program
  // number at 403, the input at 405, group at 462, position at 463, and entries from 464.
  const std::size_t at = 128 + 512 * r;
  put16(b, at + 0, number);
  put16(b, at + 2, pmtPid);
  for (std::size_t i = 0; i < name.size() && i < 20; ++i) b[at + 5 + i] = static_cast<std::uint8_t>(name[i]);
  std::copy(pmt.begin(), pmt.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 27));
  put16(b, at + 403, inputNumber);
  b[at + 405] = static_cast<std::uint8_t>(input);
  b[at + 462] = static_cast<std::uint8_t>(group);
  b[at + 463] = static_cast<std::uint8_t>(position);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    put16(b, at + 464 + 3 * k, entries[k].pid);
    b[at + 466 + 3 * k] = entries[k].kind;
  }
}

std::vector<std::uint8_t> expectedHeader(std::uint16_t limit, std::uint16_t reserve) {
  // 16512 = 128 + 32 × 512, room for 32 records.
  std::vector<std::uint8_t> b(16512, 0);
  put16(b, 0, 0x00D2);
  put16(b, 2, 0x0070);
  // 36.15 MHz, RS(204/188), 64-QAM, 6.75 Msymbol/s, inner FEC not defined.
  const std::uint8_t delivery[13] = {0x44, 0x0B, 0x00, 0x36, 0x15, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x67, 0x50, 0x00};
  std::copy(std::begin(delivery), std::end(delivery), b.begin() + 4);
  // The reserve word is at 17 and the rate limit at 19.
  put16(b, 17, reserve);
  put16(b, 19, limit);
  return b;
}

Bytes pmtPacket(std::uint8_t fill) {
  // One TS packet: 188 bytes beginning with the sync byte 0x47. The fill makes each record's copy
  // tell which program it came from.
  Bytes p(188, fill);
  p[0] = 0x47;
  return p;
}

// Three programs: scrambled CA1 with PCR on its video and two audio, an FTA radio, the OTA
// service; 25-character name on the first.
OutputModel composition() {
  // The first row's PCR equals its video PID, and its streams are listed video, audio, audio, PES,
  // user. The radio is on input 3 with no video. The OTA row has no PCR.
  OutputModel m;
  m.rows.push_back(row(0, 0x10, 0x400, 0x511, 0x811,
                       {{V, 0x511, 0x811}, {A, 0x512, 0x812}, {A, 0x513, 0x813}, {P, 0x514, 0x814}, {U, 0x515, 0x815}},
                       "A Name Of 25 Characters!!", "4.000", 0, 0));
  m.rows.push_back(row(3, 0x11, 0x401, 0x700, 0x870, {{A, 0x701, 0x871}}, "Radio", "0.200", kFta, 0));
  m.rows.push_back(row(1, 0x12, 0x402, 0x1FFF, 0x1FFF, {{O, 0x15B, 0x15B}}, "OTA", "0.100", kFta, 1));
  // Each row gets a PMT packet filled with its own program number.
  for (auto& r : m.rows) r.pmtPackets = pmtPacket(static_cast<std::uint8_t>(r.programNumber));
  return m;
}

TableBlock builtBlock(const OutputModel& m) {
  // Only the PMT packets are put in. programmedBlock must fill every other field.
  TableBlock block;
  for (std::size_t r = 0; r < m.rows.size(); ++r) block.setPmtPackets(r, m.rows[r].pmtPackets);
  return block;
}

std::vector<std::uint8_t> expectedBlock(std::uint16_t limit, std::uint16_t reserve) {
  auto b = expectedHeader(limit, reserve);
  // The name is cut to 20 bytes. PCR and video each get an entry even when they share 0x511. Kinds
  // are PCR 0, video 1, OTA 209, audio 3, PES 6, user 128, and entries use the input-side PIDs.
  writeRecord(b, 0, 0x10, 0x400, "A Name Of 25 Charact", pmtPacket(0x10), 0x110, 0, 0, 0,
              {{0x511, 0}, {0x511, 1}, {0x1FFF, 209}, {0x512, 3}, {0x513, 3}, {0x514, 6}, {0x515, 128}});
  // The radio has no video or OTA, so those entries hold 0x1FFF. The input is stored as given (3),
  // and FTA is stored as group 8.
  writeRecord(b, 1, 0x11, 0x401, "Radio", pmtPacket(0x11), 0x111, 3, 8, 0,
              {{0x700, 0}, {0x1FFF, 1}, {0x1FFF, 209}, {0x701, 3}});
  // The OTA record fills its 209 entry with 0x15B and has an empty audio entry.
  writeRecord(b, 2, 0x12, 0x402, "OTA", pmtPacket(0x12), 0x112, 1, 8, 1,
              {{0x1FFF, 0}, {0x1FFF, 1}, {0x15B, 209}, {0x1FFF, 3}});
  return b;
}

TEST(TableBlockLayout, HeaderAndRecordsAsTheModuleReadsThem) {
  const OutputModel m = composition();
  TableBlockHeader header;
  header.rateLimit = 49786;
  header.recordedExcess = 0.5;
  // The reserve is the rate limit minus the excess × 1000: 49786 − 0.5 × 1000 = 49286.
  const TableBlock block = programmedBlock(m, builtBlock(m), header);
  const auto expected = expectedBlock(49786, 49286);
  // The whole-block comparison decides the result. The loop below only reports the first differing
  // offset.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.bytes().begin()));
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != block.bytes()[i]) {
      ADD_FAILURE() << "first difference at offset " << i;
      break;
    }
}

TEST(TableBlockLayout, ReserveNeverBelowZero) {
  // Reserve worked out: 0.001 gives 49785, and an excess of 49.786 or more clamps to 0.
  EXPECT_EQ(reserveOf(49786, 0.0), 49786);
  EXPECT_EQ(reserveOf(49786, 0.001), 49785);
  EXPECT_EQ(reserveOf(49786, 49.786), 0);
  EXPECT_EQ(reserveOf(49786, 60.0), 0);
}

TEST(TableBlockLayout, SeventeenStreamsStopAtTheRecordsRoom) {
  OutputModel m;
  std::vector<S> streams{{V, 0x101, 0x801}};
  // One video and 16 audio streams, plus a second program to check that nothing spills into its
  // record.
  for (std::uint16_t k = 0; k < 16; ++k)
    streams.push_back({A, static_cast<std::uint16_t>(0x110 + k), static_cast<std::uint16_t>(0x810 + k)});
  m.rows.push_back(row(0, 1, 0x400, 0x101, 0x801, streams));
  m.rows.push_back(row(0, 2, 0x401, 0x201, 0x901, {{V, 0x201, 0x901}}, "Next"));
  std::vector<std::string> left;
  // Streams with no room are reported in left, not dropped silently.
  const TableBlock block = programmedBlock(m, TableBlock(), {}, &left);
  // PCR, video, OTA, first audio and 12 further audio streams fit; 3 audio streams do not.
  EXPECT_EQ(left.size(), 3u);
  auto r0 = block.record(0);
  // 16 entries × 3 bytes from offset 464 end exactly at 512. The last entry (index 15) holds the
  // 13th audio, 0x110 + 12 = 0x11C.
  EXPECT_EQ(r0[464 + 3 * 15] | (r0[465 + 3 * 15] << 8), 0x11C);
  EXPECT_EQ(r0[466 + 3 * 15], 3);
  // The next record is untouched by the first one's streams.
  auto r1 = block.record(1);
  // Record 1 still starts with its own program number 2 and name "Next".
  EXPECT_EQ(r1[0] | (r1[1] << 8), 2);
  EXPECT_EQ(r1[5], 'N');
}

// --- Against chassis-sim ---------------------------------------------------------------------

class RecordingProgrammer : public ProgrammingOperator {
 public:
  // The finish panel returns whatever the test puts in answer. Every callback is counted or
  // recorded so the tests can check how often it was called.
  FinishAnswer answer = FinishAnswer::Continue;
  std::vector<std::pair<std::string, std::string>> panels;
  int closeDisabled = 0, closeEnabled = 0, closes = 0, entered = 0, measurement = 0;
  // Counts disabling and enabling separately, so a test can check that each happened once.
  void setCloseCommandEnabled(bool enabled) override { ++(enabled ? closeEnabled : closeDisabled); }
  void enterProgramming() override { ++entered; }
  void measurementAvailable() override { ++measurement; }
  FinishAnswer finishPanel(const std::string& caption, const std::string& text) override {
    panels.emplace_back(caption, text);
    return answer;
  }
  void closeMainWindow() override { ++closes; }
};

struct TraceCommand {
  ModuleCommand command;
};

struct Rig {
  Rig(const std::string& name, int software, int capacityCode, std::vector<std::string> extra = {})
      : dir(testing::scanScratch("program-" + name)), trace(dir / "trace.jsonl") {
    // One module in slot 1, with scrambling, a cable output and the given firmware and capacity
    // code. The tests pair code 19 with 94 entries on software 6 and 128 on software 3, and code
    // 14 with 48.
    std::ofstream(dir / "chassis.json") << R"({"modules":[{"slot":1,"type":8,"scrambling":true,"store_ms":30,"program_capacity":)"
                                        << capacityCode << R"(,"firmware":{"software":)" << software
                                        << R"(,"hardware":1},"output":{"kind":"cable","symbol_rate":6875,"modulation_class":5}}]})";
    std::vector<std::string> flags{"--config", (dir / "chassis.json").string(), "--trace", trace.string()};
    // Extra flags let a test inject faults into the simulator.
    flags.insert(flags.end(), extra.begin(), extra.end());
    sim = std::make_unique<SimProcess>(flags);
    scan = std::make_unique<ScanRig>(sim->port(), 1, "program-station-" + name);
  }
  // The scratch directory and the trace are removed when the rig goes away.
  ~Rig() { std::filesystem::remove_all(dir); }

  ProgrammingModule module(int pidCapacity) const {
    ProgrammingModule m;
    m.moduleNumber = scan->station.muxSession.moduleNumber;
    m.inputCount = scan->station.module->inputCount;
    m.measurementRegisters = true;
    m.firmwareVersion = scan->station.commands.softwareVersion();
    // The PID capacity is passed in by the test, not read from the module. Everything else comes
    // from what the scan found.
    m.pidCapacity = pidCapacity;
    m.rateLimit = static_cast<std::uint16_t>(scan->station.module->rateLimitRaw);
    return m;
  }
  ProgrammingTiming timing() const {
    ProgrammingTiming t;
    // Waits are cut to milliseconds. The poll limit of 200 is the count that the NotReady test
    // expects.
    t.busSettleMs = t.beforeBlockMs = 1;
    t.statusPollMs = 5;
    t.statusPollLimit = 200;
    return t;
  }
  ProgrammingResult program(const OutputModel& m, int pidCapacity, std::optional<std::uint16_t> key = std::nullopt,
                            double excess = 0.0) {
    ProgrammingRequest request;
    request.model = &m;
    // The block is a member so the pointer in the request stays valid for the whole programming. A
    // fresh block is built for each call.
    block = builtBlock(m);
    request.block = &block;
    request.exclusionKey = key;
    request.recordedExcess = excess;
    return programModule(request, module(pidCapacity), scan->station.session, scan->station.muxSession.busTaken,
                         scan->station.commands, scan->station.reporter, op, timing());
  }
  // Module commands that reached the simulator, in order.
  std::vector<ModuleCommand> sentCommands(std::uint8_t operation) const {
    // Reads the simulator trace one JSON line at a time and keeps the inbound module commands with
    // the given operation, in the order they arrived.
    std::vector<ModuleCommand> out;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      // Parsed with exceptions off: unreadable lines are skipped, not thrown.
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || j.value("dir", "") != "in" || j.value("command", 0) != NCMD_MODULE_CMD) continue;
      const std::string hex = j.value("payload", "");
      Bytes bytes;
      // The payload is hex, two digits per byte. A trailing odd digit is ignored.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      if (auto c = ModuleCommand::decode(bytes); c && c->operation == operation) out.push_back(*c);
    }
    return out;
  }
  int requests(std::uint8_t command) const {
    // Counts inbound requests carrying a link command code, e.g. table writes or bus frees.
    int n = 0;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("dir", "") == "in" && j.value("command", 0) == command) ++n;
    }
    return n;
  }
  // The module's 0x5200 remap table: (input side, output side) of the first `count` entries.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> remapTable(int count) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    // Entry i sits at 0x5200 + 4·i and reads as input side then output side, little-endian. Reads
    // take at most 20 entries (80 bytes): 48 entries are read at 0, 20 and 40, the last read
    // taking 8.
    for (int first = 0; first < count; first += 20) {
      const int n = std::min(20, count - first);
      const RegisterRead r = scan->station.commands.readRegisters(static_cast<std::uint16_t>(0x5200 + 4 * first), 4 * n);
      EXPECT_EQ(r.code, 0);
      for (int i = 0; i + 3 < static_cast<int>(r.bytes.size()); i += 4)
        out.emplace_back(static_cast<std::uint16_t>(r.bytes[i] | (r.bytes[i + 1] << 8)),
                         static_cast<std::uint16_t>(r.bytes[i + 2] | (r.bytes[i + 3] << 8)));
    }
    return out;
  }

  std::filesystem::path dir, trace;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ScanRig> scan;
  RecordingProgrammer op;
  TableBlock block;
};

std::vector<std::uint16_t> wordsOf(const ModuleCommand& c) {
  // Data bytes as little-endian 16-bit words.
  std::vector<std::uint16_t> w;
  for (std::size_t i = 0; i + 1 < c.data.size(); i += 2) w.push_back(static_cast<std::uint16_t>(c.data[i] | (c.data[i + 1] << 8)));
  return w;
}

TEST(ProgramModuleSim, StoresTheRemapTableAndTheBlockAndAnswersContinue) {
  // 29 programs, so the 94-entry capacity is passed to program().
  Rig rig("full", 6, 19);  // 29 programs, 94 PID entries
  ASSERT_TRUE(rig.scan->opened);
  const OutputModel m = composition();
  // An excess of 0.25 makes the stored reserve limit − 250.
  const auto result = rig.program(m, 94, std::nullopt, 0.25);
  ASSERT_EQ(result.outcome, ProgrammingOutcome::Ready);
  EXPECT_FALSE(result.endApplication);
  // Exactly one finish panel, and the answer Continue leaves endApplication false.
  ASSERT_EQ(rig.op.panels.size(), 1u);
  EXPECT_EQ(rig.op.panels[0].first, rig.scan->station.reporter.message(51));
  EXPECT_EQ(rig.op.panels[0].second, rig.scan->station.reporter.message(54));
  EXPECT_EQ(rig.op.measurement, 1);
  EXPECT_EQ(rig.op.closeDisabled, 1);
  EXPECT_EQ(rig.op.closeEnabled, 1);
  // A successful programming gives the bus back.
  EXPECT_FALSE(rig.scan->station.muxSession.busTaken);
  EXPECT_GE(result.statusPolls, 1);

  // The remap table, pair by pair.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> wanted{
      {0x0511, 0x811}, {0x0515, 0x815}, {0x0512, 0x812}, {0x0513, 0x813}, {0x0514, 0x814},
      {0x6700, 0x870}, {0x6701, 0x871}, {0x215B, 0x15B}, {0x215C, 0x15C}};
  // Program 0x10 on input 0 gives 0x511 (PCR and video together), then user, audio, audio, PES.
  // The radio on input 3 gives 0x6700 and 0x6701, and the OTA row on input 1 gives 0x215B and
  // 0x215C.
  EXPECT_EQ(rig.remapTable(9), wanted);

  // The block the module keeps, read back through the table read.
  ASSERT_TRUE(rig.scan->station.commands.readTableBlock(1));
  const Bytes& stored = rig.scan->station.commands.tableImage();
  const std::uint16_t limit = static_cast<std::uint16_t>(rig.scan->station.module->rateLimitRaw);
  // 49786 is the rate limit that the simulator's module reports.
  ASSERT_EQ(limit, 49786);
  const auto expected = expectedBlock(limit, static_cast<std::uint16_t>(limit - 250));
  ASSERT_EQ(stored.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != stored[i]) {
      ADD_FAILURE() << "stored block differs first at offset " << i;
      break;
    }

  // Control words and flash blocks.
  const auto words = rig.sentCommands(remux_op::kTableWords);
  // Each word command is (table, start, words). Table 2 carries 2 words, table 4 carries 2, table
  // 3 carries 1, then flash blocks in pairs: the input array (0) and the output array (1) at each
  // start.
  std::vector<std::tuple<int, int, int>> blocks;
  for (const auto& c : words) blocks.emplace_back(c.param1, c.param2, c.param3);
  const std::vector<std::tuple<int, int, int>> order{
      {2, 0, 2}, {4, 0, 2}, {3, 0, 1},
      {0, 0, 16}, {1, 0, 16}, {0, 16, 16}, {1, 16, 16}, {0, 32, 16}, {1, 32, 16}, {0, 48, 16}, {1, 48, 16},
      {0, 64, 16}, {1, 64, 16}, {0, 80, 14}, {1, 80, 14}, {0, 90, 4}, {1, 90, 4}};
  EXPECT_EQ(blocks, order);
  ASSERT_GE(words.size(), 3u);
  // The radio on input 3 has no video, so its key tags 0x1FFF as 0x7FFF.
  EXPECT_EQ(wordsOf(words[0]), (std::vector<std::uint16_t>{0x0511, 0x7FFF}));  // highest bitrate, then the radio (input 4, no video)
  EXPECT_EQ(wordsOf(words[1]), (std::vector<std::uint16_t>{0x2529, 0}));
  // Table 3 carries the rate limit.
  EXPECT_EQ(wordsOf(words[2]), (std::vector<std::uint16_t>{limit}));
  // The flash copy of the input array: the pairs, then 8191.
  const auto flash0 = wordsOf(words[3]);
  // The input array in flash starts with the first pair's input side. After the 9 pairs, index 9
  // holds 8191.
  EXPECT_EQ(flash0[0], 0x0511);
  EXPECT_EQ(flash0[9], 8191);
  // The rate limit register of an 8-input module.
  bool limitWritten = false;
  // Looks for one register write carrying the rate limit, low byte first.
  for (const auto& c : rig.sentCommands(remux_op::kRegisterWrite))
    if (c.param1 == 0x0E && c.param2 == 0x50 && c.data == Bytes{static_cast<std::uint8_t>(limit & 0xFF), static_cast<std::uint8_t>(limit >> 8)})
      limitWritten = true;
  EXPECT_TRUE(limitWritten);
}

struct CapacityCase {
  const char* name;
  int software, code, pids;
  std::vector<int> starts;
  int lastWords;
};

class FlashBlocksSim : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(FlashBlocksSim, IndicesWrittenStayInsideTheTable) {
  const auto& c = GetParam();
  // The simulator's table size comes from the capacity code and the firmware. The test checks that
  // no input-array block writes past pids − 1.
  Rig rig(c.name, c.software, c.code);
  ASSERT_TRUE(rig.scan->opened);
  ASSERT_EQ(rig.program(composition(), c.pids).outcome, ProgrammingOutcome::Ready);
  std::vector<int> starts;
  int highest = 0;
  for (const auto& w : rig.sentCommands(remux_op::kTableWords))
    if (w.param1 == 0) {
      starts.push_back(w.param2);
      highest = std::max(highest, w.param2 + w.param3 - 1);
    }
  EXPECT_EQ(starts, c.starts);
  EXPECT_EQ(highest, c.pids - 1);
}

// Each case's name also names its scratch directory and the test instance.
INSTANTIATE_TEST_SUITE_P(Capacities, FlashBlocksSim,
                         ::testing::Values(CapacityCase{"c48", 6, 14, 48, {0, 16, 32}, 16},
                                           CapacityCase{"c94", 6, 19, 94, {0, 16, 32, 48, 64, 80, 90}, 4},
                                           CapacityCase{"c128", 3, 19, 128, {0, 16, 32, 48, 64, 80, 96, 112}, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramModuleSim, OnlyFtaProgramsStillWriteBothExclusionKeys) {
  Rig rig("fta", 3, 19);
  ASSERT_TRUE(rig.scan->opened);
  OutputModel m;
  // No CA programs, yet the keys are still sent: the highest bitrate, b on input 1, gives 0x2201,
  // and then a on input 0 gives 0x0101.
  m.rows.push_back(row(0, 1, 0x400, 0x100, 0x810, {{V, 0x101, 0x811}}, "a", "2.000", kFta, 0));
  m.rows.push_back(row(1, 2, 0x401, 0x200, 0x820, {{V, 0x201, 0x821}}, "b", "5.000", kFta, 1));
  ASSERT_EQ(rig.program(m, 128).outcome, ProgrammingOutcome::Ready);
  const auto words = rig.sentCommands(remux_op::kTableWords);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0].param1, 2);
  EXPECT_EQ(wordsOf(words[0]), (std::vector<std::uint16_t>{0x2201, 0x0101}));
  // Firmware 3: no table-4 words.
  for (const auto& w : words) EXPECT_NE(w.param1, 4);
}

TEST(ProgramModuleSim, EmptyOutputShowsTheFinishPanelAndSendsNothing) {
  Rig rig("empty", 6, 19);
  ASSERT_TRUE(rig.scan->opened);
  // With the answer Finish, the empty output ends the application and closes the main window.
  rig.op.answer = FinishAnswer::Finish;
  const auto result = rig.program(OutputModel{}, 94);
  // An empty model writes nothing: no table write and no table words reach the simulator.
  EXPECT_EQ(result.outcome, ProgrammingOutcome::NothingToWrite);
  EXPECT_TRUE(result.endApplication);
  ASSERT_EQ(rig.op.panels.size(), 1u);
  EXPECT_EQ(rig.op.panels[0].first, rig.scan->station.reporter.message(48));
  EXPECT_EQ(rig.op.panels[0].second, rig.scan->station.reporter.message(49));
  EXPECT_EQ(rig.op.closes, 1);
  EXPECT_EQ(rig.requests(NCMD_TABLE_WRITE), 0);
  EXPECT_TRUE(rig.sentCommands(remux_op::kTableWords).empty());
}

TEST(ProgramModuleSim, FailedEntryWriteEndsWithTheBusHeld) {
  // The input side of entry 2 is refused by the module.
  Rig rig("entry-fault", 6, 19, {"--write-fault", "0x5208:5"});
  ASSERT_TRUE(rig.scan->opened);
  ASSERT_TRUE(rig.scan->station.muxSession.busTaken);
  const auto result = rig.program(composition(), 94);
  EXPECT_EQ(result.outcome, ProgrammingOutcome::EntryFailed);
  // After a failed entry write the bus is not freed, no finish panel appears, and the close
  // command is enabled again.
  EXPECT_TRUE(rig.scan->station.muxSession.busTaken);
  EXPECT_TRUE(rig.op.panels.empty());
  // A refused register write reaches the command set as a failed exchange: "Read Data Time Out"
  // under "Write output stream PIDs".
  ASSERT_FALSE(rig.scan->op.shown.empty());
  // The failure is shown through the scan rig's operator, with the station's messages 10 and 17.
  EXPECT_EQ(rig.scan->op.shown.back().title, rig.scan->station.reporter.message(10));
  EXPECT_EQ(rig.scan->op.shown.back().text, rig.scan->station.reporter.message(17));
  EXPECT_EQ(rig.requests(NCMD_TABLE_WRITE), 0);
  EXPECT_EQ(rig.requests(NCMD_BUS_FREE), 0);
  EXPECT_TRUE(rig.sentCommands(remux_op::kTableWords).empty());
  EXPECT_EQ(rig.op.closeEnabled, 1);
}

TEST(ProgramModuleSim, FailedStatusReadsCountAsBusy) {
  // Every status read is answered "device failure": the module never says it is ready.
  Rig rig("status-fault", 6, 19, {"--result", "0x20:3"});
  ASSERT_TRUE(rig.scan->opened);
  const auto result = rig.program(composition(), 94);
  // Failed status reads count as busy: polling runs to the limit and ends NotReady.
  EXPECT_EQ(result.outcome, ProgrammingOutcome::NotReady);
  EXPECT_EQ(result.statusPolls, rig.timing().statusPollLimit);
  EXPECT_TRUE(rig.op.panels.empty());
  // The failed reads still show a server error to the operator.
  EXPECT_TRUE(rig.scan->op.saw("SERVER ERROR"));
}

}  // namespace
}  // namespace orv::output

namespace orv::output {
namespace {

// A shorter programming after a longer one: the entries the longer one used and the shorter one
// does not are written back to 8191 on both sides, so no old PID goes on being remapped.
TEST(ProgramModuleSim, AShorterOutputClearsWhatALongerOneLeftInTheRemapTable) {
  // Capacity code 14 gives 48 entries, and the whole table is read back to check every one of
  // them.
  Rig rig("shorter", 6, 14);  // 48 PID entries
  ASSERT_TRUE(rig.scan->opened);
  const OutputModel full = composition();
  ASSERT_EQ(rig.program(full, 48).outcome, ProgrammingOutcome::Ready);
  const auto before = rig.remapTable(48);
  ASSERT_EQ(before.size(), 48u);
  // The full composition uses 9 pairs, so entry 8 holds a real pair before the shorter run.
  ASSERT_NE(before[8], std::make_pair(std::uint16_t{8191}, std::uint16_t{8191}));  // the longer output's ninth pair

  OutputModel shorter = full;
  // Keeping only the first row leaves 5 pairs, fewer than 9.
  shorter.rows.resize(1);
  const auto result = rig.program(shorter, 48);
  ASSERT_EQ(result.outcome, ProgrammingOutcome::Ready);
  const unsigned used = result.arrays.input.count;
  ASSERT_LT(used, 9u);
  const auto after = rig.remapTable(48);
  ASSERT_EQ(after.size(), 48u);
  // Entries that both runs use keep their values.
  for (unsigned i = 0; i < used; ++i) EXPECT_EQ(after[i], before[i]) << i;
  // Every entry from the used count up to 48 must read 8191 on both sides.
  for (unsigned i = used; i < 48; ++i)
    EXPECT_EQ(after[i], std::make_pair(std::uint16_t{8191}, std::uint16_t{8191})) << "entry " << i << " left behind";
}

}  // namespace
}  // namespace orv::output

namespace orv::output {
namespace {

// The record keeps the name as the system keeps names, Windows-1251, whatever character table the
// stream used: the previous-scan viewer reads it back as Windows-1251.
TEST(TableBlockLayout, RecordNamesAreWindows1251WhateverTheStreamsTable) {
  // The expected record name, as Windows-1251 bytes.
  const std::string cp1251 = "\xCF\xE5\xF0\xE2\xFB\xE9";  // "Первый"
  struct Case {
    const char* what;
    Bytes raw;
  };
  // Each raw name starts with a character-table selector, then the same name in that table's
  // coding.
  const Case cases[] = {
      {"ISO 8859-5 behind 0x01", Bytes{0x01, 0xBF, 0xD5, 0xE0, 0xD2, 0xEB, 0xD9}},
      {"ISO 8859-5 behind 0x10 0x00 0x05", Bytes{0x10, 0x00, 0x05, 0xBF, 0xD5, 0xE0, 0xD2, 0xEB, 0xD9}},
      {"UTF-8 behind 0x15", Bytes{0x15, 0xD0, 0x9F, 0xD0, 0xB5, 0xD1, 0x80, 0xD0, 0xB2, 0xD1, 0x8B, 0xD0, 0xB9}},
  };
  for (const Case& c : cases) {
    TableBlock block;
    OutputProgram p;
    p.serviceNameBytes = c.raw;
    // Fills record 0, whose name field is at 128 + 5, the same offset that writeRecord uses.
    fillProgramRecord(block, 0, p);
    const auto* name = block.bytes().data() + 128 + 5;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), cp1251.size()), cp1251) << c.what;
    // The byte right after the name is 0, so a reader that stops at the first zero byte gets
    // exactly the name.
    EXPECT_EQ(name[cp1251.size()], 0) << c.what;
  }
}

}  // namespace
}  // namespace orv::output
