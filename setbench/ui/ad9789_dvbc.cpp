/*
 * Qt window for a four-channel DVB-C modulator module: it builds the controls, forwards each user
 * edit to the session's model and redraws from that model. Each handler calls one model method;
 * afterEdit then refills every widget through fill(), and after a rejected edit it moves focus to
 * the edit the model flags. The buttons hand off to the session or to a commutation window that
 * takes this window's place until it hides. The widget is passed to its session as *this and
 * implements confirm, report and status, plus operationRunning. These show message boxes, the
 * status label or the busy gauge, or call test hooks when those are set.
 */
#include "setbench/ui/ad9789_dvbc.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "frame/wait.h"
#include "setbench/ui/commutation_pins.h"

namespace orv {
namespace {

// Only UiLanguage::English picks the English text; any other language gets the Russian one.
QString tr2(UiLanguage l, const char* russian, const char* english) {
  return QString::fromUtf8(l == UiLanguage::English ? english : russian);
}

}  // namespace

TAd9789dvbC::TAd9789dvbC(setbench::ModuleAccess& access, setbench::Identification& id,
                         setbench::SettingsSession& settings, UiLanguage language, QWidget* parent)
    : QWidget(parent), access_(access), id_(id), settings_(settings), language_(language),
      session_(access, id, *this, setbench::DvbcTiming{}, language) {
  setObjectName("TAd9789dvbC");
  buildControls();
  applyCaptions();
}

TAd9789dvbC::~TAd9789dvbC() = default;

void TAd9789dvbC::buildControls() {
  auto* layout = new QVBoxLayout(this);
  // Every interactive control sits inside controls_, so operationRunning can disable them together
  // while the status line and gauge stay usable.
  controls_ = new QWidget(this);
  controls_->setObjectName("Controls");
  auto* grid = new QVBoxLayout(controls_);
  grid->setContentsMargins(0, 0, 0, 0);

  auto* buttons = new QHBoxLayout;
  button1_ = new QPushButton(controls_);
  button1_->setObjectName("Button1");
  button2_ = new QPushButton(controls_);
  button2_->setObjectName("Button2");
  button3_ = new QPushButton(controls_);
  button3_->setObjectName("Button3");
  buttons->addWidget(button1_);
  buttons->addWidget(button2_);
  buttons->addStretch(1);
  buttons->addWidget(button3_);
  grid->addLayout(buttons);
  connect(button1_, &QPushButton::clicked, this, [this] { onRestoreFactory(); });
  connect(button2_, &QPushButton::clicked, this, [this] { onCommutInputs(); });
  connect(button3_, &QPushButton::clicked, this, [this] { onSetSelected(); });

  auto* common = new QHBoxLayout;
  qamBox_ = new QGroupBox(QStringLiteral("QAM"), controls_);
  qamBox_->setObjectName("GroupBoxQam");
  auto* qamRow = new QHBoxLayout(qamBox_);
  // The five radios show the orders from kQamOrders but pass their index, not the order, to
  // selectQam.
  for (int i = 0; i < 5; ++i) {
    auto* r = new QRadioButton(QString::number(setbench::dvbc::kQamOrders[static_cast<std::size_t>(i)]), qamBox_);
    r->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
    qamRow->addWidget(r);
    qam_[static_cast<std::size_t>(i)] = r;
    connect(r, &QRadioButton::clicked, this, [this, i] {
      // This guard, repeated in every handler, ignores signals raised while fill() writes model
      // values into widgets. Without it, each refill would feed those values back into the model.
      if (filling_) return;
      afterEdit(session_.model().selectQam(i));
    });
  }
  common->addWidget(qamBox_);
  srBox_ = new QGroupBox(controls_);
  srBox_->setObjectName("GroupBoxSymbolRate");
  auto* srRow = new QHBoxLayout(srBox_);
  edit1_ = new QLineEdit(srBox_);
  edit1_->setObjectName("Edit1");
  // Five characters are enough for the 6000-7000 range named by the warning label.
  edit1_->setMaxLength(5);
  edit1_->setFixedWidth(70);
  srWarning_ = new QLabel(srBox_);
  srWarning_->setObjectName("LabelSymbolRateWarning");
  srWarning_->setStyleSheet("color: red");
  srRow->addWidget(edit1_);
  srRow->addWidget(srWarning_);
  srRow->addStretch(1);
  connect(edit1_, &QLineEdit::editingFinished, this, [this] {
    if (filling_) return;
    afterEdit(session_.model().editSymbolRate(edit1_->text().toStdString()));
  });
  common->addWidget(srBox_, 1);
  grid->addLayout(common);

  auto* panels = new QGridLayout;
  // The four channel panels form a 2x2 grid: k/2 is the row and k%2 the column, so channel 3 (k=2)
  // lands at row 1, column 0.
  for (int k = 0; k < 4; ++k) {
    const auto i = static_cast<std::size_t>(k);
    auto* p = new QGroupBox(controls_);
    p->setObjectName(QStringLiteral("PnChanel%1").arg(k + 1));
    auto* g = new QGridLayout(p);
    check_[i] = new QCheckBox(p);
    check_[i]->setObjectName(QStringLiteral("CheckBox%1").arg(k + 1));
    track_[i] = new QSlider(Qt::Horizontal, p);
    track_[i]->setObjectName(QStringLiteral("TrackBar%1").arg(k + 1));
    track_[i]->setMinimumWidth(180);
    // A plain widget holds the up and down buttons, so enabling or disabling spin_ affects both.
    spin_[i] = new QWidget(p);
    spin_[i]->setObjectName(QStringLiteral("CSpinButton%1").arg(k + 1));
    auto* spinCol = new QVBoxLayout(spin_[i]);
    spinCol->setContentsMargins(0, 0, 0, 0);
    spinCol->setSpacing(0);
    spinUp_[i] = new QToolButton(spin_[i]);
    spinUp_[i]->setObjectName("Up");
    spinUp_[i]->setArrowType(Qt::UpArrow);
    spinUp_[i]->setFixedSize(18, 12);
    spinDown_[i] = new QToolButton(spin_[i]);
    spinDown_[i]->setObjectName("Down");
    spinDown_[i]->setArrowType(Qt::DownArrow);
    spinDown_[i]->setFixedSize(18, 12);
    spinCol->addWidget(spinUp_[i]);
    spinCol->addWidget(spinDown_[i]);
    edit_[i] = new QLineEdit(p);
    // Channel edits are numbered from Edit2 because Edit1 is the symbol rate.
    edit_[i]->setObjectName(QStringLiteral("Edit%1").arg(k + 2));
    edit_[i]->setMaxLength(6);
    edit_[i]->setFixedWidth(70);
    minLabel_[i] = new QLabel(p);
    minLabel_[i]->setObjectName(QStringLiteral("LabelMin%1").arg(k + 1));
    maxLabel_[i] = new QLabel(p);
    maxLabel_[i]->setObjectName(QStringLiteral("LabelMax%1").arg(k + 1));
    maxLabel_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    unit_[i] = new QLabel(p);
    unit_[i]->setObjectName(QStringLiteral("LabelUnit%1").arg(k + 1));
    invalid_[i] = new QLabel(p);
    invalid_[i]->setObjectName(QStringLiteral("LabelInvalid%1").arg(k + 1));
    invalid_[i]->setStyleSheet("color: red");
    g->addWidget(check_[i], 0, 0, 1, 3);
    g->addWidget(track_[i], 1, 0, 1, 2);
    g->addWidget(spin_[i], 1, 2);
    g->addWidget(minLabel_[i], 2, 0);
    g->addWidget(maxLabel_[i], 2, 1);
    auto* editRow = new QHBoxLayout;
    editRow->addWidget(edit_[i]);
    editRow->addWidget(unit_[i]);
    editRow->addWidget(invalid_[i], 1);
    g->addLayout(editRow, 3, 0, 1, 3);
    panels->addWidget(p, k / 2, k % 2);
    panel_[i] = p;

    connect(check_[i], &QCheckBox::toggled, this, [this, k](bool on) {
      if (filling_) return;
      afterEdit(session_.model().tick(k, on));
    });
    connect(track_[i], &QSlider::valueChanged, this, [this, k](int v) {
      if (filling_) return;
      afterEdit(session_.model().moveSlider(k, v));
    });
    connect(spinUp_[i], &QToolButton::clicked, this, [this, k] {
      if (filling_) return;
      afterEdit(session_.model().spin(k, +1));
    });
    connect(spinDown_[i], &QToolButton::clicked, this, [this, k] {
      if (filling_) return;
      afterEdit(session_.model().spin(k, -1));
    });
    connect(edit_[i], &QLineEdit::editingFinished, this, [this, k] {
      if (filling_) return;
      afterEdit(session_.model().editFrequency(k, edit_[static_cast<std::size_t>(k)]->text().toStdString()));
    });
  }
  grid->addLayout(panels);
  layout->addWidget(controls_);
  layout->addStretch(1);

  auto* bottom = new QHBoxLayout;
  status_ = new QLabel(this);
  status_->setObjectName("StatusLabel");
  status_->setWordWrap(true);
  gauge_ = new QProgressBar(this);
  gauge_->setObjectName("CGauge1");
  // The gauge runs from 0 to 20 and timer1_ steps it every 100 ms, wrapping from 20 to 0, so one
  // cycle takes 21 ticks (2.1 s).
  gauge_->setRange(0, 20);
  gauge_->setTextVisible(false);
  gauge_->setFixedWidth(140);
  gauge_->setVisible(false);
  bottom->addWidget(status_, 1);
  bottom->addWidget(gauge_);
  layout->addLayout(bottom);
  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setInterval(100);
  connect(timer1_, &QTimer::timeout, this, [this] {
    gauge_->setValue(gauge_->value() >= gauge_->maximum() ? 0 : gauge_->value() + 1);
  });
}

void TAd9789dvbC::applyCaptions() {
  const UiLanguage l = language_;
  setWindowTitle(tr2(l, "Четырёхканальный модулятор DVB-C, модуль ", "Four-channel DVB-C modulator, module ") +
                 QString::number(id_.moduleNumber));
  // The form's own captions exist in English only; both interface languages show them.
  button1_->setText(QStringLiteral("Restory factory settings"));
  button2_->setText(QStringLiteral("Commut inputs"));
  button3_->setText(QStringLiteral("Set selected settings"));
  srBox_->setTitle(QStringLiteral("Simbol rate"));
  srWarning_->setText(QStringLiteral("Valid data may be in range 6000-7000"));
  for (std::size_t i = 0; i < 4; ++i) {
    panel_[i]->setTitle(tr2(l, "Канал ", "Channel ") + QString::number(i + 1));
    check_[i]->setText(tr2(l, "Включён", "On"));
    unit_[i]->setText(QStringLiteral("(mHz)"));
    invalid_[i]->setText(QStringLiteral("Invalid value"));
  }
}

int TAd9789dvbC::openWindow() {
  // The session opens first so the model holds module data before showModel draws it; its status
  // is returned unchanged.
  const int st = session_.open();
  showModel();
  adjustSize();
  return st;
}

void TAd9789dvbC::fill() {
  const setbench::DvbcModel& m = session_.model();
  filling_ = true;
  edit1_->setText(QString::fromStdString(m.symbolRateText()));
  srWarning_->setVisible(m.symbolRateWarning());
  for (int i = 0; i < 5; ++i) {
    auto* r = qam_[static_cast<std::size_t>(i)];
    r->setEnabled(m.qamEnabled(i));
    // Auto-exclusivity is dropped around setChecked so a radio can also be unchecked, for example
    // when qamSelected matches no index; while it is on, Qt will not uncheck the checked radio.
    r->setAutoExclusive(false);
    r->setChecked(m.qamSelected() == i);
    r->setAutoExclusive(true);
  }
  for (int k = 0; k < 4; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const setbench::DvbcChannel& c = m.channel(k);
    // Channels at or beyond m.channels() are hidden and their check disabled, but they are still
    // filled from the model.
    const bool present = k < m.channels();
    panel_[i]->setVisible(present);
    check_[i]->setChecked(c.on);
    check_[i]->setEnabled(present && c.checkEnabled);
    // The range is set before the value so that a position above the old maximum is not clamped.
    track_[i]->setRange(0, c.maximum);
    track_[i]->setValue(c.position);
    edit_[i]->setText(QString::fromStdString(c.text));
    minLabel_[i]->setText(QString::fromStdString(c.minLabel));
    maxLabel_[i]->setText(QString::fromStdString(c.maxLabel));
    invalid_[i]->setVisible(c.warning);
    const bool on = c.controlsEnabled();
    track_[i]->setEnabled(on);
    spin_[i]->setEnabled(on);
    edit_[i]->setEnabled(on);
  }
  filling_ = false;
}

void TAd9789dvbC::afterEdit(bool accepted) {
  // The refill also runs after a rejected edit, putting the model's value back into the widget;
  // warningEdit may name no edit, and then focus stays put.
  fill();
  if (!accepted)
    if (auto w = session_.model().warningEdit()) focusEdit(*w);
}

QLineEdit* TAd9789dvbC::editFor(int edit) const {
  // kSymbolRateEdit maps to edit1_ and 0-3 to the channel edits; anything else gives nullptr,
  // which focusEdit ignores.
  if (edit == setbench::kSymbolRateEdit) return edit1_;
  return edit >= 0 && edit < 4 ? edit_[static_cast<std::size_t>(edit)] : nullptr;
}

void TAd9789dvbC::focusEdit(int edit) {
  if (QLineEdit* e = editFor(edit)) e->setFocus(Qt::OtherFocusReason);
}

int TAd9789dvbC::onSetSelected() {
  // An edit being typed in counts as finished.
  if (QWidget* f = focusWidget(); f && f->inherits("QLineEdit")) static_cast<QLineEdit*>(f)->editingFinished();
  // Emitting editingFinished by hand pushes text still in the focused edit into the model before
  // setSelected uses it.
  return session_.setSelected();
}

int TAd9789dvbC::onRestoreFactory() { return session_.restoreFactory(); }

TCommutationPins* TAd9789dvbC::onCommutInputs() {
  // With no channel processor no commutation window opens, and nullptr is returned.
  if (id_.units.channelProcessor == setbench::kNoUnit) return nullptr;
  // The commutation window writes its two words into the block the module holds now.
  settings_.readSettings();
  // The bus is released after the read, leaving it free for the commutation window, which gets the
  // same access_.
  access_.releaseBus();
  commutation_ = std::make_unique<TCommutationPins>(settings_, access_, id_, language_ == UiLanguage::English);
  // When the commutation window hides, the routing word is taken from the reference block only if
  // its CRC holds and it has kRoutingOffset+4 bytes for a little-endian 32-bit word; this window
  // then reappears either way.
  commutation_->setHiddenHook([this] {
    const auto& ref = settings_.reference();
    if (ref.crcValid() && ref.bytes.size() >= setbench::dvbc::kRoutingOffset + 4)
      session_.routingStored(readLe32(ref.bytes, setbench::dvbc::kRoutingOffset));
    show();
  });
  hide();
  // The commutation window starts from the session's current routing word while this window stays
  // hidden.
  commutation_->openWithWord(session_.routingWord());
  commutation_->show();
  return commutation_.get();
}

bool TAd9789dvbC::confirm(const std::string& caption, const std::string& text) {
  // A set confirmHook_ replaces the dialog entirely.
  if (confirmHook_) return confirmHook_(caption, text);
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName("MessageBox");
  return box.exec() == QMessageBox::Yes;
}

void TAd9789dvbC::report(int kind, const std::string& caption, const std::string& text) {
  // The log line marks kind 1 with "!!!" and joins caption and text with ":-".
  if (logHook_) logHook_("\r\n" + std::string(kind == 1 ? "!!!" : "") + caption + ":-" + text);
  status_->setText(QString::fromStdString(text));
  // The message hook replaces the dialog for every kind, but only after the log line and status
  // text are written.
  if (messageHook_) {
    messageHook_(kind, caption, text);
    return;
  }
  if (kind != 1) return;  // outcomes stay in the status line
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                  this);
  box.setObjectName("MessageBox");
  box.exec();
}

void TAd9789dvbC::status(const std::string& text) { status_->setText(QString::fromStdString(text)); }

QString TAd9789dvbC::statusText() const { return status_->text(); }

void TAd9789dvbC::operationRunning(bool on) {
  // The gauge is reset to 0 on both start and stop, so each operation's animation begins empty.
  controls_->setEnabled(!on);
  gauge_->setVisible(on);
  gauge_->setValue(0);
  if (on) timer1_->start();
  else timer1_->stop();
}

void TAd9789dvbC::hidePanels() {
  // Visible panels are hidden one at a time with panelPauseMs_ between them, and each pause gets
  // the link's closing flag.
  for (QGroupBox* p : panel_) {
    if (!p->isVisible()) continue;
    p->setVisible(false);
    delay(panelPauseMs_, DelayStyle::MillisecondStep, &access_.link().closingFlag());
  }
}

void TAd9789dvbC::showModel() {
  fill();
  // The panels come back one after the other.
  const int channels = session_.model().channels();
  // fill() has already shown the present panels; hiding all four again lets them reappear in
  // order, so with two channels only panels 1 and 2 come back.
  for (QGroupBox* p : panel_) p->setVisible(false);
  for (int k = 0; k < channels; ++k) {
    panel_[static_cast<std::size_t>(k)]->setVisible(true);
    delay(panelPauseMs_, DelayStyle::MillisecondStep, &access_.link().closingFlag());
  }
}

void TAd9789dvbC::endProgram() {
  if (endHook_) endHook_();
}

void TAd9789dvbC::closeEvent(QCloseEvent* e) {
  // closeHook_ runs before the close is accepted, and the close is never refused.
  if (closeHook_) closeHook_();
  e->accept();
}

}  // namespace orv
