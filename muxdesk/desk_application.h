#pragma once
// The application object of Muxdesk and Setbench: the one place where an exception that escaped
// a handler is caught, shown and (Muxdesk) logged, so the event loop goes on.
#include <QApplication>
#include <exception>
#include <functional>
#include <string>

#include "frame/event_log.h"
#include "frame/message_catalogue.h"

namespace orv {

class DeskApplication : public QApplication {
 public:
  DeskApplication(int& argc, char** argv, Program program);

  bool notify(QObject* receiver, QEvent* event) override;

  // Muxdesk logs what escaped into its report log and closes the log.
  void setExceptionLog(EventLog* log) { exceptionLog_ = log; }
  // How the exception is shown; a message box unless a test records it.
  void setExceptionDisplay(std::function<void(const std::string&)> display) { display_ = std::move(display); }

  // The handler itself, also used around the creation of the forms.
  void handleException(std::exception_ptr error);

 private:
  Program program_;
  EventLog* exceptionLog_ = nullptr;
  std::function<void(const std::string&)> display_;
};

}  // namespace orv
