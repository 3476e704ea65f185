/*
 * Draws round lamps and builds the two scan panels. ConnectionScanPanel lays out a connect row,
 * one row per input (number, signal lamp, active box, choice marker), the scan-mode radio buttons,
 * one SDT box per input, and the start, abort and close buttons. reset puts it into its idle
 * state, and showInputs and showScreen copy the cores' ScanPanelState and ScanScreen into it with
 * the widgets' signals blocked, so the mirroring never comes back as operator input.
 * InputTablesPanel holds one heading, caption and list per input; showTables refills one list and
 * showHeadings colours the headings. In both panels setInputCount hides the inputs beyond the
 * count.
 */
#include "muxdesk/scan_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "muxdesk/ui_text.h"

namespace orv {
namespace {

const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kAqua(0x00, 0xFF, 0xFF);

// The list box captions: the language switch renames only the first four.
QString inputCaption(UiLanguage language, int input) {
  // Only the first four inputs in English get these captions; every other input, and every input
  // in Russian, gets "Вход N" with N = input + 1, so input 5 reads "Вход 6".
  static const char* const english[] = {"Input 1", "Input 2", "Inpit 3", "Input 4"};
  if (language == UiLanguage::English && input < 4) return QString::fromUtf8(english[input]);
  return QStringLiteral("Вход %1").arg(input + 1);
}

void setBackground(QWidget* w, const QColor& colour) {
  // An invalid QColor, as passed for Plain headings, turns filling off and takes the parent's
  // window colour back, so the label looks unpainted again.
  w->setAutoFillBackground(colour.isValid());
  QPalette p = w->palette();
  // Needs a parent widget for the invalid case; each heading has its column as parent.
  p.setColor(QPalette::Window, colour.isValid() ? colour : w->parentWidget()->palette().color(QPalette::Window));
  w->setPalette(p);
}

}  // namespace

// Lamps start grey; the diameter fixes both sides, 14 pixels by default and 10 for the choice
// markers.
Lamp::Lamp(QWidget* parent, int diameter) : QFrame(parent), colour_(kLampGrey) { setFixedSize(diameter, diameter); }

void Lamp::setColour(const QColor& colour) {
  // An equal colour returns early, so repeated state copies cause no repaint.
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

void Lamp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(colour_);
  // Inset by one pixel on each side so the one-pixel black outline is not clipped at the widget's
  // edge.
  painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

ConnectionScanPanel::ConnectionScanPanel(QWidget* parent, UiLanguage language) : QFrame(parent) {
  setObjectName("ConnectionScanPanel");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 6);
  auto* title = new QLabel(text2(language, "Поиск таблиц (PSI)", "Seach tables(PSI)"), this);
  title->setObjectName("StaticText24");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);

  // The module's connection.
  auto* connectRow = new QHBoxLayout;
  bitBtn22_ = new QPushButton(this);
  bitBtn22_->setObjectName("BitBtn22");
  bitBtn22_->setIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
  connectLabel_ = new QLabel(this);
  connectLabel_->setObjectName("ConnectLabel");
  connectRow->addWidget(bitBtn22_);
  connectRow->addWidget(connectLabel_, 1);
  layout->addLayout(connectRow);

  // One row per input: signal lamp, choice box, choice marker.
  auto* inputs = new QGroupBox(text2(language, "Вход  ASI", "ASI input"), this);
  inputs->setObjectName("GroupBox10");
  auto* grid = new QGridLayout(inputs);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(2);
  // Inputs fill the grid column by column, four per column: input n goes to row n % 4 and column n
  // / 4, so with eight inputs, 1 to 4 form the left column and 5 to 8 the right.
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    auto* row = new QWidget(inputs);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* number = new QLabel(QStringLiteral("%1").arg(n + 1), row);
    number->setFixedWidth(12);
    lamps_[static_cast<std::size_t>(n)] = new Lamp(row);
    lamps_[static_cast<std::size_t>(n)]->setObjectName(QStringLiteral("ShapeASI%1").arg(n + 1));
    activePins_[static_cast<std::size_t>(n)] = new QCheckBox(text2(language, "активен", "activ"), row);
    activePins_[static_cast<std::size_t>(n)]->setObjectName(QStringLiteral("ActivePin%1").arg(n + 1));
    markers_[static_cast<std::size_t>(n)] = new Lamp(row, 10);
    markers_[static_cast<std::size_t>(n)]->setObjectName(QStringLiteral("ChoiceMarker%1").arg(n + 1));
    h->addWidget(number);
    h->addWidget(lamps_[static_cast<std::size_t>(n)]);
    h->addWidget(activePins_[static_cast<std::size_t>(n)]);
    h->addWidget(markers_[static_cast<std::size_t>(n)]);
    h->addStretch(1);
    grid->addWidget(row, n % 4, n / 4);
    // The whole row is kept so setInputCount can hide the number, lamp, box and marker together.
    inputRows_[static_cast<std::size_t>(n)] = row;
  }
  layout->addWidget(inputs);

  // The scan mode and the inputs whose SDT is left out.
  radioButton1_ = new QRadioButton(text2(language, "Сканирование таблиц PAT,SDT,PMT", "Scan tables (PAT,SDT,PMT)"), this);
  radioButton1_->setObjectName("RadioButton1");
  radioButton2_ = new QRadioButton(
      text2(language, "Исключить сканирование SDT по входам", "Delete from scaning table SDT on inputs"), this);
  radioButton2_->setObjectName("RadioButton2");
  layout->addWidget(radioButton1_);
  layout->addWidget(radioButton2_);
  auto* sdt = new QGroupBox(text2(language, "Поиск по входу", "Seach on input"), this);
  sdt->setObjectName("GroupBox9");
  auto* sdtRow = new QHBoxLayout(sdt);
  sdtRow->setContentsMargins(6, 2, 6, 2);
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    checkSdt_[static_cast<std::size_t>(n)] = new QCheckBox(QStringLiteral("%1").arg(n + 1), sdt);
    checkSdt_[static_cast<std::size_t>(n)]->setObjectName(QStringLiteral("CheckSDT%1").arg(n + 1));
    sdtRow->addWidget(checkSdt_[static_cast<std::size_t>(n)]);
  }
  sdtRow->addStretch(1);
  layout->addWidget(sdt);

  // Start, abort, close.
  auto* buttons = new QHBoxLayout;
  bitBtn16_ = new QPushButton(text2(language, "Начать сканирование", "Begin scan"), this);
  bitBtn16_->setObjectName("BitBtn16");
  bitBtn16_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  speedButton3_ = new QToolButton(this);
  speedButton3_->setObjectName("SpeedButton3");
  speedButton3_->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
  label29_ = new QLabel(text2(language, "Прервать", "Abort"), this);
  label29_->setObjectName("Label29");
  bitBtn15_ = new QPushButton(this);
  bitBtn15_->setObjectName("BitBtn15");
  bitBtn15_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  buttons->addWidget(bitBtn16_);
  buttons->addSpacing(12);
  buttons->addWidget(speedButton3_);
  buttons->addWidget(label29_);
  buttons->addStretch(1);
  buttons->addWidget(bitBtn15_);
  layout->addLayout(buttons);
  layout->addStretch(1);
  // The panel starts with everything unticked, grey and disabled until the first showInputs.
  reset();
}

void ConnectionScanPanel::setInputCount(int inputCount) {
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    // Rows and SDT boxes at index inputCount and above are hidden, not destroyed; a count of 4
    // shows inputs 1 to 4 only.
    inputRows_[static_cast<std::size_t>(n)]->setVisible(n < inputCount);
    checkSdt_[static_cast<std::size_t>(n)]->setVisible(n < inputCount);
  }
}

void ConnectionScanPanel::reset() {
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    const auto i = static_cast<std::size_t>(n);
    // The blockers keep the untick from reaching connected handlers as if the operator had
    // clicked; each pair ends with its loop iteration.
    QSignalBlocker a(activePins_[i]), s(checkSdt_[i]);
    activePins_[i]->setChecked(false);
    activePins_[i]->setEnabled(false);
    checkSdt_[i]->setChecked(false);
    checkSdt_[i]->setEnabled(false);
    lamps_[i]->setColour(kLampGrey);
    markers_[i]->setColour(kLampGrey);
  }
  // All radio buttons here share this panel as parent, so Qt's auto-exclusivity unchecks
  // radioButton2 when radioButton1 is checked.
  QSignalBlocker r1(radioButton1_), r2(radioButton2_);
  radioButton1_->setChecked(true);
  radioButton1_->setEnabled(false);
  radioButton2_->setEnabled(false);
  bitBtn16_->setEnabled(false);
  speedButton3_->setEnabled(false);
}

void ConnectionScanPanel::showInputs(const ScanPanelState& state) {
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    const auto i = static_cast<std::size_t>(n);
    const InputControls& c = state.inputs[i];
    QSignalBlocker a(activePins_[i]), s(checkSdt_[i]);
    // A signal lights the lamp lime, otherwise it stays grey; the marker turns yellow for the
    // chosen input.
    lamps_[i]->setColour(c.signal ? kLampLime : kLampGrey);
    activePins_[i]->setChecked(c.boxTicked);
    activePins_[i]->setEnabled(c.boxEnabled);
    markers_[i]->setColour(c.markerChosen ? kMarkerYellow : kLampGrey);
    checkSdt_[i]->setChecked(c.sdtBoxTicked);
    checkSdt_[i]->setEnabled(c.sdtBoxEnabled);
  }
  QSignalBlocker r1(radioButton1_), r2(radioButton2_);
  // The mode decides which button is checked, while the enabled flag applies to both alike.
  radioButton1_->setChecked(state.mode == ScanMode::AllTables);
  radioButton2_->setChecked(state.mode == ScanMode::ExcludeSdt);
  radioButton1_->setEnabled(state.modeButtonsEnabled);
  radioButton2_->setEnabled(state.modeButtonsEnabled);
  // showScreen can only disable start, so the value set here holds unless a scan's abort is
  // active.
  bitBtn16_->setEnabled(state.startEnabled);
}

void ConnectionScanPanel::showScreen(const ScanScreen& screen) {
  // The abort button looks pressed and does nothing once used; active only while a scan runs.
  speedButton3_->setEnabled(screen.abortActive);
  // While abort is active, start is forced off whatever showInputs set; once abort is inactive,
  // start is left as showInputs set it.
  if (screen.abortActive) bitBtn16_->setEnabled(false);
}

InputTablesPanel::InputTablesPanel(QWidget* parent, UiLanguage language) : QFrame(parent) {
  setObjectName("Panel15");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Sunken);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 6);
  auto* title = new QLabel(text2(language, "Таблицы ( PSI) входного потока", "Tables(PSI) on input streams"), this);
  title->setObjectName("Label4");
  layout->addWidget(title);
  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  // Columns are laid row by row, four per row: input n goes to row n / 4 and column n % 4, the
  // transpose of the scan panel's grid, so n = 5 lands in row 1, column 1.
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    const auto i = static_cast<std::size_t>(n);
    auto* column = new QWidget(this);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    headings_[i] = new QLabel(QStringLiteral("ASI %1").arg(n + 1), column);
    headings_[i]->setObjectName(QStringLiteral("InputHeading%1").arg(n + 1));
    headings_[i]->setAlignment(Qt::AlignCenter);
    auto* caption = new QLabel(inputCaption(language, n), column);
    caption->setObjectName(QStringLiteral("InputCaption%1").arg(n + 1));
    caption->setAlignment(Qt::AlignCenter);
    lists_[i] = new QListWidget(column);
    lists_[i]->setObjectName(QStringLiteral("ListBox%1").arg(n + 1));
    lists_[i]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont small = lists_[i]->font();
    // 85 % of the list's inherited point size, so a 10 pt font becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    lists_[i]->setFont(small);
    v->addWidget(headings_[i]);
    v->addWidget(caption);
    v->addWidget(lists_[i], 1);
    grid->addWidget(column, n / 4, n % 4);
    columns_[i] = column;
  }
  layout->addLayout(grid, 1);
}

void InputTablesPanel::setInputCount(int inputCount) {
  // Columns beyond the count are hidden with their heading, caption and list.
  for (int n = 0; n < psi::kMaxInputs; ++n) columns_[static_cast<std::size_t>(n)]->setVisible(n < inputCount);
}

void InputTablesPanel::showTables(int input, const std::vector<std::string>& lines) {
  // An input outside 0..kMaxInputs-1 is ignored rather than indexing past the arrays.
  if (input < 0 || input >= psi::kMaxInputs) return;
  QListWidget* list = lists_[static_cast<std::size_t>(input)];
  // Each call clears and refills the list in full, then scrolls to the last line.
  list->clear();
  // The names come from the stream in Windows-1251; the table names and rates are plain ASCII.
  for (const auto& line : lines) list->addItem(QString::fromLatin1(line.c_str()));
  list->scrollToBottom();
}

void InputTablesPanel::showHeadings(const ScanScreen& screen) {
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    QLabel* h = headings_[static_cast<std::size_t>(n)];
    // Each heading takes the screen's colour for its input; Plain passes an invalid colour, which
    // restores the parent's background.
    switch (screen.inputLabels[static_cast<std::size_t>(n)]) {
      case InputLabelColour::Plain: setBackground(h, QColor()); break;
      case InputLabelColour::Silver: setBackground(h, kSilver); break;
      case InputLabelColour::Aqua: setBackground(h, kAqua); break;
    }
  }
}

}  // namespace orv
