/*
 * Catches any exception that escapes a Qt event handler so the event loop keeps running. The
 * exception is shown and, for Muxdesk only, logged. notify forwards each event to QApplication and
 * passes any throw to handleException, which the form-creation code also calls.
 */
#include "muxdesk/desk_application.h"

#include <QMessageBox>

namespace orv {

DeskApplication::DeskApplication(int& argc, char** argv, Program program) : QApplication(argc, argv), program_(program) {
  // The default display is a modal critical box titled with the application name.
  // setExceptionDisplay replaces it.
  display_ = [](const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.exec();
  };
}

bool DeskApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    handleException(std::current_exception());
    // Returning false reports the event as unhandled, and the loop goes on.
    return false;
  }
}

void DeskApplication::handleException(std::exception_ptr error) {
  std::string text;
  bool known = true;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    known = false;
  }
  // Logging needs both the Muxdesk program and a log from setExceptionLog. Any other program only
  // displays.
  const bool logs = program_ == Program::Muxdesk && exceptionLog_;
  if (known) {
    if (display_) display_(text);
    if (logs) exceptionLog_->writeLog("\r\n!!!Exeption in App" + text);
  } else {
    if (logs) exceptionLog_->writeLog("\r\n!!!Exeption in App...Unknow");
    // An exception not derived from std::exception is displayed with an empty text.
    if (display_) display_(std::string());
  }
  if (logs) exceptionLog_->close();
}

}  // namespace orv
