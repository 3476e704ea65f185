/*
 * Shows an ASI input routing as coloured circles: eight numbered inputs that start drags and eight
 * slots that take drops. The slots sit in one four-remultiplexer box or in two boxes of four,
 * chosen by the mode that setbench::commutationModeFor gives for the unit type. A drag carries the
 * input number in the kMime format; a slot accepts it only through canDrop()/dropOn(), which defer
 * to setbench::slotAccepts and the model. redraw() then recolours the slots from model_.inputAt(),
 * and paintEvent draws a line from each routed slot to its input. A routing word is loaded with
 * openCommutation() or openWithWord(), and onSet() writes model_.word() through the settings
 * session only when the model is complete.
 */
#include "setbench/ui/commutation_pins.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orv {

// A circle (the form's TShape): an input that starts a drag, or a slot that takes a drop.
class PinCircle : public QWidget {
 public:
  // Only slots accept drops; only inputs start drags.
  PinCircle(TCommutationPins* owner, int index, bool isSlot, QWidget* parent)
      : QWidget(parent), owner_(owner), index_(index), slot_(isSlot) {
    setFixedSize(28, 28);
    setAcceptDrops(isSlot);
  }
  void setColour(QColor c, QString text = {}) {
    colour_ = c;
    text_ = std::move(text);
    update();
  }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour_);
    // The circle is inset by 2 px inside its fixed 28 px square.
    p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    if (!text_.isEmpty()) {
      // Text is white on dark fills such as input 7's black and black on light ones, so the number
      // stays readable.
      p.setPen(colour_.lightness() < 100 ? Qt::white : Qt::black);
      p.drawText(rect(), Qt::AlignCenter, text_);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Slots and buttons other than the left one do nothing. An input's drag carries only its
    // number and runs in exec until it is dropped or cancelled.
    if (slot_ || e->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(TCommutationPins::mimeFor(index_));
    drag->exec(Qt::MoveAction);
  }
  // Checking canDrop both on entering and while moving makes the cursor show a refusal over any
  // slot that will not take this input.
  void dragEnterEvent(QDragEnterEvent* e) override { owner_->canDrop(index_, e->mimeData()) ? e->acceptProposedAction() : e->ignore(); }
  void dragMoveEvent(QDragMoveEvent* e) override { owner_->canDrop(index_, e->mimeData()) ? e->acceptProposedAction() : e->ignore(); }
  void dropEvent(QDropEvent* e) override {
    if (owner_->dropOn(index_, e->mimeData())) e->acceptProposedAction();
    else e->ignore();
  }

 private:
  TCommutationPins* owner_;
  int index_;
  bool slot_;
  QColor colour_ = Qt::lightGray;
  QString text_;
};

namespace {
const char* kTwoNames[8] = {"ShapeA1", "ShapeA2", "ShapeA3", "ShapeA4", "ShapeB1", "ShapeB2", "ShapeB3", "ShapeB4"};
const char* kFourNames[8] = {"ShapeAsh1", "ShapeAsh2", "ShapeBsh1", "ShapeBsh2",
                             "ShapeCsh1", "ShapeCsh2", "ShapeDsh1", "ShapeDsh2"};
}  // namespace

// Inputs 1 to 8 each have a fixed colour. 0 or any other value gives silver, which redraw() uses
// for an empty slot.
QColor TCommutationPins::inputColour(int n) {
  switch (n) {
    case 1: return QColor(0x00, 0xFF, 0x00);  // green
    case 2: return QColor(0x00, 0x00, 0xFF);  // blue (TColor 0xFF0000)
    case 3: return QColor(0xFF, 0xFF, 0x00);  // yellow
    case 4: return QColor(0xFF, 0x00, 0x00);  // red
    case 5: return QColor(0x00, 0xFF, 0xFF);  // aqua
    case 6: return QColor(0xFF, 0x00, 0xFF);  // fuchsia
    case 7: return QColor(0, 0, 0);
    case 8: return QColor(0xFF, 0xFF, 0xFF);
    default: return QColor(0xC0, 0xC0, 0xC0);  // silver: empty
  }
}

QMimeData* TCommutationPins::mimeFor(int input) {
  auto* m = new QMimeData;
  // The payload is the input number as decimal text, for example input 5 becomes "5", and
  // canDrop/dropOn read it back with toInt.
  m->setData(kMime, QByteArray::number(input));
  return m;
}

TCommutationPins::TCommutationPins(setbench::SettingsSession& settings, setbench::ModuleAccess& access,
                                   const setbench::Identification& id, bool english, QWidget* parent)
    : QWidget(parent), settings_(settings), access_(access), id_(id),
      model_(setbench::commutationModeFor(id.type.normalized)), english_(english) {
  setObjectName("TCommutationPins");
  setWindowTitle(english ? "ASI inputs commutation" : "Коммутация входов ASI");
  const bool four = model_.mode() == setbench::CommutationMode::FourRemux;
  auto* layout = new QVBoxLayout(this);
  auto* inputsBox = new QGroupBox(english ? "Inputs" : "Входы ASI", this);
  inputsBox->setObjectName("GroupInputs");
  auto* inputsRow = new QHBoxLayout(inputsBox);
  for (int n = 1; n <= 8; ++n) {
    auto* c = new PinCircle(this, n, false, inputsBox);
    // In four-remultiplexer mode the input circles are named Shape11 to Shape18; otherwise they
    // are named Shape1 to Shape8.
    c->setObjectName(QStringLiteral("Shape%1").arg(four ? 10 + n : n));
    c->setColour(inputColour(n), QString::number(n));
    inputsRow->addWidget(c);
    inputs_[static_cast<std::size_t>(n - 1)] = c;
  }
  layout->addWidget(inputsBox);
  // Four remultiplexers share one box; two have a box each.
  std::array<QGroupBox*, 2> boxes{};
  if (four) {
    boxes[0] = new QGroupBox(QStringLiteral("Remultiplecsors"), this);
    boxes[0]->setObjectName("GroupFour");
  } else {
    auto* both = new QWidget(this);
    both->setObjectName("GroupTwo");
    auto* row = new QHBoxLayout(both);
    row->setContentsMargins(0, 0, 0, 0);
    boxes[0] = new QGroupBox(QStringLiteral("Remultiplecsor I"), both);
    boxes[0]->setObjectName("GroupRemuxI");
    boxes[1] = new QGroupBox(QStringLiteral("Remultiplecsor II"), both);
    boxes[1]->setObjectName("GroupRemuxII");
    row->addWidget(boxes[0]);
    row->addWidget(boxes[1]);
    layout->addWidget(both);
  }
  // Four-remultiplexer mode has one grid. The second entry is nullptr and is never used, because
  // every slot goes into boxes[0].
  std::array<QGridLayout*, 2> grids{new QGridLayout(boxes[0]), four ? nullptr : new QGridLayout(boxes[1])};
  for (int k = 0; k < 8; ++k) {
    QGroupBox* box = four ? boxes[0] : boxes[static_cast<std::size_t>(k / 4)];
    auto* s = new PinCircle(this, k, true, box);
    s->setObjectName(four ? kFourNames[k] : kTwoNames[k]);
    // Four-remultiplexer mode places two slots per row, so slot 5 sits at row 2, column 1. In
    // two-box mode, slots 0–3 fill the first box and 4–7 the second, one row each, so slot 6 lands
    // in the second box at column 2.
    if (four) grids[0]->addWidget(s, k / 2, k % 2);
    else grids[static_cast<std::size_t>(k / 4)]->addWidget(s, 0, k % 4);
    slots_[static_cast<std::size_t>(k)] = s;
  }
  if (four) layout->addWidget(boxes[0]);
  progress_ = new QProgressBar(this);
  progress_->setObjectName("ProgressBar1");
  progress_->setRange(0, 0);  // busy while the three writes run
  progress_->setTextVisible(false);
  progress_->setVisible(false);
  layout->addWidget(progress_);
  auto* buttons = new QHBoxLayout;
  defaultButton_ = new QPushButton("Default", this);
  defaultButton_->setObjectName(four ? "Button2" : "Button1");
  setButton_ = new QPushButton(english ? "Set" : "Установить", this);
  setButton_->setObjectName(four ? "Button4" : "Button3");
  // Set starts disabled; redraw() enables it according to model_.setEnabled().
  setButton_->setEnabled(false);
  buttons->addWidget(defaultButton_);
  buttons->addWidget(setButton_);
  layout->addLayout(buttons);
  connect(defaultButton_, &QPushButton::clicked, this, [this] { onDefault(); });
  connect(setButton_, &QPushButton::clicked, this, [this] { onSet(); });
}

QWidget* TCommutationPins::slotWidget(int k) const { return slots_[static_cast<std::size_t>(k)]; }
QWidget* TCommutationPins::inputWidget(int n) const { return inputs_[static_cast<std::size_t>(n - 1)]; }

bool TCommutationPins::openCommutation() {
  std::uint32_t word = 0;
  // Reads the routing word from the channel processor unit. The bus is released whether or not the
  // read succeeds, and on failure the model and the circles keep their previous state.
  const int st = setbench::readRouting(access_, id_.units.channelProcessor, word);
  access_.releaseBus();
  if (st != 0) return false;
  model_.open(word);
  redraw();
  return true;
}

void TCommutationPins::openWithWord(std::uint32_t word) {
  model_.open(word);
  redraw();
}

bool TCommutationPins::canDrop(int slot, const QMimeData* mime) const {
  // Rejects missing data or any other format before slotAccepts sees the dragged number.
  if (!mime || !mime->hasFormat(kMime)) return false;
  return setbench::slotAccepts(model_.mode(), slot, mime->data(kMime).toInt());
}

bool TCommutationPins::dropOn(int slot, const QMimeData* mime) {
  if (!canDrop(slot, mime)) return false;
  model_.drop(slot, mime->data(kMime).toInt());
  redraw();
  return true;
}

void TCommutationPins::onDefault() {
  model_.setDefault();
  redraw();
}

int TCommutationPins::onSet() {
  // If the routing is incomplete, nothing is written: Set is disabled, a warning opens without
  // blocking and deletes itself when closed, and kNotFound is returned.
  if (!model_.complete()) {
    lastMessage_ = QStringLiteral("Не все входы закоммутированы");
    setButton_->setEnabled(false);
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), lastMessage_, QMessageBox::Ok, this);
    box->setObjectName("MessageBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return setbench::result::kNotFound;
  }
  // The busy bar is shown only around the writeRouting call, and the bus is released afterwards.
  progress_->setVisible(true);
  const int st = setbench::writeRouting(settings_, model_.word());
  progress_->setVisible(false);
  access_.releaseBus();
  // On failure, the error text is kept in lastMessage_, and the window stays open with the routing
  // unchanged.
  if (st != 0) {
    lastMessage_ = QString::fromStdString(setbench::writeErrorText(st, settings_.language()));
    return st;
  }
  // On success the model is cleared and the window hidden, which also calls the hidden hook
  // through hideEvent.
  model_.clear();
  redraw();
  hide();
  return 0;
}

void TCommutationPins::redraw() {
  for (int k = 0; k < 8; ++k) {
    auto in = model_.inputAt(k);
    // A slot with no input is drawn silver with no number.
    slots_[static_cast<std::size_t>(k)]->setColour(inputColour(in.value_or(0)), in ? QString::number(*in) : QString());
  }
  setButton_->setEnabled(model_.setEnabled());
  update();
}

void TCommutationPins::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  // Lines from each routed slot to its input circle.
  QPainter p(this);
  for (int k = 0; k < 8; ++k) {
    auto in = model_.inputAt(k);
    if (!in) continue;
    QWidget* s = slots_[static_cast<std::size_t>(k)];
    QWidget* i = inputs_[static_cast<std::size_t>(*in - 1)];
    // Each line is a darker shade (darker(120)) of its input's colour.
    p.setPen(inputColour(*in).darker(120));
    // Both centres are mapped into this widget's coordinates, because the circles sit inside group
    // boxes.
    p.drawLine(s->mapTo(this, s->rect().center()), i->mapTo(this, i->rect().center()));
  }
}

void TCommutationPins::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // The hook runs on every hide, whether it comes from onSet() or from the user closing the
  // window.
  if (hiddenHook_) hiddenHook_();
}

}  // namespace orv
