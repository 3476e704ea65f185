/*
 * Passes the start-up's mutex and window-by-title queries straight to the platform functions.
 * Yes/No questions are asked through a modal warning box, unless ORV_AUTO_ANSWER already holds the
 * answer.
 */
#include "muxdesk/qt_utility_platform.h"

#include <QMessageBox>
#include <cstdlib>
#include <cstring>

#include "platform/app_window.h"
#include "platform/named_mutex.h"

namespace orv {

bool QtUtilityPlatform::namedMutexIsNew(const std::string& name) { return orv::namedMutexIsNew(name); }

bool QtUtilityPlatform::windowExists(const std::string& title) { return appWindowExists(title); }

void QtUtilityPlatform::requestClose(const std::string& title) { requestAppWindowClose(title); }

void QtUtilityPlatform::restoreWindow(const std::string& title) { restoreAppWindow(title); }

bool QtUtilityPlatform::askYesNo(const std::string& caption, const std::string& text) {
  // Only the exact values "yes" and "no" decide; any other non-empty value falls through to the
  // box, as an unset or empty one does.
  if (const char* answer = std::getenv("ORV_AUTO_ANSWER"); answer && *answer) {
    if (std::strcmp(answer, "yes") == 0) return true;
    if (std::strcmp(answer, "no") == 0) return false;
  }
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No);
  // exec blocks until the box closes, and any result but Yes counts as No.
  return box.exec() == QMessageBox::Yes;
}

}  // namespace orv
