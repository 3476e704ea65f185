/*
 * Builds the two address dialogs in code, sizing every control in dialog units taken from the
 * dialog's font, so the layout scales with that font. Helpers make the labels, IpAddressEdit
 * fields, a separator and the OK/Cancel pair, giving each a fixed object name (and each field a
 * controlId property) so it can be found by name. Each dialog overrides accept: on OK it applies
 * the host-address rule to the IP, and on failure it shows the invalid-IP message, refocuses the
 * IP field and stays open; only a valid IP reaches QDialog::accept, after which callers read the
 * values through the getters.
 */
#include "lanprobe/ui/address_dialogs.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "lanprobe/core/address.h"
#include "lanprobe/ui/dialog_units.h"
#include "lanprobe/ui/ip_address_edit.h"
#include "lanprobe/ui/ui_text.h"

namespace lanprobe::ui {

namespace {

// Sizes in dialog units, turned into pixels through DialogUnits.
constexpr int buttonWidth = 50;
constexpr int buttonHeight = 14;
constexpr int fieldHeight = 13;
constexpr int labelHeight = 10;

QLabel* label(QWidget* parent, int id, UiLanguage language, const QRect& geometry) {
  auto* l = new QLabel(text(id, language), parent);
  // The name comes from the string id, so two labels built from the same id share one object name.
  l->setObjectName(QStringLiteral("IDC_STATIC_%1").arg(id));
  l->setGeometry(geometry);
  return l;
}

IpAddressEdit* field(QWidget* parent, const char* name, int id, const QRect& geometry) {
  auto* f = new IpAddressEdit(parent);
  f->setObjectName(QString::fromLatin1(name));
  // The numeric field id travels as the controlId property, beside the object name.
  f->setProperty("controlId", id);
  f->setGeometry(geometry);
  return f;
}

void separator(QWidget* parent, const DialogUnits& du, int y, int width) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("IDC_SEPARATOR"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  // Spans the dialog's width less 8 units of margin on each side.
  line->setGeometry(du.rect(8, y, width - 16, 2));
}

void okCancel(QDialog* dialog, const DialogUnits& du, int okX, int cancelX, int y) {
  auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
  ok->setObjectName(QStringLiteral("IDOK"));
  ok->setGeometry(du.rect(okX, y, buttonWidth, buttonHeight));
  // OK is the default so Enter goes through the checking accept; Cancel is kept from becoming
  // default even while it has focus.
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  cancel->setObjectName(QStringLiteral("IDCANCEL"));
  cancel->setGeometry(du.rect(cancelX, y, buttonWidth, buttonHeight));
  cancel->setAutoDefault(false);
  // accept is virtual, so this connection runs each dialog's override and its IP check.
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

void frame(QDialog* dialog, const DialogUnits& du, int width, int height) {
  // Only a title, a system menu and a close button; the fixed size below keeps the dialog from
  // being resized.
  dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog->setFixedSize(du.size(width, height));
}

}  // namespace

NetworkParametersDialog::NetworkParametersDialog(MessagePresenter& messages, UiLanguage language, QWidget* parent)
    : QDialog(parent), messages_(messages), language_(language) {
  setObjectName(QStringLiteral("IDD_NETWORK_PARAMETERS"));
  setWindowTitle(text(titleNetworkParameters, language));
  const DialogUnits du(font());
  frame(this, du, 228, 101);
  // Each row puts its label 2 units below the field top so the text lines up, and into points at
  // the member that the loop fills, so ip_, mask_ and gateway_ are set before setValues or the
  // getters run.
  const struct {
    int y, labelId, fieldId;
    const char* name;
    IpAddressEdit** into;
  } rows[] = {{8, textIpAddress, idIpField, "IDC_IP_ADDRESS", &ip_},
              {28, textNetworkMask, idMaskField, "IDC_NETWORK_MASK", &mask_},
              {48, textDefaultGateway, idGatewayField, "IDC_DEFAULT_GATEWAY", &gateway_}};
  for (const auto& row : rows) {
    label(this, row.labelId, language, du.rect(8, row.y + 2, 108, labelHeight));
    *row.into = field(this, row.name, row.fieldId, du.rect(120, row.y, 100, fieldHeight));
  }
  // Separator at y 69, buttons at 80 with height 14, ending at 94 within the 101-unit dialog.
  separator(this, du, 69, 228);
  okCancel(this, du, 112, 168, 80);
  // setFocus on the field lands in its first octet through the field's focus proxy.
  ip_->setFocus();
}

void NetworkParametersDialog::setValues(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway) {
  ip_->setAddress(ip);
  mask_->setAddress(mask);
  gateway_->setAddress(gateway);
}

Ipv4 NetworkParametersDialog::ip() const { return ip_->address(); }
Ipv4 NetworkParametersDialog::mask() const { return mask_->address(); }
Ipv4 NetworkParametersDialog::gateway() const { return gateway_->address(); }

void NetworkParametersDialog::accept() {
  // Only the IP is checked; the mask and the gateway are taken as they are.
  if (!isUsableHostAddress(ip())) {
    // The message comes first, and returning without QDialog::accept keeps the dialog open for a
    // correction.
    showMessage(messages_, this, msgInvalidIp, language_, MessageStyle::error);
    ip_->setFocus();
    return;
  }
  QDialog::accept();
}

PassportAddressDialog::PassportAddressDialog(MessagePresenter& messages, UiLanguage language, QWidget* parent)
    : QDialog(parent), messages_(messages), language_(language) {
  setObjectName(QStringLiteral("IDD_READ_PASSPORT"));
  setWindowTitle(text(titleReadPassport, language));
  const DialogUnits du(font());
  frame(this, du, 180, 82);
  auto* note = label(this, textPassportNote, language, du.rect(8, 4, 164, 20));
  // The note's text carries its own line break, so wrapping is turned off to keep it as written.
  note->setWordWrap(false);
  label(this, textIpAddress, language, du.rect(8, 34, 60, labelHeight));
  ip_ = field(this, "IDC_IP_ADDRESS", idIpField, du.rect(72, 32, 100, fieldHeight));
  separator(this, du, 52, 180);
  okCancel(this, du, 68, 123, 60);
  ip_->setFocus();
}

Ipv4 PassportAddressDialog::ip() const { return ip_->address(); }

// The same rule as the parameters dialog, here for its single field.
void PassportAddressDialog::accept() {
  if (!isUsableHostAddress(ip())) {
    showMessage(messages_, this, msgInvalidIp, language_, MessageStyle::error);
    ip_->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace lanprobe::ui
