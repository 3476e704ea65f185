// The modulator window's DVB-S2, packet-delay, DVB-T regime, per-multiplex RF, clean-carrier
// and factory-restore controls against chassis-sim (offscreen): what the operator does, the
// exact commands the simulator received, what the module holds afterwards and what the window
// shows after the read-back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>

#include "setbench/core/modulator_controls.h"
#include "setbench/core/modulator_tables.h"
#include "setbench/core/tests/sim_fixture.h"
#include "setbench/ui/form_twiks.h"
#include "setbench/ui/tests/twiks_window.h"

namespace orv::setbench::test {
namespace {

struct Window : TwiksWindow {
  Window(std::uint16_t port, int slot, UiLanguage language = UiLanguage::English)
      : TwiksWindow(port, slot, language, QSize(1100, 900)) {}
  // Whether the group is shown (the window itself is not: offscreen tests never show it).
  bool shown(Group g) { return w->group(g) && !w->group(g)->isHidden(); }
};

// The channel processor's WriteMemory commands (target 32, op 2) at a block offset: count, bytes.
std::vector<Bytes> writesAt(sim::SetbenchBoard* board, std::size_t offset) {
  std::vector<Bytes> out;
  for (const Bytes& c : board->commands())
    if (c.size() > 6 && c[0] == 32 && c[1] == 2 && (c[2] | (c[3] << 8) | (c[4] << 16)) == static_cast<int>(offset))
      out.emplace_back(c.begin() + 5, c.end());
  return out;
}

std::vector<Bytes> commandsTo(sim::SetbenchBoard* board, std::uint8_t target) {
  std::vector<Bytes> out;
  for (const Bytes& c : board->commands())
    if (!c.empty() && c[0] == target) out.push_back(c);
  return out;
}

Bytes op(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// ---- which groups each module shows -----------------------------------------------------------

TEST(ModulatorControlsWindow, GroupsFollowTheModuleAndItsBlock) {
  struct Case {
    int slot;
    bool dvbs2, delay, regime;
  };
  const Case cases[] = {
      {1, true, true, false},    // type 8 with a layout-B block marking DVB-S2
      {17, false, false, false}, // modulator module: no block
      {19, false, false, false}, // retransmitter: layout B without DVB-S2, not a modulator family
      {2, false, false, true},   // DVB-T modulator
  };
  InProcessSim sim;
  for (const Case& c : cases) {
    Window win(sim.port(), c.slot);
    ASSERT_TRUE(win.w->onStartMessage()) << c.slot;
    EXPECT_EQ(win.shown(Group::DvbS2), c.dvbs2) << c.slot;
    EXPECT_EQ(win.shown(Group::PacketDelay), c.delay) << c.slot;
    EXPECT_EQ(win.shown(Group::DvbtRegime), c.regime) << c.slot;
    for (int m = 0; m < 4; ++m)  // no multiplex panels outside the ASI input modules
      EXPECT_TRUE(win.w->findChild<QLabel*>(QString::fromStdString("Panel" + mod::muxCaption(m)).remove(' '))->isHidden());
  }
}

// ---- DVB-S2 and packet delay on a channel module ------------------------------------------------

class DvbS2Window : public ::testing::TestWithParam<UiLanguage> {};

TEST_P(DvbS2Window, CodeRatePilotsRollOffAndDelayAreWrittenAndShownBack) {
  InProcessSim sim;
  Window win(sim.port(), 1, GetParam());
  ASSERT_TRUE(win.w->onStartMessage());
  ASSERT_EQ(win.w->identifyResult(), 0);
  // The block holds 0xB5 at record byte 15 (bit 7, MODCOD 13, pilots) and 4 at byte 16 (0.35),
  // and 1 at byte 972 (4 ms, bit 0 set).
  EXPECT_TRUE(win.radio(53 + 12)->isChecked());
  EXPECT_TRUE(win.radio(81)->isChecked());
  EXPECT_TRUE(win.radio(83)->isChecked());
  EXPECT_TRUE(win.radio(87)->isChecked());
  EXPECT_EQ(win.radio(80)->text(), "9/10");
  EXPECT_EQ(win.radio(53)->text(), "1/4");

  struct Case {
    int modcodRadio, pilotsRadio, rollRadio, delayRadio;
    std::uint8_t byte15, byte16, delayByte;
    bool delayWritten;
  };
  const Case cases[] = {
      // MODCOD 28 with pilots: 28 * 4 + 1 = 113, bit 7 kept; 0.20 -> 2 beside the kept bit 2; 8 ms.
      {80, 81, 85, 88, 0x80 | 113, 0x06, 0x03, true},
      // MODCOD 1 without pilots: 4; 0.25 -> 1; back to 4 ms with bit 0 kept.
      {53, 82, 84, 87, 0x80 | 4, 0x05, 0x01, true},
      // 0.35 is roll-off code 0.
      {53 + 16, 81, 83, 87, 0x80 | (17 * 4 + 1), 0x04, 0x01, false},
  };
  const Bytes before = sim.cp(1)->committed(0);
  for (const Case& c : cases) {
    sim.board(1)->clearCommands();
    win.radio(c.modcodRadio)->setChecked(true);
    win.radio(c.pilotsRadio)->setChecked(true);
    win.radio(c.rollRadio)->setChecked(true);
    win.radio(c.delayRadio)->setChecked(true);
    ASSERT_EQ(win.w->onSetSelected(), 0) << c.modcodRadio;

    // One 17-byte write of the record at 481, the other bytes as the module had them.
    const auto s2 = writesAt(sim.board(1), 481);
    ASSERT_EQ(s2.size(), 1u) << c.modcodRadio;
    Bytes record(before.begin() + 481, before.begin() + 498);
    record[15] = c.byte15;
    record[16] = c.byte16;
    Bytes expected{17};
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(s2.front(), expected) << c.modcodRadio;
    const Bytes& img = sim.cp(1)->committed(0);
    EXPECT_EQ(Bytes(img.begin() + 481, img.begin() + 498), record);
    EXPECT_EQ(img[972], c.delayByte) << c.modcodRadio;
    // The delay is one byte, written only when its buttons changed.
    const auto delay = writesAt(sim.board(1), 972);
    if (c.delayWritten)
      EXPECT_EQ(delay, (std::vector<Bytes>{Bytes{1, c.delayByte}})) << c.modcodRadio;
    else
      EXPECT_TRUE(delay.empty()) << c.modcodRadio;
    // The window shows what the module holds after the write.
    for (int n : {c.modcodRadio, c.pilotsRadio, c.rollRadio, c.delayRadio}) EXPECT_TRUE(win.radio(n)->isChecked()) << n;
    int selected = 0;
    for (int n = 53; n <= 80; ++n) selected += win.radio(n)->isChecked();
    EXPECT_EQ(selected, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, DvbS2Window, ::testing::Values(UiLanguage::English, UiLanguage::Russian),
                         [](const auto& p) { return std::string(p.param == UiLanguage::English ? "English" : "Russian"); });

TEST(ModulatorControlsWindow, UnchangedDvbS2ControlsWriteNothing) {
  InProcessSim sim;
  Window win(sim.port(), 1);
  ASSERT_TRUE(win.w->onStartMessage());
  sim.board(1)->clearCommands();
  win.find<QSlider>("TrackBar2")->setValue(14);  // only the level moves
  ASSERT_EQ(win.w->onSetSelected(), 0);
  EXPECT_TRUE(writesAt(sim.board(1), 481).empty());
  EXPECT_TRUE(writesAt(sim.board(1), 972).empty());
  EXPECT_EQ(sim.cp(1)->committed(0)[481 + 15], 0xB5);
}

// ---- cable-and-satellite: the FEC buttons follow byte 344 when a modulation is chosen ----------

TEST(ModulatorControlsWindow, ChoosingAModulationShowsTheCodeRateOfTheBlock) {
  struct Case {
    int byte344;
    int checkedRadio;  // 0: none
  };
  for (const Case c : {Case{4, 19}, Case{16, 21}, Case{0, 0}}) {
    InProcessSim sim(chassisWith(1, nlohmann::json::parse(R"({"block_bytes": {"1": [163], "344": [)" +
                                                          std::to_string(c.byte344) + "]}}")));
    Window win(sim.port(), 1);
    ASSERT_TRUE(win.w->onStartMessage());
    EXPECT_TRUE(win.radio(13)->isChecked());  // cable (and satellite)
    QRadioButton* half = win.radio(17);
    if (c.byte344 != 0) {
      // The operator picks 1/2 first; choosing a modulation brings back the block's code rate.
      half->setChecked(true);
      ASSERT_FALSE(win.radio(c.checkedRadio)->isChecked());
    }
    win.radio(16)->setChecked(true);  // QAM256
    for (int n = 17; n <= 21; ++n) {
      EXPECT_EQ(win.radio(n)->isChecked(), n == c.checkedRadio) << c.byte344 << " " << n;
      EXPECT_EQ(win.radio(n)->isEnabled(), c.byte344 != 0) << c.byte344 << " " << n;
    }
    EXPECT_EQ(win.w->group(Group::Fec)->isEnabled(), c.byte344 != 0);
    if (c.byte344 == 4) {
      sim.board(1)->clearCommands();
      ASSERT_EQ(win.w->onSetSelected(), 0);
      const Bytes& img = sim.cp(1)->committed(0);
      EXPECT_EQ(img[53] & 0x3F, 0x10);
      EXPECT_EQ(img[344], 4);  // the code rate stays what the module holds
      EXPECT_TRUE(writesAt(sim.board(1), 344).empty());
      EXPECT_TRUE(win.radio(16)->isChecked());
      EXPECT_TRUE(win.radio(19)->isChecked());
    }
  }
}

TEST(ModulatorControlsWindow, CableOnlyModuleKeepsTheFecButtons) {
  InProcessSim sim;  // slot 1 offers cable only
  Window win(sim.port(), 1);
  ASSERT_TRUE(win.w->onStartMessage());
  win.radio(18)->setChecked(true);
  win.radio(16)->setChecked(true);
  EXPECT_TRUE(win.radio(18)->isChecked());
}

// ---- DVB-T regime --------------------------------------------------------------------------------

TEST(ModulatorControlsWindow, DvbtRegimeIsShownAndNotEditable) {
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Russian}) {
  InProcessSim sim;
  Window win(sim.port(), 2, language);
  ASSERT_TRUE(win.w->onStartMessage());
  EXPECT_TRUE(win.radio(23)->isChecked());  // terrestrial
  const std::vector<std::pair<int, const char*>> buttons = {
      {39, "1/4"}, {40, "1/8"}, {41, "1/16"}, {42, "1/32"}, {43, "no"}, {44, "1"}, {45, "2"},
      {46, "4"}, {47, "2"}, {48, "4"}, {49, "8"}, {50, "Native"}, {51, "Indepth"}};
  for (const auto& [n, caption] : buttons) {
    QRadioButton* r = win.radio(n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), QString::fromUtf8(caption)) << n;
    EXPECT_FALSE(r->isEnabled()) << n;
    r->click();  // a disabled button does not take the click
    EXPECT_FALSE(r->isChecked()) << n;
  }
  for (const char* title : {"Delta", "Hierarchy", "IFFT"}) {
    bool found = false;
    for (auto* l : win.w->group(Group::DvbtRegime)->findChildren<QLabel*>()) found |= l->text() == title;
    EXPECT_TRUE(found) << title;
  }
  // Nothing of the regime is a change: "Set selected settings" finds none and sends nothing.
  sim.board(2)->clearCommands();
  win.w->onSetSelected();
  EXPECT_TRUE(commandsTo(sim.board(2), 0xFE).empty());
  win.grab(std::string("setbench-dvbt-") + (language == UiLanguage::English ? "en" : "ru"));
  }
}

// ---- per-multiplex RF panels --------------------------------------------------------------------

TEST(ModulatorControlsWindow, MuxPanelsFollowTheRfSliderAndTheReadBack) {
  struct Case {
    int slot;
    int panels;
    nlohmann::json units;
    UiLanguage language;
  };
  const auto quarterUnits = nlohmann::json::parse(R"([{"model": "sbmain", "kind": 36, "address": 16},
      {"model": "channel", "kind": 20, "address": 32}, {"model": "synth", "kind": 13, "address": 48}])");
  const Case cases[] = {
      {6, 2, nlohmann::json::parse(R"([{"model": "sbmain", "kind": 8, "address": 16},
          {"model": "channel", "kind": 20, "address": 32}, {"model": "synth", "kind": 10, "address": 48}])"),
       UiLanguage::English},
      {8, 4, quarterUnits, UiLanguage::English},
      {8, 4, quarterUnits, UiLanguage::Russian},
  };
  for (const Case& c : cases) {
    InProcessSim sim(chassisWith(c.slot, nlohmann::json::parse(R"({"modulator": {"rf_current": 474}})"),
                                 nlohmann::json{{"units", c.units}}));
    Window win(sim.port(), c.slot, c.language);
    ASSERT_TRUE(win.w->onStartMessage()) << c.slot;
    ASSERT_TRUE(win.shown(Group::Rf)) << c.slot;
    EXPECT_FALSE(win.shown(Group::DvbS2)) << c.slot;  // an input module, whatever its byte 1 holds
    EXPECT_FALSE(win.shown(Group::PacketDelay)) << c.slot;
    auto panel = [&](int m) { return win.w->findChild<QLabel*>(QString::fromStdString("Panel" + mod::muxCaption(m)).remove(' ')); };
    auto* rf = win.find<QSlider>("TrackBar4");
    auto* upDown4 = win.find<QSpinBox>("UpDown4");
    auto* edit4 = win.find<QLineEdit>("Edit4");
    for (int m = 0; m < 4; ++m) {
      EXPECT_EQ(panel(m)->isHidden(), m >= c.panels) << c.slot << " " << m;
      if (m < c.panels) {
        EXPECT_EQ(panel(m)->text(), QStringLiteral("Mux %1: %2").arg(QChar('A' + m)).arg(474 + 8 * m));
      }
    }
    upDown4->setValue(500 - 47);  // the up-down shows value - minimum
    EXPECT_EQ(rf->value(), 500);
    EXPECT_EQ(edit4->text(), "500");
    EXPECT_EQ(panel(1)->text(), "Mux B: 508");
    sim.board(static_cast<std::uint8_t>(c.slot))->clearCommands();
    ASSERT_EQ(win.w->onSetSelected(), 0) << c.slot;
    EXPECT_EQ(sim.board(static_cast<std::uint8_t>(c.slot))->modulator().rfCurrent(), 500);
    // The set command of kinds 10 and 13: target, op 5, value low and high.
    EXPECT_EQ(commandsTo(sim.board(static_cast<std::uint8_t>(c.slot)), 48).front(), op({48, 5, 500 & 0xFF, 500 >> 8}));
    EXPECT_EQ(rf->value(), 500);
    for (int m = 0; m < c.panels; ++m)
      EXPECT_EQ(panel(m)->text(), QStringLiteral("Mux %1: %2").arg(QChar('A' + m)).arg(500 + 8 * m));
    if (c.panels == 4) win.grab(std::string("setbench-asi-quarter-rf-") + (c.language == UiLanguage::English ? "en" : "ru"));
  }
}

// ---- clean carrier ------------------------------------------------------------------------------

std::vector<Bytes> cleanCarrierWrites(sim::SetbenchBoard* board) {
  std::vector<Bytes> out;
  for (const Bytes& c : commandsTo(board, 16))
    if (c.size() >= 6 && c[1] == 0xFF && c[2] == 0x02 && c[3] == 0x11) out.push_back(c);
  return out;
}

TEST(ModulatorControlsWindow, CleanCarrierIsSwitchedOffWhenTheWindowCloses) {
  for (bool pressed : {true, false}) {
    InProcessSim sim;
    Window win(sim.port(), 17);
    ASSERT_TRUE(win.w->onStartMessage());
    sim.board(17)->clearCommands();
    auto* button = win.find<QPushButton>("SpeedButton4");
    if (pressed) {
      button->click();
      ASSERT_TRUE(button->isChecked());
      EXPECT_EQ(cleanCarrierWrites(sim.board(17)), (std::vector<Bytes>{op({16, 0xFF, 0x02, 0x11, 1, 16})}));
    }
    win.w->close();
    const auto writes = cleanCarrierWrites(sim.board(17));
    if (pressed) {
      EXPECT_EQ(writes, (std::vector<Bytes>{op({16, 0xFF, 0x02, 0x11, 1, 16}), op({16, 0xFF, 0x02, 0x11, 1, 0})}));
      // The last register write of the module is the switch-off.
      std::vector<sim::AppliedEvent> registers;
      for (const auto& e : sim.events(17))
        if (e.what == "register" && e.address == 0x1102) registers.push_back(e);
      ASSERT_FALSE(registers.empty());
      EXPECT_EQ(registers.back().detail, Bytes{0});
      EXPECT_FALSE(button->isChecked());
    } else {
      EXPECT_TRUE(writes.empty());
    }
    EXPECT_EQ(sim.busOwner(17), 0);  // released after the switch-off
  }
}

// ---- "Restory factory settings" of a modulator module, from the window's button -----------------

TEST(ModulatorControlsWindow, RestoreFactoryButtonSetsTheDefaultsAndShowsThem) {
  InProcessSim sim;
  Window win(sim.port(), 17);
  ASSERT_TRUE(win.w->onStartMessage());
  auto* qam256 = win.radio(16);
  auto* if1 = win.find<QSlider>("TrackBar1");
  auto* edit1 = win.find<QLineEdit>("Edit1");
  auto* level = win.find<QSlider>("TrackBar2");
  auto* edit2 = win.find<QLineEdit>("Edit2");
  ASSERT_TRUE(win.radio(3)->isChecked());
  EXPECT_EQ(edit1->text(), "36.00");
  sim.board(17)->clearCommands();
  win.find<QPushButton>("Button6")->click();

  // Op 7, then the modulation (kept word 0x3878, kept level 0x55), the level 0x60, the IF of the
  // factory word (38.00 MHz at 163.2 MHz), then the read-back of the settings shown.
  const std::uint32_t word = *mod::ddsWord(38.0, 163.2);
  const Bytes ifSet = op({0xFE, 4, 0, 0, 0, 0, 10, 0x67, 0xB5, 0x08, static_cast<int>(word >> 24),
                          static_cast<int>((word >> 16) & 0xFF), 0x63, 0xB4, 0xB5, 0x00, 0x88, 0, 0, 0});
  const Bytes off = op({0xFE, 8, 0, 0, 0, 0, 0, 0});
  const Bytes read0 = op({0xFE, 0, 0, 0, 0}), read5 = op({0xFE, 5, 0, 0, 0}), readLevel = op({0xFE, 8, 0, 128, 0, 0, 0, 0});
  const std::vector<Bytes> expected{
      op({0xFE, 7, 0, 0, 0}),
      off, op({0xFE, 1, 0, 0, 0, 0xDB, 0x1A, 0, 5, 0, 0, 0, 0}), read0,
      op({0xFE, 4, 0, 0, 0, 0, 10, 0x67, 0xB5, 0x08, 0x38, 0x78, 0x63, 0xB4, 0xB5, 0x00, 0x88, 0, 0, 0}),
      op({0xFE, 8, 0, 0x55, 1, 0, 0, 0}),
      off, op({0xFE, 8, 0, 0x60, 1, 0, 0, 0}),
      read0, read5, readLevel, off, ifSet, op({0xFE, 8, 0, 0x60, 1, 0, 0, 0}),
      read0, read5, readLevel};
  const auto sent = commandsTo(sim.board(17), 0xFE);
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(std::vector<Bytes>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);

  const auto held = sim.board(17)->modulator().state();
  EXPECT_EQ(held.modulation, 5);
  EXPECT_EQ(held.levelCode, 0x60);
  EXPECT_EQ(held.ddsWord >> 16, word >> 16);
  EXPECT_TRUE(held.outputOn);
  // The window shows the module's factory settings.
  EXPECT_TRUE(qam256->isChecked());
  EXPECT_FALSE(win.radio(3)->isChecked());
  EXPECT_EQ(edit1->text(), "38.00");
  EXPECT_EQ(if1->value(), mod::ifPositionFor(0, 38.0));
  EXPECT_EQ(level->value(), mod::levelIndexForCode(mod::LevelTable::L1, 0x60));
  EXPECT_EQ(edit2->text(), "0.50");
  EXPECT_EQ(sim.busOwner(17), 0);
}

}  // namespace
}  // namespace orv::setbench::test
