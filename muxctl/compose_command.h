#pragma once
// muxctl compose: a plan applied over the last scan, the estimate, the tables and the archive.
#include <atomic>
#include <filesystem>

#include <cstdint>
#include <optional>
#include <utility>

#include "muxctl/options.h"
#include "output/build_tables.h"
#include "output/plan.h"
#include "muxctl/terminal.h"
#include "scan/station.h"

namespace orv::muxctl {

// The plan file and the output panel's values it carries.
struct ComposePlan {
  output::CompositionPlan plan;
  output::OutputPanelValues panel;
  std::optional<std::pair<int, std::uint16_t>> exclusion;  // input 1..8, program number
};

// Reads and checks the plan before anything is sent to the chassis: a plan that cannot be read
// or has a key or value the format does not know (exit 2), a plan that places no program, or a
// run without --yes, whose confirmation of the write is known to be refused (exit 6). Returns 0
// with `plan` filled, or the exit code after saying why.
int readComposePlan(const Options& options, Terminal& terminal, ComposePlan& plan);

// The station is logged in and its module identified. Returns the exit code.
int runCompose(const Options& options, const ComposePlan& plan, MuxdeskStation& station, Terminal& terminal,
               std::atomic<bool>& interrupted, const std::filesystem::path& root);

}  // namespace orv::muxctl
