/*
 * Shows and edits one channel's MPEG4 AVC encoder settings. Loading, validation and writing are
 * done by `session_`, which is given this dialog itself at construction. The dialog builds the
 * controls, shows `session_.shown()` through `editsFor`, and hands the controls' values to
 * `session_` as `AvcEdits` when "Apply" is pressed. `applyRunning` ties the dialog to a running
 * apply: it disables the inputs and starts `timer1_`, whose ticks go to the hooks, and `applying_`
 * makes `apply`, close and Escape do nothing meanwhile.
 */
#include "setbench/ui/mpeg4_settings.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orv {

using setbench::AvcField;
using setbench::PictureFormat;

namespace {

// Five characters hold the largest value `normalise` accepts, 65535.
constexpr int kEditChars = 5;
// Interval in milliseconds between tick-hook calls while an apply runs.
constexpr int kTimer1Ms = 100;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TMpeg4Settings::TMpeg4Settings(setbench::ModuleAccess& access, setbench::Identification& id,
                               setbench::SettingsSession& settings, setbench::ExchangeGate& gate, UiLanguage language,
                               Hooks hooks, QWidget* parent)
    : QDialog(parent), gate_(gate), language_(language), hooks_(std::move(hooks)),
      session_(access, id, settings, *this, gate, language) {
  setObjectName("TMpeg4Settings");
  setWindowTitle(tr2("Установки кодера MPEG4 AVC", "MPEG4 AVC encoder setting"));
  setWindowModality(Qt::ApplicationModal);
  build();
  // Kinds 24 and 34 fix the picture format: the choice is not offered.
  bool fixedFormat = false;
  // Only the first `inputCountA` entries of `inputKindsA` are examined, and one kind 24 or 34
  // among them is enough to hide the format group. The group's radios still exist, so `edits`
  // keeps reading a format from them.
  for (int i = 0; i < id.units.inputCountA; ++i) {
    const std::uint8_t k = id.units.inputKindsA[static_cast<std::size_t>(i)];
    fixedFormat = fixedFormat || k == 24 || k == 34;
  }
  formatGroup_->setVisible(!fixedFormat);
}

QString TMpeg4Settings::tr2(const char*, const char* english) const {
  // The form's captions exist in English only: both interface languages show them.
  return QString::fromUtf8(english);
}

void TMpeg4Settings::build() {
  auto* grid = new QGridLayout(this);
  channelLabel_ = new QLabel(this);
  channelLabel_->setObjectName("Label_Channel");
  grid->addWidget(channelLabel_, 0, 0, 1, 2);

  // `textEdited` fires only on user typing, not on `setText`. Filling from `showChannel`, and the
  // replacement made in `typed`, therefore do not re-enter `typed`.
  auto edit = [&](AvcField f, const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromUtf8(name));
    e->setMaxLength(kEditChars);
    e->setFixedWidth(70);
    edits_[f] = e;
    inputs_.push_back(e);
    connect(e, &QLineEdit::textEdited, this, [this, f] { typed(f); });
    connect(e, &QLineEdit::editingFinished, this, [this, f] { normalise(f); });
    return e;
  };
  // The caption label is created without a parent; `addWidget` reparents it into the group.
  auto row = [](QGridLayout* g, int r, const QString& caption, QWidget* w) {
    g->addWidget(new QLabel(caption), r, 0);
    g->addWidget(w, r, 1);
  };

  // Bit rates.
  auto* rates = new QGroupBox(tr2("Битрейт(кбит/с)", "Bit rate(kBit/s)"), this);
  rates->setObjectName("GroupBox_BitRate");
  auto* rg = new QGridLayout(rates);
  row(rg, 0, tr2("Транспортный поток ", "Transport stream "), edit(AvcField::Transport, "Edit11", rates));
  auto* video = new QGroupBox(tr2("Видеопоток", "Video stream"), rates);
  video->setObjectName("GroupBox_Video");
  auto* vg = new QGridLayout(video);
  vbr_ = new QRadioButton("VBR", video);
  vbr_->setObjectName("RadioButton41");
  cbr_ = new QRadioButton("CBR", video);
  cbr_->setObjectName("RadioButton42");
  inputs_.push_back(vbr_);
  inputs_.push_back(cbr_);
  vg->addWidget(vbr_, 0, 0);
  vg->addWidget(cbr_, 0, 2);
  vg->addWidget(new QLabel(tr2("Макс", "Max")), 1, 0);
  vg->addWidget(edit(AvcField::Max, "Edit10", video), 1, 1);
  vg->addWidget(new QLabel(tr2("Средний", "Average")), 2, 0);
  vg->addWidget(edit(AvcField::Average, "Edit9", video), 2, 1);
  vg->addWidget(new QLabel(tr2("Мин", "Min")), 3, 0);
  vg->addWidget(edit(AvcField::Min, "Edit5", video), 3, 1);
  vg->addWidget(edit(AvcField::CbrRate, "Edit4", video), 1, 2);
  connect(vbr_, &QRadioButton::toggled, this, [this] { updateModeControls(); });
  rg->addWidget(video, 1, 0, 1, 2);
  auto* audio = new QGroupBox(tr2("Аудиопоток", "Audio stream"), rates);
  audio->setObjectName("GroupBox_Audio");
  auto* ag = new QGridLayout(audio);
  // Position i in this list gives the button's object name, and its caption is
  // `kAvcAudioRates[i]`. The object names are not consecutive, and the buttons are laid out in two
  // rows of five.
  const int audioNames[10] = {4, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (std::size_t i = 0; i < 10; ++i) {
    auto* r = new QRadioButton(QString::number(setbench::kAvcAudioRates[i]), audio);
    r->setObjectName(QStringLiteral("RadioButton%1").arg(audioNames[i]));
    audio_[i] = r;
    inputs_.push_back(r);
    ag->addWidget(r, static_cast<int>(i) / 5, static_cast<int>(i) % 5);
  }
  // The last rate starts checked, so an audio rate is selected before the first `showChannel`.
  audio_[9]->setChecked(true);
  rg->addWidget(audio, 2, 0, 1, 2);
  grid->addWidget(rates, 1, 0, 3, 1);

  // Program and elementary stream identifiers.
  auto* program = new QGroupBox(tr2("ID программы", "Program  ID"), this);
  program->setObjectName("GroupBox_Program");
  auto* pg = new QGridLayout(program);
  row(pg, 0, tr2("Номер", "Number"), edit(AvcField::ProgramNumber, "Edit1", program));
  row(pg, 1, " PID", edit(AvcField::ProgramPid, "Edit2", program));
  grid->addWidget(program, 1, 1);
  auto* es = new QGroupBox(QString::fromUtf8("ID элементарных потоков"), this);
  es->setObjectName("GroupBox_Streams");
  auto* eg = new QGridLayout(es);
  row(eg, 0, tr2("Видео", "Video"), edit(AvcField::VideoPid, "Edit12", es));
  row(eg, 1, tr2("Аудио", "Audio"), edit(AvcField::AudioPid, "Edit13", es));
  row(eg, 2, "PCR", edit(AvcField::PcrPid, "Edit14", es));
  grid->addWidget(es, 2, 1);

  gopGroup_ = new QGroupBox(tr2("Закрытый GOP", "Сlosed GOP"), this);
  gopGroup_->setObjectName("GroupBox_Gop");
  auto* gg = new QHBoxLayout(gopGroup_);
  gopYes_ = new QRadioButton(tr2("Да", "Yes"), gopGroup_);
  gopYes_->setObjectName("RadioButton5");
  gopNo_ = new QRadioButton(tr2("Нет", "No"), gopGroup_);
  gopNo_->setObjectName("RadioButton6");
  gg->addWidget(gopYes_);
  gg->addWidget(gopNo_);
  inputs_.push_back(gopYes_);
  inputs_.push_back(gopNo_);
  grid->addWidget(gopGroup_, 4, 1);

  formatGroup_ = new QGroupBox(tr2("Формат выходного потока", "Outlined stream format"), this);
  formatGroup_->setObjectName("GroupBox_Format");
  auto* fg = new QGridLayout(formatGroup_);
  fg->addWidget(new QLabel("HD"), 0, 0);
  fg->addWidget(new QLabel("SD"), 0, 1);
  const char* formats[3] = {"1920x1080i", "1440x1080i", "   720x576"};
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(QString::fromUtf8(formats[i]), formatGroup_);
    r->setObjectName(QStringLiteral("RadioButton%1").arg(7 + i));
    format_[static_cast<std::size_t>(i)] = r;
    inputs_.push_back(r);
    // The buttons at positions 0 and 1 go in the HD column (rows 1 and 2), and the button at
    // position 2 goes in the SD column (row 1).
    fg->addWidget(r, i < 2 ? 1 + i : 1, i < 2 ? 0 : 1);
  }
  grid->addWidget(formatGroup_, 4, 0);

  apply_ = new QPushButton(tr2("Применить", "Apply"), this);
  apply_->setObjectName("SpeedButton8");
  recommendedButton_ = new QPushButton(tr2("Рекомендуемые", "Recommended"), this);
  recommendedButton_->setObjectName("Button13");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(recommendedButton_);
  buttons->addWidget(apply_);
  grid->addLayout(buttons, 5, 0, 1, 2);
  connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
  connect(recommendedButton_, &QPushButton::clicked, this, [this] { recommended(); });
  // Radio clicks enable "Apply"; for the edits, `typed` enables it.
  for (QWidget* w : inputs_)
    if (auto* r = qobject_cast<QRadioButton*>(w)) connect(r, &QRadioButton::clicked, this, [this] { apply_->setEnabled(true); });

  // `applyRunning` starts and stops this timer, so the tick hook is called every 100 ms only while
  // an apply runs.
  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setInterval(kTimer1Ms);
  connect(timer1_, &QTimer::timeout, this, [this] {
    if (hooks_.tick) hooks_.tick();
  });
}

bool TMpeg4Settings::openChannel() {
  channelLabel_->setText(tr2("Выбран канал ", "Channel selected ") + QString::number(channel_ + 1));
  // If loading fails, a critical box shows `writeErrorText` for the status and the dialog is not
  // shown. The caller gets `false`.
  const int st = session_.loadAvcChannel(channel_);
  if (st != 0) {
    report(1, tr2("Установки кодера MPEG4 AVC", "MPEG4 AVC encoder setting").toStdString(),
           setbench::writeErrorText(st, language_));
    return false;
  }
  apply_->setEnabled(false);
  show();
  raise();
  return true;
}

// In VBR mode the maximum, average and minimum edits are enabled. In CBR mode only the CBR rate
// edit is enabled.
void TMpeg4Settings::updateModeControls() {
  const bool v = vbr_->isChecked();
  edits_[AvcField::Max]->setEnabled(v);
  edits_[AvcField::Average]->setEnabled(v);
  edits_[AvcField::Min]->setEnabled(v);
  edits_[AvcField::CbrRate]->setEnabled(!v);
}

void TMpeg4Settings::showChannel() {
  const setbench::AvcSettings& s = session_.shown();
  const setbench::AvcEdits e = setbench::editsFor(s);
  const std::pair<AvcField, const std::string*> texts[] = {
      {AvcField::Transport, &e.transport}, {AvcField::Max, &e.max},   {AvcField::Average, &e.average},
      {AvcField::Min, &e.min},             {AvcField::CbrRate, &e.cbrRate}, {AvcField::ProgramNumber, &e.programNumber},
      {AvcField::ProgramPid, &e.programPid}, {AvcField::VideoPid, &e.videoPid}, {AvcField::AudioPid, &e.audioPid},
      {AvcField::PcrPid, &e.pcrPid}};
  for (auto [f, t] : texts) edits_[f]->setText(q(*t));
  (s.vbr ? vbr_ : cbr_)->setChecked(true);
  updateModeControls();
  // If `s.audioRate` matches no entry in `kAvcAudioRates`, the previously checked audio button
  // stays checked.
  for (std::size_t i = 0; i < audio_.size(); ++i)
    if (setbench::kAvcAudioRates[i] == s.audioRate) audio_[i]->setChecked(true);
  (s.closedGop ? gopYes_ : gopNo_)->setChecked(true);
  // Any format other than the two HD ones selects the SD button, at position 2.
  const int fi = s.format == PictureFormat::Hd1920x1080i ? 0 : s.format == PictureFormat::Hd1440x1080i ? 1 : 2;
  format_[static_cast<std::size_t>(fi)]->setChecked(true);
}

setbench::AvcEdits TMpeg4Settings::edits() const {
  setbench::AvcEdits e;
  // Text is trimmed before being handed on, so surrounding spaces never reach the session.
  auto text = [&](AvcField f) { return edits_.at(f)->text().trimmed().toStdString(); };
  e.transport = text(AvcField::Transport);
  e.max = text(AvcField::Max);
  e.average = text(AvcField::Average);
  e.min = text(AvcField::Min);
  e.cbrRate = text(AvcField::CbrRate);
  e.programNumber = text(AvcField::ProgramNumber);
  e.programPid = text(AvcField::ProgramPid);
  e.videoPid = text(AvcField::VideoPid);
  e.audioPid = text(AvcField::AudioPid);
  e.pcrPid = text(AvcField::PcrPid);
  e.vbr = vbr_->isChecked();
  e.closedGop = gopYes_->isChecked();
  // If several audio buttons were checked, the last one would win. With none checked, `audioRate`
  // keeps the value that `AvcEdits` starts with.
  for (std::size_t i = 0; i < audio_.size(); ++i)
    if (audio_[i]->isChecked()) e.audioRate = setbench::kAvcAudioRates[i];
  // SD is chosen when neither HD button is checked, which includes the case where no format button
  // is checked at all.
  e.format = format_[0]->isChecked() ? PictureFormat::Hd1920x1080i
             : format_[1]->isChecked() ? PictureFormat::Hd1440x1080i
                                       : PictureFormat::Sd720x576;
  return e;
}

void TMpeg4Settings::typed(AvcField f) {
  // Any edit enables "Apply", but only the program-number and PID fields are checked while typing.
  apply_->setEnabled(true);
  if (f != AvcField::ProgramNumber && f != AvcField::ProgramPid && f != AvcField::VideoPid && f != AvcField::AudioPid &&
      f != AvcField::PcrPid)
    return;
  QLineEdit* e = edits_[f];
  const std::string text = e->text().toStdString();
  // A refused text shows the returned caption and text in a critical box, then the edit is reset
  // to `typingRemainder`.
  if (auto refused = setbench::typingCheck(f, text, language_)) {
    report(1, refused->first, refused->second);
    e->setText(q(setbench::typingRemainder(text)));
  }
}

void TMpeg4Settings::normalise(AvcField f) {
  // The edit shows the number that will be written ("05000" and "+5000" are 5000).
  QLineEdit* e = edits_[f];
  const auto v = setbench::parseInteger(e->text().trimmed().toStdString());
  // Text that does not parse, or that falls outside 0..65535 (for example "70000" or "-1"), is
  // left as typed for validation to deal with.
  if (v && *v >= 0 && *v <= 65535) e->setText(QString::number(*v));
}

setbench::AvcApplyResult TMpeg4Settings::apply() {
  // While an apply runs, further presses get a default result and `session_` is not called again.
  if (applying_) return {};
  return session_.applyChannel(edits());
}

void TMpeg4Settings::recommended() {
  // The recommended values depend on the picture format currently chosen in the controls.
  session_.recommended(edits().format);
  apply_->setEnabled(true);
}

void TMpeg4Settings::status(const std::string& text) {
  if (hooks_.status) hooks_.status(text);
}

// Kind 2 shows a warning, kind 1 a critical box, and any other kind an information box. A
// `boxHook_`, when set, receives the box's kind, caption and text instead.
void TMpeg4Settings::report(int kind, const std::string& caption, const std::string& text) {
  if (boxHook_) {
    boxHook_(kind, q(caption), q(text));
    return;
  }
  QMessageBox box(kind == 2 ? QMessageBox::Warning : kind == 1 ? QMessageBox::Critical : QMessageBox::Information,
                  q(caption), q(text), QMessageBox::Ok, this);
  box.setObjectName("MessageBox");
  box.exec();
}

void TMpeg4Settings::applyRunning(bool running) {
  applying_ = running;
  // `updateModeControls` runs after the inputs are re-enabled. Without it, all four rate edits
  // would stay enabled whatever the mode.
  for (QWidget* w : inputs_) w->setEnabled(!running);
  if (!running) updateModeControls();
  apply_->setEnabled(!running);
  recommendedButton_->setEnabled(!running);
  if (running) {
    timer1_->start();
  } else {
    timer1_->stop();
    // The reset-gauge hook runs only when an apply ends, after the timer has stopped.
    if (hooks_.resetGauge) hooks_.resetGauge();
  }
}

// A field with no edit is ignored.
void TMpeg4Settings::focusField(AvcField f) {
  auto it = edits_.find(f);
  if (it != edits_.end()) it->second->setFocus();
}

// A close request during an apply is refused, and the busy text goes to the status hook instead.
void TMpeg4Settings::closeEvent(QCloseEvent* e) {
  if (applying_) {
    status(setbench::avcGateBusyText(language_));
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TMpeg4Settings::reject() {
  if (applying_) return;  // Escape closes nothing while the apply runs
  QDialog::reject();
}

}  // namespace orv
