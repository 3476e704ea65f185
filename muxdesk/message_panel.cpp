/*
 * Builds the in-window message panel and runs its modal wait. The constructor lays out a title
 * bar, an icon, read-only text and two hidden button rows, and wires every button to hideAll;
 * Confirm, Cancel and Finish set confirmFlag_ first, and Continue runs the caller's action first.
 * showAndWait takes the title colour and icon from style_ by the message kind and fills the text.
 * It then shows a QMessageBox if the window is hidden; otherwise it shows the panel and loops
 * until hideAll clears waiting_. confirmFlag_ persists between calls, and only the Confirm, Cancel
 * and Finish handlers change it.
 */
#include "muxdesk/message_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

#include "frame/wait.h"
#include "muxdesk/drag_by_body.h"
#include "muxdesk/ui_text.h"

namespace orv {
namespace {

// Returns the style's 32 x 32 pixmap for `which`. When the style gives a null pixmap, it returns
// instead a disc filled with `fallback`, with a black outline and a 2-pixel margin, on a
// transparent square.
QPixmap standardIcon(QStyle::StandardPixmap which, QColor fallback) {
  QPixmap pixmap = QApplication::style()->standardIcon(which).pixmap(32, 32);
  if (!pixmap.isNull()) return pixmap;
  // Some platform themes draw no message icons; a plain coloured disc still tells the kinds apart.
  pixmap = QPixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(fallback);
  painter.setPen(Qt::black);
  painter.drawEllipse(2, 2, 28, 28);
  return pixmap;
}

// The fallback discs are green for information, red for error and yellow for warning.
QPixmap informationIcon() { return standardIcon(QStyle::SP_MessageBoxInformation, QColor(0x00, 0xFF, 0x00)); }
QPixmap errorIcon() { return standardIcon(QStyle::SP_MessageBoxCritical, QColor(0xFF, 0x00, 0x00)); }
QPixmap warningIcon() { return standardIcon(QStyle::SP_MessageBoxWarning, QColor(0xFF, 0xFF, 0x00)); }

const QColor kLime(0x00, 0xFF, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);

}  // namespace

// Kinds are listed in MessageKind order, each pairing a title colour with a position in imageList.
// Here the positions follow the list order, so kind 0 gets imageList[0], the information icon.
MessagePanelStyle MessagePanelStyle::muxdesk() {
  return {{{{kLime, 0}, {QColor(0xDE, 0x4D, 0x06), 1}, {kYellow, 2}}},
          {{informationIcon(), errorIcon(), warningIcon()}}};
}

// The same icons as muxdesk in another list order, so the indices differ but each kind still gets
// the same icon: kind 0 has index 2 (information), kind 1 index 0 (error) and kind 2 index 1
// (warning). Only kind 1's title colour differs as well.
MessagePanelStyle MessagePanelStyle::setbench() {
  return {{{{kLime, 2}, {QColor(0xFF, 0x00, 0x00), 0}, {kYellow, 1}}},
          {{errorIcon(), warningIcon(), informationIcon()}}};
}

MessagePanel::MessagePanel(QWidget* parent, MessagePanelStyle style, UiLanguage language)
    : QFrame(parent), style_(std::move(style)) {
  setObjectName("Panel2");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(true);

  auto* titleBar = new QWidget(this);
  titleBar->setObjectName("TitleBar");
  titleBar->setAutoFillBackground(true);
  QPalette barPalette = titleBar->palette();
  barPalette.setColor(QPalette::Window, QColor(0x00, 0x54, 0xE3));  // the active caption's blue
  titleBar->setPalette(barPalette);
  title_ = new QLabel(titleBar);
  title_->setObjectName("TitleCaption");
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  close_ = new QPushButton(QStringLiteral("x"), titleBar);
  close_->setObjectName("BitBtn2");
  close_->setFixedSize(20, 18);
  auto* barLayout = new QHBoxLayout(titleBar);
  barLayout->setContentsMargins(6, 2, 2, 2);
  barLayout->addWidget(title_, 1);
  barLayout->addWidget(close_);

  icon_ = new QLabel(this);
  icon_->setObjectName("Image1");
  icon_->setFixedSize(32, 32);
  text_ = new QTextEdit(this);
  text_->setObjectName("RichEdit1");
  text_->setReadOnly(true);

  // Builds a centred pair of buttons in a row widget of its own and returns the row hidden. The
  // buttons come back through the reference parameters so the connects below can reach them.
  auto makeRow = [this](const char* name, QPushButton*& left, QPushButton*& right, const QString& l, const QString& r,
                        const char* leftName, const char* rightName) {
    auto* row = new QWidget(this);
    row->setObjectName(name);
    left = new QPushButton(l, row);
    left->setObjectName(leftName);
    right = new QPushButton(r, row);
    right->setObjectName(rightName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(left);
    layout->addWidget(right);
    layout->addStretch();
    row->hide();
    return row;
  };
  QPushButton *confirm, *cancel, *next, *finish;
  confirmRow_ = makeRow("ConfirmRow", confirm, cancel, text2(language, "Подтвердить", "Confirm"),
                        text2(language, "Отменить", "Cancel"), "Button1", "Button2");
  continueRow_ = makeRow("ContinueRow", next, finish, text2(language, "Продолжить", "Continue"),
                         text2(language, "Завершить", "Finish"), "Button3", "Button4");

  auto* body = new QHBoxLayout;
  body->addWidget(icon_, 0, Qt::AlignTop);
  body->addWidget(text_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 6);
  layout->addWidget(titleBar);
  layout->addLayout(body, 1);
  layout->addWidget(confirmRow_);
  layout->addWidget(continueRow_);

  // Close and Continue leave confirmFlag_ unchanged, so showAndWait then returns whatever the last
  // Confirm, Cancel or Finish set.
  connect(close_, &QPushButton::clicked, this, [this] { hideAll(); });
  connect(confirm, &QPushButton::clicked, this, [this] {
    confirmFlag_ = true;
    hideAll();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    confirmFlag_ = false;
    hideAll();
  });
  // The action runs while the panel is still shown and waiting_ is still set; hiding comes after
  // it.
  connect(next, &QPushButton::clicked, this, [this] {
    if (continueAction_) continueAction_();
    hideAll();
  });
  connect(finish, &QPushButton::clicked, this, [this] {
    confirmFlag_ = false;
    hideAll();
  });
  new DragByBody(this, {titleBar, title_, text_->viewport(), this});
  hide();
}

bool MessagePanel::showAndWait(const std::string& title, const std::string& text, MessageKind kind, Buttons buttons) {
  // Indexes by the kind's numeric value; both style arrays hold exactly three entries.
  const auto& look = style_.kinds[static_cast<std::size_t>(kind)];
  // Kept for shownIconIndex, so the image-list position used can be checked after the call.
  iconIndex_ = look.iconIndex;
  icon_->setPixmap(style_.imageList[static_cast<std::size_t>(look.iconIndex)]);
  QPalette titlePalette = title_->palette();
  titlePalette.setColor(QPalette::WindowText, look.titleColour);
  title_->setPalette(titlePalette);
  title_->setText(QString::fromStdString(title));

  // Clearing drops the old text; the colour, weight and alignment set next apply to what is
  // inserted. The leading two spaces and line break make a blank first line, which messageText
  // trims away.
  text_->clear();
  text_->setTextColor(Qt::black);
  text_->setFontWeight(QFont::Normal);
  text_->setAlignment(Qt::AlignCenter);
  text_->insertPlainText(QStringLiteral("  \n") + QString::fromStdString(text));
  // Alignment set before the insertion reaches only the cursor's block, so everything is selected
  // and aligned again to centre every line of a multi-line message. Moving to the start drops the
  // selection.
  text_->selectAll();
  text_->setAlignment(Qt::AlignCenter);
  text_->moveCursor(QTextCursor::Start);

  QWidget* owner = window();
  // A hidden owner window would hide the panel too, so a modal standard box with the same title
  // and text is shown instead. It offers only Ok and returns confirmFlag_ as earlier answers left
  // it.
  if (!owner->isVisible()) {
    const QMessageBox::Icon icon = kind == MessageKind::Error     ? QMessageBox::Critical
                                   : kind == MessageKind::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
    box.setObjectName("MessageBox");
    box.exec();
    return confirmFlag_;
  }

  // At most one row is visible; Buttons::None hides both, leaving only the close button to end the
  // wait.
  confirmRow_->setVisible(buttons == Buttons::ConfirmCancel);
  continueRow_->setVisible(buttons == Buttons::ContinueFinish);
  if (parentWidget()) {
    const QSize area = parentWidget()->size();
    // Caps the size at 460 x 260, keeps 20 pixels clear on smaller parents, then centres the
    // panel. A parent of 800 x 600 gives 460 x 260 at (170, 170); one of 300 x 200 gives 260 x 160
    // at (20, 20).
    resize(std::min(area.width() - 40, 460), std::min(area.height() - 40, 260));
    move((area.width() - width()) / 2, (area.height() - height()) / 2);
  }
  show();
  raise();
  pumpEvents();
  waiting_ = true;
  while (waiting_ && isVisible() && owner->isVisible()) delay(1, DelayStyle::MillisecondStep);
  waiting_ = false;
  return confirmFlag_;
}

void MessagePanel::dismiss() { hideAll(); }

// Hides both button rows as well as the panel, so no row from one message stays visible for the
// next, and clears waiting_ to end a wait in progress.
void MessagePanel::hideAll() {
  confirmRow_->hide();
  continueRow_->hide();
  hide();
  waiting_ = false;
}

QString MessagePanel::titleText() const { return title_->text(); }
QColor MessagePanel::titleColour() const { return title_->palette().color(QPalette::WindowText); }
// Trimmed, so the blank first line added by showAndWait does not appear in the result.
QString MessagePanel::messageText() const { return text_->toPlainText().trimmed(); }

}  // namespace orv
