/*
 * Lays out and fills the preview panel and the output-parameter panel, and turns delivery values
 * into text. PreviewPanel shows the built output's preview tree and forwards its three buttons to
 * callbacks. OutputPanel keeps a pointer to the last BuiltOutput given to showOutput, along with a
 * chosen model row. showProgram writes that row's details into labels it finds by object name. The
 * audio and exclusion combo boxes hand choices back through callbacks, and the owner refills the
 * exclusion list through setExclusionItems when the list opens. Each callback is checked before
 * use, so an unset one makes its control do nothing.
 */
#include "muxdesk/output_panels.h"

#include <QComboBox>
#include <algorithm>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "muxdesk/tree_view_pins.h"
#include "muxdesk/ui_text.h"
#include "output/stored_tables.h"
#include "psi/hex4.h"

namespace orv {
namespace {

QLabel* boldTitle(QWidget* parent, const char* name, const QString& text) {
  auto* title = new QLabel(text, parent);
  title->setObjectName(name);
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  return title;
}

// The icon comes from the parent's style, so it follows the platform theme.
QPushButton* iconButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const QString& label) {
  auto* b = new QPushButton(parent->style()->standardIcon(icon), label, parent);
  b->setObjectName(name);
  return b;
}

QString pidText(std::uint16_t pid) { return QString::fromStdString(psi::hex4(pid)); }

// ComboBox3: its list is made when it opens, from the output as it stands then.
class ExclusionBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> opening;
  // Runs the callback before the list opens, so the owner can replace the items through
  // setExclusionItems and the operator sees them as they stand at that moment.
  void showPopup() override {
    if (opening) opening();
    QComboBox::showPopup();
  }
};

}  // namespace

// Values 0 to 5 index the table, so 3 gives "64 QAM"; 6 or more gives "not defined".
std::string modulationText(std::uint8_t m) {
  static const char* texts[] = {"not defined", "16 QAM", "32 QAM", "64 QAM", "128 QAM", "256 QAM"};
  return m < 6 ? texts[m] : "not defined";
}

std::string fecInnerText(std::uint8_t f) {
  static const char* texts[] = {"Not defined", "1/2 conv. code rate", "2/3 conv. code rate", "3/4 conv. code rate",
                                "5/6 conv. code rate", "7/8 conv. code rate"};
  // 15 and 16 are checked before the table, which covers only 0 to 5: 3 gives "3/4 conv. code
  // rate", while 6 to 14 and anything above 16 give "Not defined".
  if (f == 15 || f == 16) return "No conv. coding";
  return f < 6 ? texts[f] : "Not defined";
}

std::string fecOuterText(std::uint8_t f) {
  static const char* texts[] = {"Not defined", "No FEC coding", "RS(204/188)"};
  // 2 gives "RS(204/188)"; 3 and above fall back to "Not defined".
  return f < 3 ? texts[f] : "Not defined";
}

PreviewPanel::PreviewPanel(QWidget* parent, UiLanguage language) : QFrame(parent) {
  setObjectName("Panel6");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(boldTitle(this, "StaticText23",
                              text2(language, "Предварительный просмотр  таблиц (PSI)", "Preview buildings tables")));
  layout->addWidget(new QLabel(text2(language, "Таблицы (PSI) выходного потока", "Tables(PSI) in output stream"), this));
  // Item 1 is the label just added; item 0 is the bold heading.
  layout->itemAt(1)->widget()->setObjectName("StaticText18");
  treeView1_ = new TreeViewPins(this);
  treeView1_->setObjectName("TreeView1");
  layout->addWidget(treeView1_, 1);
  auto* row = new QHBoxLayout;
  auto* parameters = iconButton(this, "BitBtn11", QStyle::SP_ArrowRight,
                                text2(language, "Сформировать параметры выходного потока", "Build parametrs for output stream"));
  auto* back = iconButton(this, "BitBtn6", QStyle::SP_ArrowBack,
                          text2(language, "Вернуться к формированию таблиц выходного потока",
                                "Return to building tables for output stream "));
  auto* close = iconButton(this, "BitBtn8", QStyle::SP_DialogCloseButton, QString());
  row->addWidget(parameters);
  row->addWidget(back);
  row->addStretch(1);
  row->addWidget(close);
  layout->addLayout(row);
  connect(parameters, &QPushButton::clicked, this, [this] {
    if (parameters_) parameters_();
  });
  connect(back, &QPushButton::clicked, this, [this] {
    if (return_) return_();
  });
  connect(close, &QPushButton::clicked, this, [this] {
    if (close_) close_();
  });
}

void PreviewPanel::showOutput(const output::BuiltOutput& built) {
  treeView1_->showModel(built.preview);
  treeView1_->expandAll();
}

OutputPanel::OutputPanel(QWidget* parent, UiLanguage language, const MessageCatalogue& catalogue)
    : QFrame(parent), language_(language), catalogue_(catalogue) {
  setObjectName("Panel7");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(boldTitle(this, "StaticText21", text2(language, "Выходной поток", "Output stream(ASI)")));
  groupBox2_ = new QGroupBox(this);
  groupBox2_->setObjectName("GroupBox2");
  auto* columns = new QHBoxLayout(groupBox2_);

  auto* left = new QVBoxLayout;
  auto* stream = new QGroupBox(text2(language, "Идентификация потока", "Stream identification"), groupBox2_);
  stream->setObjectName("GroupBox6");
  auto* streamForm = new QFormLayout(stream);
  // Adds a caption and a framed, selectable value label to the form. showOutput and showProgram
  // later find the value label by this object name through field, so the names given here must
  // match the ones used there.
  auto field = [&](QWidget* box, QFormLayout* form, const char* labelName, const QString& caption, const char* name) {
    auto* caption_ = new QLabel(caption, box);
    caption_->setObjectName(labelName);
    auto* value = new QLabel(box);
    value->setObjectName(name);
    value->setFrameShape(QFrame::StyledPanel);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(caption_, value);
  };
  field(stream, streamForm, "Label18", text2(language, "Сетевое имя", "Network name"), "StaticText5");
  field(stream, streamForm, "Label19", text2(language, "Сетевой ID", "Network ID"), "StaticText6");
  left->addWidget(stream);
  // The same caption in both languages.
  auto* delivery = new QGroupBox(QStringLiteral("Система доставки(Тип Cable)"), groupBox2_);
  delivery->setObjectName("GroupBox3");
  auto* deliveryForm = new QFormLayout(delivery);
  field(delivery, deliveryForm, "Label8", text2(language, "Частота", "Frequency"), "FrequencyText");
  field(delivery, deliveryForm, "LabelSymbolRate", text2(language, "Символьная скорость", "Symbol rate"), "SymbolRateText");
  field(delivery, deliveryForm, "Label11", text2(language, "Модуляция", "Modulation"), "ModulationText");
  field(delivery, deliveryForm, "LabelFecInner", QStringLiteral("FEC inner"), "FecInnerText");
  field(delivery, deliveryForm, "LabelFecOuter", QStringLiteral("FEC outer"), "FecOuterText");
  left->addWidget(delivery);
  left->addStretch(1);
  columns->addLayout(left, 1);

  auto* middle = new QVBoxLayout;
  auto* programsTitle = new QLabel(text2(language, "Программы потока", "Programs in stream"), groupBox2_);
  programsTitle->setObjectName("RadioGroup2Caption");
  middle->addWidget(programsTitle);
  radioGroup2_ = new QListWidget(groupBox2_);
  radioGroup2_->setObjectName("RadioGroup2");
  middle->addWidget(radioGroup2_, 1);
  columns->addLayout(middle, 1);

  auto* right = new QVBoxLayout;
  auto* identification = new QGroupBox(text2(language, "Идентификация программ", "Program identification"), groupBox2_);
  identification->setObjectName("GroupBox5");
  auto* idForm = new QFormLayout(identification);
  field(identification, idForm, "Label16", text2(language, "Провайдер", "Provider"), "ProviderText");
  field(identification, idForm, "Label31", text2(language, "Номер программы", "Program number"), "ProgramNumberText");
  field(identification, idForm, "LabelPcr", QStringLiteral("PID PCR In/Out"), "PcrText");
  field(identification, idForm, "LabelVideo", QStringLiteral("PID Video In/Out"), "VideoText");
  field(identification, idForm, "LabelAudio", QStringLiteral("PID Audio In/Out"), "AudioText");
  right->addWidget(identification);
  auto* audio = new QGroupBox(text2(language, "Звук(сопровождение)", "Audio(maintenance)"), groupBox2_);
  audio->setObjectName("GroupBox7");
  auto* audioLayout = new QVBoxLayout(audio);
  label56_ = new QLabel(text2(language, "Первый в списке выбора язык аудио сопровождения",
                              "First lang in select list for audio maintenance"),
                        audio);
  label56_->setObjectName("Label56");
  label56_->setWordWrap(true);
  label57_ = new QLabel(text2(language, "Нет дополнительных языков аудио сопровождения", "No extra lang for audio maintenance"),
                        audio);
  label57_->setObjectName("Label57");
  label57_->setWordWrap(true);
  comboBox2_ = new QComboBox(audio);
  comboBox2_->setObjectName("ComboBox2");
  audioLayout->addWidget(label56_);
  audioLayout->addWidget(label57_);
  audioLayout->addWidget(comboBox2_);
  right->addWidget(audio);
  right->addStretch(1);
  columns->addLayout(right, 1);
  layout->addWidget(groupBox2_, 1);

  auto* row = new QHBoxLayout;
  bitBtn18_ = iconButton(this, "BitBtn18", QStyle::SP_DialogSaveButton,
                         text2(language, "Записать таблицы в выходной поток", "Write tables in output stream"));
  auto* back = iconButton(this, "BitBtn1", QStyle::SP_ArrowBack,
                          text2(language, "Вернуться к формированию таблиц выходного потока",
                                "Return to building tables for output stream"));
  // The exclusion program is chosen here, beside the button it leads to.
  auto* exclusionRow = new QHBoxLayout;
  auto* label40 = new QLabel(text2(language, "Исключить программу в выходном потоке при превышении скорости",
                                   "Delete program in output stream if bitrate out of"),
                             this);
  label40->setObjectName("Label40");
  label40->setWordWrap(true);
  // The subclass is kept through the QComboBox pointer; its hook forwards to exclusionOpening_
  // whenever the popup opens.
  auto* exclusion = new ExclusionBox(this);
  exclusion->opening = [this] {
    if (exclusionOpening_) exclusionOpening_();
  };
  comboBox3_ = exclusion;
  comboBox3_->setObjectName("ComboBox3");
  comboBox3_->setMinimumWidth(260);
  exclusionRow->addWidget(label40, 1);
  exclusionRow->addWidget(comboBox3_, 1);
  // The time-shift button under its caption; the caption's English text begins with a line break.
  auto* timeShift = new QVBoxLayout;
  label89_ = new QLabel(text2(language, "Время задержки выбранной программы", "\nTime shift for selected program"), this);
  label89_->setObjectName("Label89");
  bitBtn13_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaSeekForward), QString(), this);
  bitBtn13_->setObjectName("BitBtn13");
  timeShift->addWidget(label89_);
  timeShift->addWidget(bitBtn13_, 0, Qt::AlignLeft);
  exclusionRow->addLayout(timeShift);
  // Hidden until the owner calls showTimeShiftButton(true).
  showTimeShiftButton(false);
  layout->addLayout(exclusionRow);
  row->addWidget(bitBtn18_);
  row->addWidget(back);
  row->addStretch(1);
  layout->addLayout(row);
  // setExclusionItems adds the entries in exclusionItems_ order, so the activated index selects
  // the matching item. An index outside the list, or an unset callback, hands nothing over. The
  // focus moves to the write button either way.
  connect(comboBox3_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < exclusionItems_.size() && exclusionChosen_)
      exclusionChosen_(exclusionItems_[static_cast<std::size_t>(index)]);
    bitBtn18_->setFocus();
  });

  // Ignored until showOutput has stored a build. Each item carries its model row in Qt::UserRole,
  // and that row becomes the choice.
  connect(radioGroup2_, &QListWidget::currentRowChanged, this, [this](int index) {
    if (!built_ || index < 0) return;
    chosenRow_ = radioGroup2_->item(index)->data(Qt::UserRole).toInt();
    showProgram();
  });
  // Passes the entry's stored audio-stream index, not its position in the combo box, together with
  // the chosen row.
  connect(comboBox2_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    if (mainAudio_ && chosenRow_ >= 0 && index >= 0) mainAudio_(chosenRow_, comboBox2_->itemData(index).toInt());
  });
  connect(bitBtn18_, &QPushButton::clicked, this, [this] {
    if (write_) write_();
  });
  connect(back, &QPushButton::clicked, this, [this] {
    if (return_) return_();
  });
}

// Searches all descendants by object name and returns null when none has that name.
QLabel* OutputPanel::field(const char* name) const { return findChild<QLabel*>(name); }

void OutputPanel::setExclusionItems(std::vector<output::ExclusionItem> items) {
  exclusionItems_ = std::move(items);
  comboBox3_->clear();
  for (const auto& item : exclusionItems_)
    comboBox3_->addItem(QString::fromStdString(item.text), QString::fromStdString(item.key));
  // Lets every item show without scrolling; an empty list still asks for one visible row, since
  // the count is never set below 1.
  comboBox3_->setMaxVisibleItems(std::max(1, static_cast<int>(exclusionItems_.size())));
}

void OutputPanel::clearExclusion() {
  exclusionItems_.clear();
  comboBox3_->clear();
}

void OutputPanel::showTimeShiftButton(bool shown) {
  label89_->setVisible(shown);
  bitBtn13_->setVisible(shown);
}

void OutputPanel::showOutput(const output::BuiltOutput& built) {
  // Only the address is kept. showProgram reads this build again on later row changes, so it must
  // outlive that use or be replaced by a later showOutput call.
  built_ = &built;
  const output::OutputModel& model = built.model;
  // Message 92 and the transport stream id.
  groupBox2_->setTitle(QString::fromStdString(catalogue_.message(92)) + QStringLiteral("0x0070"));
  field("StaticText5")->setText(QString::fromStdString(model.networkName));
  field("StaticText6")->setText(QStringLiteral("0x00D2"));
  const auto& d = model.delivery;
  // Hertz become megahertz with four decimals, so 346000000 gives "346.0000 MHz". The symbol rate
  // shows in thousands, so 6900000 gives "6900 ksym/s".
  field("FrequencyText")->setText(QString::number(d.frequencyHz / 1e6, 'f', 4) + QStringLiteral(" MHz"));
  field("SymbolRateText")->setText(QString::number(d.symbolRate / 1000) + QStringLiteral(" ksym/s"));
  field("ModulationText")->setText(QString::fromStdString(modulationText(d.modulation)));
  field("FecInnerText")->setText(QString::fromStdString(fecInnerText(d.FEC_inner)));
  field("FecOuterText")->setText(QString::fromStdString(fecOuterText(d.FEC_outer)));
  // Blocked so that clearing and refilling the list does not run the row handler and change
  // chosenRow_ mid-fill; the blocker lasts to the end of the function.
  const QSignalBlocker quiet(radioGroup2_);
  radioGroup2_->clear();
  for (std::size_t r = 0; r < model.rows.size(); ++r) {
    auto* item = new QListWidgetItem(QString::fromStdString(model.rows[r].label()), radioGroup2_);
    item->setData(Qt::UserRole, static_cast<int>(r));
  }
  // A row chosen earlier is kept if the new build still has it; otherwise the first row is chosen.
  // With no rows, chooseRow(0) fails its range check and sets chosenRow_ to -1.
  chooseRow(chosenRow_ >= 0 && static_cast<std::size_t>(chosenRow_) < model.rows.size() ? chosenRow_ : 0);
}

void OutputPanel::chooseRow(int row) {
  // With no build yet or an out-of-range row, this clears the choice and leaves the fields as they
  // were.
  if (!built_ || row < 0 || static_cast<std::size_t>(row) >= built_->model.rows.size()) {
    chosenRow_ = -1;
    return;
  }
  chosenRow_ = row;
  {
    // The blocker keeps currentRowChanged from running showProgram too, so the fields are filled
    // only once, below.
    const QSignalBlocker quiet(radioGroup2_);
    radioGroup2_->setCurrentRow(row);
  }
  showProgram();
}

void OutputPanel::showProgram() {
  // at() throws for a row out of range; chosenRow_ comes either from chooseRow's range check or
  // from an item's stored row.
  const output::OutputProgram& p = built_->model.rows.at(static_cast<std::size_t>(chosenRow_));
  field("ProviderText")->setText(QString::fromStdString(p.providerName));
  field("ProgramNumberText")->setText(pidText(p.programNumber));
  field("PcrText")->setText(pidText(p.pcrPidIn) + " / " + pidText(p.pcrPidOut));
  const output::OutputStream* video = p.video();
  // A program without a video stream, or below without audio, shows the fixed text 0x1FFF instead
  // of the in/out pair.
  field("VideoText")->setText(video ? pidText(video->pidIn) + " / " + pidText(video->pidOut) : QStringLiteral("0x1FFF"));
  const output::OutputStream* audio = p.firstAudio();
  field("AudioText")->setText(audio ? pidText(audio->pidIn) + " / " + pidText(audio->pidOut) : QStringLiteral("0x1FFF"));
  // The program's languages are those its audio streams' language descriptors name; an audio
  // stream without one has no entry. A language shows its first 3 characters, or 5 when it
  // carries "_R" at position 4. Each entry keeps the index of its audio stream.
  comboBox2_->clear();
  int audioIndex = 0;
  for (const output::OutputStream& s : p.streams) {
    if (s.kind != output::StreamKind::Audio) continue;
    // k counts every audio stream, including those skipped below, so entries keep their audio
    // index across gaps. With three audio streams where only the middle one lacks a descriptor,
    // the entries carry 0 and 2.
    const int k = audioIndex++;
    // The descriptor decides whether an entry exists; the text shown comes from the stream's
    // language field.
    if (output::languageOf(s.descriptors).empty()) continue;
    const std::string& l = s.language;
    // "eng_R" is 5 long with "_R" at index 3, so all 5 characters show, while "engxx" shows "eng".
    // A language shorter than 3 characters shows whole.
    const std::size_t shown = l.size() >= 5 && l.compare(3, 2, "_R") == 0 ? 5 : 3;
    comboBox2_->addItem(QString::fromStdString(l.substr(0, shown)), k);
  }
  // Exactly one of the two captions is visible: the first-language caption when there are entries,
  // the no-extra-languages caption otherwise.
  const bool any = comboBox2_->count() > 0;
  label56_->setVisible(any);
  label57_->setVisible(!any);
  // With a single entry there is nothing to choose, so the box is disabled then, just as when it
  // is empty.
  comboBox2_->setEnabled(comboBox2_->count() > 1);
}

}  // namespace orv
