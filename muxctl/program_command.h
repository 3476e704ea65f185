#pragma once
// muxctl program: the last written output (the output model file of an archive) into the module.
#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "muxctl/options.h"
#include "muxctl/terminal.h"
#include "output/archive.h"
#include "output/program_module.h"
#include "output/time_shift.h"
#include "scan/station.h"

namespace orv::muxctl {

// The archive folder whose output model file was written last, under <root>/Table_PSI/ArchivePSI.
std::optional<std::filesystem::path> newestArchive(const std::filesystem::path& root);
// Every archive folder with an output model file under <root>/Table_PSI/ArchivePSI, newest first.
std::vector<std::filesystem::path> archiveFolders(const std::filesystem::path& root);

// The archive named by --archive, else the newest one under `root`, with its output model; none
// (and the reason on the terminal) when there is none or its output model cannot be read.
struct ChosenArchive {
  std::filesystem::path folder;
  output::LoadedOutput loaded;
};
std::optional<ChosenArchive> chooseArchive(const Options& options, Terminal& terminal, const std::filesystem::path& root);

// What the programming needs of the identified module (number, inputs, capacity, rate limit, ...).
output::ProgrammingModule programmingTarget(MuxdeskStation& station);

// Programs the module with a built output; prints the outcome and the module's final state.
// Returns the exit code.
// With `shift` (time shift in use on a module with a flash card) its delayed copies join the output
// first, as in the window.
// After a failure the module is read back and the run says whether it holds the new output, the
// previous one or a mix, and how to program the previous archive (searched under `root`) again.
int programBuilt(const Options& options, MuxdeskStation& station, Terminal& terminal, const output::BuiltOutput& built,
                 const std::string& exclusionKey, double recordedExcess, const std::filesystem::path& archive,
                 output::TimeShift* shift = nullptr, const std::filesystem::path& root = {});

// --shift / --delay: reads the module's flash card and sets up the time-shift channels for the
// output program named by --shift, checking each delay as the time-shift panel does. Returns the
// exit code of a refusal (with its message on the terminal), or nullopt when the copies are set.
std::optional<int> prepareTimeShift(const Options& options, MuxdeskStation& station, Terminal& terminal,
                                    const output::OutputModel& model, output::TimeShift& shift);

// The station is logged in, its module identified and its bus taken. Returns the exit code.
int runProgram(const Options& options, MuxdeskStation& station, Terminal& terminal, const std::filesystem::path& root);

}  // namespace orv::muxctl
