#pragma once
// What a window would have shown, recorded for tests: the message panel, the status line and
// the session's effects on the main window.
#include <string>
#include <vector>

#include "frame/report.h"
#include "frame/session.h"

namespace orv::testing {

struct Shown {
  std::string title, text;
  MessageKind kind;
};

class RecordingOperator : public OperatorPort {
 public:
  std::vector<Shown> shown;
  std::vector<std::string> status;
  void showMessage(const std::string& title, const std::string& text, MessageKind kind) override {
    shown.push_back({title, text, kind});
  }
  void setStatus(const std::string& text) override { status.push_back(text); }
  // Whether any message shown so far contains `part`.
  bool saw(const std::string& part) const {
    for (const auto& s : shown)
      if (s.text.find(part) != std::string::npos) return true;
    return false;
  }
};

class RecordingSessionView : public MuxdeskSessionView {
 public:
  int unconnected = 0, previousScan = 0, connected = 0, closed = 0;
  std::string cannotConnect;
  void showUnconnected() override { ++unconnected; }
  void enablePreviousScan() override { ++previousScan; }
  void showCannotConnect(const std::string& text) override { cannotConnect = text; }
  void enterConnectedState() override { ++connected; }
  void closeMainWindow() override { ++closed; }
};

}  // namespace orv::testing
