// The H.264 AVC encoder: block fields and validation as tables, then the apply sequence against
// chassis-sim's encoder units, which are the oracle for what the module holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "setbench/core/avc_encoder.h"
#include "setbench/core/tests/sim_fixture.h"
#include "sim/chassis/avc_encoder_unit.h"

namespace orv::setbench::test {
namespace {

constexpr int kAvcSlot = 4;

// Copies the simulator's three blocks one by one into the core type, so the tests can compare the
// simulator's contents with core-built expectations using a plain EXPECT_EQ.
AvcBlocks toCore(const sim::AvcBlockSet& s) {
  AvcBlocks b;
  for (std::size_t t = 0; t < 3; ++t) b.blocks[t] = s.blocks[t];
  return b;
}

// ---- Blocks and records ---------------------------------------------------------------------

TEST(AvcBlocks, PictureFormatBytesKeepTheOtherBits) {
  struct Case {
    PictureFormat format;
    std::uint8_t muxLow7, video5, video21;
  };
  // Expected bytes per format: 720x576 puts 6 in the low seven bits of mux[0], 5 in video[5] and 0
  // in video[21]; the two 1080i formats both put 4 and 1, and differ only at video[21] (2 against
  // 0).
  const Case cases[] = {{PictureFormat::Sd720x576, 6, 5, 0},
                        {PictureFormat::Hd1920x1080i, 4, 1, 2},
                        {PictureFormat::Hd1440x1080i, 4, 1, 0}};
  // The same cases run with mux[0]'s top bit clear and then set, which shows that fillBlocks
  // replaces only the low seven bits and carries bit 7 over from the base.
  for (std::uint8_t muxHigh : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
    for (const Case& c : cases) {
      AvcBlocks base;
      // Each block is filled with its own non-zero byte, so any byte fillBlocks leaves alone can
      // be told apart from one it wrote. The all-0xFF video block also shows exactly which bits
      // get cleared.
      base.mux().assign(40, 0x7F);
      base.mux()[0] = static_cast<std::uint8_t>(muxHigh | 0x55);
      base.video().assign(216, 0xFF);
      base.audio().assign(33, 0xA5);
      AvcSettings s;
      s.format = c.format;
      const AvcBlocks out = fillBlocks(base, s);
      // With muxHigh 0x80 and the HD 1920 case: (0x80 | 0x55) loses its low seven bits and becomes
      // 0x80 | 4 = 0x84.
      EXPECT_EQ(out.mux()[0], muxHigh | c.muxLow7);
      EXPECT_EQ(out.video()[5], c.video5);
      EXPECT_EQ(out.video()[21], c.video21);
      EXPECT_EQ(out.video()[0], 0xFC);   // CBR: bits 0-1 cleared, the rest kept
      EXPECT_EQ(out.video()[12], 0xFD);  // bit 1 cleared
      EXPECT_EQ(out.video()[7], 0xFF);   // closed GOP yes
      EXPECT_EQ(out.video()[6], 0xFF);   // not edited
      EXPECT_EQ(out.mux()[4], 0x7F);
      EXPECT_EQ(out.audio()[0], 0xA5);
      // What the controls show for these blocks is the format chosen.
      EXPECT_EQ(settingsFromBlocks(out, ChannelRecord{}).format, c.format);
    }
  }
}

// All blocks start at zero, so every non-zero byte read back must have come from a field in the
// settings.
TEST(AvcBlocks, FieldsLandAtTheirOffsets) {
  AvcBlocks base;
  base.mux().assign(40, 0);
  base.video().assign(216, 0);
  base.audio().assign(33, 0);
  AvcSettings s;
  s.vbr = true;
  s.transport = 0x1234;
  s.max = 0x0BCD;
  s.average = 0x0A0B;
  s.min = 0x0102;
  s.audioRate = 256;
  s.videoPid = 0x1FF0;
  s.audioPid = 0x1FF1;
  s.pcrPid = 0x0100;
  s.closedGop = false;
  const AvcBlocks b = fillBlocks(base, s);
  // Pairs of (offset, value), read back as little-endian 16-bit words. For example, transport
  // 0x1234 lands at mux bytes 2 and 3 as 0x34 then 0x12.
  const std::pair<std::size_t, std::uint16_t> mux[] = {{2, 0x1234}, {5, 1}, {18, 0x1FF0}, {20, 0x1FF1}, {22, 1024}, {26, 0x0100}};
  for (auto [at, v] : mux) EXPECT_EQ(readLe16(b.mux(), at), v) << "mux " << at;
  // Under VBR the maximum rate appears twice, at video offset 1 and at offset 19, with the average
  // at 3 and the minimum at 17.
  const std::pair<std::size_t, std::uint16_t> video[] = {{1, 0x0BCD}, {3, 0x0A0B}, {17, 0x0102}, {19, 0x0BCD}};
  for (auto [at, v] : video) EXPECT_EQ(readLe16(b.video(), at), v) << "video " << at;
  // VBR sets the low two bits of video[0] to 01, where CBR clears both (compare the 0xFC case
  // above).
  EXPECT_EQ(b.video()[0] & 3, 1);
  // closedGop false clears bit 0 of video[7]; the default, as the first test shows, leaves it set.
  EXPECT_EQ(b.video()[7] & 1, 0);
  EXPECT_EQ(readLe16(b.audio(), 3), 256);
  // CBR puts its own rate at 1-2.
  s.vbr = false;
  s.cbrRate = 4000;
  EXPECT_EQ(readLe16(fillBlocks(base, s).video(), 1), 4000);
}

TEST(AvcBlocks, RecommendedValues) {
  // Channel 2 (0-based 1) of slot 3.
  const AvcSettings s = recommendedSettings(1, 3, PictureFormat::Sd720x576);
  // Worked: channel index 1 plus 8 per slot (8 x 3 = 24) plus 2040 gives 2065. The same rule gives
  // 1 + 32 + 2040 for slot 4 further down.
  EXPECT_EQ(s.programNumber, 1 + 24 + 2040);
  // The program PID is 1024 plus the channel index.
  EXPECT_EQ(s.programPid, 1025);
  // PIDs step by 16 per channel: video 4096 + 16 = 4112, audio one above it, PCR 256 + 16 = 272.
  EXPECT_EQ(s.videoPid, 4112);
  EXPECT_EQ(s.audioPid, 4113);
  EXPECT_EQ(s.pcrPid, 272);
}

// ---- Validation -----------------------------------------------------------------------------

AvcEdits goodEdits() {
  // These are the recommended values for channel 0 of slot 4 (2072 = 0 + 32 + 2040), and none of
  // them clashes with the other channel's IDs used in IdsAreBoundedAndUnique.
  AvcEdits e;
  e.programNumber = "2072";
  e.programPid = "1024";
  e.videoPid = "4096";
  e.audioPid = "4097";
  e.pcrPid = "256";
  return e;
}

TEST(AvcValidation, BitRatesAreSixteenBitValues) {
  struct Case {
    bool vbr;
    // A pointer to member lets one table aim its text at any of the edit strings.
    std::string AvcEdits::*field;
    std::string text;
    AvcField refused;  // None: accepted
    std::string message;
  };
  // The common tail of every "out of unsigned range" message; the cases prefix it with the value
  // as typed.
  const std::string unsignedText = " incorrect.The value mast be unsigned integer";
  // Bounds are 0..65535 inclusive: 65535 and 0 pass, while 65536, 70000 and negatives are refused.
  // Text that is not an integer at all, including an empty string, gets the separate "must be
  // integer" message.
  const Case cases[] = {
      {false, &AvcEdits::cbrRate, "-1", AvcField::CbrRate, "Input value- -1" + unsignedText},
      {false, &AvcEdits::transport, "70000", AvcField::Transport, "Input value- 70000" + unsignedText},
      {false, &AvcEdits::transport, "65535", AvcField::None, ""},
      {false, &AvcEdits::transport, "65536", AvcField::Transport, "Input value- 65536" + unsignedText},
      {false, &AvcEdits::cbrRate, "0", AvcField::None, ""},
      {false, &AvcEdits::cbrRate, "3k", AvcField::CbrRate, "The data mast be integer "},
      {true, &AvcEdits::max, "99999", AvcField::Max, "Input value- 99999" + unsignedText},
      {true, &AvcEdits::min, "-5", AvcField::Min, "Input value- -5" + unsignedText},
      {true, &AvcEdits::average, "", AvcField::Average, "The data mast be integer "},
      {true, &AvcEdits::transport, "65535", AvcField::None, ""},
  };
  for (const Case& c : cases) {
    AvcEdits e = goodEdits();
    e.vbr = c.vbr;
    // Only the field under test is changed; every other field keeps goodEdits' accepted value, so
    // the refusal can only come from that field.
    e.*c.field = c.text;
    // The empty list means there are no other channels whose IDs could clash.
    const AvcCheck r = validateAvcEdits(e, {}, UiLanguage::English);
    if (c.refused == AvcField::None) {
      EXPECT_TRUE(r.ok) << c.text << ": " << r.text;
      continue;
    }
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.field, c.refused) << c.text;
    EXPECT_EQ(r.text, c.message);
  }
  AvcEdits e = goodEdits();
  e.transport = "70000";
  // The Russian result has its own caption and text, both of which are checked verbatim.
  const AvcCheck ru = validateAvcEdits(e, {}, UiLanguage::Russian);
  EXPECT_EQ(ru.caption, "Ошибка ввода ''bitrate''");
  EXPECT_EQ(ru.text, "Вводимое значение- 70000 ошибочно.Значение  должно быть беззнаковым целым ");
}

TEST(AvcValidation, CbrRateMustStayBelowTheTransportRate) {
  AvcEdits e = goodEdits();
  e.cbrRate = "6000";
  e.transport = "6000";
  // An equal transport and CBR rate is refused: the CBR rate must be strictly below the transport
  // rate.
  AvcCheck r = validateAvcEdits(e, {}, UiLanguage::English);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.caption, "Invalid input video bit rate");
  EXPECT_EQ(r.text, "Video bit rate isn't correct./nLook the documentation on device adjustment6000 kbt/s \n");
  e.cbrRate = "5999";
  r = validateAvcEdits(e, {}, UiLanguage::English);
  // At 5999 against 6000 the check passes, and the texts are parsed into the settings as numbers.
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.settings.cbrRate, 5999);
  EXPECT_EQ(r.settings.transport, 6000);
  // Under VBR the CBR rate is not compared.
  e.vbr = true;
  e.cbrRate = "6000";
  EXPECT_TRUE(validateAvcEdits(e, {}, UiLanguage::English).ok);
}

TEST(AvcValidation, IdsAreBoundedAndUnique) {
  // From the messages below, the fields are channel 2's number, program number 2073, program PID
  // 1025, video PID 4112, audio PID 4113 and PCR PID 272.
  const std::vector<AvcChannelIds> others{{2, 2073, 1025, 4112, 4113, 272}};
  struct Case {
    std::string AvcEdits::*field;
    std::string text;
    std::string caption, message;
  };
  // The checks cover three things: the 8191 upper bound for each ID, clashes inside the edited
  // channel (video against PCR 256 or audio 4097), and clashes with any ID channel 2 holds. When
  // several fail, the order of the checks decides which message appears.
  const Case cases[] = {
      {&AvcEdits::programNumber, "8192", "Invalid input program num",
       "Input value- 8192 incorrect.The value of program num \n my be unsigned integer and leter or equal to 8191(1FFFh)"},
      {&AvcEdits::programPid, "9000", "Invalid input program pid",
       "Input value- 9000 incorrect.The value of program pid \n my be unsigned integer and leter or equal to 8191(1FFFh)"},
      {&AvcEdits::videoPid, "8192", "Invalid input video pid",
       "Input value- 8192 incorrect.The value of video pid \n my be unsigned integer and leter or equal to 8191(1FFFh)"},
      {&AvcEdits::audioPid, "65535", "Invalid input audio pid",
       "Input value- 65535 incorrect.The value of audio pid \n my be unsigned integer and leter or equal to 8191(1FFFh)"},
      {&AvcEdits::pcrPid, "8200", "Invalid input pcr pid",
       "Input value- 8200 incorrect.The value of pcr pid \n my be unsigned integer and leter or equal to 8191(1FFFh)"},
      {&AvcEdits::programNumber, "-3", "Invalid input data", "The data mast be unsigned integer "},
      {&AvcEdits::programNumber, "2073", "Invalid input program number", "The value of number fixed by channel №2"},
      {&AvcEdits::programPid, "1025", "Invalid input program pid", "The value of pid fixed by channel №2"},
      {&AvcEdits::videoPid, "256", "Invalid input Video pid", "Video pid is equal whit the pcr pid /n   in this channel"},
      {&AvcEdits::videoPid, "4097", "Invalid input Video pid", "Video pid is equal whit the audio pid /n   in this channel"},
      {&AvcEdits::videoPid, "272", "Invalid input Video pid", "The value of  Video pid fixed by channel №2 in PCR pid"},
      {&AvcEdits::videoPid, "4112", "Invalid input Video pid", "The value of Video pid fixed by channel №2 in Video pid"},
      {&AvcEdits::audioPid, "4113", "Invalid input Audio pid", "The value of Audio pid fixed by channel №2 in Audio pid"},
      {&AvcEdits::audioPid, "272", "Invalid input Audio pid", "The value of  Video pid fixed by channel №2 in PCR pid"},
      {&AvcEdits::pcrPid, "4112", "Invalid input PCR pid", "The value of PCR pid fixed by channel №2 in Video pid"},
      // The audio PID's own check comes before the PCR PID's.
      {&AvcEdits::pcrPid, "4097", "Invalid input Audio pid", "Audio pid is equal whit the pcr pid /n   in this channel"},
      {&AvcEdits::pcrPid, "272", "Invalid input PCR pid", "The value of PCR pid fixed by channel №2 in PCR pid"},
  };
  for (const Case& c : cases) {
    AvcEdits e = goodEdits();
    e.*c.field = c.text;
    const AvcCheck r = validateAvcEdits(e, others, UiLanguage::English);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.caption, c.caption) << c.text;
    EXPECT_EQ(r.text, c.message) << c.text;
  }
  AvcEdits top = goodEdits();
  // 8191 itself is accepted for both program number and PCR PID, so the bound is inclusive.
  top.programNumber = "8191";
  top.pcrPid = "8191";
  EXPECT_TRUE(validateAvcEdits(top, others, UiLanguage::English).ok);
  // The Russian window gives the bound in Russian; the other PID texts stay English.
  AvcEdits e = goodEdits();
  e.programNumber = "8192";
  const AvcCheck ru = validateAvcEdits(e, others, UiLanguage::Russian);
  EXPECT_EQ(ru.caption, "Ошибка ввода ''program num''");
  EXPECT_EQ(ru.text, "Вводимое значение- 8192 ошибочно.Значение ''program num'' \n должно быть беззнаковым целым и меньше или равно 8191(1FFFh)");
}

TEST(AvcValidation, TypingKeepsWhatFits) {
  // typingCheck returns true when the typed text has to be cut back: 8192 is over the bound and -1
  // is not unsigned, while 8191 and an empty field are left as typed.
  EXPECT_TRUE(typingCheck(AvcField::ProgramNumber, "8192", UiLanguage::English));
  EXPECT_FALSE(typingCheck(AvcField::ProgramNumber, "8191", UiLanguage::English));
  EXPECT_FALSE(typingCheck(AvcField::VideoPid, "", UiLanguage::English));
  EXPECT_TRUE(typingCheck(AvcField::VideoPid, "-1", UiLanguage::English));
  // The remainder drops a trailing digit that makes the value too large, drops a minus sign, and
  // drops a trailing letter.
  EXPECT_EQ(typingRemainder("8192"), "819");
  EXPECT_EQ(typingRemainder("-1"), "1");
  EXPECT_EQ(typingRemainder("12a"), "12");
}

// ---- Against chassis-sim ---------------------------------------------------------------------

struct AvcRecordingView : AvcView {
  // Each callback is recorded in the order it arrives, so tests can check the first and last
  // status and what was said in between.
  std::vector<std::string> statuses;
  std::vector<std::tuple<int, std::string, std::string>> reports;
  std::vector<bool> running;
  // Counts showChannel calls; this is not the AvcSettings returned by the session's shown().
  int shown = 0;
  AvcField focused = AvcField::None;
  void status(const std::string& t) override { statuses.push_back(t); }
  void report(int kind, const std::string& caption, const std::string& text) override {
    reports.emplace_back(kind, caption, text);
  }
  void applyRunning(bool on) override { running.push_back(on); }
  void showChannel() override { ++shown; }
  void focusField(AvcField f) override { focused = f; }
  bool said(const std::string& text) const {
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
  }
};

// Members are constructed in declaration order, so sim, bench, gate and view all exist before avc
// takes references to them.
struct AvcBench {
  InProcessSim& sim;
  Bench bench;
  ExchangeGate gate;
  AvcRecordingView view;
  AvcEncoderSession avc;

  explicit AvcBench(InProcessSim& s, int slot = kAvcSlot)
      : sim(s), bench(s.port(), slot),
        avc(bench.access, bench.id, *bench.settings, view, gate, UiLanguage::English,
            AvcTiming{.busyPauseMs = 2, .statusBusyPauseMs = 2, .busyLimit = 60, .refusedRetries = 5}) {}

  // Always reaches the unit on kAvcSlot's board, whatever slot the bench was built with.
  sim::AvcEncoderUnit& unit(int ch) { return *sim.board(static_cast<std::uint8_t>(kAvcSlot))->avc()->unit(ch); }
  template <class F>
  auto withSim(F f) {
    // Holds the chassis mutex for all of f, so the read or change inside f is serialised with
    // anything else that takes the same mutex.
    std::lock_guard lock(sim.chassis().mutex());
    return f();
  }
  AvcBlocks active(int ch) {
    return withSim([&] { return toCore(unit(ch).active()); });
  }
  // One record per channel, in channel order; the two-channel board gives two.
  std::vector<Bytes> records() { return sim.board(static_cast<std::uint8_t>(kAvcSlot))->avc()->records(); }
  int settingsEvents() {
    int n = 0;
    // Each "settings" event in the slot's applied log is one sending of the records, so this
    // counts how many times they went out.
    for (const auto& e : sim.events(kAvcSlot)) n += e.what == "settings";
    return n;
  }
};

// Turns the settings the controls show into edit texts, so each test changes only the fields it
// names.
AvcEdits editsOf(const AvcSettings& s) { return editsFor(s); }

TEST(AvcEncoder, IdentifiesOneEncoderUnitPerChannelAndLoadsItsBlocks) {
  InProcessSim sim;
  AvcBench b(sim);
  ASSERT_EQ(b.bench.identifyResult, 0);
  EXPECT_EQ(b.bench.id.type.family, Family::AvcEncoder);
  ASSERT_EQ(b.avc.channelCount(), 2);
  // Channel 0 is served by unit 96 and channel 1 by unit 97.
  EXPECT_EQ(b.avc.unitOf(0), 96);
  EXPECT_EQ(b.avc.unitOf(1), 97);
  ASSERT_EQ(b.avc.loadAvcChannel(1), 0);
  EXPECT_EQ(b.avc.loaded(), b.active(1));
  EXPECT_EQ(b.avc.statusText(), "Coder 2 ready");
  const AvcSettings s = b.avc.shown();
  EXPECT_EQ(s.format, PictureFormat::Sd720x576);
  EXPECT_EQ(s.videoPid, 4112);
  EXPECT_EQ(s.pcrPid, 272);
  // The program number comes from the module's record: 1 + 8 x 4 + 2040 = 2073 for channel index 1
  // of slot 4.
  EXPECT_EQ(s.programNumber, 1 + 8 * 4 + 2040);  // from the record
  EXPECT_EQ(s.transport, 5000);
  EXPECT_EQ(s.cbrRate, 3000);
  // The simulator reports a bus owner exactly when the session says it has taken the bus.
  EXPECT_EQ(b.sim.busOwner(kAvcSlot) != 0, b.bench.access.busTaken());
}

TEST(AvcEncoder, ApplyWritesExactPiecesVerifiesAndThenSendsTheRecords) {
  InProcessSim sim;
  AvcBench b(sim);
  ASSERT_EQ(b.bench.identifyResult, 0);
  ASSERT_EQ(b.avc.loadAvcChannel(0), 0);
  const AvcBlocks before = b.active(0);
  const std::vector<Bytes> recordsBefore = b.records();
  // Clearing the unit's log before applying leaves only the apply's own commands in it.
  b.withSim([&] { b.unit(0).clearReceived(); return 0; });

  AvcEdits e = editsOf(b.avc.shown());
  e.format = PictureFormat::Hd1920x1080i;
  e.transport = "12000";
  e.cbrRate = "9000";
  e.videoPid = "300";
  e.audioPid = "301";
  e.pcrPid = "302";
  e.programNumber = "100";
  e.programPid = "1100";
  e.audioRate = 192;
  const AvcApplyResult r = b.avc.applyChannel(e);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.written && r.verified && r.recordsSent);
  EXPECT_EQ(r.holds, AvcHolds::New);

  // The unit received: the three blocks in pieces, the apply, then the status text until ready.
  const auto got = b.withSim([&] { return b.unit(0).received(); });
  std::vector<std::array<int, 4>> writes;
  for (const auto& c : got)
    if (c.operation == 2) writes.push_back({c.param1, c.param2, c.param3, static_cast<int>(c.data.size())});
  // Each entry is block, offset, length and payload size. The 216-byte video block goes as 121 +
  // 95 bytes, while the 40-byte mux and 33-byte audio blocks each go in one piece.
  const std::vector<std::array<int, 4>> expected{{0, 0, 40, 40}, {1, 0, 121, 121}, {1, 121, 95, 95}, {2, 0, 33, 33}};
  EXPECT_EQ(writes, expected);
  const auto apply = std::find_if(got.begin(), got.end(), [](const ModuleCommand& c) { return c.operation == 4; });
  ASSERT_NE(apply, got.end());
  // An index above 3 puts the apply after all four writes.
  EXPECT_GT(apply - got.begin(), 3);  // after the writes
  EXPECT_GE(std::count_if(apply, got.end(), [](const ModuleCommand& c) { return c.operation == 1; }), 4)
      << "op 1 answers busy while the coder re-initialises (3 polls), then its text";

  // What the encoder holds: the factory blocks with exactly these bytes changed.
  AvcBlocks want = before;
  // 1920x1080i puts 4 in mux[0]'s low seven bits, keeps bit 7 from before, and puts 1 in video[5]
  // and 2 in video[21], as in the first test's table.
  want.mux()[0] = static_cast<std::uint8_t>((before.mux()[0] & 0x80) | 4);
  writeLe16(want.mux(), 2, 12000);
  writeLe16(want.mux(), 5, 1);
  writeLe16(want.mux(), 18, 300);
  writeLe16(want.mux(), 20, 301);
  // Mux offsets 5 and 22 hold 1 and 1024 here, just as they did in FieldsLandAtTheirOffsets with
  // other settings.
  writeLe16(want.mux(), 22, 1024);
  writeLe16(want.mux(), 26, 302);
  // CBR clears the low two bits of video[0] and bit 1 of video[12], and sets the closed-GOP bit of
  // video[7].
  want.video()[0] = static_cast<std::uint8_t>(before.video()[0] & ~3);
  writeLe16(want.video(), 1, 9000);
  writeLe16(want.video(), 3, 5600);
  want.video()[5] = 1;
  want.video()[7] = static_cast<std::uint8_t>(before.video()[7] | 1);
  want.video()[12] = static_cast<std::uint8_t>(before.video()[12] & ~2);
  writeLe16(want.video(), 17, 5000);
  writeLe16(want.video(), 19, 5700);
  want.video()[21] = 2;
  writeLe16(want.audio(), 3, 192);
  EXPECT_EQ(b.active(0), want);
  // This confirms the kept bit really was 1, so the masking at the top of want checks something.
  EXPECT_EQ(before.mux()[0] & 0x80, 0x80);  // the kept bit was set to begin with

  // The records: channel 1 edited at its fields, every other byte and channel 2 unchanged.
  ASSERT_EQ(b.settingsEvents(), 1);
  const std::vector<Bytes> after = b.records();
  ASSERT_EQ(after.size(), 2u);
  // Channel 2's record must come back byte for byte.
  EXPECT_EQ(after[1], recordsBefore[1]);
  Bytes rec = recordsBefore[0];
  // In the record, 1920x1080i clears bit 0x40 of byte 72; the return to SD below sets it again.
  rec[72] = static_cast<std::uint8_t>(rec[72] & ~0x40);
  // The record holds video, audio and PCR PID at 105, 107 and 109, the program PID at 111 and the
  // program number at 113, all as little-endian words.
  writeLe16(rec, 105, 300);
  writeLe16(rec, 107, 301);
  writeLe16(rec, 109, 302);
  writeLe16(rec, 111, 1100);
  writeLe16(rec, 113, 100);
  EXPECT_EQ(after[0], rec);

  EXPECT_EQ(b.view.statuses.front(), "H.264 update system data...");
  EXPECT_TRUE(b.view.said("Write Video  parametrs..."));
  EXPECT_TRUE(b.view.said("Apply Ok!Wait reinit coder..."));
  EXPECT_EQ(b.view.statuses.back(), "Done...");
  EXPECT_TRUE(b.view.reports.empty());
  // The running indicator is switched on once at the start and off once at the end.
  EXPECT_EQ(b.view.running, (std::vector<bool>{true, false}));
  EXPECT_TRUE(r.busReleased);
  EXPECT_EQ(b.sim.busOwner(kAvcSlot), 0);
}

TEST(AvcEncoder, BackToSdSetsTheSdBytesAndTheRecordFlag) {
  // The simulated chassis starts this slot's channels in 1920x1080i, so the apply below moves back
  // to SD.
  InProcessSim sim(chassisWith(kAvcSlot, {{"avc", {{"format", "1920x1080i"}}}}));
  AvcBench b(sim);
  ASSERT_EQ(b.avc.loadAvcChannel(1), 0);
  ASSERT_EQ(b.avc.shown().format, PictureFormat::Hd1920x1080i);
  const AvcBlocks before = b.active(1);
  AvcEdits e = editsOf(b.avc.shown());
  e.format = PictureFormat::Sd720x576;
  ASSERT_EQ(b.avc.applyChannel(e).status, 0);
  const AvcBlocks now = b.active(1);
  EXPECT_EQ(now.mux()[0], (before.mux()[0] & 0x80) | 6);
  EXPECT_EQ(now.video()[5], 5);
  EXPECT_EQ(now.video()[21], 0);
  // This confirms the starting HD value, so the 0 checked above was written by this apply.
  EXPECT_EQ(before.video()[21], 2);
  EXPECT_EQ(b.records()[1][72] & 0x40, 0x40);
}

TEST(AvcEncoder, RefusedValuesSendNothing) {
  InProcessSim sim;
  AvcBench b(sim);
  ASSERT_EQ(b.avc.loadAvcChannel(0), 0);
  b.withSim([&] { b.unit(0).clearReceived(); return 0; });
  const std::size_t eventsBefore = b.sim.events(kAvcSlot).size();
  struct Case { std::string AvcEdits::*field; std::string text; AvcField field2; };
  // Each case breaks exactly one rule: CBR equal to the 6000 transport, transport over 65535,
  // video PID over 8191, and video PID equal to channel 0's PCR PID 256.
  for (const Case& c : {Case{&AvcEdits::cbrRate, "6000", AvcField::CbrRate}, Case{&AvcEdits::transport, "70000", AvcField::Transport},
                        Case{&AvcEdits::videoPid, "8192", AvcField::VideoPid}, Case{&AvcEdits::videoPid, "256", AvcField::VideoPid}}) {
    AvcEdits e = editsOf(b.avc.shown());
    // The transport is pinned at 6000 so that the CBR case compares against a known rate.
    e.transport = "6000";
    e.*c.field = c.text;
    // Statuses are cleared per case, so back() is the status this case's refusal produced.
    b.view.statuses.clear();
    const AvcApplyResult r = b.avc.applyChannel(e);
    EXPECT_TRUE(r.refused) << c.text;
    EXPECT_EQ(b.view.focused, c.field2) << c.text;
    EXPECT_EQ(b.view.statuses.back(), "Error.Invalid setting...") << c.text;
  }
  // No case reached the unit, and the applied log did not grow.
  EXPECT_TRUE(b.withSim([&] { return b.unit(0).received(); }).empty());
  EXPECT_EQ(b.sim.events(kAvcSlot).size(), eventsBefore);
}

// A failure at each step: the unit's fault, what the encoder then holds, what the session says.
TEST(AvcEncoder, AFailedApplyNeverEndsInDoneAndSendsNoRecords) {
  struct Case {
    const char* what;
    // The first field is the operation (2 block write, 4 apply, 1 status text). In {2, 3, ...},
    // the third write is the second video piece, since it follows the mux block and the first
    // video piece.
    sim::UnitOpFault fault;  // on channel 1's unit; op 0: an emergency reset on apply
    AvcHolds holds;
    bool holdsNew;           // the unit ends with the new blocks (else the old ones, or the factory ones)
    bool factory;
  };
  const Case cases[] = {
      {"second video piece fails", {2, 3, 1, sim::module_answer::kDeviceFailure}, AvcHolds::Previous, false, false},
      {"audio block refused", {2, 4, 1, sim::module_answer::kParameterError}, AvcHolds::Previous, false, false},
      {"apply fails", {4, 1, 1, sim::module_answer::kDeviceFailure}, AvcHolds::Previous, false, false},
      {"status text refused after the apply", {1, 1, 20, sim::module_answer::kRefused}, AvcHolds::New, true, false},
      {"emergency reset", {0, 1, 1, 0}, AvcHolds::Other, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessSim sim;
    AvcBench b(sim);
    ASSERT_EQ(b.avc.loadAvcChannel(0), 0);
    // A first apply moves the channel away from its factory values.
    AvcEdits first = editsOf(b.avc.shown());
    first.videoPid = "600";
    ASSERT_EQ(b.avc.applyChannel(first).status, 0);
    b.view.statuses.clear();
    b.view.reports.clear();
    const AvcBlocks old = b.active(0);
    ASSERT_EQ(readLe16(old.mux(), 18), 600);
    const std::vector<Bytes> recordsBefore = b.records();
    const int settingsBefore = b.settingsEvents();
    b.withSim([&] {
      // Clearing the op counts makes the fault's occurrence number count from the second apply
      // rather than from the first one.
      b.unit(0).opCounts().clear();
      if (c.fault.op == 0) b.unit(0).armEmergencyReset();
      else b.unit(0).addFault(c.fault);
      return 0;
    });
    AvcEdits e = editsOf(b.avc.shown());
    e.videoPid = "700";
    e.transport = "7000";
    const AvcApplyResult r = b.avc.applyChannel(e);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.recordsSent);
    EXPECT_EQ(r.holds, c.holds);
    EXPECT_NE(b.view.statuses.back(), "Done...");
    EXPECT_EQ(std::count(b.view.statuses.begin(), b.view.statuses.end(), "Done..."), 0);
    EXPECT_EQ(b.view.statuses.back(), "Error.Repit apply...");
    // The simulator's truth agrees with what the session says.
    const AvcBlocks now = b.active(0);
    // A refused status text comes after the apply, so the unit holds 700. An emergency reset
    // leaves the factory blocks, and every other case keeps the 600 blocks.
    if (c.holdsNew) EXPECT_EQ(readLe16(now.mux(), 18), 700);
    else if (c.factory) EXPECT_EQ(now, toCore(sim::avcFactoryBlocks(sim::AvcSimConfig{}, 0)));
    else EXPECT_EQ(now, old);
    // No case sends records, because the records only follow a verified apply.
    EXPECT_EQ(b.records(), recordsBefore);
    EXPECT_EQ(b.settingsEvents(), settingsBefore);
    // The operator is told which settings the coder holds.
    ASSERT_FALSE(b.view.reports.empty());
    const std::string told = std::get<2>(b.view.reports.back());
    // The emergency reset gets its own text, as a report of kind 2. Every other case embeds the
    // text for whichever blocks the session says the coder holds.
    if (c.holds == AvcHolds::Other) {
      EXPECT_EQ(told, "The spent options have caused emergency reset the coder.\n          Factory installations are restored.");
      EXPECT_EQ(std::get<0>(b.view.reports.back()), 2);
    } else {
      EXPECT_NE(told.find(avcHoldsText(c.holds, UiLanguage::English)), std::string::npos) << told;
    }
    // The controls show what the encoder holds, and the bus is free.
    EXPECT_EQ(b.avc.shown().videoPid, readLe16(now.mux(), 18));
    EXPECT_EQ(b.sim.busOwner(kAvcSlot), 0);
    EXPECT_TRUE(r.busReleased);
  }
}

TEST(AvcEncoder, BusyAnswersAreWaitedOut) {
  InProcessSim sim;
  AvcBench b(sim);
  ASSERT_EQ(b.avc.loadAvcChannel(0), 0);
  b.withSim([&] {
    b.unit(0).opCounts().clear();
    // Busy answers on the first writes and on the apply are waited out within busyLimit, and the
    // apply still ends in "Done...".
    b.unit(0).addFault({2, 1, 3, sim::module_answer::kBusy});
    b.unit(0).addFault({4, 1, 2, sim::module_answer::kBusy});
    return 0;
  });
  AvcEdits e = editsOf(b.avc.shown());
  e.audioRate = 64;
  const AvcApplyResult r = b.avc.applyChannel(e);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readLe16(b.active(0).audio(), 3), 64);
  EXPECT_EQ(b.view.statuses.back(), "Done...");
}

TEST(AvcEncoder, AnApplyIsRefusedWhileAnotherHoldsTheLink) {
  InProcessSim sim;
  AvcBench b(sim);
  ASSERT_EQ(b.avc.loadAvcChannel(0), 0);
  b.withSim([&] { b.unit(0).clearReceived(); return 0; });
  // The gate is held for a different operation. The apply must refuse with kGateBusy, tell the
  // operator once and send nothing to the unit.
  auto hold = b.gate.enter("another operation");
  ASSERT_TRUE(hold);
  const AvcApplyResult r = b.avc.applyChannel(editsOf(b.avc.shown()));
  EXPECT_EQ(r.status, avc_result::kGateBusy);
  ASSERT_EQ(b.view.reports.size(), 1u);
  EXPECT_EQ(std::get<2>(b.view.reports[0]), avcGateBusyText(UiLanguage::English));
  EXPECT_TRUE(b.withSim([&] { return b.unit(0).received(); }).empty());
  hold.release();
  // Once the hold is released the same apply goes through and gives the gate back.
  EXPECT_EQ(b.avc.applyChannel(editsOf(b.avc.shown())).status, 0);
  EXPECT_FALSE(b.gate.held());
}

TEST(AvcEncoder, FactoryRestoreGivesEveryChannelItsRecommendedBlocksAndRecords) {
  InProcessSim sim;
  AvcBench b(sim);
  // The hook makes the settings module's restoreFactory run this session's factoryRestore.
  b.bench.settings->setEncoderFactoryHook([&] { return b.avc.factoryRestore(); });
  // Channel 2 first gets other values, which the restore must undo.
  ASSERT_EQ(b.avc.loadAvcChannel(1), 0);
  AvcEdits e = editsOf(b.avc.shown());
  e.videoPid = "900";
  e.programNumber = "77";
  ASSERT_EQ(b.avc.applyChannel(e).status, 0);
  ASSERT_EQ(readLe16(b.records()[1], 113), 77);

  EXPECT_EQ(b.bench.settings->restoreFactory(), 0);
  const std::vector<Bytes> recs = b.records();
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const AvcBlocks now = b.active(c);
    // Restored values follow the recommended formulas per channel: video 4096 + 16c, audio 4097 +
    // 16c, PCR 256 + 16c, SD format (6), program PID 1024 + c and program number c + 32 + 2040.
    EXPECT_EQ(readLe16(now.mux(), 18), 16 * c + 4096);
    EXPECT_EQ(readLe16(now.mux(), 20), 16 * c + 4097);
    EXPECT_EQ(readLe16(now.mux(), 26), 16 * c + 256);
    EXPECT_EQ(now.mux()[0] & 0x7F, 6);
    EXPECT_EQ(readLe16(recs[static_cast<std::size_t>(c)], 113), c + 8 * kAvcSlot + 2040);
    EXPECT_EQ(readLe16(recs[static_cast<std::size_t>(c)], 111), c + 1024);
  }
  EXPECT_TRUE(b.view.said("Сoder's factory setting of AVC ..."));
  // This is the bench's own view, not the AVC session's view, and its last status is in Russian.
  EXPECT_EQ(b.bench.view.statuses.back(), "Завершено...");  // the session speaks Russian
  EXPECT_EQ(b.sim.busOwner(kAvcSlot), 0);
}

TEST(AvcEncoder, FactoryRestoreStopsAtAFailedChannelWithoutDone) {
  InProcessSim sim;
  AvcBench b(sim);
  b.bench.settings->setEncoderFactoryHook([&] { return b.avc.factoryRestore(); });
  // Channel 1's unit resets on apply, so the restore fails at the first channel.
  b.withSim([&] { b.unit(0).armEmergencyReset(); return 0; });
  EXPECT_NE(b.bench.settings->restoreFactory(), 0);
  EXPECT_NE(b.bench.view.statuses.back(), "Done...");
  // The first channel's records go out before its blocks, and the restore stops there, so no
  // second channel is sent.
  EXPECT_EQ(b.settingsEvents(), 1);  // the failed channel's records went before its blocks; none after
  EXPECT_EQ(b.sim.busOwner(kAvcSlot), 0);
}

// Per channel the records (0x23) come first, then the blocks are written and applied, in the
// order the module applied them.
TEST(AvcEncoder, FactoryRestoreSendsEachChannelsRecordsBeforeItsBlocks) {
  InProcessSim sim;
  AvcBench b(sim);
  b.bench.settings->setEncoderFactoryHook([&] { return b.avc.factoryRestore(); });
  ASSERT_EQ(b.bench.settings->restoreFactory(), 0);
  std::vector<std::string> order;
  for (const auto& e : sim.events(kAvcSlot)) {
    EXPECT_NE(e.what, "refused") << e.reason;
    if (e.what == "settings") order.push_back("records");
    // The event address is the 0-based channel, so adding 1 names it as channel 1 or 2.
    if (e.what == "avc apply") order.push_back("blocks " + std::to_string(e.address + 1));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"records", "blocks 1", "records", "blocks 2"}));
}

TEST(AvcEncoder, HdmiVariantLoadsItsHdBlocks) {
  InProcessSim sim;
  // Slot 20 is the HDMI variant: it has one channel, loads HD blocks and records variant 2.
  AvcBench b(sim, 20);
  ASSERT_EQ(b.bench.identifyResult, 0);
  ASSERT_EQ(b.avc.channelCount(), 1);
  ASSERT_EQ(b.avc.loadAvcChannel(0), 0);
  EXPECT_EQ(b.avc.shown().format, PictureFormat::Hd1920x1080i);
  EXPECT_EQ(b.bench.id.description.records.at(0).variant(), 2);
  EXPECT_FALSE(b.bench.id.units.showInputSignalType);
}

}  // namespace
}  // namespace orv::setbench::test
