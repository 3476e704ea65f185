// The AVC encoder window on chassis-sim's AVC module (QT_QPA_PLATFORM=offscreen): it shows the
// channel's blocks, refuses what cannot be written, applies with its inputs and close command
// off, and the encoder unit holds what the edits showed. With ORV_GRAB_DIR set it saves its
// picture in both languages (scripts/screenshots.sh).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>

#include "setbench/core/tests/sim_fixture.h"
#include "setbench/ui/mpeg4_settings.h"
#include "sim/chassis/avc_encoder_unit.h"

namespace orv::setbench::test {
namespace {

struct Window {
  InProcessSim& sim;
  Bench bench;
  ExchangeGate gate;
  std::vector<std::string> statuses;
  std::vector<std::tuple<int, QString, QString>> boxes;
  // Seen while the apply ran: whether the inputs were off, the gate held and a close refused.
  bool inHook = false;
  std::string refusedCloseText;
  bool sawRunning = false, inputsOffWhileRunning = true, closeRefusedWhileRunning = true;
  std::unique_ptr<TMpeg4Settings> w;

  Window(InProcessSim& s, UiLanguage language) : sim(s), bench(s.port(), 4) {
    TMpeg4Settings::Hooks hooks;
    hooks.status = [this](const std::string& t) {
      if (inHook) {
        refusedCloseText = t;
        return;
      }
      statuses.push_back(t);
      if (w && w->applying() && !inHook) {
        inHook = true;  // the refused close reports through this hook too
        sawRunning = true;
        inputsOffWhileRunning = inputsOffWhileRunning && !edit("Edit12")->isEnabled() &&
                                !w->findChild<QPushButton*>("SpeedButton8")->isEnabled() && gate.held();
        QCloseEvent close;
        QApplication::sendEvent(w.get(), &close);
        closeRefusedWhileRunning = closeRefusedWhileRunning && !close.isAccepted() && w->isVisible();
        inHook = false;
      }
    };
    w = std::make_unique<TMpeg4Settings>(bench.access, bench.id, *bench.settings, gate, language, hooks);
    w->session().timing() = AvcTiming{.busyPauseMs = 2, .statusBusyPauseMs = 2, .busyLimit = 60, .refusedRetries = 5};
    w->setBoxHook([this](int kind, const QString& c, const QString& t) { boxes.emplace_back(kind, c, t); });
  }
  QLineEdit* edit(const char* name) const { return w->findChild<QLineEdit*>(name); }
  QRadioButton* radio(const char* name) const { return w->findChild<QRadioButton*>(name); }
  void type(const char* name, const QString& text) {
    QLineEdit* e = edit(name);
    e->clear();
    QTest::keyClicks(e, text);
    QMetaObject::invokeMethod(e, "editingFinished");
  }
  sim::AvcBlockSet active(int ch) {
    std::lock_guard lock(sim.chassis().mutex());
    return sim.board(4)->avc()->unit(ch)->active();
  }
};

void grab(QWidget* w, const char* name) {
  if (const char* dir = std::getenv("ORV_GRAB_DIR")) {
    w->adjustSize();
    QApplication::processEvents();
    w->grab().save(QString::fromUtf8(dir) + "/" + name);
  }
}

TEST(AvcWindow, ShowsTheChannelRefusesBadValuesAndAppliesWhatItShows) {
  InProcessSim sim;
  Window t(sim, UiLanguage::English);
  ASSERT_EQ(t.bench.identifyResult, 0);
  t.w->selectChannel(1);
  ASSERT_TRUE(t.w->openChannel());
  EXPECT_EQ(t.w->windowTitle(), "MPEG4 AVC encoder setting");
  EXPECT_EQ(t.w->findChild<QLabel*>("Label_Channel")->text(), "Channel selected 2");
  EXPECT_EQ(t.edit("Edit12")->text(), "4112");
  EXPECT_EQ(t.edit("Edit14")->text(), "272");
  EXPECT_EQ(t.edit("Edit1")->text(), "2073");
  EXPECT_EQ(t.edit("Edit11")->text(), "5000");
  EXPECT_EQ(t.edit("Edit4")->text(), "3000");
  EXPECT_TRUE(t.radio("RadioButton42")->isChecked());  // CBR
  EXPECT_TRUE(t.radio("RadioButton19")->isChecked());  // 384
  EXPECT_TRUE(t.radio("RadioButton9")->isChecked());   // 720x576
  EXPECT_FALSE(t.w->findChild<QPushButton*>("SpeedButton8")->isEnabled());
  EXPECT_EQ(t.edit("Edit11")->maxLength(), 5);

  // 8192 typed into a PID edit is refused at once and keeps "819".
  QTest::keyClicks(t.edit("Edit12"), "");
  t.edit("Edit12")->clear();
  QTest::keyClicks(t.edit("Edit12"), "8192");
  EXPECT_EQ(t.edit("Edit12")->text(), "819");
  ASSERT_FALSE(t.boxes.empty());
  EXPECT_EQ(std::get<1>(t.boxes.back()), "Invalid input video pid");

  // CBR 6000 with transport 6000: refused, nothing written.
  const sim::AvcBlockSet before = t.active(1);
  t.type("Edit12", "4112");
  t.type("Edit4", "6000");
  t.type("Edit11", "6000");
  t.boxes.clear();
  QTest::mouseClick(t.w->findChild<QPushButton*>("SpeedButton8"), Qt::LeftButton);
  ASSERT_EQ(t.boxes.size(), 1u);
  EXPECT_EQ(std::get<1>(t.boxes[0]), "Invalid input video bit rate");
  EXPECT_EQ(t.active(1), before);
  EXPECT_EQ(t.statuses.back(), "Error.Invalid setting...");

  // The edit re-shows the number that goes into the block; the apply writes it.
  t.type("Edit4", "05500");
  EXPECT_EQ(t.edit("Edit4")->text(), "5500");
  t.radio("RadioButton7")->click();  // 1920x1080i
  t.radio("RadioButton13")->click(); // 128
  t.boxes.clear();
  QTest::mouseClick(t.w->findChild<QPushButton*>("SpeedButton8"), Qt::LeftButton);
  EXPECT_TRUE(t.boxes.empty()) << (t.boxes.empty() ? "" : std::get<2>(t.boxes[0]).toStdString());
  EXPECT_EQ(t.statuses.back(), "Done...");
  EXPECT_TRUE(t.sawRunning);
  EXPECT_TRUE(t.inputsOffWhileRunning);
  EXPECT_TRUE(t.closeRefusedWhileRunning);
  EXPECT_EQ(t.refusedCloseText, "The AVC coder settings are being applied: wait until it ends");
  EXPECT_FALSE(t.gate.held());
  const sim::AvcBlockSet after = t.active(1);
  EXPECT_EQ(readLe16(after.blocks[1], 1), 5500);
  EXPECT_EQ(readLe16(after.blocks[0], 2), 6000);
  EXPECT_EQ(after.blocks[0][0] & 0x7F, 4);
  EXPECT_EQ(after.blocks[1][5], 1);
  EXPECT_EQ(after.blocks[1][21], 2);
  EXPECT_EQ(readLe16(after.blocks[2], 3), 128);
  // The controls show what the encoder holds now.
  EXPECT_EQ(t.edit("Edit4")->text(), "5500");
  EXPECT_TRUE(t.radio("RadioButton7")->isChecked());
  EXPECT_TRUE(t.w->findChild<QPushButton*>("SpeedButton8")->isEnabled());
  EXPECT_EQ(sim.busOwner(4), 0);
}

TEST(AvcWindow, RecommendedShowsTheModuleDefaultsBeforeAnythingIsWritten) {
  InProcessSim sim;
  Window t(sim, UiLanguage::English);
  t.w->selectChannel(1);
  ASSERT_TRUE(t.w->openChannel());
  t.type("Edit12", "700");
  QTest::mouseClick(t.w->findChild<QPushButton*>("Button13"), Qt::LeftButton);
  EXPECT_EQ(t.edit("Edit12")->text(), "4112");
  EXPECT_EQ(t.edit("Edit13")->text(), "4113");
  EXPECT_EQ(t.edit("Edit14")->text(), "272");
  EXPECT_EQ(t.edit("Edit2")->text(), "1025");
  EXPECT_EQ(t.edit("Edit1")->text(), "2073");
  EXPECT_TRUE(t.w->findChild<QPushButton*>("SpeedButton8")->isEnabled());
}

TEST(AvcWindow, PicturesInBothLanguages) {
  InProcessSim sim;
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Russian}) {
    Window t(sim, language);
    t.w->selectChannel(0);
    ASSERT_TRUE(t.w->openChannel());
    if (language == UiLanguage::Russian) {
      // The form's captions exist in English only: the Russian window shows them too.
      EXPECT_EQ(t.w->windowTitle(), "MPEG4 AVC encoder setting");
      EXPECT_EQ(t.w->findChild<QPushButton*>("SpeedButton8")->text(), "Apply");
      t.type("Edit11", "700001");
      EXPECT_EQ(t.edit("Edit11")->text(), "70000");  // 5 characters at most
    }
    grab(t.w.get(), language == UiLanguage::English ? "setbench-avc-en.png" : "setbench-avc-ru.png");
  }
}

}  // namespace
}  // namespace orv::setbench::test
