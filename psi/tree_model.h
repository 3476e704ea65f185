#pragma once
// A plain tree of what the operator sees: node text, icon and state icon (indices into the one
// image list the windows share), a text the node owns (shown in the warning panel, or the
// program number a number line carries) and a reference to a stream flag of the stream model.
// The trees that carry logic are built as this model; the Qt tree widgets only mirror it, and a
// terminal front end prints it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::psi {

// Image list indices and their meanings.
namespace icon {
inline constexpr int kNone = -1;
inline constexpr int kInput = 0;
inline constexpr int kSharedStream = 4;     // warning: an elementary stream shared with another program
inline constexpr int kExcludedStream = 5;   // audio or PES stream left out of the output
inline constexpr int kIncludedStream = 6;   // audio or PES stream going to the output
inline constexpr int kFirstAudio = 7;       // cannot be left out
inline constexpr int kScrambled = 8;        // state icon of a scrambled program; its number line
inline constexpr int kFree = 9;             // state icon of a free program
inline constexpr int kNotRunning = 10;      // the service is not running, or a null PCR
inline constexpr int kDvbCompliance = 11;   // numbering or type against DVB
inline constexpr int kUserStream = 18;
inline constexpr int kProgram = 19;         // also every ordinary line
inline constexpr int kUserService = 21;     // user-defined or data-broadcast service
inline constexpr int kOtaService = 25;
}  // namespace icon

enum class NodeKind {
  Input,
  Program,
  InputLine,
  RateLine,
  NumberLine,
  TypeLine,
  PcrLine,
  VideoLine,
  OtaLine,
  UserStream,
  AudioStream,
  PesStream,
  PesDetail,
  Warning,  // warning and information leaves
  ScramblingMark,  // under a stream line of a scrambling group: scrambled (icon 8) or clear (icon 9)
};

struct TreeNode {
  NodeKind kind = NodeKind::Input;
  std::string text;  // UTF-8, as shown
  int icon = icon::kNone;
  int selectedIcon = icon::kNone;
  int stateIcon = icon::kNone;
  std::optional<std::string> ownedText;
  // The inclusion flag in the stream model that this stream line stands for; not owned, and
  // valid as long as the stream model is not rebuilt.
  std::uint8_t* flag = nullptr;
  bool expanded = false;
  bool used = false;  // grey: taken into an output group
  TreeNode* parent = nullptr;
  std::vector<std::unique_ptr<TreeNode>> children;

  // A child with the same icon selected and unselected.
  TreeNode& add(NodeKind kind, std::string text, int icon);
  void setIcon(int index) { icon = selectedIcon = index; }
  bool isLeaf() const { return children.empty(); }
};

class TreeModel {
 public:
  TreeNode& addRoot(NodeKind kind, std::string text, int icon);
  const std::vector<std::unique_ptr<TreeNode>>& roots() const { return roots_; }
  std::vector<std::unique_ptr<TreeNode>>& roots() { return roots_; }
  void clear() { roots_.clear(); }

 private:
  std::vector<std::unique_ptr<TreeNode>> roots_;
};

// How a node is drawn.
enum class NodeColour { Black, Teal, Navy, Grey, Red, Blue };
struct NodeStyle {
  NodeColour colour = NodeColour::Black;
  bool bold = false;
  bool whiteBackground = false;
};
// Top-level nodes bold; nodes with a parent and children teal, bold navy on white while
// selected, grey on white once used; leaves red when their text holds a '!' (the warning and
// information leaves), blue otherwise.
NodeStyle nodeStyle(const TreeNode& node, bool selected);

}  // namespace orv::psi
