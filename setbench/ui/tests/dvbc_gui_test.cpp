// The four-channel DVB-C window (QT_QPA_PLATFORM=offscreen) against chassis-sim in this process:
// identification opens it instead of the main window; its controls show the module's block in
// either language, typed values are re-shown as written, and "Set selected settings" and a failed
// factory copy end with what the module holds. With ORV_GRAB_DIR set, the pictures of the window
// in both languages are saved there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "setbench/core/tests/sim_fixture.h"
#include "setbench/ui/ad9789_dvbc.h"
#include "setbench/ui/commutation_pins.h"
#include "setbench/ui/form_twiks.h"

namespace orv::setbench::test {
namespace {

// Looks up a named child of the given type and records a non-fatal failure naming the child when
// it is absent, so the test goes on and reports every missing control instead of stopping at the
// first.
template <class W>
W* child(QWidget& w, const char* name) {
  W* c = w.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// Saves a picture only when ORV_GRAB_DIR is set and not empty; the name gets ".png" appended, so
// callers pass it without an extension.
void grab(QWidget& window, const char* name) {
  const QByteArray dir = qgetenv("ORV_GRAB_DIR");
  if (dir.isEmpty()) return;
  window.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Types into an edit and finishes the edit as leaving it would.
void type(QLineEdit* e, const QString& text) {
  // setText does not emit editingFinished, so the signal is emitted by hand; the window's
  // end-of-edit check then runs as it would when the operator leaves the field.
  e->setText(text);
  Q_EMIT e->editingFinished();
}

// One DVB-C window on a simulated slot. Confirmations always answer yes and message boxes are
// recorded instead of shown, so no modal dialog blocks the test. The open must return 0, and
// afterwards the bench lets go of the bus.
struct Window {
  Bench bench;
  TAd9789dvbC window;
  std::vector<std::tuple<int, std::string, std::string>> messages;
  Window(std::uint16_t port, int slot, UiLanguage lang)
      : bench(port, slot), window(bench.access, bench.id, *bench.settings, lang) {
    // Zero and two-millisecond pauses keep the panel updates, writes and failure retries from
    // slowing the tests.
    window.setPanelPauseMs(0);
    window.setConfirmHook([](const std::string&, const std::string&) { return true; });
    window.setMessageHook([this](int kind, const std::string& caption, const std::string& text) {
      messages.emplace_back(kind, caption, text);
    });
    window.session().timing() = DvbcTiming{.writePauseMs = 2, .failPauseMs = 2};
    window.show();
    EXPECT_EQ(window.openWindow(), 0);
    bench.access.releaseBus();
  }
};

TEST(DvbcWindow, EnglishShowsTheModuleAndSetsWhatTheEditsShow) {
  InProcessSim sim;
  Window w(sim.port(), 12, UiLanguage::English);
  TAd9789dvbC& win = w.window;
  EXPECT_EQ(win.windowTitle(), "Four-channel DVB-C modulator, module 12");
  EXPECT_EQ(child<QPushButton>(win, "Button1")->text(), "Restory factory settings");
  EXPECT_EQ(child<QPushButton>(win, "Button2")->text(), "Commut inputs");
  EXPECT_EQ(child<QPushButton>(win, "Button3")->text(), "Set selected settings");
  EXPECT_EQ(child<QGroupBox>(win, "GroupBoxSymbolRate")->title(), "Simbol rate");
  EXPECT_EQ(child<QLineEdit>(win, "Edit1")->text(), "6875");
  EXPECT_FALSE(child<QLabel>(win, "LabelSymbolRateWarning")->isVisible());
  EXPECT_TRUE(child<QRadioButton>(win, "RadioButton3")->isChecked());  // QAM 64
  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(child<QGroupBox>(win, ("PnChanel" + std::to_string(k)).c_str())->isVisible());
  // The slider counts 0.05 MHz steps from the channel's lowest frequency. Channel 4 at 60,00 sits
  // at 0, and one step shows 60,05. With 36 MHz as channel 1's floor, 136,00 sits at (136 - 36) /
  // 0.05 = 2000. Frequencies are shown with a comma and two decimals.
  EXPECT_EQ(child<QLineEdit>(win, "Edit2")->text(), "136,00");
  EXPECT_EQ(child<QSlider>(win, "TrackBar1")->value(), 2000);
  EXPECT_EQ(child<QSlider>(win, "TrackBar1")->maximum(), 16800);
  EXPECT_EQ(child<QLabel>(win, "LabelMin4")->text(), "60,00");
  EXPECT_EQ(child<QLabel>(win, "LabelMax4")->text(), "900,00");
  EXPECT_EQ(child<QLabel>(win, "LabelUnit1")->text(), "(mHz)");
  // A channel that is switched off has its edit and slider disabled; checking its box enables
  // them.
  EXPECT_FALSE(child<QCheckBox>(win, "CheckBox4")->isChecked());  // switched off
  EXPECT_FALSE(child<QLineEdit>(win, "Edit5")->isEnabled());
  EXPECT_FALSE(child<QSlider>(win, "TrackBar4")->isEnabled());

  // A frequency below 36 MHz puts back the last accepted one; nothing is locked.
  type(child<QLineEdit>(win, "Edit2"), "35");
  // A value below the floor is not clamped. The edit shows the last accepted frequency again, the
  // slider stays where it was, and no invalid-value label appears.
  EXPECT_EQ(child<QLineEdit>(win, "Edit2")->text(), "136,00");
  EXPECT_EQ(child<QSlider>(win, "TrackBar1")->value(), 2000);
  EXPECT_FALSE(child<QLabel>(win, "LabelInvalid1")->isVisible());
  EXPECT_EQ(child<QLabel>(win, "LabelInvalid1")->text(), "Invalid value");
  // Channel 3's slider keeps a value set directly and is then moved back.
  child<QSlider>(win, "TrackBar3")->setValue(2500);
  EXPECT_EQ(child<QSlider>(win, "TrackBar3")->value(), 2500);
  child<QSlider>(win, "TrackBar3")->setValue(2400);

  // Channel 4 on, and "40" typed for it: it shows (and writes) its minimum, 60 MHz.
  child<QCheckBox>(win, "CheckBox4")->click();
  ASSERT_TRUE(child<QLineEdit>(win, "Edit5")->isEnabled());
  type(child<QLineEdit>(win, "Edit5"), "40");
  // Here a value below the channel's minimum is clamped to that minimum, unlike channel 1's "35"
  // above, and the slider goes to its first step.
  EXPECT_EQ(child<QLineEdit>(win, "Edit5")->text(), "60,00");
  EXPECT_EQ(child<QSlider>(win, "TrackBar4")->value(), 0);
  // The spin button steps the slider by one.
  child<QToolButton>(*child<QWidget>(win, "CSpinButton4"), "Up")->click();
  EXPECT_EQ(child<QLineEdit>(win, "Edit5")->text(), "60,05");
  child<QRadioButton>(win, "RadioButton5")->click();
  type(child<QLineEdit>(win, "Edit1"), "6000");

  QTest::mouseClick(child<QPushButton>(win, "Button3"), Qt::LeftButton);
  // Passes when nothing was recorded, or when the last message is not of kind 1, the kind the
  // failed factory copy reports first.
  EXPECT_TRUE(w.messages.empty() || std::get<0>(w.messages.back()) != 1);
  EXPECT_EQ(win.statusText(), "Done...");
  EXPECT_EQ(win.session().lastHolds(), DvbcHolds::New);
  // The window shows what the module now holds.
  std::lock_guard lock(sim.chassis().mutex());
  const Bytes held = sim::ChannelProcessorUnit::block(sim.cp(12)->committed(0));
  EXPECT_EQ(readLe16(held, dvbc::kSymbolRateOffset), 6000);
  EXPECT_EQ(held[dvbc::kQamSelectedOffset] & 0x1F, 0x10);
  // The fourth 16-bit position entry is channel 4's slider step: 1 after the single spin click
  // from 0.
  EXPECT_EQ(readLe16(held, dvbc::kPositionsOffset + 6), 1);
  // A zero mask means no channel is switched off now that channel 4's box is checked.
  EXPECT_EQ(sim.board(12)->dvbc().switchOffMask, 0u);
  EXPECT_EQ(child<QLineEdit>(win, "Edit5")->text(), "60,05");
  EXPECT_TRUE(child<QCheckBox>(win, "CheckBox4")->isChecked());
  EXPECT_TRUE(child<QRadioButton>(win, "RadioButton5")->isChecked());
  // After the write the gauge is hidden, the controls are enabled again and the module's bus owner
  // is back to 0.
  EXPECT_FALSE(child<QWidget>(win, "CGauge1")->isVisible());
  EXPECT_TRUE(child<QWidget>(win, "Controls")->isEnabled());
  EXPECT_EQ(sim.device(12)->busOwner, 0);
}

// Slot 21 holds a one-channel module, so only the first channel panel is shown.
TEST(DvbcWindow, RussianOneChannelModule) {
  InProcessSim sim;
  Window w(sim.port(), 21, UiLanguage::Russian);
  TAd9789dvbC& win = w.window;
  EXPECT_EQ(win.windowTitle(), QStringLiteral("Четырёхканальный модулятор DVB-C, модуль 21"));
  // The form's captions exist in English only: the Russian window shows them too.
  EXPECT_EQ(child<QPushButton>(win, "Button1")->text(), "Restory factory settings");
  EXPECT_EQ(child<QPushButton>(win, "Button2")->text(), "Commut inputs");
  EXPECT_EQ(child<QPushButton>(win, "Button3")->text(), "Set selected settings");
  EXPECT_EQ(child<QGroupBox>(win, "GroupBoxSymbolRate")->title(), "Simbol rate");
  EXPECT_EQ(child<QLabel>(win, "LabelSymbolRateWarning")->text(), "Valid data may be in range 6000-7000");
  EXPECT_EQ(child<QLabel>(win, "LabelUnit1")->text(), "(mHz)");
  EXPECT_EQ(child<QLabel>(win, "LabelInvalid1")->text(), "Invalid value");
  EXPECT_TRUE(child<QGroupBox>(win, "PnChanel1")->isVisible());
  for (const char* p : {"PnChanel2", "PnChanel3", "PnChanel4"}) EXPECT_FALSE(child<QGroupBox>(win, p)->isVisible());
  // The single channel is shown as on, and its box is disabled so it cannot be switched off.
  EXPECT_FALSE(child<QCheckBox>(win, "CheckBox1")->isEnabled());
  EXPECT_TRUE(child<QCheckBox>(win, "CheckBox1")->isChecked());
  EXPECT_EQ(child<QSlider>(win, "TrackBar1")->maximum(), 17260);
  type(child<QLineEdit>(win, "Edit2"), "900");
  // A frequency above the top of the range is clamped: 900 shows as the 899,00 limit.
  EXPECT_EQ(child<QLineEdit>(win, "Edit2")->text(), QStringLiteral("899,00"));
  // A symbol rate below the range puts back the last accepted one; an empty edit stays empty.
  for (const auto& [typed, shown] : {std::pair{"5999", "6875"}, {"7001", "6875"}, {"", ""}}) {
    type(child<QLineEdit>(win, "Edit1"), typed);
    EXPECT_EQ(child<QLineEdit>(win, "Edit1")->text(), shown) << typed;
    EXPECT_FALSE(child<QLabel>(win, "LabelSymbolRateWarning")->isVisible()) << typed;
  }
  type(child<QLineEdit>(win, "Edit1"), "6875");
  // 0 is the success result; the committed block then holds the typed 6875.
  EXPECT_EQ(win.onSetSelected(), 0);
  std::lock_guard lock(sim.chassis().mutex());
  EXPECT_EQ(readLe16(sim::ChannelProcessorUnit::block(sim.cp(21)->committed(0)), dvbc::kSymbolRateOffset), 6875);
}

TEST(DvbcWindow, SymbolRateReadOutOfRangeShowsItsWarningAndLocksTheRest) {
  // The simulated module starts with a symbol rate of 5000, below the accepted range.
  InProcessSim sim(chassisWith(21, {{"dvbc", {{"symbol_rate", 5000}}}}));
  Window w(sim.port(), 21, UiLanguage::Russian);
  TAd9789dvbC& win = w.window;
  EXPECT_TRUE(child<QLabel>(win, "LabelSymbolRateWarning")->isVisible());
  grab(win, "setbench-dvbc-warning-ru");
  // With the value read from the module out of range, setting is refused and the module records no
  // event.
  EXPECT_EQ(win.onSetSelected(), kDvbcRefused);
  EXPECT_TRUE(sim.events(21).empty());
  type(child<QLineEdit>(win, "Edit1"), "7001");
  // The value restored after a refused entry is the one read from the module, even though it is
  // itself out of range, and the warning stays.
  EXPECT_EQ(child<QLineEdit>(win, "Edit1")->text(), "5000");
  EXPECT_TRUE(child<QLabel>(win, "LabelSymbolRateWarning")->isVisible());
  type(child<QLineEdit>(win, "Edit1"), "6875");
  // Only an accepted value hides the warning.
  EXPECT_FALSE(child<QLabel>(win, "LabelSymbolRateWarning")->isVisible());
}

TEST(DvbcWindow, FailedFactoryCopyIsReportedWithWhatTheModuleHolds) {
  InProcessSim sim;
  Window w(sim.port(), 12, UiLanguage::English);
  // Injects one failing exchange into the module so the factory copy fails partway through.
  sim.addFault(12, {.op = 2, .nth = 3, .count = 1, .code = 5});
  QTest::mouseClick(child<QPushButton>(w.window, "Button1"), Qt::LeftButton);
  ASSERT_GE(w.messages.size(), 2u);
  EXPECT_EQ(std::get<0>(w.messages.front()), 1);
  // The box and its text exist in Russian only: the English window shows them too.
  EXPECT_EQ(std::get<1>(w.messages.front()), "Запись установок ");
  EXPECT_EQ(std::get<2>(w.messages.front()), "Устройство неисправно");
  // After the failure the status reports that the module kept its settings, and the controls still
  // show the values read at open.
  EXPECT_EQ(w.window.statusText(), "The module keeps its previous settings");
  EXPECT_EQ(child<QLineEdit>(w.window, "Edit2")->text(), "136,00");
  EXPECT_EQ(sim.busOwner(12), 0);
}

TEST(DvbcWindow, CommutInputsTakesTheWindowsWordAndComesBack) {
  InProcessSim sim;
  Window w(sim.port(), 12, UiLanguage::English);
  // Opening the commutation window hides the DVB-C window. The commutation window starts from the
  // routing word the DVB-C session holds.
  TCommutationPins* pins = w.window.onCommutInputs();
  ASSERT_NE(pins, nullptr);
  EXPECT_FALSE(w.window.isVisible());
  EXPECT_EQ(pins->model().word(), 0x01234567u);
  QTest::mouseClick(pins->findChild<QPushButton*>("Button2"), Qt::LeftButton);  // "Default"
  QTest::mouseClick(pins->setButton(), Qt::LeftButton);
  EXPECT_FALSE(pins->isVisible());
  EXPECT_TRUE(w.window.isVisible());
  // "Default" then "Set" stores the reversed routing in the DVB-C session and shows the DVB-C
  // window again.
  EXPECT_EQ(w.window.session().routingWord(), 0x76543210u);
  // The next write keeps the routing the commutation window stored.
  type(child<QLineEdit>(w.window, "Edit1"), "6500");
  ASSERT_EQ(w.window.onSetSelected(), 0);
  std::lock_guard lock(sim.chassis().mutex());
  const Bytes held = sim::ChannelProcessorUnit::block(sim.cp(12)->committed(0));
  // The next "Set selected settings" writes the stored routing word along with the new symbol
  // rate.
  EXPECT_EQ(readLe32(held, dvbc::kRoutingOffset), 0x76543210u);
  EXPECT_EQ(readLe16(held, dvbc::kSymbolRateOffset), 6500);
}

// A full program start. Identification of slot 12 as a DVB-C module opens its window, and the main
// form stays hidden.
TEST(DvbcWindow, IdentificationOpensItInsteadOfTheMainWindow) {
  for (UiLanguage lang : {UiLanguage::English, UiLanguage::Russian}) {
    InProcessSim sim;
    QTemporaryDir home;
    SetbenchStart start;
    start.commandLine.args = {"setbench", "127.0.0.1", std::to_string(sim.port()), "12", "operator", "orv"};
    start.language = lang;
    start.dataRoot = home.path().toStdString();
    TForm_Twiks twiks(start);
    ASSERT_TRUE(twiks.create());
    // qWaitFor processes events while it polls, so the asynchronous start can finish; it allows up
    // to 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return twiks.dvbcWindow() && twiks.dvbcWindow()->isVisible(); }, 20000));
    TAd9789dvbC* win = twiks.dvbcWindow();
    EXPECT_FALSE(twiks.isVisible());
    EXPECT_EQ(twiks.windowInUse(), win);
    // Panel 4 becomes visible only once the four-channel module's block is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return win->findChild<QGroupBox*>("PnChanel4")->isVisible(); }, 5000));
    EXPECT_EQ(win->model().lastShow(), DvbcShow::Shown);
    EXPECT_EQ(win->findChild<QLineEdit*>("Edit3")->text(), "149,00");
    win->resize(win->sizeHint());
    grab(*win, lang == UiLanguage::English ? "setbench-dvbc-en" : "setbench-dvbc-ru");
    // Closing it closes the program's session: the bus goes back.
    win->close();
    EXPECT_EQ(sim.busOwner(12), 0);
    EXPECT_TRUE(twiks.link().closingFlag());
  }
}

}  // namespace
}  // namespace orv::setbench::test

int main(int argc, char** argv) {
  // The offscreen platform must be set before QApplication is constructed, because the platform
  // plugin is chosen then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
