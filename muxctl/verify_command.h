#pragma once
// muxctl verify: what the module holds, read back and compared with an archive; and the same
// read-back after a programming that failed.
#include <filesystem>
#include <optional>

#include "muxctl/options.h"
#include "muxctl/terminal.h"
#include "output/module_readback.h"
#include "output/program_module.h"
#include "scan/station.h"

namespace orv::muxctl {

// The module's table block (read now) and its remap table (where it answers reads of it).
output::HeldState readHeldState(MuxdeskStation& station, const output::ProgrammingModule& target);

// What programming the module with this archive leaves in it.
output::ExpectedState expectedOf(const output::OutputModel& model, const output::TableBlock& built,
                                 const output::ProgrammingModule& target, bool russian);

// The newest archive under `root` whose output the module held in `held`; none when no archive does.
std::optional<std::filesystem::path> archiveHolding(const std::filesystem::path& root, const output::HeldState& held,
                                                    const output::ProgrammingModule& target, bool russian);

// The station is logged in and its module identified. Returns the exit code.
int runVerify(const Options& options, MuxdeskStation& station, Terminal& terminal, const std::filesystem::path& root);

}  // namespace orv::muxctl
