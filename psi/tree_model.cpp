/*
 * Builds owned tree nodes that point back to their parent, and picks a node's colour and weight
 * from its position in the tree, its children, its used flag and its text.
 */
#include "psi/tree_model.h"

namespace orv::psi {
namespace {

std::unique_ptr<TreeNode> makeNode(NodeKind kind, std::string text, int index, TreeNode* parent) {
  auto node = std::make_unique<TreeNode>();
  node->kind = kind;
  node->text = std::move(text);
  node->setIcon(index);
  node->parent = parent;
  return node;
}

}  // namespace

TreeNode& TreeNode::add(NodeKind k, std::string t, int index) {
  children.push_back(makeNode(k, std::move(t), index, this));
  return *children.back();
}

TreeNode& TreeModel::addRoot(NodeKind kind, std::string text, int index) {
  roots_.push_back(makeNode(kind, std::move(text), index, nullptr));
  return *roots_.back();
}

NodeStyle nodeStyle(const TreeNode& node, bool selected) {
  // A root is bold black whether or not it is selected.
  if (node.parent == nullptr) return {NodeColour::Black, true, false};
  // For an inner node, selection wins over used, and used wins over plain teal.
  if (!node.isLeaf()) {
    if (selected) return {NodeColour::Navy, true, true};
    if (node.used) return {NodeColour::Grey, false, true};
    return {NodeColour::Teal, false, false};
  }
  // Leaves ignore both selection and used; only a '!' in the text decides between red and blue.
  return {node.text.find('!') != std::string::npos ? NodeColour::Red : NodeColour::Blue, false, false};
}

}  // namespace orv::psi
