// Setbench's program entry: interface language, the other operator utilities, one copy only, then
// the device-ready window, which brings up the main window, and the event loop.
#include <cstring>

#include <QCoreApplication>

#include "frame/debug_output.h"
#include "frame/startup.h"
#include "frame/wait.h"
#include "muxdesk/connect_dialog.h"
#include "muxdesk/desk_application.h"
#include "muxdesk/qt_utility_platform.h"
#include "orv_version.h"
#include "platform/secret.h"
#include "platform/app_window.h"
#include "setbench/ui/device_ready.h"

#ifndef SETBENCH_BUILD
#define SETBENCH_BUILD "1"
#endif

int main(int argc, char** argv) {
  using namespace orv;
  // The password comes on the command line or through the connect dialog and is kept for the
  // whole session: no core file and no other process of the user may read it.
  protectProcessSecrets();
  if (versionRequested(argc, argv)) return printVersion("setbench");
  DeskApplication app(argc, argv, Program::Setbench);

  const std::string programFolder = QCoreApplication::applicationDirPath().toStdString() + "/";
  const ClientIniLocation ini = locateClientIni(programFolder);
  const UiLanguage language = readUiLanguage(ini.path);
  debugOutput(Program::Setbench, ini.loweredFolder);
  debugOutput(Program::Setbench, std::to_string(ini.utilPosition));
  debugOutput(Program::Setbench, ini.prefix);
  debugOutput(Program::Setbench, ini.path.string());
  debugOutput(Program::Setbench, language == UiLanguage::English ? "EN" : "RU");

  QtUtilityPlatform platform;
  if (coordinateUtilities(Program::Setbench, language, platform) == StartupDecision::Exit) return 0;

  QCoreApplication::setApplicationName(QString::fromUtf8(kSetbenchIdentity.windowTitle));
  setEventPump([] { QCoreApplication::processEvents(); });

  SetbenchStart start;
  start.commandLine.args.assign(argv, argv + argc);
  // The process list shows the arguments for as long as the program runs; the password is kept
  // in the start record only.
  if (argc > 5) wipeSecret(argv[5], std::strlen(argv[5]));
  if (asksForConnection(argc)) {
    auto settings = connectionSettings(Program::Setbench);
    auto asked = askConnection(Program::Setbench, language, argv[0], *settings);
    if (!asked) return 0;
    start.commandLine = std::move(*asked);
  }
  start.language = language;
  start.dataRoot = dataRoot(Program::Setbench, programFolder);
  start.build = SETBENCH_BUILD;

  int code = 0;
  try {
    TDeviceReady ready(std::move(start));
    AppWindowServer presence(
        kSetbenchIdentity.windowTitle, [&ready] { ready.closeAll(); },
        [&ready] {
          debugOutput(Program::Setbench, "activate request: window restored and brought to front");
          ready.restore();
        });
    ready.show();
    code = app.exec();
  } catch (...) {
    app.handleException(std::current_exception());
  }
  return code;
}
