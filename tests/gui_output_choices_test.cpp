// What the operator chooses around the composition, in the real window against chassis-sim: the
// program dropped first on overflow (chosen after the build, forgotten by the next build and by
// a new scan), "Build tables" refusing with the reason while the estimate is missing or running,
// closing the selection panel during an estimate, the warning panel moved by its title, text and
// body and gone with a collapsed node, the OTA linkage PID typed after an OTA service moved to
// FTA, and the captions the output panels show. The module's word tables are read back through
// the simulator's control channel: table 2 word 0 is the exclusion key the module holds.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "frame/wait.h"
#include "muxdesk/form_asi.h"
#include "muxdesk/message_panel.h"
#include "muxdesk/output_panels.h"
#include "muxdesk/selection_panel.h"
#include "muxdesk/tree_view_pins.h"
#include "output/plan.h"
#include "psi/hex4.h"
#include "tests/gui_application.h"
#include "tests/gui_muxdesk.h"
#include "tests/sim_process.h"

namespace orv {
namespace {

using test::ChassisSim;
using test::PrivateWorld;
using test::pumpUntil;

DeskApplication& application() { return test::offscreenApplication("gui_output_choices_test", false); }

// Input 1 plays compose-mix: 0x0501 (video 0x0511, the highest bitrate of the three), 0x0504
// (video 0x0541), 0x0503 (a radio without video).
constexpr const char* kPlan = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501"}, {"input": 1, "program": "0x0504"}],
  "FTA": [{"input": 1, "program": "0x0503"}]}}})";
constexpr const char* kChosenKey = "0x0541";  // (input 0 << 13) | 0x0541, the key of 0x0504

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& part) {
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->text(0).contains(part)) return *it;
  return nullptr;
}

// The words the simulator's module holds in a word table, from its control channel.
std::vector<std::uint16_t> tableWords(ChassisSim& sim, int slot, int table, int first, int count) {
  const std::string answer = sim.control("table " + std::to_string(slot) + " " + std::to_string(table) + " " +
                                         std::to_string(first) + " " + std::to_string(count));
  std::istringstream in(answer);
  std::string word;
  in >> word;
  if (word != "ok") {
    ADD_FAILURE() << "table query: " << answer;
    return {};
  }
  std::vector<std::uint16_t> words;
  while (in >> word) words.push_back(static_cast<std::uint16_t>(std::stoul(word, nullptr, 16)));
  return words;
}

struct Seen {
  std::string title;
  std::string text;
};

void expectDefaultExclusion(ChassisSim& sim, const TForm_ASI& window, const std::vector<Seen>& seen);

class GuiOutputChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    qputenv("XDG_CONFIG_HOME", world.path("config").toUtf8());
  }
  void TearDown() override { setEventPump([] { QCoreApplication::processEvents(); }); }

  // A window on slot 1, connected, with short waits; every message panel is recorded, then
  // answered with Confirm, Continue or its close button.
  std::unique_ptr<TForm_ASI> openWindow(ChassisSim& sim, UiLanguage language = UiLanguage::English) {
    MuxdeskStart start;
    start.commandLine.args = {"muxdesk", "127.0.0.1", sim.port(), "1", "operator", "orv"};
    start.dataRoot = world.path(language == UiLanguage::English ? "muxdesk-en" : "muxdesk-ru").toStdString();
    start.language = language;
    auto window = std::make_unique<TForm_ASI>(start);
    if (window->create() != TForm_ASI::Outcome::Connected) return nullptr;
    window->show();
    test::shortenWaits(*window);
    TForm_ASI* w = window.get();
    setEventPump([this, w] {
      QCoreApplication::processEvents();
      if (w->messagePanel()->isVisible())
        seen.push_back({w->messagePanel()->titleText().toStdString(), w->messagePanel()->messageText().toStdString()});
      test::answerMessagePanel(*w);
    });
    return window;
  }

  // The selection panel with the plan applied.
  static void compose(TForm_ASI& window, const char* plan) {
    window.findChild<QAction*>("N5")->trigger();
    ASSERT_TRUE(window.selectionPanel()->isVisible());
    std::string error;
    const auto parsed = output::parsePlan(plan, error);
    ASSERT_TRUE(parsed) << error;
    const output::PlanResult applied = output::applyPlan(*parsed, *window.composition());
    ASSERT_TRUE(applied.applied) << applied.refusal;
  }

  // The estimate until "Build tables" is active (state 0), then the build; the output panel shows.
  static void estimateAndBuild(TForm_ASI& window) {
    SelectionPanel* panel = window.selectionPanel();
    QTest::mouseClick(panel->estimateButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return panel->buildButton()->property("state").toInt() == 0; }));
    QTest::mouseClick(panel->buildButton(), Qt::LeftButton);
    ASSERT_TRUE(window.outputPanel()->isVisible());
  }

  // The exclusion list of the output panel opened and the program of `key` chosen.
  static void chooseExclusion(TForm_ASI& window, const char* key) {
    auto* box = window.outputPanel()->findChild<QComboBox*>("ComboBox3");
    ASSERT_NE(box, nullptr) << "the exclusion choice is not on the output panel";
    box->showPopup();
    box->hidePopup();
    const int index = box->findData(QString::fromLatin1(key));
    ASSERT_GE(index, 0);
    emit box->activated(index);
  }

  // "Write tables" with no exclusion program chosen: the written archive, message 152 naming the
  // highest-bitrate program, and that program's key held as table 2 word 0.
  void writeWithoutChoice(ChassisSim& sim, TForm_ASI& window) {
    seen.clear();
    QTest::mouseClick(window.outputPanel()->writeButton(), Qt::LeftButton);
    ASSERT_TRUE(window.lastWrite().has_value());
    ASSERT_EQ(window.lastWrite()->status, output::WriteStatus::Written);
    expectDefaultExclusion(sim, window, seen);
  }

  // A window on slot 1 of the composition chassis with inputs 1 and 2 scanned.
  std::unique_ptr<TForm_ASI> scannedWindow(ChassisSim& sim, UiLanguage language = UiLanguage::English) {
    EXPECT_TRUE(sim.running());
    auto window = openWindow(sim, language);
    if (!window) return nullptr;
    test::scanInputsOneAndTwo(*window);
    if (::testing::Test::HasFatalFailure()) return nullptr;
    return window;
  }

  bool sawMessage(const std::string& part) const {
    return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.text.find(part) != std::string::npos; });
  }

  PrivateWorld world;
  std::vector<Seen> seen;
};

// The message 152 and the module's key after a build without a choice: the default is the
// highest-bitrate program, named in the message and held as table 2 word 0.
void expectDefaultExclusion(ChassisSim& sim, const TForm_ASI& window, const std::vector<Seen>& seen) {
  ASSERT_TRUE(window.lastProgramming().has_value());
  const output::OutputModel& model = window.builtOutput()->model;
  const auto top = model.highestBitrateRow();
  ASSERT_TRUE(top.has_value());
  const std::string name = model.rows[*top].serviceName;
  const auto announced = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) {
    return s.text.find("No selected program") != std::string::npos && s.text.find(name) != std::string::npos;
  });
  EXPECT_NE(announced, seen.end()) << "no message 152 naming " << name;
  const auto held = tableWords(sim, 1, 2, 0, 1);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(psi::hex4(held[0]), psi::hex4(output::exclusionKey(model.rows[*top])));
  EXPECT_NE(psi::hex4(held[0]), kChosenKey);
}

TEST_F(GuiOutputChoices, TheExclusionProgramIsChosenBesideWriteTablesAndTheNextBuildForgetsIt) {
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json"), "--control", "stdin"});
  auto window = scannedWindow(sim);
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(compose(*window, kPlan));
  // The choice is not on the selection panel, which the build hides.
  EXPECT_EQ(window->selectionPanel()->findChild<QComboBox*>("ComboBox3"), nullptr);
  EXPECT_EQ(window->selectionPanel()->findChild<QLabel*>("Label40"), nullptr);
  ASSERT_NO_FATAL_FAILURE(estimateAndBuild(*window));
  OutputPanel* output = window->outputPanel();
  auto* label40 = output->findChild<QLabel*>("Label40");
  ASSERT_NE(label40, nullptr);
  EXPECT_EQ(label40->text(), "Delete program in output stream if bitrate out of");
  ASSERT_NO_FATAL_FAILURE(chooseExclusion(*window, kChosenKey));
  EXPECT_EQ(output->findChild<QComboBox*>("ComboBox3")->count(), 3);
  EXPECT_EQ(window->focusWidget(), output->writeButton()) << "choosing moves the focus to Write tables";

  // Back to the selection, the chosen program out, a new estimate and build, and the write.
  QTest::mouseClick(output->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
  SelectionPanel* panel = window->selectionPanel();
  ASSERT_TRUE(panel->isVisible());
  TreeViewPins* ca1 = panel->groupTree(output::kCa1);
  QTreeWidgetItem* privateMix = findItem(ca1, "Private Mix");
  ASSERT_NE(privateMix, nullptr);
  privateMix->setSelected(true);
  QTest::mouseClick(panel->removeButton(), Qt::LeftButton);
  ASSERT_EQ(ca1->topLevelItemCount(), 1);
  ASSERT_NO_FATAL_FAILURE(estimateAndBuild(*window));
  EXPECT_EQ(output->findChild<QComboBox*>("ComboBox3")->currentIndex(), -1) << "the build forgot the choice";
  ASSERT_NO_FATAL_FAILURE(writeWithoutChoice(sim, *window));
}

TEST_F(GuiOutputChoices, ANewScanForgetsTheExclusionProgramAndContinueTheChosenOutputProgram) {
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json"), "--control", "stdin"});
  auto window = scannedWindow(sim);
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(compose(*window, kPlan));
  ASSERT_NO_FATAL_FAILURE(estimateAndBuild(*window));
  OutputPanel* output = window->outputPanel();
  output->programs()->setCurrentRow(2);
  ASSERT_EQ(output->chosenRow(), 2);
  ASSERT_NO_FATAL_FAILURE(chooseExclusion(*window, kChosenKey));
  seen.clear();
  QTest::mouseClick(output->writeButton(), Qt::LeftButton);
  ASSERT_TRUE(window->lastProgramming().has_value());
  ASSERT_EQ(window->lastProgramming()->answer, output::FinishAnswer::Continue);
  EXPECT_FALSE(sawMessage("No selected program"));
  EXPECT_EQ(tableWords(sim, 1, 2, 0, 1), std::vector<std::uint16_t>{0x0541}) << "the operator's choice is held";
  // Continue forgets the program chosen in the output panel.
  EXPECT_EQ(output->chosenRow(), -1);

  // A new scan, the same composition: no choice survives it.
  ASSERT_NO_FATAL_FAILURE(test::scanInputsOneAndTwo(*window));
  ASSERT_NO_FATAL_FAILURE(compose(*window, kPlan));
  ASSERT_NO_FATAL_FAILURE(estimateAndBuild(*window));
  EXPECT_EQ(output->programs()->currentRow(), 0) << "the new output starts at its first program";
  ASSERT_NO_FATAL_FAILURE(writeWithoutChoice(sim, *window));
}

TEST_F(GuiOutputChoices, BuildTablesSaysWhyItCannotRunAndClosingThePanelStopsTheEstimate) {
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json")});
  auto window = scannedWindow(sim);
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(compose(*window, kPlan));
  SelectionPanel* panel = window->selectionPanel();
  ASSERT_NE(panel->buildButton()->property("state").toInt(), 0);

  // No estimate yet: message 156.
  seen.clear();
  QTest::mouseClick(panel->buildButton(), Qt::LeftButton);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Output stream valuation ");
  EXPECT_EQ(seen[0].text, "Output stream valuation not make");
  EXPECT_FALSE(window->outputPanel()->isVisible());

  // An estimate under way (a tick every 2 s: far from the eleventh): message 155.
  window->setEstimateTiming(2000, 5);
  QTest::mouseClick(panel->estimateButton(), Qt::LeftButton);
  ASSERT_TRUE(window->bitrateEstimate()->running());
  seen.clear();
  QTest::mouseClick(panel->buildButton(), Qt::LeftButton);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Output stream valuation ");
  EXPECT_EQ(seen[0].text, "Output stream valuation not ended");
  EXPECT_FALSE(window->outputPanel()->isVisible());
  ASSERT_TRUE(window->bitrateEstimate()->running());

  // The panel's close button stays usable and stops the estimate with message 87.
  ASSERT_TRUE(panel->closeButton()->isEnabled());
  QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(window->bitrateEstimate()->running());
  EXPECT_FALSE(window->findChild<QTimer*>("Timer1")->isActive());
  EXPECT_EQ(window->statusPanelText(4), "User abort...");
}

TEST_F(GuiOutputChoices, TheWarningPanelMovesByTitleTextAndBodyAndGoesWithACollapsedNode) {
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json")});
  auto window = scannedWindow(sim);
  ASSERT_TRUE(window);
  window->findChild<QAction*>("N5")->trigger();
  TreeViewPins* tree = window->treeViewPins();
  // A shared-stream warning of input 2, opened from its leaf's label.
  QTreeWidgetItem* leaf = findItem(tree, "CAUTION!!!");
  ASSERT_NE(leaf, nullptr);
  QTreeWidgetItem* program = leaf->parent();
  program->setExpanded(true);
  tree->scrollToItem(leaf);
  const QRect rect = tree->visualItemRect(leaf);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
  QFrame* panel12 = window->selectionPanel()->findChild<QFrame*>("Panel12");
  ASSERT_NE(panel12, nullptr);
  ASSERT_TRUE(panel12->isVisible());

  const struct {
    const char* handle;
    QPoint by;
  } drags[] = {{"StaticText32", {30, 20}}, {"WarningText", {-25, 10}}, {"Panel12", {12, -18}}};
  for (const auto& d : drags) {
    auto* handle = panel12->objectName() == d.handle ? panel12 : panel12->findChild<QWidget*>(d.handle);
    ASSERT_NE(handle, nullptr) << d.handle;
    // The body: a point of the frame's margin, where no child lies.
    const QPoint at = handle == panel12 ? QPoint(3, panel12->height() / 2) : QPoint(5, 5);
    if (handle == panel12) {
      ASSERT_EQ(panel12->childAt(at), nullptr);
    }
    const QPoint before = panel12->pos();
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + d.by), QPointF(handle->mapToGlobal(at) + d.by), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at + d.by);
    EXPECT_EQ(panel12->pos(), before + d.by) << d.handle;
  }

  // Collapsing the program's node takes the panel away.
  tree->setCurrentItem(program);
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Left);
  ASSERT_FALSE(program->isExpanded());
  EXPECT_FALSE(panel12->isVisible());
}

TEST_F(GuiOutputChoices, AnOtaServiceMovedToFtaOpensTheLinkagePanelWhosePidTheModuleHolds) {
  ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json"), "--control", "stdin"});
  auto window = scannedWindow(sim);
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(
      compose(*window, R"({"compose": {"groups": {"CA1": [{"input": 1, "program": "0x0501"}]}}})"));
  SelectionPanel* panel = window->selectionPanel();
  auto* panel43 = panel->findChild<QFrame*>("Panel43");
  ASSERT_NE(panel43, nullptr);
  EXPECT_FALSE(panel43->isVisible());

  // The OTA service into CA1: it goes to FTA, and the linkage panel shows.
  TreeViewPins* tree = window->treeViewPins();
  QTreeWidgetItem* ota = findItem(tree, "OTA_Stream");
  ASSERT_NE(ota, nullptr);
  tree->scrollToItem(ota);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(ota).center());
  ASSERT_TRUE(panel->addButton()->isEnabled());
  seen.clear();
  QTest::mouseClick(panel->addButton(), Qt::LeftButton);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Warning!!!");
  EXPECT_TRUE(panel43->isVisible());
  TreeViewPins* fta = panel->groupTree(output::kFta);
  ASSERT_EQ(fta->topLevelItemCount(), 1);
  // Its OTA line says what it is (its stream, a PES on 0x015B, keeps its own line).
  QStringList lines;
  for (int c = 0; c < fta->topLevelItem(0)->childCount(); ++c) lines.push_back(fta->topLevelItem(0)->child(c)->text(0));
  EXPECT_EQ(lines.filter("OTA").join("|"), "OTA stream service") << lines.join("|").toStdString();

  auto* caption = panel43->findChild<QLabel*>();
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), "advanced link to OTA linkage descriptor");
  auto* field = panel43->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "0x015C");
  // Texts that are no PID are refused with a message and change nothing.
  const char* refused[] = {"0x1FFF", "0x2000", "015C", "0x01G0", ""};
  for (const char* text : refused) {
    seen.clear();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(seen.size(), 1u) << text;
    EXPECT_EQ(field->text(), "0x015C") << text;
  }
  field->selectAll();
  QTest::keyClicks(field, "0x0160");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->text(), "0x0160");

  ASSERT_NO_FATAL_FAILURE(estimateAndBuild(*window));
  QTest::mouseClick(window->outputPanel()->writeButton(), Qt::LeftButton);
  ASSERT_TRUE(window->lastProgramming().has_value());
  ASSERT_EQ(window->lastProgramming()->outcome, output::ProgrammingOutcome::Ready);
  // The module's flash copy of the PID arrays: input 1's 0x0160 goes out on 0x0160, and the
  // default 0x015C is nowhere.
  const auto in = tableWords(sim, 1, 0, 0, 32);
  const auto out = tableWords(sim, 1, 1, 0, 32);
  ASSERT_EQ(in.size(), 32u);
  ASSERT_EQ(out.size(), 32u);
  const auto at = std::find(in.begin(), in.end(), 0x0160);
  ASSERT_NE(at, in.end());
  EXPECT_EQ(out[static_cast<std::size_t>(at - in.begin())], 0x0160);
  EXPECT_EQ(std::find(in.begin(), in.end(), 0x015C), in.end());
  EXPECT_NE(std::find(in.begin(), in.end(), 0x015B), in.end()) << "the OTA stream itself";
}

// The texts the Parts give, in both languages.
TEST_F(GuiOutputChoices, OutputAndTimeShiftTextsInBothLanguages) {
  const struct {
    UiLanguage language;
    const char* estimateCaption;
    const char* estimateMissing;
    const char* label89;
  } cases[] = {
      {UiLanguage::English, "Output stream valuation ", "Output stream valuation not make",
       "\nTime shift for selected program"},
      {UiLanguage::Russian, "Оценка формируемого потока ", "Не выполнена оценка формируемого потока",
       "Время задержки выбранной программы"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language == UiLanguage::English ? "English" : "Russian");
    seen.clear();
    ChassisSim sim({"--config", QString(ORV_SOURCE_DIR "/tests/fixtures/compose-chassis.json")});
    auto window = scannedWindow(sim, c.language);
    ASSERT_TRUE(window);
    // "Many Streams" carries audio without language descriptors.
    ASSERT_NO_FATAL_FAILURE(compose(*window, R"({"compose": {"groups": {
      "FTA": [{"input": 1, "program": "0x0501"}, {"input": 1, "program": "0x0505"}]}}})"));
    SelectionPanel* panel = window->selectionPanel();
    // The legend of PES streams shows the picture a PES line carries.
    auto* pesLegend = panel->findChild<QLabel*>("Label37Icon");
    ASSERT_NE(pesLegend, nullptr);
    const QImage shown = pesLegend->pixmap().toImage();
    EXPECT_EQ(shown, treeIcon(psi::icon::kIncludedStream).pixmap(16, 16).toImage());
    EXPECT_NE(shown, treeIcon(psi::icon::kExcludedStream).pixmap(16, 16).toImage());

    seen.clear();
    QTest::mouseClick(panel->buildButton(), Qt::LeftButton);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, c.estimateCaption);
    EXPECT_EQ(seen[0].text, c.estimateMissing);

    ASSERT_NO_FATAL_FAILURE(estimateAndBuild(*window));
    OutputPanel* output = window->outputPanel();
    auto* delivery = output->findChild<QGroupBox*>("GroupBox3");
    ASSERT_NE(delivery, nullptr);
    EXPECT_EQ(delivery->title(), "Система доставки(Тип Cable)");
    auto* label56 = output->findChild<QLabel*>("Label56");
    auto* label57 = output->findChild<QLabel*>("Label57");
    const struct {
      const char* program;
      bool languages;
    } rows[] = {{"PCR On Video", true}, {"Many Streams", false}};
    for (const auto& r : rows) {
      const auto items = output->programs()->findItems(r.program, Qt::MatchExactly);
      ASSERT_EQ(items.size(), 1) << r.program;
      output->programs()->setCurrentItem(items[0]);
      EXPECT_EQ(label56->isVisible(), r.languages) << r.program;
      EXPECT_EQ(label57->isVisible(), !r.languages) << r.program;
      EXPECT_EQ(output->languages()->count() > 0, r.languages) << r.program;
    }
    auto* label89 = output->findChild<QLabel*>("Label89");
    ASSERT_NE(label89, nullptr);
    EXPECT_EQ(label89->text(), c.label89);

    // The time-shift panel speaks as the Part gives it, in either language.
    auto* panel3 = window->findChild<QWidget*>("Panel3");
    ASSERT_NE(panel3, nullptr);
    std::set<QString> texts;
    for (auto* label : panel3->findChildren<QLabel*>())
      if (!label->text().isEmpty() && label->objectName() != "StaticText35") texts.insert(label->text());
    for (auto* button : panel3->findChildren<QAbstractButton*>())
      if (!button->objectName().startsWith("SpeedButton") || button->objectName() == "SpeedButton7" ||
          button->objectName() == "SpeedButton8")
        texts.insert(button->text());
    EXPECT_EQ(texts, (std::set<QString>{"Временной сдвиг программы", "Каналы сдвига", "Время  сдвига",
                                        "Максимально возможное время сдвига", "Добавить в поток", "Отменить", ""}));
    setEventPump([] { QCoreApplication::processEvents(); });
  }
}

}  // namespace
}  // namespace orv
