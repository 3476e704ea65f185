// The estimate's pure rules: the verdict in whole kbit/s, the exclusion items and key, and the
// overflow question asked when tables are built.
#include "output/estimate.h"

#include <gtest/gtest.h>

#include <array>

#include "psi/hex4.h"

namespace orv::output {
namespace {

TEST(PeakVerdict, ComparesWholeKilobits) {
  const struct {
    std::uint16_t peak;
    float limit;
    bool overflow;
    double excess;
  } cases[] = {
      {49786, 49.786f, false, 0.0},  // the float limit is 49.7859993: still equal
      {49787, 49.786f, true, 0.001},
      {49785, 49.786f, false, 0.0},
      {52000, 49.786f, true, 2.214},
      {0, 0.0f, false, 0.0},
      {1, 0.0f, true, 0.001},  // a module without a limit: every peak is over it
      {23327, 23.327f, false, 0.0},
      {23328, 23.327f, true, 0.001},
  };
  for (const auto& c : cases) {
    const PeakVerdict v = judgePeak(c.peak, c.limit);
    EXPECT_EQ(v.overflow, c.overflow) << c.peak << " against " << c.limit;
    EXPECT_NEAR(v.excess, c.excess, 1e-9) << c.peak;
  }
}

struct Channels {
  std::array<psi::ChannelModel, 8> models;
  ChannelLookup lookup() {
    return [this](int input) -> const psi::ChannelModel* { return &models.at(static_cast<std::size_t>(input)); };
  }
};

OutputEntry entry(const std::string& number, int input, const std::string& bitrate) {
  OutputEntry e;
  e.programNumber = number;
  e.input = input;
  e.bitrate = bitrate;
  return e;
}

TEST(ExclusionProgram, ItemsShowVideoOrFirstAudioAndKeysCarryTheInput) {
  Channels ch;
  IniFile& one = ch.models[0].ini();
  one.writeHex4("0x0001", psi::key::kVideoPid, 0x0100);
  one.writeString("0x0001", psi::key::kProgramName, "\xCF\xE5\xF0\xE2\xFB\xE9");  // "Первый" in Windows-1251
  IniFile& three = ch.models[2].ini();
  three.writeHex4("0x0020", psi::key::kVideoPid, 0x1FFF);
  three.writeInteger("0x0020", psi::key::kCountAudi, 1);
  three.writeString("0x0020", psi::key::numbered(psi::key::kAudioPid, 1), "0x0301;eng");
  three.writeString("0x0020", psi::key::kProgramName, "Radio");
  OutputProgramList list;
  list.append(entry("0x0001", 0, "3.125"));
  list.append(entry("0x0020", 2, "0.192"));
  list.append(entry("0x0099", 7, "1.000"));  // no section: nothing to show but its key

  const auto items = chooseExclusionProgram(list, ch.lookup());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, " 0x0100  ( Первый ) kB/s-3.125");
  EXPECT_EQ(items[0].key, "0x0100");
  EXPECT_EQ(items[1].text, " 0x0301  ( Radio ) kB/s-0.192");
  EXPECT_EQ(items[1].key, "0x5FFF");  // input 3 (index 2), no video
  EXPECT_EQ(items[2].key, "0xFFFF");
  EXPECT_EQ(items[2].text, " 0x1FFF  (  ) kB/s-1.000");

  const auto without = chooseExclusionProgram(list, ch.lookup(), std::size_t{0});
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[0].entry, 1u);
  // The time-shift source is found in the list by its input and number, not by a row index.
  EXPECT_EQ(entryOfProgram(list, 2, 0x0020), std::optional<std::size_t>(1));
  EXPECT_EQ(entryOfProgram(list, 7, 0x0099), std::optional<std::size_t>(2));
  EXPECT_EQ(entryOfProgram(list, 0, 0x0020), std::nullopt);  // that number is on another input
  EXPECT_EQ(entryOfProgram(list, 2, 0x0001), std::nullopt);
  EXPECT_EQ(exclusionKey(7, 0x0A1F), "0xEA1F");
  EXPECT_EQ(kNoExclusionKey, "EMPTY");
}

TEST(OverflowCheck, AsksOnlyWhenEvenTheLargestProgramCannotMakeRoom) {
  Channels ch;
  ch.models[1].ini().writeString("0x0002", psi::key::kProgramName, "Big");
  OutputProgramList list;
  list.append(entry("0x0001", 0, "1.500"));
  list.append(entry("0x0002", 1, "4.250"));
  list.append(entry("0x0003", 0, "4.000"));
  const MessageCatalogue english(Program::Muxdesk, UiLanguage::English);

  EXPECT_FALSE(overflowCheck(0.0, list, ch.lookup(), english));
  EXPECT_FALSE(overflowCheck(4.249, list, ch.lookup(), english));
  const auto q = overflowCheck(4.25, list, ch.lookup(), english);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->entry, 1u);
  EXPECT_EQ(q->caption, english.message(57));
  EXPECT_EQ(q->text, english.message(55) + "Big- 4.250\r\n" + english.message(56));
  EXPECT_FALSE(overflowCheck(5.0, OutputProgramList{}, ch.lookup(), english));
}

}  // namespace
}  // namespace orv::output
