// Lanprobe: finds the network devices on the local Ethernet segment and looks after their network
// settings over UDP port 9100.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "lanprobe/core/named_mutex.h"
#include "lanprobe/core/probe_network.h"
#include "lanprobe/ui/main_dialog.h"
#include "orv_version.h"

int main(int argc, char** argv) {
  if (orv::versionRequested(argc, argv)) return orv::printVersion("lanprobe");
  // One copy per desktop: a second one ends at once, without a word.
  lanprobe::NamedMutex mutex("Orvlab_Lanprobe");
  if (!mutex.held()) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lanprobe"));
  const QString programName = QFileInfo(QApplication::applicationFilePath()).completeBaseName();
  lanprobe::ui::LayoutSettings settings(programName.isEmpty() ? QStringLiteral("lanprobe") : programName);

  lanprobe::SocketProbeNetwork network;
  lanprobe::ui::BoxMessagePresenter messages;
  lanprobe::ui::DialogSaveFileChooser files;
  lanprobe::ui::SystemPingLauncher ping;
  lanprobe::ui::MainDialog dialog({network, messages, files, ping, settings});

  // LANPROBE_SCREENSHOT=FILE saves a picture of the window once the first refresh is done; for
  // documentation and checking the window without a display. The line on stderr tells how many
  // rows the picture shows.
  if (const char* shot = std::getenv("LANPROBE_SCREENSHOT"); shot != nullptr && *shot != '\0') {
    const QString path = QString::fromLocal8Bit(shot);
    QObject::connect(&dialog, &lanprobe::ui::MainDialog::refreshed, &dialog, [&dialog, path] {
      QTimer::singleShot(200, &dialog, [&dialog, path] {
        if (dialog.grab().save(path))
          std::fprintf(stderr, "lanprobe: window saved to %s with %zu devices listed\n", qPrintable(path),
                       dialog.devices().size());
      });
    }, Qt::SingleShotConnection);
  }

  // The only catch: around the event loop.
  try {
    dialog.exec();
  } catch (...) {
    std::fprintf(stderr, "lanprobe: unexpected failure\n");
    return 1;
  }
  return 0;
}
