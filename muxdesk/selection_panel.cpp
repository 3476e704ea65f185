/*
 * Builds the program-selection panel and mirrors an output::Composition into it. The layout has a
 * left slot named InputTreeSlot, then the add, remove and CA-rules buttons, then one tree page per
 * group in a tab widget with legend, counters and the OTA linkage field. Below sits an estimate
 * area with bars, rate, verdict and the build and close buttons, and a floating warning panel
 * covers it all. Operator actions (buttons, Insert, Delete, Ctrl+digit, tab changes, tree clicks)
 * go to the composition, which answers through viewChanged, groupTreeChanged and inputTreeChanged.
 * Those set mirroring_ while they touch widgets, so the Qt signals they cause are not sent back;
 * until attach gives a composition, the handlers return early.
 */
#include "muxdesk/selection_panel.h"

#include <QCheckBox>
#include <algorithm>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "muxdesk/drag_by_body.h"
#include "muxdesk/tree_view_pins.h"
#include "muxdesk/ui_text.h"
#include "output/program_module.h"
#include "psi/hex4.h"

namespace orv {
namespace {

QLabel* namedLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

QPushButton* namedButton(QWidget* parent, const char* name, const QString& text, const QString& tip) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setToolTip(tip);
  return button;
}

// Unpacks a 0x00BBGGRR value with red in the low byte: 0x0000FF00 gives (0, 255, 0) and 0x000000FF
// gives (255, 0, 0).
QColor fromColorRef(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

SelectionPanel::SelectionPanel(QWidget* parent, UiLanguage language, OperatorPort& messages)
    : QFrame(parent), language_(language), messages_(messages) {
  setObjectName("SelectionPanel");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(3);
  auto* title = namedLabel(this, "StaticText22",
                           text2(language, "Выбор программ для выходного потока", "Select programs for output stream"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);

  auto* row = new QHBoxLayout;
  auto* leftSlot = new QWidget(this);
  leftSlot->setObjectName("InputTreeSlot");
  auto* leftLayout = new QVBoxLayout(leftSlot);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  // Spare width is split 5:6 between this left slot and the group side added later.
  row->addWidget(leftSlot, 5);

  auto* buttons = new QVBoxLayout;
  bitBtn21_ = namedButton(this, "BitBtn21", QStringLiteral("→"),
                          text2(language, "Добавить выбранные программы в группу (Insert)",
                                "Add the selected programs to the group (Insert)"));
  bitBtn24_ = namedButton(this, "BitBtn24", QStringLiteral("←"),
                          text2(language, "Удалить выбранные программы из группы (Delete)",
                                "Remove the selected programs from the group (Delete)"));
  bitBtn12_ = namedButton(this, "BitBtn12", QStringLiteral("?"),
                          text2(language, "Правила групп CA", "Rules of the CA groups"));
  // The three arrow and help buttons share one fixed width of 34 pixels in a column.
  for (QPushButton* b : {bitBtn21_, bitBtn24_, bitBtn12_}) {
    b->setFixedWidth(34);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  row->addLayout(buttons);

  auto* right = new QVBoxLayout;
  // Must run before the group box is filled, since it creates pageControl1_, which is added next.
  buildPages();
  auto* groupBox11 = new QGroupBox(text2(language, "Категория  шифрования", "Cryptin categotry"), this);
  groupBox11->setObjectName("GroupBox11");
  auto* groupLayout = new QVBoxLayout(groupBox11);
  groupLayout->setContentsMargins(3, 3, 3, 3);
  groupLayout->addWidget(pageControl1_);
  right->addWidget(groupBox11, 1);
  auto* ca1Text = namedLabel(this, "StaticText31",
                             text2(language, "CA1 - группа ,управляющая закрытием программ в остальных группах СА",
                                   "CA1-drive group for crypting in other groups"));
  ca1Text->setWordWrap(true);
  right->addWidget(ca1Text);
  auto* legend = new QHBoxLayout;
  // Label33 and Label37 show the same icon id, so only their captions tell them apart.
  const struct {
    const char* name;
    int icon;
    const char* russian;
    const char* english;
  } legendItems[] = {{"Label20", psi::icon::kFirstAudio, "Основное  сопровождение", "Main maintanse"},
                     {"Label33", psi::icon::kIncludedStream, "Дополнительное", "Extra"},
                     {"Label37", psi::icon::kIncludedStream, "PES пакет", "PES Packet"}};
  for (const auto& item : legendItems) {
    // The picture a line of that kind carries in the trees.
    auto* picture = new QLabel(this);
    picture->setObjectName(QString::fromLatin1(item.name) + "Icon");
    picture->setProperty("icon", item.icon);
    picture->setPixmap(treeIcon(item.icon).pixmap(16, 16));
    legend->addWidget(picture);
    legend->addWidget(namedLabel(this, item.name, text2(language, item.russian, item.english)));
  }
  legend->addStretch(1);
  right->addLayout(legend);
  auto* counters = new QHBoxLayout;
  label3_ = namedLabel(this, "Label3", text2(language, "Группа заполнена", "Group full"));
  label15_ = namedLabel(this, "Label15", text2(language, "Выбрано предельное количество", "Full select"));
  for (QLabel* l : {label3_, label15_}) {
    // Both notices are dark red and hidden until viewChanged reports groupFull or fullSelect.
    l->setStyleSheet("color: #c00000; font-weight: bold;");
    l->hide();
  }
  counters->addWidget(label3_);
  counters->addWidget(label15_);
  counters->addStretch(1);
  counters->addWidget(namedLabel(this, "Label44", text2(language, "Программы выходного потока",
                                                        "Count programs in output stream")));
  staticText30_ = namedLabel(this, "StaticText30", QStringLiteral("0"));
  staticText30_->setFrameShape(QFrame::StyledPanel);
  staticText30_->setMinimumWidth(28);
  staticText30_->setAlignment(Qt::AlignCenter);
  counters->addWidget(staticText30_);
  right->addLayout(counters);
  // The OTA linkage row goes under the counters and stays hidden until a view sets otaPanel.
  buildOtaLinkagePanel(right);
  row->addLayout(right, 6);
  layout->addLayout(row, 1);

  // Adds the estimate area under the whole row; it also creates bitBtn9_ and bitBtn7_, so it must
  // come before bitBtn9_ is connected below.
  buildEstimateArea();

  // The warning panel floats over the panel; it is dragged by its title, text or body.
  panel12_ = new QFrame(this);
  panel12_->setObjectName("Panel12");
  panel12_->setFrameShape(QFrame::Box);
  panel12_->setAutoFillBackground(true);
  panel12_->setStyleSheet("QFrame#Panel12 { background: #fff8d0; }");
  auto* warningLayout = new QVBoxLayout(panel12_);
  auto* warningTitleRow = new QHBoxLayout;
  auto* warningTitle = namedLabel(panel12_, "StaticText32", text2(language, "Предупреждение!!!", "Warning"));
  warningTitle->setFont(bold);
  warningTitleRow->addWidget(warningTitle, 1);
  auto* bitBtn3 = namedButton(panel12_, "BitBtn3", QString(), text2(language, "Закрыть", "Close"));
  bitBtn3->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  warningTitleRow->addWidget(bitBtn3);
  warningLayout->addLayout(warningTitleRow);
  warningText_ = namedLabel(panel12_, "WarningText", QString());
  warningText_->setWordWrap(true);
  warningText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  warningLayout->addWidget(warningText_, 1);
  // Fixed geometry in panel coordinates and outside any layout, so the panel floats over the other
  // widgets at (420, 40), 400 by 220 pixels.
  panel12_->setGeometry(420, 40, 400, 220);
  panel12_->hide();
  new DragByBody(panel12_, {panel12_, warningTitle, warningText_});
  connect(bitBtn3, &QPushButton::clicked, this, [this] { hideWarningPanel(); });

  connect(bitBtn21_, &QPushButton::clicked, this, [this] { addSelected(); });
  connect(bitBtn24_, &QPushButton::clicked, this, [this] { removeSelected(); });
  connect(bitBtn12_, &QPushButton::clicked, this, [this] {
    // The CA rules are shown only with an attached composition; without one the click does
    // nothing.
    if (composition_) composition_->showCaRules();
  });
  // An inactive "Build tables" still takes the click: the builder answers why it cannot run.
  connect(bitBtn9_, &QPushButton::clicked, this, [this] {
    if (build_) build_();
  });
  connect(pageControl1_, &QTabWidget::currentChanged, this, [this](int index) {
    // Ignored while mirroring, because insertTab, removeTab and setCurrentWidget in viewChanged
    // also emit currentChanged. The page's "group" property maps the tab index back to a group
    // despite hidden pages shifting the indices; index -1 (no tab left) gives group -1, and
    // nothing is sent.
    if (mirroring_ || !composition_) return;
    const int group = pageControl1_->widget(index) ? pageControl1_->widget(index)->property("group").toInt() : -1;
    if (group >= 0) composition_->setActivePage(group);
  });
  // Keys for the mouse's moves: Insert adds, Delete removes, Ctrl+1..9 choose a page.
  auto* insert = new QShortcut(QKeySequence(Qt::Key_Insert), this);
  // Limited to this panel and its children, so Insert and Delete typed elsewhere do not add or
  // remove programs.
  insert->setContext(Qt::WidgetWithChildrenShortcut);
  connect(insert, &QShortcut::activated, this, [this] { addSelected(); });
  auto* remove = new QShortcut(QKeySequence(Qt::Key_Delete), this);
  remove->setContext(Qt::WidgetWithChildrenShortcut);
  connect(remove, &QShortcut::activated, this, [this] { removeSelected(); });
  for (int g = 0; g < output::kGroupCount; ++g) {
    // Group g takes Ctrl plus digit g + 1, so group 2 answers Ctrl+3.
    auto* page = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + g)), this);
    page->setContext(Qt::WidgetWithChildrenShortcut);
    // The tab changes only when the composition answers through viewChanged, not here.
    connect(page, &QShortcut::activated, this, [this, g] { selectPage(g); });
  }
  // Add, remove and build start inactive until a first view or estimate says otherwise.
  setButtonState(bitBtn21_, output::kButtonInactive);
  setButtonState(bitBtn24_, output::kButtonInactive);
  setBuildState(output::kButtonInactive);
}

void SelectionPanel::buildPages() {
  pageControl1_ = new QTabWidget(this);
  pageControl1_->setObjectName("PageControl1");
  for (int g = 0; g < output::kGroupCount; ++g) {
    auto* page = new QWidget(pageControl1_);
    page->setObjectName(QStringLiteral("TabSheet%1").arg(g + 1));
    // The group number rides on the page so currentChanged can recover it after tabs are removed
    // or reinserted.
    page->setProperty("group", g);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* tree = new TreeViewPins(page);
    // Tree names are offset by three: group 0 gets TreeView3.
    tree->setObjectName(QStringLiteral("TreeView%1").arg(g + 3));
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    pageLayout->addWidget(tree);
    trees_[static_cast<std::size_t>(g)] = tree;
    pages_[static_cast<std::size_t>(g)] = page;
    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this, g] { onGroupSelection(g); });
    tree->onNodePressed([this, g](const psi::TreeNode& node, bool onIcon) {
      // Only a press on a node's icon reaches the composition; ordinary selection comes through
      // onGroupSelection.
      if (composition_ && onIcon) composition_->onGroupTreeMouseDown(g, node);
    });
  }
}

void SelectionPanel::buildEstimateArea() {
  auto* area = new QGroupBox(this);
  area->setObjectName("EstimateArea");
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(4, 2, 4, 2);
  grid->setVerticalSpacing(2);
  speedButton2_ = namedButton(area, "SpeedButton2", QString(), QString());
  speedButton2_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  auto* label9 = namedLabel(area, "Label9",
                            text2(language_, "Предварительная оценка скорости  формируемого  выходного  потока",
                                  "Preliminary  valuation  of  output  stream"));
  speedButton12_ = namedButton(area, "SpeedButton12", QString(), QString());
  speedButton12_->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  auto* label85 = namedLabel(area, "Label85",
                             text2(language_, "Запустить внешний модуль  оценки скорости формируемого выходного потока",
                                   "Start  extended  valuation  of  output  stream"));
  label85->setWordWrap(true);
  label9->setWordWrap(true);
  grid->addWidget(speedButton2_, 0, 0);
  grid->addWidget(label9, 0, 1, 1, 3);
  grid->addWidget(speedButton12_, 0, 4);
  grid->addWidget(label85, 0, 5, 1, 3);

  progressBar2_ = new QProgressBar(area);
  progressBar2_->setObjectName("ProgressBar2");
  // The bar runs from 0 to 50 and prints its value as Mbit/s, so 38 reads "38 Mbit/s".
  progressBar2_->setRange(0, 50);
  progressBar2_->setValue(0);
  progressBar2_->setFormat(QStringLiteral("%v Mbit/s"));
  estimatedRate_ = namedLabel(area, "EstimatedRate", QStringLiteral("???.???"));
  estimatedRate_->setFrameShape(QFrame::StyledPanel);
  estimatedRate_->setMinimumWidth(64);
  verdict_ = namedLabel(area, "EstimateVerdict", text2(language_, "Не определено", "Not defined"));
  verdict_->setStyleSheet("color: grey;");
  tickGauge_ = new QProgressBar(area);
  tickGauge_->setObjectName("TickGauge");
  // The tick gauge has twelve positions, 0 to 11, and stays hidden until an estimate sets
  // gaugeVisible.
  tickGauge_->setRange(0, 11);
  tickGauge_->setTextVisible(false);
  tickGauge_->setMaximumWidth(80);
  tickGauge_->hide();
  grid->addWidget(progressBar2_, 1, 0, 1, 3);
  grid->addWidget(estimatedRate_, 1, 3);
  grid->addWidget(verdict_, 1, 4, 1, 2);
  grid->addWidget(tickGauge_, 1, 6);

  grid->addWidget(namedLabel(area, "Label38",
                             text2(language_, "Зафиксировано максимальное превышение скорости", "Maximum bitrate was fixed")),
                  2, 0, 1, 3);
  excess_ = namedLabel(area, "RecordedExcess", QStringLiteral("???,??? MBit"));
  grid->addWidget(excess_, 2, 3, 1, 2);

  bitBtn9_ = namedButton(area, "BitBtn9", QString(), text2(language_, "Сформировать таблицы", "Build tables"));
  bitBtn9_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  label43_ = namedLabel(area, "Label43", text2(language_, "Сформировать таблицы", "Build tables"));
  bitBtn7_ = namedButton(area, "BitBtn7", QString(), text2(language_, "Закрыть", "Close"));
  bitBtn7_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  grid->addWidget(bitBtn9_, 2, 5);
  grid->addWidget(label43_, 2, 6);
  grid->addWidget(bitBtn7_, 2, 7);
  // layout() is the QVBoxLayout made in the constructor, so the cast holds; the area lands below
  // the selection row.
  static_cast<QVBoxLayout*>(layout())->addWidget(area);
  connect(bitBtn7_, &QPushButton::clicked, this, [this] {
    // Closing is left to the closed_ callback; with none set the button does nothing.
    if (closed_) closed_();
  });
}

void SelectionPanel::buildOtaLinkagePanel(QLayout* into) {
  // Shown once an OTA or user service was moved from a CA group to FTA; the value goes into the
  // measurement table and the PID arrays beside the OTA stream.
  panel43_ = new QFrame(this);
  panel43_->setObjectName("Panel43");
  panel43_->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(panel43_);
  row->setContentsMargins(4, 2, 4, 2);
  row->addWidget(namedLabel(panel43_, "OtaLinkageCaption", QStringLiteral("advanced link to OTA linkage descriptor")), 1);
  // The field starts with otaLinkagePid_ as it stands at construction, in Hex4 form.
  otaLinkageEdit_ = new QLineEdit(QString::fromStdString(psi::hex4(otaLinkagePid_)), panel43_);
  otaLinkageEdit_->setObjectName("OtaLinkagePid");
  // Six characters hold "0x" plus four hex digits.
  otaLinkageEdit_->setMaxLength(6);
  otaLinkageEdit_->setFixedWidth(72);
  row->addWidget(otaLinkageEdit_);
  panel43_->hide();
  into->addWidget(panel43_);
  // editingFinished comes on Return and on focus loss, so leaving the field also submits it.
  connect(otaLinkageEdit_, &QLineEdit::editingFinished, this, [this] { takeOtaLinkagePid(); });
}

void SelectionPanel::takeOtaLinkagePid() {
  // Surrounding spaces are dropped before parsing.
  const std::string typed = otaLinkageEdit_->text().trimmed().toStdString();
  // A Hex4 text, as PIDs are written everywhere else; 0x1FFF would be no stream at all.
  const std::optional<std::uint16_t> pid = output::parseExclusionKey(typed);
  const QString current = QString::fromStdString(psi::hex4(otaLinkagePid_));
  // A refused value changes nothing: otaLinkagePid_ keeps its value and linkageChanged_ is not
  // called.
  if (!pid || *pid >= psi::kNullPid) {
    // The field gets its value back before the message, so that a second editingFinished (the
    // focus leaving for the message) finds nothing to refuse.
    otaLinkageEdit_->setText(current);
    messages_.showMessage("advanced link to OTA linkage descriptor",
                          text2(language_, "PID должен быть задан как 0x0000..0x1FFE: ",
                                "The PID must be written 0x0000..0x1FFE: ")
                                  .toStdString() +
                              typed,
                          MessageKind::Error);
    return;
  }
  // The field shows the accepted PID in psi::hex4 form, whatever spelling was typed.
  otaLinkageEdit_->setText(QString::fromStdString(psi::hex4(*pid)));
  // Confirming the same PID again stops here, so listeners hear only real changes.
  if (*pid == otaLinkagePid_) return;
  otaLinkagePid_ = *pid;
  if (linkageChanged_) linkageChanged_(*pid);
}

void SelectionPanel::resetOtaLinkagePid() {
  // Back to output::kOtaLinkagePid without calling linkageChanged_.
  otaLinkagePid_ = output::kOtaLinkagePid;
  otaLinkageEdit_->setText(QString::fromStdString(psi::hex4(otaLinkagePid_)));
}

void SelectionPanel::hideWarningPanel() {
  // The composition hears of the close first; with no composition the panel just hides.
  if (composition_) composition_->hideWarningPanel();
  panel12_->hide();
}

// Reads the "state" property, not isEnabled: bitBtn9_ is never disabled, so its clicks always
// reach build_.
bool SelectionPanel::buildTablesActive() const { return bitBtn9_->property("state").toInt() == output::kButtonActive; }

void SelectionPanel::setBuildState(int state) {
  bitBtn9_->setProperty("state", state);
  const QIcon glyph = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
  // Inactive shows the disabled-mode pixmap of the same glyph while the button stays clickable.
  bitBtn9_->setIcon(state == output::kButtonActive ? glyph : QIcon(glyph.pixmap(16, QIcon::Disabled)));
}

void SelectionPanel::showEstimate(const output::EstimateScreen& screen) {
  estimatedRate_->setText(QString::fromStdString(screen.estimatedRate));
  verdict_->setText(QString::fromStdString(screen.verdict));
  // Green and Red map to their names; every other verdict colour shows grey.
  const char* colour = screen.verdictColour == output::VerdictColour::Green ? "green"
                       : screen.verdictColour == output::VerdictColour::Red ? "red"
                                                                             : "grey";
  verdict_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(colour));
  // Values outside 0..output::kBarMaximum are pinned to the ends, so -3 shows as 0.
  progressBar2_->setValue(std::clamp(screen.barValue, 0, output::kBarMaximum));
  QPalette bar = progressBar2_->palette();
  bar.setColor(QPalette::Highlight, fromColorRef(screen.barColour));
  progressBar2_->setPalette(bar);
  excess_->setText(QString::fromStdString(screen.recordedExcess) + QStringLiteral(" MBit"));
  // Only Unavailable disables a button; Ready or the shared readyGlyph flag shows the play glyph,
  // any other state the reload glyph.
  auto showState = [this](QPushButton* button, output::EstimateButtonState state, bool readyGlyph) {
    button->setProperty("state", static_cast<int>(state));
    button->setEnabled(state != output::EstimateButtonState::Unavailable);
    const bool ready = state == output::EstimateButtonState::Ready || readyGlyph;
    button->setIcon(style()->standardIcon(ready ? QStyle::SP_MediaPlay : QStyle::SP_BrowserReload));
  };
  showState(speedButton2_, screen.estimateButton, screen.readyGlyph);
  showState(speedButton12_, screen.externalButton, screen.readyGlyph);
  // Unlike viewChanged, the estimate may turn the build button active as well as inactive.
  setBuildState(screen.buildTablesActive ? output::kButtonActive : output::kButtonInactive);
  label43_->setEnabled(screen.buildTablesActive);
  tickGauge_->setVisible(screen.gaugeVisible);
  tickGauge_->setValue(screen.gaugePosition);
}

void SelectionPanel::setButtonState(QPushButton* button, int state) {
  // The state rather than the enabled property: an inactive button shows so and ignores clicks
  // (the handlers ask the core, which checks the state too).
  button->setProperty("state", state);
  button->setEnabled(state == output::kButtonActive);
}

void SelectionPanel::attach(output::Composition* composition, TreeViewPins* inputTree) {
  // inputTree_ is stored even when detaching, but every use of it also checks composition_.
  composition_ = composition;
  inputTree_ = inputTree;
  // Detaching clears the group trees and hides the warning; the tab pages and counters keep what
  // they last showed.
  if (!composition_) {
    for (TreeViewPins* tree : trees_) tree->clear();
    panel12_->hide();
    return;
  }
  // Pushes every group tree and the current view so the panel matches the new composition at once.
  for (int g = 0; g < output::kGroupCount; ++g) groupTreeChanged(g, composition_->group(g).tree);
  viewChanged(composition_->view());
}

void SelectionPanel::showMessage(const std::string& title, const std::string& text, MessageKind kind) {
  messages_.showMessage(title, text, kind);
}

void SelectionPanel::viewChanged(const output::CompositionView& view) {
  // Set before any tab change, so currentChanged and selection signals raised below are ignored.
  mirroring_ = true;
  // Pages: shown ones only, in group order; the active one current.
  QWidget* wanted = nullptr;
  for (int g = 0; g < output::kGroupCount; ++g) {
    QWidget* page = pages_[static_cast<std::size_t>(g)];
    // indexOf gives -1 for a page that is not currently a tab.
    const int index = pageControl1_->indexOf(page);
    const bool shown = view.pageShown[static_cast<std::size_t>(g)];
    if (shown && index < 0) {
      // The insert position counts the lower groups now shown, keeping tabs in group order; with
      // groups 0 and 2 shown, group 1 goes to index 1.
      int at = 0;
      for (int h = 0; h < g; ++h)
        if (pageControl1_->indexOf(pages_[static_cast<std::size_t>(h)]) >= 0) ++at;
      pageControl1_->insertTab(at, page, QString::fromStdString(output::groupCaption(g)));
    } else if (!shown && index >= 0) {
      pageControl1_->removeTab(index);
    }
    // A hidden active page is never made current; the tab widget keeps its own choice.
    if (g == view.activePage && shown) wanted = page;
  }
  if (wanted) pageControl1_->setCurrentWidget(wanted);
  setButtonState(bitBtn21_, view.addButton);
  setButtonState(bitBtn24_, view.removeButton);
  // "Build tables" is the estimate's to allow; a change of the composition only takes it away.
  if (view.buildButton != output::kButtonActive) setBuildState(view.buildButton);
  label3_->setVisible(view.groupFull);
  label15_->setVisible(view.fullSelect);
  panel43_->setVisible(view.otaPanel);
  staticText30_->setText(QString::number(view.programCount));
  if (view.warningPanel) {
    QString text;
    // Each line ends with a newline, the last one included.
    for (const std::string& line : view.warningLines) text += QString::fromStdString(line) + "\n";
    warningText_->setText(text);
    panel12_->show();
    // raise keeps the floating panel above its sibling widgets.
    panel12_->raise();
  } else {
    panel12_->hide();
  }
  // The suffix for the window caption goes to captionChanged_, if one is set.
  if (captionChanged_) captionChanged_(view.captionSuffix);
  mirroring_ = false;
}

void SelectionPanel::groupTreeChanged(int group, const psi::TreeModel& tree) {
  // A group outside 0..kGroupCount-1 is ignored.
  if (group < 0 || group >= output::kGroupCount) return;
  mirroring_ = true;
  TreeViewPins* view = trees_[static_cast<std::size_t>(group)];
  view->showModel(tree);
  // Expanded in full so the lines under each program stay visible after every rebuild.
  view->expandAll();
  mirroring_ = false;
}

void SelectionPanel::inputTreeChanged(const std::vector<psi::TreeNode*>& selection) {
  // Without an attached input tree there is nothing to mirror.
  if (!inputTree_) return;
  mirroring_ = true;
  // A reset of the composition freed the model's nodes: items that still point at them go too,
  // until the next scan builds the tree again.
  if (composition_ && composition_->inputTree().roots().empty())
    inputTree_->clear();
  else
    inputTree_->refresh(std::vector<const psi::TreeNode*>(selection.begin(), selection.end()));
  mirroring_ = false;
}

void SelectionPanel::channelModelNotSaved(int input, const std::filesystem::path& file) {
  // The input is shown from one: input 0 and file "a.xml" give "Cannot save a.xml (1)".
  messages_.setStatus(text2(language_, "Не удалось сохранить ", "Cannot save ").toStdString() + file.string() +
                      " (" + std::to_string(input + 1) + ")");
}

void SelectionPanel::onGroupSelection(int group) {
  // Ignored while mirroring, since showModel in groupTreeChanged also changes the selection.
  if (mirroring_ || !composition_) return;
  TreeViewPins* tree = trees_[static_cast<std::size_t>(group)];
  std::vector<int> positions;
  // Positions are top-level indices, one per selected program.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    if (item->isSelected()) positions.push_back(i);
    // Only program nodes are selected: a selected line gives way to its program.
    for (int c = 0; c < item->childCount(); ++c)
      if (item->child(c)->isSelected()) {
        // Blocked so that deselecting the child does not call onGroupSelection again from inside
        // itself.
        const QSignalBlocker quiet(tree);
        item->child(c)->setSelected(false);
      }
  }
  // The composition gets every selected top-level row, so rows 0 and 2 give {0, 2}.
  composition_->onGroupTreeClick(group, positions);
}

void SelectionPanel::addSelected() {
  // Checked again here because the Insert shortcut bypasses the button's disabled state.
  if (!composition_ || composition_->view().addButton != output::kButtonActive) return;
  composition_->addSelectedPrograms();
}

void SelectionPanel::removeSelected() {
  // As with adding: Delete works only while the view's remove button is active.
  if (!composition_ || composition_->view().removeButton != output::kButtonActive) return;
  composition_->removeSelectedPrograms();
}

void SelectionPanel::selectPage(int group) {
  if (!composition_) return;
  // The tab itself changes only when the composition answers through viewChanged.
  composition_->setActivePage(group);
}

}  // namespace orv
