#pragma once
// TreeViewPins: the input programs tree as the operator sees it. It mirrors a psi::TreeModel
// (texts, icons, state icons) and draws each item as the program always has: input nodes bold,
// program nodes and PES lines with detail teal (bold navy while selected, grey once taken into
// an output group), warning leaves red and other leaves blue.
#include <QTreeWidget>
#include <array>
#include <functional>

#include "psi/tree_model.h"

namespace orv {

// The image list the trees share, by index; indices without a meaning stay empty.
const QIcon& treeIcon(int index);

class TreeViewPins : public QTreeWidget {
 public:
  explicit TreeViewPins(QWidget* parent);
  // Rebuilds the items from the model; each item keeps a pointer to its node (Qt::UserRole).
  void showModel(const psi::TreeModel& model);
  static const psi::TreeNode* nodeOf(const QTreeWidgetItem* item);
  // The colour an item's text is drawn in, and whether it is bold (the drawing rules).
  static QColor textColour(const psi::TreeNode& node, bool selected);
  static bool bold(const psi::TreeNode& node, bool selected);

  // A press on a node: on its icon (true) or its label (false). Keyboard: Space is a press on
  // the current node's icon, Enter on its label, so that every mouse choice has a key.
  void onNodePressed(std::function<void(const psi::TreeNode&, bool onIcon)> handler) {
    pressed_ = std::move(handler);
  }
  // Re-reads texts, icons and colours of the items from their nodes (the model changed in place)
  // and selects exactly the items of `selection`.
  void refresh(const std::vector<const psi::TreeNode*>& selection);
  // Program nodes selected (the nodes whose lines the rules look at), in tree order.
  std::vector<const psi::TreeNode*> selectedNodes() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void addChildren(QTreeWidgetItem* item, const psi::TreeNode& node);
  void restyle();
  void styleItem(QTreeWidgetItem* item, const psi::TreeNode& node) const;

  QList<QTreeWidgetItem*> styledSelection_;
  std::function<void(const psi::TreeNode&, bool)> pressed_;
};

}  // namespace orv
