// TForm_Twiks against chassis-sim (offscreen): the groups each module type shows and what they
// write into the simulated module, the texts of the transactions in both interface languages,
// and what the window says when the module's settings cannot be read. With ORV_GRAB_DIR set the
// windows are saved as pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include "frame/message_catalogue.h"
#include "setbench/core/modulator_tables.h"
#include "setbench/core/tests/sim_fixture.h"
#include "setbench/ui/form_twiks.h"
#include "setbench/ui/tests/twiks_window.h"

namespace orv::setbench::test {
namespace {

const char* suffix(UiLanguage l) { return l == UiLanguage::English ? "en" : "ru"; }

struct Window : TwiksWindow {
  std::vector<std::pair<std::string, std::string>> asked;
  Window(std::uint16_t port, int slot, UiLanguage language) : TwiksWindow(port, slot, language, QSize(1100, 900)) {
    w->setConfirmHook([this](const std::string& caption, const std::string& text) {
      asked.emplace_back(caption, text);
      return true;
    });
  }
  bool start() {
    if (!w->onStartMessage() || w->identifyResult() != 0) return false;
    w->settings()->timing().afterWriteMs = 10;
    w->settings()->timing().verifyPauseMs = 10;
    return true;
  }
  bool shown(Group g) { return w->group(g) && !w->group(g)->isHidden(); }
  // The boxes the window shows (they do not block), as caption, text and icon; closed once read.
  std::vector<std::tuple<std::string, std::string, QMessageBox::Icon>> takeBoxes() {
    std::vector<std::tuple<std::string, std::string, QMessageBox::Icon>> out;
    for (QMessageBox* b : allBoxes()) {
      out.emplace_back(b->windowTitle().toStdString(), b->text().toStdString(), b->icon());
      b->close();
    }
    QApplication::processEvents();
    return out;
  }
  QList<QMessageBox*> allBoxes() {
    QList<QMessageBox*> out;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<QMessageBox*>(t); b && b->isVisible()) out.push_back(b);
    return out;
  }
};

Bytes committedBlock(InProcessSim& sim, std::uint8_t slot) {
  std::lock_guard lock(sim.chassis().mutex());
  return sim::ChannelProcessorUnit::block(sim.cp(slot)->committed(0));
}

std::uint32_t sectionWord(const Bytes& b) { return readBe16(b, 65 + 3) << 16 | readBe16(b, 65 + 6); }

// ---- groups per module type -------------------------------------------------------------------

// The retransmitter's IF is set in its own group and written as its word, 2^25 / SR x f.
TEST(TwiksGroups, RetransmitterShowsTheIfGroupAndWritesItsWord) {
  for (UiLanguage lang : {UiLanguage::English, UiLanguage::Russian}) {
    InProcessSim sim;
    Window win(sim.port(), 19, lang);
    ASSERT_TRUE(win.start());
    ASSERT_TRUE(win.shown(Group::IfFrequency));
    EXPECT_TRUE(win.shown(Group::SymbolRate));
    auto* if1 = win.find<QSlider>("TrackBar1");
    auto* edit1 = win.find<QLineEdit>("Edit1");
    ASSERT_TRUE(if1 && edit1);
    EXPECT_EQ(edit1->text(), "36.00");  // what the module holds
    if1->setValue(239);                 // 26.05 + 239 x 0.05
    EXPECT_EQ(edit1->text(), "38.00");
    ASSERT_EQ(win.w->onSetSelected(), 0);
    const Bytes held = committedBlock(sim, 19);
    EXPECT_EQ(sectionWord(held), *mod::retransmitterWord(38.0, 6875));
    EXPECT_EQ(edit1->text(), "38.00");  // the read-back
    win.grab(std::string("setbench-retransmitter-") + suffix(lang));
  }
}

// The ASI input modules: a row per multiplex, and the IF and level they set written into the
// module 4 MHz (halves, both of them) or 12 MHz (quarters) higher.
TEST(TwiksGroups, InputModulesShowTheirRowsAndWriteIfWithTheCommutationOffset) {
  const struct { int slot; Group rows; int count; double offset; std::vector<std::uint8_t> written; } cases[] = {
      {6, Group::RfIfLevelRows2, 2, 4.0, {6, 7}},
      {8, Group::RfIfLevelRows4, 4, 12.0, {8}},
  };
  for (const auto& c : cases) {
    auto patch = nlohmann::json::parse(R"({"block_bytes": {"1": [1], "50": [0], "61": [85], "62": [0], "63": [0], "193": [40]}})");
    const std::uint32_t w = *mod::ddsWord(36.0 + c.offset, 816.0);
    patch["block_bytes"]["65"] = nlohmann::json::array({0x10, 0x20, 0x30, w >> 24, (w >> 16) & 255, 0, (w >> 8) & 255, w & 255});
    std::string json = chassisWith(c.slot, patch);
    if (c.slot == 6) {
      auto doc = nlohmann::json::parse(json);
      for (auto& m : doc["modules"])
        if (m["slot"] == 7) m["setbench"].merge_patch(patch);
      json = doc.dump();
    }
    InProcessSim sim(json);
    Window win(sim.port(), c.slot, UiLanguage::English);
    ASSERT_TRUE(win.start()) << c.slot;
    ASSERT_TRUE(win.shown(c.rows)) << c.slot;
    EXPECT_TRUE(win.shown(Group::IfFrequency)) << c.slot;
    EXPECT_TRUE(win.shown(Group::Level)) << c.slot;
    QGroupBox* rows = win.w->group(c.rows);
    auto row = [&](const char* what, int m) {
      return rows->findChild<QLabel*>(QStringLiteral("%1Mux%2").arg(what).arg(QChar('A' + m)));
    };
    for (int m = 0; m < 4; ++m) EXPECT_EQ(row("RowIf", m) != nullptr, m < c.count) << c.slot << " " << m;
    EXPECT_EQ(row("RowIf", c.count - 1)->text(), "36.00");  // the stored word less the offset
    win.find<QSlider>("TrackBar1")->setValue(239);
    win.find<QSpinBox>("UpDown2")->setValue(14);
    EXPECT_EQ(row("RowIf", c.count - 1)->text(), "38.00");
    EXPECT_EQ(row("RowLevel", 0)->text(), "1.00");
    ASSERT_EQ(win.w->onSetSelected(), 0) << c.slot;
    for (std::uint8_t slot : c.written) {
      const Bytes held = committedBlock(sim, slot);
      EXPECT_EQ(sectionWord(held), *mod::ddsWord(38.0 + c.offset, 816.0)) << int(slot);
      EXPECT_EQ(held[61], mod::levelCode(mod::LevelTable::L1, 14)) << int(slot);
    }
    EXPECT_EQ(win.find<QLineEdit>("Edit1")->text(), "38.00");  // read back, the offset taken off once
    win.grab(std::string("setbench-asi-rows-") + std::to_string(c.count));
  }
}

// ---- texts ------------------------------------------------------------------------------------

TEST(TwiksTexts, TransactionTextsInTheInterfaceLanguage) {
  const struct { UiLanguage lang; const char* caption; const char* question; const char* none; } cases[] = {
      {UiLanguage::English, "Change setting", "You want to set new value.Confirm?", "No setting changes"},
      {UiLanguage::Russian, "Изменение настроек", "Вы хотите установить новые значения.Подтвердить?",
       "Нет изменений в настройках"},
  };
  for (const auto& c : cases) {
    InProcessSim sim;
    Window win(sim.port(), 1, c.lang);
    ASSERT_TRUE(win.start());
    EXPECT_EQ(win.w->statusPanelText(1).toStdString(), win.w->identification().type.label);
    ASSERT_TRUE(win.w->settingsLabel());
    EXPECT_EQ(win.w->settingsLabel()->text(), "Settings");
    EXPECT_TRUE(win.w->settingsLabel()->isEnabled());
    EXPECT_EQ(win.w->statusPanelText(2), "");  // nothing the program does not say
    // No change: a warning box, captioned with message 15.
    win.takeBoxes();
    ASSERT_EQ(win.w->onSetSelected(), 0);
    auto boxes = win.takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_tuple(std::string(c.caption), std::string(c.none), QMessageBox::Warning));
    EXPECT_TRUE(win.asked.empty());
    // A change is confirmed with message 110 under message 15.
    win.find<QSpinBox>("UpDown2")->setValue(win.find<QSpinBox>("UpDown2")->value() + 1);
    ASSERT_EQ(win.w->onSetSelected(), 0);
    ASSERT_EQ(win.asked.size(), 1u);
    EXPECT_EQ(win.asked[0], std::make_pair(std::string(c.caption), std::string(c.question)));
    EXPECT_TRUE(win.takeBoxes().empty());
  }
}

// Write errors: the box is captioned "Запись установок " and says the Russian text, whatever the
// interface language.
TEST(TwiksTexts, WriteErrorBoxIsRussianInBothLanguages) {
  for (UiLanguage lang : {UiLanguage::English, UiLanguage::Russian}) {
    InProcessSim sim;
    Window win(sim.port(), 1, lang);
    ASSERT_TRUE(win.start());
    win.takeBoxes();
    const Bytes before = committedBlock(sim, 1);
    sim.addFault(1, {.op = 2, .nth = 1, .count = 1, .code = 5});  // the module answers "device failure"
    win.find<QSpinBox>("UpDown2")->setValue(win.find<QSpinBox>("UpDown2")->value() + 1);
    EXPECT_EQ(win.w->onSetSelected(), 3);
    auto boxes = win.takeBoxes();
    ASSERT_EQ(boxes.size(), 1u) << suffix(lang);
    EXPECT_EQ(boxes[0], std::make_tuple(std::string("Запись установок "), std::string("Устройство неисправно"),
                                        QMessageBox::Critical));
    EXPECT_EQ(committedBlock(sim, 1), before);
  }
}

// A failed module command reports the message of its status: a parameter fault (status 5) is
// message 43, under the operation's caption.
TEST(TwiksTexts, ModuleCommandStatusIsReportedWithItsMessage) {
  for (UiLanguage lang : {UiLanguage::English, UiLanguage::Russian}) {
    sim::FaultPlan plan;
    plan.writeFault.push_back({.address = 0x1102, .code = 8});  // module answer 8: parameter fault
    InProcessSim sim(std::string(sim::setbenchChassisJson()), plan);
    Window win(sim.port(), 17, lang);
    ASSERT_TRUE(win.start());
    win.find<QPushButton>("SpeedButton4")->click();
    const MessageCatalogue cat(Program::Setbench, lang);
    const std::string line = cat.message(9) + ":- " + cat.message(43);
    EXPECT_TRUE(win.w->eventViewerText().contains(QString::fromStdString(line))) << line;
  }
}

// PAL / SECAM written: the event viewer says so with message 93 or 94 in the interface language,
// and the module holds the system.
TEST(TwiksTexts, ColourSystemWriteIsLogged) {
  for (UiLanguage lang : {UiLanguage::English, UiLanguage::Russian}) {
    InProcessSim sim;
    Window win(sim.port(), 22, lang);
    ASSERT_TRUE(win.start());
    win.find<QRadioButton>("RadioButton28")->click();  // analog input
    auto* secam = win.find<QRadioButton>("RadioButton12");
    auto* pal = win.find<QRadioButton>("RadioButton11");
    const bool toSecam = !secam->isChecked();
    (toSecam ? secam : pal)->click();
    ASSERT_EQ(win.w->onSetSelected(), 0);
    const MessageCatalogue cat(Program::Setbench, lang);
    EXPECT_TRUE(win.w->eventViewerText().contains(QString::fromStdString(cat.message(toSecam ? 94 : 93))));
    EXPECT_FALSE(win.w->eventViewerText().contains(QString::fromStdString(cat.message(toSecam ? 93 : 94))));
    std::lock_guard lock(sim.chassis().mutex());
    EXPECT_EQ(sim.board(22)->records()->records().at(0)[53], toSecam ? 1 : 0);
  }
}

// After a restore the status panel says "Done...", and 2000 ms later only "...".
TEST(TwiksTexts, RestoreEndsWithTheEllipsis) {
  InProcessSim sim;
  Window win(sim.port(), 1, UiLanguage::English);
  ASSERT_TRUE(win.start());
  ASSERT_EQ(win.w->onRestoreFactory(), 0);
  ASSERT_EQ(win.asked.size(), 1u);
  EXPECT_EQ(win.asked[0].second, "You want to restore settings by factory.Confirm?");
  EXPECT_EQ(win.w->statusPanelText(2), "Done...");
  QTest::qWait(1000);
  EXPECT_EQ(win.w->statusPanelText(2), "Done...");
  QDeadlineTimer deadline(15000);  // bounded: the panel changes once, about a second from now
  while (win.w->statusPanelText(2) != "..." && !deadline.hasExpired()) QTest::qWait(50);
  EXPECT_EQ(win.w->statusPanelText(2), "...");
}

// ---- a failed settings read -------------------------------------------------------------------

// The read fails: status panel 2 says "Device broken", the "Settings" label is disabled; the next
// showing identifies the module again and reads its settings.
TEST(TwiksRead, FailedReadShowsMessage40AndTheNextShowingIdentifiesAgain) {
  for (UiLanguage lang : {UiLanguage::English, UiLanguage::Russian}) {
    InProcessSim sim;
    Window win(sim.port(), 1, lang);
    ASSERT_TRUE(win.start());
    EXPECT_EQ(win.w->settingsGuard(), 0);
    sim.addFault(1, {.op = 1, .nth = 1, .count = 1, .code = 5});  // the next ReadMemory fails
    win.w->settings()->readSettings();
    const MessageCatalogue cat(Program::Setbench, lang);
    EXPECT_EQ(win.w->statusPanelText(2).toStdString(), cat.message(40));
    EXPECT_FALSE(win.w->settingsLabel()->isEnabled());
    EXPECT_EQ(win.w->settingsGuard(), 2);
    int statusQueries = 0;
    {
      std::lock_guard lock(sim.chassis().mutex());
      statusQueries = sim.cp(1)->opCounts()[4];
    }
    win.w->settings()->readSettings();
    {
      std::lock_guard lock(sim.chassis().mutex());
      EXPECT_GT(sim.cp(1)->opCounts()[4], statusQueries);  // identification reads the unit's status text
    }
    EXPECT_EQ(win.w->settingsGuard(), 0);
    EXPECT_TRUE(win.w->settingsLabel()->isEnabled());
    EXPECT_EQ(win.w->statusPanelText(2), "...");
    EXPECT_EQ(win.w->settings()->lastReadStatus(), 0);
  }
}

// A modulator module whose settings read fails likewise (its controller refuses the read).
TEST(TwiksRead, FailedModulatorReadDisablesTheSettingsLabel) {
  InProcessSim sim;
  Window win(sim.port(), 17, UiLanguage::English);
  ASSERT_TRUE(win.start());
  {
    std::lock_guard lock(sim.chassis().mutex());
    sim.board(17)->modulator().addFault(0, 1, 1, 5);
  }
  win.w->settings()->readSettings();
  EXPECT_EQ(win.w->statusPanelText(2), "Device broken");
  EXPECT_FALSE(win.w->settingsLabel()->isEnabled());
  win.w->settings()->readSettings();
  EXPECT_TRUE(win.w->settingsLabel()->isEnabled());
}

}  // namespace
}  // namespace orv::setbench::test
