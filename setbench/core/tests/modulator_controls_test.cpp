// The modulator window's layout rules without Qt: DVB-S2 buttons, DVB-T regime buttons, the
// per-multiplex RF values, which groups a block shows, the code rate of a one-hot byte.
#include <gtest/gtest.h>

#include <map>

#include "setbench/core/modulator_controls.h"
#include "setbench/core/modulator_tables.h"

namespace orv::setbench::mod {
namespace {

// Button i carries MODCOD i+1 and radio 53+i, so radio 53 is MODCOD 1 and radio 80 is MODCOD 28.
// Both lookups must round-trip on every button. The map tallies how many buttons each
// constellation owns.
TEST(ModulatorControls, ModcodButtonsFollowTheDvbS2Order) {
  const auto& b = modcodButtons();
  ASSERT_EQ(b.size(), 28u);
  std::map<std::string, int> perConstellation;
  for (std::size_t i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i].modcod, static_cast<int>(i) + 1);
    EXPECT_EQ(b[i].radio, 53 + static_cast<int>(i));
    EXPECT_EQ(modcodForRadio(b[i].radio), b[i].modcod);
    EXPECT_EQ(radioForModcod(b[i].modcod), b[i].radio);
    ++perConstellation[b[i].constellation];
  }
  EXPECT_EQ(perConstellation, (std::map<std::string, int>{{"QPSK", 11}, {"8PSK", 6}, {"16APSK", 6}, {"32APSK", 5}}));
  // The ends of each constellation.
  const std::pair<int, std::string> ends[] = {{1, "QPSK 1/4"}, {11, "QPSK 9/10"}, {12, "8PSK 3/5"}, {17, "8PSK 9/10"},
                                              {18, "16APSK 2/3"}, {24, "32APSK 3/4"}, {28, "32APSK 9/10"}};
  // Modcod numbers start at 1, so the button of MODCOD m sits at index m-1; each listed pair is
  // the first or last button of its constellation.
  for (const auto& [modcod, text] : ends)
    EXPECT_EQ(std::string(b[modcod - 1].constellation) + " " + b[modcod - 1].caption, text);
  // Radios 52 and 81 lie just outside 53..80, and 0 lies far outside; all of them give 0, the same
  // answer as MODCOD 0 or 29 in the other direction.
  for (int radio : {52, 81, 0}) EXPECT_EQ(modcodForRadio(radio), 0) << radio;
  for (int modcod : {0, 29}) EXPECT_EQ(radioForModcod(modcod), 0) << modcod;
  // Roll-off indices 0, 1 and 2 map to radios 83, 84 and 85; index 3 has no button and gives 0.
  EXPECT_EQ(radioForRolloff(0), 83);
  EXPECT_EQ(radioForRolloff(1), 84);
  EXPECT_EQ(radioForRolloff(2), 85);
  EXPECT_EQ(radioForRolloff(3), 0);
}

// Numbering runs on across rows, so `expected` ending at 52 means exactly 13 buttons, split 4, 4,
// 3 and 2 by row.
TEST(ModulatorControls, RegimeButtonsAre39To51InTheirRows) {
  int expected = 39;
  std::vector<std::size_t> sizes;
  for (const RegimeRow& r : regimeRows()) {
    sizes.push_back(r.buttons.size());
    for (const auto& [n, caption] : r.buttons) EXPECT_EQ(n, expected++) << caption;
  }
  EXPECT_EQ(expected, 52);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 3, 2}));
}

TEST(ModulatorControls, MultiplexPanels) {
  // Each pair is a module type and the number of multiplex panels it gets.
  const std::pair<int, int> counts[] = {{6, 2}, {7, 2}, {10, 4}, {13, 4}, {22, 4}, {25, 4}, {3, 1}, {8, 1}, {9, 1}, {2, 1}};
  for (const auto& [type, n] : counts) EXPECT_EQ(multiplexCount(static_cast<std::uint8_t>(type)), n) << type;
  // Each multiplex index adds 8 to the base frequency: 474 + 3 * 8 = 498 for the fourth.
  EXPECT_EQ(muxFrequency(474, 0), 474);
  EXPECT_EQ(muxFrequency(474, 1), 482);
  EXPECT_EQ(muxFrequency(474, 3), 498);
  EXPECT_EQ(muxCaption(0), "Mux A");
  EXPECT_EQ(muxCaption(3), "Mux D");
}

TEST(ModulatorControls, GroupsShownByTheBlock) {
  // Sizes the byte vector by the layout's dataSize so that byte 1, the flag byte under test,
  // always exists.
  auto block = [](Layout layout, std::uint8_t flags) {
    ChannelBlock b;
    b.layout = layout;
    b.bytes.assign(dataSize(layout), 0);
    b.bytes[1] = flags;
    return b;
  };
  const auto asi = decodeModuleType(8, 1, false, false, false, 0, 1);
  const auto retransmitter = decodeModuleType(4, 19, false, true, false, 0, 1);
  const auto quarter = decodeModuleType(22, 8, false, false, false, 0, 1);
  // 0xA1 and 0x21 differ only in bit 7 (0x80), so that bit decides the DVB-S2 group on this
  // module.
  EXPECT_TRUE(showsDvbS2(asi, block(Layout::B, 0xA1)));
  EXPECT_FALSE(showsDvbS2(asi, block(Layout::B, 0x21)));
  EXPECT_FALSE(showsDvbS2(asi, block(Layout::A, 0x80)));  // only layout B holds the record
  // A default ChannelBlock has no bytes, and neither group is shown for it.
  EXPECT_FALSE(showsDvbS2(asi, ChannelBlock{}));
  EXPECT_FALSE(showsDvbS2(quarter, block(Layout::B, 0xA1)));  // no modulator family
  // Bit 7 is set here, yet the retransmitter's family still hides the group.
  EXPECT_FALSE(showsDvbS2(retransmitter, block(Layout::B, 0x81)));
  EXPECT_TRUE(showsPacketDelay(asi, block(Layout::B, 1)));
  EXPECT_FALSE(showsPacketDelay(asi, block(Layout::A, 1)));
  EXPECT_FALSE(showsPacketDelay(asi, ChannelBlock{}));
  EXPECT_FALSE(showsPacketDelay(retransmitter, block(Layout::B, 1)));
}

TEST(ModulatorControls, CodeRateOfTheOneHotByte) {
  // Values 1, 2, 4, 8 and 16 give rates 1 to 5. Byte 6 has bits 1 and 2 set and gives 2, the rate
  // of its lower bit. Bits above bit 4 give 0, whether alone (32) or together (0xE0), and so does
  // byte 0.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {8, 4}, {16, 5}, {6, 2}, {32, 0}, {0xE0, 0}};
  for (const auto& [byte, code] : cases) EXPECT_EQ(codeRateOfByte(static_cast<std::uint8_t>(byte)), code) << byte;
}

}  // namespace
}  // namespace orv::setbench::mod
