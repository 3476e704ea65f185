/*
 * Draws the tree pictures and shows a psi::TreeModel in a QTreeWidget whose items each carry a
 * pointer to their node. showModel builds the items, and styleItem gives each one the unselected
 * colour and weight. restyle runs on every selection change and moves the selected look from the
 * items styled before to the items selected now; styledSelection_ is the list that it and refresh
 * share. drawRow suppresses the style's selection highlight, so colour and weight alone show the
 * selection, and it adds the state icon. Mouse presses and Space or Enter reach the onNodePressed
 * handler with the pressed node.
 */
#include "muxdesk/tree_view_pins.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <utility>

namespace orv {
namespace {

using psi::TreeNode;
namespace icon = psi::icon;

// The text colours that textColour picks from: navy and teal for program nodes, grey once they are
// used, red and blue for leaves.
const QColor kTeal(0x00, 0x80, 0x80);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);

// Small pictures, one per meaning; each differs from the others in shape or colour.
QPixmap drawIcon(int index) {
  // A transparent 16 by 16 canvas, so an index with no case below yields an empty picture.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  auto disc = [&](QColor c) {
    p.setBrush(c);
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  };
  // A warning triangle with a mark inside. The thicker pen it sets stays on the painter, but each
  // case draws only once before returning.
  auto triangle = [&](QColor c) {
    QPainterPath path;
    path.moveTo(8, 1.5);
    path.lineTo(14.5, 14);
    path.lineTo(1.5, 14);
    path.closeSubpath();
    p.setBrush(c);
    p.drawPath(path);
    p.setPen(QPen(Qt::black, 1.6));
    p.drawLine(QPointF(8, 6), QPointF(8, 10));
    p.drawPoint(QPointF(8, 12.3));
  };
  switch (index) {
    case icon::kInput:  // a connector: a box with a plug
      p.setBrush(QColor(0x30, 0x60, 0xC0));
      p.drawRect(QRectF(1.5, 4.5, 9, 7));
      p.drawRect(QRectF(10.5, 6.5, 4, 3));
      break;
    case icon::kSharedStream: triangle(QColor(0xFF, 0xC0, 0x00)); break;
    case icon::kExcludedStream:  // an empty box
      p.setBrush(Qt::white);
      p.drawRect(QRectF(2.5, 2.5, 11, 11));
      p.setPen(QPen(kRed, 1.6));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case icon::kIncludedStream:  // a ticked box
      p.setBrush(Qt::white);
      p.drawRect(QRectF(2.5, 2.5, 11, 11));
      p.setPen(QPen(QColor(0x00, 0x90, 0x00), 2));
      p.drawLine(QPointF(4.5, 8), QPointF(7, 11));
      p.drawLine(QPointF(7, 11), QPointF(12, 4.5));
      break;
    case icon::kFirstAudio:  // a ticked box with a lock bar
      p.setBrush(QColor(0xD0, 0xD0, 0xD0));
      p.drawRect(QRectF(2.5, 2.5, 11, 11));
      p.setPen(QPen(QColor(0x00, 0x60, 0x00), 2));
      p.drawLine(QPointF(4.5, 8), QPointF(7, 11));
      p.drawLine(QPointF(7, 11), QPointF(12, 4.5));
      break;
    case icon::kScrambled:  // a closed padlock
      p.setBrush(QColor(0xC0, 0x20, 0x20));
      p.drawRect(QRectF(3.5, 7.5, 9, 7));
      p.setBrush(Qt::NoBrush);
      // Qt arc angles are in sixteenths of a degree, so 180 * 16 draws the upper half circle: the
      // shackle.
      p.drawArc(QRectF(5, 2.5, 6, 8), 0, 180 * 16);
      break;
    case icon::kFree:  // an open padlock
      p.setBrush(QColor(0x20, 0xA0, 0x20));
      p.drawRect(QRectF(3.5, 7.5, 9, 7));
      p.setBrush(Qt::NoBrush);
      // The same shackle shifted right and up from the closed one's 5, 2.5 shows the padlock open.
      p.drawArc(QRectF(7, 1.5, 6, 8), 0, 180 * 16);
      break;
    case icon::kNotRunning: triangle(QColor(0xFF, 0x40, 0x40)); break;
    case icon::kDvbCompliance: triangle(QColor(0x60, 0xA0, 0xFF)); break;
    case icon::kUserStream: disc(QColor(0xA0, 0x60, 0xC0)); break;
    case icon::kProgram: disc(QColor(0x00, 0x80, 0x80)); break;
    case icon::kUserService:  // a grey square: data rather than a programme
      p.setBrush(QColor(0x90, 0x90, 0x90));
      p.drawRect(QRectF(2.5, 2.5, 11, 11));
      break;
    case icon::kOtaService:  // an antenna
      p.setPen(QPen(QColor(0xC0, 0x60, 0x00), 1.6));
      p.drawLine(QPointF(8, 5), QPointF(8, 15));
      p.drawLine(QPointF(3, 2), QPointF(8, 7));
      p.drawLine(QPointF(13, 2), QPointF(8, 7));
      break;
    default: break;
  }
  return pm;
}

}  // namespace

const QIcon& treeIcon(int index) {
  // Built once, on the first call, by a function-local static. All 32 indices are drawn, but only
  // those with a case in drawIcon get a picture.
  static std::array<QIcon, 32> icons = [] {
    std::array<QIcon, 32> all;
    for (int i = 0; i < 32; ++i) {
      QPixmap pm = drawIcon(i);
      all[static_cast<std::size_t>(i)] = QIcon(pm);
    }
    return all;
  }();
  static const QIcon none;
  // An index out of range, such as -1 or 32, gets the empty icon instead of reading past the
  // array.
  return index >= 0 && index < 32 ? icons[static_cast<std::size_t>(index)] : none;
}

TreeViewPins::TreeViewPins(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("TreeViewPins");
  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(16);
  setUniformRowHeights(true);
  // Every selection change, whether from the mouse, the keyboard or code, re-applies the selected
  // look through restyle.
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { restyle(); });
}

const psi::TreeNode* TreeViewPins::nodeOf(const QTreeWidgetItem* item) {
  // Items hold a raw pointer to their node, so the model's nodes must outlive the items. An item
  // whose data was never set gives nullptr.
  return item ? static_cast<const psi::TreeNode*>(item->data(0, Qt::UserRole).value<const void*>()) : nullptr;
}

QColor TreeViewPins::textColour(const TreeNode& node, bool selected) {
  // The rules apply in order: input nodes first, then inner nodes (a parent and children), then
  // everything else by whether its text holds '!'. A root that is not an input falls to the last
  // rule.
  if (node.kind == psi::NodeKind::Input) return Qt::black;
  if (node.parent && !node.children.empty()) {
    if (node.used) return kGrey;
    return selected ? kNavy : kTeal;
  }
  return node.text.find('!') != std::string::npos ? kRed : kBlue;
}

bool TreeViewPins::bold(const TreeNode& node, bool selected) {
  // Inner nodes are bold only while they are selected and not yet used; leaves and non-input roots
  // never are.
  if (node.kind == psi::NodeKind::Input) return true;
  return node.parent && !node.children.empty() && selected && !node.used;
}

void TreeViewPins::styleItem(QTreeWidgetItem* item, const TreeNode& node) const {
  item->setText(0, QString::fromStdString(node.text));
  // The node pointer is stored as const void* in Qt::UserRole, where nodeOf reads it back.
  item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<const void*>(&node)));
  item->setIcon(0, treeIcon(node.icon));
  // This is always the unselected look; restyle applies the selected look afterwards.
  item->setForeground(0, textColour(node, false));
  QFont f = font();
  f.setBold(bold(node, false));
  item->setFont(0, f);
  // Any state icon other than kScrambled gets the tooltip FTA.
  if (node.stateIcon != psi::icon::kNone) item->setToolTip(0, node.stateIcon == psi::icon::kScrambled ? "CA" : "FTA");
}

void TreeViewPins::addChildren(QTreeWidgetItem* item, const TreeNode& node) {
  for (const auto& child : node.children) {
    auto* c = new QTreeWidgetItem(item);
    styleItem(c, *child);
    addChildren(c, *child);
    // The item is expanded only after its children are added, so it takes the node's expanded
    // state when it is already filled.
    c->setExpanded(child->expanded);
  }
}

void TreeViewPins::showModel(const psi::TreeModel& model) {
  // The list is emptied before clear() because clear deletes the items. A selection change emitted
  // during clear would otherwise make restyle reach deleted items through the old list.
  styledSelection_.clear();
  clear();
  for (const auto& root : model.roots()) {
    auto* item = new QTreeWidgetItem(this);
    styleItem(item, *root);
    addChildren(item, *root);
    item->setExpanded(root->expanded);
  }
}

// std::exchange stores the current selection and hands back the previous one, whose items go back
// to the unselected look. An item in both lists is reset first and then styled as selected again.
void TreeViewPins::restyle() {
  // Selection shows as bold navy on white rather than as the style's highlight.
  for (QTreeWidgetItem* item : std::exchange(styledSelection_, selectedItems())) {
    if (const TreeNode* node = nodeOf(item)) {
      item->setForeground(0, textColour(*node, false));
      QFont f = item->font(0);
      f.setBold(bold(*node, false));
      item->setFont(0, f);
    }
  }
  for (QTreeWidgetItem* item : styledSelection_) {
    if (const TreeNode* node = nodeOf(item)) {
      item->setForeground(0, textColour(*node, true));
      QFont f = item->font(0);
      f.setBold(bold(*node, true));
      item->setFont(0, f);
    }
  }
}

void TreeViewPins::refresh(const std::vector<const psi::TreeNode*>& selection) {
  // This blocks itemSelectionChanged while setSelected runs for each item, so restyle runs once at
  // the end and not once per item.
  const QSignalBlocker quiet(this);
  for (QTreeWidgetItemIterator it(this); *it; ++it) {
    const TreeNode* node = nodeOf(*it);
    if (!node) continue;
    styleItem(*it, *node);
    (*it)->setSelected(std::find(selection.begin(), selection.end(), node) != selection.end());
  }
  // styleItem has just given every item the unselected look, so the old list is dropped and
  // restyle only has to style the new selection.
  styledSelection_.clear();
  restyle();
  viewport()->update();
}

std::vector<const psi::TreeNode*> TreeViewPins::selectedNodes() const {
  std::vector<const psi::TreeNode*> nodes;
  // QTreeWidgetItemIterator needs a non-const tree; the loop only reads.
  QTreeWidgetItemIterator it(const_cast<TreeViewPins*>(this));
  // Every selected item that has a node counts, not only program nodes, and the nodes come in tree
  // order.
  for (; *it; ++it)
    if ((*it)->isSelected())
      if (const TreeNode* node = nodeOf(*it)) nodes.push_back(node);
  return nodes;
}

void TreeViewPins::mousePressEvent(QMouseEvent* event) {
  // The item may be rebuilt by what the selection change sets off: take what is needed first.
  QTreeWidgetItem* item = itemAt(event->position().toPoint());
  const TreeNode* node = nodeOf(item);
  // The icon zone ends 6 pixels past the icon. With the item's rect starting at x 40 and 16-pixel
  // icons, a press at x 61 is on the icon and a press at x 62 is on the label.
  const bool onIcon = item && event->position().x() < visualItemRect(item).left() + iconSize().width() + 6;
  QTreeWidget::mousePressEvent(event);
  // Only left-button presses on an item with a node reach the handler, after the base class has
  // handled the selection.
  if (!node || !pressed_ || event->button() != Qt::LeftButton) return;
  pressed_(*node, onIcon);
}

void TreeViewPins::keyPressEvent(QKeyEvent* event) {
  const bool space = event->key() == Qt::Key_Space;
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Space reports an icon press and Enter or Return a label press; the key is then consumed and
  // QTreeWidget never sees it. With no handler, no current item or no node, the key goes to
  // QTreeWidget as usual.
  if ((space || enter) && pressed_ && currentItem()) {
    if (const TreeNode* node = nodeOf(currentItem())) {
      pressed_(*node, space);
      return;
    }
  }
  QTreeWidget::keyPressEvent(event);
}

void TreeViewPins::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem o(option);
  // The style's selection highlight is removed and the row is painted white. The selected look
  // then comes only from the colour and weight that restyle sets.
  if (option.state & QStyle::State_Selected) {
    o.state &= ~QStyle::State_Selected;
    painter->fillRect(option.rect, Qt::white);
  }
  QTreeWidget::drawRow(painter, o, index);
  // The state icon (scrambled or free) at the right end of a program's row.
  const TreeNode* node = nodeOf(itemFromIndex(index));
  if (node && node->stateIcon != psi::icon::kNone) {
    const QRect r = visualRect(index);
    // A 16-pixel icon placed 18 pixels from the row's right edge and centred vertically: a
    // 20-pixel row puts it 2 pixels below the top.
    treeIcon(node->stateIcon).paint(painter, QRect(r.right() - 18, r.top() + (r.height() - 16) / 2, 16, 16));
  }
}

}  // namespace orv
