/*
 * Builds the "MPEG2 encoder settings" dialog and moves one channel's encoder parameters between
 * the controls and its record in `records_`. Radio buttons and edits are kept in maps keyed by
 * their number, and every other method reaches them through those numbers. `showMpeg2Channel`
 * loads a record through `formFromRecord` and `setForm`, and `form` reads the controls back into
 * an `Mpeg2Form`. `onApply` validates that form with `validateMpeg2Channel`, stores the accepted
 * record, runs the write hook and reloads the channel. `filling_` is set while values are put in
 * from code, so the change handlers then neither enable "Apply" nor run typing checks.
 */
#include "setbench/ui/mpeg2_window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace orv {
namespace {

using setbench::Mpeg2Edit;

// The object name lets a group box be found by name, for example with `findChild`.
QGroupBox* group(const QString& title, const char* name, QWidget* parent) {
  auto* g = new QGroupBox(title, parent);
  g->setObjectName(QString::fromUtf8(name));
  return g;
}

}  // namespace

// The numbers given to `makeRadio` and `makeEdit` are the keys that `setForm`, `form`, `editFor`
// and `rateControl` use later. A number used twice would replace the earlier map entry.
TMpeg2Settings::TMpeg2Settings(setbench::ChannelRecords& records, std::uint8_t slot, UiLanguage language, QWidget* parent)
    : QDialog(parent), records_(records), slot_(slot), language_(language) {
  setObjectName("TMpeg2Settings");
  setWindowTitle(tr("MPEG2 encoder settings"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  channelLabel_ = new QLabel(this);
  channelLabel_->setObjectName("LabelChannelSelected");
  top->addWidget(channelLabel_);
  auto* grid = new QGridLayout;
  top->addLayout(grid);

  // Left column: noise, GOP, quantization depth, subsampling, scan, quantizer.
  auto* noise = group(tr("Switch noice"), "GroupBoxSwitchNoice", this);
  auto* nl = new QVBoxLayout(noise);
  auto* filter = new QWidget(noise);
  auto* fl = new QHBoxLayout(filter);
  fl->setContentsMargins(0, 0, 0, 0);
  fl->addWidget(makeRadio(28, "Off", filter));
  fl->addWidget(makeRadio(29, "Median", filter));
  fl->addWidget(makeRadio(3, "Average", filter));
  nl->addWidget(filter);
  auto* line = group(tr("Nois line"), "GroupBoxNoisLine", noise);
  auto* ll = new QHBoxLayout(line);
  ll->addWidget(makeRadio(39, "On", line));
  ll->addWidget(makeRadio(40, "Off", line));
  nl->addWidget(line);
  grid->addWidget(noise, 0, 0);

  auto* gop = group(tr("GOP definition"), "GroupBoxGop", this);
  auto* gl = new QGridLayout(gop);
  // Each spin box enables "Apply" when its value changes, except while `setForm` is filling the
  // controls.
  auto spin = [&](const char* name, int lo, int hi, QWidget* owner) {
    auto* s = new QSpinBox(owner);
    s->setObjectName(QString::fromUtf8(name));
    s->setRange(lo, hi);
    connect(s, &QSpinBox::valueChanged, this, [this] {
      if (!filling_) apply_->setEnabled(true);
    });
    return s;
  };
  // `QSpinBox` clamps `setValue` into these ranges (P frame 0..3, frames 1..19, depth 0..128). A
  // record value outside a range therefore shows, and is read back by `form`, as the nearest
  // limit.
  upDown6_ = spin("UpDown6", 0, 3, gop);
  upDown7_ = spin("UpDown7", 1, 19, gop);
  gl->addWidget(new QLabel(tr("P frame"), gop), 0, 0);
  gl->addWidget(upDown6_, 0, 1);
  gl->addWidget(new QLabel(tr("Number of frames"), gop), 1, 0);
  gl->addWidget(upDown7_, 1, 1);
  grid->addWidget(gop, 1, 0);

  auto* aq = group(tr("Adaptive quantization depth"), "GroupBoxAqDepth", this);
  auto* al = new QHBoxLayout(aq);
  upDown8_ = spin("UpDown8", 0, 128, aq);
  al->addWidget(upDown8_);
  grid->addWidget(aq, 2, 0);

  auto* sub = group(tr("Subsampling"), "GroupBoxSubsampling", this);
  auto* subl = new QHBoxLayout(sub);
  const char* subs[] = {"D1", "2/3 D1", "1/2 D1", "SIF"};
  // Radios 47..50 stand for subsampling values 0..3 in this order, which is the order `setForm`
  // and `form` rely on.
  for (int i = 0; i < 4; ++i) subl->addWidget(makeRadio(47 + i, subs[i], sub));
  grid->addWidget(sub, 3, 0);

  auto* scan = group(tr("Scan select"), "GroupBoxScan", this);
  auto* scl = new QHBoxLayout(scan);
  scl->addWidget(makeRadio(43, "Alternate", scan));
  scl->addWidget(makeRadio(44, "Zigzag", scan));
  grid->addWidget(scan, 4, 0);
  auto* quant = group(tr("Quantizer scale table"), "GroupBoxQuantizer", this);
  auto* ql = new QHBoxLayout(quant);
  ql->addWidget(makeRadio(45, "Logarithmic", quant));
  ql->addWidget(makeRadio(46, "Linear", quant));
  grid->addWidget(quant, 5, 0);

  // Right column: bit rates, program and elementary stream IDs.
  auto* rates = group(tr("Bit rate(kBit/s)"), "GroupBoxBitRate", this);
  auto* rl = new QGridLayout(rates);
  rl->addWidget(new QLabel(tr("Transport stream "), rates), 0, 0);
  rl->addWidget(makeEdit(11, rates), 0, 1);
  auto* video = group(tr("Video"), "GroupBoxVideo", rates);
  auto* vl = new QGridLayout(video);
  vl->addWidget(makeRadio(41, "VBR", video), 0, 0);
  vl->addWidget(new QLabel(tr("Average"), video), 1, 0);
  vl->addWidget(makeEdit(9, video), 1, 1);
  vl->addWidget(new QLabel(tr("Maximum"), video), 2, 0);
  vl->addWidget(makeEdit(10, video), 2, 1);
  vl->addWidget(makeRadio(42, "CBR", video), 3, 0);
  vl->addWidget(new QLabel(tr("Average"), video), 4, 0);
  vl->addWidget(makeEdit(4, video), 4, 1);
  rl->addWidget(video, 1, 0, 1, 2);
  auto* audio = group(tr("Audio"), "GroupBoxAudio", rates);
  auto* aul = new QHBoxLayout(audio);
  aul->addWidget(makeRadio(1, "256", audio));
  aul->addWidget(makeRadio(2, "384", audio));
  rl->addWidget(audio, 2, 0, 1, 2);
  grid->addWidget(rates, 0, 1, 3, 1);
  // VBR and CBR go through `rateControl`, so a click also switches which average and maximum edits
  // are enabled.
  connect(radios_[41], &QRadioButton::clicked, this, [this] { rateControl(false); });
  connect(radios_[42], &QRadioButton::clicked, this, [this] { rateControl(true); });

  auto* program = group(tr("Program  ID"), "GroupBoxProgramId", this);
  auto* pl = new QGridLayout(program);
  pl->addWidget(new QLabel(tr("Number"), program), 0, 0);
  pl->addWidget(makeEdit(1, program), 0, 1);
  pl->addWidget(new QLabel(tr(" PID"), program), 1, 0);
  pl->addWidget(makeEdit(2, program), 1, 1);
  grid->addWidget(program, 3, 1);
  auto* streams = group(tr("ID элементарных потоков"), "GroupBoxStreamIds", this);
  auto* stl = new QGridLayout(streams);
  stl->addWidget(new QLabel(tr("Video"), streams), 0, 0);
  stl->addWidget(makeEdit(12, streams), 0, 1);
  stl->addWidget(new QLabel(tr("Audio"), streams), 1, 0);
  stl->addWidget(makeEdit(13, streams), 1, 1);
  stl->addWidget(new QLabel(tr("PCR"), streams), 2, 0);
  stl->addWidget(makeEdit(14, streams), 2, 1);
  grid->addWidget(streams, 4, 1, 2, 1);
  // Only these five edits get the per-keystroke `typingCheck`. The bit-rate edits only enable
  // "Apply" through `makeEdit`'s handler.
  const std::pair<int, Mpeg2Edit> typed[] = {{1, Mpeg2Edit::ProgramNumber}, {2, Mpeg2Edit::ProgramPid},
                                             {12, Mpeg2Edit::VideoPid},     {13, Mpeg2Edit::AudioPid},
                                             {14, Mpeg2Edit::PcrPid}};
  for (auto [n, which] : typed)
    connect(edits_[n], &QLineEdit::textChanged, this, [this, n, which] { onTyped(n, which); });

  auto* buttons = new QHBoxLayout;
  apply_ = new QPushButton(tr("Apply"), this);
  apply_->setObjectName("SpeedButton8");
  recommended_ = new QPushButton(tr("Set recommended"), this);
  recommended_->setObjectName("Button13");
  buttons->addStretch(1);
  buttons->addWidget(recommended_);
  buttons->addWidget(apply_);
  top->addLayout(buttons);
  connect(apply_, &QPushButton::clicked, this, [this] { onApply(); });
  connect(recommended_, &QPushButton::clicked, this, [this] { onRecommended(); });
  // `clicked` is emitted only on user activation, not by `setChecked`, so a radio changed by
  // `setForm` does not enable "Apply".
  for (auto& [n, r] : radios_)
    connect(r, &QRadioButton::clicked, this, [this] { apply_->setEnabled(true); });
}

// Captions come from `mpeg2Caption` in the dialog's language, not from Qt's translation.
QString TMpeg2Settings::tr(const char* english) const {
  return QString::fromStdString(setbench::mpeg2Caption(english, language_));
}

QRadioButton* TMpeg2Settings::makeRadio(int number, const char* english, QWidget* parent) {
  auto* r = new QRadioButton(tr(english), parent);
  r->setObjectName(QStringLiteral("RadioButton%1").arg(number));
  radios_[number] = r;
  return r;
}

QLineEdit* TMpeg2Settings::makeEdit(int number, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QStringLiteral("Edit%1").arg(number));
  // The edit's length limit comes from `kEditMaxLength`, which bounds what the user can type
  // before any check runs.
  e->setMaxLength(static_cast<int>(setbench::kEditMaxLength));
  e->setFixedWidth(72);
  edits_[number] = e;
  // This connection is made before the one in the constructor's `typed` loop. Qt calls slots in
  // connection order, so "Apply" is enabled before `onTyped` runs.
  connect(e, &QLineEdit::textChanged, this, [this] {
    if (!filling_) apply_->setEnabled(true);
  });
  return e;
}

// An unknown number gives `nullptr`. The callers in this file use only numbers created in the
// constructor and dereference the result directly.
QLineEdit* TMpeg2Settings::edit(int number) const {
  auto it = edits_.find(number);
  return it == edits_.end() ? nullptr : it->second;
}

QRadioButton* TMpeg2Settings::radio(int number) const {
  auto it = radios_.find(number);
  return it == radios_.end() ? nullptr : it->second;
}

// Maps the field named by a validation message to its edit. `None`, or a value outside the
// enumerators, gives `nullptr`, so no focus is moved.
QLineEdit* TMpeg2Settings::editFor(Mpeg2Edit e) const {
  switch (e) {
    case Mpeg2Edit::Transport: return edit(11);
    case Mpeg2Edit::Average: return edit(9);
    case Mpeg2Edit::Maximum: return edit(10);
    case Mpeg2Edit::CbrAverage: return edit(4);
    case Mpeg2Edit::ProgramNumber: return edit(1);
    case Mpeg2Edit::ProgramPid: return edit(2);
    case Mpeg2Edit::VideoPid: return edit(12);
    case Mpeg2Edit::AudioPid: return edit(13);
    case Mpeg2Edit::PcrPid: return edit(14);
    case Mpeg2Edit::None: return nullptr;
  }
  return nullptr;
}

// Both buttons are set explicitly because `setForm` calls this method without a click. The VBR
// edits (9, 10) and the CBR edit (4) are enabled opposite to each other.
void TMpeg2Settings::rateControl(bool cbr) {
  radios_[41]->setChecked(!cbr);
  radios_[42]->setChecked(cbr);
  edit(9)->setEnabled(!cbr);
  edit(10)->setEnabled(!cbr);
  edit(4)->setEnabled(cbr);
  if (!filling_) apply_->setEnabled(true);
}

void TMpeg2Settings::setForm(const setbench::Mpeg2Form& f) {
  filling_ = true;
  // Auto-exclusive is switched off around `setChecked` because a checked auto-exclusive button
  // cannot be unchecked. Without this, an absent value would leave the old choice checked. For
  // example, a noise filter of 2 checks radio 3 ("Average") and unchecks 28 and 29.
  auto choose = [&](const std::optional<int>& v, std::initializer_list<int> buttons) {
    int i = 0;
    for (int n : buttons) {
      radios_[n]->setAutoExclusive(false);
      radios_[n]->setChecked(v && *v == i++);
      radios_[n]->setAutoExclusive(true);
    }
  };
  choose(f.audioRate, {1, 2});
  choose(f.noiseFilter, {28, 29, 3});
  // A noise-line value of 1 checks radio 39 ("On"), and any other value checks radio 40 ("Off").
  // An absent value leaves both unchecked. `form` applies the inverse mapping.
  choose(f.noiseLine ? std::optional<int>(*f.noiseLine == 1 ? 0 : 1) : std::nullopt, {39, 40});
  choose(f.scan, {43, 44});
  choose(f.quantizer, {45, 46});
  choose(f.subsampling, {47, 48, 49, 50});
  upDown6_->setValue(f.pFrame);
  upDown7_->setValue(f.frames);
  upDown8_->setValue(f.aqDepth);
  edit(11)->setText(QString::fromStdString(f.transport));
  edit(9)->setText(QString::fromStdString(f.average));
  edit(10)->setText(QString::fromStdString(f.maximum));
  edit(4)->setText(QString::fromStdString(f.cbrAverage));
  edit(1)->setText(QString::fromStdString(f.programNumber));
  edit(2)->setText(QString::fromStdString(f.programPid));
  edit(12)->setText(QString::fromStdString(f.videoPid));
  edit(13)->setText(QString::fromStdString(f.audioPid));
  edit(14)->setText(QString::fromStdString(f.pcrPid));
  // This call runs while `filling_` is still true, so loading a record leaves "Apply" as it was.
  rateControl(f.cbr);
  filling_ = false;
}

void TMpeg2Settings::showMpeg2Channel(int channel) {
  channel_ = channel;
  // The label shows the channel 1-based: channel 0 appears as "Channel selected 1".
  channelLabel_->setText(tr("Channel selected ") + QString::number(channel + 1));
  const setbench::ChannelRecord* r = records_.record(channel);
  // If there is no record for the channel, or the record is not editable, every group box is
  // disabled. The controls then keep the previous channel's values, because `setForm` is skipped.
  const bool editable = r && setbench::mpeg2Editable(*r);
  for (QWidget* w : findChildren<QGroupBox*>()) w->setEnabled(editable);
  recommended_->setEnabled(editable);
  if (editable) setForm(setbench::formFromRecord(*r));
  apply_->setEnabled(false);
}

setbench::Mpeg2Form TMpeg2Settings::form() const {
  setbench::Mpeg2Form f;
  // Returns the position in `buttons` of the first checked radio, or `nullopt` when none is
  // checked. `at` throws for a missing number, but every listed number is created in the
  // constructor.
  auto chosen = [&](std::initializer_list<int> buttons) -> std::optional<int> {
    int i = 0;
    for (int n : buttons) {
      if (radios_.at(n)->isChecked()) return i;
      ++i;
    }
    return std::nullopt;
  };
  f.audioRate = chosen({1, 2});
  f.noiseFilter = chosen({28, 29, 3});
  // Position 0 (radio 39, "On") gives 1 and position 1 gives 0. With neither checked, `noiseLine`
  // keeps the value that `Mpeg2Form` starts with.
  if (auto on = chosen({39, 40})) f.noiseLine = *on == 0 ? 1 : 0;
  f.scan = chosen({43, 44});
  f.quantizer = chosen({45, 46});
  f.subsampling = chosen({47, 48, 49, 50});
  // This is false whenever radio 42 is unchecked, including after `hideEvent` has cleared both VBR
  // and CBR.
  f.cbr = radios_.at(42)->isChecked();
  f.pFrame = upDown6_->value();
  f.frames = upDown7_->value();
  f.aqDepth = upDown8_->value();
  auto text = [&](int n) { return edit(n)->text().toStdString(); };
  f.transport = text(11);
  f.average = text(9);
  f.maximum = text(10);
  f.cbrAverage = text(4);
  f.programNumber = text(1);
  f.programPid = text(2);
  f.videoPid = text(12);
  f.audioPid = text(13);
  f.pcrPid = text(14);
  return f;
}

// When a message hook is set, it receives the message instead of a modal critical box being shown.
void TMpeg2Settings::showMessage(const setbench::Mpeg2Message& m) {
  if (message_) {
    message_(m);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(m.caption), QString::fromStdString(m.text),
                  QMessageBox::Ok, this);
  box.setObjectName("MessageBox");
  box.exec();
}

void TMpeg2Settings::onTyped(int number, Mpeg2Edit which) {
  if (filling_) return;
  QLineEdit* e = edit(number);
  // An accepted text leaves the edit untouched. A refused text shows the message and replaces the
  // edit's text with `check.kept`.
  const auto check = setbench::typingCheck(which, e->text().toStdString(), language_);
  if (!check.refused) return;
  showMessage(check.message);
  filling_ = true;  // the shortened text is checked already
  e->setText(QString::fromStdString(check.kept));
  filling_ = false;
  // "Apply" is enabled here because `filling_` kept `makeEdit`'s handler from reacting to the
  // replaced text.
  apply_->setEnabled(true);
}

bool TMpeg2Settings::onApply() {
  const auto check = setbench::validateMpeg2Channel(form(), records_.working(), channel_, language_);
  // Every message is shown, in order, even when validation lets the apply go on.
  for (const auto& m : check.messages) showMessage(m);
  if (!check.go) {
    setForm(check.corrected);  // the corrected values, ready for the next "Apply"
    // Focus goes to the edit named by the first message only.
    if (!check.messages.empty())
      if (QLineEdit* e = editFor(check.messages.front().focus)) e->setFocus();
    apply_->setEnabled(true);
    return false;
  }
  // The record is replaced only when validation passes, and only if the channel still has a
  // record.
  if (setbench::ChannelRecord* r = records_.record(channel_)) *r = check.record;
  // Both buttons stay disabled while the write hook runs, so they cannot be pressed again during
  // the write. The hook's returned status is not used here.
  apply_->setEnabled(false);
  recommended_->setEnabled(false);
  if (write_) write_();
  // What the records hold now (the module's after a verified write, the edits after a refusal).
  showMpeg2Channel(channel_);
  // `showMpeg2Channel` has just disabled "Apply". It is enabled again while `records_` still
  // reports pending changes.
  if (records_.pending()) apply_->setEnabled(true);
  recommended_->setEnabled(true);
  return true;
}

// The recommended values are written straight into the record, using the channel and the module
// slot. The controls are then refilled from that record, and "Apply" is enabled so the user can
// send them.
void TMpeg2Settings::onRecommended() {
  setbench::ChannelRecord* r = records_.record(channel_);
  // Does nothing when the channel has no record or the record is not editable, which matches the
  // disabled button in `showMpeg2Channel`.
  if (!r || !setbench::mpeg2Editable(*r)) return;
  setbench::setRecommended(*r, channel_, slot_);
  setForm(setbench::formFromRecord(*r));
  apply_->setEnabled(true);
}

// Both rate-control radios are cleared on hiding, so neither is checked until the next `setForm`.
// The hidden hook runs before Qt's own hide handling.
void TMpeg2Settings::hideEvent(QHideEvent* e) {
  for (int n : {41, 42}) {
    radios_[n]->setAutoExclusive(false);
    radios_[n]->setChecked(false);
    radios_[n]->setAutoExclusive(true);
  }
  if (hidden_) hidden_();
  QDialog::hideEvent(e);
}

}  // namespace orv
