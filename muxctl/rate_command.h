#pragma once
// muxctl rate: the rate of the module's working stream, one line per tick; muxctl previous: the
// programs of the output the module was last programmed with, from the table block read at login.
#include <atomic>

#include "muxctl/options.h"
#include "muxctl/terminal.h"
#include "scan/station.h"

namespace orv::muxctl {

// The station is logged in and its module identified. Return the exit code.
int runRate(const Options& options, MuxdeskStation& station, Terminal& terminal, std::atomic<bool>& interrupted);
int runPrevious(const Options& options, MuxdeskStation& station, Terminal& terminal);

}  // namespace orv::muxctl
