/*
 * Composes from a CompositionPlan by replaying window operations, and writes a plan back from a
 * composition. applyPlan checks the plan's shape, then fills the groups in index order. Each
 * planned program is found in the input tree, selected and added to the active page. It must land
 * exactly at its planned position before its left-out streams are clicked. A "Reserved" slot not
 * already produced by an alignment is held by a filler program, and a group's fillers are removed
 * together once its slots stand.
 */
#include "output/plan.h"

#include <algorithm>

#include "psi/hex4.h"

namespace orv::output {
namespace {

using psi::NodeKind;
using psi::TreeNode;

// For example input 2, program 0x0101 gives "program 0x0101 of input 2".
std::string describe(const PlannedProgram& p) {
  return "program " + psi::hex4(p.programNumber) + " of input " + std::to_string(p.input);
}

std::string slotName(int group, std::size_t position) {
  return groupName(group) + " position " + std::to_string(position);
}

// The tree counts inputs from 0 and the plan from 1. The section text is compared with the number
// as hex4 writes it, and only program nodes directly under an input root are searched.
TreeNode* findProgram(Composition& c, const PlannedProgram& p) {
  for (auto& root : c.inputTree().roots())
    for (auto& program : root->children)
      if (program->kind == NodeKind::Program && c.inputOf(*program) == p.input - 1 &&
          Composition::sectionOf(*program) == psi::hex4(p.programNumber))
        return program.get();
  return nullptr;
}

bool planned(const CompositionPlan& plan, Composition& c, const TreeNode& program) {
  for (const auto& group : plan.groups)
    for (const auto& slot : group)
      if (slot && findProgram(c, *slot) == &program) return true;
  return false;
}

// A program of the input tree that no group holds, that the plan does not place elsewhere, and
// that the group takes without a message: it stands in a slot that the plan wants "Reserved"
// until it is removed again.
std::optional<int> addFiller(Composition& c, int group, const CompositionPlan& plan) {
  for (auto& root : c.inputTree().roots())
    for (auto& program : root->children) {
      if (program->used || program->kind != NodeKind::Program || planned(plan, c, *program)) continue;
      const std::size_t before = c.group(group).groupSlots.size();
      if (c.onInputTreeClick({program.get()}).empty()) continue;
      // A quiet probe: a candidate that would bring a message is not tried.
      const auto& slots = c.group(group).groupSlots;
      const auto reserved = std::find_if(slots.begin(), slots.end(), [](const GroupSlot& s) { return s.reserved; });
      // When the group already shows a reserved slot, no filler is added and the caller refuses
      // the plan.
      if (reserved != slots.end()) return std::nullopt;
      const OperationOutcome out = c.addSelectedPrograms();
      // Kept only when exactly one program was added quietly as the new last slot of this group;
      // its index is the slot count taken before the add.
      if (out.changed == 1 && out.messages.empty() && c.group(group).groupSlots.size() == before + 1 &&
          c.group(group).groupSlots.back().source == program.get())
        return static_cast<int>(before);
      if (out.changed == 1) {
        // It went elsewhere or brought a message: take it out again.
        for (int g = 0; g < kGroupCount; ++g) {
          const auto& s = c.group(g).groupSlots;
          for (std::size_t p = 0; p < s.size(); ++p)
            if (s[p].source == program.get()) {
              const int page = c.view().activePage;
              c.setActivePage(g);
              c.onGroupTreeClick(g, {static_cast<int>(p)});
              c.removeSelectedPrograms();
              c.setActivePage(page);
            }
        }
      }
      if (!out.messages.empty()) return std::nullopt;
    }
  return std::nullopt;
}

// Each PID of p.excluded is left out by a mouse-down on its line in the group tree. The slot is
// looked up again per PID because each click changes it. The first PID that cannot be left out
// ends the loop with a refusal text.
std::optional<std::string> excludeStreams(Composition& c, int group, int position, const PlannedProgram& p) {
  for (const std::uint16_t pid : p.excluded) {
    const GroupSlot& slot = c.group(group).groupSlots.at(static_cast<std::size_t>(position));
    const auto line = std::find_if(slot.lines.begin(), slot.lines.end(), [&](const ProgramLine& l) {
      return (l.role == LineRole::MainAudio || l.role == LineRole::ExtraAudio || l.role == LineRole::Pes) &&
             l.pid == pid;
    });
    if (line == slot.lines.end()) {
      // Left out in the input tree already, or not a stream of the program.
      const TreeNode* program = slot.source;
      // A PID counts as already done when an audio or PES child of the source is flagged 0 and its
      // text contains the PID as hex4.
      const bool excludedBefore =
          program && std::any_of(program->children.begin(), program->children.end(), [&](const auto& ch) {
            return (ch->kind == NodeKind::AudioStream || ch->kind == NodeKind::PesStream) && ch->flag &&
                   *ch->flag == 0 && ch->text.find(psi::hex4(pid)) != std::string::npos;
          });
      if (excludedBefore) continue;
      return describe(p) + " has no audio or PES stream " + psi::hex4(pid);
    }
    const std::size_t index = static_cast<std::size_t>(line - slot.lines.begin());
    // The group tree's child at the line's index is taken as that line's node, so both must list
    // the lines in the same order.
    const TreeNode& node = *c.group(group).tree.roots().at(static_cast<std::size_t>(position))->children.at(index);
    c.onGroupTreeMouseDown(group, node);
    const ProgramLine& after = c.group(group).groupSlots.at(static_cast<std::size_t>(position)).lines.at(index);
    if (after.inclusion() != Inclusion::Excluded)
      return describe(p) + ": audio " + psi::hex4(pid) + " is its only audio and cannot be left out";
  }
  return std::nullopt;
}

}  // namespace

// A refusal returns at once and leaves the composition as far as it got; applied is set only when
// every group matches the plan.
PlanResult applyPlan(const CompositionPlan& plan, Composition& c) {
  PlanResult result;
  auto refuse = [&](std::string why) {
    result.refusal = std::move(why);
    return result;
  };
  // Where the window can have placeholders: inside a supplementary CA group, never at its end.
  for (int g = 0; g < kGroupCount; ++g) {
    const auto& slots = plan.groups[static_cast<std::size_t>(g)];
    if (!slots.empty() && !slots.back()) return refuse(groupName(g) + " ends in a \"Reserved\" slot");
    if ((g == kCa1 || g == kFta) && std::any_of(slots.begin(), slots.end(), [](const auto& s) { return !s; }))
      return refuse(groupName(g) + " holds no \"Reserved\" slots");
  }
  // CA1 first: the supplementary groups are paired with it by position.
  for (int g = 0; g < kGroupCount; ++g) {
    const auto& slots = plan.groups[static_cast<std::size_t>(g)];
    if (slots.empty()) continue;
    if (!c.setActivePage(g)) return refuse(groupName(g) + " is not offered by the module");
    std::vector<int> fillers;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      const auto& planned = slots[k];
      const auto& now = c.group(g).groupSlots;
      if (!planned) {
        if (now.size() > k) continue;  // a placeholder put in by an alignment
        // Example: CA2 planned as [P, null, Q]. k = 0 places P, k = 1 finds one slot and adds a
        // filler at 1, and k = 2 places Q at 2. Removing the filler then leaves the Reserved slot
        // between them.
        const auto filler = addFiller(c, g, plan);
        if (!filler) return refuse("no free program of the inputs can hold " + slotName(g, k) + " until it is reserved");
        fillers.push_back(*filler);
        continue;
      }
      TreeNode* program = findProgram(c, *planned);
      if (!program) return refuse(describe(*planned) + " is not in the scanned inputs");
      c.setActivePage(g);
      const auto& kept = c.onInputTreeClick({program});
      if (kept.empty()) {
        if (c.view().fullSelect) return refuse(describe(*planned) + ": Full select");
        return refuse(describe(*planned) + " cannot be selected: it is in the output already or for service use only");
      }
      const OperationOutcome out = c.addSelectedPrograms();
      const auto& after = c.group(g).groupSlots;
      // Position k must hold this program and not a reserved slot. Otherwise the refusal is the
      // window's first message, Full select or Group full when nothing was added, or the
      // misplacement.
      const bool landed = k < after.size() && !after[k].reserved && after[k].source == program;
      if (!landed) {
        if (!out.messages.empty()) return refuse(out.messages.front());
        if (out.changed == 0) return refuse(describe(*planned) + ": " + (c.view().fullSelect ? "Full select" : "Group full"));
        return refuse(describe(*planned) + " lands elsewhere than " + slotName(g, k));
      }
      if (auto why = excludeStreams(c, g, static_cast<int>(k), *planned)) return refuse(*why);
    }
    // Fillers go only after the whole group is placed, so their recorded positions still point at
    // them.
    if (!fillers.empty()) {
      c.setActivePage(g);
      c.onGroupTreeClick(g, fillers);
      c.removeSelectedPrograms();
    }
    // What stands now must be what the plan says.
    const auto& now = c.group(g).groupSlots;
    if (now.size() != slots.size()) return refuse(groupName(g) + " does not come out as planned");
    for (std::size_t k = 0; k < slots.size(); ++k)
      if (now[k].reserved != !slots[k]) return refuse(slotName(g, k) + " does not come out as planned");
  }
  result.applied = true;
  return result;
}

// Reserved slots become null and the slot's 0-based input becomes the plan's 1-based one. The
// section text is read as hexadecimal, and std::stoi throws when it holds no hex digit.
CompositionPlan planFromComposition(Composition& c) {
  CompositionPlan plan;
  for (int g = 0; g < kGroupCount; ++g)
    for (const GroupSlot& slot : c.group(g).groupSlots) {
      if (slot.reserved) {
        plan.groups[static_cast<std::size_t>(g)].push_back(std::nullopt);
        continue;
      }
      PlannedProgram p;
      p.input = slot.input + 1;
      p.programNumber = static_cast<std::uint16_t>(std::stoi(slot.section, nullptr, 16));
      // Left-out streams are the source's audio and PES children flagged 0. Each PID is read as
      // hexadecimal from at most six characters after the first "- " of the node text.
      if (slot.source)
        for (const auto& ch : slot.source->children)
          if ((ch->kind == NodeKind::AudioStream || ch->kind == NodeKind::PesStream) && ch->flag && *ch->flag == 0) {
            const auto dash = ch->text.find("- ");
            if (dash != std::string::npos)
              p.excluded.push_back(static_cast<std::uint16_t>(std::stoi(ch->text.substr(dash + 2, 6), nullptr, 16)));
          }
      plan.groups[static_cast<std::size_t>(g)].push_back(p);
    }
  return plan;
}

}  // namespace orv::output
