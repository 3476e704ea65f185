// Identification figures: module types, rate limits, labels and the connected-state view.
#include "remux/identification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>
#include <initializer_list>
#include <utility>

namespace orv {
namespace {

// A ModuleInfo record of 96 bytes with the given bytes set.
Bytes info(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  // Every byte not named stays zero, so each case sets only the fields it tests.
  Bytes b(96, 0);
  for (auto [at, v] : bytes) b[at] = v;
  return b;
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) { writeLe16(b, at, v); }

struct RateCase {
  const char* name;
  Bytes record;
  std::int32_t raw;
  double mbit;
  std::uint16_t symbolRate;
  std::uint8_t modulationClass;
};

// Cable output: byte 14 holds the output kind, bytes 15-16 the symbol rate in ksym/s and byte 17
// the modulation class.
Bytes cable(std::uint16_t s, std::uint8_t m, std::uint8_t kind = 0) {
  Bytes b = info({{14, kind}, {17, m}});
  put16(b, 15, s);
  return b;
}
// Satellite output: kind 0x80, byte 79 set to 1, and byte 81 packing the MODCOD above bit 2 with
// the pilots flag in bit 0, so MODCOD 4 with pilots is (4 << 2) | 1 = 0x11.
Bytes satellite(std::uint16_t s, int modcod, bool pilots) {
  Bytes b = info({{14, 0x80}, {79, 1}, {81, static_cast<std::uint8_t>((modcod << 2) | (pilots ? 1 : 0))}});
  put16(b, 15, s);
  return b;
}
// Output with candidates: kind 0x80, the first class in byte 20 with its symbol rate at byte 23,
// and the fixed class in byte 21.
Bytes otherOutput(std::uint8_t firstClass, std::uint16_t firstS, std::uint8_t fixedClass) {
  Bytes b = info({{14, 0x80}, {20, firstClass}, {21, fixedClass}});
  put16(b, 23, firstS);
  return b;
}

// Cable figures: 6875 × 8 × 188 / 204 = 50,686, less the 900 kbit/s margin gives 49,786, shown as
// 49.786 Mbit. For satellite records the raw limit stays at 60,539 while the Mbit figure comes
// from the frame: 2008 × 8 × 27,500 / 16,245 × 0.001 − 0.9 = 26.2936.
TEST(RateLimit, FiguresOfEveryOutputKind) {
  const RateCase cases[] = {
      // S x bits x 188 / 204, truncated, then the 900 kbit/s margin.
      {"cable 6875 ksym/s 256-QAM", cable(6875, 5), 49786, 49.786, 6875, 5},
      {"cable 6900 ksym/s 16-QAM", cable(6900, 1), 25435 - 900, 24.535, 6900, 1},
      {"cable 6952 ksym/s 64-QAM", cable(6952, 3), 38440 - 900, 37.540, 6952, 3},
      // Fixed rate regardless of the symbol rate; the NIT class is (m >> 4) + 1.
      {"fixed rate", cable(6875, 0x25, 0x02), 23327, 23.327, 6875, 3},
      {"fixed rate, class out of range", cable(1, 9, 0x02), 23327, 23.327, 1, 1},
      // An unknown cable class keeps the previous (initial) values, and the margin does not take
      // the limit below 0.
      {"cable class 0", cable(6875, 0), 0, 0.0, 6875, 0},
      {"cable class 6", cable(6875, 6), 0, 0.0, 6875, 6},
      {"cable class 0xFF", cable(6875, 0xFF), 0, 0.0, 6875, 0xFF},
      // Terrestrial: 64-QAM, guard 1/32, code rate 7/8.
      {"terrestrial 64-QAM row 4 column 5", info({{14, 0x80}, {19, 4}, {22, 0x35}}), 30770, 30.77, 0xFFFF, 0},
      {"terrestrial QPSK row 1 column 1", info({{14, 0x80}, {19, 1}, {22, 0x01}}), 4080, 4.08, 0xFFFF, 0},
      {"terrestrial 16-QAM row 2 column 3", info({{14, 0x80}, {19, 2}, {22, 0x13}}), 15690, 15.69, 0xFFFF, 0},
      // The terrestrial fields clear the other candidates even when their constellation is unknown.
      {"terrestrial unknown constellation", [] {
         // This record alone gives 35,441 (the fixed-class case below), so expecting 60,539 shows
         // that the terrestrial bytes dropped the candidates.
         Bytes b = otherOutput(0x50, 6875, 3);
         b[19] = 2;
         b[22] = 0x23;
         return b;
       }(), 61439 - 900, 60.539, 0xFFFF, 0},
      {"terrestrial row out of table", info({{14, 0x80}, {19, 5}, {22, 0x31}}), 61439 - 900, 60.539, 0xFFFF, 0},
      // The smallest non-zero candidate: 6875 x 8 x 188 / 204 = 50686 against 36341.
      {"candidates, fixed class 3 wins", otherOutput(0x50, 6875, 3), 36341 - 900, 35.441, 0xFFFF, 0},
      {"candidates, first wins", otherOutput(0x10, 6875, 5), 25343 - 900, 24.443, 0xFFFF, 0},
      {"no candidate", otherOutput(0, 0, 0), 61439 - 900, 60.539, 0xFFFF, 0},
      // Satellite: MODCOD 4, 27,500 ksym/s, L = 45 x 361 = 16,245 half-symbols.
      {"satellite MODCOD 4 without pilots", satellite(27500, 4, false), 61439 - 900, 26.2936, 0xFFFF, 0},
      // With pilots L grows by 18 x (359 div 16) = 396.
      {"satellite MODCOD 4 with pilots", satellite(27500, 4, true), 61439 - 900,
       2008.0 * 8 * 27500 / 16641 * 0.001 - 0.9, 0xFFFF, 0},
      // MODCOD 28: b = 5, slots 144, L = 45 x 145 = 6525; (3645 - 5 - 8) x 8 x 30000 / 6525.
      {"satellite MODCOD 28", satellite(30000, 28, false), 61439 - 900, 3632.0 * 8 * 30000 / 6525 * 0.001 - 0.9,
       0xFFFF, 0},
      // The satellite symbol rate (byte 15) also feeds the first candidate.
      {"satellite candidate from byte 15", [] {
         // The expected raw value fits 4 bits per symbol at byte 15's 5000 ksym/s: 5000 × 4 × 188
         // / 204 = 18,431. The 1000 written at byte 23 does not enter.
         Bytes b = satellite(5000, 4, false);
         b[20] = 0x10;
         put16(b, 23, 1000);
         return b;
       }(), 18431 - 900, 2008.0 * 8 * 5000 / 16245 * 0.001 - 0.9, 0xFFFF, 0},
      // A satellite rate under the margin: (2025 - 5 - 12) x 8 x 100 / 16245 = 0.0989 Mbit/s.
      {"satellite rate below the margin", satellite(100, 4, false), 61439 - 900, 0.0, 0xFFFF, 0},
      // MODCOD 0 has no frame figures: the candidate minimum stands.
      {"satellite MODCOD 0", satellite(27500, 0, false), 61439 - 900, 60.539, 0xFFFF, 0},
  };
  // Raw limits must match exactly and the Mbit figure within 1e-4. Records of kind 0x80 report
  // symbol rate 0xFFFF and class 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = computeRateLimit(c.record);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rateLimitRaw, c.raw);
    EXPECT_NEAR(r->rateLimit, c.mbit, 1e-4);
    EXPECT_EQ(r->output.symbolRate, c.symbolRate);
    EXPECT_EQ(r->output.modulationClass, c.modulationClass);
  }
}

// An 81-byte record yields neither a rate limit nor an identification.
TEST(RateLimit, RecordOf81BytesIsNotRead) {
  Bytes b(81, 0);
  EXPECT_FALSE(computeRateLimit(b).has_value());
  EXPECT_FALSE(identifyModule(b, UiLanguage::English).has_value());
}

// The label rounds to two places: 49.786 shows as 49.79 and 23.327 as 23.33. Cable class 7 gives a
// zero limit, printed as 0.00.
TEST(RateLimit, LabelHasTwoDecimalsInEitherLanguage) {
  EXPECT_EQ(rateLimitLabel(49.786f, UiLanguage::English), "Limit of speed 49.79 Mbit");
  EXPECT_EQ(rateLimitLabel(computeRateLimit(cable(6875, 7))->rateLimit, UiLanguage::English), "Limit of speed 0.00 Mbit");
  EXPECT_EQ(rateLimitLabel(23.327f, UiLanguage::Russian), "Допустимый предел- 23.33 Mbit");
}

struct TypeCase {
  std::uint8_t type;
  std::uint8_t capabilities;
  int inputs;
  int offset;
  InputLayout layout;
};

// Each case starts from the 256-QAM cable record, so every type shows the same 49,786 limit. Types
// 10 to 13 give sub-code offsets 0 to 3 and the others −1. A non-zero capability byte marks time
// shift, but it halves the inputs only for type 3.
TEST(Identification, EveryRecognisedType) {
  const TypeCase cases[] = {
      {3, 0, 4, -1, InputLayout::FourInputs},   {3, 0x20, 2, -1, InputLayout::TwoInputs},
      {6, 0, 4, -1, InputLayout::FourInputs},   {7, 0, 4, -1, InputLayout::FourInputs},
      {8, 0, 8, -1, InputLayout::EightInputs},  {9, 0, 4, -1, InputLayout::FourInputs},
      {10, 0, 2, 0, InputLayout::TwoInputs},    {11, 0, 2, 1, InputLayout::TwoInputs},
      {12, 0, 2, 2, InputLayout::TwoInputs},    {13, 0, 2, 3, InputLayout::TwoInputs},
      {16, 0, 8, -1, InputLayout::EightInputs}, {17, 0, 8, -1, InputLayout::EightInputs},
      {18, 0, 8, -1, InputLayout::EightInputs}, {19, 0, 4, -1, InputLayout::FourInputs},
      // Time shift changes only type 3.
      {8, 0x20, 8, -1, InputLayout::EightInputs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    Bytes record = cable(6875, 5);
    record[0] = 7;
    record[3] = c.type;
    record[5] = 1;
    record[32] = c.capabilities;
    auto m = identifyModule(record, UiLanguage::English);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->moduleNumber, 7);
    EXPECT_EQ(m->shownModuleNumber, "7");
    EXPECT_EQ(m->typeCode, c.type);
    EXPECT_TRUE(m->registerModule);
    EXPECT_EQ(m->inputCount, c.inputs);
    EXPECT_EQ(m->subCodeOffset, c.offset);
    EXPECT_EQ(m->layout, c.layout);
    EXPECT_TRUE(m->scrambling);
    EXPECT_EQ(m->timeShift, c.capabilities != 0);
    EXPECT_EQ(m->rateLimitRaw, 49786);
    EXPECT_EQ(m->rateLimitLabel, "Limit of speed 49.79 Mbit");
    // Both languages must produce a label, and the two labels must differ.
    auto ru = identifyModule(record, UiLanguage::Russian);
    ASSERT_TRUE(ru.has_value());
    EXPECT_FALSE(m->typeLabel.empty());
    EXPECT_FALSE(ru->typeLabel.empty());
    EXPECT_NE(m->typeLabel, ru->typeLabel);
  }
}

// The seed entries bring the time-shift label of type 3 and the transmodulator's label into the
// clash check. Every plain type's label must differ from all labels before it in the same
// language.
TEST(Identification, LabelsTellTheTypesApart) {
  const std::uint8_t types[] = {3, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19};
  for (auto language : {UiLanguage::English, UiLanguage::Russian}) {
    std::vector<std::string> seen{moduleTypeLabel(3, true, language), moduleTypeLabel(2, false, language)};
    for (auto t : types) {
      auto label = moduleTypeLabel(t, false, language);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), label), 0) << int(t);
      seen.push_back(label);
    }
  }
}

// Types outside the recognised set give no module. Type 2 is identified, but as no register
// module, with no inputs and no rate label; type 4 has no label at all.
TEST(Identification, UnknownTypesAreRefusedTheTransmodulatorKnownByNumberOnly) {
  for (std::uint8_t type : std::initializer_list<std::uint8_t>{0, 1, 4, 5, 14, 15, 20, 255}) {
    Bytes record = cable(6875, 5);
    record[3] = type;
    EXPECT_FALSE(identifyModule(record, UiLanguage::English).has_value()) << int(type);
  }
  Bytes record = cable(6875, 5);
  record[0] = 8;
  record[3] = 2;
  auto t = identifyModule(record, UiLanguage::English);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->shownModuleNumber, "8");
  EXPECT_FALSE(t->registerModule);
  EXPECT_EQ(t->typeLabel, "Transmodulator");
  EXPECT_EQ(t->inputCount, 0);
  EXPECT_EQ(t->rateLimitLabel, "");
  EXPECT_EQ(moduleTypeLabel(2, false, UiLanguage::English), "Transmodulator");
  EXPECT_EQ(moduleTypeLabel(4, false, UiLanguage::English), "");
}

// The hook fills both the session and the link: type 11 shows number 5 and sets the link's
// sub-code offset to 1.
TEST(Identification, SessionHookSetsNumberAndOffsetOrLeavesStars) {
  DeviceLink link(LinkVariant::Muxdesk);
  std::optional<RemuxModule> identified;
  auto identify = makeMuxdeskIdentify(link, UiLanguage::English, identified);

  MuxdeskSession session;
  Bytes record = cable(6875, 5);
  record[0] = 5;
  record[3] = 11;
  identify(session, record);
  ASSERT_TRUE(identified.has_value());
  EXPECT_EQ(session.shownModuleNumber, "5");
  EXPECT_EQ(session.moduleNumber, 5);
  EXPECT_EQ(link.subCodeOffset(), 1);

  // A refused type 4 leaves the optional empty, the shown number at "***" and the link's offset at
  // its starting −1.
  MuxdeskSession refused;
  DeviceLink other(LinkVariant::Muxdesk);
  std::optional<RemuxModule> none;
  record[3] = 4;
  makeMuxdeskIdentify(other, UiLanguage::English, none)(refused, record);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(refused.shownModuleNumber, "***");
  EXPECT_EQ(other.subCodeOffset(), -1);

  // The transmodulator leaves the offset as it was.
  MuxdeskSession transmodulator;
  std::optional<RemuxModule> t;
  record[3] = 2;
  makeMuxdeskIdentify(link, UiLanguage::English, t)(transmodulator, record);
  ASSERT_TRUE(t.has_value());
  // Byte 0 is still 5 from the first case, so the transmodulator also shows 5.
  EXPECT_EQ(transmodulator.shownModuleNumber, "5");
  EXPECT_EQ(link.subCodeOffset(), 1);
}

// Visible indicators follow the input count: type 8 shows 8, type 6 shows 4, type 12 shows 2, and
// type 3 with time shift shows 2.
TEST(ConnectedState, IndicatorsFollowTheInputCount) {
  for (auto [type, capabilities, visible] : {std::tuple{8, 0, 8}, std::tuple{6, 0, 4}, std::tuple{12, 0, 2},
                                             std::tuple{3, 0x20, 2}}) {
    Bytes record = cable(6875, 5);
    record[0] = 9;
    record[3] = static_cast<std::uint8_t>(type);
    record[32] = static_cast<std::uint8_t>(capabilities);
    auto m = identifyModule(record, UiLanguage::English);
    ASSERT_TRUE(m.has_value());
    auto v = connectedStateView(*m, UiLanguage::English);
    EXPECT_EQ(v.visibleInputIndicators, std::optional<int>(visible)) << type;
    EXPECT_EQ(v.connectionText, "Connect device ");
    EXPECT_EQ(v.foundDeviceStatus, "Found device ");
    EXPECT_TRUE(v.scanMenuEnabled);
    EXPECT_EQ(v.moduleNumberText, "9");
    EXPECT_EQ(v.rateLimitLabel, "Limit of speed 49.79 Mbit");
    EXPECT_EQ(v.timeShiftControlsVisible, capabilities != 0);
  }
  // A module with no inputs has no indicator count, and the view uses the Russian connection text.
  RemuxModule odd;
  odd.inputCount = 0;
  EXPECT_FALSE(connectedStateView(odd, UiLanguage::Russian).visibleInputIndicators.has_value());
  EXPECT_EQ(connectedStateView(odd, UiLanguage::Russian).connectionText, "Подключить устройство");
}

// The register byte splits into a software part in bits 3..7 and a hardware part in bits 0..2:
// 0x1B gives 3 and 3, 0x11 gives 2 and 1, and 0xFF gives 31 and 7.
TEST(Firmware, RegisterGivesSoftwareAndHardwareVersion) {
  EXPECT_EQ(firmwareText(0x1B), "Altera -v 3.0 ,harfd -v 3.0");
  EXPECT_EQ(firmwareText(0x11), "Altera -v 2.0 ,harfd -v 1.0");
  EXPECT_EQ(firmwareText(0xFF), "Altera -v 31.0 ,harfd -v 7.0");
  EXPECT_EQ(softwareVersion(0x1B), 3);
  EXPECT_EQ(hardwareVersion(0x1B), 3);
}

}  // namespace
}  // namespace orv
