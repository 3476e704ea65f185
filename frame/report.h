#pragma once
// What the operator is told: the message panel (through an operator port the window implements),
// the status line, and the log entries that go with them.
#include <atomic>
#include <string>

#include "frame/event_log.h"
#include "frame/message_catalogue.h"

namespace orv {

enum class MessageKind { Information = 0, Error = 1, Warning = 2 };

// Implemented by the main window (message panel `Panel2`, status panel 4) and by recorders in
// tests. showMessage returns only when the operator has closed the message.
class OperatorPort {
 public:
  virtual ~OperatorPort() = default;
  virtual void showMessage(const std::string& title, const std::string& text, MessageKind kind) = 0;
  virtual void setStatus(const std::string& text) = 0;
  // Muxdesk's window reacts to an error report: the build-tables item off, progress 0, "...".
  virtual void onErrorReported() {}
};

class Reporter {
 public:
  Reporter(EventLog& log, MessageCatalogue catalogue) : log_(log), catalogue_(std::move(catalogue)) {}

  void setOperator(OperatorPort* port) { port_ = port; }
  OperatorPort* operatorPort() const { return port_; }
  EventLog& log() { return log_; }
  const MessageCatalogue& catalogue() const { return catalogue_; }
  std::string message(int n) const { return catalogue_.message(n); }

  // Errors and warnings are logged as "\r\n!!!" + text. In Muxdesk an error also sets the abort
  // flag that long operations poll; any other report clears it.
  void reportMessage(const std::string& title, const std::string& text, MessageKind kind);
  void reportMessage(int titleMessage, int textMessage, MessageKind kind) {
    reportMessage(message(titleMessage), message(textMessage), kind);
  }
  void setStatus(const std::string& text);
  void writeLog(std::string_view entry) { log_.writeLog(entry); }

  std::atomic<bool>& abortFlag() { return abort_; }

 private:
  EventLog& log_;
  MessageCatalogue catalogue_;
  OperatorPort* port_ = nullptr;
  std::atomic<bool> abort_{false};
};

}  // namespace orv
