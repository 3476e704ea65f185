#pragma once
// The input programs tree for a terminal: its own lines indented, or as JSON for scripts.
#include <string>

#include "psi/asi_pin.h"
#include "psi/tree_model.h"

namespace orv::muxctl {

// One line per node, two blanks of indent per level; a program's line ends with "  [CA]" or
// "  [FTA]" for its state icon.
std::string treeText(const psi::TreeModel& tree);

// {"inputs": [{"input": 1, "text": ..., "programs": [{"number", "name", "provider", "text", "type", "rate",
// "scrambled", "ota", "pids": {"pcr", "video", "ota"}, "streams": [{"kind", "text", "included",
// "details": [...]}], "warnings": [{"text", "icon", "detail"}], "lines": [...]}]}]}.
// Names come from the inputs' channel models and are converted from Windows-1251.
std::string treeJson(const psi::TreeModel& tree, const psi::PsiState& state);

}  // namespace orv::muxctl
