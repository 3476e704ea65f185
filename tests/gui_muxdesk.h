#pragma once
// The operator's side of Muxdesk's window in the GUI tests: answering the message panel and
// scanning the first two inputs from the scan panel.
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

#include "muxdesk/form_asi.h"
#include "muxdesk/message_panel.h"
#include "muxdesk/scan_panel.h"

namespace orv::test {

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

}  // namespace orv::test
