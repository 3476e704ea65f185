/*
 * Shows each report through the operator port when one is set and logs errors and warnings; in
 * Muxdesk an error sets the abort flag, other kinds clear it.
 */
#include "frame/report.h"

namespace orv {

void Reporter::reportMessage(const std::string& title, const std::string& text, MessageKind kind) {
  if (catalogue_.program() == Program::Muxdesk) {
    if (kind == MessageKind::Error) {
      abort_ = true;
      if (port_) port_->onErrorReported();
    } else {
      abort_ = false;
    }
  }
  if (kind != MessageKind::Information) log_.writeLog("\r\n!!!" + text);
  if (port_) port_->showMessage(title, text, kind);
}

void Reporter::setStatus(const std::string& text) {
  if (port_) port_->setStatus(text);
}

}  // namespace orv
