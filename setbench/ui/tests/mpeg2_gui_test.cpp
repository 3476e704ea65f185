// The "Channel inputs settings" panel of the main window and the MPEG-2 window against chassis-sim
// (QT_QPA_PLATFORM=offscreen): what the controls show, what a click changes in the record, and
// the records the module holds after "Set selected settings" or "Apply". With ORV_GRAB_DIR set
// the windows leave their pictures there (scripts/screenshots.sh).
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "setbench/core/tests/sim_fixture.h"
#include "setbench/ui/channel_inputs_panel.h"
#include "setbench/ui/form_twiks.h"
#include "setbench/ui/mpeg2_window.h"
#include "setbench/ui/mpeg4_settings.h"

namespace orv::setbench::test {
namespace {

// The main window on one slot of the simulator, identified and shown; every question answered Yes.
struct MainWindow {
  QTemporaryDir dir;
  std::unique_ptr<TForm_Twiks> w;
  std::vector<std::string> questions;

  MainWindow(InProcessSim& sim, int slot, UiLanguage language) {
    SetbenchStart start;
    start.commandLine.args = {"setbench", "127.0.0.1", std::to_string(sim.port()), std::to_string(slot), "operator", "orv"};
    start.language = language;
    start.dataRoot = dir.path().toStdString();
    w = std::make_unique<TForm_Twiks>(start);
    w->setConfirmHook([this](const std::string&, const std::string& text) {
      questions.push_back(text);
      return true;
    });
    w->create();
    for (int i = 0; i < 500 && w->identifyResult() == -100; ++i) QTest::qWait(10);
    // Mouse clicks reach a window only once the platform has exposed it.
    if (w->isVisible()) EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  template <class T>
  T* find(const char* name) const {
    return w->findChild<T*>(QString::fromUtf8(name));
  }
};

// A mouse click on a button's indicator: a radio button stretched by its layout takes clicks only
// on its indicator and text, which the middle of its rectangle may miss.
void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
  ASSERT_NE(widget, nullptr);
  QApplication::processEvents();
  QTest::mouseClick(widget, button, Qt::NoModifier, QPoint(std::min(6, widget->width() - 1), widget->height() / 2));
  QApplication::processEvents();
}

void grab(QWidget& window, const QString& name) {
  const QByteArray dir = qgetenv("ORV_GRAB_DIR");
  if (dir.isEmpty()) return;
  window.adjustSize();
  QApplication::processEvents();
  window.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

Bytes storedRecord(InProcessSim& sim, std::uint8_t slot, int channel) {
  std::lock_guard lock(sim.chassis().mutex());
  return sim.board(slot)->records()->records().at(static_cast<std::size_t>(channel));
}

int stores(InProcessSim& sim, std::uint8_t slot) {
  std::lock_guard lock(sim.chassis().mutex());
  return sim.board(slot)->records()->stores();
}

// What the module holds of its channel block: the working and committed current bank, and how
// many commits it applied.
struct BlockHeld {
  Bytes working, committed;
  int commits = 0;
  bool operator==(const BlockHeld&) const = default;
};

BlockHeld blockHeld(InProcessSim& sim, std::uint8_t slot) {
  std::lock_guard lock(sim.chassis().mutex());
  BlockHeld h{sim.cp(slot)->working(0), sim.cp(slot)->committed(0), 0};
  for (const auto& e : sim.board(slot)->log().events()) h.commits += e.what == "commit" ? 1 : 0;
  return h;
}

// Every component number the MPEG-2 and AVC windows share with the main window: chosen in the
// window, then "Set selected settings" of the main window finds no change, commits nothing and
// leaves every byte of the channel block as it was (bytes 53 and 344 among them).
TEST(DialogControls, ChoosingInAnEncoderWindowChangesNothingOfTheChannelBlock) {
  const std::string plain(sim::setbenchChassisJson());
  const struct {
    int slot;
    bool avc;
    std::string json;
    std::vector<int> numbers;
  } windows[] = {
      // MPEG-2 encoder: audio 256/384, noise, noise line, VBR/CBR, scan, quantizer, subsampling.
      {3, false, plain, {1, 2, 3, 28, 29, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}},
      // The MPEG-2 encoder with a retransmitter shows QAM buttons 1-4 itself.
      {19, false, chassisWith(19, {{"records", "mpeg2"}}), {1, 2, 3, 41, 42}},
      // AVC encoder: audio 64-384, closed GOP, picture format, VBR/CBR.
      {4, true, plain, {4, 11, 12, 13, 14, 15, 16, 17, 18, 19, 5, 6, 7, 8, 9, 41, 42}},
  };
  for (const auto& w : windows) {
    for (int n : w.numbers) {
      SCOPED_TRACE("slot " + std::to_string(w.slot) + " RadioButton" + std::to_string(n));
      InProcessSim sim(w.json);
      MainWindow m(sim, w.slot, UiLanguage::English);
      ASSERT_EQ(m.w->identifyResult(), 0);
      QWidget* window = w.avc ? static_cast<QWidget*>(m.w->openAvcWindow()) : static_cast<QWidget*>(m.w->openMpeg2());
      ASSERT_NE(window, nullptr);
      auto* radio = window->findChild<QRadioButton*>(QStringLiteral("RadioButton%1").arg(n));
      ASSERT_NE(radio, nullptr);
      const auto slot = static_cast<std::uint8_t>(w.slot);
      const BlockHeld before = blockHeld(sim, slot);
      radio->click();
      ASSERT_TRUE(radio->isChecked());
      EXPECT_EQ(m.w->onSetSelected(), 0);
      EXPECT_TRUE(m.questions.empty());  // nothing to confirm: no change of the main window
      EXPECT_EQ(blockHeld(sim, slot), before);
      for (const auto& e : sim.events(slot)) EXPECT_NE(e.what, "refused") << e.reason;
      window->hide();
    }
  }
}

TEST(ChannelInputsPanel, SoundLevelAndSystemOfAnAnalogChannelAreWrittenToTheModule) {
  InProcessSim sim;
  MainWindow m(sim, 22, UiLanguage::English);  // type 1 with an encoder; kind 24 allows the input choice
  ASSERT_EQ(m.w->identifyResult(), 0);
  ASSERT_TRUE(m.w->isVisible());
  EXPECT_TRUE(m.find<QGroupBox>("Group_Inputsignaltype")->isVisible());
  EXPECT_EQ(m.find<QGroupBox>("Group_Channelsettings")->title(), "Channel inputs settings");
  auto* analog = m.find<QGroupBox>("GroupBoxAnalogSignal");
  ASSERT_TRUE(analog && analog->isVisible());
  EXPECT_FALSE(m.find<QGroupBox>("GroupBoxSdiSignal")->isVisible());
  EXPECT_TRUE(m.find<QRadioButton>("RadioButton28")->isChecked());
  EXPECT_TRUE(m.find<QRadioButton>("RadioButton11")->isChecked());
  auto* track = m.find<QSlider>("TrackBar3");
  auto* level = m.find<QLineEdit>("Edit3");
  EXPECT_EQ(track->value(), kZeroDbPosition);
  EXPECT_EQ(level->text(), "0.0");
  // -12 dB: the edit shows the level the written code stands for.
  track->setValue(0);
  EXPECT_EQ(level->text(), "-12.0");
  // SECAM disables S-Video.
  click(m.find<QRadioButton>("RadioButton12"), Qt::LeftButton);
  EXPECT_FALSE(m.find<QRadioButton>("RadioButton15")->isEnabled());
  grab(*m.w, "setbench-channel-inputs-en");
  const Bytes before = storedRecord(sim, 22, 0);
  const Bytes before1 = storedRecord(sim, 22, 1);
  ASSERT_EQ(m.w->onSetSelected(), 0);
  ASSERT_FALSE(m.questions.empty());
  EXPECT_EQ(m.questions.back(), "You want to set new value.Confirm?");
  Bytes expected = before;
  writeLe32(expected, 45, 0xFFFFFFE9u);
  writeLe32(expected, 49, 0xFFFFFFE9u);
  expected[53] = 1;
  EXPECT_EQ(storedRecord(sim, 22, 0), expected);
  EXPECT_EQ(storedRecord(sim, 22, 1), before1);
  // After the write the panel shows what the module holds.
  EXPECT_EQ(level->text(), "-12.0");
  EXPECT_TRUE(m.find<QRadioButton>("RadioButton12")->isChecked());
  EXPECT_EQ(sim.busOwner(22), 0);
}

TEST(ChannelInputsPanel, SdiAndHdmiGroupsAndTheRussianCaptions) {
  InProcessSim sim;
  MainWindow conv(sim, 5, UiLanguage::Russian);  // SDI by the unit map; channel 2 holds the code -1
  ASSERT_EQ(conv.w->identifyResult(), 0);
  EXPECT_FALSE(conv.find<QGroupBox>("Group_Inputsignaltype")->isVisible());
  EXPECT_EQ(conv.find<QGroupBox>("Group_Channelsettings")->title(), "Channel inputs settings");  // one language only
  EXPECT_TRUE(conv.find<QGroupBox>("GroupBoxSdiSignal")->isVisible());
  EXPECT_TRUE(conv.find<QRadioButton>("RadioButton38")->isChecked());  // digital audio
  EXPECT_TRUE(conv.find<QRadioButton>("RadioButton31")->isChecked());  // group 2
  conv.find<QRadioButton>("RadioButton35")->click();  // stereo pair 2: bit 4
  EXPECT_EQ(conv.w->channelInputs()->records()->record(0)->slot[72], 0x01 | 0x02 | 0x04 | 0x10);
  conv.w->onChannelSelect(2);
  EXPECT_EQ(conv.find<QSlider>("TrackBar5")->value(), kZeroDbPosition);  // nearest entry to -0.30 dB
  EXPECT_EQ(conv.find<QLineEdit>("Edit5")->text(), "-0.3");
  grab(*conv.w, "setbench-channel-inputs-ru");

  MainWindow hdmi(sim, 15, UiLanguage::English);
  ASSERT_EQ(hdmi.w->identifyResult(), 0);
  EXPECT_TRUE(hdmi.find<QGroupBox>("GroupBoxHdmiSignal")->isVisible());
  EXPECT_FALSE(hdmi.find<QGroupBox>("GroupBoxAnalogSignal")->isVisible());
  EXPECT_TRUE(hdmi.find<QRadioButton>("RadioButton89")->isChecked());
  EXPECT_TRUE(hdmi.find<QRadioButton>("RadioButton92")->isChecked());  // stereo pair 2
  click(hdmi.find<QRadioButton>("RadioButton90"), Qt::LeftButton);
  ASSERT_EQ(hdmi.w->onSetSelected(), 0);
  EXPECT_EQ(storedRecord(sim, 15, 0)[53], 1);
}

TEST(Mpeg2Window, TypingCorrectionsAndApply) {
  InProcessSim sim;
  MainWindow m(sim, 3, UiLanguage::English);
  ASSERT_EQ(m.w->identifyResult(), 0);
  auto* open = m.find<QGroupBox>("Group_Mpeg2coder")->findChild<QPushButton*>("Button13");
  ASSERT_TRUE(open && open->isVisible());
  EXPECT_EQ(open->text(), "Mpeg2 coder settings open");
  m.w->onChannelSelect(2);
  TMpeg2Settings* w = m.w->openMpeg2();
  ASSERT_TRUE(w);
  std::vector<Mpeg2Message> boxes;
  w->setMessageHook([&](const Mpeg2Message& msg) { boxes.push_back(msg); });
  EXPECT_EQ(w->windowTitle(), "MPEG2 encoder settings");
  EXPECT_FALSE(open->isEnabled());
  EXPECT_FALSE(w->applyButton()->isEnabled());
  EXPECT_EQ(w->findChild<QLabel*>("LabelChannelSelected")->text(), "Channel selected 2");
  EXPECT_EQ(w->edit(12)->text(), "4112");
  EXPECT_TRUE(w->radio(42)->isChecked());
  EXPECT_FALSE(w->edit(9)->isEnabled());

  // 8192 typed into the program number: refused at once, "819" stays.
  w->edit(1)->clear();
  QTest::keyClicks(w->edit(1), "8192");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Invalid input program num");
  EXPECT_EQ(w->edit(1)->text(), "819");
  EXPECT_EQ(w->edit(1)->maxLength(), 5);
  EXPECT_TRUE(w->applyButton()->isEnabled());

  // VBR, P frame 1, transport 20000: corrected to 15000, nothing written.
  boxes.clear();
  click(w->radio(41), Qt::LeftButton);
  EXPECT_TRUE(w->edit(9)->isEnabled());
  EXPECT_FALSE(w->edit(4)->isEnabled());
  w->findChild<QSpinBox*>("UpDown6")->setValue(1);
  w->edit(11)->setText("20000");
  w->edit(10)->setText("9000");
  w->edit(9)->setText("5000");
  EXPECT_FALSE(w->onApply());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Input value- 20000 incorrect.The value of transport bit rate \n mast be unsigned integer and less or equal to "
            "15000 kbits");
  EXPECT_EQ(w->edit(11)->text(), "15000");
  EXPECT_EQ(stores(sim, 3), 0);
  grab(*w, "setbench-mpeg2-en");

  // Apply again: it goes; the module holds channel 2's new values and the window shows them.
  boxes.clear();
  const Bytes other = storedRecord(sim, 3, 0);
  ASSERT_TRUE(w->onApply());
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(stores(sim, 3), 1);
  const Bytes r = storedRecord(sim, 3, 1);
  EXPECT_EQ(r[136], 0);
  EXPECT_EQ(r[131], 1);
  EXPECT_EQ(readLe16(r, 143), 15000);
  EXPECT_EQ(readLe16(r, 141), 9000);
  EXPECT_EQ(readLe16(r, 139), 5000);
  EXPECT_EQ(readLe16(r, 153), 819);
  EXPECT_EQ(storedRecord(sim, 3, 0), other);
  EXPECT_EQ(w->edit(1)->text(), "819");
  EXPECT_FALSE(w->applyButton()->isEnabled());
  EXPECT_TRUE(w->recommendedButton()->isEnabled());

  // "Set recommended" shows the values for channel 2 of slot 3.
  w->onRecommended();
  EXPECT_EQ(w->edit(1)->text(), "2065");
  EXPECT_EQ(w->edit(2)->text(), "1025");
  EXPECT_EQ(w->edit(12)->text(), "4112");
  EXPECT_EQ(w->edit(14)->text(), "272");
  EXPECT_TRUE(w->radio(42)->isChecked());
  EXPECT_TRUE(w->applyButton()->isEnabled());
  w->hide();
  EXPECT_TRUE(open->isEnabled());
}

TEST(Mpeg2Window, RussianCaptions) {
  InProcessSim sim;
  MainWindow m(sim, 22, UiLanguage::Russian);
  ASSERT_EQ(m.w->identifyResult(), 0);
  TMpeg2Settings* w = m.w->openMpeg2();
  ASSERT_TRUE(w);
  // The form's captions exist in English only: the Russian window shows them too.
  EXPECT_EQ(w->windowTitle(), "MPEG2 encoder settings");
  EXPECT_EQ(w->applyButton()->text(), "Apply");
  std::vector<Mpeg2Message> boxes;
  w->setMessageHook([&](const Mpeg2Message& msg) { boxes.push_back(msg); });
  w->edit(14)->setText("9000");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Ошибка ввода ''pcr pid''");
  EXPECT_EQ(w->edit(14)->text(), "900");
  w->edit(14)->setText("256");
  grab(*w, "setbench-mpeg2-ru");
}

}  // namespace
}  // namespace orv::setbench::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
