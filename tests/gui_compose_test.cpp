// Muxdesk's composition in the real window against chassis-sim: after a scan, programs go into
// the groups by mouse and by keys, the estimate runs on Timer1 until "Build tables" is allowed,
// the output panel shows the built output and "Write tables in output stream" writes the archive.
// Then muxctl composes the same plan over the same scan, and the two archives' output files are
// the same bytes.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "frame/wait.h"
#include "muxdesk/desk_application.h"
#include "tests/gui_application.h"
#include "tests/gui_muxdesk.h"
#include "muxdesk/form_asi.h"
#include "muxdesk/message_panel.h"
#include "muxdesk/output_panels.h"
#include "muxdesk/scan_panel.h"
#include "muxdesk/selection_panel.h"
#include "muxdesk/tree_view_pins.h"
#include "output/plan.h"
#include "tests/sim_process.h"

namespace orv {
namespace {

using test::ChassisSim;
using test::PrivateWorld;
using test::pumpUntil;
namespace fs = std::filesystem;

DeskApplication& application() { return test::offscreenApplication("gui_compose_test", false); }

// The same plan as the terminal's test: input 1 plays compose-mix, input 2 shared-streams.
constexpr const char* kPlan = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501", "main_audio": "eng"}, {"input": 2, "program": "0x0205"}],
  "CA2": [{"input": 1, "program": "0x0502"}],
  "FTA": [{"input": 1, "program": "0x0503"}, {"input": 1, "program": "0x0507"}, {"input": 2, "program": "0x0204"}]},
  "output": {"exclusion": {"input": 1, "program": "0x0501"}}}})";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& start) {
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->text(0).contains(start)) return *it;
  return nullptr;
}

class GuiCompose : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    qputenv("XDG_CONFIG_HOME", world.path("config").toUtf8());
  }
  void TearDown() override { setEventPump([] { QCoreApplication::processEvents(); }); }

  // The window on slot 1 of the simulator, shown, its polls, estimate and programming waits
  // shortened, and the message panel answered from the event pump.
  std::unique_ptr<TForm_ASI> openWindow(const ChassisSim& sim, const fs::path& dataRoot) {
    auto window = test::openQuickWindow(sim.port(), "1", dataRoot);
    if (!window) return nullptr;
    TForm_ASI* shown = window.get();
    setEventPump([this, shown] {
      QCoreApplication::processEvents();
      answerPanel(*shown);
    });
    return window;
  }

  void answerPanel(TForm_ASI& window) {
    test::answerMessagePanel(window, [this](const std::string& pressed) {
      if (pressed != "closed") questions.push_back(pressed);
    });
  }

  PrivateWorld world;
  std::vector<std::string> questions;
};

TEST_F(GuiCompose, ComposeEstimateBuildAndWriteMatchTheTerminal) {
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json")});
  ASSERT_TRUE(sim.running());
  const fs::path dataRoot = world.path("muxdesk").toStdString();
  fs::path windowArchive;
  {
    auto window = openWindow(sim, dataRoot);
    ASSERT_NE(window, nullptr) << "the window did not connect";

    // Scan inputs 1 and 2.
    ASSERT_NO_FATAL_FAILURE(test::scanInputsOneAndTwo(*window));

    // The build item opens the selection panel with the input tree on its left.
    window->findChild<QAction*>("N5")->trigger();
    SelectionPanel* panel = window->selectionPanel();
    ASSERT_TRUE(panel->isVisible());
    TreeViewPins* inputTree = window->treeViewPins();
    EXPECT_TRUE(panel->isAncestorOf(inputTree));
    EXPECT_EQ(panel->pageControl()->count(), 9);  // CA1..CA8 and FTA on a scrambling 29-program module
    EXPECT_EQ(panel->pageControl()->tabText(0), "CA1");
    EXPECT_FALSE(panel->addButton()->isEnabled());

    // By mouse: a program of input 1 into CA1, then out again.
    QTreeWidgetItem* pcrOnVideo = findItem(inputTree, "PCR On Video");
    ASSERT_NE(pcrOnVideo, nullptr);
    inputTree->setCurrentItem(pcrOnVideo);
    QTest::mouseClick(inputTree->viewport(), Qt::LeftButton, {}, inputTree->visualItemRect(pcrOnVideo).center());
    ASSERT_TRUE(panel->addButton()->isEnabled());
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    TreeViewPins* ca1 = panel->groupTree(output::kCa1);
    ASSERT_EQ(ca1->topLevelItemCount(), 1);
    EXPECT_TRUE(ca1->topLevelItem(0)->text(0).contains("PCR On Video"));
    EXPECT_EQ(panel->programCountText()->text(), "1");
    // By keys: select it in CA1 and press Delete.
    ca1->setFocus();
    ca1->setCurrentItem(ca1->topLevelItem(0));
    ca1->topLevelItem(0)->setSelected(true);
    ASSERT_TRUE(panel->removeButton()->isEnabled());
    QTest::keyClick(ca1, Qt::Key_Delete);
    EXPECT_EQ(ca1->topLevelItemCount(), 0);
    EXPECT_EQ(panel->programCountText()->text(), "0");

    // A supplementary group while CA1 is empty: message 73 and back to CA1.
    panel->selectPage(1);
    inputTree->clearSelection();
    QTreeWidgetItem* sharedClock = findItem(inputTree, "Shared Clock");
    ASSERT_NE(sharedClock, nullptr);
    QTest::mouseClick(inputTree->viewport(), Qt::LeftButton, {}, inputTree->visualItemRect(sharedClock).center());
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    EXPECT_EQ(panel->pageControl()->currentWidget()->property("group").toInt(), output::kCa1);
    EXPECT_EQ(panel->groupTree(1)->topLevelItemCount(), 0);

    // The rest of the plan through the same operations.
    std::string error;
    const auto plan = output::parsePlan(kPlan, error);
    ASSERT_TRUE(plan) << error;
    const output::PlanResult applied = output::applyPlan(*plan, *window->composition());
    ASSERT_TRUE(applied.applied) << applied.refusal;
    EXPECT_EQ(panel->programCountText()->text(), "6");
    EXPECT_FALSE(panel->buildTablesActive());  // no estimate yet

    // The estimate: eleven ticks of Timer1 allow "Build tables".
    ASSERT_TRUE(panel->estimateButton()->isEnabled());
    QTest::mouseClick(panel->estimateButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return panel->buildTablesActive(); }));
    EXPECT_EQ(panel->verdict()->text(), "Normal ");
    EXPECT_NE(panel->estimatedRate()->text(), "???.???");

    QTest::mouseClick(panel->buildButton(), Qt::LeftButton);
    OutputPanel* output = window->outputPanel();
    ASSERT_TRUE(output->isVisible());
    EXPECT_FALSE(panel->isVisible());
    // The exclusion program, beside "Write tables": its list is made when it opens.
    output->exclusionBox()->showPopup();
    output->exclusionBox()->hidePopup();
    EXPECT_EQ(output->exclusionBox()->count(), 6);
    const int exclusion = output->exclusionBox()->findData(QStringLiteral("0x0511"));
    ASSERT_GE(exclusion, 0);
    emit output->exclusionBox()->activated(exclusion);
    ASSERT_EQ(output->programs()->count(), 6);
    EXPECT_EQ(output->field("StaticText5")->text(), "Word_OrvTV");
    // The first program: its main audio becomes the AAC "eng".
    output->programs()->setCurrentRow(0);
    EXPECT_EQ(output->field("ProgramNumberText")->text(), "0x0800");
    const int eng = output->languages()->findText("eng");
    ASSERT_GE(eng, 0);
    emit output->languages()->activated(eng);
    EXPECT_EQ(output->languages()->itemText(0), "eng");

    QTest::mouseClick(output->writeButton(), Qt::LeftButton);
    ASSERT_TRUE(window->lastWrite().has_value());
    ASSERT_EQ(window->lastWrite()->status, output::WriteStatus::Written);
    windowArchive = window->lastWrite()->archive;
    EXPECT_FALSE(output->isVisible());
    // The module was programmed, the finish panel answered Continue: the bus is held again and
    // scan and build are back.
    ASSERT_TRUE(window->lastProgramming().has_value());
    EXPECT_EQ(window->lastProgramming()->outcome, output::ProgrammingOutcome::Ready);
    EXPECT_EQ(window->lastProgramming()->answer, output::FinishAnswer::Continue);
    EXPECT_NE(std::find(questions.begin(), questions.end(), "continued"), questions.end());
    EXPECT_TRUE(window->session().busTaken);
    EXPECT_TRUE(window->findChild<QAction*>("N3")->isEnabled());
    EXPECT_TRUE(window->findChild<QAction*>("N5")->isEnabled());
  }
  ASSERT_TRUE(fs::is_directory(windowArchive / "Data_Out"));

  // The terminal, the same plan, the same scan: the same output files.
  const fs::path planFile = fs::path(world.path("plan.json").toStdString());
  std::ofstream(planFile) << kPlan;
  QProcess muxctl;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MUXCTL_PASSWORD", "orv");
  muxctl.setProcessEnvironment(env);
  muxctl.start(ORV_BIN_DIR "/muxctl",
               {"compose", "127.0.0.1", QString::fromStdString(sim.port()), "1", "operator",
                QString::fromStdString(planFile.string()), "--data", QString::fromStdString(dataRoot.string()),
                "--tick-ms", "20", "--settle-ms", "5", "--yes", "--json"});
  ASSERT_TRUE(muxctl.waitForFinished(60000));
  ASSERT_EQ(muxctl.exitCode(), 0) << muxctl.readAllStandardError().toStdString();
  const auto out = nlohmann::json::parse(muxctl.readAllStandardOutput().toStdString(), nullptr, false);
  ASSERT_TRUE(out.is_object());
  const fs::path terminalArchive = out["archive"].get<std::string>();
  ASSERT_NE(terminalArchive, windowArchive);  // never written into the same folder
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(windowArchive / "Data_Out")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> terminalNames;
  for (const auto& e : fs::directory_iterator(terminalArchive / "Data_Out"))
    terminalNames.push_back(e.path().filename().string());
  std::sort(terminalNames.begin(), terminalNames.end());
  EXPECT_EQ(terminalNames, names);
  EXPECT_EQ(names.size(), 10u);
  for (const auto& name : names)
    EXPECT_EQ(readFile(terminalArchive / "Data_Out" / name), readFile(windowArchive / "Data_Out" / name)) << name;
  EXPECT_EQ(readFile(terminalArchive / "OutputModel.json"), readFile(windowArchive / "OutputModel.json"));
}

// The plan twice: first leaving out an audio and a teletext stream, then whole.
constexpr const char* kExcluding = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501", "exclude": ["0x0513"]}],
  "FTA": [{"input": 2, "program": "0x0204", "exclude": ["0x0214"]}, {"input": 1, "program": "0x0503"}]}}})";
constexpr const char* kWhole = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501"}],
  "FTA": [{"input": 2, "program": "0x0204"}, {"input": 1, "program": "0x0503"}]}}})";

// Every file of an archive by its path inside it.
std::map<std::string, std::string> archiveFiles(const fs::path& archive) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(archive))
    if (e.is_regular_file()) files[fs::relative(e.path(), archive).string()] = readFile(e.path());
  return files;
}

// Scan, compose with exclusions, compose again without (the window: remove the programs and add
// them again), program: the window and muxctl over the same scan leave the same archive, and
// neither leaves out what the second composition keeps.
TEST_F(GuiCompose, ARecompositionStartsFromTheScanInTheWindowAndInTheTerminal) {
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json")});
  ASSERT_TRUE(sim.running());
  const fs::path dataRoot = world.path("muxdesk").toStdString();
  fs::path windowArchive;
  {
    auto window = openWindow(sim, dataRoot);
    ASSERT_NE(window, nullptr) << "the window did not connect";
    ASSERT_NO_FATAL_FAILURE(test::scanInputsOneAndTwo(*window));
    SelectionPanel* panel = window->selectionPanel();
    OutputPanel* output = window->outputPanel();

    // Compose, estimate, build and write (the module is programmed, Continue).
    const auto composeAndWrite = [&](const char* planText) {
      ASSERT_NO_FATAL_FAILURE(test::composeEstimateAndBuild(*window, planText));
      QTest::mouseClick(output->writeButton(), Qt::LeftButton);
      ASSERT_TRUE(window->lastWrite().has_value());
      ASSERT_EQ(window->lastWrite()->status, output::WriteStatus::Written);
      ASSERT_TRUE(window->lastProgramming().has_value());
      EXPECT_EQ(window->lastProgramming()->outcome, output::ProgrammingOutcome::Ready);
      windowArchive = window->lastWrite()->archive;
    };
    ASSERT_NO_FATAL_FAILURE(composeAndWrite(kExcluding));

    // Back to the selection: every program out of its group, by the panel's own remove button.
    window->findChild<QAction*>("N5")->trigger();
    ASSERT_TRUE(panel->isVisible());
    for (int group : {output::kCa1, output::kFta}) {
      panel->selectPage(group);
      TreeViewPins* tree = panel->groupTree(group);
      ASSERT_GT(tree->topLevelItemCount(), 0) << group;
      tree->setFocus();
      for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setSelected(true);
      ASSERT_TRUE(panel->removeButton()->isEnabled()) << group;
      QTest::mouseClick(panel->removeButton(), Qt::LeftButton);
      EXPECT_EQ(tree->topLevelItemCount(), 0) << group;
    }
    EXPECT_EQ(panel->programCountText()->text(), "0");
    ASSERT_NO_FATAL_FAILURE(composeAndWrite(kWhole));
  }

  // The terminal over the same scan: the same two compositions, then the programming.
  const auto compose = [&](const char* planText, QStringList extra) {
    const fs::path planFile = fs::path(world.path("recompose.json").toStdString());
    std::ofstream(planFile) << planText;
    QProcess muxctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MUXCTL_PASSWORD", "orv");
    muxctl.setProcessEnvironment(env);
    muxctl.start(ORV_BIN_DIR "/muxctl",
                 QStringList{"compose", "127.0.0.1", QString::fromStdString(sim.port()), "1", "operator",
                             QString::fromStdString(planFile.string()), "--data", QString::fromStdString(dataRoot.string()),
                             "--tick-ms", "20", "--settle-ms", "5", "--yes", "--json"} +
                     extra);
    EXPECT_TRUE(muxctl.waitForFinished(60000));
    EXPECT_EQ(muxctl.exitCode(), 0) << muxctl.readAllStandardError().toStdString();
    const auto out = nlohmann::json::parse(muxctl.readAllStandardOutput().toStdString(), nullptr, false);
    return out.is_object() && out.contains("archive") ? fs::path(out["archive"].get<std::string>()) : fs::path();
  };
  ASSERT_FALSE(compose(kExcluding, {}).empty());
  const fs::path terminalArchive = compose(kWhole, {"--program"});
  ASSERT_FALSE(terminalArchive.empty());

  const auto windowFiles = archiveFiles(windowArchive), terminalFiles = archiveFiles(terminalArchive);
  std::vector<std::string> names, terminalNames;
  for (const auto& [name, bytes] : windowFiles) names.push_back(name);
  for (const auto& [name, bytes] : terminalFiles) terminalNames.push_back(name);
  EXPECT_EQ(terminalNames, names);
  for (const auto& [name, bytes] : windowFiles) {
    if (terminalFiles.count(name)) {
      EXPECT_EQ(terminalFiles.at(name), bytes) << name;
    }
  }
  // What the second composition keeps is in the output: both streams the first left out.
  const auto model = nlohmann::json::parse(windowFiles.at("OutputModel.json"));
  std::set<std::pair<int, std::string>> streams;
  for (const auto& r : model.at("rows"))
    for (const auto& st : r.at("streams")) streams.insert({r.at("input").get<int>(), st.at("pidIn").get<std::string>()});
  EXPECT_TRUE(streams.count({0, "0x0513"}));
  EXPECT_TRUE(streams.count({1, "0x0214"}));
}

}  // namespace
}  // namespace orv
