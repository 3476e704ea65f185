// Muxdesk's program entry: interface language, the other operator utilities, one copy only, then
// the main window and the event loop.
#include <cstring>

#include <QCoreApplication>
#include <memory>

#include "frame/debug_output.h"
#include "frame/startup.h"
#include "frame/wait.h"
#include "muxdesk/connect_dialog.h"
#include "muxdesk/desk_application.h"
#include "muxdesk/form_asi.h"
#include "muxdesk/qt_utility_platform.h"
#include "orv_version.h"
#include "platform/secret.h"
#include "platform/app_window.h"

int main(int argc, char** argv) {
  using namespace orv;
  // The password comes on the command line or through the connect dialog and is kept for the
  // whole session: no core file and no other process of the user may read it.
  protectProcessSecrets();
  if (versionRequested(argc, argv)) return printVersion("muxdesk");
  DeskApplication app(argc, argv, Program::Muxdesk);

  const std::string programFolder = QCoreApplication::applicationDirPath().toStdString() + "/";
  const ClientIniLocation ini = locateClientIni(programFolder);
  const UiLanguage language = readUiLanguage(ini.path);
  debugOutput(Program::Muxdesk, ini.loweredFolder);
  debugOutput(Program::Muxdesk, std::to_string(ini.utilPosition));
  debugOutput(Program::Muxdesk, ini.prefix);
  debugOutput(Program::Muxdesk, ini.path.string());
  debugOutput(Program::Muxdesk, language == UiLanguage::English ? "EN" : "RU");

  QtUtilityPlatform platform;
  if (coordinateUtilities(Program::Muxdesk, language, platform) == StartupDecision::Exit) return 0;

  QCoreApplication::setApplicationName(QString::fromUtf8(kMuxdeskIdentity.windowTitle));
  setEventPump([] { QCoreApplication::processEvents(); });

  MuxdeskStart start;
  start.commandLine.args.assign(argv, argv + argc);
  // The process list shows the arguments for as long as the program runs; the password is kept
  // in the start record only.
  if (argc > 5) wipeSecret(argv[5], std::strlen(argv[5]));
  if (asksForConnection(argc)) {
    auto settings = connectionSettings(Program::Muxdesk);
    auto asked = askConnection(Program::Muxdesk, language, argv[0], *settings);
    if (!asked) return 0;
    start.commandLine = std::move(*asked);
  }
  start.language = language;
  start.dataRoot = dataRoot(Program::Muxdesk, programFolder);
  start.serviceWord = readServiceWord(ini.path);

  auto window = std::make_unique<TForm_ASI>(std::move(start));
  app.setExceptionLog(&window->eventLog());
  AppWindowServer presence(
      kMuxdeskIdentity.windowTitle,
      [&window] {
        window->link().closingFlag() = true;
        window->closeMainWindow();
      },
      [&window] {
        debugOutput(Program::Muxdesk, "activate request: window restored and brought to front");
        window->showNormal();
        window->raise();
        window->activateWindow();
      });

  try {
    window->create();
  } catch (...) {
    app.handleException(std::current_exception());
  }
  if (window->closeRequested()) return 0;
  window->show();
  const int code = app.exec();
  app.setExceptionLog(nullptr);
  return code;
}
