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
#include "muxdesk/message_panel.h"
#include "muxdesk/tree_view_pins.h"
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
  return window.lastScanOutcome() == ScanWorkflow::Outcome::Completed ? 0 : 1;
}
