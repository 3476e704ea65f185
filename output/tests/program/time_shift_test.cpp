// Time-shift channels: the card register, the rate class and the longest delay, the checks of
// typed delays, the delayed copies added to a built output, the recording's PID pairs, the record
// fields and the delay bytes; then against the real chassis-sim with a two-input module that has
// time-shift channels and a flash card.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/link_frame.h"
#include "frame/tests/sim_process.h"
#include "output/archive.h"
#include "output/output_list.h"
#include "output/program_module.h"
#include "output/time_shift.h"
#include "scan/tests/scan_rig.h"

namespace orv::output {
namespace {

// --- The card and the figures --------------------------------------------------------------

struct CardCase {
  // The raw answer handed to decodeFlashCard, with the presence flag and sector count it must
  // decode to.
  Bytes bytes;
  bool present;
  std::uint32_t sectors;
};

// In these cases the capacity is the low 26 bits, read little-endian: 0x40, 0x42, 0x0F, 0x80 gives
// 0x0F4240 = 1,000,000, and the 0x80 bit of the last byte marks the card present. An answer with
// that bit clear still decodes its capacity. An answer shorter than four bytes gives no card.
TEST(FlashCard, PresentBitAndTwentySixBitsOfCapacity) {
  const std::vector<CardCase> cases{
      {{0x00, 0x00, 0x00, 0x00}, false, 0},
      {{0x40, 0x42, 0x0F, 0x80}, true, 1'000'000},
      {{0xFF, 0xFF, 0xFF, 0x83}, true, 0x03FFFFFF},
      {{0xFF, 0xFF, 0xFF, 0x7F}, false, 0x03FFFFFF},  // bits 6..2 of the last byte are not capacity
      {{0x01, 0x02}, false, 0},                       // short answer: no card
  };
  for (const auto& c : cases) {
    const FlashCard card = decodeFlashCard(c.bytes);
    EXPECT_EQ(card.present, c.present) << c.bytes.size();
    EXPECT_EQ(card.sectors, c.sectors);
  }
}

// A bitrate as typed, with the rate class it must map to and the channel rate in bit/s that class
// gives.
struct RateCase {
  const char* text;
  int rateClass;
  std::uint64_t channelRate;
};

// The expected channel rates are 4 Mbit/s plus 1 Mbit/s per class (class 8 gives 12,000,000).
// Unparsable text, empty text, zero and text with trailing letters all fall to class 0.
TEST(RateClass, FollowsTheRoundedUpBitrate) {
  const std::vector<RateCase> cases{
      {"0.5", 0, 4'000'000},  {"2", 0, 4'000'000},   {"2.01", 1, 5'000'000}, {"3.5", 1, 5'000'000},
      {"5", 2, 6'000'000},    {"6.9", 4, 8'000'000}, {"10", 7, 11'000'000},  {"11.2", 8, 12'000'000},
      {"12", 8, 12'000'000},  {"12.5", 13, 17'000'000}, {"abc", 0, 4'000'000}, {"", 0, 4'000'000},
      {"0", 0, 4'000'000},    {"4.5x", 0, 4'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rateClassOf(c.text), c.rateClass) << c.text;
    EXPECT_EQ(channelRateOf(rateClassOf(c.text)), c.channelRate) << c.text;
  }
  // The class sits two bits up: 8 << 2 = 0x20. The delay bytes use the same placement.
  EXPECT_EQ(classByteOf(8), 0x20);
}

// Card size in sectors and the program's bitrate text, with the longest delay expected in seconds
// and as HH:MM:SS.
struct DelayCase {
  std::uint64_t sectors;
  const char* bitrate;
  std::uint32_t seconds;
  const char* text;
};

// The expected seconds match sectors × 3008 / rate, rounded down. For example, 1,000,000 × 3008 /
// 5,000,000 = 601.6, which gives 601 s, or 00:10:01. The largest 26-bit card at 4 Mbit/s gives
// 50,465 s, which is 14 h 1 min 5 s.
TEST(MaxDelay, CardSectorsAtTheProgramsRate) {
  const std::vector<DelayCase> cases{
      {1'000'000, "3.5", 601, "00:10:01"},
      {4'000'000, "1.000", 3008, "00:50:08"},
      {0x03FFFFFF, "1", 50'465, "14:01:05"},  // the largest card at the lowest rate
      {0, "5", 0, "00:00:00"},
      {4'000'000, "12", 1002, "00:16:42"},
  };
  for (const auto& c : cases) {
    const std::uint64_t rate = channelRateOf(rateClassOf(c.bitrate));
    EXPECT_EQ(maxDelaySeconds(c.sectors, rate), c.seconds) << c.sectors << " " << c.bitrate;
    EXPECT_EQ(delayOf(maxDelaySeconds(c.sectors, rate)).text(), c.text);
  }
  // 601 s splits into 0 h, 601 / 60 = 10 min and 601 % 60 = 1 s.
  const TimeDelay d = delayOf(601);
  EXPECT_EQ(d.hours, 0);
  EXPECT_EQ(d.minutes, 10);
  EXPECT_EQ(d.seconds, 1);
}

// --- A built output by hand --------------------------------------------------------------------

struct S {
  // Stream kind, stream-type byte, and the input and output PIDs of one stream.
  StreamKind kind;
  std::uint8_t type;
  std::uint16_t in, out;
};

// Builds one output row by hand. The name bytes are copied from the string as they stand, the
// provider is always "Prov", and the streams keep the given order. The default "3.5" is class 1, 5
// Mbit/s.
OutputProgram prog(int input, std::uint16_t inNumber, std::uint16_t number, std::uint16_t pmtPid, std::uint16_t pcrIn,
                   std::uint16_t pcrOut, std::vector<S> streams, const std::string& name, int group, int position,
                   bool scrambled, const std::string& bitrate = "3.5") {
  OutputProgram p;
  p.input = input;
  p.inputProgramNumber = inNumber;
  p.programNumber = number;
  p.pmtPid = pmtPid;
  p.pcrPidIn = pcrIn;
  p.pcrPidOut = pcrOut;
  p.serviceName = name;
  p.serviceNameBytes.assign(name.begin(), name.end());
  p.providerName = "Prov";
  p.providerNameBytes = {'P', 'r', 'o', 'v'};
  p.group = group;
  p.position = position;
  p.scrambled = scrambled;
  p.bitrate = bitrate;
  for (const S& s : streams) {
    OutputStream o;
    o.kind = s.kind;
    o.streamType = s.type;
    o.pidIn = s.in;
    o.pidOut = s.out;
    p.streams.push_back(o);
  }
  return p;
}

// One-letter aliases keep the row tables below on one line each.
constexpr auto V = StreamKind::Video;
constexpr auto A = StreamKind::Audio;
constexpr auto P = StreamKind::Pes;
constexpr auto U = StreamKind::User;

// CA1 at position 0, CA2 at position 0 (its number is what the plain formula gives a copy of the
// CA1 program), an FTA program sharing the CA1 program's AAC audio, and an FTA radio.
BuiltOutput builtOutput() {
  // Each row's PMT is rebuilt and stored in the table block at the row's own index, then PAT, SDT
  // and NIT are built and the PID audit must come back empty. EXPECTs inside this helper report in
  // whichever test calls it.
  BuiltOutput b;
  b.status = BuildStatus::Built;
  OutputModel& m = b.model;
  // Row 0, "Kino": input 0, scrambled, five streams. The video carries the PCR (0x100 to 0x1000).
  // The PES goes out on 0x0211 and the user stream (type 0x86) on 0x0212.
  m.rows.push_back(prog(0, 0x101, 0x0800, 0x400, 0x100, 0x1000,
                        {{V, 0x02, 0x100, 0x1000}, {A, 0x0F, 0x101, 0x1001}, {A, 0x04, 0x102, 0x1002},
                         {P, 0x06, 0x103, 0x0211}, {U, 0x86, 0x104, 0x0212}},
                        "Kino", 0, 0, true));
  // Row 1, "Sport": input 1, program number 0x1000, which later collides with the plain number
  // formula for a copy of row 0.
  m.rows.push_back(prog(1, 0x201, 0x1000, 0x401, 0x200, 0x0111, {{V, 0x1B, 0x201, 0x1010}, {A, 0x03, 0x202, 0x1011}},
                        "Sport", 1, 0, true));
  // Row 2, "News": free-to-air on input 0 at bitrate "6.9", which is class 4, 8 Mbit/s.
  m.rows.push_back(prog(0, 0x105, 0x0A00, 0x402, 0x300, 0x1800, {{V, 0x02, 0x300, 0x1800}, {A, 0x03, 0x301, 0x1801}},
                        "News", kFta, 0, false, "6.9"));
  // Row 3, "Radio": a single audio stream on input 1. Its number 0x0A01 is the last FTA number.
  m.rows.push_back(prog(1, 0x206, 0x0A01, 0x403, 0x400, 0x1810, {{A, 0x04, 0x400, 0x1810}}, "Radio", kFta, 1, false));
  // The block slot index must equal the row index, because later checks read pmtPackets(r) for row
  // r.
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    EXPECT_TRUE(rebuildPmt(m.rows[r]));
    EXPECT_TRUE(b.block.setPmtPackets(r, m.rows[r].pmtPackets));
  }
  EXPECT_TRUE(buildPatSdtNit(m));
  EXPECT_TRUE(auditPids(m).empty());
  return b;
}

// Copies status, model and block by assignment, so a test can run buildShiftPrograms on a fresh
// output and still compare against the untouched original.
BuiltOutput copyOf(const BuiltOutput& in) {
  BuiltOutput b;
  b.status = in.status;
  b.model = in.model;
  b.block = in.block;
  return b;
}

// Opens the panel for a row, switches the channels on and adds them.
TimeShift shiftFor(const OutputProgram& p, std::vector<int> channels, std::uint64_t card = 4'000'000) {
  TimeShift t;
  t.open(p, card);
  for (int c : channels) t.toggleChannel(c, true);
  // addToStream succeeds only with at least one channel on (see the "NothingSwitchedOn" case).
  // Without that, buildShiftPrograms would have nothing to add.
  EXPECT_TRUE(t.addToStream());
  return t;
}

TEST(DelayChecks, RefusedTimesKeepTheStoredDelay) {
  const OutputProgram p = builtOutput().model.rows[0];  // "3.5": 5 Mbit/s
  TimeShift t;
  // One second at 5 Mbit/s needs 1662 sectors, two need 3324; a card of 1663 holds one second.
  t.open(p, 1663);
  // 1663 × 3008 / 5,000,000 = 1.0004, so the longest delay is one second.
  EXPECT_EQ(t.maxDelayText(), "00:00:01");
  // Switching a channel on gives it the longest delay: one second, that is 1 × 5,000,000 / 3008 =
  // 1662 sectors.
  t.toggleChannel(2, true);
  EXPECT_EQ(t.channel(2).texts, (std::array<std::string, 3>{"00", "00", "01"}));
  EXPECT_EQ(t.channel(2).sectors, 1662u);

  // The typed hours, minutes and seconds fields, and whether validateTime must take them.
  struct Case {
    std::array<std::string, 3> texts;
    bool accepted;
  };
  // Two seconds need 3324 sectors, more than the card holds. Letters, 255 minutes, an empty field
  // and a negative number are refused as well.
  const std::vector<Case> cases{
      {{"00", "00", "00"}, true},  {{"00", "00", "01"}, true},
      {{"00", "00", "02"}, false}, {{"ab", "00", "00"}, false}, {{"00", "255", "00"}, false},
      {{"", "00", "00"}, false},   {{"-1", "00", "00"}, false},
  };
  for (const auto& c : cases) {
    // The last argument picks the message language: false gives the English text, and true gives
    // the other text checked after the loop.
    const TimeCheck check = t.validateTime(2, c.texts, false);
    EXPECT_EQ(check.accepted, c.accepted) << c.texts[0] << ":" << c.texts[1] << ":" << c.texts[2];
    // A refusal echoes the typed fields in the message and hands back the stored delay. The
    // channel keeps its texts and sector count.
    if (!c.accepted) {
      EXPECT_EQ(check.message, "Input value of time \n" + c.texts[0] + ":" + c.texts[1] + ":" + c.texts[2] + "\n");
      EXPECT_EQ(check.restored, (std::array<std::string, 3>{"00", "00", "01"}));
      EXPECT_EQ(t.channel(2).texts, (std::array<std::string, 3>{"00", "00", "01"}));
      EXPECT_EQ(t.channel(2).sectors, 1662u);
    }
  }
  EXPECT_EQ(t.validateTime(2, {"00", "00", "09"}, true).message, "Вводимое значение времени \n00:00:09\n");

  // A time needing exactly the card's sectors is accepted.
  TimeShift exact;
  // The boundary is inclusive: a card of exactly 1662 sectors still accepts one second.
  exact.open(p, 1662);
  exact.toggleChannel(1, true);
  const TimeCheck fits = exact.validateTime(1, {"00", "00", "01"}, false);
  EXPECT_TRUE(fits.accepted);
  EXPECT_EQ(exact.channel(1).sectors, 1662u);
}

TEST(DelayChecks, NothingSwitchedOnIsRefusedAndAnOffChannelWritesZeros) {
  const BuiltOutput built = builtOutput();
  TimeShift t;
  // 1,000,000 sectors at 5 Mbit/s give 601 s.
  t.open(built.model.rows[0], 1'000'000);
  EXPECT_EQ(t.maxDelayText(), "00:10:01");
  // With no channel on, nothing is added and the panel does not count as in use.
  EXPECT_FALSE(t.addToStream());
  EXPECT_FALSE(t.inUse());

  t.toggleChannel(1, true);
  t.toggleChannel(3, true);
  // Switching a channel off again clears its sector count to zero, so it later writes zero delay
  // bytes.
  t.toggleChannel(3, false);
  EXPECT_EQ(t.channel(3).sectors, 0u);
  EXPECT_TRUE(t.addToStream());
  EXPECT_TRUE(t.channel(1).enabled);
  EXPECT_FALSE(t.channel(3).enabled);

  BuiltOutput b = copyOf(built);
  // Only channel 1 is on, so exactly one delayed copy is appended.
  ASSERT_TRUE(t.buildShiftPrograms(b));
  EXPECT_EQ(t.copyCount(), 1);
  // Twelve bytes, four per channel in channel order, with zeros for channels that are off.
  const auto bytes = t.delayBytes();
  // Channel 1: 601 s at 5 Mbit/s = 999,002 sectors = 0x0F3E5A, class 1 << 2 in the first byte.
  const std::array<std::uint8_t, 12> wanted{0x04, 0x0F, 0x3E, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, wanted);
}

// --- The delayed copies --------------------------------------------------------------------

TEST(ShiftCopies, ScrambledSourceTakesFreeNumbersAndFreshPids) {
  BuiltOutput b = builtOutput();
  const OutputProgram source = b.model.rows[0];
  // Channel 1 keeps the longest delay; channel 3 is then set to five minutes.
  TimeShift t = shiftFor(source, {1, 3});
  ASSERT_TRUE(t.validateTime(3, {"00", "05", "00"}, false).accepted);
  std::string error;
  ASSERT_TRUE(t.buildShiftPrograms(b, &error)) << error;
  // The four real rows stay in place, and the two copies follow in channel order.
  ASSERT_EQ(b.model.rows.size(), 6u);
  const OutputProgram& c1 = b.model.rows[4];
  const OutputProgram& c3 = b.model.rows[5];

  // The formula gives 0x1000 for the first copy: the CA2 program's number. The next free one.
  EXPECT_EQ(c1.programNumber, 0x1001);
  EXPECT_EQ(c3.programNumber, 0x1002);  // the formula's own value, free
  // The copies' PMT PIDs continue after the highest existing one, 0x403.
  EXPECT_EQ(c1.pmtPid, 0x404);
  EXPECT_EQ(c3.pmtPid, 0x405);
  // In this output the copy's input tag is its channel plus one (1 gives 2, 3 gives 4). The
  // recording later uses tag 5.
  EXPECT_EQ(c1.input, 2);
  EXPECT_EQ(c3.input, 4);
  EXPECT_EQ(c1.shiftChannel, 1);
  EXPECT_EQ(c3.shiftChannel, 3);
  EXPECT_EQ(c1.shiftDelay, t.maxDelayText());
  EXPECT_EQ(c3.shiftDelay, "00:05:00");
  EXPECT_EQ(c1.serviceName, "1+Kino");
  EXPECT_EQ(c3.serviceName, "3+Kino");
  EXPECT_EQ(c1.group, 1);
  EXPECT_EQ(c3.group, 2);

  // Video, both audio (AAC included) and PES take new PIDs; the user stream stays live.
  std::set<std::uint16_t> before;
  for (const auto& r : builtOutput().model.rows)
    for (const auto& s : r.streams) before.insert(s.pidOut);
  for (const OutputProgram* c : {&c1, &c3}) {
    ASSERT_EQ(c->streams.size(), 5u);
    // Streams 0 to 3 (video, both audio, PES) must be new to the output and differ from the
    // source. The user stream at index 4 stays on the source's 0x0212, fed from live input 0.
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_FALSE(before.count(c->streams[i].pidOut)) << c->serviceName << " stream " << i;
      EXPECT_NE(c->streams[i].pidOut, source.streams[i].pidOut);
    }
    EXPECT_EQ(c->streams[4].pidOut, 0x0212);
    EXPECT_EQ(c->streams[4].liveInput, 0);
    // The PCR rides on the copy's video.
    EXPECT_EQ(c->pcrPidOut, c->streams[0].pidOut);
  }
  // The two copies must not share a delayed PID.
  EXPECT_NE(c1.streams[1].pidOut, c3.streams[1].pidOut);
  // Each PID problem the audit finds becomes a separate failure.
  const auto problems = auditPids(b.model);
  for (const auto& p : problems) ADD_FAILURE() << p.text;

  // The copies' PMTs in the table block and the PAT.
  EXPECT_EQ(b.block.pmtPackets(4)[0], 0x47);
  EXPECT_TRUE(std::equal(c3.pmtPackets.begin(), c3.pmtPackets.end(), b.block.pmtPackets(5).begin()));
  // The packet PID is the low five bits of byte 1 followed by byte 2, which must equal the copy's
  // PMT PID 0x404.
  EXPECT_EQ(((c1.pmtPackets[1] & 0x1F) << 8) | c1.pmtPackets[2], 0x404);
  // Adding the copies changes the PAT section's length.
  EXPECT_NE(b.model.tables.patSection.size(), builtOutput().model.tables.patSection.size());
}

TEST(ShiftCopies, UnscrambledSourceKeepsSharedStreamsAndSkipsTakenNumbers) {
  BuiltOutput b = builtOutput();
  // "News" shares nothing; give it the CA1 program's PES (same input, same output PID).
  b.model.rows[2].streams.push_back(b.model.rows[0].streams[3]);
  ASSERT_TRUE(rebuildPmt(b.model.rows[2]));
  // The formula's value (the last FTA number 0x0A01 + row 4) is the source's own number.
  b.model.rows[2].programNumber = 0x0A05;
  const OutputProgram source = b.model.rows[2];
  TimeShift t = shiftFor(source, {2});
  ASSERT_TRUE(t.buildShiftPrograms(b));
  ASSERT_EQ(b.model.rows.size(), 5u);
  const OutputProgram& c = b.model.rows[4];
  // The formula gives 0x0A05, which the source already holds, so the next number, 0x0A06, is
  // taken.
  EXPECT_EQ(c.programNumber, 0x0A06);
  EXPECT_EQ(c.serviceName, "2+News");
  // For an unscrambled source the shared stream stays live, unlike the scrambled case where the
  // PES got a new PID. Its own video and audio still move.
  EXPECT_EQ(c.streams[2].pidOut, 0x0211);  // the shared PES stays on the live PID
  EXPECT_EQ(c.streams[2].liveInput, 0);
  EXPECT_NE(c.streams[0].pidOut, 0x1800);
  EXPECT_NE(c.streams[1].pidOut, 0x1801);
  for (const auto& p : auditPids(b.model)) ADD_FAILURE() << p.text;
}

TEST(ShiftCopies, NameIsCutToTwentyCharacters) {
  BuiltOutput b = builtOutput();
  b.model.rows[3].serviceName = "A Radio Name Of 24 Chars";
  b.model.rows[3].serviceNameBytes.assign(b.model.rows[3].serviceName.begin(), b.model.rows[3].serviceName.end());
  TimeShift t = shiftFor(b.model.rows[3], {1});
  ASSERT_TRUE(t.buildShiftPrograms(b));
  // "1+" plus the first 18 characters makes exactly 20 characters. The byte copy is cut to the
  // same 20.
  EXPECT_EQ(b.model.rows.back().serviceName, "1+A Radio Name Of 24");
  EXPECT_EQ(b.model.rows.back().serviceNameBytes.size(), 20u);
}

TEST(ShiftCopies, SecondWriteReplacesTheCopiesAndKeepsTheRealPrograms) {
  const BuiltOutput original = builtOutput();
  TimeShift t = shiftFor(original.model.rows[1], {1, 2});
  BuiltOutput first = copyOf(original);
  // Channels 1 and 2 of "Sport" add two copies to the four real rows.
  ASSERT_TRUE(t.buildShiftPrograms(first));
  ASSERT_EQ(first.model.rows.size(), 6u);

  // A rebuilt model (no copies, the same programs): the copies come back, no real program goes.
  BuiltOutput rebuilt = copyOf(original);
  // The same TimeShift applied again to a model without copies produces the same two copies.
  ASSERT_TRUE(t.buildShiftPrograms(rebuilt));
  ASSERT_EQ(rebuilt.model.rows.size(), 6u);
  for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(rebuilt.model.rows[r].serviceName, original.model.rows[r].serviceName);
  EXPECT_EQ(rebuilt.model.rows[4].serviceName, "1+Sport");

  // A model that still holds the copies of the write before: they are replaced, not doubled.
  ASSERT_TRUE(t.buildShiftPrograms(first));
  ASSERT_EQ(first.model.rows.size(), 6u);
  EXPECT_EQ(first.model.rows[5].serviceName, "2+Sport");

  // The source found by input and program number when its row has moved.
  BuiltOutput moved = copyOf(original);
  // After the swap, "Sport" is at row 0. The copy still names it through the input program number
  // 0x201, not through the row index.
  std::swap(moved.model.rows[0], moved.model.rows[1]);
  ASSERT_TRUE(t.buildShiftPrograms(moved));
  EXPECT_EQ(moved.model.rows[4].serviceName, "1+Sport");
  EXPECT_EQ(moved.model.rows[4].inputProgramNumber, 0x201);

  // A source that left the output: nothing is added, the output stays as it was.
  BuiltOutput gone = copyOf(original);
  // With "Sport" removed, the build fails without changing the rows. It also clears the recording
  // and the delay bytes, so nothing stale is left to program.
  gone.model.rows.erase(gone.model.rows.begin() + 1);
  std::string error;
  EXPECT_FALSE(t.buildShiftPrograms(gone, &error));
  EXPECT_EQ(gone.model.rows.size(), 3u);
  EXPECT_NE(error.find("not in the output"), std::string::npos);
  EXPECT_EQ(t.programming().recording, std::nullopt);
  EXPECT_EQ(t.delayBytes(), (std::array<std::uint8_t, 12>{}));
}

TEST(ShiftCopies, RecordingPairsStayAligned) {
  BuiltOutput b = builtOutput();
  TimeShift t = shiftFor(b.model.rows[0], {1});
  ASSERT_TRUE(t.buildShiftPrograms(b));
  const ShiftProgramming sp = t.programming();
  ASSERT_TRUE(sp.recording.has_value());
  // The recording uses input tag 5, one past the copies' tags.
  EXPECT_EQ(sp.recording->input, 5);
  // The recording's pairs are appended after the plain output's pairs, which is why they are read
  // from index without.input.count on.
  const ProgrammingArrays with = buildPidArrays(b.model, 128, false, &*sp.recording);
  const ProgrammingArrays without = buildPidArrays(b.model, 128, false);
  ASSERT_FALSE(with.refused);
  EXPECT_TRUE(with.conflicts.empty());
  // The input and output arrays are parallel: entry i of each forms one pair.
  ASSERT_EQ(with.input.count, with.output.count);
  // PCR on video (one pair), AAC, AC-3, PES: four pairs on tag 5, no user stream.
  ASSERT_EQ(with.input.count, without.input.count + 4);
  // Each input entry holds the tag in the top three bits and the PID in the low thirteen: 0xA100 =
  // 5 << 13 | 0x100, the source's video. The outputs are the source's live output PIDs.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> wanted{
      {0xA100, 0x1000}, {0xA101, 0x1001}, {0xA102, 0x1002}, {0xA103, 0x0211}};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_EQ(with.input.entries[without.input.count + i], wanted[i].first) << i;
    EXPECT_EQ(with.output.entries[without.input.count + i], wanted[i].second) << i;
  }
  // The copy's live user stream is one pair with the source's.
  int userPairs = 0;
  // Masking off the tag counts every pair whose input PID is the user stream 0x104. A count of one
  // means the copy's live user stream adds no second pair.
  for (unsigned i = 0; i < with.input.count; ++i) userPairs += (with.input.entries[i] & 0x1FFF) == 0x104;
  EXPECT_EQ(userPairs, 1);
}

TEST(ShiftCopies, RecordsCarryChannelAndDelayText) {
  BuiltOutput b = builtOutput();
  TimeShift t = shiftFor(b.model.rows[3], {2});
  ASSERT_TRUE(t.validateTime(2, {"00", "12", "03"}, false).accepted);
  ASSERT_TRUE(t.buildShiftPrograms(b));
  // Lays out the records of the programmed block, one per row, from the model with the copy
  // appended.
  const TableBlock block = programmedBlock(b.model, b.block, {});
  const auto copy = block.record(4);
  // Offset 406 holds the shift channel, and 407 to 414 hold the eight characters of the delay
  // text. Offsets 415 and 416 stay zero.
  EXPECT_EQ(copy[406], 2);
  const std::string text(copy.begin() + 407, copy.begin() + 415);
  EXPECT_EQ(text, "00:12:03");
  EXPECT_EQ(copy[415], 0);
  EXPECT_EQ(copy[416], 0);
  EXPECT_EQ(copy[405], 3);  // the channel's input tag
  // Real programs carry channel 0 and zero bytes in the whole delay area 407 to 416.
  for (std::size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(block.record(r)[406], 0) << r;
    for (std::size_t i = 407; i < 417; ++i) EXPECT_EQ(block.record(r)[i], 0) << r;
  }
}

// --- Against chassis-sim ---------------------------------------------------------------------

struct RecordingProgrammer : ProgrammingOperator {
  // Answers Continue to every finish question, so programming runs through without waiting on a
  // person.
  FinishAnswer finishPanel(const std::string&, const std::string&) override { return FinishAnswer::Continue; }
};

// Starts chassis-sim with the time-shift fixture and a JSON-lines trace, then opens a station on
// it through ScanRig. The destructor deletes the scratch directory.
struct ShiftRig {
  explicit ShiftRig(const std::string& name)
      : dir(testing::scanScratch("shift-" + name)), trace(dir / "trace.jsonl") {
    sim = std::make_unique<testing::SimProcess>(
        std::vector<std::string>{"--config", ORV_SOURCE_DIR "/sim/chassis/tests/fixtures/timeshift-chassis.json",
                                 "--trace", trace.string()},
        testing::SimControl::Stdin);
    scan = std::make_unique<testing::ScanRig>(sim->port(), 2, "shift-station-" + name);
  }
  ~ShiftRig() { std::filesystem::remove_all(dir); }

  // Reads the sim's trace and keeps the module commands sent to the sim with the given operation.
  // Lines that do not parse are skipped. The hex payload is turned back into bytes two characters
  // at a time, and a trailing odd character is ignored.
  std::vector<ModuleCommand> sent(std::uint8_t operation) const {
    std::vector<ModuleCommand> out;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || j.value("dir", "") != "in" || j.value("command", 0) != NCMD_MODULE_CMD) continue;
      const std::string hex = j.value("payload", "");
      Bytes bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      if (auto c = ModuleCommand::decode(bytes); c && c->operation == operation) out.push_back(*c);
    }
    return out;
  }

  // Fills the programming target from what the scan found on the station: module number, inputs,
  // firmware, PID capacity, rate limit and the time-shift flag.
  ProgrammingModule module() const {
    ProgrammingModule m;
    m.moduleNumber = scan->station.muxSession.moduleNumber;
    m.inputCount = scan->station.module->inputCount;
    m.firmwareVersion = scan->station.commands.softwareVersion();
    // The module's own table: flash blocks past it are refused, and a refused block is a failure.
    m.pidCapacity = capacityFor(scan->station.module->capacityCode, m.firmwareVersion, scan->station.module->scrambling)
                        .pidCapacity;
    // The raw rate limit is narrowed to 16 bits.
    m.rateLimit = static_cast<std::uint16_t>(scan->station.module->rateLimitRaw);
    m.timeShift = scan->station.module->timeShift;
    return m;
  }

  std::filesystem::path dir, trace;
  std::unique_ptr<testing::SimProcess> sim;
  std::unique_ptr<testing::ScanRig> scan;
  RecordingProgrammer op;
};

// Shortens the settle and block waits to 1 ms and polls status every 5 ms, so runs against the sim
// stay quick.
ProgrammingTiming quick() {
  ProgrammingTiming t;
  t.busSettleMs = t.beforeBlockMs = 1;
  t.statusPollMs = 5;
  t.statusPollLimit = 600;
  return t;
}

TEST(TimeShiftSim, CardAbsentPresentAndItsCapacity) {
  ShiftRig rig("card");
  ASSERT_TRUE(rig.scan->opened);
  ASSERT_TRUE(rig.scan->station.module->timeShift);
  auto& cmd = rig.scan->station.commands;
  auto& rep = rig.scan->station.reporter;
  CardRead r = readFlashCard(cmd, rep);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.card.present);
  // The fixture's card on input 2 reports 4,000,000 sectors.
  EXPECT_EQ(r.card.sectors, 4'000'000u);

  ASSERT_EQ(rig.sim->send("card 2 off"), "ok");
  r = readFlashCard(cmd, rep);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.card.present);
  EXPECT_EQ(r.card.sectors, 0u);

  // 67,108,863 is 0x03FFFFFF, the largest capacity that fits the 26 bits.
  ASSERT_EQ(rig.sim->send("card 2 on 67108863"), "ok");
  r = readFlashCard(cmd, rep);
  EXPECT_TRUE(r.card.present);
  EXPECT_EQ(r.card.sectors, 67'108'863u);
  // None of the reads showed a message to the operator.
  EXPECT_TRUE(rig.scan->op.shown.empty());
}

TEST(TimeShiftSim, ProgrammingWritesCopiesRecordsAndDelays) {
  ShiftRig rig("program");
  ASSERT_TRUE(rig.scan->opened);
  const BuiltOutput original = builtOutput();
  TimeShift shift = shiftFor(original.model.rows[2], {1, 3}, 4'000'000);  // "6.9": class 4, 8 Mbit/s
  // 4,000,000 × 3008 / 8,000,000 = 1504 s, that is 25 min 4 s.
  EXPECT_EQ(shift.maxDelayText(), "00:25:04");
  ASSERT_TRUE(shift.validateTime(3, {"00", "00", "30"}, false).accepted);

  ModuleProgramming programming(rig.module(), rig.scan->station.session, rig.scan->station.muxSession.busTaken,
                                rig.scan->station.commands, rig.scan->station.reporter, rig.op, quick());
  // With the panel attached, programModule writes the built output plus the delayed copies and
  // their delay table.
  programming.setTimeShift(&shift);
  programming.programModule(original, rig.dir);
  ASSERT_TRUE(programming.last().has_value());
  const ProgrammingResult& first = *programming.last();
  ASSERT_EQ(first.outcome, ProgrammingOutcome::Ready);
  ASSERT_EQ(first.programmed.rows.size(), 6u);
  ASSERT_EQ(first.shiftDelaysWritten, std::optional<int>(0));

  // The delay table the module received: channel 1 the longest delay, channel 2 off, channel 3
  // 30 s; class 4 in bits 7..2 of each first byte.
  const auto delays = rig.sent(remux_op::kDelayTable);
  ASSERT_EQ(delays.size(), 1u);
  // 1504 × 8,000,000 / 3008 is exactly 4,000,000. For channel 3, 30 × 8,000,000 / 3008 = 79,787.2
  // is cut to 79,787. 0x10 is class 4 << 2.
  const std::uint32_t s1 = static_cast<std::uint32_t>(1504ULL * 8'000'000 / 3008);  // 4,000,000
  const std::uint32_t s3 = static_cast<std::uint32_t>(30ULL * 8'000'000 / 3008);    // 79,787
  const Bytes wanted{static_cast<std::uint8_t>(0x10 | (s1 >> 24)), static_cast<std::uint8_t>(s1 >> 16),
                     static_cast<std::uint8_t>(s1 >> 8), static_cast<std::uint8_t>(s1), 0, 0, 0, 0,
                     static_cast<std::uint8_t>(0x10 | (s3 >> 24)), static_cast<std::uint8_t>(s3 >> 16),
                     static_cast<std::uint8_t>(s3 >> 8), static_cast<std::uint8_t>(s3)};
  EXPECT_EQ(delays[0].data, wanted);
  EXPECT_EQ(delays[0].param1, 0);

  // The block the module keeps: the copies' records with channel and delay text.
  ASSERT_TRUE(rig.scan->station.commands.readTableBlock(2));
  const Bytes& stored = rig.scan->station.commands.tableImage();
  ASSERT_EQ(stored.size(), TableBlock::kSize);
  auto rec = [&](std::size_t r, std::size_t off) { return stored[128 + 512 * r + off]; };
  EXPECT_EQ(rec(4, 406), 1);
  EXPECT_EQ(std::string(stored.begin() + 128 + 512 * 4 + 407, stored.begin() + 128 + 512 * 4 + 415),
            shift.maxDelayText());
  EXPECT_EQ(rec(5, 406), 3);
  EXPECT_EQ(std::string(stored.begin() + 128 + 512 * 5 + 407, stored.begin() + 128 + 512 * 5 + 415), "00:00:30");
  // The copy's name "1+News" starts at record offset 5.
  EXPECT_EQ(rec(4, 5), '1');
  EXPECT_EQ(rec(4, 6), '+');
  EXPECT_EQ(rec(2, 406), 0);
  // The program number sits low byte first at record offsets 0 and 1.
  const std::uint16_t copyNumber = static_cast<std::uint16_t>(rec(4, 0) | (rec(4, 1) << 8));
  EXPECT_EQ(copyNumber, first.programmed.rows[4].programNumber);
  // The recording's pairs are in the arrays: tag 5 with the source's video.
  bool recorded = false;
  for (unsigned i = 0; i < first.arrays.input.count; ++i)
    recorded |= first.arrays.input.entries[i] == 0xA300 && first.arrays.output.entries[i] == 0x1800;
  EXPECT_TRUE(recorded);

  // A second write of the same built output: the real programs stay, the copies are the same.
  programming.programModule(original, rig.dir);
  const ProgrammingResult& second = *programming.last();
  ASSERT_EQ(second.outcome, ProgrammingOutcome::Ready);
  ASSERT_EQ(second.programmed.rows.size(), 6u);
  for (std::size_t r = 0; r < 4; ++r)
    EXPECT_EQ(second.programmed.rows[r].serviceName, original.model.rows[r].serviceName);
  EXPECT_EQ(rig.sent(remux_op::kDelayTable).size(), 2u);
}

// The delayed copies add PID pairs: an output that fits the module's table alone but not with its
// copies is refused before the archive is written and before anything is sent to the module.
TEST(TimeShiftSim, CopiesBeyondThePidTableRefuseTheWriteBeforeAnyFileOrCommand) {
  ShiftRig rig("pid-table");
  ASSERT_TRUE(rig.scan->opened);
  const BuiltOutput original = builtOutput();
  // The pair count of the plain output, used as a capacity that fits it with nothing to spare.
  const std::size_t alone = buildPidArrays(original.model, 128).pairs.size();
  TimeShift shift = shiftFor(original.model.rows[2], {1, 2, 3});
  // Counts the module command frames the sim has received so far.
  const auto moduleFrames = [&] {
    int n = 0;
    std::ifstream in(rig.trace);
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("dir", "") == "in" && j.value("command", 0) == NCMD_MODULE_CMD) ++n;
    }
    return n;
  };

  struct Case {
    int capacity;
    bool withCopies;
    bool refused;
  };
  // At the exact plain capacity the output passes alone but is refused once three copies are
  // added. At 128 the copies fit.
  for (const Case c : {Case{static_cast<int>(alone), false, false}, Case{static_cast<int>(alone), true, true},
                       Case{128, true, false}}) {
    ProgrammingModule m = rig.module();
    m.pidCapacity = c.capacity;
    ModuleProgramming programming(m, rig.scan->station.session, rig.scan->station.muxSession.busTaken,
                                  rig.scan->station.commands, rig.scan->station.reporter, rig.op, quick());
    if (c.withCopies) programming.setTimeShift(&shift);
    // Asking for a refusal must not leave copies behind in the panel.
    const auto refusal = programming.refusal(original);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.capacity << " " << c.withCopies;
    EXPECT_EQ(shift.copyCount(), 0) << "asking made copies";
    if (!c.refused) continue;
    EXPECT_NE(refusal->find("the module's PID table holds " + std::to_string(c.capacity)), std::string::npos) << *refusal;

    const int before = moduleFrames();
    // Records every question and notice. confirm agrees to everything, so any question asked would
    // let the write go on; none is expected.
    struct : TablesPort {
      std::vector<std::string> questions, informed;
      bool confirm(const std::string& caption, const std::string& text) override {
        questions.push_back(caption + "|" + text);
        return true;
      }
      void inform(const std::string& caption, const std::string& text) override { informed.push_back(caption + "|" + text); }
      void status(const std::string&) override {}
      void log(const std::string&) override {}
    } port;
    WriteRequest request;
    request.tablePsi = rig.dir / "Table_PSI";
    // The refusal must stop writeTables before the archive file, before module programming and
    // before any frame. The operator is told once, with the refusal text.
    const WriteResult written = writeTables(original, request, port, rig.scan->station.reporter.catalogue(), programming);
    EXPECT_EQ(written.status, WriteStatus::Refused);
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "Table_PSI")) << "an archive was written";
    EXPECT_FALSE(programming.last().has_value()) << "the module was programmed";
    EXPECT_EQ(moduleFrames(), before);
    ASSERT_EQ(port.informed.size(), 1u);
    EXPECT_EQ(port.informed[0], "Write output stream PIDs|" + *refusal);
    EXPECT_TRUE(port.questions.empty()) << "nothing is asked of an output that cannot be programmed";
  }
}

TEST(TimeShiftSim, ModuleWithoutTimeShiftWritesNoDelays) {
  ShiftRig rig("plain");
  ASSERT_TRUE(rig.scan->opened);
  const BuiltOutput original = builtOutput();
  TimeShift shift = shiftFor(original.model.rows[2], {1});
  ProgrammingModule m = rig.module();
  // With the module's time-shift flag cleared, the attached panel adds no copies and no delay
  // table is sent.
  m.timeShift = false;
  ModuleProgramming programming(m, rig.scan->station.session, rig.scan->station.muxSession.busTaken,
                                rig.scan->station.commands, rig.scan->station.reporter, rig.op, quick());
  programming.setTimeShift(&shift);
  programming.programModule(original, rig.dir);
  ASSERT_EQ(programming.last()->outcome, ProgrammingOutcome::Ready);
  EXPECT_EQ(programming.last()->programmed.rows.size(), 4u);
  EXPECT_TRUE(rig.sent(remux_op::kDelayTable).empty());
}

}  // namespace
}  // namespace orv::output
