// The modulator settings against chassis-sim: the exact commands each sequence sends and their
// order (the simulator keeps every module command a board received), what the module holds
// afterwards (its modulator state, its committed bank) and what the controls show.
#include <gtest/gtest.h>

#include <cmath>

#include "setbench/core/channel_records.h"
#include "setbench/core/modulator_settings.h"
#include "sim_fixture.h"

namespace orv::setbench::test {
namespace {

using namespace orv::setbench::mod;

// Keeps every logged message id and text in the order they arrive, plus each failure's caption and
// status. Tests can then compare the exact message sequence, and logged() answers whether an id
// appeared at all.
struct RecordingPort : ModulatorPort {
  std::vector<int> ids;
  std::vector<std::string> lines;
  std::vector<std::pair<int, int>> failures;
  void log(int id, const std::string& line) override {
    ids.push_back(id);
    lines.push_back(line);
  }
  void commandFailed(int caption, int status) override { failures.emplace_back(caption, status); }
  bool logged(int id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
};

// An identified Setbench on one slot with its modulator read.
struct ModBench {
  // Declaration order matters: the initializer list builds `b` before `m`, and `m` takes b.access,
  // b.id and `port`, all of which must already exist.
  InProcessSim& sim;
  int slot;
  Bench b;
  RecordingPort port;
  Modulator m;
  ModBench(InProcessSim& s, int slotNumber)
      : sim(s), slot(slotNumber), b(s.port(), slotNumber), m(b.access, b.id, port) {
    EXPECT_EQ(b.identifyResult, 0);
    m.setSynthesizer(b.id.synthesizer);
    EXPECT_EQ(m.read(&b.settings->reference()), 0);
    b.settings->addActionHandler(m.actionHandler());
    sim.board(static_cast<std::uint8_t>(slot))->clearCommands();
  }
  std::vector<Bytes> commands() { return sim.board(static_cast<std::uint8_t>(slot))->commands(); }
  // Keeps only the commands whose first byte equals `target`, the address byte; empty commands are
  // skipped so c[0] is never read out of range.
  std::vector<Bytes> commandsTo(std::uint8_t target) {
    std::vector<Bytes> out;
    for (auto& c : commands())
      if (!c.empty() && c[0] == target) out.push_back(c);
    return out;
  }
  sim::ModulatorState held() { return sim.board(static_cast<std::uint8_t>(slot))->modulator().state(); }
  sim::ModulatorController& controller() { return sim.board(static_cast<std::uint8_t>(slot))->modulator(); }
  // Bank 0 as the channel processor committed it, which differs from the working bank that
  // NoStageNoWrite checks.
  const Bytes& committed() { return sim.cp(static_cast<std::uint8_t>(slot))->committed(0); }
};

// Each int is narrowed to one byte, so the values used here stay within 0..255.
Bytes op(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// Opcode 8 frames all carry the level in byte 3 and the on flag in byte 4. Output off sends level
// 0 with the flag clear; the level read sends 128 in the level slot.
const Bytes kOutputOff = op({0xFE, 8, 0, 0, 0, 0, 0, 0});
Bytes outputOn(int level) { return op({0xFE, 8, 0, level, 1, 0, 0, 0}); }
const Bytes kReadModulation = op({0xFE, 0, 0, 0, 0});
const Bytes kReadFrequency = op({0xFE, 5, 0, 0, 0});
const Bytes kReadLevel = op({0xFE, 8, 0, 128, 0, 0, 0, 0});

// The opcode 4 header ends with the length 10, then come the ten configuration bytes and three
// zero bytes, 20 bytes in all.
Bytes setFrequency(std::array<std::uint8_t, 10> cfg) {
  Bytes b = op({0xFE, 4, 0, 0, 0, 0, 10});
  b.insert(b.end(), cfg.begin(), cfg.end());
  b.insert(b.end(), 3, 0);
  return b;
}

ControlState track(int n, int v) { return {ControlKind::Track, n, true, v, false}; }
ControlState radio(int n, bool on) { return {ControlKind::Radio, n, true, on ? 1 : 0, false}; }
// Each state is keyed by (kind, number), so a later control with the same key replaces an earlier
// one.
ControlSnapshot snap(std::initializer_list<ControlState> cs) {
  ControlSnapshot s;
  for (const auto& c : cs) s[{c.kind, c.number}] = c;
  return s;
}

// ---- tables --------------------------------------------------------------------------------

TEST(ModulatorTables, IfBandsEnds) {
  struct Case { int band; double mhz; int position; };
  // Band ends map to their first and last positions, for example band 0 runs from 26.05 (position
  // 0) to 46.15 (position 402). Values outside the band clamp: 20.0 gives 0 and 60.0 gives 402.
  for (const Case& c : {Case{0, 26.05, 0}, {0, 46.15, 402}, {1, 3.00, 0}, {1, 25.90, 458}, {2, 47.0, 0},
                        {2, 166.0, 1190}, {0, 36.00, 199}, {0, 20.0, 0}, {0, 60.0, 402}}) {
    EXPECT_EQ(ifPositionFor(c.band, c.mhz), c.position) << c.band << " " << c.mhz;
  }
  EXPECT_NEAR(ifFrequencyAt(0, 402), 46.15, 1e-9);
  // The band test is inclusive at 46.15 but refuses 46.2; in band 1 it refuses 2.9, below 3.00.
  EXPECT_TRUE(ifBandHolds(0, 46.15));
  EXPECT_FALSE(ifBandHolds(0, 46.2));
  EXPECT_FALSE(ifBandHolds(1, 2.9));
}

TEST(ModulatorTables, DdsAndRetransmitterWords) {
  // The word is mhz / clock * 2^32: 36 / 153 * 4294967296 ≈ 1010580540. Inputs at or above the
  // clock, negative or NaN give an empty result.
  EXPECT_EQ(ddsWord(36.0, 153.0), 1010580540u);
  EXPECT_EQ(ddsWord(36.0, 153.0), 0x3C3C3C3Cu);
  EXPECT_FALSE(ddsWord(153.0, 153.0));  // at the clock the word would overflow
  EXPECT_FALSE(ddsWord(200.0, 153.0));
  EXPECT_FALSE(ddsWord(-1.0, 153.0));
  EXPECT_FALSE(ddsWord(NAN, 153.0));
  EXPECT_EQ(retransmitterWord(36.0, 6875), 175703208u);
  // Shown as the inverse of what is written, not as word x 816 / 2^32 (33.38).
  EXPECT_EQ(mhzText(retransmitterFrequency(175703208u, 6875)), "36.00");
  EXPECT_EQ(mhzText(ddsFrequency(175703208u, 816.0)), "33.38");
}

TEST(ModulatorTables, LevelCodesAtBothEnds) {
  // Table L1 maps index 0 to 0x01, 12 to 0x55 (shown as 0.00 dB) and 24 to 0xFC; table L2 spans
  // the full byte from 0 to 255.
  EXPECT_EQ(levelCode(LevelTable::L1, 0), 0x01);
  EXPECT_EQ(levelCode(LevelTable::L1, 24), 0xFC);
  EXPECT_EQ(levelCode(LevelTable::L1, 12), 0x55);
  EXPECT_EQ(levelText(LevelTable::L1, 12), "0.00");
  EXPECT_EQ(levelText(LevelTable::L1, 24), "5.90");
  EXPECT_EQ(levelCode(LevelTable::L2, 0), 0);
  EXPECT_EQ(levelCode(LevelTable::L2, 24), 255);
  EXPECT_EQ(levelText(LevelTable::L2, 0), "-11.29");
  EXPECT_EQ(levelText(LevelTable::L2, 23), "-0.30");
  EXPECT_EQ(levelIndexForCode(LevelTable::L1, 0x55), 12);
  // An L1 code with no exact entry falls back to index 12, the 0.00 dB entry, not the nearest
  // code.
  EXPECT_EQ(levelIndexForCode(LevelTable::L1, 0x56), 12);  // no match: the default
  EXPECT_EQ(levelIndexForCode(LevelTable::L2, 255), 24);
}

TEST(ModulatorTables, PayloadLimitKeepsItsConstants) {
  // Modulations 1 and 6 share the factor form with 11858 subtracted, at 4 and 2 times the symbol
  // rate. Modulation 5 uses 8 times minus 5545: 8 * 6900 - 5545 = 49655.
  EXPECT_EQ(payloadLimit(3, 6875), 37091);
  EXPECT_EQ(payloadLimit(1, 6875), 4 * 6875 - 11858);
  EXPECT_EQ(payloadLimit(6, 6875), 2 * 6875 - 11858);  // QPSK takes QAM16's K
  EXPECT_EQ(payloadLimit(6, 5000), -1858);              // kept signed
  EXPECT_EQ(payloadLimit(5, 6900), 8 * 6900 - 5545);
}

TEST(ModulatorTables, ClockProfiles) {
  struct Case { std::uint8_t type; int fw; const char* date; int variant; double mhz; std::uint8_t b2; };
  // The clock depends on type, firmware, date text and variant together. Type 3, firmware 6,
  // variant 2 gives 153 on 11.12.2006 but 163.2 on 12.05.2008, and config byte 2 changes with the
  // choice.
  for (const Case& c : {Case{2, -1, "01.01.2000", 0, 162.0, 0x18}, {3, 3, "01.01.2010", 2, 162.0, 0x18},
                        {8, 4, "01.01.2010", 2, 108.0, 0x04}, {3, 6, "11.12.2006", 2, 153.0, 0x18},
                        {3, 6, "12.12.2006", 1, 102.0, 0x04}, {3, 6, "12.05.2008", 2, 163.2, 0x08},
                        {3, 6, "12.05.2008", 3, 102.0, 0x04}, {3, 6, "12.05.2008", 4, 174.857, 0x08}}) {
    const DdsClock k = modulatorModuleClock(c.type, c.fw, c.date, c.variant, 0);
    EXPECT_DOUBLE_EQ(k.mhz, c.mhz) << int(c.type) << " " << c.date << " " << c.variant;
    EXPECT_EQ(k.config[2], c.b2);
  }
  // The same inputs with variant 1 also fix config byte 1 to 0x50.
  EXPECT_EQ(modulatorModuleClock(3, 6, "12.05.2008", 1, 0).config[1], 0x50);
  EXPECT_DOUBLE_EQ(channelModuleClock(6875, 0, 1, true), 816.0);
  // Identical arguments except the last flag give 146.88 when it is true and 489.6 when it is
  // false.
  EXPECT_DOUBLE_EQ(channelModuleClock(6120, 2, 6, true), 146.88);
  EXPECT_DOUBLE_EQ(channelModuleClock(6120, 2, 6, false), 489.6);
  EXPECT_DOUBLE_EQ(channelModuleClock(22950, 8, 1, true), 826.2);
  EXPECT_DOUBLE_EQ(channelModuleClock(25500, 1, 1, true), 826.2);
}

TEST(ModulatorTables, DvbS2AndBitrate) {
  // All three cases fit one layout: bit 7 comes from the old byte, the MODCOD is shifted left by
  // 2, and 1 is added when the flag is set. 28 * 4 + 1 = 113, and 1 * 4 = 4 with 0x7F losing its
  // low seven bits.
  EXPECT_EQ(modcodByte(0x80, 28, true), 0x80 | 113);
  EXPECT_EQ(modcodByte(0x00, 28, true), 113);
  EXPECT_EQ(modcodByte(0x7F, 1, false), 4);
  EXPECT_EQ(rolloffForRadio(kRoll035Radio), 0);
  // Roll-off 0 clears the low two bits of 0xFF and keeps the rest.
  EXPECT_EQ(rolloffByte(0xFF, 0), 0xFC);
  // Texts above the top clamp to 89500. With 100 as the second argument, 4000 becomes 4900, while
  // unparsable "abc" and "255" both become 5000.
  EXPECT_EQ(bitrateTextOnLeave("4000", 100), "4900");
  EXPECT_EQ(bitrateTextOnLeave("abc", 100), "5000");
  EXPECT_EQ(bitrateTextOnLeave("255", 100), "5000");
  EXPECT_EQ(bitrateTextOnLeave("120000", 100), "89500");
  // The position is the kbps above 4900: 5400 gives 500. 4899 lies below and has no position;
  // anything past the top gives kBitrateMaxPosition.
  EXPECT_EQ(bitratePositionForText("5400"), 500);
  EXPECT_EQ(bitratePositionForText("4899"), std::nullopt);
  EXPECT_EQ(bitratePositionForText("999999"), kBitrateMaxPosition);
}

// ---- modulator modules ---------------------------------------------------------------------

TEST(ModulatorModule, ShowsWhatTheModuleHolds) {
  // Slots 17, 18 and 2 of the default chassis hold different modules. All the shown values come
  // from the read in ModBench's constructor, with no further command.
  InProcessSim sim;
  ModBench cable(sim, 17);
  EXPECT_DOUBLE_EQ(cable.m.clockMhz(), 163.2);  // firmware 6, 12.05.2008, clock variant 2
  EXPECT_EQ(cable.m.shown().standardRadio, 13);
  EXPECT_TRUE(cable.m.shown().qamEnabled);
  EXPECT_EQ(cable.m.shown().modulation, 3);
  EXPECT_EQ(cable.m.shown().ifText, "36.00");
  EXPECT_EQ(cable.m.shown().ifPosition, 199);
  EXPECT_EQ(cable.m.shown().levelIndex, 12);
  EXPECT_EQ(cable.m.shown().levelText, "0.00");
  EXPECT_EQ(cable.m.settings().symbolRateWord(), 6875);
  ModBench sat(sim, 18);
  EXPECT_EQ(sat.m.shown().standardRadio, 22);
  EXPECT_TRUE(sat.m.shown().fecEnabled);
  EXPECT_FALSE(sat.m.shown().qamEnabled);
  EXPECT_EQ(sat.m.shown().codeRate, 2);
  // 0x1B has bits 0, 1, 3 and 4 set, so bit 2 is the one rate left out of the mask.
  EXPECT_EQ(sat.m.shown().codeRateMask, 0x1B);
  ModBench dvbt(sim, 2);
  EXPECT_EQ(dvbt.m.shown().standardRadio, 23);
  EXPECT_FALSE(dvbt.m.shown().qamEnabled);
  EXPECT_DOUBLE_EQ(dvbt.m.clockMhz(), 108.0);
}

TEST(ModulatorModule, SetModulationSendsItsSequenceInOrder) {
  InProcessSim sim;
  ModBench mb(sim, 17);
  // The sequence is output off, then op 1 with the symbol rate little-endian (0x1ADB = 6875) and
  // modulation 5 in byte 8, a modulation read-back, the frequency configuration, and output on at
  // the kept level 0x55.
  ASSERT_EQ(mb.m.setModulation(5), 0);
  const std::array<std::uint8_t, 10> cfg{0x67, 0xB5, 0x08, 0x38, 0x78, 0x63, 0xB4, 0xB5, 0x00, 0x88};
  const std::vector<Bytes> expected{kOutputOff, op({0xFE, 1, 0, 0, 0, 0xDB, 0x1A, 0, 5, 0, 0, 0, 0}), kReadModulation,
                                    setFrequency(cfg), outputOn(0x55)};
  EXPECT_EQ(mb.commands(), expected);
  EXPECT_EQ(mb.port.ids, (std::vector<int>{91, 89, 90, 85, 86, 92}));
  EXPECT_EQ(mb.port.lines.front(), "Output signal modulation setting  QAM256");
  // The payload limit follows the new modulation: 8 * 6875 - 5545.
  EXPECT_EQ(mb.m.payloadLimitWord(), 8 * 6875 - 5545);
  const auto held = mb.held();
  EXPECT_EQ(held.modulation, 5);
  EXPECT_TRUE(held.outputOn);
  EXPECT_EQ(held.levelCode, 0x55);
  // A fresh read confirms that the display now follows what the module holds.
  ASSERT_EQ(mb.m.read(), 0);
  EXPECT_EQ(mb.m.shown().modulation, 5);
}

TEST(ModulatorModule, SetCodeRateOnTheSatelliteModule) {
  InProcessSim sim;
  ModBench mb(sim, 18);
  ASSERT_EQ(mb.m.setCodeRate(4), 0);
  // Index 1 skips the leading output-off; the code rate takes byte 8 of the same op 1 frame that
  // carries the modulation.
  EXPECT_EQ(mb.commands()[1], op({0xFE, 1, 0, 0, 0, 0xDB, 0x1A, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(mb.port.lines.front(), "Output signal modulation setting  FEC 5/6");
  EXPECT_EQ(mb.held().codeRate, 4);
}

TEST(ModulatorModule, DdsWordBytesWithAndWithoutInversion) {
  // The IF module before 12.12.2006 runs at 153 MHz: 36.00 MHz is the word 0x3C3C3C3C.
  InProcessSim sim(chassisWith(17, {{"date_text", "01:01:2005"}, {"modulator", {{"clock_mhz", 153.0}}}}));
  // Both passes share one simulator; each new ModBench re-reads and clears the command record, so
  // the expected list starts with this pass's reads.
  for (bool inversion : {false, true}) {
    ModBench mb(sim, 17);
    ASSERT_DOUBLE_EQ(mb.m.clockMhz(), 153.0);
    mb.m.edits().ifBand = 0;
    mb.m.edits().ifText = "36.00";
    mb.m.edits().inversion = inversion;
    ASSERT_EQ(mb.m.setIfFrequency(), 0);
    // Inversion changes only byte 3 of the configuration, from 0x3C to 0x3E (bit 1).
    const std::uint8_t hi = inversion ? 0x3E : 0x3C;
    const std::vector<Bytes> expected{kReadModulation, kReadFrequency, kReadLevel, kOutputOff,
                                      setFrequency({0x67, 0xB5, 0x18, hi, 0x3C, 0x63, 0x5B, 0x06, 0x00, 0x86}),
                                      outputOn(0x55)};
    EXPECT_EQ(mb.commands(), expected) << inversion;
    EXPECT_EQ(mb.port.ids, (std::vector<int>{87, 88, 85, 86}));
    EXPECT_EQ(mb.port.lines.front(), "Output signal frequency setting 36.00 mHz ");
    EXPECT_TRUE(mb.held().outputOn);
  }
}

TEST(ModulatorModule, IfOutsideItsBandOrAtTheClockIsRefused) {
  struct Case { int slot; int band; const char* text; };
  // Every case is refused before any command. 50.00 and 26.00 fall outside band 0 (26.05 to
  // 46.15), 30 falls outside band 1 (3.00 to 25.90), -5 is negative, and 120.00 is at or above
  // slot 2's 108 MHz clock.
  for (const Case& c : {Case{17, 0, "50.00"}, {17, 0, "26.00"}, {17, 1, "30"}, {17, 0, "-5"}, {2, 2, "120.00"}}) {
    // A simulator of its own per case: the previous session's last commands cannot land in this
    // one's record.
    InProcessSim sim;
    ModBench mb(sim, c.slot);
    const auto before = mb.held();
    mb.m.edits().ifBand = c.band;
    mb.m.edits().ifText = c.text;
    EXPECT_NE(mb.m.setIfFrequency(), 0) << c.text;
    EXPECT_TRUE(mb.commands().empty()) << c.text;  // nothing reaches the module
    // Only message 56 is logged; the held DDS word and the on output stay as they were.
    EXPECT_EQ(mb.port.ids, std::vector<int>{56}) << c.text;
    EXPECT_EQ(mb.held().ddsWord, before.ddsWord);
    EXPECT_TRUE(mb.held().outputOn);
  }
}

TEST(ModulatorModule, UnparsableIfTextCountsAs3615) {
  InProcessSim sim;
  ModBench mb(sim, 17);
  mb.m.edits().ifText = "abc";
  // Text that does not parse still yields a successful set, and the read-back shows 36.15.
  ASSERT_EQ(mb.m.setIfFrequency(), 0);
  ASSERT_EQ(mb.m.read(), 0);
  EXPECT_EQ(mb.m.shown().ifText, "36.15");
}

// Every failure after the output went off puts it back on with the kept level and re-reads.
TEST(ModulatorModule, FailedSetModulationOrIfSwitchesTheOutputBackOn) {
  // `op` and `nth` choose which command faults: the nth command with that opcode. `ignore` makes
  // the module drop the modulation so the read-back differs, and `message` is the id that must be
  // logged.
  struct Case {
    const char* name;
    bool modulation;  // else Set IF
    std::uint8_t op;
    int nth;
    bool ignore;
    int message;
  };
  // The counts follow the sequences. In Set modulation the first opcode 8 is the output-off, so
  // nth 2 is the output-on. Set IF sends the level read, then output off, then output on, so its
  // output-on is opcode 8's third use.
  for (const Case& c : {Case{"op 1", true, 1, 1, false, 58}, Case{"read-back fails", true, 0, 1, false, 58},
                        Case{"read-back differs", true, 0, 0, true, 58}, Case{"op 4 in modulation", true, 4, 1, false, 57},
                        Case{"output on in modulation", true, 8, 2, false, 55}, Case{"op 4 in IF", false, 4, 1, false, 56},
                        Case{"output on in IF", false, 8, 3, false, 55}}) {
    SCOPED_TRACE(c.name);
    InProcessSim sim;
    ModBench mb(sim, 17);
    const auto before = mb.held();
    if (c.ignore) mb.controller().setIgnoreModulation(true);
    else mb.controller().addFault(c.op, c.nth, 1, 5);
    int st = 0;
    if (c.modulation) {
      st = mb.m.setModulation(5);
    } else {
      mb.m.edits().ifText = "40.00";
      st = mb.m.setIfFrequency();
    }
    EXPECT_NE(st, 0);
    EXPECT_TRUE(mb.port.logged(c.message));
    const auto held = mb.held();
    EXPECT_TRUE(held.outputOn);
    EXPECT_EQ(held.levelCode, before.levelCode);
    // The last commands: output on with the kept level, then the settings read again.
    const auto cmds = mb.commands();
    // Recovery ends with output on at the kept level 0x55 and the three reads, so these are the
    // last four commands whatever failed before them.
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(cmds[cmds.size() - 4], outputOn(0x55));
    EXPECT_EQ(cmds[cmds.size() - 3], kReadModulation);
    EXPECT_EQ(cmds[cmds.size() - 2], kReadFrequency);
    EXPECT_EQ(cmds[cmds.size() - 1], kReadLevel);
    // After the re-read the display matches the module's real state, not the value that was
    // requested.
    EXPECT_EQ(mb.m.shown().modulation, held.modulation);
    EXPECT_EQ(mb.m.shown().ifWord, held.ddsWord);
  }
}

TEST(ModulatorModule, SetLevelAtBothEnds) {
  // Each set is output off then output on with the new code. Index 0 gives 0x01 at -6.00 dB and
  // index 24 gives 0xFC at 5.90 dB, and a read maps each code back to its index.
  for (int index : {0, 24}) {
    InProcessSim sim;  // one per case: no late command of the previous session
    ModBench mb(sim, 17);
    mb.m.edits().levelIndex = index;
    ASSERT_EQ(mb.m.setLevel(), 0);
    const int code = index == 0 ? 0x01 : 0xFC;
    EXPECT_EQ(mb.commands(), (std::vector<Bytes>{kOutputOff, outputOn(code)}));
    EXPECT_EQ(mb.port.lines.front(), index == 0 ? "Output signal level setting -6.00 dB" : "Output signal level setting 5.90 dB");
    EXPECT_EQ(mb.held().levelCode, code);
    ASSERT_EQ(mb.m.read(), 0);
    EXPECT_EQ(mb.m.shown().levelIndex, index);
  }
}

TEST(ModulatorModule, RestoreFactoryThroughTheTransaction) {
  InProcessSim sim;
  ModBench mb(sim, 17);
  // The factory restore runs through the settings transaction's handler. Its first modulator
  // command is op 7, and the module then holds modulation 5, level 0x60 and IF 38.00.
  mb.b.settings->setFactoryHandler([&] { return mb.m.restoreFactory(); });
  ASSERT_EQ(mb.b.settings->restoreFactory(), 0);
  const auto held = mb.held();
  EXPECT_EQ(held.modulation, 5);
  EXPECT_EQ(held.levelCode, 0x60);
  EXPECT_TRUE(held.outputOn);
  EXPECT_EQ(mb.commandsTo(0xFE).front(), op({0xFE, 7, 0, 0, 0}));
  ASSERT_EQ(mb.m.read(), 0);
  EXPECT_EQ(mb.m.shown().ifText, "38.00");
  EXPECT_EQ(mb.m.shown().levelIndex, levelIndexForCode(LevelTable::L1, 0x60));
}

TEST(ModulatorModule, SetSelectedRunsTheModulatorCommands) {
  InProcessSim sim;
  ModBench mb(sim, 17);
  // The QAM choice moves from radio 3 to radio 16 and track 2 moves from 12 to 14; the action
  // handler turns these into the modulation and level commands.
  mb.b.settings->setReferenceSnapshot(snap({radio(3, true), radio(16, false), track(2, 12)}));
  // The level comes from the edits, which must agree with the track value 14 that the snapshot
  // selects.
  mb.m.edits().levelIndex = 14;
  ASSERT_EQ(mb.b.settings->setSelected(snap({radio(3, false), radio(16, true), track(2, 14)})), 0);
  EXPECT_EQ(mb.held().modulation, 5);
  EXPECT_EQ(mb.held().levelCode, levelCode(LevelTable::L1, 14));
  EXPECT_TRUE(mb.held().outputOn);
}

// ---- RF synthesizer --------------------------------------------------------------------------

TEST(RfSynthesizer, IdentificationQueriesBothAndTheKind13UnitIsActive) {
  InProcessSim sim;
  // The record is cleared before the Bench exists, so identification's own queries are recorded.
  // Each unit gets subcommands 1, 3, 4 and 2, unit 49 first.
  sim.board(18)->clearCommands();
  Bench b(sim.port(), 18);
  ASSERT_EQ(b.identifyResult, 0);
  EXPECT_EQ(b.id.synthesizer.address, 48);
  EXPECT_EQ(b.id.synthesizer.kind, 13);
  EXPECT_EQ(b.id.synthesizer.minimum, 950);
  EXPECT_EQ(b.id.synthesizer.maximum, 2150);
  EXPECT_EQ(b.id.synthesizer.current, 1200);
  EXPECT_TRUE(b.id.synthesizer.lock);
  EXPECT_TRUE(b.id.synthesizer.power);
  std::vector<Bytes> synth;
  for (auto& c : sim.board(18)->commands())
    if (c[0] == 48 || c[0] == 49) synth.push_back(c);
  EXPECT_EQ(synth, (std::vector<Bytes>{op({49, 1}), op({49, 3}), op({49, 4}), op({49, 2}), op({48, 1}), op({48, 3}),
                                       op({48, 4}), op({48, 2})}));
}

TEST(RfSynthesizer, SetStateCurrentByKind) {
  InProcessSim sim;
  {
    ModBench mb(sim, 18);  // kind 13: two-byte queries
    ASSERT_EQ(mb.m.setRf(1500), 0);
    // Kind 13 sends op 5 with 1500 little-endian (0x05DC), then two-byte queries 1 and 2.
    EXPECT_EQ(mb.commands(), (std::vector<Bytes>{op({48, 5, 0xDC, 0x05}), op({48, 1}), op({48, 2})}));
    EXPECT_EQ(mb.m.synthesizer().current, 1500);
  }
  {
    ModBench mb(sim, 17);  // kind 6: three-byte queries
    ASSERT_EQ(mb.m.setRf(474), 0);
    // Kind 6 uses op 4 for 474 (0x01DA) and queries 5 and 3, each with a trailing 0.
    EXPECT_EQ(mb.commands(), (std::vector<Bytes>{op({48, 4, 0xDA, 0x01}), op({48, 5, 0}), op({48, 3, 0})}));
    EXPECT_EQ(mb.m.synthesizer().current, 474);
  }
}

TEST(RfSynthesizer, FailuresLeaveTheValue) {
  InProcessSim sim;
  ModBench mb(sim, 18);
  // 3000 lies beyond the 2150 maximum, so nothing changes and current stays 1200.
  EXPECT_NE(mb.m.setRf(3000), 0);  // outside the synthesizer's range: refused
  EXPECT_EQ(mb.m.synthesizer().current, 1200);
  // Queries that answer 0xFFFF fail with kSynthesizerFailed, and current keeps its old value.
  mb.controller().setSynthesizerFails(true);  // queries answer 0xFFFF
  EXPECT_EQ(mb.m.setRf(1300), result::kSynthesizerFailed);
  EXPECT_EQ(mb.m.synthesizer().current, 1200);
  // The bus is released before a second Bench identifies the same slot; the failing synthesizer
  // then fails identification with the same code.
  mb.b.access.releaseBus();
  Bench again(sim.port(), 18);
  EXPECT_EQ(again.identifyResult, result::kSynthesizerFailed);
}

// ---- channel modules ------------------------------------------------------------------------

TEST(ChannelModulator, ShowsTheBlock) {
  InProcessSim sim;
  ModBench mb(sim, 1);
  // Slot 1's channel block supplies both the modulator fields and the DVB-S2, bitrate and delay
  // fields.
  const auto& s = mb.m.shown();
  EXPECT_EQ(s.standardRadio, 13);
  EXPECT_TRUE(s.qpskOffered);
  EXPECT_EQ(s.modulation, 3);
  EXPECT_EQ(s.ifText, "36.00");
  EXPECT_EQ(s.levelIndex, 12);
  EXPECT_TRUE(s.dvbs2);
  EXPECT_EQ(s.modcod, 13);
  EXPECT_TRUE(s.pilots);
  EXPECT_EQ(s.bitrateKbps, 38000);
  EXPECT_FALSE(s.delay8ms);
}

TEST(ChannelModulator, LevelInModeZeroGoesToTheRegisterAndReinitialises) {
  for (int index : {0, 24}) {
    InProcessSim sim;  // one per case: no late command of the previous session
    ModBench mb(sim, 1);
    // Clears the board's log along with the command record already cleared, leaving only this
    // level change.
    sim.board(1)->log().clear();
    mb.b.settings->setReferenceSnapshot(snap({track(2, 12)}));
    ASSERT_EQ(mb.b.settings->setSelected(snap({track(2, index)})), 0);
    const std::uint8_t code = index == 0 ? 0x01 : 0xFC;
    const auto cmds = mb.commands();
    ASSERT_GE(cmds.size(), 3u);
    // Mode zero writes the level register to unit 16 first. Unit 32 then gets the 40-byte section
    // from offset 61, which begins with the same code, and op 9 re-initialises last.
    EXPECT_EQ(cmds[0], op({16, 0xFF, 0x01, 0x11, 1, code}));  // register 0x1101 at once
    EXPECT_EQ(cmds[1][0], 32);                                 // WriteMemory at 61, the section's 40 bytes
    EXPECT_EQ(cmds[1][1], 2);
    EXPECT_EQ(cmds[1][2], 61);
    EXPECT_EQ(cmds[1][5], 40);
    EXPECT_EQ(cmds[1][6], code);
    EXPECT_EQ(cmds[2], op({0xFE, 9, 0, 0, 0}));  // re-initialise: group flag 2
    EXPECT_EQ(mb.committed()[61], code);
    ASSERT_EQ(mb.m.read(&mb.b.settings->reference()), 0);
    EXPECT_EQ(mb.m.shown().levelIndex, index);
  }
}

TEST(ChannelModulator, FormTwoUsesTheComputedLevelCodes) {
  // Bytes 62 and 63 set to 2 select the second form, whose codes span 0 to 255 as in table L2.
  InProcessSim sim(chassisWith(1, nlohmann::json::parse(R"({"block_bytes": {"62": [2], "63": [2]}})")));
  for (int index : {0, 24}) {
    ModBench mb(sim, 1);
    mb.b.settings->setReferenceSnapshot(snap({track(2, 12)}));
    ASSERT_EQ(mb.b.settings->setSelected(snap({track(2, index)})), 0);
    EXPECT_EQ(mb.committed()[61], index == 0 ? 0 : 255);
    EXPECT_TRUE(mb.commandsTo(16).empty());  // mode 2: no register write
    EXPECT_EQ(mb.commandsTo(0xFE).size(), 1u);  // group flag 4 still re-initialises
  }
}

TEST(ChannelModulator, IfModulationDvbS2DelayAndBitrateLandInTheBlock) {
  InProcessSim sim;
  ModBench mb(sim, 1);
  const Bytes before = mb.committed();
  mb.m.edits().ifText = "40.00";
  mb.m.edits().modcod = 28;
  mb.m.edits().pilots = true;
  mb.m.edits().rolloff = 2;
  // Track 1 moves 199 to 279 for the IF and radio 3 to 16 for the modulation. Radio 66 to 80 is
  // MODCOD 28's button and radio 83 to 85 is roll-off index 2. Radio 87 to 88 is the delay, which
  // lands as the 8 ms bit.
  mb.b.settings->setReferenceSnapshot(snap({track(1, 199), radio(3, true), radio(16, false), radio(66, true),
                                            radio(80, false), radio(81, true), radio(85, false), radio(83, true),
                                            radio(87, true), radio(88, false)}));
  ASSERT_EQ(mb.b.settings->setSelected(snap({track(1, 279), radio(3, false), radio(16, true), radio(66, false),
                                              radio(80, true), radio(81, true), radio(85, true), radio(83, false),
                                              radio(87, false), radio(88, true)})),
            0);
  const Bytes& img = mb.committed();
  // The IF word is split into two big-endian halves, at block offsets 68 and 71.
  const std::uint32_t word = *ddsWord(40.0, 816.0);
  EXPECT_EQ(readBe16(img, 65 + 3), word >> 16);
  EXPECT_EQ(readBe16(img, 65 + 6), word & 0xFFFF);
  // Byte 53 keeps its top two bits; the rest becomes 0x10 for the new modulation.
  EXPECT_EQ(img[53], (before[53] & 0xC0) | 0x10);
  EXPECT_EQ(img[481 + 15], 0x80 | 113);  // MODCOD 28 with pilots, bit 7 kept
  EXPECT_EQ(img[481 + 16], 0x06);        // roll-off 0.20, the other bits kept
  EXPECT_EQ(img[972], 0x03);             // 8 ms, bit 0 kept
  EXPECT_EQ(mb.commandsTo(0xFE).size(), 1u);  // the IF entry: group flag 1
  ASSERT_EQ(mb.m.read(&mb.b.settings->reference()), 0);
  EXPECT_EQ(mb.m.shown().ifText, "40.00");
  EXPECT_EQ(mb.m.shown().modulation, 5);
}

// A streamer whose settings live in a layout-B channel block: only the output bitrate group.
std::string streamerWithBlock() {
  // Slot 13 gets layout B and a unit list, a main unit at address 16 and a channel unit at 32.
  return chassisWith(13, {{"layout", "B"}},
                     {{"units", {{{"model", "sbmain"}, {"kind", 17}, {"address", 16}},
                                 {{"model", "channel"}, {"kind", 20}, {"address", 32}}}}});
}

TEST(ChannelModulator, OutputBitrateLandsInTheStreamersBlock) {
  InProcessSim sim(streamerWithBlock());
  ModBench mb(sim, 13);
  mb.b.settings->setReferenceSnapshot(snap({track(6, 33100)}));
  ASSERT_EQ(mb.b.settings->setSelected(snap({track(6, kBitrateMaxPosition)})), 0);
  // The top slider position is stored little-endian at offset 946 as 89500, the value the slider
  // shows.
  EXPECT_EQ(readLe32(mb.committed(), 946), 89500u);  // what the slider shows, never more
  ASSERT_EQ(mb.m.read(&mb.b.settings->reference()), 0);
  EXPECT_EQ(mb.m.shown().bitrateKbps, 89500);
}

// The commit's bank value as the module recorded it: 2 only for track bars alone on layout B,
// and the output bitrate counts like a radio button.
TEST(ChannelModulator, CommitBankValueByWhatChanged) {
  const std::string layoutA = chassisWith(1, {{"layout", "A"}});
  const struct {
    const char* what;
    int slot;
    std::string json;
    ControlSnapshot before, after;
    int bank;
  } cases[] = {
      {"level alone, layout B", 1, std::string(sim::setbenchChassisJson()), snap({track(2, 12)}), snap({track(2, 14)}), 2},
      {"IF and level, layout B", 1, std::string(sim::setbenchChassisJson()), snap({track(1, 199), track(2, 12)}),
       snap({track(1, 219), track(2, 14)}), 2},
      {"level and a QAM button, layout B", 1, std::string(sim::setbenchChassisJson()),
       snap({track(2, 12), radio(3, true), radio(16, false)}), snap({track(2, 14), radio(3, false), radio(16, true)}), 0},
      {"output bitrate alone, layout B", 13, streamerWithBlock(), snap({track(6, 500)}), snap({track(6, 700)}), 0},
      {"level alone, layout A", 1, layoutA, snap({track(2, 12)}), snap({track(2, 14)}), 0},
  };
  // Each case gets its own simulator. No event may be refused, and exactly one commit must carry
  // the expected bank.
  for (const auto& c : cases) {
    InProcessSim sim(c.json);
    ModBench mb(sim, c.slot);
    mb.b.settings->setReferenceSnapshot(c.before);
    ASSERT_EQ(mb.b.settings->setSelected(c.after), 0) << c.what;
    std::vector<int> banks;
    for (const auto& e : sim.events(static_cast<std::uint8_t>(c.slot))) {
      EXPECT_NE(e.what, "refused") << c.what << ": " << e.reason;
      if (e.what == "commit") banks.push_back(e.bank);
    }
    EXPECT_EQ(banks, std::vector<int>{c.bank}) << c.what;
  }
}

// "Set selected settings" on the retransmitter with MPEG-2 records: the block writes and their
// commit, then the records (0x23), then the reset (a symbol-rate change) or the pause, then the
// verification read, which also runs when only the records changed.
TEST(SettingsTransaction, BlockThenRecordsThenResetThenVerification) {
  const struct {
    const char* what;
    bool symbolRate;
    std::vector<std::string> applied;
  } cases[] = {
      {"symbol rate and a record", true, {"commit", "settings", "reset"}},
      {"a record alone", false, {"settings"}},
  };
  for (const auto& c : cases) {
    // Slot 19 is set up with MPEG-2 records and a 50 ms reset.
    InProcessSim sim(chassisWith(19, {{"records", "mpeg2"}, {"reset_ms", 50}}));
    ModBench mb(sim, 19);
    ChannelRecords records(mb.b.access, mb.b.id, *mb.b.settings, mb.b.view, UiLanguage::English);
    records.attach();
    ASSERT_NE(records.record(0), nullptr);
    // Flipping bit 0 of record byte 53 makes the records differ, so they are written even when no
    // control changes.
    records.record(0)->slot[53] ^= 1;  // PAL <-> SECAM
    const ControlSnapshot before = snap({radio(24, false), radio(25, true)});
    mb.b.settings->setReferenceSnapshot(before);
    // Radios 24 and 25 switch the symbol rate; in the second case the selection equals the
    // reference and only the record differs.
    const int st = mb.b.settings->setSelected(c.symbolRate ? snap({radio(24, true), radio(25, false)}) : before);
    ASSERT_EQ(st, 0) << c.what;
    std::vector<std::string> applied;
    for (const auto& e : sim.events(19)) {
      EXPECT_NE(e.what, "refused") << c.what << ": " << e.reason;
      if (e.what == "commit" || e.what == "settings" || e.what == "reset") applied.push_back(e.what);
    }
    EXPECT_EQ(applied, c.applied) << c.what;
    const auto& said = mb.b.view.statuses;
    const auto verify = std::find(said.begin(), said.end(), "Проверка записанных установок...");
    ASSERT_NE(verify, said.end()) << c.what;
    // The reset status must come before the verification status whenever the symbol rate changed,
    // and the completion status comes last.
    if (c.symbolRate) EXPECT_LT(std::find(said.begin(), said.end(), "reset device..."), verify) << c.what;
    EXPECT_EQ(said.back(), "Завершено...") << c.what;
  }
}

// Controls of stages the module does not have never reach its block: an MPEG-2 encoder has no
// QAM, FEC, symbol-rate, IF, level or bitrate stage, whatever numbers reach the transaction.
TEST(ChannelModulator, NoStageNoWrite) {
  InProcessSim sim;
  // The reference and the selection differ in many controls, yet none of them may touch this
  // module.
  ModBench mb(sim, 3);  // MPEG-2 encoder, layout A
  const Bytes before = mb.sim.cp(3)->working(0);
  mb.b.settings->setReferenceSnapshot(snap({radio(1, false), radio(2, false), radio(3, false), radio(4, false),
                                            radio(16, false), radio(17, false), radio(19, false), radio(24, false),
                                            radio(26, false), radio(53, false), radio(87, false), track(1, 10),
                                            track(2, 10), track(6, 10)}));
  mb.b.settings->setSelected(snap({radio(1, false), radio(2, true), radio(3, false), radio(4, false), radio(16, false),
                                   radio(17, false), radio(19, true), radio(24, true), radio(26, true),
                                   radio(53, true), radio(87, true), track(1, 40), track(2, 20), track(6, 90)}));
  // The transaction's result is not checked: what matters is no commit, an unchanged working bank
  // and no modulator command.
  for (const auto& e : sim.events(3)) EXPECT_NE(e.what, "commit");
  EXPECT_EQ(mb.sim.cp(3)->working(0), before);
  EXPECT_TRUE(mb.commandsTo(0xFE).empty());
}

TEST(ChannelModulator, IfOutsideTheBandKeepsThePreviousWord) {
  InProcessSim sim;
  ModBench mb(sim, 1);
  const Bytes before = mb.committed();
  // 900 is refused with message 56, so the IF word keeps its old half at 68.
  mb.m.edits().ifText = "900";
  mb.b.settings->setReferenceSnapshot(snap({track(1, 199), track(2, 12)}));
  // Track 2 moves from 12 to 13, and that level change is still committed on its own.
  ASSERT_EQ(mb.b.settings->setSelected(snap({track(1, 402), track(2, 13)})), 0);
  EXPECT_TRUE(mb.port.logged(56));
  EXPECT_EQ(readBe16(mb.committed(), 65 + 3), readBe16(before, 65 + 3));
  EXPECT_EQ(mb.committed()[61], levelCode(LevelTable::L1, 13));  // the other change still lands
}

TEST(Retransmitter, ShowsTheInverseAndWritesTheWordAndSymbolRate) {
  InProcessSim sim;
  ModBench mb(sim, 19);
  ASSERT_TRUE(mb.m.retransmitter());
  EXPECT_EQ(mb.m.shown().ifText, "36.00");  // not 33.38
  EXPECT_EQ(mb.m.shown().symbolRate, 6875);
  // 6750 and back to 6875: bytes 44-45 and byte 196 bit 4 (low nibble kept), and the IF word
  // again for the new symbol rate.
  mb.m.edits().ifText = "36.00";
  mb.b.settings->setReferenceSnapshot(snap({radio(24, false), radio(25, true)}));
  // Radio 24 selects 6750, stored little-endian at 44. Byte 196 loses bit 4 (0x1F to 0x0F), and
  // the IF word is recomputed for 6750.
  ASSERT_EQ(mb.b.settings->setSelected(snap({radio(24, true), radio(25, false)})), 0);
  EXPECT_EQ(readLe16(mb.committed(), 44), 6750);
  EXPECT_EQ(mb.committed()[196], 0x0F);
  EXPECT_EQ(readBe16(mb.committed(), 65 + 3) << 16 | readBe16(mb.committed(), 65 + 6), *retransmitterWord(36.0, 6750));
  ASSERT_EQ(mb.m.read(&mb.b.settings->reference()), 0);
  EXPECT_EQ(mb.m.shown().ifText, "36.00");
  mb.b.settings->setReferenceSnapshot(snap({radio(24, true), radio(25, false)}));
  ASSERT_EQ(mb.b.settings->setSelected(snap({radio(24, false), radio(25, true)})), 0);
  // Back to 6875: bytes 0xDB and 0x1A (0x1ADB = 6875), bit 4 set again, and the word for 36.0 at
  // 6875.
  EXPECT_EQ(mb.committed()[44], 0xDB);
  EXPECT_EQ(mb.committed()[45], 0x1A);
  EXPECT_EQ(mb.committed()[196], 0x1F);
  EXPECT_EQ(readBe16(mb.committed(), 65 + 3) << 16 | readBe16(mb.committed(), 65 + 6), 175703208u);
  const auto events = sim.events(19);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](auto& e) { return e.what == "reset"; }));
}

// The quarter adds 12 MHz to what it writes: a stored word of 48 MHz shows 36.00, and the
// factory IF comes back as its own word, not 12 MHz higher.
TEST(ChannelModulator, CommutationOffsetOnceEachWay) {
  // Lays the word out as the block holds it: the high half at positions 3 and 4, the low half at 6
  // and 7, matching readBe16 at 65+3 and 65+6.
  auto sect = [](std::uint32_t w) {
    return nlohmann::json::array({0x10, 0x20, 0x30, w >> 24, (w >> 16) & 255, 0, (w >> 8) & 255, w & 255});
  };
  // The patch sets bytes 1, 62, 63 and 193 and stores the 48 MHz word as working and the 50 MHz
  // word as factory.
  const std::uint32_t w48 = *ddsWord(48.0, 816.0), w50 = *ddsWord(50.0, 816.0);
  auto patch = nlohmann::json::parse(R"({"block_bytes": {"1": [1], "62": [0], "63": [0], "193": [40]}})");
  patch["block_bytes"]["65"] = sect(w48);
  patch["factory_block_bytes"]["65"] = sect(w50);
  InProcessSim sim(chassisWith(8, patch));
  ModBench mb(sim, 8);
  // With a 12 MHz offset, the stored 48 MHz word shows 36.00 and the factory 50 MHz word shows
  // 38.00. Writing 38.00 back stores 38 + 12 = 50 MHz, the factory word itself.
  EXPECT_DOUBLE_EQ(mb.m.offsetMhz(), 12.0);
  EXPECT_EQ(mb.m.shown().ifText, "36.00");
  ChannelBlock factory;
  ASSERT_EQ(readBlock(mb.b.access, mb.b.id.units.channelProcessor, Bank::Factory, factory), 0);
  EXPECT_EQ(mb.m.factoryIfText(factory), "38.00");
  mb.m.edits().ifText = mb.m.factoryIfText(factory);
  mb.b.settings->setReferenceSnapshot(snap({track(1, 199)}));
  ASSERT_EQ(mb.b.settings->setSelected(snap({track(1, 239)})), 0);
  EXPECT_EQ(readBe16(mb.committed(), 65 + 3) << 16 | readBe16(mb.committed(), 65 + 6), w50);
}

TEST(ChannelModulator, QpskOnlyWhenOffered) {
  // Byte 1 set to 1 takes QPSK off the offer. Choosing radio 52 then leaves byte 53 untouched,
  // while the level change in the same selection still commits.
  InProcessSim sim(chassisWith(1, nlohmann::json::parse(R"({"block_bytes": {"1": [1]}})")));
  ModBench mb(sim, 1);
  EXPECT_FALSE(mb.m.shown().qpskOffered);
  const Bytes before = mb.committed();
  mb.b.settings->setReferenceSnapshot(snap({radio(3, true), radio(52, false), track(2, 12)}));
  ASSERT_EQ(mb.b.settings->setSelected(snap({radio(3, false), radio(52, true), track(2, 13)})), 0);
  EXPECT_EQ(mb.committed()[53], before[53]);
}

}  // namespace
}  // namespace orv::setbench::test
