/*
 * Builds small trees to check ownership and node styles. The first test checks that nodes never
 * move, that parents and icons are set, and that clear() empties the tree. The second compares
 * nodeStyle against a table of node kinds, with and without selection, and checks the grey look of
 * a used node.
 */
#include "psi/tree_model.h"

#include <gtest/gtest.h>

using namespace orv::psi;

TEST(TreeModel, NodesKnowTheirParentAndKeepTheirPlace) {
  TreeModel tree;
  TreeNode& input = tree.addRoot(NodeKind::Input, "Input 1 ", icon::kInput);
  TreeNode& program = input.add(NodeKind::Program, "video  A [0x0001]", icon::kProgram);
  TreeNode* first = &program;
  for (int i = 0; i < 100; ++i) input.add(NodeKind::Program, "more", icon::kProgram);
  // Children are held through unique_ptr, so growing the vector by 100 siblings leaves the first
  // node at the same address.
  EXPECT_EQ(&*input.children.front(), first);  // later siblings never move a node
  EXPECT_EQ(program.parent, &input);
  EXPECT_EQ(input.parent, nullptr);
  EXPECT_EQ(program.icon, icon::kProgram);
  // setIcon sets the selected icon together with the plain one.
  EXPECT_EQ(program.selectedIcon, icon::kProgram);
  program.setIcon(icon::kDvbCompliance);
  EXPECT_EQ(program.selectedIcon, icon::kDvbCompliance);
  // Roots own their subtrees, so clear() drops every node.
  tree.clear();
  EXPECT_TRUE(tree.roots().empty());
}

TEST(TreeModel, ColoursOfTheNodes) {
  TreeModel tree;
  TreeNode& input = tree.addRoot(NodeKind::Input, "Input 1 ", icon::kInput);
  TreeNode& program = input.add(NodeKind::Program, "radio  R [0x0002]", icon::kProgram);
  // This PES line has a detail child, so it is styled as an inner node (teal) even though it is a
  // stream.
  TreeNode& pes = program.add(NodeKind::PesStream, "PID PES Packet- 0x0103", icon::kIncludedStream);
  TreeNode& detail = pes.add(NodeKind::PesDetail, "type stream- Teletext", icon::kProgram);
  TreeNode& audio = program.add(NodeKind::AudioStream, "PID Audio- 0x0101;rus", icon::kFirstAudio);
  TreeNode& caution = program.add(NodeKind::Warning, "CAUTION!!!0x0001", icon::kSharedStream);
  // A leaf whose text holds '!' is red whether or not it is selected; selection changes only inner
  // nodes.
  TreeNode& russian = program.add(NodeKind::Warning, "!Программа не транслируется(не активна)", icon::kNotRunning);

  struct Case {
    const TreeNode* node;
    bool selected;
    NodeStyle style;
  };
  const Case cases[] = {
      {&input, false, {NodeColour::Black, true, false}},
      {&input, true, {NodeColour::Black, true, false}},
      {&program, false, {NodeColour::Teal, false, false}},
      {&program, true, {NodeColour::Navy, true, true}},
      {&pes, false, {NodeColour::Teal, false, false}},  // a PES line with detail leaves
      {&detail, false, {NodeColour::Blue, false, false}},
      {&audio, false, {NodeColour::Blue, false, false}},
      {&caution, false, {NodeColour::Red, false, false}},
      {&russian, true, {NodeColour::Red, false, false}},
  };
  for (const Case& c : cases) {
    const NodeStyle s = nodeStyle(*c.node, c.selected);
    EXPECT_EQ(s.colour, c.style.colour) << c.node->text;
    EXPECT_EQ(s.bold, c.style.bold) << c.node->text;
    EXPECT_EQ(s.whiteBackground, c.style.whiteBackground) << c.node->text;
  }
  // Once used, an unselected inner node turns grey on white instead of teal.
  program.used = true;
  EXPECT_EQ(nodeStyle(program, false).colour, NodeColour::Grey);
  EXPECT_TRUE(nodeStyle(program, false).whiteBackground);
  EXPECT_FALSE(nodeStyle(program, false).bold);
}
