// A stand-in for the chassis' factory-settings utility, a program outside this system: it holds
// the name "factory_set" and answers as the window "Factory set", which is all that Muxdesk and
// Setbench look for at start-up. A close request ends it.
#include <QApplication>
#include <QLabel>
#include <cstdio>

#include "frame/startup.h"
#include "orv_version.h"
#include "platform/app_window.h"
#include "platform/named_mutex.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (versionRequested(argc, argv)) return printVersion("factory-set");
  QApplication app(argc, argv);
  namedMutexIsNew(kFactorySetIdentity.mutexName);
  QCoreApplication::setApplicationName(QString::fromUtf8(kFactorySetIdentity.windowTitle));

  QLabel window(QStringLiteral("Factory settings"));
  window.setObjectName("FactorySet");
  window.setWindowTitle(QString::fromUtf8(kFactorySetIdentity.windowTitle));
  window.resize(300, 80);
  AppWindowServer presence(
      kFactorySetIdentity.windowTitle, [&window] { window.close(); },
      [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
      });
  if (!presence.listening()) {
    std::fprintf(stderr, "factory-set: cannot serve the window title\n");
    return 1;
  }
  window.show();
  // Tests wait for this line before they start the other programs.
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
