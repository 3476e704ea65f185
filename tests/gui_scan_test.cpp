// Muxdesk's scan in the real window against chassis-sim: the scan menu, connect, the input boxes,
// begin scan with the operator's answers in the message panel, abort mid-scan, and the menu states.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "frame/wait.h"
#include "muxdesk/desk_application.h"
#include "tests/gui_application.h"
#include "muxdesk/form_asi.h"
#include "muxdesk/message_panel.h"
#include "muxdesk/scan_panel.h"
#include "muxdesk/tree_view_pins.h"
#include "tests/sim_process.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QProcess>
#include <nlohmann/json.hpp>

namespace orv {
namespace {

using test::ChassisSim;
using test::PrivateWorld;

// Runs muxdesk's real window offscreen against a chassis simulator. open() creates and shows a
// TForm_ASI with a 20 ms poll interval, or returns null when it does not connect. answerPanel
// replies to the message panel from inside the event pump the scan calls while it runs. The cases
// install that pump with setEventPump before pressing start, because the click returns only once
// the scan is over. The cases cover the menu item states around connect and scan, a match with
// muxctl's JSON output and table files, the Cardwipe launch, abort in the middle of a scan, and
// captions in both languages.
DeskApplication& application() { return test::offscreenApplication("gui_scan_test", false); }

class GuiScan : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    // Keeps any configuration read or written through XDG_CONFIG_HOME inside this case's folder.
    qputenv("XDG_CONFIG_HOME", world.path("config").toUtf8());
  }
  // Puts back a pump without answerPanel. The lambdas the cases install capture the window by
  // reference, and the window is destroyed when the case ends.
  void TearDown() override { setEventPump([] { QCoreApplication::processEvents(); }); }

  // Returns null when create() reports anything but Connected. The unique_ptr then deletes the
  // window, which was never shown.
  std::unique_ptr<TForm_ASI> open(const ChassisSim& sim, UiLanguage language = UiLanguage::English) {
    MuxdeskStart start;
    start.commandLine.args = {"muxdesk", "127.0.0.1", sim.port(), "1", "operator", "orv"};
    start.dataRoot = world.path("muxdesk").toStdString();
    start.language = language;
    auto window = std::make_unique<TForm_ASI>(start);
    if (window->create() != TForm_ASI::Outcome::Connected) return nullptr;
    window->show();
    window->setPollIntervalMs(20);
    return window;
  }

  // Answers what the message panel asks: confirm a question, close anything else.
  void answerPanel(TForm_ASI& window, bool confirm) {
    MessagePanel* panel = window.messagePanel();
    // Does nothing while the panel is hidden, so the pump can call this on every round.
    if (!panel->isVisible()) return;
    auto* yes = panel->findChild<QPushButton*>("Button1");
    auto* no = panel->findChild<QPushButton*>("Button2");
    // A visible Button1 marks a question. It is counted, while a panel that only informs is closed
    // through BitBtn2.
    if (yes->isVisible()) {
      ++questions;
      (confirm ? yes : no)->click();
    } else {
      panel->findChild<QPushButton*>("BitBtn2")->click();
    }
  }

  PrivateWorld world;
  // Counts questions over the whole case and is never reset.
  int questions = 0;
};

// The action must exist, because findChild's result is used without a null check.
bool itemEnabled(TForm_ASI& w, const char* name) { return w.findChild<QAction*>(name)->isEnabled(); }

TEST_F(GuiScan, ScanMenuConnectAndAWholeScan) {
  ChassisSim sim;
  ASSERT_TRUE(sim.running());
  auto window = open(sim);
  ASSERT_TRUE(window);
  ConnectionScanPanel* panel = window->scanPanel();
  // The scan panel starts hidden, and the N3 item opens it.
  EXPECT_FALSE(panel->isVisible());
  window->findChild<QAction*>("N3")->trigger();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(itemEnabled(*window, "N3"));
  // Start stays disabled until an input is connected.
  EXPECT_FALSE(panel->startButton()->isEnabled());
  EXPECT_TRUE(panel->allTables()->isChecked());
  EXPECT_FALSE(panel->excludeSdt()->isEnabled());
  EXPECT_EQ(panel->connectLabel()->text(), "Connect device ");

  QTest::mouseClick(panel->connectButton(), Qt::LeftButton);
  // All eight inputs of the simulator answer, so each gets a lime lamp, a tick and a yellow
  // marker.
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(panel->lamp(n)->colour(), kLampLime) << n;
    EXPECT_TRUE(panel->activeBox(n)->isChecked()) << n;
    EXPECT_EQ(panel->marker(n)->colour(), kMarkerYellow) << n;
  }
  EXPECT_TRUE(panel->startButton()->isEnabled());
  EXPECT_TRUE(itemEnabled(*window, "N4"));
  // The operator leaves inputs 5..8 out.
  for (int n = 4; n < 8; ++n) QTest::mouseClick(panel->activeBox(n), Qt::LeftButton);
  // Unticking inputs 5 to 8 leaves bits 0 to 3 set, which gives mask 0x0F. marker(5) is the sixth
  // input, now grey.
  EXPECT_EQ(window->inputActivity()->chosenMask(), 0x0F);
  EXPECT_EQ(panel->marker(5)->colour(), kLampGrey);

  setEventPump([&] {
    QCoreApplication::processEvents();
    answerPanel(*window, true);
  });
  // The click runs the whole scan, with the pump answering Yes, before it returns.
  QTest::mouseClick(panel->startButton(), Qt::LeftButton);
  ASSERT_TRUE(window->lastScanOutcome().has_value());
  EXPECT_EQ(*window->lastScanOutcome(), ScanWorkflow::Outcome::Completed);
  EXPECT_EQ(questions, 1);  // input 3 carries no SDT
  EXPECT_TRUE(itemEnabled(*window, "N5"));
  EXPECT_TRUE(itemEnabled(*window, "N3"));
  // The input tables panel is hidden again once the scan ends.
  EXPECT_FALSE(window->inputTablesPanel()->isVisible());
  // The list boxes keep what each input gave: the PAT first, then its tables.
  QListWidget* list = window->inputTablesPanel()->list(0);
  // Needs more than two entries: the PAT plus at least the final PMT line checked below.
  ASSERT_GT(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "PAT");
  EXPECT_TRUE(list->item(list->count() - 1)->text().startsWith("PMT_0008  "));
  // list(4) belongs to input 5, which was left out, so it stays empty.
  EXPECT_EQ(window->inputTablesPanel()->list(4)->count(), 0);

  // The build item shows the selection panel with the estimate not yet made; the other items
  // wait until it closes.
  window->findChild<QAction*>("N5")->trigger();
  EXPECT_TRUE(window->findChild<QFrame*>("SelectionPanel")->isVisible());
  EXPECT_EQ(window->findChild<QLabel*>("EstimateVerdict")->text(), "Not defined");
  // While the selection panel is open, the scan, build and rate items are all disabled.
  for (const char* item : {"N3", "N5", "N4"}) EXPECT_FALSE(itemEnabled(*window, item)) << item;
  QTest::mouseClick(window->findChild<QPushButton*>("BitBtn7"), Qt::LeftButton);
  EXPECT_FALSE(window->findChild<QFrame*>("SelectionPanel")->isVisible());
  for (const char* item : {"N3", "N5", "N4"}) EXPECT_TRUE(itemEnabled(*window, item)) << item;
  window->findChild<QAction*>("N4")->trigger();
  EXPECT_TRUE(window->findChild<QFrame*>("RatePanel")->isVisible());
  QTest::mouseClick(window->findChild<QPushButton*>("BitBtn10"), Qt::LeftButton);
  EXPECT_FALSE(window->findChild<QFrame*>("RatePanel")->isVisible());

  // A new scan asks first; Cancel keeps the result.
  setEventPump([&] {
    QCoreApplication::processEvents();
    answerPanel(*window, false);
  });
  // Triggering N3 again asks whether to scan anew. The pump answers No, so N5 staying enabled
  // shows that the earlier result was kept.
  window->findChild<QAction*>("N3")->trigger();
  EXPECT_TRUE(itemEnabled(*window, "N5"));
  window->close();
}

// muxctl prints the tree the window shows: the same inputs, programs and lines, text for text.
TEST_F(GuiScan, MuxctlPrintsTheTreeTheWindowShows) {
  ChassisSim sim;
  ASSERT_TRUE(sim.running());
  auto window = open(sim);
  ASSERT_TRUE(window);
  window->findChild<QAction*>("N3")->trigger();
  QTest::mouseClick(window->scanPanel()->connectButton(), Qt::LeftButton);
  setEventPump([&] {
    QCoreApplication::processEvents();
    answerPanel(*window, true);
  });
  QTest::mouseClick(window->scanPanel()->startButton(), Qt::LeftButton);
  ASSERT_EQ(window->lastScanOutcome(), ScanWorkflow::Outcome::Completed);
  TreeViewPins* tree = window->treeViewPins();
  // Eight top-level items, one per input.
  ASSERT_EQ(tree->topLevelItemCount(), 8);
  // The window gives the module's bus back as it closes; its tree stays to compare.
  window->close();

  // muxctl gets its own configuration folder and data root, so it works from nothing the window
  // wrote.
  QProcess muxctl;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MUXCTL_PASSWORD", "orv");
  env.insert("XDG_CONFIG_HOME", world.path("muxctl-config"));
  muxctl.setProcessEnvironment(env);
  muxctl.start(test::binPath("muxctl"), {"scan", "127.0.0.1", QString::fromStdString(sim.port()), "1", "operator",
                                         "--data", world.path("muxctl"), "--on-bad-sdt", "continue", "--json"});
  // Allows up to two minutes for muxctl's whole scan.
  ASSERT_TRUE(muxctl.waitForFinished(120000));
  ASSERT_EQ(muxctl.exitCode(), 0) << muxctl.readAllStandardError().toStdString();
  // With exceptions off, bad output parses to a discarded value, and is_object then rejects it.
  const auto doc = nlohmann::json::parse(muxctl.readAllStandardOutput().toStdString(), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  const auto& inputs = doc.at("inputs");
  ASSERT_EQ(static_cast<int>(inputs.size()), tree->topLevelItemCount());
  // Inputs, programs and lines are compared by position, so their order must match as well as
  // their text.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* input = tree->topLevelItem(i);
    SCOPED_TRACE(input->text(0).toStdString());
    EXPECT_EQ(inputs[static_cast<std::size_t>(i)].at("text").get<std::string>(), input->text(0).toStdString());
    const auto& programs = inputs[static_cast<std::size_t>(i)].at("programs");
    ASSERT_EQ(static_cast<int>(programs.size()), input->childCount());
    for (int p = 0; p < input->childCount(); ++p) {
      QTreeWidgetItem* program = input->child(p);
      const auto& printed = programs[static_cast<std::size_t>(p)];
      EXPECT_EQ(printed.at("text").get<std::string>(), program->text(0).toStdString());
      const auto& lines = printed.at("lines");
      ASSERT_EQ(static_cast<int>(lines.size()), program->childCount()) << program->text(0).toStdString();
      for (int l = 0; l < program->childCount(); ++l)
        EXPECT_EQ(lines[static_cast<std::size_t>(l)].get<std::string>(), program->child(l)->text(0).toStdString());
    }
  }
  // And it wrote the same table files, byte for byte, into its own data root.
  for (int n = 1; n <= 8; ++n) {
    // Both roots keep each input's tables at the same relative path, Pin_1 to Pin_8.
    const QString pin = QStringLiteral("/Table_PSI/Stream_in/Pin_%1").arg(n);
    const QDir mine(world.path("muxdesk") + pin), its(world.path("muxctl") + pin);
    // Sorted by name, so the two lists compare in the same order. Every input must have produced
    // at least one table file.
    const QStringList files = mine.entryList({"*.tpsi"}, QDir::Files, QDir::Name);
    EXPECT_FALSE(files.isEmpty()) << n;
    EXPECT_EQ(files, its.entryList({"*.tpsi"}, QDir::Files, QDir::Name)) << n;
    for (const QString& f : files)
      EXPECT_EQ(test::readFile(mine.filePath(f)), test::readFile(its.filePath(f))) << n << " " << f.toStdString();
  }
}

// The flash-card button of a module with time-shift channels starts Cardwipe from the program's
// folder, and nothing waits for it.
TEST_F(GuiScan, ClearFlashDiskStartsCardwipe) {
  ChassisSim sim;
  ASSERT_TRUE(sim.running());
  auto window = open(sim);
  ASSERT_TRUE(window);
  auto* button = window->findChild<QPushButton*>("SpeedButton10");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());  // slot 1 has time-shift channels
  EXPECT_EQ(button->text(), "Clear Fl disk");
  const QString folder = world.path("program");
  QDir().mkpath(folder);
  QFile script(folder + "/Cardwipe");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script only creates a file named started beside itself. Its appearance shows the launch
  // took place.
  script.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
  script.close();
  // Owner execute permission lets the file be started directly.
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The window looks for Cardwipe in the folder set here.
  window->setProgramFolder(folder.toStdString());
  QTest::mouseClick(button, Qt::LeftButton);
  // Polls for the file, because the launch is not waited on.
  EXPECT_TRUE(test::waitFor([&] { return QFile::exists(folder + "/started"); }));
  window->close();
}

// Abort pressed in the middle of a scan: the scan stops at its next check, the window stays alive.
TEST_F(GuiScan, AbortMidScan) {
  ChassisSim sim({"--capture-fault", "never:0x0140:0x02@1"});
  ASSERT_TRUE(sim.running());
  auto window = open(sim);
  ASSERT_TRUE(window);
  window->findChild<QAction*>("N3")->trigger();
  QTest::mouseClick(window->scanPanel()->connectButton(), Qt::LeftButton);
  // Counts pump rounds, but only those that run while the capture is on PMT_0003.
  int pumps = 0;
  bool pressed = false;
  setEventPump([&] {
    QCoreApplication::processEvents();
    answerPanel(*window, true);
    // Short-circuiting means pumps grows only on PMT_0003. Abort is clicked on the third such
    // round, and pressed keeps it to one click.
    if (!pressed && window->station().capture.currentTableName() == "PMT_0003" && ++pumps == 3) {
      pressed = true;
      EXPECT_TRUE(window->scanPanel()->abortButton()->isEnabled());
      QTest::mouseClick(window->scanPanel()->abortButton(), Qt::LeftButton);
    }
  });
  QTest::mouseClick(window->scanPanel()->startButton(), Qt::LeftButton);
  // Shows that the scan reached PMT_0003 before it stopped.
  EXPECT_TRUE(pressed);
  ASSERT_TRUE(window->lastScanOutcome().has_value());
  EXPECT_EQ(*window->lastScanOutcome(), ScanWorkflow::Outcome::Aborted);
  // After an aborted scan the build item stays disabled, but a new scan can be started.
  EXPECT_FALSE(itemEnabled(*window, "N5"));
  EXPECT_TRUE(itemEnabled(*window, "N3"));
  EXPECT_FALSE(window->scanPanel()->abortButton()->isEnabled());
  window->close();
}

// Captions of the scan panels in both languages; in English the input 3 caption reads "Inpit 3".
TEST_F(GuiScan, CaptionsInBothLanguages) {
  ChassisSim sim;
  ASSERT_TRUE(sim.running());
  // One row per language, holding the expected text of each named control. Input 5 reads the same
  // in both rows.
  const struct {
    UiLanguage language;
    const char* start;
    const char* mode2;
    const char* input3;
    const char* input5;
    const char* abort;
    const char* label20;
    const char* label18;
  } cases[] = {
      {UiLanguage::English, "Begin scan", "Delete from scaning table SDT on inputs", "Inpit 3", "Вход 5", "Abort",
       "Main maintanse", "Network name"},
      {UiLanguage::Russian, "Начать сканирование", "Исключить сканирование SDT по входам", "Вход 3", "Вход 5", "Прервать",
       "Основное  сопровождение", "Сетевое имя"},
  };
  for (const auto& c : cases) {
    // Each language opens its own window against the same simulator, and each window is closed
    // before the next opens.
    auto window = open(sim, c.language);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->findChild<QPushButton*>("BitBtn16")->text(), QString::fromUtf8(c.start));
    EXPECT_EQ(window->findChild<QRadioButton*>("RadioButton2")->text(), QString::fromUtf8(c.mode2));
    EXPECT_EQ(window->findChild<QLabel*>("InputCaption3")->text(), QString::fromUtf8(c.input3));
    EXPECT_EQ(window->findChild<QLabel*>("InputCaption5")->text(), QString::fromUtf8(c.input5));
    EXPECT_EQ(window->findChild<QLabel*>("Label29")->text(), QString::fromUtf8(c.abort));
    EXPECT_EQ(window->findChild<QLabel*>("Label20")->text(), QString::fromUtf8(c.label20));
    EXPECT_EQ(window->findChild<QLabel*>("Label18")->text(), QString::fromUtf8(c.label18));
    window->close();
  }
}

}  // namespace
}  // namespace orv
