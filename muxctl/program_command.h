#pragma once
// muxctl program: the last written output (the output model file of an archive) into the module.
#include <atomic>
#include <filesystem>
#include <optional>

#include "muxctl/options.h"
#include "muxctl/terminal.h"
#include "output/archive.h"
#include "scan/station.h"

namespace orv::muxctl {

// The archive folder whose output model file was written last, under <root>/Table_PSI/ArchivePSI.
std::optional<std::filesystem::path> newestArchive(const std::filesystem::path& root);

// Programs the module with a built output; prints the outcome and the module's final state.
// Returns the exit code.
int programBuilt(const Options& options, MuxdeskStation& station, Terminal& terminal, const output::BuiltOutput& built,
                 const std::string& exclusionKey, double recordedExcess, const std::filesystem::path& archive);

// The station is logged in, its module identified and its bus taken. Returns the exit code.
int runProgram(const Options& options, MuxdeskStation& station, Terminal& terminal, const std::filesystem::path& root);

}  // namespace orv::muxctl
