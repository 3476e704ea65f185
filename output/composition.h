#pragma once
// The composition of the output stream: the nine program groups (scrambling groups CA1..CA8 and
// FTA), their rules, and the output program list they produce.
//
// The operator picks programs in the input programs tree (TreeViewPins, built by
// buildInputTree) and adds them to the active group page; the groups keep "Reserved"
// placeholders so that the positions of programs paired across CA groups stay put. Everything the
// window shows besides the trees (buttons, labels, counters, the warning panel, status panel 4)
// is the CompositionView handed to the CompositionPort after each operation; each group's tree is
// a psi::TreeModel the window mirrors. A running bitrate estimate is stopped through
// EstimateControl before the composition changes.
//
// Standard C++; runs on the window thread like every other operation of Muxdesk.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/message_catalogue.h"
#include "frame/report.h"
#include "output/output_list.h"
#include "psi/asi_pin.h"
#include "psi/tree_model.h"

namespace orv::output {

// The state value of the buttons that start a workflow step (BitBtn21, BitBtn24, BitBtn9): an
// inactive button ignores clicks.
inline constexpr int kButtonActive = 0;
inline constexpr int kButtonInactive = 3;

// The text of a placeholder slot.
inline constexpr std::string_view kReservedText = "Reserved";

// The bitrate estimate as the composition sees it.
class EstimateControl {
 public:
  virtual ~EstimateControl() = default;
  virtual bool running() const = 0;
  // Stops a running estimate and shows message `statusMessage` in status panel 4 (94 for a
  // change of the composition, 87 otherwise).
  virtual void stop(int statusMessage) = 0;
  // The composition changed: a new estimate is needed before tables are built (estimate buttons
  // re-armed, progress reset), or, with an empty output, nothing can be estimated (buttons idle,
  // "???.???", "Not defined").
  virtual void compositionChanged(bool /*outputEmpty*/) {}
};

// An estimate that never runs.
class NoEstimate final : public EstimateControl {
 public:
  bool running() const override { return false; }
  void stop(int) override {}
};

// What the selection panel shows apart from the trees.
struct CompositionView {
  std::array<bool, kGroupCount> pageShown{};  // pages of PageControl1 shown and enabled
  int activePage = kCa1;
  int addButton = kButtonInactive;     // BitBtn21
  int removeButton = kButtonInactive;  // BitBtn24
  int buildButton = kButtonInactive;   // BitBtn9 "Build tables"
  bool groupFull = false;              // Label3 "Group full"
  bool fullSelect = false;             // Label15 "Full select"
  std::size_t programCount = 0;        // StaticText30
  std::string captionSuffix;           // appended to the window caption
  bool otaPanel = false;               // Panel43, the OTA linkage panel of the table builder
  bool warningPanel = false;           // Panel12
  std::vector<std::string> warningLines;
};

// Implemented by the window (and muxctl, and recorders in tests).
class CompositionPort {
 public:
  virtual ~CompositionPort() = default;
  // A message with a single button; returns when the operator has closed it.
  virtual void showMessage(const std::string& title, const std::string& text, MessageKind kind) = 0;
  virtual void viewChanged(const CompositionView& /*view*/) {}
  // Group `group`'s tree changed (slots, lines, icons); its selection is cleared.
  virtual void groupTreeChanged(int /*group*/, const psi::TreeModel& /*tree*/) {}
  // The input tree's marks changed (used programs, stream icons) or its selection did.
  virtual void inputTreeChanged(const std::vector<psi::TreeNode*>& /*selection*/) {}
  // The channel model of input 0..7 could not be saved; the choice stays in memory only.
  virtual void channelModelNotSaved(int /*input*/, const std::filesystem::path& /*file*/) {}
};

enum class Inclusion { Included, Excluded, Fixed };
enum class LineRole { Input, MainAudio, ExtraAudio, Pes, Ota };

// A child line of a group entry. Audio and PES lines share their inclusion flag with the input
// tree's line (1 included, 0 excluded); fixed marks the only included audio, which stays in.
struct ProgramLine {
  LineRole role = LineRole::Input;
  std::string text;  // as in the input tree
  std::uint16_t pid = 0x1FFF;
  std::uint8_t* included = nullptr;   // stream model flag, shared with the input tree
  std::uint8_t* scrambled = nullptr;  // stream model flag of the stream's own scrambling
  bool fixed = false;
  Inclusion inclusion() const;
};

struct GroupSlot {
  bool reserved = false;
  std::string text;           // the input program's text without its first word, or "Reserved"
  int input = 0;              // 0..7
  std::string section;        // the program's section in its channel model ("0x0101")
  std::string bitrate;        // text after the bitrate line's prefix
  psi::TreeNode* source = nullptr;  // the program node of the input tree
  std::vector<ProgramLine> lines;
};

struct ProgramGroup {
  std::vector<GroupSlot> groupSlots;  // position = index ("slots" is a macro where Qt is included)
  int programCount = 0;          // program entries; placeholders are not counted
  psi::TreeModel tree;           // one root per slot, in position order
};

// Where a mouse press landed on a node.
enum class MouseHit { Icon, Label };

// What an add or remove did, for the plan and muxctl.
struct OperationOutcome {
  int changed = 0;                     // programs added or removed
  std::vector<std::string> messages;   // title + "|" + text of every message shown
};

class Composition {
 public:
  // `inputTree` is the tree the scan built from `state`; call resetComposition before it is
  // cleared or rebuilt. The catalogue gives the texts in the interface language.
  Composition(psi::PsiState& state, psi::TreeModel& inputTree, const MessageCatalogue& catalogue,
              CompositionPort& port, EstimateControl& estimate);

  // The module's capacity: which pages are shown and active, the caption suffix, P.
  void setCapacity(const Capacity& capacity);
  const Capacity& capacity() const { return capacity_; }

  // Page changes: hides "Group full", clears the selection of the page left; entering a group
  // of 8 programs shows "Group full". A page that is not shown is refused (false).
  bool setActivePage(int group);

  // A click in the input tree with the nodes now selected: validates the selection and sets the
  // add button. Returns the selection kept (program nodes only).
  const std::vector<psi::TreeNode*>& onInputTreeClick(const std::vector<psi::TreeNode*>& selected);
  const std::vector<psi::TreeNode*>& inputSelection() const { return inputSelection_; }
  // Icon of an audio or PES line: toggles its inclusion; label of a warning leaf: shows it.
  void onInputTreeMouseDown(psi::TreeNode& node, MouseHit hit);

  // BitBtn21: adds every selected input program to the active group.
  OperationOutcome addSelectedPrograms();

  // A click in a group tree with the slot positions now selected (program entries only).
  void onGroupTreeClick(int group, const std::vector<int>& positions);
  // BitBtn24: removes every selected program of the active group.
  OperationOutcome removeSelectedPrograms();
  // Icon of an audio or PES line of a group entry (inclusion), or of a scrambling mark.
  void onGroupTreeMouseDown(int group, const psi::TreeNode& node);

  // BitBtn12; BitBtn3.
  void showCaRules();
  void hideWarningPanel();

  void resetComposition();

  // A composition starts from the scan's state, whatever an earlier composition of the same scan
  // left in the channel files: every audio and PES stream of every scanned program included
  // (AUDIO_PID_S_n / PES_PID_S_n = 1), audio marked scrambled and PES clear (AUDIO_PID_CA_n = 1,
  // PES_PID_CA_n = 0), in the files and in the stream model, so that the tree, the estimate and
  // the table builder read one state. Call it once the input tree has been built from the scan.
  void startFromScan();

  const ProgramGroup& group(int index) const { return groups_.at(static_cast<std::size_t>(index)); }
  const OutputProgramList& outputList() const { return list_; }
  const CompositionView& view() const { return view_; }
  const MessageCatalogue& catalogue() const { return catalogue_; }
  psi::TreeModel& inputTree() { return inputTree_; }

  // Input 0..7 of a program node of the input tree (from its input line); -1 when it has none.
  int inputOf(const psi::TreeNode& program) const;
  // The program's section (number text of its PAT entry), from its number line.
  static std::string sectionOf(const psi::TreeNode& program);

 private:
  struct Refusal {};
  int limitOf(int group) const;
  bool isEntryOf(const GroupSlot& slot, const psi::TreeNode& program) const;
  std::optional<std::pair<int, int>> findEntry(const psi::TreeNode& program) const;
  bool sharesStreamsInActiveGroup(const psi::TreeNode& candidate, int group, std::string& entryText) const;
  std::optional<int> partnerPosition(const psi::TreeNode& candidate, std::string& partnerNumber) const;
  GroupSlot makeSlot(psi::TreeNode& program) const;
  void insertIntoList(int group, const GroupSlot& slot, int position);
  void removeSlot(int group, int position);
  void releaseProgram(const GroupSlot& slot);
  void trimSupplementaryGroups();
  void syncPositions();
  void rebuildTree(int group);
  void rebuildTrees();
  void composed(bool added);
  void writeStreamKey(int input, const std::string& section, bool audio, bool scrambling, std::uint16_t pid, int value);
  void message(int titleMessage, const std::string& text, OperationOutcome* outcome);
  void stopEstimate(int statusMessage);
  void publish();

  psi::PsiState& state_;
  psi::TreeModel& inputTree_;
  MessageCatalogue catalogue_;
  CompositionPort& port_;
  EstimateControl& estimate_;
  Capacity capacity_;
  std::array<ProgramGroup, kGroupCount> groups_;
  OutputProgramList list_;
  CompositionView view_;
  std::vector<psi::TreeNode*> inputSelection_;
  std::vector<int> groupSelection_;  // positions in the active group
};

// Group captions as the page control shows them ("CA1", "CA2", " СА3" .. "СА8", "FTA").
std::string groupCaption(int group);
// Plain names used by plans and muxctl: "CA1".."CA8", "FTA".
std::string groupName(int group);
std::optional<int> groupByName(std::string_view name);

}  // namespace orv::output
