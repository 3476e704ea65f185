// muxdesk-shots: opens Muxdesk's main window on a running chassis server, walks the scan as an
// operator would (scan menu, connect, begin scan) and saves pictures of the window on the way,
// for the documentation. Usage: muxdesk-shots HOST PORT SLOT USER OUTDIR en|ru
// The password comes from MUXCTL_PASSWORD; the data root from MUXDESK_HOME.
#include <QCoreApplication>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/wait.h"
#include "muxdesk/desk_application.h"
#include "muxdesk/form_asi.h"
#include "muxdesk/previous_scan_window.h"
#include "muxdesk/rate_panel.h"
#include <QTreeWidget>
#include "muxdesk/message_panel.h"
#include "muxdesk/output_panels.h"
#include "muxdesk/selection_panel.h"
#include "muxdesk/tree_view_pins.h"
#include "output/plan.h"
#include "scan/station.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 7) {
    std::fputs("usage: muxdesk-shots HOST PORT SLOT USER OUTDIR en|ru\n", stderr);
    return 2;
  }
  DeskApplication app(argc, argv, Program::Muxdesk);
  setEventPump([] { QCoreApplication::processEvents(); });
  const char* password = std::getenv("MUXCTL_PASSWORD");
  const std::string outDir = argv[5];
  const std::string suffix = std::string("-") + argv[6];
  MuxdeskStart start;
  start.language = std::string(argv[6]) == "ru" ? UiLanguage::Russian : UiLanguage::English;
  start.commandLine.args = {"muxdesk", argv[1], argv[2], argv[3], argv[4], password ? password : ""};
  const char* home = std::getenv("MUXDESK_HOME");
  start.dataRoot = home ? home : ".";

  TForm_ASI window(start);
  window.setEstimateTiming(40, 10);
  if (window.create() != TForm_ASI::Outcome::Connected) {
    std::fputs("muxdesk-shots: the window did not connect\n", stderr);
    return 1;
  }
  window.show();
  auto save = [&](const char* name) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const std::string path = outDir + "/" + name + suffix + ".png";
    if (!window.grab().save(QString::fromStdString(path))) std::fprintf(stderr, "muxdesk-shots: cannot write %s\n", path.c_str());
  };
  window.onScanMenu();
  window.onConnect();
  save("muxdesk-connected");
  // Mid-scan pictures; the operator confirms the
  // questions about missing SDTs and closes the completion message.
  bool grabbed = false;
  int pmts = 0;
  std::string lastTable;
  setEventPump([&] {
    QCoreApplication::processEvents();
    // While the second input's programs come in: the eleventh PMT of the scan.
    const std::string& table = window.station().capture.currentTableName();
    if (table != lastTable) {
      lastTable = table;
      if (table.rfind("PMT_", 0) == 0) ++pmts;
    }
    if (!grabbed && pmts == 11) {
      grabbed = true;
      save("muxdesk-scanning");
    }
    MessagePanel* panel = window.messagePanel();
    if (panel->isVisible()) {
      auto* confirm = panel->findChild<QPushButton*>("Button1");
      auto* close = panel->findChild<QPushButton*>("BitBtn2");
      if (confirm && confirm->isVisible())
        confirm->click();
      else if (close)
        close->click();
    }
  });
  window.onStartScan();
  setEventPump([] { QCoreApplication::processEvents(); });
  // The tree with the programs of the second input opened where they carry warnings.
  TreeViewPins* tree = window.treeViewPins();
  if (tree->topLevelItemCount() > 1) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setExpanded(i == 1);
    QTreeWidgetItem* input = tree->topLevelItem(1);
    for (int p = 0; p < input->childCount(); ++p) {
      QTreeWidgetItem* program = input->child(p);
      bool warned = false;
      for (int c = 0; c < program->childCount(); ++c) warned = warned || program->child(c)->text(0).contains('!');
      program->setExpanded(warned && p < 2);
    }
    tree->scrollToItem(input, QAbstractItemView::PositionAtTop);
  }
  save("muxdesk-scanned");
  if (window.lastScanOutcome() != ScanWorkflow::Outcome::Completed) return 1;

  // The composition: a plan through the panel's operations, then the estimate on Timer1 until
  // "Build tables" is allowed.
  window.onBuildMenu();
  std::string error;
  const auto plan = output::parsePlan(R"({"compose": {"groups": {
      "CA1": [{"input": 1, "program": "0x0001"}, {"input": 1, "program": "0x0002"}, {"input": 1, "program": "0x0003"}],
      "CA2": [null, {"input": 1, "program": "0x0004"}],
      "FTA": [{"input": 1, "program": "0x0005"}, {"input": 3, "program": "0x0201"}, {"input": 4, "program": "0x00A1"}]}}})",
                                      error);
  if (!plan || !output::applyPlan(*plan, *window.composition()).applied) {
    std::fputs("muxdesk-shots: the plan was refused\n", stderr);
    return 1;
  }
  SelectionPanel* selection = window.selectionPanel();
  window.composition()->setActivePage(1);
  // The input tree opened at the programs of the third input.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setExpanded(i == 0 || i == 2);
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    for (int p = 0; p < tree->topLevelItem(i)->childCount(); ++p) tree->topLevelItem(i)->child(p)->setExpanded(false);
  tree->scrollToTop();
  QCoreApplication::processEvents();
  selection->estimateButton()->click();
  for (int i = 0; i < 4000 && !selection->buildTablesActive(); ++i) delay(5);
  save("muxdesk-selection");
  setEventPump([&] {
    QCoreApplication::processEvents();
    MessagePanel* panel = window.messagePanel();
    if (panel->isVisible())
      if (auto* confirm = panel->findChild<QPushButton*>("Button1"); confirm && confirm->isVisible()) confirm->click();
  });
  window.onBuildTables();
  if (!window.builtOutput()) return 1;
  window.outputPanel()->hide();
  window.previewPanel()->show();
  window.previewPanel()->raise();
  TreeViewPins* preview = window.previewPanel()->tree();
  for (int i = 0; i < preview->topLevelItemCount(); ++i) preview->topLevelItem(i)->setExpanded(i != 1);
  preview->scrollToTop();
  save("muxdesk-preview");
  window.showOutputParameters();
  window.outputPanel()->chooseRow(3);
  save("muxdesk-output");
  // The time-shift panel for that program (the module has a flash card).
  window.openTimeShift();
  save("muxdesk-timeshift");
  if (auto* panel3 = window.findChild<QWidget*>("Panel3")) panel3->hide();

  // The working-stream rate panel after a measurement, and the previous-scan viewer with the
  // table block the module held at login.
  window.outputPanel()->hide();
  window.onRateMenu();
  window.ratePanel()->measureButton()->click();
  save("muxdesk-rate");
  window.ratePanel()->hide();
  window.onPreviousScanMenu();
  TPreviosScan* viewer = window.previousScan();
  viewer->treeView()->expandAll();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const std::string previous = outDir + "/muxdesk-previous" + suffix + ".png";
  if (!viewer->grab().save(QString::fromStdString(previous)))
    std::fprintf(stderr, "muxdesk-shots: cannot write %s\n", previous.c_str());
  viewer->hide();

  // "Write tables in output stream": the archive, the programming of the module, and the finish
  // panel it ends with (Continue goes back to the connected state).
  window.showOutputParameters();
  bool finished = false;
  setEventPump([&] {
    QCoreApplication::processEvents();
    MessagePanel* panel = window.messagePanel();
    if (!panel->isVisible()) return;
    auto* confirm = panel->findChild<QPushButton*>("Button1");
    auto* carryOn = panel->findChild<QPushButton*>("Button3");
    if (carryOn && carryOn->isVisible() && !finished) {
      finished = true;
      save("muxdesk-finish");
      carryOn->click();
    } else if (confirm && confirm->isVisible()) {
      confirm->click();
    } else if (auto* close = panel->findChild<QPushButton*>("BitBtn2")) {
      close->click();  // the default exclusion program, announced
    }
  });
  window.onWriteTables();
  setEventPump([] { QCoreApplication::processEvents(); });
  return finished ? 0 : 1;
}
