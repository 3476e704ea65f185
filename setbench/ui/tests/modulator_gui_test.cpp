// The modulator controls of TForm_Twiks against chassis-sim (offscreen): the operator changes
// modulation, IF, level and RF, sets them, and the controls show the module's read-back; the
// simulator holds what was set. With ORV_GRAB_DIR set the windows are saved as pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>

#include "setbench/core/tests/sim_fixture.h"
#include "setbench/core/modulator_tables.h"
#include "setbench/ui/form_twiks.h"
#include "setbench/ui/tests/twiks_window.h"

namespace orv::setbench::test {
namespace {

// Sets modulation, IF, level and RF on two simulated slots in each UI language, then checks what
// the simulator holds and what the controls show after onSetSelected. Window only fixes the size
// at 980x720 over TwiksWindow. Each test builds a fresh InProcessSim and calls onStartMessage. It
// requires identifyResult 0 before finding any control. Slot 17 is checked against the modulator
// state, and slot 1 against its committed channel block image.
struct Window : TwiksWindow {
  Window(std::uint16_t port, int slot, UiLanguage language) : TwiksWindow(port, slot, language, QSize(980, 720)) {}
};

// English gives "en" and every other language gives "ru", the ending of each picture name.
const char* suffix(UiLanguage l) { return l == UiLanguage::English ? "en" : "ru"; }

// Both tests run once per UiLanguage, through the instantiation at the end.
class ModulatorWindow : public ::testing::TestWithParam<UiLanguage> {};

TEST_P(ModulatorWindow, ModulatorModuleSetsAndShowsTheReadBack) {
  InProcessSim sim;
  Window win(sim.port(), 17, GetParam());
  ASSERT_TRUE(win.w->onStartMessage());
  ASSERT_EQ(win.w->identifyResult(), 0);
  auto* qam64 = win.find<QRadioButton>("RadioButton3");
  auto* qam256 = win.find<QRadioButton>("RadioButton16");
  auto* if1 = win.find<QSlider>("TrackBar1");
  auto* edit1 = win.find<QLineEdit>("Edit1");
  auto* level = win.find<QSlider>("TrackBar2");
  auto* upDown2 = win.find<QSpinBox>("UpDown2");
  auto* edit2 = win.find<QLineEdit>("Edit2");
  auto* rf = win.find<QSlider>("TrackBar4");
  auto* edit4 = win.find<QLineEdit>("Edit4");
  ASSERT_TRUE(qam64 && qam256 && if1 && edit1 && level && upDown2 && edit2 && rf && edit4);
  EXPECT_TRUE(qam64->isChecked());
  EXPECT_EQ(edit1->text(), "36.00");
  EXPECT_EQ(if1->value(), 199);
  EXPECT_EQ(rf->minimum(), 47);
  EXPECT_EQ(rf->value(), 306);

  qam256->setChecked(true);
  // Position 199 shows 36.00 and 279 shows 40.00. Position 259 in the next test shows 39.00, so 20
  // positions step 1 MHz.
  if1->setValue(279);
  EXPECT_EQ(edit1->text(), "40.00");  // slider and edit in step
  // The up-down and the level slider share one index, so 14 moves the slider to 14, which the edit
  // shows as 1.00.
  upDown2->setValue(14);
  EXPECT_EQ(level->value(), 14);
  EXPECT_EQ(edit2->text(), "1.00");
  rf->setValue(474);
  EXPECT_EQ(edit4->text(), "474");
  // A result of 0 means success, and only then are the module and the controls compared.
  ASSERT_EQ(win.w->onSetSelected(), 0);

  const auto held = sim.board(17)->modulator().state();
  EXPECT_EQ(held.modulation, 5);
  // Only the high 16 bits of the DDS word are compared, for 40 MHz at 163.2 MHz.
  EXPECT_EQ(held.ddsWord >> 16, *mod::ddsWord(40.0, 163.2) >> 16);
  EXPECT_EQ(held.levelCode, mod::levelCode(mod::LevelTable::L1, 14));
  EXPECT_TRUE(held.outputOn);
  EXPECT_EQ(sim.board(17)->modulator().rfCurrent(), 474);
  // What the window shows now is the module's read-back.
  EXPECT_TRUE(qam256->isChecked());
  EXPECT_EQ(edit1->text(), "40.00");
  EXPECT_EQ(level->value(), 14);
  EXPECT_EQ(rf->value(), 474);
  win.grab(std::string("setbench-modulator-") + suffix(GetParam()));
}

// On slot 1 the settings land in the channel block, not only in the modulator state.
TEST_P(ModulatorWindow, ChannelModuleWritesTheBlockAndShowsTheReadBack) {
  InProcessSim sim;
  Window win(sim.port(), 1, GetParam());
  ASSERT_TRUE(win.w->onStartMessage());
  ASSERT_EQ(win.w->identifyResult(), 0);
  auto* qam256 = win.find<QRadioButton>("RadioButton16");
  auto* qpsk = win.find<QRadioButton>("RadioButton52");
  auto* if1 = win.find<QSlider>("TrackBar1");
  auto* edit1 = win.find<QLineEdit>("Edit1");
  auto* level = win.find<QSlider>("TrackBar2");
  auto* rf = win.find<QSlider>("TrackBar4");
  ASSERT_TRUE(qam256 && qpsk && if1 && edit1 && level && rf);
  EXPECT_FALSE(qpsk->isHidden());  // the capability field offers QPSK
  EXPECT_EQ(edit1->text(), "36.00");
  qam256->setChecked(true);
  if1->setValue(259);
  EXPECT_EQ(edit1->text(), "39.00");
  level->setValue(20);
  rf->setValue(500);
  ASSERT_EQ(win.w->onSetSelected(), 0);

  const Bytes& img = sim.cp(1)->committed(0);
  // The low six bits of byte 53 hold the modulation, and 0x10 stands for the QAM256 choice.
  EXPECT_EQ(img[53] & 0x3F, 0x10);
  const std::uint32_t word = *mod::ddsWord(39.0, 816.0);
  // The 32-bit DDS word for 39 MHz at 816 MHz is stored as two big-endian halves at bytes 68 and
  // 71.
  EXPECT_EQ((std::uint32_t{readBe16(img, 68)} << 16) | readBe16(img, 71), word);
  EXPECT_EQ(img[61], mod::levelCode(mod::LevelTable::L1, 20));
  EXPECT_EQ(sim.board(1)->modulator().rfCurrent(), 500);
  EXPECT_TRUE(qam256->isChecked());
  EXPECT_EQ(edit1->text(), "39.00");
  EXPECT_EQ(level->value(), 20);
  EXPECT_EQ(rf->value(), 500);
  win.grab(std::string("setbench-channel-modulator-") + suffix(GetParam()));
}

// Instances are named English and Russian instead of numeric indices.
INSTANTIATE_TEST_SUITE_P(Languages, ModulatorWindow, ::testing::Values(UiLanguage::English, UiLanguage::Russian),
                         [](const auto& p) { return std::string(p.param == UiLanguage::English ? "English" : "Russian"); });

}  // namespace
}  // namespace orv::setbench::test
