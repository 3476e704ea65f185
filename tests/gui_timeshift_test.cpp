// The time-shift panel in the real window against chassis-sim: on the two-input module with a
// flash card, after a scan and a build, the output panel's time-shift button opens the panel for
// the chosen program; channel 1 switched on with a delay of five seconds and added to the stream
// gives a delayed copy that the module is programmed with, and its delay bytes.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "frame/wait.h"
#include "muxdesk/desk_application.h"
#include "muxdesk/form_asi.h"
#include "muxdesk/message_panel.h"
#include "muxdesk/output_panels.h"
#include "muxdesk/scan_panel.h"
#include "muxdesk/selection_panel.h"
#include "output/plan.h"
#include "output/time_shift.h"
#include "tests/gui_application.h"
#include "tests/gui_muxdesk.h"
#include "tests/sim_process.h"

namespace orv {
namespace {

using test::ChassisSim;
using test::PrivateWorld;
using test::pumpUntil;

DeskApplication& application() { return test::offscreenApplication("gui_timeshift_test", false); }

// Input 1 plays compose-mix.
constexpr const char* kPlan = R"({"compose": {"groups": {
  "FTA": [{"input": 1, "program": "0x0501"}, {"input": 1, "program": "0x0503"}]}}})";

// A window on the two-input module with a flash card (slot 2), its waits short and the message
// panel answered.
std::unique_ptr<TForm_ASI> openWindow(ChassisSim& sim, PrivateWorld& world) {
  MuxdeskStart start;
  start.commandLine.args = {"muxdesk", "127.0.0.1", sim.port(), "2", "operator", "orv"};
  start.dataRoot = world.path("muxdesk").toStdString();
  auto window = std::make_unique<TForm_ASI>(start);
  if (window->create() != TForm_ASI::Outcome::Connected) return nullptr;
  window->show();
  test::shortenWaits(*window);
  TForm_ASI* w = window.get();
  setEventPump([w] {
    QCoreApplication::processEvents();
    test::answerMessagePanel(*w);
  });
  return window;
}

// Scan inputs 1 and 2, compose two programs of input 1, estimate and build: the output panel shows.
void buildTwoPrograms(TForm_ASI& window) {
  ASSERT_NO_FATAL_FAILURE(test::scanInputsOneAndTwo(window));
  window.findChild<QAction*>("N5")->trigger();
  SelectionPanel* selection = window.selectionPanel();
  std::string error;
  const auto plan = output::parsePlan(kPlan, error);
  ASSERT_TRUE(plan) << error;
  const output::PlanResult applied = output::applyPlan(*plan, *window.composition());
  ASSERT_TRUE(applied.applied) << applied.refusal;
  QTest::mouseClick(selection->estimateButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return selection->buildButton()->property("state").toInt() == 0; }));
  QTest::mouseClick(selection->buildButton(), Qt::LeftButton);
  ASSERT_TRUE(window.outputPanel()->isVisible());
  ASSERT_EQ(window.outputPanel()->programs()->count(), 2);
}

TEST(GuiTimeShift, TheOutputPanelOpensThePanelAndACopyIsAddedAndProgrammed) {
  application();
  PrivateWorld world;
  qputenv("XDG_CONFIG_HOME", world.path("config").toUtf8());
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/sim/chassis/tests/fixtures/timeshift-chassis.json")});
  ASSERT_TRUE(sim.running());
  auto window = openWindow(sim, world);
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(buildTwoPrograms(*window));
  OutputPanel* output = window->outputPanel();

  // The time-shift button of the output panel, for the first program.
  auto* open = window->findChild<QPushButton*>("BitBtn13");
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(open->isVisible());
  output->chooseRow(0);
  // On this module the program chosen in the output list is not offered as the exclusion program.
  auto* exclusion = output->findChild<QComboBox*>("ComboBox3");
  ASSERT_NE(exclusion, nullptr);
  exclusion->showPopup();
  ASSERT_EQ(exclusion->count(), 1);
  const QString other = exclusion->itemData(0).toString();
  EXPECT_NE(other, "0x0511");  // 0x0501 (video 0x0511 on input 1) is left out
  exclusion->hidePopup();
  output->chooseRow(1);
  exclusion->showPopup();
  ASSERT_EQ(exclusion->count(), 1);
  EXPECT_EQ(exclusion->itemData(0).toString(), "0x0511");  // now 0x0503 is the one left out
  exclusion->hidePopup();
  output->chooseRow(0);
  QTest::mouseClick(open, Qt::LeftButton);
  auto* panel3 = window->findChild<QWidget*>("Panel3");
  ASSERT_TRUE(panel3->isVisible());
  EXPECT_FALSE(output->isVisible());
  const output::TimeShift& shift = window->timeShift();
  ASSERT_TRUE(shift.selected().has_value());
  EXPECT_EQ(shift.selected()->inputProgramNumber, 0x0501);
  EXPECT_EQ(shift.cardSectors(), 4'000'000u);  // the fixture's card
  // The longest delay the card holds at the program's channel rate, as hh:mm:ss.
  const std::uint64_t longest = 4'000'000ULL * 3008 / shift.channelRate();
  const QString longestText = QString::asprintf("%02u:%02u:%02u", static_cast<unsigned>(longest / 3600),
                                                static_cast<unsigned>(longest % 3600 / 60),
                                                static_cast<unsigned>(longest % 60));
  EXPECT_EQ(window->findChild<QLabel*>("StaticText35")->text(), longestText);

  // Channel 1 on: its fields take the longest delay; then five seconds typed in.
  auto* channel1 = window->findChild<QPushButton*>("SpeedButton4");
  QTest::mouseClick(channel1, Qt::LeftButton);
  ASSERT_TRUE(shift.channelOn(1));
  EXPECT_FALSE(shift.channelOn(2));
  QLineEdit* fields[3] = {window->findChild<QLineEdit*>("Edit1"), window->findChild<QLineEdit*>("Edit2"),
                          window->findChild<QLineEdit*>("Edit3")};
  EXPECT_EQ(fields[0]->text() + ":" + fields[1]->text() + ":" + fields[2]->text(), longestText);
  EXPECT_TRUE(fields[0]->isEnabled());
  EXPECT_FALSE(window->findChild<QLineEdit*>("Edit4")->isEnabled());
  const char* typed[3] = {"00", "00", "05"};
  for (int f = 0; f < 3; ++f) {
    fields[f]->setFocus();
    fields[f]->selectAll();
    QTest::keyClicks(fields[f], typed[f]);
    EXPECT_EQ(fields[f]->text(), typed[f]);
  }
  EXPECT_EQ(shift.channel(1).sectors, 5 * shift.channelRate() / 3008);
  QTest::mouseClick(window->findChild<QPushButton*>("SpeedButton7"), Qt::LeftButton);
  EXPECT_FALSE(panel3->isVisible());
  EXPECT_TRUE(output->isVisible());
  EXPECT_TRUE(shift.inUse());

  // Writing the tables programs the module with the copy and the delay bytes.
  QTest::mouseClick(output->writeButton(), Qt::LeftButton);
  ASSERT_TRUE(window->lastProgramming().has_value());
  const output::ProgrammingResult& result = *window->lastProgramming();
  EXPECT_EQ(result.outcome, output::ProgrammingOutcome::Ready);
  ASSERT_EQ(result.programmed.rows.size(), 3u);
  const output::OutputProgram& copy = result.programmed.rows[2];
  EXPECT_EQ(copy.shiftChannel, 1);
  EXPECT_EQ(copy.serviceName, "1+" + result.programmed.rows[0].serviceName);
  EXPECT_EQ(copy.inputProgramNumber, 0x0501);
  EXPECT_NE(copy.programNumber, result.programmed.rows[0].programNumber);
  EXPECT_EQ(result.shiftDelaysWritten, std::optional<int>(0));
  setEventPump([] { QCoreApplication::processEvents(); });
}

// Copies that the module's PID table cannot hold beside the output: compose-mix's Many Streams
// (18 pairs) and Two Packet PMT (17) fit the 94 entries, but three copies of Many Streams and
// their recording add 72. "Write tables" refuses with the programming's message before anything
// is written or sent.
TEST(GuiTimeShift, CopiesBeyondThePidTableLeaveNoArchiveAndNoProgramming) {
  application();
  PrivateWorld world;
  qputenv("XDG_CONFIG_HOME", world.path("config").toUtf8());
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/sim/chassis/tests/fixtures/timeshift-chassis.json")});
  ASSERT_TRUE(sim.running());
  const std::filesystem::path dataRoot = world.path("muxdesk").toStdString();
  auto window = test::openQuickWindow(sim.port(), "2", dataRoot);
  ASSERT_NE(window, nullptr);
  setEventPump([&] {
    QCoreApplication::processEvents();
    test::answerMessagePanel(*window);
  });
  ASSERT_NO_FATAL_FAILURE(test::scanInputsOneAndTwo(*window));
  ASSERT_NO_FATAL_FAILURE(test::composeEstimateAndBuild(*window, R"({"compose": {"groups": {
    "FTA": [{"input": 1, "program": "0x0505"}, {"input": 1, "program": "0x0506"}]}}})"));
  OutputPanel* output = window->outputPanel();
  output->chooseRow(0);
  QTest::mouseClick(window->findChild<QPushButton*>("BitBtn13"), Qt::LeftButton);
  ASSERT_EQ(window->timeShift().selected()->inputProgramNumber, 0x0505);
  for (const char* channel : {"SpeedButton4", "SpeedButton5", "SpeedButton6"})
    QTest::mouseClick(window->findChild<QPushButton*>(channel), Qt::LeftButton);
  QTest::mouseClick(window->findChild<QPushButton*>("SpeedButton7"), Qt::LeftButton);
  ASSERT_TRUE(window->timeShift().inUse());
  ASSERT_TRUE(output->isVisible());

  QTest::mouseClick(output->writeButton(), Qt::LeftButton);
  ASSERT_TRUE(window->lastWrite().has_value());
  EXPECT_EQ(window->lastWrite()->status, output::WriteStatus::Refused);
  EXPECT_FALSE(window->lastProgramming().has_value());
  EXPECT_FALSE(std::filesystem::exists(dataRoot / "Table_PSI" / "ArchivePSI")) << "an archive was written";
  std::ifstream log(dataRoot / "Table_PSI" / "Log" / "Report_log.txt", std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("The output stream carries 107 PIDs, the module's PID table holds 94"), std::string::npos)
      << logged.substr(logged.size() > 800 ? logged.size() - 800 : 0);
  setEventPump([] { QCoreApplication::processEvents(); });
}

// Without a card the standard box offers Retry and Cancel: Cancel leaves the output panel as it
// was, Retry with the card back opens the panel. There each channel's up-down runs over the range
// of the field entered last: 0..23 for the hours, 0..59 for minutes and seconds.
TEST(GuiTimeShift, NoCardAsksRetryOrCancelAndTheUpDownFollowsTheEnteredField) {
  application();
  PrivateWorld world;
  qputenv("XDG_CONFIG_HOME", world.path("config").toUtf8());
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/sim/chassis/tests/fixtures/timeshift-chassis.json"),
                  "--control", "stdin"});
  ASSERT_TRUE(sim.running());
  auto window = openWindow(sim, world);
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(buildTwoPrograms(*window));
  OutputPanel* output = window->outputPanel();
  auto* panel3 = window->findChild<QWidget*>("Panel3");
  auto* open = output->findChild<QPushButton*>("BitBtn13");
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(sim.control("card 2 off"), "ok");

  struct Box {
    QString title, text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };
  std::vector<Box> boxes;
  QMessageBox::StandardButton answer = QMessageBox::Cancel;
  QTimer answering;
  QObject::connect(&answering, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
    if (answer == QMessageBox::Retry) {
      EXPECT_EQ(sim.control("card 2 on"), "ok");
    }
    box->button(answer)->click();
  });
  answering.start(20);

  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(panel3->isVisible());
  EXPECT_TRUE(output->isVisible());
  answer = QMessageBox::Retry;
  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_EQ(boxes.size(), 2u);
  answering.stop();
  EXPECT_TRUE(panel3->isVisible());
  for (const Box& box : boxes) {
    EXPECT_EQ(box.title, "Flash card not insert");
    EXPECT_EQ(box.text, "Inserd card or cancel process");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
  }

  // Channel 1 on; each field entered in turn sets the up-down's range and position.
  QTest::mouseClick(window->findChild<QPushButton*>("SpeedButton4"), Qt::LeftButton);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* upDown = window->findChild<QSpinBox*>("UpDown1");
  QLineEdit* fields[3] = {window->findChild<QLineEdit*>("Edit1"), window->findChild<QLineEdit*>("Edit2"),
                          window->findChild<QLineEdit*>("Edit3")};
  const int maxima[3] = {23, 59, 59};
  for (int f = 0; f < 3; ++f) {
    fields[f]->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return fields[f]->hasFocus(); }));
    EXPECT_EQ(upDown->minimum(), 0) << f;
    EXPECT_EQ(upDown->maximum(), maxima[f]) << f;
    EXPECT_EQ(upDown->value(), fields[f]->text().toInt()) << f;
    EXPECT_TRUE(upDown->isEnabled());
  }
  // A step goes into the field entered last (the seconds), not into the hours.
  const QString hours = fields[0]->text();
  upDown->setValue(upDown->value() > 0 ? upDown->value() - 1 : 1);
  EXPECT_EQ(fields[2]->text().toInt(), upDown->value());
  EXPECT_EQ(fields[0]->text(), hours);
  setEventPump([] { QCoreApplication::processEvents(); });
}

}  // namespace
}  // namespace orv
