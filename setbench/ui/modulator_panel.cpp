/*
 * Fills the window's modulator group boxes with controls and moves values between them and a
 * setbench::Modulator. The constructor runs build(), which gives each group present in the map a
 * fresh content widget and keeps the radio buttons in radios_ by number. attach() must come before
 * any reading: it creates the modulator and registers its action and factory handlers with the
 * settings session. refresh() reads the module and shows the result with showing_ raised, so
 * change handlers stay quiet. collect() copies the controls back into the modulator's edits. Each
 * slider, spin box and text field mirrors the others under QSignalBlocker, so an update does not
 * echo back.
 */
#include "setbench/ui/modulator_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "setbench/core/modulator_controls.h"

namespace orv {
namespace {

using setbench::Group;
namespace mod = setbench::mod;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The group's own content widget (the placeholders of the plain window give way to it).
QWidget* contentOf(QGroupBox* box) {
  // Only direct child widgets are deleted; the box's layout is not a widget and stays, which is
  // why the new content can be added to it. The box must already have a layout, since it is used
  // without a check.
  const auto children = box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* w : children) delete w;
  auto* content = new QWidget(box);
  box->layout()->addWidget(content);
  return content;
}

}  // namespace

// Controls are built here, before attach(), so until then modulator_ is null: handlers return
// early, and levelMoved falls back to table L1.
ModulatorPanel::ModulatorPanel(const std::map<Group, QGroupBox*>& groups, UiLanguage language, LogSink sink)
    : groups_(groups), language_(language), sink_(std::move(sink)) {
  build();
}

ModulatorPanel::~ModulatorPanel() = default;

// Each group is optional. std::map::operator[] inserts a null entry for a missing group, and the
// if then skips it.
void ModulatorPanel::build() {
  // Registers the button under its number. A repeated number replaces the earlier map entry, so
  // check() and collect() reach only the last one.
  auto radio = [this](QWidget* parent, int n, const char* text) {
    auto* r = new QRadioButton(QString::fromUtf8(text), parent);
    r->setObjectName(QStringLiteral("RadioButton%1").arg(n));
    radios_[n] = r;
    return r;
  };
  if (QGroupBox* box = groups_[Group::Qam]) {
    box->setTitle(QStringLiteral("QAM"));
    QWidget* c = contentOf(box);
    auto* grid = new QGridLayout(c);
    grid->setContentsMargins(0, 0, 0, 0);
    // "Modulator type": shown only, the standard the module reports.
    auto* typeLabel = new QLabel(QStringLiteral("Modulator type"), c);
    grid->addWidget(typeLabel, 0, 0, 1, 3);
    int col = 0;
    // The standard buttons are disabled and not auto-exclusive, so the operator cannot pick one.
    // They also do not clear the modulation buttons that share their parent. Only check() in
    // refresh() sets them.
    for (auto [n, t] : {std::pair{13, "Cable"}, {22, "Satellit"}, {23, "Terrestrial"}}) {
      auto* r = radio(c, n, t);
      r->setEnabled(false);
      r->setAutoExclusive(false);
      grid->addWidget(r, 1, col++);
    }
    int i = 0;
    // Three buttons per row from grid row 2. For example, "128" (i = 3) lands in row 3, column 0,
    // and "QPSK" (i = 5) in row 3, column 2.
    for (auto [n, t] : {std::pair{1, "16"}, {2, "32"}, {3, "64"}, {4, "128"}, {16, "256"}, {52, "QPSK"}}) {
      QRadioButton* r = radio(c, n, t);
      grid->addWidget(r, 2 + i / 3, i % 3);
      // A toggle fires for both the button switched off and the one switched on. Acting only on
      // `on` runs modulationChosen once per choice.
      connect(r, &QRadioButton::toggled, this, [this](bool on) { if (on) modulationChosen(); });
      ++i;
    }
  }
  if (QGroupBox* box = groups_[Group::Fec]) {
    box->setTitle(QStringLiteral("FEC"));
    QWidget* c = contentOf(box);
    auto* grid = new QGridLayout(c);
    grid->setContentsMargins(0, 0, 0, 0);
    int i = 0;
    // Five code rates, three per row: 1/2, 2/3 and 3/4 in row 0, then 5/6 and 7/8 in row 1.
    for (auto [n, t] : {std::pair{17, "1/2"}, {18, "2/3"}, {19, "3/4"}, {20, "5/6"}, {21, "7/8"}}) {
      grid->addWidget(radio(c, n, t), i / 3, i % 3);
      ++i;
    }
  }
  if (QGroupBox* box = groups_[Group::SymbolRate]) {
    box->setTitle(QStringLiteral("Simbol rate"));
    QWidget* c = contentOf(box);
    auto* row = new QHBoxLayout(c);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(radio(c, 24, "6750"));
    row->addWidget(radio(c, 25, "6875"));
  }
  if (QGroupBox* box = groups_[Group::IfFrequency]) {
    box->setTitle(QStringLiteral("IF(MHz)"));
    QWidget* c = contentOf(box);
    auto* grid = new QGridLayout(c);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(radio(c, 27, "26,05 - 46,15 step 0.05"), 0, 0, 1, 3);
    grid->addWidget(radio(c, 26, "3 .00- 25.9 step 0.05"), 1, 0, 1, 3);
    trackBar1_ = new QSlider(Qt::Horizontal, c);
    trackBar1_->setObjectName("TrackBar1");
    upDown1_ = new QSpinBox(c);
    upDown1_->setObjectName("UpDown1");
    edit1_ = new QLineEdit(c);
    edit1_->setObjectName("Edit1");
    edit1_->setMaximumWidth(80);
    ifLow_ = new QLabel(c);
    ifHigh_ = new QLabel(c);
    checkBox1_ = new QCheckBox(QStringLiteral("Spectr inversion"), c);
    checkBox1_->setObjectName("CheckBox1");
    grid->addWidget(ifLow_, 2, 0);
    grid->addWidget(trackBar1_, 2, 1);
    grid->addWidget(ifHigh_, 2, 2);
    grid->addWidget(edit1_, 3, 0);
    grid->addWidget(upDown1_, 3, 1);
    grid->addWidget(checkBox1_, 4, 0, 1, 3);
    // Button 27 selects band 0 and button 26 band 1. ifSliderMoved, ifEditEntered and collect read
    // the band from button 26 alone.
    connect(radios_[27], &QRadioButton::toggled, this, [this](bool on) { if (on) setIfBand(0); });
    connect(radios_[26], &QRadioButton::toggled, this, [this](bool on) { if (on) setIfBand(1); });
    connect(trackBar1_, &QSlider::valueChanged, this, [this](int p) { ifSliderMoved(p); });
    // The spin box drives the slider. The slider's handler writes the spin box back under a
    // blocker, which ends the round trip.
    connect(upDown1_, qOverload<int>(&QSpinBox::valueChanged), trackBar1_, &QSlider::setValue);
    connect(edit1_, &QLineEdit::returnPressed, this, [this] { ifEditEntered(); });
    // Sets the slider ranges and band labels for band 0 before any module is read. With showing_
    // false, it also fills the frequency text.
    setIfBand(0);
  }
  if (QGroupBox* box = groups_[Group::Level]) {
    box->setTitle(QStringLiteral("Output signal level IF(dB)"));
    QWidget* c = contentOf(box);
    auto* grid = new QGridLayout(c);
    grid->setContentsMargins(0, 0, 0, 0);
    trackBar2_ = new QSlider(Qt::Horizontal, c);
    trackBar2_->setObjectName("TrackBar2");
    trackBar2_->setRange(0, mod::kLevelPositions - 1);
    upDown2_ = new QSpinBox(c);
    upDown2_->setObjectName("UpDown2");
    upDown2_->setRange(0, mod::kLevelPositions - 1);
    edit2_ = new QLineEdit(c);
    edit2_->setObjectName("Edit2");
    // The level text is read-only: the level changes only through the slider or the spin box.
    edit2_->setReadOnly(true);
    edit2_->setMaximumWidth(80);
    levelLow_ = new QLabel(q(mod::levelRangeLow(mod::LevelTable::L1)), c);
    levelHigh_ = new QLabel(q(mod::levelRangeHigh(mod::LevelTable::L1)), c);
    grid->addWidget(levelLow_, 0, 0);
    grid->addWidget(trackBar2_, 0, 1);
    grid->addWidget(levelHigh_, 0, 2);
    grid->addWidget(edit2_, 1, 0);
    grid->addWidget(upDown2_, 1, 1);
    connect(trackBar2_, &QSlider::valueChanged, this, [this](int v) { levelMoved(v); });
    connect(upDown2_, qOverload<int>(&QSpinBox::valueChanged), trackBar2_, &QSlider::setValue);
    // Fills the spin box and the level text for the default index, using table L1 because no
    // modulator exists yet.
    levelMoved(mod::kDefaultLevelIndex);
  }
  if (QGroupBox* box = groups_[Group::Rf]) {
    box->setTitle(QStringLiteral("RF(MHz)"));
    QWidget* c = contentOf(box);
    auto* grid = new QGridLayout(c);
    grid->setContentsMargins(0, 0, 0, 0);
    trackBar4_ = new QSlider(Qt::Horizontal, c);
    trackBar4_->setObjectName("TrackBar4");
    upDown4_ = new QSpinBox(c);
    upDown4_->setObjectName("UpDown4");
    edit4_ = new QLineEdit(c);
    edit4_->setObjectName("Edit4");
    edit4_->setReadOnly(true);
    edit4_->setMaximumWidth(80);
    rfMin_ = new QLabel(QStringLiteral("Min "), c);
    rfMax_ = new QLabel(QStringLiteral("Max "), c);
    rfCurrent_ = new QLabel(QStringLiteral("Current "), c);
    rfCurrent_->setObjectName("LabelRfCurrent");
    pll_ = new QLabel(c);
    pll_->setObjectName("LabelPll");
    power_ = new QLabel(c);
    power_->setObjectName("LabelPower");
    speedButton4_ = new QPushButton(QStringLiteral("Clean carrier"), c);
    speedButton4_->setObjectName("SpeedButton4");
    speedButton4_->setCheckable(true);
    grid->addWidget(rfMin_, 0, 0);
    grid->addWidget(trackBar4_, 0, 1);
    grid->addWidget(rfMax_, 0, 2);
    grid->addWidget(edit4_, 1, 0);
    grid->addWidget(upDown4_, 1, 1);
    grid->addWidget(rfCurrent_, 1, 2);
    grid->addWidget(pll_, 2, 0);
    grid->addWidget(power_, 2, 1);
    grid->addWidget(speedButton4_, 2, 2);
    // One panel per multiplex of the ASI input modules: "Mux A" shows the value, the next ones
    // 8, 16 and 24 MHz above it.
    auto* muxRow = new QHBoxLayout;
    // Four panels are created hidden, and showMux decides how many of them to show. Object names
    // drop the spaces of the caption.
    for (int m = 0; m < 4; ++m) {
      auto* panel = new QLabel(c);
      panel->setObjectName(QString::fromStdString("Panel" + mod::muxCaption(m)).remove(' '));
      panel->setFrameShape(QFrame::Panel);
      panel->setFrameShadow(QFrame::Sunken);
      panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      panel->setVisible(false);
      muxRow->addWidget(panel);
      mux_[static_cast<std::size_t>(m)] = panel;
    }
    grid->addLayout(muxRow, 3, 0, 1, 3);
    connect(trackBar4_, &QSlider::valueChanged, this, [this](int v) { rfMoved(v); });
    // The RF spin box counts from the slider's minimum. With minimum 470, spin value 5 moves the
    // slider to 475, and rfMoved turns 475 back into 5.
    connect(upDown4_, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { trackBar4_->setValue(trackBar4_->minimum() + v); });
    // Ignored before attach and while refresh() shows the module's own state. A nonzero status
    // goes to commandFailed; the button keeps its new state.
    connect(speedButton4_, &QPushButton::toggled, this, [this](bool down) {
      if (!modulator_ || showing_) return;
      const int st = modulator_->setCleanCarrier(down);
      if (st != 0) commandFailed(setbench::mod_msg::kCaptionChange, st);
    });
  }
  if (QGroupBox* box = groups_[Group::DvbtRegime]) {
    buildRegime(box);
  }
  // The ASI input modules: one row per multiplex with its RF, IF and level, following the
  // controls above (the IF shown is the operator's; the module is written 4 or 12 MHz higher).
  for (auto [g, count] : {std::pair{Group::RfIfLevelRows2, 2}, {Group::RfIfLevelRows4, 4}}) {
    QGroupBox* box = groups_[g];
    if (!box) continue;
    QWidget* c = contentOf(box);
    auto* grid = new QGridLayout(c);
    grid->setContentsMargins(0, 0, 0, 0);
    const char* heads[] = {"RF(MHz)", "IF(MHz)", "Level(dB)"};
    for (int col = 0; col < 3; ++col) grid->addWidget(new QLabel(QString::fromUtf8(heads[col]), c), 0, col + 1);
    auto& rows = rows_[g];
    for (int m = 0; m < count; ++m) {
      const QString mux = QString::fromStdString(mod::muxCaption(m));
      grid->addWidget(new QLabel(mux, c), m + 1, 0);
      std::array<QLabel*, 3> row{};
      const char* names[] = {"RowRf", "RowIf", "RowLevel"};
      for (int col = 0; col < 3; ++col) {
        auto* l = new QLabel(c);
        l->setObjectName(QString::fromUtf8(names[col]) + QString(mux).remove(' '));
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        grid->addWidget(l, m + 1, col + 1);
        row[static_cast<std::size_t>(col)] = l;
      }
      rows.push_back(row);
    }
  }
  if (QGroupBox* box = groups_[Group::DvbS2]) buildDvbS2(box);
  if (QGroupBox* box = groups_[Group::PacketDelay]) {
    box->setTitle(QStringLiteral("TS packet time delay"));
    QWidget* c = contentOf(box);
    auto* row = new QHBoxLayout(c);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(radio(c, 87, " 4 ms"));
    row->addWidget(radio(c, 88, "  8 ms"));
    row->addStretch(1);
  }
  if (QGroupBox* box = groups_[Group::OutputBitrate]) {
    box->setTitle(QStringLiteral("Output bitrate"));
    QWidget* c = contentOf(box);
    auto* grid = new QGridLayout(c);
    grid->setContentsMargins(0, 0, 0, 0);
    trackBar6_ = new QSlider(Qt::Horizontal, c);
    trackBar6_->setObjectName("TrackBar6");
    trackBar6_->setRange(0, mod::kBitrateMaxPosition);
    edit14_ = new QLineEdit(QStringLiteral("5400"), c);
    edit14_->setObjectName("Edit14");
    edit14_->setMaximumWidth(80);
    auto* up = new QPushButton(QStringLiteral("▲"), c);
    up->setObjectName("BitrateUp");
    auto* down = new QPushButton(QStringLiteral("▼"), c);
    down->setObjectName("BitrateDown");
    grid->addWidget(new QLabel(QStringLiteral("4,9"), c), 0, 0);
    grid->addWidget(trackBar6_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("90,0 Mbps"), c), 0, 2);
    grid->addWidget(edit14_, 1, 0);
    grid->addWidget(up, 1, 1);
    grid->addWidget(down, 1, 2);
    // The position is set before the slider is connected, so bitrateMoved does not run and the
    // text keeps its initial value.
    trackBar6_->setValue(500);
    connect(trackBar6_, &QSlider::valueChanged, this, [this](int v) { bitrateMoved(v); });
    connect(edit14_, &QLineEdit::returnPressed, this, [this] { bitrateEntered(); });
    connect(edit14_, &QLineEdit::editingFinished, this, [this] { bitrateLeft(); });
    // QSlider clamps to its range, so a step past either end leaves the value, and thus the text,
    // unchanged.
    connect(up, &QPushButton::clicked, this, [this] { trackBar6_->setValue(trackBar6_->value() + 1); });
    connect(down, &QPushButton::clicked, this, [this] { trackBar6_->setValue(trackBar6_->value() - 1); });
  }
}

// Every regime button is registered in radios_ under its number, so check() can show the module's
// regime.
void ModulatorPanel::buildRegime(QGroupBox* box) {
  box->setTitle(QStringLiteral("Modulator work regim"));
  QWidget* c = contentOf(box);
  auto* rows = new QVBoxLayout(c);
  rows->setContentsMargins(0, 0, 0, 0);
  // Each row is its own set of exclusive buttons. The regime is shown, never written: the
  // buttons stay disabled.
  for (const mod::RegimeRow& r : mod::regimeRows()) {
    auto* w = new QWidget(c);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    // A row whose title is an empty string gets no title label.
    if (*r.title) {
      auto* title = new QLabel(QString::fromUtf8(r.title), w);
      title->setMinimumWidth(70);
      row->addWidget(title);
    }
    for (const auto& [n, caption] : r.buttons) {
      auto* b = new QRadioButton(QString::fromUtf8(caption), w);
      b->setObjectName(QStringLiteral("RadioButton%1").arg(n));
      radios_[n] = b;
      row->addWidget(b);
    }
    row->addStretch(1);
    rows->addWidget(w);
  }
  // Disabling the content widget disables all of its child buttons at once.
  c->setEnabled(false);
}

// The code-rate buttons open a new column whenever the constellation differs from the previous
// button's. modcodButtons() must therefore list each constellation's buttons together; a
// constellation seen again later would open a second column. Row 0 of each column holds the
// constellation label.
void ModulatorPanel::buildDvbS2(QGroupBox* box) {
  box->setTitle(QStringLiteral("DVB-S2"));
  QWidget* c = contentOf(box);
  auto* outer = new QVBoxLayout(c);
  outer->setContentsMargins(0, 0, 0, 0);
  // The 28 code-rate buttons share one parent, so one of them is selected at a time; one column
  // per constellation.
  auto* rates = new QWidget(c);
  rates->setObjectName("DvbS2CodeRates");
  auto* grid = new QGridLayout(rates);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(0);
  int column = -1, row = 0;
  std::string current;
  for (const mod::ModcodButton& m : mod::modcodButtons()) {
    if (current != m.constellation) {
      current = m.constellation;
      ++column;
      row = 0;
      grid->addWidget(new QLabel(QString::fromUtf8(m.constellation), rates), row++, column);
    }
    auto* b = new QRadioButton(QString::fromUtf8(m.caption), rates);
    b->setObjectName(QStringLiteral("RadioButton%1").arg(m.radio));
    radios_[m.radio] = b;
    grid->addWidget(b, row++, column);
  }
  outer->addWidget(rates);
  // Each row gets its own parent widget. The pilots and roll-off choices are therefore exclusive
  // only within their row and leave the code rates alone.
  auto addRow = [&](const char* title, std::initializer_list<std::pair<int, const char*>> buttons) {
    auto* w = new QWidget(c);
    auto* r = new QHBoxLayout(w);
    r->setContentsMargins(0, 0, 0, 0);
    r->addWidget(new QLabel(QString::fromUtf8(title), w));
    for (const auto& [n, caption] : buttons) {
      auto* b = new QRadioButton(QString::fromUtf8(caption), w);
      b->setObjectName(QStringLiteral("RadioButton%1").arg(n));
      radios_[n] = b;
      r->addWidget(b);
    }
    r->addStretch(1);
    outer->addWidget(w);
  };
  addRow("pilots", {{mod::kPilotsYesRadio, "Yes"}, {mod::kPilotsNoRadio, "No"}});
  addRow("roll", {{mod::kRoll035Radio, "0.35"}, {mod::kRoll025Radio, "0.25"}, {mod::kRoll020Radio, "0.20"}});
}

// Numbers without a button are ignored. Signals are blocked, so setting a state from the module
// does not run modulationChosen or other toggle handlers.
void ModulatorPanel::check(int n, bool on) {
  auto it = radios_.find(n);
  if (it == radios_.end()) return;
  QSignalBlocker b(it->second);
  it->second->setChecked(on);
}

// The code rate is read from byte 344 of the reference block, so the block needs at least 345
// bytes. Auto-exclusion is lifted around setChecked: Qt will not uncheck the checked button of an
// exclusive set. For example, rate 3 checks only the button for code 3 and enables all five. Rate
// 0 unchecks all five and disables them and the FEC group.
void ModulatorPanel::modulationChosen() {
  // A module that offers cable and satellite shows, with the chosen modulation, the code rate
  // its block holds; a code-rate byte of 0 clears the FEC buttons and disables them.
  if (showing_ || !modulator_ || !settings_ || !modulator_->channelModule() || !modulator_->shown().cableAndSatellite)
    return;
  const setbench::ChannelBlock& b = settings_->reference();
  if (b.empty() || b.bytes.size() <= 344) return;
  const int rate = mod::codeRateOfByte(b.bytes[344]);
  for (int code = 1; code <= 5; ++code) {
    auto it = radios_.find(mod::radioForCodeRate(code));
    if (it == radios_.end()) continue;
    QRadioButton* r = it->second;
    QSignalBlocker blocker(r);
    r->setAutoExclusive(false);
    r->setChecked(code == rate);
    r->setAutoExclusive(true);
    r->setEnabled(rate != 0);
  }
  if (QGroupBox* fec = groups_[Group::Fec]) fec->setEnabled(rate != 0);
}

// Returns 0 when there is no modulator or the carrier button is up. Otherwise the button is raised
// whatever the write's status, with signals blocked so the toggle handler does not write a second
// time. The write's status is returned.
int ModulatorPanel::switchOffCleanCarrier() {
  if (!modulator_ || !speedButton4_ || !speedButton4_->isChecked()) return 0;
  const int st = modulator_->setCleanCarrier(false);
  if (st != 0) commandFailed(setbench::mod_msg::kCaptionChange, st);
  QSignalBlocker blocker(speedButton4_);
  speedButton4_->setChecked(false);
  return st;
}

// The modulator is created first because both handlers registered with the settings session call
// into it. closing_ points at the link's closing flag, which commandFailed reads.
void ModulatorPanel::attach(setbench::ModuleAccess& access, setbench::Identification& id,
                            setbench::SettingsSession& settings) {
  modulator_ = std::make_unique<setbench::Modulator>(access, id, *this, language_);
  id_ = &id;
  closing_ = &access.link().closingFlag();
  settings_ = &settings;
  modulator_->setSynthesizer(id.synthesizer);
  settings.addActionHandler(modulator_->actionHandler());
  settings.setFactoryHandler([this] { return modulator_->restoreFactory(); });
}

// The band's range is set with signals blocked. A slider value beyond a narrower band's maximum is
// clamped by Qt without emitting. The frequency text is then recomputed from the clamped position,
// except during refresh(), which sets position and text itself.
void ModulatorPanel::setIfBand(int band) {
  if (!trackBar1_) return;
  const mod::IfBand& b = mod::ifBand(band);
  QSignalBlocker blockTrack(trackBar1_), blockSpin(upDown1_);
  trackBar1_->setRange(0, b.maxPosition);
  upDown1_->setRange(0, b.maxPosition);
  ifLow_->setText(QString::fromUtf8(b.low));
  ifHigh_->setText(QString::fromUtf8(b.high));
  if (modulator_) modulator_->edits().ifBand = band;
  if (!showing_) ifSliderMoved(trackBar1_->value());
}

// The frequency text comes from the band and position, and every multiplex row copies it through
// showRows.
void ModulatorPanel::ifSliderMoved(int position) {
  const int band = radios_.count(26) && radios_[26]->isChecked() ? 1 : 0;
  QSignalBlocker blockSpin(upDown1_);
  upDown1_->setValue(position);
  edit1_->setText(q(mod::mhzText(mod::ifFrequencyAt(band, position))));
  showRows();
}

// A text that does not parse, or that lies outside the band, is only logged. A good value moves
// the slider and spin box with signals blocked, so ifSliderMoved does not run and the typed text
// is not reformatted.
void ModulatorPanel::ifEditEntered() {
  const int band = radios_.count(26) && radios_[26]->isChecked() ? 1 : 0;
  const auto f = mod::parseMhz(edit1_->text().toStdString());
  if (!f || !mod::ifBandHolds(band, *f)) {
    log(setbench::mod_msg::kFrequencyError, "Output signal frequency error setting " + edit1_->text().toStdString());
    return;  // the slider stays; the write refuses such a text too
  }
  QSignalBlocker blockTrack(trackBar1_);
  trackBar1_->setValue(mod::ifPositionFor(band, *f));
  QSignalBlocker blockSpin(upDown1_);
  upDown1_->setValue(trackBar1_->value());
}

void ModulatorPanel::levelMoved(int index) {
  QSignalBlocker blockSpin(upDown2_);
  upDown2_->setValue(index);
  // Before attach the level text uses table L1; afterwards it uses the table the module reported.
  const mod::LevelTable t = modulator_ ? modulator_->shown().levelTable : mod::LevelTable::L1;
  edit2_->setText(q(mod::levelText(t, index)));
  showRows();
}

// The spin box gets the offset from the slider's minimum, while the text and multiplex panels get
// the absolute value.
void ModulatorPanel::rfMoved(int value) {
  QSignalBlocker blockSpin(upDown4_);
  upDown4_->setValue(value - trackBar4_->minimum());
  edit4_->setText(QString::number(value));
  showMux(value);
  showRows();
}

void ModulatorPanel::showMux(int value) {
  // Without an identification the count is 1, which hides every panel. With a count of 2, "Mux A"
  // and the next panel show, and the other two stay hidden, though all four get their text.
  const int count = id_ ? mod::multiplexCount(id_->type.normalized) : 1;
  for (int m = 0; m < 4; ++m) {
    QLabel* panel = mux_[static_cast<std::size_t>(m)];
    if (!panel) continue;
    panel->setVisible(count > 1 && m < count);
    panel->setText(QString::fromStdString(mod::muxCaption(m)) + QStringLiteral(": %1").arg(mod::muxFrequency(value, m)));
  }
}

// The text shows the position plus mod::kBitrateBase.
void ModulatorPanel::bitrateMoved(int position) {
  edit14_->setText(QString::number(position + mod::kBitrateBase));
}

// An unparsable text leaves the slider where it is. A new position fires valueChanged, and
// bitrateMoved then rewrites the text from that position.
void ModulatorPanel::bitrateEntered() {
  if (auto p = mod::bitratePositionForText(edit14_->text().toStdString())) trackBar6_->setValue(*p);
}

void ModulatorPanel::bitrateLeft() {
  edit14_->setText(q(mod::bitrateTextOnLeave(edit14_->text().toStdString(), trackBar6_->value())));
}

// The maximum is raised to the minimum, so a reported maximum below the minimum gives a one-value
// range. For example, min 470 and max 460 give slider range 470..470 and spin box range 0..0.
// Values are set under blockers, so rfMoved does not run, and the text and panels are filled here
// directly.
void ModulatorPanel::showRfState() {
  if (!trackBar4_ || !modulator_) return;
  const setbench::RfSynthesizer& s = modulator_->synthesizer();
  QSignalBlocker blockTrack(trackBar4_), blockSpin(upDown4_);
  trackBar4_->setRange(s.minimum, std::max(s.minimum, s.maximum));
  upDown4_->setRange(0, std::max(0, s.maximum - s.minimum));
  trackBar4_->setValue(s.current);
  upDown4_->setValue(s.current - s.minimum);
  edit4_->setText(QString::number(s.current));
  rfMin_->setText(QStringLiteral("Min %1").arg(s.minimum));
  rfMax_->setText(QStringLiteral("Max %1").arg(s.maximum));
  rfCurrent_->setText(QStringLiteral("Current %1").arg(s.current));
  pll_->setText(QStringLiteral("PLL: ") + (s.lock ? "ON" : "OFF"));
  power_->setText(QStringLiteral("Power: ") + (s.power ? "ON" : "OFF"));
  showMux(s.current);
  // The ASI input modules serve their multiplexes from this group when they carry a synthesizer.
  if (QGroupBox* box = groups_[Group::Rf]; box && id_ && s.present() && mod::multiplexCount(id_->type.normalized) > 1)
    box->setVisible(true);
}

// Returns 0 without reading when nothing is attached, or when a channel module has no block. A
// read failure returns its status before any control changes. id_ is set by attach together with
// modulator_, so it is set once the first check passes.
int ModulatorPanel::refresh(const setbench::ChannelBlock* block) {
  if (!modulator_) return 0;
  if (modulator_->channelModule() && (!block || block->empty())) return 0;
  // Modules without any modulator group read no modulator settings.
  if (!modulator_->channelModule() && !id_->synthesizer.present() &&
      !setbench::hasGroup(id_->type, Group::Qam) && !setbench::hasGroup(id_->type, Group::IfFrequency))
    return 0;
  if (const int st = modulator_->read(block); st != 0) return st;
  showing_ = true;
  const setbench::ModulatorShown& s = modulator_->shown();
  for (int n : {13, 22, 23}) check(n, s.standardRadio == n);
  // Modulation buttons follow qamEnabled. The QPSK button is shown only when the module offers
  // QPSK.
  for (int code = 1; code <= 6; ++code) {
    const int n = mod::radioForModulation(code);
    check(n, s.modulation == code);
    if (radios_.count(n)) radios_[n]->setEnabled(s.qamEnabled);
  }
  if (radios_.count(52)) radios_[52]->setVisible(s.qpskOffered);
  if (QGroupBox* fec = groups_[Group::Fec]) fec->setEnabled(true);
  // Code rate n is enabled by bit n-1 of the mask, and only when fecEnabled. For example, mask
  // 0b00101 enables 1/2 and 3/4.
  for (int code = 1; code <= 5; ++code) {
    const int n = mod::radioForCodeRate(code);
    check(n, s.codeRate == code);
    if (radios_.count(n)) radios_[n]->setEnabled(s.fecEnabled && (s.codeRateMask & (1u << (code - 1))));
  }
  check(24, s.symbolRate == 6750);
  check(25, s.symbolRate == 6875);
  if (trackBar1_) {
    check(27, s.ifBand != 1);
    check(26, s.ifBand == 1);
    // Called while showing_ is raised, so it sets the ranges without recomputing the text. The
    // reported position and text follow.
    setIfBand(s.ifBand == 1 ? 1 : 0);
    QSignalBlocker blockTrack(trackBar1_), blockSpin(upDown1_);
    trackBar1_->setValue(s.ifPosition);
    upDown1_->setValue(s.ifPosition);
    edit1_->setText(q(s.ifText));
    QSignalBlocker blockCheck(checkBox1_);
    checkBox1_->setChecked(modulator_->edits().inversion);
  }
  if (trackBar2_) {
    QSignalBlocker blockTrack(trackBar2_);
    trackBar2_->setValue(s.levelIndex);
    // The slider's signals are blocked, so levelMoved is called directly to fill the spin box, the
    // text and the rows.
    levelMoved(s.levelIndex);
    levelLow_->setText(q(mod::levelRangeLow(s.levelTable)));
    levelHigh_->setText(q(mod::levelRangeHigh(s.levelTable)));
    for (QWidget* w : {static_cast<QWidget*>(trackBar2_), static_cast<QWidget*>(upDown2_), static_cast<QWidget*>(edit2_)})
      w->setEnabled(!s.levelFixed);
  }
  if (trackBar6_ && modulator_->channelModule()) {
    QSignalBlocker blockTrack(trackBar6_);
    trackBar6_->setValue(s.bitratePosition);
    bitrateMoved(s.bitratePosition);
  }
  // For modules other than channel modules, or without a block, the DVB-S2 and packet-delay groups
  // are hidden and their buttons cleared.
  const bool channel = modulator_->channelModule() && block;
  if (QGroupBox* box = groups_[Group::DvbS2]) {
    const bool shown = channel && id_ && mod::showsDvbS2(id_->type, *block);
    box->setVisible(shown);
    for (const mod::ModcodButton& m : mod::modcodButtons()) check(m.radio, shown && s.modcod == m.modcod);
    check(mod::kPilotsYesRadio, shown && s.pilots);
    check(mod::kPilotsNoRadio, shown && !s.pilots);
    for (int code = 0; code <= 2; ++code) check(mod::radioForRolloff(code), shown && s.rolloff == code);
  }
  if (QGroupBox* box = groups_[Group::PacketDelay]) {
    const bool shown = channel && id_ && mod::showsPacketDelay(id_->type, *block);
    box->setVisible(shown);
    check(87, shown && !s.delay8ms);
    check(88, shown && s.delay8ms);
  }
  // The RF state and the rows come last, so the rows reflect the values set above.
  showRfState();
  showRows();
  showing_ = false;
  return 0;
}

// The RF column shows "-" without a synthesizer. Each row's RF is offset from the slider's value
// by its index, while every row shows the same IF and level texts as the edit fields.
void ModulatorPanel::showRows() {
  const bool rf = modulator_ && modulator_->synthesizer().present() && trackBar4_;
  for (auto& [g, rows] : rows_)
    for (std::size_t m = 0; m < rows.size(); ++m) {
      rows[m][0]->setText(rf ? QString::number(mod::muxFrequency(trackBar4_->value(), static_cast<int>(m))) : QStringLiteral("-"));
      rows[m][1]->setText(edit1_ ? edit1_->text() : QString());
      rows[m][2]->setText(edit2_ ? edit2_->text() : QString());
    }
}

// Copies the controls into the modulator's edits for the next write. Groups that were never built
// leave their fields untouched.
void ModulatorPanel::collect() {
  if (!modulator_) return;
  setbench::ModulatorEdits& e = modulator_->edits();
  if (edit1_) {
    e.ifText = edit1_->text().toStdString();
    e.ifBand = radios_[26]->isChecked() ? 1 : 0;
    e.inversion = checkBox1_->isChecked();
  }
  if (upDown2_) e.levelIndex = upDown2_->value();
  // 6875 is stored whenever button 24 is not checked, including when neither button is.
  if (radios_.count(24)) e.symbolRate = radios_[24]->isChecked() ? 6750 : 6875;
  if (trackBar6_) e.bitratePosition = trackBar6_->value();
  // DVB-S2: the first selected code-rate button gives the index; "Yes" the pilots.
  e.modcod = 0;
  for (const mod::ModcodButton& m : mod::modcodButtons())
    if (radios_.count(m.radio) && radios_[m.radio]->isChecked()) {
      e.modcod = m.modcod;
      break;
    }
  if (radios_.count(mod::kPilotsYesRadio)) e.pilots = radios_[mod::kPilotsYesRadio]->isChecked();
  for (int code = 0; code <= 2; ++code)
    if (radios_.count(mod::radioForRolloff(code)) && radios_[mod::radioForRolloff(code)]->isChecked()) e.rolloff = code;
  if (radios_.count(88)) e.delay8ms = radios_[88]->isChecked();
}

// The message number is ignored; lines go to the sink with false, while failures from
// commandFailed go with true.
void ModulatorPanel::log(int, const std::string& line) {
  if (sink_) sink_(line, false);
}

// The line reads as the caption message, ":- ", then the text for the status, in the panel's
// language.
void ModulatorPanel::commandFailed(int captionMessage, int status) {
  // A format fault is not reported while the program ends.
  if (status == link_status::kWrongFormat && closing_ && closing_->load()) return;
  MessageCatalogue catalogue(Program::Setbench, language_);
  if (sink_)
    sink_(catalogue.message(captionMessage) + ":- " + catalogue.message(setbench::commandStatusMessage(status)), true);
}

}  // namespace orv
