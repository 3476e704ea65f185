#pragma once
// TreeViewPins: the input programs tree as the operator sees it. It mirrors a psi::TreeModel
// (texts, icons, state icons) and draws each item as the program always has: input nodes bold,
// program nodes and PES lines with detail teal (bold navy while selected, grey once taken into
// an output group), warning leaves red and other leaves blue.
#include <QTreeWidget>
#include <array>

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

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void addChildren(QTreeWidgetItem* item, const psi::TreeNode& node);
  void restyle();
  void styleItem(QTreeWidgetItem* item, const psi::TreeNode& node) const;

  QList<QTreeWidgetItem*> styledSelection_;
};

}  // namespace orv
