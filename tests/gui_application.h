#pragma once
// The one application object of a GUI test process, on the offscreen platform. With
// `withEventPump` the waits of the cores pump the window's events, as the programs install it.
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <chrono>
#include <string>

#include "frame/wait.h"
#include "muxdesk/desk_application.h"

namespace orv::test {

inline DeskApplication& offscreenApplication(const char* testName, bool withEventPump) {
  static int argc = 1;
  static std::string name;
  static char* argv[2] = {nullptr, nullptr};
  static DeskApplication* app = nullptr;
  if (!app) {
    name = testName;
    argv[0] = name.data();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new DeskApplication(argc, argv, Program::Muxdesk);
    if (withEventPump) setEventPump([] { QCoreApplication::processEvents(); });
  }
  return *app;
}

// Pumps events until `done` or the bound; false when the bound passed first.
template <class F>
bool pumpUntil(F done, int boundMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

}  // namespace orv::test
