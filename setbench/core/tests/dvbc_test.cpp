// The four-channel DVB-C modulator: the arithmetic of its block (expected values worked out by
// hand from the module's formulas), the window's model on blocks built here, and the two
// transactions against chassis-sim, whose applied log (every memory write, commit, reset and 0x23)
// and banks are the oracle.
#include <gtest/gtest.h>

#include <set>

#include "setbench/core/dvbc_session.h"
#include "sim_fixture.h"

namespace orv::setbench::test {
namespace {

using namespace dvbc;
using sim::UnitOpFault;

// ---------------------------------------------------------------------------------------------
// Arithmetic

TEST(DvbcRules, SymbolRateFactorAndItsWords) {
  // N = ceil(2^20 / SR); the section keeps the low 16 bits of 8 x SR x N and of 37125 x N.
  const struct { int sr, n; std::uint16_t rate, clock; } cases[] = {
      {6875, 153, 26392, 44029},  // 8415000 & 0xFFFF, 5680125 & 0xFFFF
      {6000, 175, 11392, 8811},
      {7000, 150, 11392, 63726},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(symbolRateFactor(c.sr), c.n) << c.sr;
    EXPECT_EQ(rateWord(c.sr), c.rate) << c.sr;
    EXPECT_EQ(clockWord(c.sr), c.clock) << c.sr;
  }
  EXPECT_EQ(symbolRateFactor(4096), 256);  // an exact quotient gets no extra 1
}

TEST(DvbcRules, FrequenciesNcoAndCentreWords) {
  EXPECT_EQ(frequencyKHz(0, 0), 36000);
  EXPECT_EQ(frequencyKHz(3, 16800), 900000);
  EXPECT_EQ(frequencyKHz(0, 17260), 899000);
  EXPECT_EQ(sliderMaximum(1), 17260);
  EXPECT_EQ(sliderMaximum(2), 17100);
  EXPECT_EQ(sliderMaximum(3), 16960);
  EXPECT_EQ(sliderMaximum(4), 16800);
  // frac(f / 148.5 MHz) x 16777215, rounded.
  const struct { int kHz; std::uint32_t word; } nco[] = {
      {36000, 4067204}, {148500, 0}, {100000, 11297788}, {899000, 903823}, {900000, 1016801}, {60000, 6778673},
  };
  for (const auto& c : nco) EXPECT_EQ(ncoWord(c.kHz), c.word) << c.kHz;
  EXPECT_EQ(centreWord(36000), 993);  // one channel at 36 MHz
  EXPECT_EQ(centreWord(899000), 24796);
  EXPECT_EQ(positionFor(0, 36000), 0);
  EXPECT_EQ(positionFor(0, 100030), 1280);  // truncated to the 50 kHz step below
  EXPECT_EQ(positionFor(3, 40000), -400);   // not clamped here
}

TEST(DvbcRules, TypedTextsAndLabels) {
  const struct { const char* text; std::optional<int> kHz; } cases[] = {
      {"36", 36000},       {"36,5", 36500},      {"100.03", 100030}, {" 900 ", 900000}, {"900,0004", 900000},
      {"900,0005", 900001}, {"-5", -5000},       {"36.", 36000},     {"", std::nullopt}, {",", std::nullopt},
      {"abc", std::nullopt}, {"1,2,3", std::nullopt}, {"3 6", std::nullopt}, {"36x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMHz(c.text), c.kHz) << '"' << c.text << '"';
  EXPECT_EQ(parseInteger("6875"), 6875);
  EXPECT_EQ(parseInteger("68.75"), std::nullopt);
  EXPECT_EQ(formatMHz(36000), "36,00");
  EXPECT_EQ(formatMHz(899950), "899,95");
  EXPECT_EQ(rangeLabels(4, 0), (std::pair<std::string, std::string>{"36,00", "876,00"}));
  EXPECT_EQ(rangeLabels(4, 3), (std::pair<std::string, std::string>{"60,00", "900,00"}));
  EXPECT_EQ(rangeLabels(2, 1), (std::pair<std::string, std::string>{"44,00", "884,00"}));
  EXPECT_EQ(rangeLabels(1, 0), (std::pair<std::string, std::string>{"36,00", "900,00"}));
}

// ---------------------------------------------------------------------------------------------
// The window's model on blocks made here

struct BlockSpec {
  int symbolRate = 6875;
  std::uint8_t available = 0x1F;
  int qam = 2;
  std::array<int, 4> positions{100, 200, 300, 400};
  std::uint8_t dac = 3;
};

ChannelBlock makeBlock(const BlockSpec& s) {
  ChannelBlock b{Layout::B, Bytes(kDataBytes + 2)};
  for (std::size_t i = 0; i < kDataBytes; ++i) b.bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  b.bytes[0] = 2;
  writeLe16(b.bytes, kSymbolRateOffset, static_cast<std::uint16_t>(s.symbolRate));
  b.bytes[kQamAvailableOffset] = s.available;
  b.bytes[kQamSelectedOffset] = static_cast<std::uint8_t>(0xA0 | (1u << s.qam));
  b.bytes[kDacIdOffset] = s.dac;
  for (std::size_t k = 0; k < 4; ++k) writeLe16(b.bytes, kPositionsOffset + 2 * k, static_cast<std::uint16_t>(s.positions[k]));
  b.updateCrc();
  return b;
}

TEST(DvbcModel, ShowFillsTheControlsFromTheBlock) {
  DvbcModel m;
  ASSERT_EQ(m.show(makeBlock({.available = 0x0B, .qam = 3}), switchOffBit(2), 4), DvbcShow::Shown);
  EXPECT_EQ(m.symbolRateText(), "6875");
  EXPECT_FALSE(m.symbolRateWarning());
  EXPECT_TRUE(m.qamEnabled(0));
  EXPECT_TRUE(m.qamEnabled(1));
  EXPECT_FALSE(m.qamEnabled(2));  // 64 not offered
  EXPECT_EQ(m.qamSelected(), 3);
  EXPECT_EQ(m.channel(0).text, "41,00");   // 36 + 100 x 0.05
  EXPECT_EQ(m.channel(3).text, "80,00");   // 60 + 400 x 0.05
  EXPECT_EQ(m.channel(0).minLabel, "36,00");
  EXPECT_EQ(m.channel(3).maxLabel, "900,00");
  EXPECT_TRUE(m.channel(0).on);
  EXPECT_FALSE(m.channel(2).on);  // bit 20 set
  EXPECT_FALSE(m.channel(2).controlsEnabled());
  EXPECT_TRUE(m.channel(3).checkEnabled);

  // One channel: every panel but the first hidden, its box disabled and ticked even if the
  // header says otherwise; a stored position past the one-channel maximum lands on it.
  ASSERT_EQ(m.show(makeBlock({.positions = {20000, 0, 0, 0}}), switchOffBit(0), 1), DvbcShow::Shown);
  EXPECT_TRUE(m.channel(0).present);
  EXPECT_FALSE(m.channel(1).present);
  EXPECT_FALSE(m.channel(0).checkEnabled);
  EXPECT_TRUE(m.channel(0).on);
  EXPECT_EQ(m.switchOffMask() & switchOffBit(0), 0u);
  EXPECT_EQ(m.channel(0).position, 17260);
  EXPECT_EQ(m.channel(0).text, "899,00");
  EXPECT_EQ(m.channel(1).minLabel, "36,00");
  EXPECT_EQ(m.channel(1).maxLabel, "900,00");
}

TEST(DvbcModel, DamagedBlockOrForeignDacIsNotEditable) {
  DvbcModel m;
  ChannelBlock damaged = makeBlock({});
  damaged.bytes[500] ^= 1;
  EXPECT_EQ(m.show(damaged, 0, 4), DvbcShow::CrcDamaged);
  EXPECT_FALSE(m.collect());
  EXPECT_FALSE(m.moveSlider(0, 5));
  EXPECT_EQ(m.show(makeBlock({.dac = 2}), 0, 4), DvbcShow::InvalidDac);
  EXPECT_FALSE(m.collect());
  EXPECT_EQ(m.show(ChannelBlock{}, 0, 4), DvbcShow::NoBlock);
}

TEST(DvbcModel, SymbolRateEdit) {
  DvbcModel m;
  m.show(makeBlock({}), 0, 4);
  const struct { const char* text; bool accepted; const char* shown; int rate; bool warning; } steps[] = {
      {"5999", false, "6875", 6875, false},  // below the range: the last accepted value comes back
      {"6000", true, "6000", 6000, false},
      {"7000", true, "7000", 7000, false},
      {"7001", false, "7000", 7000, false},  // above: put back
      {"abc", false, "7000", 7000, false},
      {"", false, "", 7000, false},          // empty: left empty
      {"6500", true, "6500", 6500, false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(m.editSymbolRate(s.text), s.accepted) << s.text;
    EXPECT_EQ(m.symbolRateText(), s.shown) << s.text;
    EXPECT_EQ(m.symbolRate(), s.rate) << s.text;
    EXPECT_EQ(m.symbolRateWarning(), s.warning) << s.text;
  }
  // An empty edit is written as 6750.
  m.editSymbolRate("");
  auto c = m.collect();
  ASSERT_TRUE(c);
  EXPECT_EQ(readLe16(c->block.bytes, kSymbolRateOffset), 6750);
  EXPECT_EQ(readLe16(c->block.bytes, kSectionOffset + kSecRateWord), rateWord(6750));
}

TEST(DvbcModel, TypedFrequencyShowsThePositionItLandsOn) {
  DvbcModel one;
  one.show(makeBlock({}), 0, 1);
  // 900 MHz is past the one-channel slider's end: the edit shows 899,00, which is written.
  EXPECT_TRUE(one.editFrequency(0, "900"));
  EXPECT_EQ(one.channel(0).position, 17260);
  EXPECT_EQ(one.channel(0).text, "899,00");

  DvbcModel four;
  four.show(makeBlock({}), 0, 4);
  const struct { int ch; const char* text; bool accepted; int position; const char* shown; bool warning; } cases[] = {
      {0, "35", false, 100, "41,00", false},     // below 36: the last accepted text comes back
      {0, "", false, 100, "", false},            // an empty edit stays empty
      {0, "36", true, 0, "36,00", false},
      {3, "40", true, 0, "60,00", false},        // channel 4 starts at 60 MHz
      {0, "100,03", true, 1280, "100,00", false},  // the 50 kHz step below
      {1, "901", false, 1280, "108,00", false},  // above 900: put back (channel 2 came along)
      {1, "x", false, 1280, "108,00", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(four.editFrequency(c.ch, c.text), c.accepted) << c.text;
    EXPECT_EQ(four.channel(c.ch).position, c.position) << c.text;
    EXPECT_EQ(four.channel(c.ch).text, c.shown) << c.text;
    EXPECT_EQ(four.channel(c.ch).warning, c.warning) << c.text;
  }
  // The NCO word comes from the whole-kHz frequency of the position.
  auto c = four.collect();
  ASSERT_TRUE(c);
  const std::uint8_t* nco = c->block.bytes.data() + kSectionOffset + kSecNco;
  EXPECT_EQ(nco[0] | (nco[1] << 8) | (nco[2] << 16), 11297788u);  // 100.000 MHz
}

TEST(DvbcModel, AnOutOfRangeSymbolRateReadLocksEverythingElse) {
  DvbcModel m;
  m.show(makeBlock({.symbolRate = 5000}), 0, 4);
  ASSERT_EQ(m.warningEdit(), kSymbolRateEdit);
  EXPECT_FALSE(m.moveSlider(0, 50));
  EXPECT_FALSE(m.spin(2, 1));
  EXPECT_FALSE(m.tick(3, false));
  EXPECT_FALSE(m.selectQam(4));
  EXPECT_FALSE(m.editFrequency(2, "100"));
  EXPECT_FALSE(m.collect());
  // A text out of range puts the value read back, and the warning stays with it.
  EXPECT_FALSE(m.editSymbolRate("7001"));
  EXPECT_EQ(m.symbolRateText(), "5000");
  EXPECT_EQ(m.warningEdit(), kSymbolRateEdit);
  EXPECT_TRUE(m.editSymbolRate("6500"));
  EXPECT_FALSE(m.warningEdit());
  EXPECT_TRUE(m.moveSlider(0, 50));
  EXPECT_TRUE(m.collect());
}

TEST(DvbcModel, AnOutOfRangeTextNeverLocksTheWindow) {
  DvbcModel m;
  m.show(makeBlock({}), 0, 4);
  EXPECT_FALSE(m.editFrequency(1, "20"));
  EXPECT_FALSE(m.editSymbolRate("5999"));
  EXPECT_FALSE(m.warningEdit());
  EXPECT_TRUE(m.moveSlider(0, 50));
  EXPECT_TRUE(m.editFrequency(2, "100"));
  EXPECT_TRUE(m.selectQam(4));
  EXPECT_TRUE(m.collect());
}

TEST(DvbcModel, SlidersSpinsAndBoxes) {
  DvbcModel m;
  m.show(makeBlock({.positions = {100, 200, 300, 400}}), switchOffBit(1), 4);
  // Channel 1 moved above channel 2 takes it along.
  EXPECT_TRUE(m.moveSlider(0, 250));
  EXPECT_EQ(m.channel(1).position, 250);
  EXPECT_EQ(m.channel(1).text, "56,50");
  EXPECT_TRUE(m.moveSlider(0, 10));
  EXPECT_EQ(m.channel(1).position, 250);
  // Spins stay inside the range.
  EXPECT_TRUE(m.moveSlider(3, 16800));
  EXPECT_FALSE(m.spin(3, 1));
  EXPECT_TRUE(m.spin(3, -1));
  EXPECT_EQ(m.channel(3).position, 16799);
  EXPECT_TRUE(m.moveSlider(2, 0));
  EXPECT_FALSE(m.spin(2, -1));
  // Channel 2 comes back within 920 steps of channel 1, and never below it.
  EXPECT_FALSE(m.channel(1).on);
  EXPECT_FALSE(m.moveSlider(1, 5000));  // off: its slider does not move
  EXPECT_TRUE(m.tick(1, true));
  EXPECT_EQ(m.switchOffMask() & switchOffBit(1), 0u);
  EXPECT_EQ(m.channel(1).position, 250);
  EXPECT_TRUE(m.moveSlider(1, 5000));
  EXPECT_TRUE(m.tick(1, false));
  EXPECT_EQ(m.switchOffMask() & switchOffBit(1), switchOffBit(1));
  EXPECT_TRUE(m.tick(1, true));
  EXPECT_EQ(m.channel(1).position, 10 + 920);
  EXPECT_EQ(m.channel(1).text, "90,50");
  EXPECT_TRUE(m.moveSlider(1, 3));  // below channel 1
  EXPECT_TRUE(m.tick(1, false));
  EXPECT_TRUE(m.tick(1, true));
  EXPECT_EQ(m.channel(1).position, 10);
  // Unticking channel 3 sets bit 20, ticking clears it; other bits stay.
  EXPECT_TRUE(m.tick(2, false));
  EXPECT_EQ(m.switchOffMask(), switchOffBit(2));
  EXPECT_FALSE(m.moveSlider(2, 5));  // its controls are off
  EXPECT_TRUE(m.tick(2, true));
  EXPECT_EQ(m.switchOffMask(), 0u);
}

TEST(DvbcModel, CollectBuildsTheSectionAndKeepsTheRest) {
  DvbcModel m;
  const ChannelBlock shown = makeBlock({.positions = {2000, 2100, 2400, 2400}});
  m.show(shown, 0x00000005u | switchOffBit(3), 4);
  ASSERT_TRUE(m.selectQam(4));
  auto c = m.collect();
  ASSERT_TRUE(c);
  const Bytes& b = c->block.bytes;
  EXPECT_TRUE(c->block.crcValid());
  EXPECT_EQ(b[kQamSelectedOffset], 0xA0 | 0x10);  // upper bits kept
  EXPECT_EQ(b[kSectionOffset + kSecQamCode] & 7, 6);
  EXPECT_EQ(b[kSectionOffset + kSecQamCode] & ~7, shown.bytes[kSectionOffset + kSecQamCode] & ~7);
  const std::uint32_t expected[] = {15364992, 56489, 2654980, 3558803};  // 136, 149, 172, 180 MHz
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint8_t* w = b.data() + kSectionOffset + kSecNco + 3 * k;
    EXPECT_EQ(w[0] | (w[1] << 8) | (w[2] << 16), expected[k]) << k;
  }
  EXPECT_EQ(readLe16(b, kSectionOffset + kSecRateWord), 26392);
  EXPECT_EQ(b[kSectionOffset + kSecRateWord + 2], 0);
  EXPECT_EQ(readLe16(b, kSectionOffset + kSecClockWord), 44029);
  EXPECT_EQ(b[kSectionOffset + kSecClockWord + 2], 0);
  EXPECT_EQ(readLe16(b, kSectionOffset + kSecCentreWord), 4358);  // (136 + 180) / 2 MHz
  EXPECT_EQ(c->switchOffMask, 0x00000005u | switchOffBit(3));
  // Every other byte stays as read.
  std::set<std::size_t> edited{kSymbolRateOffset, kSymbolRateOffset + 1, kQamSelectedOffset, kDataBytes, kDataBytes + 1};
  for (std::size_t i : {7u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u})
    edited.insert(kSectionOffset + i);
  for (std::size_t i = 0; i < b.size(); ++i)
    if (!edited.count(i)) {
      ASSERT_EQ(b[i], shown.bytes[i]) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Against chassis-sim

struct RecordingDvbcView : DvbcView {
  bool answer = true;
  std::vector<std::tuple<int, std::string, std::string>> reports;
  std::vector<std::string> questions;
  std::vector<int> focused;
  int shown = 0, hidden = 0;
  bool running = false;
  bool ended = false;
  bool confirm(const std::string&, const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  void report(int kind, const std::string& caption, const std::string& text) override {
    reports.emplace_back(kind, caption, text);
  }
  void operationRunning(bool on) override { running = on; }
  void hidePanels() override { ++hidden; }
  void showModel() override { ++shown; }
  void focusEdit(int e) override { focused.push_back(e); }
  void endProgram() override { ended = true; }
  int errors() const {
    return static_cast<int>(std::count_if(reports.begin(), reports.end(), [](auto& r) { return std::get<0>(r) == 1; }));
  }
};

struct DvbcBench {
  Bench bench;
  RecordingDvbcView view;
  DvbcSession session;
  int opened = -100;
  DvbcBench(std::uint16_t port, int slot, UiLanguage language = UiLanguage::English)
      : bench(port, slot), session(bench.access, bench.id, view, DvbcTiming{.writePauseMs = 2, .failPauseMs = 2}, language) {
    if (bench.identifyResult == 0) opened = session.open();
    bench.access.releaseBus();
  }
  DvbcModel& model() { return session.model(); }
};

Bytes workingBlock(InProcessSim& sim, std::uint8_t slot) {
  std::lock_guard lock(sim.chassis().mutex());
  return sim::ChannelProcessorUnit::block(sim.cp(slot)->working(0));
}
Bytes committedBlock(InProcessSim& sim, std::uint8_t slot) {
  std::lock_guard lock(sim.chassis().mutex());
  return sim::ChannelProcessorUnit::block(sim.cp(slot)->committed(0));
}
std::uint32_t simMask(InProcessSim& sim, std::uint8_t slot) {
  std::lock_guard lock(sim.chassis().mutex());
  return sim.board(slot)->dvbc().switchOffMask;
}

std::vector<sim::AppliedEvent> eventsOf(InProcessSim& sim, std::uint8_t slot, const std::string& what) {
  std::vector<sim::AppliedEvent> out;
  for (auto& e : sim.events(slot))
    if (e.what == what) out.push_back(e);
  return out;
}

TEST(DvbcSim, IdentifiedAsTheFourChannelModulatorAndShown) {
  InProcessSim sim;
  DvbcBench b(sim.port(), 12);
  ASSERT_EQ(b.bench.identifyResult, 0);
  EXPECT_EQ(b.bench.id.type.family, Family::FourChannelDvbc);
  ASSERT_EQ(b.opened, 0);
  EXPECT_EQ(b.model().lastShow(), DvbcShow::Shown);
  EXPECT_EQ(b.model().channels(), 4);
  EXPECT_EQ(b.model().symbolRateText(), "6875");
  EXPECT_EQ(b.model().qamSelected(), 2);  // QAM 64
  EXPECT_EQ(b.model().channel(0).text, "136,00");
  EXPECT_EQ(b.model().channel(1).text, "149,00");
  EXPECT_TRUE(b.model().channel(2).on);
  EXPECT_FALSE(b.model().channel(3).on);  // switched off in the description header
  EXPECT_TRUE(b.session.factory().crcValid());
  EXPECT_TRUE(b.view.reports.empty());
  // The words the module keeps agree with the window's arithmetic.
  EXPECT_EQ(b.model().shownBlock().bytes, workingBlock(sim, 12));
  auto c = b.model().collect();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->block.bytes, workingBlock(sim, 12));
  EXPECT_EQ(sim.busOwner(12), 0);
}

TEST(DvbcSim, SetWritesThePiecesInOrderThenCommitsResetsAndSends0x23) {
  InProcessSim sim;
  DvbcBench b(sim.port(), 12);
  ASSERT_EQ(b.opened, 0);
  ASSERT_TRUE(b.model().editSymbolRate("6000"));
  ASSERT_TRUE(b.model().selectQam(4));
  ASSERT_TRUE(b.model().editFrequency(1, "300"));
  ASSERT_TRUE(b.model().tick(2, false));  // channel 3 off: bit 20
  ASSERT_TRUE(b.model().tick(3, true));   // channel 4 on: bit 21 cleared
  const auto collected = b.model().collect();
  ASSERT_TRUE(collected);
  const Bytes next = collected->block.bytes;

  ASSERT_EQ(b.session.setSelected(), 0);
  ASSERT_EQ(b.view.questions.size(), 1u);
  EXPECT_EQ(b.view.questions[0], "Установка новых  значений.Записать изменения?");  // one language only

  struct Step { const char* what; int address; std::size_t size; };
  const Step expected[] = {
      {"write", 53, 2}, {"write", 43, 7}, {"write", 65, 121}, {"write", 186, 7}, {"write", 231, 8},
      {"write", 941, 4}, {"write", 1452, 2}, {"commit", -1, 0}, {"reset", -1, 0}, {"settings", -1, 10},
  };
  const auto ev = sim.events(12);
  ASSERT_EQ(ev.size(), std::size(expected));
  for (std::size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].what, expected[i].what) << i;
    if (expected[i].address >= 0) {
      EXPECT_EQ(ev[i].address, expected[i].address) << i;
    }
    if (expected[i].size) {
      EXPECT_EQ(ev[i].detail.size(), expected[i].size) << i;
    }
  }
  // Each piece carries the collected block's bytes.
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(ev[i].detail, Bytes(next.begin() + ev[i].address, next.begin() + ev[i].address + ev[i].detail.size())) << i;
  EXPECT_TRUE(ev[7].crcOk);
  EXPECT_EQ(ev[7].image, next);
  EXPECT_EQ(ev[8].image, next);
  // 0x23: header bytes 1-2, 3-6, then the mask.
  EXPECT_EQ(ev[9].detail, (Bytes{0x0A, 0x00, 0x01, 0x03, 0x22, 0x00, 0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(simMask(sim, 12), 1u << 20);
  // What the module holds is shown again.
  EXPECT_EQ(committedBlock(sim, 12), next);
  EXPECT_EQ(b.model().shownBlock().bytes, next);
  EXPECT_EQ(b.model().symbolRateText(), "6000");
  EXPECT_EQ(b.model().channel(1).text, "300,00");
  EXPECT_FALSE(b.model().channel(2).on);
  EXPECT_TRUE(b.model().channel(3).on);
  EXPECT_EQ(readLe16(next, kSectionOffset + kSecRateWord), 11392);  // N = 175 at 6000
  EXPECT_EQ(b.session.lastHolds(), DvbcHolds::New);
  EXPECT_EQ(b.view.errors(), 0);
  EXPECT_FALSE(b.view.running);
  EXPECT_GE(b.view.hidden, 1);
  EXPECT_EQ(sim.busOwner(12), 0);
}

TEST(DvbcSim, NoAndRefusedValuesWriteNothing) {
  InProcessSim sim;
  DvbcBench b(sim.port(), 12);
  ASSERT_EQ(b.opened, 0);
  b.model().editSymbolRate("6100");
  b.view.answer = false;
  EXPECT_EQ(b.session.setSelected(), 0);
  EXPECT_TRUE(sim.events(12).empty());
  EXPECT_EQ(sim.busOwner(12), 0);
}

TEST(DvbcSim, ASymbolRateReadOutOfRangeIsRefusedBeforeTheQuestion) {
  InProcessSim sim(chassisWith(12, {{"dvbc", {{"symbol_rate", 5000}}}}));
  DvbcBench b(sim.port(), 12);
  ASSERT_EQ(b.opened, 0);
  ASSERT_TRUE(b.model().symbolRateWarning());
  EXPECT_EQ(b.session.setSelected(), kDvbcRefused);
  EXPECT_TRUE(b.view.questions.empty());
  ASSERT_FALSE(b.view.focused.empty());
  EXPECT_EQ(b.view.focused.back(), kSymbolRateEdit);
  EXPECT_TRUE(sim.events(12).empty());
  EXPECT_EQ(sim.busOwner(12), 0);
}

TEST(DvbcSim, OneChannelModuleWritesWhatTheEditShows) {
  InProcessSim sim;
  DvbcBench b(sim.port(), 21);
  ASSERT_EQ(b.opened, 0);
  ASSERT_EQ(b.model().channels(), 1);
  EXPECT_EQ(b.model().channel(0).text, "36,00");
  EXPECT_FALSE(b.model().channel(0).checkEnabled);
  // The centre word of one channel at 36 MHz, as collected from what the module holds.
  auto c = b.model().collect();
  ASSERT_TRUE(c);
  EXPECT_EQ(readLe16(c->block.bytes, kSectionOffset + kSecCentreWord), 993);
  EXPECT_EQ(symbolRateFactor(b.model().symbolRate()), 153);

  ASSERT_TRUE(b.model().editFrequency(0, "900"));
  EXPECT_EQ(b.model().channel(0).text, "899,00");
  ASSERT_EQ(b.session.setSelected(), 0);
  const Bytes held = committedBlock(sim, 21);
  EXPECT_EQ(readLe16(held, kPositionsOffset), 17260);
  const std::uint8_t* nco = held.data() + kSectionOffset + kSecNco;
  EXPECT_EQ(nco[0] | (nco[1] << 8) | (nco[2] << 16), 903823u);  // 899 MHz
  EXPECT_EQ(readLe16(held, kSectionOffset + kSecCentreWord), 24796);
  EXPECT_EQ(b.model().channel(0).text, "899,00");
  // A single channel is always on.
  auto settings = eventsOf(sim, 21, "settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(readLe32(settings[0].detail, 6) & switchOffBit(0), 0u);
}

// Every write, the commit and the reset failing in turn: the error is reported as the main window
// reports write errors, the module holds the old or the new block whole, the window says which
// (and shows it), no 0x23 goes out, and the bus is released.
TEST(DvbcSim, AnyFailureOfSetLeavesOldOrNewAndSaysWhich) {
  // Module answer 5 reads as status 3 (device failure), 3 as 8 (refused); a status other than
  // 0 or 1 after the commit is 107.
  const struct { std::uint8_t op; int nth; std::uint8_t code; int status; bool committed; } faults[] = {
      {2, 1, 5, 3, false}, {2, 3, 5, 3, false}, {2, 4, 3, 8, false}, {2, 6, 5, 3, false}, {2, 7, 5, 3, false},
      {3, 1, 5, 3, false}, {4, 1, 3, 107, true}, {5, 1, 3, 8, true},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE("op " + std::to_string(f.op) + " #" + std::to_string(f.nth));
    InProcessSim sim;
    DvbcBench b(sim.port(), 12);
    ASSERT_EQ(b.opened, 0);
    const Bytes old = b.model().shownBlock().bytes;
    ASSERT_TRUE(b.model().editFrequency(0, "200"));
    const Bytes next = b.model().collect()->block.bytes;
    ASSERT_NE(old, next);
    sim.addFault(12, {.op = f.op, .nth = f.nth, .count = 1, .code = f.code});
    EXPECT_NE(b.session.setSelected(), 0);
    // Reported first as a write error.
    ASSERT_FALSE(b.view.reports.empty());
    EXPECT_EQ(std::get<0>(b.view.reports.front()), 1);
    EXPECT_EQ(std::get<1>(b.view.reports.front()), "Запись установок ");
    EXPECT_EQ(b.session.lastError(), f.status);
    EXPECT_EQ(std::get<2>(b.view.reports.front()), writeErrorText(f.status, UiLanguage::English));
    const Bytes working = workingBlock(sim, 12);
    const Bytes committed = committedBlock(sim, 12);
    const Bytes& expected = f.committed ? next : old;
    EXPECT_EQ(working, expected);
    EXPECT_EQ(committed, expected);
    for (const auto& e : sim.events(12))
      if (e.what == "commit" || e.what == "reset") {
        EXPECT_TRUE(e.image == old || e.image == next) << e.what;
      }
    EXPECT_EQ(b.session.lastHolds(), f.committed ? DvbcHolds::New : DvbcHolds::Previous);
    EXPECT_EQ(std::get<2>(b.view.reports.back()), f.committed ? "The module holds the new settings"
                                                              : "The module keeps its previous settings");
    EXPECT_EQ(b.model().shownBlock().bytes, expected);
    EXPECT_TRUE(eventsOf(sim, 12, "settings").empty());
    EXPECT_EQ(simMask(sim, 12), switchOffBit(3));
    EXPECT_FALSE(b.view.running);
    EXPECT_EQ(sim.busOwner(12), 0);
  }
}

TEST(DvbcSim, RefusedSwitchOffMaskIsReportedAndTheBoxesShowTheModule) {
  InProcessSim sim(chassisWith(12, {{"dvbc", {{"settings_result", 3}}}}));
  DvbcBench b(sim.port(), 12);
  ASSERT_EQ(b.opened, 0);
  ASSERT_TRUE(b.model().tick(3, true));
  EXPECT_EQ(b.session.setSelected(), 3);
  ASSERT_GE(b.view.errors(), 1);
  EXPECT_EQ(std::get<2>(b.view.reports.front()), writeErrorText(3, UiLanguage::English));
  EXPECT_FALSE(b.model().channel(3).on);  // the module still has it off
  EXPECT_EQ(simMask(sim, 12), switchOffBit(3));
  EXPECT_EQ(sim.busOwner(12), 0);
}

TEST(DvbcSim, FactoryRestoreCopiesAndResets) {
  InProcessSim sim;
  DvbcBench b(sim.port(), 12, UiLanguage::Russian);
  ASSERT_EQ(b.opened, 0);
  const Bytes factory = b.session.factory().bytes;
  ASSERT_EQ(b.session.restoreFactory(), 0);
  EXPECT_EQ(b.view.questions.at(0), "Установка заводских  значений.Подвердить/отменить изменения?");
  auto writes = eventsOf(sim, 12, "write");
  ASSERT_EQ(writes.size(), 13u);  // 12 x 121 + 2
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].address, i * 121);
    EXPECT_EQ(writes[i].detail.size(), i < 12 ? 121u : 2u);
  }
  auto resets = eventsOf(sim, 12, "reset");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].image, factory);
  EXPECT_EQ(b.model().shownBlock().bytes, factory);
  EXPECT_EQ(b.model().qamSelected(), 4);
  EXPECT_EQ(b.session.lastHolds(), DvbcHolds::New);
  EXPECT_EQ(b.view.errors(), 0);
  EXPECT_EQ(sim.busOwner(12), 0);
}

// The failed copy used to be passed over in silence: now it is reported as a write error, what
// was copied goes back, and the window says the module keeps its settings.
TEST(DvbcSim, FailedFactoryCopyIsReportedAndTheModuleKeepsItsBlock) {
  for (UiLanguage lang : {UiLanguage::English, UiLanguage::Russian}) {
    InProcessSim sim;
    DvbcBench b(sim.port(), 12, lang);
    ASSERT_EQ(b.opened, 0);
    const Bytes old = workingBlock(sim, 12);
    sim.addFault(12, {.op = 2, .nth = 5, .count = 1, .code = 5});
    EXPECT_EQ(b.session.restoreFactory(), 3);
    ASSERT_GE(b.view.reports.size(), 2u);
    const auto& [kind, caption, text] = b.view.reports.front();
    EXPECT_EQ(kind, 1);
    // The box and its text exist in Russian only: both languages show them.
    EXPECT_EQ(caption, "Запись установок ");
    EXPECT_EQ(text, "Устройство неисправно");
    EXPECT_EQ(workingBlock(sim, 12), old);
    EXPECT_EQ(committedBlock(sim, 12), old);
    EXPECT_TRUE(eventsOf(sim, 12, "reset").empty());
    EXPECT_EQ(b.session.lastHolds(), DvbcHolds::Previous);
    EXPECT_EQ(std::get<2>(b.view.reports.back()), dvbc_text::holds(DvbcHolds::Previous, lang));
    EXPECT_EQ(b.model().shownBlock().bytes, old);
    EXPECT_EQ(sim.busOwner(12), 0);
  }
}

TEST(DvbcSim, CopyThatCannotBeTakenBackIsNeverApplied) {
  InProcessSim sim;
  DvbcBench b(sim.port(), 12);
  ASSERT_EQ(b.opened, 0);
  const Bytes old = committedBlock(sim, 12);
  sim.addFault(12, {.op = 2, .nth = 5, .count = 1000, .code = 5});
  EXPECT_NE(b.session.restoreFactory(), 0);
  EXPECT_GE(b.view.errors(), 1);
  // The bank holds a mix the window cannot vouch for, and says so; the module runs on the old
  // block and a reset keeps it.
  EXPECT_EQ(b.session.lastHolds(), DvbcHolds::Unknown);
  EXPECT_EQ(committedBlock(sim, 12), old);
  {
    std::lock_guard lock(sim.chassis().mutex());
    sim.cp(12)->applyWorking("reset");
  }
  EXPECT_EQ(committedBlock(sim, 12), old);
  EXPECT_EQ(sim.busOwner(12), 0);
}

TEST(DvbcSim, UnusableFactoryOrDamagedCurrentBlock) {
  {
    InProcessSim sim(chassisWith(12, {{"factory", "damaged"}}));
    DvbcBench b(sim.port(), 12);
    ASSERT_EQ(b.opened, 0);
    EXPECT_EQ(b.session.restoreFactory(), result::kFactoryUnusable);
    EXPECT_TRUE(sim.events(12).empty());
    EXPECT_EQ(b.view.errors(), 1);
    EXPECT_EQ(sim.busOwner(12), 0);
  }
  {
    InProcessSim sim(chassisWith(12, {{"current", "damaged"}}));
    DvbcBench b(sim.port(), 12, UiLanguage::Russian);
    ASSERT_EQ(b.opened, 0);
    ASSERT_EQ(b.view.reports.size(), 1u);
    EXPECT_EQ(std::get<1>(b.view.reports[0]), "Чтение параметров устройства");
    EXPECT_EQ(std::get<2>(b.view.reports[0]), "Ошибка CRC,данные повреждены");
    EXPECT_EQ(b.session.setSelected(), result::kCrcDamaged);
    EXPECT_TRUE(sim.events(12).empty());
    // The factory copy repairs it.
    ASSERT_EQ(b.session.restoreFactory(), 0);
    EXPECT_EQ(b.model().lastShow(), DvbcShow::Shown);
    EXPECT_EQ(sim.busOwner(12), 0);
  }
  {
    InProcessSim sim(chassisWith(12, {{"dvbc", {{"dac", 2}}}}));
    DvbcBench b(sim.port(), 12);
    ASSERT_EQ(b.view.reports.size(), 1u);
    EXPECT_EQ(std::get<1>(b.view.reports[0]), "Read device parameters");
    EXPECT_EQ(std::get<2>(b.view.reports[0]), "Invalid chip dac");
    EXPECT_EQ(b.session.setSelected(), result::kCrcDamaged);
    EXPECT_TRUE(sim.events(12).empty());
  }
}

TEST(DvbcSim, RoutingFromTheWindowsBlock) {
  InProcessSim sim;
  DvbcBench b(sim.port(), 12);
  ASSERT_EQ(b.opened, 0);
  EXPECT_EQ(b.session.routingWord(), 0x01234567u);
  b.session.routingStored(0x76543210u);
  EXPECT_EQ(b.session.routingWord(), 0x76543210u);
  EXPECT_TRUE(b.model().shownBlock().crcValid());
}

}  // namespace
}  // namespace orv::setbench::test
