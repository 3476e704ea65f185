/*
 * Shows one output program in a tree next to three shift channels, and keeps their controls in
 * step with output::TimeShift. Each channel has a checkable button, a lamp, three two-digit fields
 * (the first one hours) and an up-down. Toggling a button calls toggleChannel, then refreshChannel
 * reloads the lamp, the fields and their enabled state from the model. Typing or stepping a field
 * sends the channel's three texts to validateTime. guard_ keeps the handlers quiet while the panel
 * writes fields itself, and eventFilter records which field the up-down steps. Add, cancel and
 * close end through leave_.
 */
#include "muxdesk/time_shift_panel.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "psi/hex4.h"

namespace orv {

namespace {
// Service type codes the tree names. Any other code gives an empty string, so the "Program type-"
// line then ends bare.
QString typeName(std::uint8_t type) {
  switch (type) {
    case 1: return QStringLiteral("digital video");
    case 2: return QStringLiteral("digital radio");
    case 5: return QStringLiteral("digital video(NVOD)");
    case 12: return QStringLiteral("~ broadcast");
    case 25: return QStringLiteral("digital video(h264.ABC)");
    case 27: return QStringLiteral("~ video(h264.ABC NVOD)");
    default: return {};
  }
}
// Formats PIDs and program numbers for the tree lines through psi::hex4.
QString hex(std::uint16_t v) { return QString::fromStdString(psi::hex4(v)); }
}  // namespace

TimeShiftPanel::TimeShiftPanel(QWidget* parent, UiLanguage language, output::TimeShift& shift)
    : QWidget(parent), language_(language), shift_(shift) {
  setObjectName("TimeShiftControls");
  auto* row = new QHBoxLayout(this);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("TreeView12");
  tree_->setHeaderHidden(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  row->addWidget(tree_, 1);

  auto* right = new QVBoxLayout;
  row->addLayout(right, 1);
  // The panel's texts are the same in both interface languages.
  right->addWidget(new QLabel(QStringLiteral("Каналы сдвига"), this));
  auto* grid = new QGridLayout;
  right->addLayout(grid);
  grid->addWidget(new QLabel(QStringLiteral("Время  сдвига"), this), 0, 2, 1, 3);
  // Channel c runs 1..3 with index i = c-1, and field f sits at edits_[3*i+f]. For example,
  // channel 2 field 1 is edits_[4] and is named Edit5 (3*1+1+1). The buttons are named
  // SpeedButton4..6.
  for (int c = 1; c <= 3; ++c) {
    const auto i = static_cast<std::size_t>(c - 1);
    auto* button = new QPushButton(QString::number(c), this);
    button->setObjectName(QStringLiteral("SpeedButton%1").arg(3 + c));
    button->setCheckable(true);
    channels_[i] = button;
    grid->addWidget(button, c, 0);
    auto* lamp = new QLabel(this);
    lamp->setObjectName(QStringLiteral("Shape%1").arg(c));
    lamp->setFixedSize(14, 14);
    lamps_[i] = lamp;
    grid->addWidget(lamp, c, 1);
    for (int f = 0; f < 3; ++f) {
      auto* edit = new QLineEdit(QStringLiteral("00"), this);
      edit->setObjectName(QStringLiteral("Edit%1").arg(3 * (c - 1) + f + 1));
      edit->setMaxLength(2);
      edit->setFixedWidth(36);
      edit->setEnabled(false);
      edits_[3 * i + static_cast<std::size_t>(f)] = edit;
      grid->addWidget(edit, c, 2 + f);
      edit->installEventFilter(this);
      // Each keystroke validates the whole channel. editingFinished clears guard_ so later steps
      // and checks are not skipped.
      connect(edit, &QLineEdit::textEdited, this, [this, c] { validate(c); });
      connect(edit, &QLineEdit::editingFinished, this, [this] { guard_ = false; });
    }
    auto* upDown = new QSpinBox(this);
    upDown->setObjectName(QStringLiteral("UpDown%1").arg(c));
    upDown->setRange(0, kHoursMax);
    upDown->setEnabled(false);
    // Like the form's up-down, it leaves the focus in the field it steps.
    upDown->setFocusPolicy(Qt::NoFocus);
    upDowns_[i] = upDown;
    grid->addWidget(upDown, c, 5);
    // The up-down steps the channel's field entered last (the hours field at first).
    connect(upDown, qOverload<int>(&QSpinBox::valueChanged), this, [this, c, i](int v) {
      if (guard_) return;
      const auto field = static_cast<std::size_t>(enteredField_[i]);
      edits_[3 * i + field]->setText(QString::fromStdString(output::twoDigits(static_cast<unsigned>(v))));
      validate(c);
    });
    connect(button, &QPushButton::toggled, this, [this, c](bool on) { toggle(c, on); });
    // Loads the channel's stored texts and on/off state before any program is shown.
    refreshChannel(c);
  }
  right->addWidget(new QLabel(QStringLiteral("Максимально возможное время сдвига"), this));
  staticText35_ = new QLabel(QStringLiteral("00:00:00"), this);
  staticText35_->setObjectName("StaticText35");
  right->addWidget(staticText35_);
  auto* buttons = new QHBoxLayout;
  right->addLayout(buttons);
  auto* add = new QPushButton(QStringLiteral("Добавить в поток"), this);
  add->setObjectName("SpeedButton7");
  auto* cancel = new QPushButton(QStringLiteral("Отменить"), this);
  cancel->setObjectName("SpeedButton8");
  // A glyph without a caption: the panel has no text for it.
  auto* close = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QString(), this);
  close->setObjectName("BitBtn4");
  buttons->addWidget(add);
  buttons->addWidget(cancel);
  buttons->addWidget(close);
  right->addStretch(1);
  // When addToStream refuses, the operator hears kNoChannelsSelected and the panel stays open.
  // Otherwise the panel leaves.
  connect(add, &QPushButton::clicked, this, [this] {
    if (!shift_.addToStream()) {
      if (message_) message_(std::string(output::kNoChannelsSelected));
      return;
    }
    if (leave_) leave_();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    // Unchecking emits toggled, so each checked channel goes through toggle(c, false) before
    // shift_.cancel().
    for (int c = 1; c <= 3; ++c) channels_[static_cast<std::size_t>(c - 1)]->setChecked(false);
    shift_.cancel();
    if (leave_) leave_();
  });
  connect(close, &QPushButton::clicked, this, [this] {
    if (leave_) leave_();
  });
}

void TimeShiftPanel::showProgram(const output::OutputProgram& p) {
  // Signals are blocked, so clearing the buttons does not switch channels in the model.
  // refreshChannel then shows whatever state the model holds.
  for (QPushButton* b : channels_) {
    const QSignalBlocker block(b);
    b->setChecked(false);
  }
  for (int c = 1; c <= 3; ++c) refreshChannel(c);
  tree_->clear();
  auto* top = new QTreeWidgetItem(tree_, {QString::fromStdString(p.serviceName)});
  auto* params = new QTreeWidgetItem(top, {QStringLiteral("Program parametrs:")});
  const auto line = [](QTreeWidgetItem* parent, const QString& text) { new QTreeWidgetItem(parent, {text}); };
  line(params, "Program bitrate- " + QString::fromStdString(p.bitrate));
  line(params, "After ceil-" + QString::number(static_cast<double>(output::ceilRate(p.bitrate)), 'f', 3) +
                   ",index BR- " + QString::number(shift_.rateClass()));
  line(params, "Program provider- " + QString::fromStdString(p.providerName));
  line(params, "Program type- " + typeName(p.serviceType));
  line(params, "Program number- " + hex(p.programNumber));
  line(params, "Program pid- " + hex(p.pmtPid));
  line(params, "Program PCR pid- " + hex(p.pcrPidIn));
  // The video line appears only when the video stream has an output PID, and it shows the input
  // PID.
  if (const auto* v = p.video(); v && v->pidOut != output::kNoPid) line(params, "Program VIDEO pid- " + hex(v->pidIn));
  // The heading node is made on the first stream of that kind, so a kind with no streams adds no
  // heading.
  const auto group = [&](output::StreamKind kind, const char* heading, const char* item) {
    QTreeWidgetItem* node = nullptr;
    for (const auto& s : p.streams)
      if (s.kind == kind) {
        if (!node) node = new QTreeWidgetItem(top, {QString::fromLatin1(heading)});
        line(node, QString::fromLatin1(item) + "- " + hex(s.pidIn));
      }
  };
  group(output::StreamKind::Audio, "Audio tracks:", "Audio track ");
  group(output::StreamKind::Pes, "PES streams:", "PES stream ");
  group(output::StreamKind::User, "User streams:", "User streams ");
  tree_->expandAll();
  staticText35_->setText(QString::fromStdString(shift_.maxDelayText()));
}

bool TimeShiftPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    // Entering a field sets its channel's up-down to the field's range, at the field's value.
    for (std::size_t k = 0; k < edits_.size(); ++k) {
      if (edits_[k] != watched) continue;
      const std::size_t i = k / 3;
      const int field = static_cast<int>(k % 3);
      enteredField_[i] = field;
      QSpinBox* upDown = upDowns_[i];
      // setRange may clamp and setValue emits valueChanged. The guard stops the up-down handler
      // from overwriting the field the operator just entered.
      guard_ = true;
      // The first field (hours) uses kHoursMax; the other two use kMinutesMax.
      upDown->setRange(0, field == 0 ? kHoursMax : kMinutesMax);
      upDown->setValue(edits_[k]->text().toInt());
      guard_ = false;
      // The up-down works only for a channel the model has switched on.
      upDown->setEnabled(shift_.channelOn(static_cast<int>(i) + 1));
    }
  }
  // The event goes on to QWidget's filter, so the field still gets its focus.
  return QWidget::eventFilter(watched, event);
}

void TimeShiftPanel::toggle(int c, bool on) {
  shift_.toggleChannel(c, on);
  refreshChannel(c);
}

void TimeShiftPanel::refreshChannel(int c) {
  const auto i = static_cast<std::size_t>(c - 1);
  const bool on = shift_.channelOn(c);
  lamps_[i]->setStyleSheet(on ? "background:#E6FFFF; border-radius:7px; border:1px solid gray"
                              : "background:silver; border-radius:7px; border:1px solid gray");
  const auto& d = shift_.channel(c);
  // guard_ stays set while the stored texts are written, so the handlers that check it do nothing
  // in the meantime.
  guard_ = true;
  for (int f = 0; f < 3; ++f) {
    QLineEdit* e = edits_[3 * i + static_cast<std::size_t>(f)];
    e->setEnabled(on);
    e->setText(QString::fromStdString(d.texts[static_cast<std::size_t>(f)]));
  }
  upDowns_[i]->setEnabled(on);
  guard_ = false;
}

// Under guard_ the call is the panel's own write and is ignored.
void TimeShiftPanel::validate(int c) {
  if (guard_) return;
  const auto i = static_cast<std::size_t>(c - 1);
  std::array<std::string, 3> texts;
  for (int f = 0; f < 3; ++f) texts[static_cast<std::size_t>(f)] = edits_[3 * i + static_cast<std::size_t>(f)]->text().toStdString();
  // validateTime gets all three texts of the channel and whether the interface is Russian.
  const output::TimeCheck check = shift_.validateTime(c, texts, language_ == UiLanguage::Russian);
  // On refusal the fields take check.restored under the guard, and then the message is passed to
  // message_.
  if (!check.accepted) {
    guard_ = true;
    for (int f = 0; f < 3; ++f)
      edits_[3 * i + static_cast<std::size_t>(f)]->setText(QString::fromStdString(check.restored[static_cast<std::size_t>(f)]));
    guard_ = false;
    if (message_) message_(check.message);
  }
}

}  // namespace orv
