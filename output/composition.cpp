/*
 * Keeps the operator's composition of output programs. Programs picked in the input tree are
 * copied into one of nine groups (CA1..CA8, FTA) as slots with their stream lines, and each is
 * mirrored into an output list ordered by group. A pick in the input tree (onInputTreeClick) fills
 * inputSelection_, which addSelectedPrograms consumes; a pick in a group tree (onGroupTreeClick)
 * fills groupSelection_, which removeSelectedPrograms consumes. Stream lines hold pointers to the
 * same include and scrambling bytes the input pins keep, so a toggle in either tree changes one
 * byte, and writeStreamKey writes it to the channel file. Supplementary CA groups line up with CA1
 * by position, and placeholder slots hold those positions.
 */
#include "output/composition.h"

#include <algorithm>
#include <set>

#include "platform/ini_file.h"
#include "psi/channel_model.h"
#include "psi/hex4.h"

namespace orv::output {
namespace {

using psi::NodeKind;
using psi::TreeNode;
namespace ic = psi::icon;

namespace msg {
// Indices into the message catalogue; the texts are looked up at run time in the catalogue's
// language.
constexpr int kProgram = 58;
constexpr int kCapacitySuffix = 71;
constexpr int kSelectionTitle = 72;
constexpr int kBasicGroupEmpty = 73;
constexpr int kUsesStreamsOf = 74;
constexpr int kOneCategory = 75;
constexpr int kSelectionError = 76;
constexpr int kNotSupported = 77;
constexpr int kUserAbort = 87;
constexpr int kUnderCorrection = 94;
constexpr int kInputLine = 98;
constexpr int kRateLine = 102;
constexpr int kCommercial = 118;
constexpr int kCaRules = 119;
constexpr int kCaution = 142;
constexpr int kReservedNote = 169;
}  // namespace msg

// Fixed texts of the composition, in one language as the system shows them.
constexpr std::string_view kUserToFta = "User service can't select in CA groups.\nIt will be removed in FTA group";
// A group entry names the OTA stream by what it is, in both languages.
constexpr std::string_view kOtaGroupLine = "OTA stream service";
constexpr std::string_view kOtaToFta = "Ota service can't select in CA groups.\nIt will be removed in FTA group";
constexpr std::string_view kWarningTitle = "Warning!!!";
constexpr std::string_view kUnsupportedPrefix = "NS***";
constexpr std::size_t kPidTextLength = 6;  // "0x" + four digits at the start of a stream value
constexpr std::uint16_t kNoPid = psi::kNullPid;

// Both languages are kept because a shared-stream leaf may carry the caution text in either one
// (see partnerNumberOf).
const MessageCatalogue kEnglish(Program::Muxdesk, UiLanguage::English);
const MessageCatalogue kRussian(Program::Muxdesk, UiLanguage::Russian);

// Only the first six characters are parsed, so a value such as "0x0101 rest" is read from "0x0101"
// alone; shorter text, a failed parse or a value above kNoPid gives nullopt.
std::optional<std::uint16_t> pidOf(std::string_view text) {
  if (text.size() < kPidTextLength) return std::nullopt;
  const auto v = parseIniNumber(text.substr(0, kPidTextLength));
  if (!v || *v < 0 || *v > kNoPid) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

// The value of a stream line: the text after "PID Audio- " / "PID PES Packet- ".
std::string_view streamValue(std::string_view lineText) {
  // Text without "- " gives an empty view, which pidOf then rejects as too short.
  const auto dash = lineText.find("- ");
  return dash == std::string_view::npos ? std::string_view() : lineText.substr(dash + 2);
}

// Drops the first blank-delimited word and the blanks after it, so slot text can be compared with
// a program label minus its leading word; text without a blank comes back whole, and a label with
// nothing after its blanks gives an empty string.
std::string withoutFirstWord(const std::string& text) {
  const auto blank = text.find(' ');
  if (blank == std::string::npos) return text;
  const auto rest = text.find_first_not_of(' ', blank);
  return rest == std::string::npos ? std::string() : text.substr(rest);
}

// A user service is known by the program's own icon or by a warning child that carries the
// user-service icon.
bool isUserService(const TreeNode& program) {
  if (program.icon == ic::kUserService) return true;
  return std::any_of(program.children.begin(), program.children.end(), [](const auto& c) {
    return c->kind == NodeKind::Warning && c->icon == ic::kUserService;
  });
}

// An OTA service is known by its icon or by any OtaLine child.
bool isOtaService(const TreeNode& program) {
  if (program.icon == ic::kOtaService) return true;
  return std::any_of(program.children.begin(), program.children.end(),
                     [](const auto& c) { return c->kind == NodeKind::OtaLine; });
}

// Where a stream flag sits in its program's stream model: the index n - 1 of its keys.
std::optional<std::size_t> flagIndex(const std::vector<std::uint8_t>& flags, const std::uint8_t* flag) {
  // Only a pointer inside the vector's buffer gives an index; a null or foreign pointer gives
  // nullopt, which leaves the line without a scrambling byte.
  if (!flag || flags.empty() || flag < flags.data() || flag >= flags.data() + flags.size()) return std::nullopt;
  return static_cast<std::size_t>(flag - flags.data());
}

// The number a shared-stream leaf names after message 142, read in either language.
std::optional<std::string> partnerNumberOf(const TreeNode& leaf) {
  // Only shared-stream warning leaves qualify. The English caution prefix is tried first, then the
  // Russian one, and the PID after it is rendered again with hex4 so it compares equal to the
  // section strings stored in slots.
  if (leaf.kind != NodeKind::Warning || leaf.icon != ic::kSharedStream) return std::nullopt;
  for (const MessageCatalogue* c : {&kEnglish, &kRussian}) {
    const std::string caution = c->message(msg::kCaution);
    if (!leaf.text.starts_with(caution)) continue;
    const std::string rest = leaf.text.substr(caution.size());
    if (const auto pid = pidOf(rest); pid && rest.size() >= kPidTextLength) return psi::hex4(*pid);
  }
  return std::nullopt;
}

// A reserved slot holds a position without a program; lookups, list sync, selection and release
// all skip it.
GroupSlot placeholder() {
  GroupSlot slot;
  slot.reserved = true;
  slot.text = kReservedText;
  return slot;
}

}  // namespace

// A line without an include byte (input and OTA lines) counts as included; a flagged line is
// Excluded at 0, otherwise Fixed when fixed is set.
Inclusion ProgramLine::inclusion() const {
  if (!included) return Inclusion::Included;
  if (*included == 0) return Inclusion::Excluded;
  return fixed ? Inclusion::Fixed : Inclusion::Included;
}

// An index outside 0..kGroupCount-1 gives an empty caption.
std::string groupCaption(int group) {
  static const std::array<std::string_view, kGroupCount> kCaptions = {"CA1", "CA2", " СА3", "СА4", "СА5",
                                                                      "СА6", "СА7", "СА8", "FTA"};
  return group >= 0 && group < kGroupCount ? std::string(kCaptions[static_cast<std::size_t>(group)]) : std::string();
}

// CA groups are named by their 1-based number, e.g. group 2 gives "CA3"; groupByName inverts this
// by trying every index.
std::string groupName(int group) {
  if (group == kFta) return "FTA";
  return isCaGroup(group) ? "CA" + std::to_string(group + 1) : std::string();
}

std::optional<int> groupByName(std::string_view name) {
  for (int g = 0; g < kGroupCount; ++g)
    if (groupName(g) == name) return g;
  return std::nullopt;
}

Composition::Composition(psi::PsiState& state, psi::TreeModel& inputTree, const MessageCatalogue& catalogue,
                         CompositionPort& port, EstimateControl& estimate)
    : state_(state), inputTree_(inputTree), catalogue_(catalogue), port_(port), estimate_(estimate) {}

// Visible pages are reset: FTA plus the first caGroups CA pages (never past FTA), and only when
// groups are offered at all. The active page starts at CA1 when scrambling is on and at least one
// CA group exists, otherwise at FTA; the suffix is message 71 followed by the permitted count and
// a blank.
void Composition::setCapacity(const Capacity& capacity) {
  capacity_ = capacity;
  view_.pageShown.fill(false);
  view_.captionSuffix.clear();
  if (capacity.offersGroups()) {
    view_.pageShown[kFta] = true;
    for (int g = 0; g < capacity.caGroups && g < kFta; ++g) view_.pageShown[static_cast<std::size_t>(g)] = true;
    view_.activePage = capacity.scrambling && capacity.caGroups > 0 ? kCa1 : kFta;
    if (capacity.captionSuffix)
      view_.captionSuffix = catalogue_.message(msg::kCapacitySuffix) + std::to_string(capacity.permitted) + " ";
  }
  publish();
}

// Hidden or out-of-range pages are refused. Leaving a page drops the group selection, disables
// Remove and sends that page's tree again; groupFull is set when a CA page holds kCa1Limit
// programs.
bool Composition::setActivePage(int group) {
  if (group < 0 || group >= kGroupCount || !view_.pageShown[static_cast<std::size_t>(group)]) return false;
  if (group != view_.activePage) {
    groupSelection_.clear();
    view_.removeButton = kButtonInactive;
    port_.groupTreeChanged(view_.activePage, groups_[static_cast<std::size_t>(view_.activePage)].tree);
  }
  view_.activePage = group;
  view_.groupFull = isCaGroup(group) && groups_[static_cast<std::size_t>(group)].programCount == kCa1Limit;
  publish();
  return true;
}

// The input is read from the last word of the first InputLine child whose number lies in
// 1..kMaxInputs, e.g. a line ending in "3" gives index 2; -1 when no line qualifies.
int Composition::inputOf(const TreeNode& program) const {
  for (const auto& c : program.children) {
    if (c->kind != NodeKind::InputLine) continue;
    const auto blank = c->text.find_last_of(' ');
    const std::string digits = blank == std::string::npos ? c->text : c->text.substr(blank + 1);
    const auto n = parseIniNumber(digits);
    if (n && *n >= 1 && *n <= psi::kMaxInputs) return static_cast<int>(*n - 1);
  }
  return -1;
}

// A program's section name is the owned text of its NumberLine child; empty when there is none.
std::string Composition::sectionOf(const TreeNode& program) {
  for (const auto& c : program.children)
    if (c->kind == NodeKind::NumberLine && c->ownedText) return *c->ownedText;
  return {};
}

// A slot belongs to a program when input and label (without its first word) match; a reserved slot
// never matches.
bool Composition::isEntryOf(const GroupSlot& slot, const TreeNode& program) const {
  return !slot.reserved && slot.input == inputOf(program) && slot.text == withoutFirstWord(program.text);
}

// Searches every group in order and returns the first group and position that hold the program.
std::optional<std::pair<int, int>> Composition::findEntry(const TreeNode& program) const {
  for (int g = 0; g < kGroupCount; ++g) {
    const auto& slots = groups_[static_cast<std::size_t>(g)].groupSlots;
    for (std::size_t p = 0; p < slots.size(); ++p)
      if (isEntryOf(slots[p], program)) return std::pair{g, static_cast<int>(p)};
  }
  return std::nullopt;
}

// Only Program nodes count, taken in input-tree order. A user service marks the pick rejected, but
// the scan of that input goes on; a program already in any group rejects and ends the scan of its
// input. The outer loop stops before the next input. Programs collected before a rejection stay in
// inputSelection_, but Add stays inactive.
const std::vector<TreeNode*>& Composition::onInputTreeClick(const std::vector<TreeNode*>& selected) {
  std::set<const TreeNode*> chosen;
  for (TreeNode* n : selected)
    if (n && n->kind == NodeKind::Program) chosen.insert(n);
  inputSelection_.clear();
  bool rejected = false;
  for (const auto& input : inputTree_.roots()) {
    if (rejected) break;
    for (const auto& program : input->children) {
      if (!chosen.contains(program.get())) continue;
      if (program->icon == ic::kUserService) {
        rejected = true;
        continue;
      }
      if (findEntry(*program)) {
        // A program can be in the output stream only once.
        rejected = true;
        break;
      }
      inputSelection_.push_back(program.get());
    }
  }
  view_.addButton = kButtonInactive;
  if (!rejected) {
    // permitted 0 sets no cap; with the list already at the cap, fullSelect is set and Add stays
    // inactive.
    const bool full = capacity_.permitted > 0 && list_.size() >= static_cast<std::size_t>(capacity_.permitted);
    if (full)
      view_.fullSelect = true;
    else if (!inputSelection_.empty())
      view_.addButton = kButtonActive;
  }
  port_.inputTreeChanged(inputSelection_);
  publish();
  return inputSelection_;
}

// CA1 is capped by kCa1Limit and FTA by the permitted count. Every other CA group is capped by
// CA1's current count, so a supplementary group never outgrows CA1: with five programs in CA1, CA3
// may take five, and with CA1 empty the limit is 0.
int Composition::limitOf(int group) const {
  if (group == kCa1) return kCa1Limit;
  if (group == kFta) return capacity_.permitted;
  return groups_[kCa1].programCount;
}

// FTA never conflicts. The candidate's lines, without its input line, user streams and streams
// excluded in the input tree, are compared as text with the lines of slots from the same input in
// the group; the first match returns that slot's text for the message.
bool Composition::sharesStreamsInActiveGroup(const TreeNode& candidate, int group, std::string& entryText) const {
  if (group == kFta) return false;
  const int input = inputOf(candidate);
  std::vector<const std::string*> lines;
  for (const auto& c : candidate.children) {
    if (c->kind == NodeKind::InputLine || c->icon == ic::kUserStream) continue;
    if ((c->kind == NodeKind::AudioStream || c->kind == NodeKind::PesStream) && c->flag && *c->flag == 0) continue;
    lines.push_back(&c->text);
  }
  for (const GroupSlot& slot : groups_[static_cast<std::size_t>(group)].groupSlots) {
    if (slot.reserved || slot.input != input) continue;
    for (const ProgramLine& line : slot.lines)
      for (const std::string* text : lines)
        if (*text == line.text) {
          entryText = slot.text;
          return true;
        }
  }
  return false;
}

// For each shared-stream warning of the candidate, the CA1 slot from the same input whose section
// equals the named number is looked up; its index is where the candidate must go in another group
// so the two stay paired by position.
std::optional<int> Composition::partnerPosition(const TreeNode& candidate, std::string& partnerNumber) const {
  const int input = inputOf(candidate);
  const auto& ca1 = groups_[kCa1].groupSlots;
  for (const auto& c : candidate.children) {
    const auto number = partnerNumberOf(*c);
    if (!number) continue;
    for (std::size_t k = 0; k < ca1.size(); ++k)
      if (!ca1[k].reserved && ca1[k].input == input && ca1[k].section == *number) {
        partnerNumber = *number;
        return static_cast<int>(k);
      }
  }
  return std::nullopt;
}

// Copies one input program into a slot. The program's stream flags are found by the index of its
// section among programSections(), which indexes streamInfo.programs, so scrambling bytes can be
// linked. The rate line only sets bitrate; the other kept children become lines.
GroupSlot Composition::makeSlot(TreeNode& program) const {
  GroupSlot slot;
  slot.text = withoutFirstWord(program.text);
  slot.input = inputOf(program);
  slot.section = sectionOf(program);
  slot.source = &program;
  const std::string ratePrefix = catalogue_.message(msg::kRateLine);
  psi::ProgramStreams* streams = nullptr;
  if (slot.input >= 0) {
    auto& pin = state_.pins[static_cast<std::size_t>(slot.input)];
    const auto sections = pin.channelModel.programSections();
    const auto at = std::find(sections.begin(), sections.end(), slot.section);
    if (at != sections.end() && static_cast<std::size_t>(at - sections.begin()) < pin.streamInfo.programs.size())
      streams = &pin.streamInfo.programs[static_cast<std::size_t>(at - sections.begin())];
  }
  int audioLines = 0;
  bool afterInputLine = false;
  for (const auto& c : program.children) {
    ProgramLine line;
    line.text = c->text;
    switch (c->kind) {
      case NodeKind::InputLine:
        line.role = LineRole::Input;
        slot.lines.push_back(std::move(line));
        afterInputLine = true;
        continue;
      case NodeKind::RateLine:
        if (c->text.starts_with(ratePrefix)) slot.bitrate = c->text.substr(ratePrefix.size());
        continue;
      case NodeKind::OtaLine:
        line.role = LineRole::Ota;
        // The OTA line keeps the PID read from its input text, but shows the fixed group text.
        line.pid = pidOf(streamValue(c->text)).value_or(kNoPid);
        line.text = std::string(kOtaGroupLine);
        break;
      case NodeKind::AudioStream:
      case NodeKind::PesStream: {
        if (c->flag && *c->flag == 0) continue;  // excluded in the input tree: not copied
        const bool audio = c->kind == NodeKind::AudioStream;
        // An audio stream right after the input line is the main audio; later audio streams are
        // extra audio.
        line.role = audio ? (afterInputLine ? LineRole::MainAudio : LineRole::ExtraAudio) : LineRole::Pes;
        line.pid = pidOf(streamValue(c->text)).value_or(kNoPid);
        line.included = c->flag;
        // Copying forces the stream back in through the shared byte, so the input tree shows it
        // included too.
        if (line.included) *line.included = 1;
        if (streams) {
          auto& inc = audio ? streams->audioIncluded : streams->pesIncluded;
          auto& scr = audio ? streams->audioScrambled : streams->pesScrambled;
          // The scrambling byte sits at the same index in the parallel scrambled vector; there is
          // none when the flag is not in the include vector or the scrambled vector is shorter.
          if (const auto i = flagIndex(inc, c->flag); i && *i < scr.size()) line.scrambled = &scr[*i];
        }
        if (audio) ++audioLines;
        break;
      }
      default:
        continue;
    }
    // Every kept line clears afterInputLine, so only the line directly after the input line can be
    // main audio.
    afterInputLine = false;
    slot.lines.push_back(std::move(line));
  }
  // The only audio copied cannot be left out.
  if (audioLines == 1)
    for (ProgramLine& l : slot.lines)
      if (l.role == LineRole::MainAudio || l.role == LineRole::ExtraAudio) l.fixed = true;
  return slot;
}

// Keeps the list ordered by group; the new program is already counted in its group. For groups
// 1..6 the entry is inserted at the sum of counts of groups 0..group when v lies below the list
// size, otherwise appended: with three CA1 programs and nothing else, the first program of group 1
// gives sum 4 and v 4, which is not below 3, so it is appended. Group 0 appends until kCa1Limit
// entries exist, then inserts at its count; the remaining groups append.
void Composition::insertIntoList(int group, const GroupSlot& slot, int position) {
  OutputEntry entry;
  entry.programNumber = slot.section;
  entry.input = slot.input;
  entry.scrambled = isCaGroup(group);
  entry.bitrate = slot.bitrate;
  entry.group = group;
  entry.position = position;
  const int ca1Count = groups_[kCa1].programCount;
  if (group >= 1 && group <= 6) {
    int sum = 0;
    for (int g = 0; g <= group; ++g) sum += groups_[static_cast<std::size_t>(g)].programCount;
    const int v = group * ca1Count + groups_[static_cast<std::size_t>(group)].programCount;
    if (static_cast<std::size_t>(v) < list_.size())
      list_.insert(static_cast<std::size_t>(sum), std::move(entry));
    else
      list_.append(std::move(entry));
  } else if (group == kCa1) {
    if (list_.size() < static_cast<std::size_t>(kCa1Limit))
      list_.append(std::move(entry));
    else
      list_.insert(static_cast<std::size_t>(ca1Count), std::move(entry));
  } else {
    list_.append(std::move(entry));
  }
}

// Works only while Add is active and first stops a running estimate with message 94. The loop runs
// over a copy because deselect erases from inputSelection_.
OperationOutcome Composition::addSelectedPrograms() {
  OperationOutcome outcome;
  if (view_.addButton != kButtonActive) return outcome;
  stopEstimate(msg::kUnderCorrection);
  const int active = view_.activePage;
  const int limit = limitOf(active);
  // A zero limit (for instance a supplementary CA page while CA1 is empty) switches to CA1 or FTA,
  // shows message 73 and drops the whole pick.
  if (limit == 0) {
    setActivePage(capacity_.scrambling && view_.pageShown[kCa1] ? kCa1 : kFta);
    message(msg::kSelectionTitle, catalogue_.message(msg::kBasicGroupEmpty), &outcome);
    inputSelection_.clear();
    view_.addButton = kButtonInactive;
    port_.inputTreeChanged(inputSelection_);
    publish();
    return outcome;
  }
  const std::vector<TreeNode*> candidates = inputSelection_;
  for (TreeNode* candidate : candidates) {
    auto deselect = [&] {
      inputSelection_.erase(std::remove(inputSelection_.begin(), inputSelection_.end(), candidate),
                            inputSelection_.end());
    };
    std::string entryText;
    if (sharesStreamsInActiveGroup(*candidate, active, entryText)) {
      message(msg::kSelectionError,
              catalogue_.message(msg::kProgram) + candidate->text + catalogue_.message(msg::kUsesStreamsOf) +
                  entryText + catalogue_.message(msg::kOneCategory),
              &outcome);
      deselect();
      continue;
    }
    // Programs labelled with the NS*** prefix are refused one by one.
    if (candidate->text.starts_with(kUnsupportedPrefix)) {
      message(msg::kSelectionError, catalogue_.message(msg::kNotSupported), &outcome);
      deselect();
      continue;
    }
    const bool user = isUserService(*candidate), ota = isOtaService(*candidate);
    int group = active;
    // User and OTA services cannot sit in a CA group: a warning is shown and the program goes to
    // FTA; the active page is restored at the end of the iteration.
    if (isCaGroup(active) && (user || ota)) {
      const std::string text(user ? kUserToFta : kOtaToFta);
      port_.showMessage(std::string(kWarningTitle), text, MessageKind::Warning);
      outcome.messages.push_back(std::string(kWarningTitle) + "|" + text);
      group = kFta;
      view_.activePage = kFta;
      view_.otaPanel = true;
    }
    std::optional<int> alignAt;
    // Outside CA1, a program paired with CA1 entry k must take position k. The pairing is refused
    // in FTA when FTA is empty or already reaches index k, and in a CA group when the group
    // already reaches index k.
    if (group != kCa1) {
      std::string partner;
      if (const auto k = partnerPosition(*candidate, partner)) {
        const auto& slots = groups_[static_cast<std::size_t>(group)].groupSlots;
        const bool reaches = group == kFta ? (slots.empty() || static_cast<int>(slots.size()) - 1 >= *k)
                                           : (!slots.empty() && static_cast<int>(slots.size()) - 1 >= *k);
        if (reaches) {
          message(msg::kSelectionError,
                  catalogue_.message(msg::kProgram) + sectionOf(*candidate) + catalogue_.message(msg::kUsesStreamsOf) +
                      partner + catalogue_.message(msg::kOneCategory),
                  &outcome);
          deselect();
          view_.activePage = active;
          continue;
        }
        alignAt = *k;
      }
    }

    ProgramGroup& g = groups_[static_cast<std::size_t>(group)];
    GroupSlot slot = makeSlot(*candidate);
    int position = 0;
    if (alignAt) {
      while (static_cast<int>(g.groupSlots.size()) < *alignAt) g.groupSlots.push_back(placeholder());
      position = static_cast<int>(g.groupSlots.size());
      g.groupSlots.push_back(slot);
    } else {
      // Outside FTA the first placeholder is reused, so a freed position is filled again; FTA
      // always appends.
      const auto reserved = group == kFta ? g.groupSlots.end()
                                          : std::find_if(g.groupSlots.begin(), g.groupSlots.end(),
                                                         [](const GroupSlot& s) { return s.reserved; });
      if (reserved != g.groupSlots.end()) {
        position = static_cast<int>(reserved - g.groupSlots.begin());
        *reserved = slot;
      } else {
        position = static_cast<int>(g.groupSlots.size());
        g.groupSlots.push_back(slot);
      }
    }
    candidate->used = true;
    ++g.programCount;
    // Reverses the insertion: the slot is erased when it is last or in FTA, otherwise it becomes a
    // placeholder so later positions do not move.
    auto undo = [&] {
      candidate->used = false;
      if (position + 1 == static_cast<int>(g.groupSlots.size()) || group == kFta)
        g.groupSlots.erase(g.groupSlots.begin() + position);
      else
        g.groupSlots[static_cast<std::size_t>(position)] = placeholder();
      --g.programCount;
      // Placeholders put in for the alignment go with it.
      if (group != kCa1 && group != kFta)
        while (!g.groupSlots.empty() && g.groupSlots.back().reserved) g.groupSlots.pop_back();
    };
    // Checked after the program is counted: going over the group's limit undoes it and stops the
    // loop, so the remaining candidates are not added.
    if (isCaGroup(group)) {
      const int groupLimit = limitOf(group);
      view_.groupFull = g.programCount >= groupLimit;
      if (g.programCount > groupLimit) {
        undo();
        view_.activePage = active;
        break;
      }
    }
    // The cap is checked against the list before this program enters it; at the cap the insertion
    // is undone and the loop stops.
    if (capacity_.permitted > 0 && list_.size() >= static_cast<std::size_t>(capacity_.permitted)) {
      view_.fullSelect = true;
      undo();
      view_.activePage = active;
      break;
    }
    insertIntoList(group, g.groupSlots[static_cast<std::size_t>(position)], position);
    ++outcome.changed;
    view_.activePage = active;
  }
  // Positions are synced because placeholders and reuse can move slots; then the pick is cleared,
  // trees rebuilt and the change reported.
  syncPositions();
  inputSelection_.clear();
  view_.addButton = kButtonInactive;
  rebuildTrees();
  port_.inputTreeChanged(inputSelection_);
  composed(true);
  return outcome;
}

// Clicking another page switches to it first; only in-range, non-reserved and not yet chosen
// positions are kept.
void Composition::onGroupTreeClick(int group, const std::vector<int>& positions) {
  if (group != view_.activePage) setActivePage(group);
  groupSelection_.clear();
  const auto& slots = groups_[static_cast<std::size_t>(view_.activePage)].groupSlots;
  for (int p : positions)
    if (p >= 0 && static_cast<std::size_t>(p) < slots.size() && !slots[static_cast<std::size_t>(p)].reserved &&
        std::find(groupSelection_.begin(), groupSelection_.end(), p) == groupSelection_.end())
      groupSelection_.push_back(p);
  view_.removeButton = groupSelection_.empty() ? kButtonInactive : kButtonActive;
  publish();
}

// The first list entry with the slot's input and section is removed. Lines the group had excluded
// are switched back on in the shared byte and in the channel file, and the source program becomes
// free to pick again.
void Composition::releaseProgram(const GroupSlot& slot) {
  if (slot.reserved) return;
  for (std::size_t i = 0; i < list_.size(); ++i)
    if (list_.entries[i].input == slot.input && list_.entries[i].programNumber == slot.section) {
      list_.erase(i);
      break;
    }
  // Streams left out of the removed program go back to the output's default.
  for (const ProgramLine& line : slot.lines) {
    if (!line.included || *line.included != 0) continue;
    *line.included = 1;
    writeStreamKey(slot.input, slot.section, line.role != LineRole::Pes, false, line.pid, 1);
  }
  if (slot.source) slot.source->used = false;
}

// An out-of-range position is ignored, so removing a CA1 position from every CA group tolerates
// shorter groups; a placeholder is erased without touching the count.
void Composition::removeSlot(int group, int position) {
  ProgramGroup& g = groups_[static_cast<std::size_t>(group)];
  if (position < 0 || static_cast<std::size_t>(position) >= g.groupSlots.size()) return;
  GroupSlot& slot = g.groupSlots[static_cast<std::size_t>(position)];
  if (!slot.reserved) {
    releaseProgram(slot);
    --g.programCount;
  }
  g.groupSlots.erase(g.groupSlots.begin() + position);
}

// Positions go highest first, so erasing one never shifts a position still to be removed.
OperationOutcome Composition::removeSelectedPrograms() {
  OperationOutcome outcome;
  if (view_.removeButton != kButtonActive) return outcome;
  stopEstimate(msg::kUnderCorrection);
  const int active = view_.activePage;
  std::vector<int> positions = groupSelection_;
  std::sort(positions.rbegin(), positions.rend());
  for (int p : positions) {
    if (active == kCa1) {
      // The position goes from every CA group, so programs paired by position stay paired.
      for (int g = kCa1; g < kFta; ++g) removeSlot(g, p);
    } else if (active == kFta) {
      removeSlot(active, p);
    } else {
      ProgramGroup& g = groups_[static_cast<std::size_t>(active)];
      // The last slot of a supplementary group is erased outright.
      if (static_cast<std::size_t>(p) + 1 == g.groupSlots.size()) {
        removeSlot(active, p);
      } else {
        releaseProgram(g.groupSlots[static_cast<std::size_t>(p)]);
        --g.programCount;
        // The slot stays as a placeholder: the positions of the others do not move.
        g.groupSlots[static_cast<std::size_t>(p)] = placeholder();
      }
    }
    ++outcome.changed;
  }
  trimSupplementaryGroups();
  syncPositions();
  groupSelection_.clear();
  view_.removeButton = kButtonInactive;
  // groupFull is recomputed for the active page; fullSelect is cleared only when the list is
  // empty.
  view_.groupFull = isCaGroup(active) && groups_[static_cast<std::size_t>(active)].programCount == kCa1Limit;
  if (list_.empty()) view_.fullSelect = false;
  rebuildTrees();
  port_.inputTreeChanged(inputSelection_);
  composed(false);
  return outcome;
}

// Only CA2..CA8: trailing placeholders are dropped, and a group left with no programs is cleared
// entirely.
void Composition::trimSupplementaryGroups() {
  for (int g = 1; g < kFta; ++g) {
    ProgramGroup& group = groups_[static_cast<std::size_t>(g)];
    while (!group.groupSlots.empty() && group.groupSlots.back().reserved) group.groupSlots.pop_back();
    if (group.programCount == 0) group.groupSlots.clear();
  }
}

// Each entry of the output list carries the position of its slot.
void Composition::syncPositions() {
  // An entry whose slot is not found keeps its old position.
  for (OutputEntry& e : list_.entries) {
    const auto& slots = groups_[static_cast<std::size_t>(e.group)].groupSlots;
    for (std::size_t p = 0; p < slots.size(); ++p)
      if (!slots[p].reserved && slots[p].input == e.input && slots[p].section == e.programNumber) {
        e.position = static_cast<int>(p);
        break;
      }
  }
}

// Looks for the numbered PID key of the section whose value equals pid (a missing key reads as
// "8191"), writes value to the matching selection key or, with scrambling, the CA key, then saves
// the file and reports a failed save. Only the first match is written; no match writes nothing.
void Composition::writeStreamKey(int input, const std::string& section, bool audio, bool scrambling,
                                 std::uint16_t pid, int value) {
  if (input < 0 || input >= psi::kMaxInputs) return;
  psi::ChannelModel& model = state_.pins[static_cast<std::size_t>(input)].channelModel;
  IniFile& ini = model.ini();
  const int count = ini.readInteger(section, audio ? psi::key::kCountAudi : psi::key::kCountPes, 0);
  const std::string_view pidKey = audio ? psi::key::kAudioPid : psi::key::kPesPid;
  for (int n = 1; n <= count; ++n) {
    const std::string stored = ini.readString(section, psi::key::numbered(pidKey, n), "8191");
    if (pidOf(stored).value_or(kNoPid) != pid) continue;
    const std::string_view key = scrambling ? (audio ? psi::key::kAudioPidCa : psi::key::kPesPidCa)
                                            : (audio ? psi::key::kAudioPidS : psi::key::kPesPidS);
    ini.writeInteger(section, psi::key::numbered(key, n), value);
    if (!model.save()) port_.channelModelNotSaved(input, model.path());
    return;
  }
}

// A click on a leaf label shows the warning panel: message 118 for a scrambled stream, the leaf's
// own text for a shared-stream or compliance leaf. Other clicks toggle a stream's include byte.
void Composition::onInputTreeMouseDown(TreeNode& node, MouseHit hit) {
  if (hit == MouseHit::Label) {
    if (!node.isLeaf()) return;
    if (node.icon == ic::kScrambled) {
      view_.warningLines = {"", catalogue_.message(msg::kCommercial)};
      view_.warningPanel = true;
    } else if (node.icon == ic::kSharedStream || node.icon == ic::kDvbCompliance) {
      view_.warningLines = {"", node.ownedText.value_or(std::string())};
      view_.warningPanel = true;
    }
    publish();
    return;
  }
  if ((node.kind != NodeKind::AudioStream && node.kind != NodeKind::PesStream) || !node.flag || !node.parent) return;
  // The first audio of a program always goes with it.
  if (node.icon == ic::kFirstAudio) return;
  const TreeNode& program = *node.parent;
  // The byte flips between 0 and 1 and the same value goes to the selection key of the channel
  // file.
  const std::uint8_t value = *node.flag ? 0 : 1;
  *node.flag = value;
  node.setIcon(value ? ic::kIncludedStream : ic::kExcludedStream);
  const bool audio = node.kind == NodeKind::AudioStream;
  writeStreamKey(inputOf(program), sectionOf(program), audio, false, pidOf(streamValue(node.text)).value_or(kNoPid),
                 value);
  rebuildTrees();
  port_.inputTreeChanged(inputSelection_);
}

// Takes a stream line directly under a root, or the scrambling mark below it. The root index is
// the slot index and the child index is the line index, which holds because rebuildTree adds one
// root per slot and one child per line in order.
void Composition::onGroupTreeMouseDown(int group, const TreeNode& node) {
  if (group < 0 || group >= kGroupCount) return;
  ProgramGroup& g = groups_[static_cast<std::size_t>(group)];
  const TreeNode* lineNode = node.kind == NodeKind::ScramblingMark ? node.parent : &node;
  // A grandparent means the node is deeper than a program's child, so it is ignored.
  if (!lineNode || !lineNode->parent || lineNode->parent->parent) return;
  if (lineNode->kind != NodeKind::AudioStream && lineNode->kind != NodeKind::PesStream) return;
  const auto& roots = g.tree.roots();
  const auto root = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.get() == lineNode->parent; });
  if (root == roots.end()) return;
  GroupSlot& slot = g.groupSlots[static_cast<std::size_t>(root - roots.begin())];
  const auto& children = (*root)->children;
  const auto child = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == lineNode; });
  if (child == children.end() || slot.reserved) return;
  ProgramLine& line = slot.lines[static_cast<std::size_t>(child - children.begin())];
  const bool audio = line.role != LineRole::Pes;
  // Any change stops a running estimate with message 87.
  stopEstimate(msg::kUserAbort);

  if (node.kind == NodeKind::ScramblingMark) {
    if (!line.scrambled) return;
    *line.scrambled = *line.scrambled ? 0 : 1;
    writeStreamKey(slot.input, slot.section, audio, true, line.pid, *line.scrambled);
  } else if (!line.included) {
    return;
  } else if (!audio) {
    *line.included = *line.included ? 0 : 1;
    writeStreamKey(slot.input, slot.section, false, false, line.pid, *line.included);
  } else {
    // a counts audio lines and e excluded ones. A fixed audio is freed only when another audio is
    // included; an included one becomes fixed when it is the last included, otherwise it is
    // excluded; an excluded one comes back. With two included audios, a first click excludes one,
    // and a click on the other then fixes it, so a program never loses its last audio.
    int a = 0, e = 0;
    for (const ProgramLine& l : slot.lines)
      if (l.role == LineRole::MainAudio || l.role == LineRole::ExtraAudio) {
        ++a;
        if (l.inclusion() == Inclusion::Excluded) ++e;
      }
    switch (line.inclusion()) {
      case Inclusion::Fixed:
        if (a - e == 1) return;
        line.fixed = false;
        break;
      case Inclusion::Included:
        if (a - e == 1)
          line.fixed = true;
        else
          *line.included = 0;
        break;
      case Inclusion::Excluded:
        *line.included = 1;
        break;
    }
    writeStreamKey(slot.input, slot.section, true, false, line.pid, *line.included);
  }
  // The input tree shows the same flag.
  if (slot.source)
    for (auto& c : slot.source->children)
      if (c->flag == line.included && c->icon != ic::kFirstAudio)
        c->setIcon(*line.included ? ic::kIncludedStream : ic::kExcludedStream);
  rebuildTree(group);
  port_.inputTreeChanged(inputSelection_);
}

// The CA rules panel shows message 119 and the reserved-slot note 169.
void Composition::showCaRules() {
  view_.warningLines = {"", catalogue_.message(msg::kCaRules), catalogue_.message(msg::kReservedNote)};
  view_.warningPanel = true;
  publish();
}

void Composition::hideWarningPanel() {
  view_.warningPanel = false;
  publish();
}

// Clears groups, list, both selections and the input tree, but keeps page visibility, active page
// and caption suffix; a running estimate is stopped with message 87 and told the composition is
// empty.
void Composition::resetComposition() {
  for (ProgramGroup& g : groups_) {
    g.groupSlots.clear();
    g.programCount = 0;
    g.tree.clear();
  }
  list_.clear();
  inputSelection_.clear();
  groupSelection_.clear();
  inputTree_.clear();
  const auto shown = view_.pageShown;
  const int page = view_.activePage;
  const std::string suffix = view_.captionSuffix;
  view_ = CompositionView{};
  view_.pageShown = shown;
  view_.activePage = page;
  view_.captionSuffix = suffix;
  if (estimate_.running()) estimate_.stop(msg::kUserAbort);
  estimate_.compositionChanged(true);
  for (int g = 0; g < kGroupCount; ++g) port_.groupTreeChanged(g, groups_[static_cast<std::size_t>(g)].tree);
  port_.inputTreeChanged(inputSelection_);
  publish();
}

// For every active input with program sections, every audio and PES stream is set selected, audio
// scrambled and PES free, in the channel file and in the flag vectors where an index exists; each
// input's file is saved once.
void Composition::startFromScan() {
  for (int input = 0; input < psi::kMaxInputs; ++input) {
    psi::ASI_PIN& pin = state_.pins[static_cast<std::size_t>(input)];
    if (!pin.active) continue;
    IniFile& ini = pin.channelModel.ini();
    const std::vector<std::string> sections = pin.channelModel.programSections();
    if (sections.empty()) continue;
    for (std::size_t l = 0; l < sections.size(); ++l) {
      const std::string& section = sections[l];
      psi::ProgramStreams* flags = l < pin.streamInfo.programs.size() ? &pin.streamInfo.programs[l] : nullptr;
      const auto start = [&](bool audio) {
        // A damaged count must not make this write without bound: a PMT cannot carry more.
        constexpr int kMostStreams = 256;
        const int count =
            std::clamp(ini.readInteger(section, audio ? psi::key::kCountAudi : psi::key::kCountPes, 0), 0, kMostStreams);
        for (int n = 1; n <= count; ++n) {
          ini.writeInteger(section, psi::key::numbered(audio ? psi::key::kAudioPidS : psi::key::kPesPidS, n), 1);
          ini.writeInteger(section, psi::key::numbered(audio ? psi::key::kAudioPidCa : psi::key::kPesPidCa, n),
                           audio ? 1 : 0);
          if (!flags) continue;
          auto& included = audio ? flags->audioIncluded : flags->pesIncluded;
          auto& scrambled = audio ? flags->audioScrambled : flags->pesScrambled;
          const auto i = static_cast<std::size_t>(n - 1);
          if (i < included.size()) included[i] = 1;
          if (i < scrambled.size()) scrambled[i] = audio ? 1 : 0;
        }
      };
      start(true);
      start(false);
    }
    if (!pin.channelModel.save()) port_.channelModelNotSaved(input, pin.channelModel.path());
  }
}

// Placeholder roots carry no icon and CA roots get the scrambled state icon; a scrambling mark
// child is added only in CA groups for lines with a scrambling byte.
void Composition::rebuildTree(int group) {
  ProgramGroup& g = groups_[static_cast<std::size_t>(group)];
  g.tree.clear();
  for (const GroupSlot& slot : g.groupSlots) {
    TreeNode& root = g.tree.addRoot(NodeKind::Program, slot.text, slot.reserved ? ic::kNone : ic::kProgram);
    if (!slot.reserved && isCaGroup(group)) root.stateIcon = ic::kScrambled;
    for (const ProgramLine& line : slot.lines) {
      switch (line.role) {
        case LineRole::Input: root.add(NodeKind::InputLine, line.text, ic::kProgram); break;
        case LineRole::Ota: root.add(NodeKind::OtaLine, line.text, ic::kOtaService); break;
        default: {
          const int icon = line.inclusion() == Inclusion::Excluded ? ic::kExcludedStream
                           : line.inclusion() == Inclusion::Fixed  ? ic::kFirstAudio
                                                                   : ic::kIncludedStream;
          TreeNode& n =
              root.add(line.role == LineRole::Pes ? NodeKind::PesStream : NodeKind::AudioStream, line.text, icon);
          n.flag = line.included;
          if (isCaGroup(group) && line.scrambled)
            n.add(NodeKind::ScramblingMark, "", *line.scrambled ? ic::kScrambled : ic::kFree);
        }
      }
    }
    root.expanded = true;
  }
  port_.groupTreeChanged(group, g.tree);
}

void Composition::rebuildTrees() {
  for (int g = 0; g < kGroupCount; ++g) rebuildTree(g);
}

// Any change disables Build until the estimate runs again; the estimate is told whether the list
// is empty.
void Composition::composed(bool added) {
  (void)added;
  view_.buildButton = kButtonInactive;
  view_.programCount = list_.size();
  estimate_.compositionChanged(list_.empty());
  publish();
}

// Besides showing the message, the outcome records it as "title|text".
void Composition::message(int titleMessage, const std::string& text, OperationOutcome* outcome) {
  const std::string title = catalogue_.message(titleMessage);
  port_.showMessage(title, text, MessageKind::Information);
  if (outcome) outcome->messages.push_back(title + "|" + text);
}

void Composition::stopEstimate(int statusMessage) {
  if (estimate_.running()) estimate_.stop(statusMessage);
}

// The whole view goes to the port on every publish.
void Composition::publish() { port_.viewChanged(view_); }

}  // namespace orv::output
