#pragma once
// muxctl compose: a plan applied over the last scan, the estimate, the tables and the archive.
#include <atomic>
#include <filesystem>

#include "muxctl/options.h"
#include "muxctl/terminal.h"
#include "scan/station.h"

namespace orv::muxctl {

// The station is logged in and its module identified. Returns the exit code.
int runCompose(const Options& options, MuxdeskStation& station, Terminal& terminal, std::atomic<bool>& interrupted,
               const std::filesystem::path& root);

}  // namespace orv::muxctl
