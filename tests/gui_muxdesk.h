#pragma once
// The operator's side of Muxdesk's window in the GUI tests: answering the message panel,
// scanning the first two inputs from the scan panel, and composing and building from a plan.
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "muxdesk/form_asi.h"
#include "muxdesk/message_panel.h"
#include "muxdesk/output_panels.h"
#include "muxdesk/scan_panel.h"
#include "muxdesk/selection_panel.h"
#include "output/plan.h"
#include "tests/gui_application.h"

namespace orv::test {

// The window on `slot` of the simulator on 127.0.0.1 with its data under `dataRoot`, connected
// and shown, its polls, estimate and programming waits shortened; nullptr when it did not connect.
inline std::unique_ptr<TForm_ASI> openQuickWindow(const std::string& port, const char* slot,
                                                  const std::filesystem::path& dataRoot) {
  MuxdeskStart start;
  start.commandLine.args = {"muxdesk", "127.0.0.1", port, slot, "operator", "orv"};
  start.dataRoot = dataRoot;
  auto window = std::make_unique<TForm_ASI>(start);
  if (window->create() != TForm_ASI::Outcome::Connected) return nullptr;
  window->show();
  window->setPollIntervalMs(20);
  window->setEstimateTiming(20, 5);
  window->programmingTiming().beforeBlockMs = 5;
  window->programmingTiming().statusPollMs = 20;
  return window;
}

// Yes when the panel asks, Next when it offers to go on, otherwise its close button. `pressing`
// hears which ("confirmed", "continued", "closed") before the click, since a click may go on to
// the next question at once.
inline void answerMessagePanel(TForm_ASI& window, const std::function<void(const char*)>& pressing = {}) {
  MessagePanel* panel = window.messagePanel();
  if (!panel->isVisible()) return;
  auto* yes = panel->findChild<QPushButton*>("Button1");
  auto* next = panel->findChild<QPushButton*>("Button3");
  QPushButton* button = yes->isVisible() ? yes : next->isVisible() ? next : panel->findChild<QPushButton*>("BitBtn2");
  if (pressing) pressing(button == yes ? "confirmed" : button == next ? "continued" : "closed");
  button->click();
}

// The module's waits in milliseconds rather than seconds: input polls, the estimate's ticks, the
// programming's pauses.
inline void shortenWaits(TForm_ASI& window) {
  window.setPollIntervalMs(20);
  window.setEstimateTiming(20, 5);
  window.programmingTiming().beforeBlockMs = 5;
  window.programmingTiming().statusPollMs = 20;
}

// The scan menu, Connect, inputs 1 and 2 chosen, Start; the scan must complete.
inline void scanInputsOneAndTwo(TForm_ASI& window) {
  window.findChild<QAction*>("N3")->trigger();
  ConnectionScanPanel* scan = window.scanPanel();
  QTest::mouseClick(scan->connectButton(), Qt::LeftButton);
  for (int n = 2; n < 4; ++n) QTest::mouseClick(scan->activeBox(n), Qt::LeftButton);
  ASSERT_EQ(window.inputActivity()->chosenMask(), 0x03);
  QTest::mouseClick(scan->startButton(), Qt::LeftButton);
  ASSERT_EQ(window.lastScanOutcome(), ScanWorkflow::Outcome::Completed);
}

// The build item, the plan through the composition's own operations, the estimate until "Build
// tables" is allowed, and "Build tables": the output panel shows the built output.
inline void composeEstimateAndBuild(TForm_ASI& window, const char* planText) {
  window.findChild<QAction*>("N5")->trigger();
  SelectionPanel* selection = window.selectionPanel();
  ASSERT_TRUE(selection->isVisible());
  std::string error;
  const auto plan = output::parsePlan(planText, error);
  ASSERT_TRUE(plan) << error;
  const output::PlanResult applied = output::applyPlan(*plan, *window.composition());
  ASSERT_TRUE(applied.applied) << applied.refusal;
  QTest::mouseClick(selection->estimateButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return selection->buildTablesActive(); }));
  QTest::mouseClick(selection->buildButton(), Qt::LeftButton);
  ASSERT_TRUE(window.outputPanel()->isVisible());
}

}  // namespace orv::test
