#pragma once
// What the windows ask of the desktop: message boxes, the save dialog, the system's ping. The
// program plugs in the real ones; the window tests plug in recorders.
#include <QString>

#include "lanprobe/core/string_table.h"

class QWidget;

namespace lanprobe::ui {

enum class MessageStyle { error, information, question };
enum class MessageAnswer { ok, yes, no };

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Shows message `id` (its text already in the current language) with the program's name as
  // caption; returns the button pressed. A question offers Yes and No, No the default.
  virtual MessageAnswer present(QWidget* owner, int id, const QString& text, MessageStyle style) = 0;
};

// Loads message `id` in `language` and presents it.
MessageAnswer showMessage(MessagePresenter& presenter, QWidget* owner, int id, UiLanguage language,
                          MessageStyle style);

class SaveFileChooser {
 public:
  virtual ~SaveFileChooser() = default;
  // The file chosen, or empty on Cancel. `filter` is in Qt's form.
  virtual QString choose(QWidget* owner, const QString& proposedName, const QString& filter,
                         const QString& defaultSuffix) = 0;
};

class PingLauncher {
 public:
  virtual ~PingLauncher() = default;
  // Starts the system's ping with the address as its only argument; the result is not awaited.
  virtual void ping(QWidget* owner, const QString& address) = 0;
};

// The real ones.
class BoxMessagePresenter final : public MessagePresenter {
 public:
  MessageAnswer present(QWidget* owner, int id, const QString& text, MessageStyle style) override;
};

class DialogSaveFileChooser final : public SaveFileChooser {
 public:
  QString choose(QWidget* owner, const QString& proposedName, const QString& filter,
                 const QString& defaultSuffix) override;
};

// In a terminal window when the desktop has a terminal program, otherwise in PingWindow.
class SystemPingLauncher final : public PingLauncher {
 public:
  void ping(QWidget* owner, const QString& address) override;
};

}  // namespace lanprobe::ui
