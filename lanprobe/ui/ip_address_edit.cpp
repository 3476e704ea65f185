/*
 * An IPv4 entry field made of four OctetEdits in a sunken frame with dots between them. Each octet
 * accepts 0..255 without leading zeros, and typing, period, space, Backspace and the arrow keys
 * move between octets through IpAddressEdit::focusOctet. Pasting a whole address into any octet
 * fills all four, and address() reads a blank octet as 0.
 */
#include "lanprobe/ui/ip_address_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpressionValidator>

#include "lanprobe/core/address.h"

namespace lanprobe::ui {

OctetEdit::OctetEdit(IpAddressEdit* owner, int index) : QLineEdit(owner), owner_(owner), index_(index) {
  setObjectName(QStringLiteral("octet%1").arg(index + 1));
  setFrame(false);
  setAlignment(Qt::AlignCenter);
  setMaxLength(3);
  // Empty, or 0..255 without leading zeros: "25" may become "255" but never "256" or "01".
  static const QRegularExpression octet(QStringLiteral("^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])?$"));
  setValidator(new QRegularExpressionValidator(octet, this));
  connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
    // A third digit typed at the end jumps to the next octet with its text selected; the last
    // octet does not jump.
    if (t.size() == 3 && cursorPosition() == 3 && index_ < 3) owner_->focusOctet(index_ + 1, true);
  });
}

void OctetEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    // A clipboard holding a valid address fills all four octets; anything else falls through to
    // the ordinary paste, which the validator filters.
    if (const auto ip = parseIpv4(QApplication::clipboard()->text().trimmed().toStdString())) {
      owner_->setAddress(*ip);
      return;
    }
  }
  const int key = event->key();
  if ((key == Qt::Key_Period || key == Qt::Key_Space) && index_ < 3) {
    // Period and space are always swallowed here, and they move on only from a non-empty octet
    // with nothing selected; in the last octet they reach the line edit, whose validator refuses
    // them.
    if (!text().isEmpty() && !hasSelectedText()) owner_->focusOctet(index_ + 1, true);
    return;
  }
  // Backspace at the start of an octet jumps back instead of deleting, leaving the cursor at the
  // end of the previous octet.
  if (key == Qt::Key_Backspace && cursorPosition() == 0 && !hasSelectedText() && index_ > 0) {
    owner_->focusOctet(index_ - 1, false);
    return;
  }
  if (key == Qt::Key_Left && cursorPosition() == 0 && index_ > 0) {
    owner_->focusOctet(index_ - 1, false);
    return;
  }
  if (key == Qt::Key_Right && cursorPosition() == text().size() && index_ < 3) {
    owner_->focusOctet(index_ + 1, false);
    // focusOctet without selection leaves the cursor at the end, so it is set back to 0 so that
    // Right keeps stepping through the digits.
    owner_->octet(index_ + 1)->setCursorPosition(0);
    return;
  }
  QLineEdit::keyPressEvent(event);
}

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 1, 2, 1);
  layout->setSpacing(0);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setAlignment(Qt::AlignCenter);
      layout->addWidget(dot);
    }
    octets_[static_cast<std::size_t>(i)] = new OctetEdit(this, i);
    layout->addWidget(octets_[static_cast<std::size_t>(i)], 1);
  }
  // Focus given to the field goes to the first octet, which the dialogs rely on when they call
  // setFocus.
  setFocusProxy(octets_[0]);
}

Ipv4 IpAddressEdit::address() const {
  Ipv4 ip{};
  // toUInt of an empty text gives 0, so a blank octet reads as 0.
  for (std::size_t i = 0; i < 4; ++i) ip[i] = static_cast<std::uint8_t>(octets_[i]->text().toUInt());
  return ip;
}

void IpAddressEdit::setAddress(const Ipv4& address) {
  for (std::size_t i = 0; i < 4; ++i) octets_[i]->setText(QString::number(address[i]));
}

void IpAddressEdit::clear() {
  for (auto* o : octets_) o->clear();
}

bool IpAddressEdit::isBlank() const {
  for (auto* o : octets_)
    if (!o->text().isEmpty()) return false;
  return true;
}

// selectAll selects the octet so the next digit replaces it; otherwise the cursor goes to the end.
void IpAddressEdit::focusOctet(int index, bool selectAll) {
  OctetEdit* o = octets_[static_cast<std::size_t>(index)];
  o->setFocus(Qt::OtherFocusReason);
  if (selectAll)
    o->selectAll();
  else
    o->setCursorPosition(static_cast<int>(o->text().size()));
}

}  // namespace lanprobe::ui
