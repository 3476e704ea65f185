/*
 * Holds the desktop-facing implementations behind the service interfaces: modal message boxes, a
 * modal save dialog, and starting ping. showMessage looks up a message's text in the chosen
 * language and hands it to any presenter, so windows never format message text themselves. The
 * ping launcher tries a terminal program on X11 or Wayland and otherwise falls back to PingWindow.
 */
#include "lanprobe/ui/ports.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

#include "lanprobe/ui/ping_window.h"
#include "lanprobe/ui/ui_text.h"

namespace lanprobe::ui {

MessageAnswer showMessage(MessagePresenter& presenter, QWidget* owner, int id, UiLanguage language,
                          MessageStyle style) {
  return presenter.present(owner, id, text(id, language), style);
}

MessageAnswer BoxMessagePresenter::present(QWidget* owner, int id, const QString& message, MessageStyle style) {
  QMessageBox box(owner);
  // Naming the box after its message id lets a box be found by that id.
  box.setObjectName(QStringLiteral("Message%1").arg(id));
  box.setWindowTitle(QString::fromLatin1(programTitle));
  box.setText(message);
  switch (style) {
    case MessageStyle::error:
      box.setIcon(QMessageBox::Critical);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageStyle::information:
      box.setIcon(QMessageBox::Information);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageStyle::question:
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // No is the default, so pressing Enter on a question counts as a refusal.
      box.setDefaultButton(QMessageBox::No);
      break;
  }
  const int pressed = box.exec();
  // Error and information boxes have only OK, so they always report ok whatever closed them.
  if (style != MessageStyle::question) return MessageAnswer::ok;
  return pressed == QMessageBox::Yes ? MessageAnswer::yes : MessageAnswer::no;
}

QString DialogSaveFileChooser::choose(QWidget* owner, const QString& proposedName, const QString& filter,
                                      const QString& defaultSuffix) {
  // Starts in the current folder and leaves it as it is; Qt asks before overwriting and wants an
  // existing folder, as the original dialog was told to.
  QFileDialog dialog(owner, QString(), QDir::current().filePath(proposedName), filter);
  dialog.setObjectName(QStringLiteral("SaveFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);
  // Cancel, or an accepted dialog with no selected file, both give an empty string, which callers
  // treat as "do nothing".
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

void SystemPingLauncher::ping(QWidget* owner, const QString& address) {
  const QString platform = QGuiApplication::platformName();
  // Other platforms, the offscreen one among them, skip the terminals entirely.
  if (platform == QLatin1String("xcb") || platform == QLatin1String("wayland")) {
    // Each terminal with the option that runs a program given as separate arguments; no shell
    // ever sees the address.
    struct Terminal {
      const char* program;
      const char* runOption;
    };
    static constexpr Terminal terminals[] = {
        {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"}, {"xfce4-terminal", "-x"},
        {"mate-terminal", "-x"},       {"lxterminal", "-e"},     {"xterm", "-e"},
    };
    const QString ping = QStandardPaths::findExecutable(QStringLiteral("ping"));
    // The seven terminals are tried in order, and the first that starts detached wins. Without a
    // ping program every entry is skipped, so the code falls through to PingWindow, which then
    // reports that no ping was found.
    for (const Terminal& t : terminals) {
      const QString path = QStandardPaths::findExecutable(QString::fromLatin1(t.program));
      if (path.isEmpty() || ping.isEmpty()) continue;
      if (QProcess::startDetached(path, {QString::fromLatin1(t.runOption), ping, address})) return;
    }
  }
  // The window is parented to owner and deletes itself when closed, so nothing here keeps the
  // pointer.
  auto* window = new PingWindow(address, owner);
  window->show();
}

}  // namespace lanprobe::ui
