#pragma once
// muxctl's side of the workflows: messages to stderr, the operator's answers from the command
// line, and a progress line when stderr is a terminal.
#include <string>

#include "frame/report.h"
#include "frame/session.h"
#include "muxctl/options.h"
#include "scan/scan_workflow.h"

namespace orv::muxctl {

class Terminal : public OperatorPort, public ScanPort, public MuxdeskSessionView {
 public:
  Terminal(OnBadSdt onBadSdt, bool progressLine);

  // OperatorPort
  void showMessage(const std::string& title, const std::string& text, MessageKind kind) override;
  void setStatus(const std::string& text) override;
  // CapturePort / ScanPort
  void setProgressMax(int maximum) override;
  void setProgress(int position) override;
  void advanceProgress(int by) override;
  bool askConfirm(const std::string& title, const std::string& text) override;
  void closeMainWindow() override { windowClosed_ = true; }
  // MuxdeskSessionView
  void showUnconnected() override {}
  void enablePreviousScan() override {}
  void showCannotConnect(const std::string& text) override;
  void enterConnectedState() override {}

  bool windowClosed() const { return windowClosed_; }
  // Clears the progress line before other output.
  void endProgress();
  // One line on stderr, after the progress line is cleared.
  void note(const std::string& text);

 private:
  void drawProgress();

  OnBadSdt onBadSdt_;
  bool progressLine_;
  bool drawn_ = false;
  bool windowClosed_ = false;
  int maximum_ = 0, position_ = 0;
  std::string status_;
  std::string drawnLine_;
};

// A message text for a terminal line: CR LF and tabs become blanks, runs of blanks one blank.
std::string oneLine(const std::string& text);

}  // namespace orv::muxctl
