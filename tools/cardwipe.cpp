// A stand-in for Cardwipe, the chassis' flash-card formatting program, a program outside this
// system. Muxdesk only starts it (from its own folder, nothing waits for it); this one shows a
// window saying what it is, and writes a line to stdout so a test can see it was started.
#include <QApplication>
#include <QLabel>
#include <cstdio>

#include "orv_version.h"

int main(int argc, char** argv) {
  if (orv::versionRequested(argc, argv)) return orv::printVersion("Cardwipe");
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("Cardwipe: flash card formatting (stand-in)"));
  window.setObjectName("Cardwipe");
  window.setWindowTitle(QStringLiteral("Cardwipe"));
  window.setMargin(16);
  window.show();
  std::printf("cardwipe started\n");
  std::fflush(stdout);
  return app.exec();
}
