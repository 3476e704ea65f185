/*
 * Asks for a chassis connection when a program starts without a command line, and turns the
 * answers into one. The dialog fills its host, port, slot and user fields from the "Connection"
 * settings group, focuses the first empty field, and keeps Connect enabled only while complete()
 * holds. askConnection runs the dialog modally. On acceptance it stores the fields with remember()
 * and returns a command line made of the program path followed by host, port, slot, user and
 * password. The password is neither read from nor written to the settings.
 */
#include "muxdesk/connect_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "frame/debug_output.h"
#include "muxdesk/ui_text.h"

namespace orv {
namespace {

// Every stored field lives under this group; the constructor and remember() both begin and end it
// around their reads and writes.
constexpr const char* kGroup = "Connection";
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

// The line edit is owned by parent, and its object name (for example EditHost) lets it be found by
// name.
QLineEdit* addField(QFormLayout* form, const QString& caption, const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  form->addRow(caption, edit);
  return edit;
}

}  // namespace

ConnectDialog::ConnectDialog(Program program, UiLanguage language, QSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setObjectName("ConnectDialog");
  const bool muxdesk = program == Program::Muxdesk;
  setWindowTitle(muxdesk ? text2(language, "Muxdesk: подключение к шасси", "Muxdesk: connect to the chassis")
                         : text2(language, "Setbench: подключение к шасси", "Setbench: connect to the chassis"));

  auto* form = new QFormLayout;
  host_ = addField(form, text2(language, "Сервер:", "Server:"), "EditHost", this);
  port_ = addField(form, text2(language, "Порт:", "Port:"), "EditPort", this);
  slot_ = addField(form, text2(language, "Слот модуля:", "Module slot:"), "EditSlot", this);
  user_ = addField(form, text2(language, "Пользователь:", "User:"), "EditUser", this);
  password_ = addField(form, text2(language, "Пароль:", "Password:"), "EditPassword", this);
  password_->setEchoMode(QLineEdit::Password);
  // Ports 1 to 65535 are acceptable; hasAcceptableInput is false for 0, for 70000 and for an empty
  // field.
  port_->setValidator(new QIntValidator(kLowestPort, kHighestPort, port_));
  // A slot is one to three digits, so both 0 and 999 pass; no numeric range is checked.
  slot_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,3}")), slot_));

  connect_ = new QPushButton(text2(language, "Подключить", "Connect"), this);
  connect_->setObjectName("ButtonConnect");
  connect_->setDefault(true);
  auto* cancel = new QPushButton(text2(language, "Отмена", "Cancel"), this);
  cancel->setObjectName("ButtonCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(connect_);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  settings_.beginGroup(kGroup);
  host_->setText(settings_.value("Host").toString());
  port_->setText(settings_.value("Port").toString());
  slot_->setText(settings_.value("Slot").toString());
  user_->setText(settings_.value("User").toString());
  settings_.endGroup();
  // The first empty field takes the focus; with everything remembered, the password.
  for (QLineEdit* edit : {host_, port_, slot_, user_, password_}) {
    if (edit->text().isEmpty()) {
      edit->setFocus();
      break;
    }
  }

  // The password is not watched because complete() ignores it, so an empty password still allows
  // Connect.
  for (QLineEdit* edit : {host_, port_, slot_, user_})
    connect(edit, &QLineEdit::textChanged, this, [this] { updateConnectButton(); });
  // Enter also triggers this default button, and accept() runs only when complete() holds.
  connect(connect_, &QPushButton::clicked, this, [this] {
    if (complete()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Sets the initial button state from the remembered values, since the textChanged connections
  // were made after those setText calls.
  updateConnectButton();
}

bool ConnectDialog::complete() const {
  // Host is trimmed, so blanks alone don't count; the user is not trimmed, so a user made only of
  // blanks counts as filled.
  return !host_->text().trimmed().isEmpty() && port_->hasAcceptableInput() && slot_->hasAcceptableInput() &&
         !user_->text().isEmpty();
}

CommandLine ConnectDialog::commandLine(const std::string& programPath) const {
  // Host, port and slot are trimmed; user and password are passed exactly as typed.
  return CommandLine{{programPath, host_->text().trimmed().toStdString(), port_->text().trimmed().toStdString(),
                      slot_->text().trimmed().toStdString(), user_->text().toStdString(),
                      password_->text().toStdString()}};
}

void ConnectDialog::remember() const {
  settings_.beginGroup(kGroup);
  settings_.setValue("Host", host_->text().trimmed());
  settings_.setValue("Port", port_->text().trimmed());
  settings_.setValue("Slot", slot_->text().trimmed());
  settings_.setValue("User", user_->text());
  settings_.endGroup();
  // sync() writes the values to storage at once, instead of waiting for the settings object to
  // flush them later.
  settings_.sync();
}

void ConnectDialog::updateConnectButton() { connect_->setEnabled(complete()); }

std::unique_ptr<QSettings> connectionSettings(Program program) {
  // Settings are kept per user in the platform's native store, with the program's name as
  // organization, so Muxdesk and Setbench remember their connections separately.
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     program == Program::Muxdesk ? QStringLiteral("Muxdesk") : QStringLiteral("Setbench"));
}

std::optional<CommandLine> askConnection(Program program, UiLanguage language, const std::string& programPath,
                                         QSettings& settings) {
  debugOutput(program, "no command line: asking for the connection");
  ConnectDialog dialog(program, language, settings);
  // Cancelling or closing the dialog leaves the settings untouched and returns no command line.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  dialog.remember();
  return dialog.commandLine(programPath);
}

}  // namespace orv
