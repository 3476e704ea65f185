#pragma once
// A composition written down: for each of the nine groups its slots in position order (a program
// by input and program number, or none for a "Reserved" slot), the audio and PES streams left
// out of each program, its main audio language, and the output panel's values. muxctl composes
// from a plan and writes one from a finished composition.
//
// applyPlan drives the same operations a window user would (select in the input tree, add to the
// active page, remove, click stream lines), so a plan passes the same rules with the same
// messages; the first refusal stops it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/composition.h"

namespace orv::output {

struct PlannedProgram {
  int input = 1;                          // 1..8, as the operator counts inputs
  std::uint16_t programNumber = 0;        // the program's number on its input (its section)
  std::vector<std::uint16_t> excluded;    // audio and PES PIDs left out of the output
  std::optional<std::string> mainAudioLanguage;  // ISO 639 code the table builder puts first
};

struct CompositionPlan {
  // Index 0..8 as the groups; std::nullopt is a "Reserved" slot.
  std::array<std::vector<std::optional<PlannedProgram>>, kGroupCount> groups;
  std::string outputPanel = "{}";  // the output panel's values, a JSON object the table builder reads
};

struct PlanResult {
  bool applied = false;
  std::string refusal;  // why the plan stopped: the message shown, or what the plan asks that cannot be
};

PlanResult applyPlan(const CompositionPlan& plan, Composition& composition);

// The plan of the composition as it stands (main audio languages are not part of the composition
// and stay empty).
CompositionPlan planFromComposition(Composition& composition);

// JSON: {"compose": {"groups": {"CA1": [...], ..., "FTA": [...]}, "output": {...}}}; each slot
// {"input": 1, "program": "0x0101", "exclude": ["0x0112"], "main_audio": "eng"} or null.
// parsePlan returns std::nullopt and says why in `error` for anything else, a key the format does
// not have included (named with its path, "compose.groups.FTA[0].exlcude").
std::optional<CompositionPlan> parsePlan(std::string_view json, std::string& error);
std::string planToJson(const CompositionPlan& plan);

}  // namespace orv::output
