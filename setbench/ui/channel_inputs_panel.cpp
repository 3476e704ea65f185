/*
 * Builds the channel inputs panel from group boxes of radio buttons, check boxes and two sound
 * sliders, and keeps it in step with one channel record held by setbench::ChannelRecords. Each
 * click goes through edit(), which applies a setbench setter to the current channel's record,
 * passes the matching messages to the log hook and then calls showChannel() to redraw every widget
 * from the record. showChannel() raises updating_ while it sets the widgets, so the signals those
 * changes emit are ignored by edit() and by the slider handler. Nothing works until
 * connectModule() creates records_: before that, showChannel(), reload() and edit() return at
 * once.
 */
#include "setbench/ui/channel_inputs_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace orv {
namespace {

using setbench::InputsMessage;
using setbench::InputKind;

// Creates a titled group and gives it the object name passed in, so each box can be found by name.
QGroupBox* box(const QString& title, const char* name, QWidget* parent) {
  auto* b = new QGroupBox(title, parent);
  b->setObjectName(QString::fromUtf8(name));
  return b;
}

// A sound level slider over the table's positions, with its edit and range labels.
QSlider* soundRow(QWidget* parent, QBoxLayout* into, int number, QLineEdit*& edit) {
  auto* row = new QHBoxLayout;
  auto* low = new QLabel(QStringLiteral("-12"), parent);
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QStringLiteral("TrackBar%1").arg(number));
  // The slider has one position per entry of the sound table, from 0 to kSoundPositions - 1. A
  // page step of 1 makes a click beside the handle move one entry. The -12 and +18.5 labels are
  // fixed text and are not read from the table.
  slider->setRange(0, setbench::kSoundPositions - 1);
  slider->setPageStep(1);
  slider->setMinimumWidth(170);
  auto* high = new QLabel(QStringLiteral("+18.5"), parent);
  edit = new QLineEdit(parent);
  edit->setObjectName(QStringLiteral("Edit%1").arg(number));
  // The edit is read-only: the level changes only through the slider, and showChannel() writes its
  // text from the record.
  edit->setReadOnly(true);
  edit->setFixedWidth(56);
  row->addWidget(low);
  row->addWidget(slider, 1);
  row->addWidget(high);
  row->addWidget(edit);
  into->addLayout(row);
  return slider;
}

}  // namespace

TChannelInputsPanel::TChannelInputsPanel(QGroupBox* inputTypeBox, QWidget* parent, UiLanguage language)
    : QWidget(parent), language_(language), inputTypeBox_(inputTypeBox) {
  setObjectName("ChannelInputsPanel");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  problem_ = new QLabel(this);
  problem_->setObjectName("ChannelInputsProblem");
  problem_->setWordWrap(true);
  problem_->setVisible(false);
  outer->addWidget(problem_);

  // Input signal type, in the main window's own group.
  if (inputTypeBox_) {
    inputTypeBox_->setTitle(tr("Input signal type"));
    // Reuses the group's layout when it already has one and treats it as a box layout; otherwise
    // it gives the group a new vertical layout.
    auto* l = inputTypeBox_->layout() ? static_cast<QBoxLayout*>(inputTypeBox_->layout()) : new QVBoxLayout(inputTypeBox_);
    auto* analog = radio(28, "Analog", inputTypeBox_);
    auto* sdi = radio(29, "SDI", inputTypeBox_);
    l->addWidget(analog);
    l->addWidget(sdi);
    // A type switch logs two lines, one for the change and one naming the new type.
    connect(analog, &QRadioButton::clicked, this, [this] {
      edit([](auto& r) { return setbench::setSdiInput(r, false); }, {InputsMessage::ChangeInputType, InputsMessage::AnalogSignal});
    });
    connect(sdi, &QRadioButton::clicked, this, [this] {
      edit([](auto& r) { return setbench::setSdiInput(r, true); }, {InputsMessage::ChangeInputType, InputsMessage::SdiSignal});
    });
  }

  // Analog signal.
  analogBox_ = box(tr("Analog signal "), "GroupBoxAnalogSignal", this);
  auto* al = new QVBoxLayout(analogBox_);
  auto* system = box(tr("System"), "GroupBoxSystem", analogBox_);
  auto* sl = new QHBoxLayout(system);
  sl->addWidget(radio(11, "PAL", system));
  sl->addWidget(radio(12, "SECAM", system));
  al->addWidget(system);
  signalTypeBox_ = box(tr("Signal type"), "GroupBoxSignalType", analogBox_);
  auto* tl = new QHBoxLayout(signalTypeBox_);
  tl->addWidget(radio(14, "CVBS", signalTypeBox_));
  tl->addWidget(radio(15, "S-Video", signalTypeBox_));
  al->addWidget(signalTypeBox_);
  al->addWidget(new QLabel(tr("Sound output level(dB)"), analogBox_));
  trackBar3_ = soundRow(analogBox_, al, 3, edit3_);
  outer->addWidget(analogBox_);
  // PAL/SECAM and CVBS/S-Video clicks pass an empty list, so they change the record but log
  // nothing.
  connect(radios_[11], &QRadioButton::clicked, this, [this] { edit([](auto& r) { return setbench::setSecam(r, false); }, {}); });
  connect(radios_[12], &QRadioButton::clicked, this, [this] { edit([](auto& r) { return setbench::setSecam(r, true); }, {}); });
  connect(radios_[14], &QRadioButton::clicked, this, [this] { edit([](auto& r) { return setbench::setSVideo(r, false); }, {}); });
  connect(radios_[15], &QRadioButton::clicked, this, [this] { edit([](auto& r) { return setbench::setSVideo(r, true); }, {}); });

  // SDI signal.
  sdiBox_ = box(tr("SDI signal"), "GroupBoxSdiSignal", this);
  auto* dl = new QVBoxLayout(sdiBox_);
  auto* audioType = box(tr("Set audio type"), "GroupBoxAudioType", sdiBox_);
  auto* atl = new QHBoxLayout(audioType);
  atl->addWidget(radio(36, "Analog ", audioType));
  atl->addWidget(radio(38, "Digital ", audioType));
  dl->addWidget(audioType);
  auto* digital = box(tr("Digital audio"), "GroupBoxDigitalAudio", sdiBox_);
  auto* dgl = new QGridLayout(digital);
  auto* groupBox = box(tr("Set group"), "GroupBoxSetGroup", digital);
  auto* gl = new QHBoxLayout(groupBox);
  // The group radios are numbered 30 to 33 for groups 1 to 4. For example, group 3 is
  // RadioButton32, and it passes index 2 to setAudioGroup.
  for (int g = 0; g < 4; ++g) gl->addWidget(radio(30 + g, std::to_string(g + 1).c_str(), groupBox));
  auto* pairBox = box(tr("Set stereo pair"), "GroupBoxSetStereoPair", digital);
  auto* pl = new QHBoxLayout(pairBox);
  pl->addWidget(radio(34, "1", pairBox));
  pl->addWidget(radio(35, "2", pairBox));
  dgl->addWidget(groupBox, 0, 0);
  dgl->addWidget(pairBox, 0, 1);
  dl->addWidget(digital);
  dl->addWidget(new QLabel(tr("Sound output level(dB)"), sdiBox_));
  trackBar5_ = soundRow(sdiBox_, dl, 5, edit5_);
  checkBox2_ = new QCheckBox(tr("Test signal"), sdiBox_);
  checkBox2_->setObjectName("CheckBox2");
  dl->addWidget(checkBox2_);
  outer->addWidget(sdiBox_);
  connect(radios_[36], &QRadioButton::clicked, this,
          [this] { edit([](auto& r) { return setbench::setDigitalAudio(r, false); }, {InputsMessage::AnalogAudio}); });
  connect(radios_[38], &QRadioButton::clicked, this,
          [this] { edit([](auto& r) { return setbench::setDigitalAudio(r, true); }, {InputsMessage::DigitalAudio}); });
  // Each lambda captures its own group index and message by value, so every button logs its own
  // group.
  const InputsMessage groups[] = {InputsMessage::Group1, InputsMessage::Group2, InputsMessage::Group3, InputsMessage::Group4};
  for (int g = 0; g < 4; ++g)
    connect(radios_[30 + g], &QRadioButton::clicked, this,
            [this, g, m = groups[g]] { edit([g](auto& r) { return setbench::setAudioGroup(r, g); }, {m}); });
  connect(radios_[34], &QRadioButton::clicked, this,
          [this] { edit([](auto& r) { return setbench::setSdiStereoPair(r, 0); }, {InputsMessage::StereoPair1}); });
  connect(radios_[35], &QRadioButton::clicked, this,
          [this] { edit([](auto& r) { return setbench::setSdiStereoPair(r, 1); }, {InputsMessage::StereoPair2}); });
  connect(checkBox2_, &QCheckBox::clicked, this, [this](bool on) {
    // Both check boxes write the same test signal field. Only the box inside the signal group now
    // shown acts on a click.
    if (checkBox2_->isVisible()) edit([on](auto& r) { return setbench::setTestSignal(r, on); }, {});
  });

  // HDMI signal.
  hdmiBox_ = box(tr("HDMI signal"), "GroupBoxHdmiSignal", this);
  auto* hl = new QVBoxLayout(hdmiBox_);
  auto* mode = box(tr("Set HDMI mode"), "GroupBoxHdmiMode", hdmiBox_);
  auto* ml = new QHBoxLayout(mode);
  ml->addWidget(radio(89, "576i50", mode));
  ml->addWidget(radio(90, "576p50", mode));
  hl->addWidget(mode);
  auto* hdmiAudio = box(tr("Digital audio"), "GroupBoxHdmiAudio", hdmiBox_);
  auto* hal = new QVBoxLayout(hdmiAudio);
  auto* hdmiPair = box(tr("Set stereo pair"), "GroupBoxHdmiStereoPair", hdmiAudio);
  auto* hpl = new QHBoxLayout(hdmiPair);
  // The HDMI stereo pair radios are numbered 91 to 94, matching pair indices 0 to 3.
  for (int p = 0; p < 4; ++p) hpl->addWidget(radio(91 + p, std::to_string(p + 1).c_str(), hdmiPair));
  hal->addWidget(hdmiPair);
  hl->addWidget(hdmiAudio);
  checkBox3_ = new QCheckBox(tr("Test signal"), hdmiBox_);
  checkBox3_->setObjectName("CheckBox3");
  hl->addWidget(checkBox3_);
  outer->addWidget(hdmiBox_);
  connect(radios_[89], &QRadioButton::clicked, this, [this] { edit([](auto& r) { return setbench::setHdmiMode(r, false); }, {}); });
  connect(radios_[90], &QRadioButton::clicked, this, [this] { edit([](auto& r) { return setbench::setHdmiMode(r, true); }, {}); });
  for (int p = 0; p < 4; ++p)
    connect(radios_[91 + p], &QRadioButton::clicked, this,
            [this, p] { edit([p](auto& r) { return setbench::setHdmiStereoPair(r, p); }, {}); });
  connect(checkBox3_, &QCheckBox::clicked, this, [this](bool on) {
    if (checkBox3_->isVisible()) edit([on](auto& r) { return setbench::setTestSignal(r, on); }, {});
  });

  // Both sliders write the same sound position into the record. updating_ stops showChannel()'s
  // own setValue calls from writing that position back.
  for (QSlider* s : {trackBar3_, trackBar5_})
    connect(s, &QSlider::valueChanged, this, [this](int position) {
      if (updating_) return;
      edit([position](auto& r) { return setbench::setSoundPosition(r, position); }, {});
    });
  // All three signal groups start hidden; showChannel() reveals the one that matches the record's
  // input kind.
  analogBox_->setVisible(false);
  sdiBox_->setVisible(false);
  hdmiBox_->setVisible(false);
}

TChannelInputsPanel::~TChannelInputsPanel() = default;

// Captions come from setbench::inputsCaption for the panel's language, not from Qt's translation
// system.
QString TChannelInputsPanel::tr(const char* english) const {
  return QString::fromStdString(setbench::inputsCaption(english, language_));
}

// Registers each button in radios_ under its number, the key that showChannel() and the click
// handlers use; the object name is RadioButton followed by that number.
QRadioButton* TChannelInputsPanel::radio(int number, const char* english, QWidget* parent) {
  auto* r = new QRadioButton(tr(english), parent);
  r->setObjectName(QStringLiteral("RadioButton%1").arg(number));
  radios_[number] = r;
  return r;
}

void TChannelInputsPanel::connectModule(setbench::ModuleAccess& access, setbench::Identification& id,
                                        setbench::SettingsSession& settings, setbench::SettingsView& view) {
  id_ = &id;
  const auto f = id.type.family;
  // Only converters, MPEG-2 encoders and AVC encoders get records. For any other family the panel
  // keeps no records, and its methods return without doing anything.
  applies_ = f == setbench::Family::Converter || f == setbench::Family::Mpeg2Encoder || f == setbench::Family::AvcEncoder;
  if (!applies_) return;
  records_ = std::make_unique<setbench::ChannelRecords>(access, id, settings, view, language_);
  records_->attach();
  // The "Input signal type" group shows when the unit map allows the choice; otherwise the
  // input is SDI or analog as the map says.
  if (inputTypeBox_) inputTypeBox_->setVisible(id.units.showInputSignalType);
  forced_ = id.units.showInputSignalType ? setbench::ForcedInput::None
            : id.units.sdiDefault        ? setbench::ForcedInput::Sdi
                                         : setbench::ForcedInput::Analog;
  // CVBS / S-Video only on the analog/SDI converter.
  signalTypeBox_->setVisible(f == setbench::Family::Converter && id.units.hasKind16);
  // Makes the containing widget visible, then shows the first channel (index 0).
  if (auto* p = parentWidget()) p->setVisible(true);
  showChannel(0);
}

void TChannelInputsPanel::reload() {
  if (!records_) return;
  // Re-reads the records from the module and redraws the channel already selected, not channel 0.
  records_->reload();
  showChannel(channel_);
}

void TChannelInputsPanel::showChannel(int channel) {
  if (!records_) return;
  channel_ = channel;
  const setbench::ChannelRecord* r = records_->record(channel);
  // If the record is missing, or setbench::inputsEditable rejects it, the three signal groups and
  // the type group are disabled and the problem label is shown. When there is no record at all,
  // the method stops there and leaves the widgets unfilled.
  const bool editable = r && setbench::inputsEditable(*r);
  problem_->setVisible(!editable);
  problem_->setText(tr("The record of this channel is too short for its input settings"));
  for (QWidget* w : {static_cast<QWidget*>(analogBox_), static_cast<QWidget*>(sdiBox_), static_cast<QWidget*>(hdmiBox_)})
    w->setEnabled(editable);
  if (inputTypeBox_) inputTypeBox_->setEnabled(editable);
  if (!r) return;
  const auto v = setbench::readChannelInputs(*r, forced_);
  // While updating_ is set, every setChecked/setValue below runs without writing back to the
  // record.
  updating_ = true;
  analogBox_->setVisible(v.kind == InputKind::Analog);
  sdiBox_->setVisible(v.kind == InputKind::Sdi);
  hdmiBox_->setVisible(v.kind == InputKind::Hdmi);
  radios_[28]->setChecked(v.kind == InputKind::Analog);
  radios_[29]->setChecked(v.kind == InputKind::Sdi);
  radios_[11]->setChecked(!v.secam);
  radios_[12]->setChecked(v.secam);
  radios_[15]->setEnabled(v.sVideoEnabled);
  radios_[14]->setChecked(!v.sVideo);
  radios_[15]->setChecked(v.sVideo);
  radios_[36]->setChecked(!v.digitalAudio);
  radios_[38]->setChecked(v.digitalAudio);
  // Radio numbers are offsets from the first button of each row: audioGroup 0..3 picks 30..33,
  // sdiStereoPair 0..1 picks 34..35, and hdmiStereoPair 0..3 picks 91..94.
  radios_[30 + v.audioGroup]->setChecked(true);
  radios_[34 + v.sdiStereoPair]->setChecked(true);
  radios_[89]->setChecked(!v.hdmi576p);
  radios_[90]->setChecked(v.hdmi576p);
  radios_[91 + v.hdmiStereoPair]->setChecked(true);
  // The record keeps one test signal flag and one sound level. Both check boxes, both sliders and
  // both edits therefore show the same values.
  checkBox2_->setChecked(v.testSignal);
  checkBox3_->setChecked(v.testSignal);
  trackBar3_->setValue(v.sound.position);
  trackBar5_->setValue(v.sound.position);
  const QString level = QString::fromStdString(v.soundText);
  edit3_->setText(level);
  edit5_->setText(level);
  // A stored code between two table entries: the slider shows the nearest, the edit the level kept.
  const QString hint = v.sound.exact ? QString() : QStringLiteral("stored code %1").arg(v.soundCode);
  edit3_->setToolTip(hint);
  edit5_->setToolTip(hint);
  updating_ = false;
}

void TChannelInputsPanel::edit(const std::function<bool(setbench::ChannelRecord&)>& change,
                               std::initializer_list<setbench::InputsMessage> says) {
  // Does nothing while showChannel() is filling the widgets, before connectModule(), or when the
  // channel's record is missing or not editable. In those cases the record is not changed and no
  // line is logged.
  if (updating_ || !records_) return;
  setbench::ChannelRecord* r = records_->record(channel_);
  if (!r || !setbench::inputsEditable(*r)) return;
  // The setter's bool result is not checked; messages are logged and the panel is redrawn either
  // way.
  change(*r);
  if (log_)
    for (auto m : says) log_(setbench::inputsMessage(m, language_));
  // Redraws from the record, so the screen shows the record exactly as the setter left it.
  showChannel(channel_);
}

}  // namespace orv
