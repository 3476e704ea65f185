#pragma once
// The connection dialog of Muxdesk and Setbench. The chassis' launcher starts them with the
// command line HOST PORT SLOT USER [PASSWORD]; started from the desktop menu they have none, so
// they ask for the same five texts, remember all but the password for the next start, and go on
// exactly as if the texts had come on the command line.
#include <QDialog>
#include <QSettings>
#include <memory>
#include <optional>
#include <string>

#include "frame/message_catalogue.h"
#include "frame/startup.h"

class QLineEdit;
class QPushButton;

namespace orv {

// A program started with no arguments at all asks for its connection; with one to three it keeps
// its "bad command line" path, with four or more it starts as it always did.
inline bool asksForConnection(int argc) { return argc == 1; }

class ConnectDialog : public QDialog {
 public:
  // The fields start with what `settings` remembers of the last connection; the password empty.
  ConnectDialog(Program program, UiLanguage language, QSettings& settings, QWidget* parent = nullptr);

  // Host, port, slot and user are all given, the port is 1 to 65535 and the slot a number.
  bool complete() const;
  // The command line the launcher would have passed: program path, host, port, slot, user,
  // password.
  CommandLine commandLine(const std::string& programPath) const;
  // Keeps host, port, slot and user for the next start; never the password.
  void remember() const;

 private:
  void updateConnectButton();

  QSettings& settings_;
  QLineEdit* host_;
  QLineEdit* port_;
  QLineEdit* slot_;
  QLineEdit* user_;
  QLineEdit* password_;
  QPushButton* connect_;
};

// The per-user settings the dialog remembers its fields in: the program's own settings file
// (~/.config/Muxdesk.conf or Setbench.conf), group "Connection".
std::unique_ptr<QSettings> connectionSettings(Program program);

// Shows the dialog. "Connect" remembers the fields and returns the command line; "Cancel" or
// closing the dialog returns nothing and the program ends without a trace.
std::optional<CommandLine> askConnection(Program program, UiLanguage language, const std::string& programPath,
                                         QSettings& settings);

}  // namespace orv
