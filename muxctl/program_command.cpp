// muxctl program: loads the output model beside an archive and programs the module with it, on
// the same core as the window's "Write tables in output stream".
#include "muxctl/program_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "muxctl/verify_command.h"
#include "output/module_readback.h"
#include "output/program_module.h"
#include "psi/hex4.h"

namespace orv::muxctl {
namespace {

using output::ProgrammingOutcome;

// The terminal's side of the programming: a progress bar on stderr; the finish panel is answered
// with Finish, since muxctl ends after programming anyway.
class ProgramTerminal final : public output::ProgrammingOperator {
 public:
  explicit ProgramTerminal(Terminal& terminal) : terminal_(terminal) {}
  // The maximum is passed to the terminal only when it changes, so repeated calls with the same
  // maximum only move the position.
  void progress(int position, int maximum) override {
    if (maximum != maximum_) {
      maximum_ = maximum;
      terminal_.setProgressMax(maximum);
    }
    terminal_.setProgress(position);
  }
  // The bar is closed first. Then the caption and the text are each flattened with oneLine and
  // printed as a single note.
  output::FinishAnswer finishPanel(const std::string& caption, const std::string& text) override {
    terminal_.endProgress();
    terminal_.note(oneLine(caption) + ": " + oneLine(text));
    return output::FinishAnswer::Finish;
  }

 private:
  Terminal& terminal_;
  // A value of -1 means no maximum has been set yet, so the first call with any non-negative
  // maximum sets one.
  int maximum_ = -1;
};

// These names appear in the JSON "outcome" key, in the text report and in the error note. "?" is
// returned only for a value outside the enum.
const char* outcomeName(ProgrammingOutcome o) {
  switch (o) {
    case ProgrammingOutcome::Ready: return "ready";
    case ProgrammingOutcome::NothingToWrite: return "nothing-to-write";
    case ProgrammingOutcome::Refused: return "refused";
    case ProgrammingOutcome::BusFailed: return "bus-failed";
    case ProgrammingOutcome::EntryFailed: return "entry-failed";
    case ProgrammingOutcome::BlockFailed: return "block-failed";
    case ProgrammingOutcome::NotReady: return "not-ready";
    case ProgrammingOutcome::LinkLost: return "link-lost";
    case ProgrammingOutcome::WordsRefused: return "words-refused";
  }
  return "?";
}

// Refusals map to 6, link and bus failures to 3, and write or readiness failures to 7; for
// example, LinkLost gives 3. A value outside the enum also gives 7.
int exitCodeOf(ProgrammingOutcome o) {
  switch (o) {
    case ProgrammingOutcome::Ready: return kExitOk;
    case ProgrammingOutcome::NothingToWrite:
    case ProgrammingOutcome::Refused: return kExitRefused;
    case ProgrammingOutcome::BusFailed:
    case ProgrammingOutcome::LinkLost: return kExitConnection;
    case ProgrammingOutcome::EntryFailed:
    case ProgrammingOutcome::BlockFailed:
    case ProgrammingOutcome::NotReady:
    case ProgrammingOutcome::WordsRefused: return kExitProgramming;
  }
  return kExitProgramming;
}

}  // namespace

// Looks at <root>/Table_PSI/ArchivePSI/ASI and .../Pelmar and skips a kind whose folder is
// missing. A folder counts only when its output model file's modification time can be read. The
// result is ordered newest first by that file's time.
std::vector<std::filesystem::path> archiveFolders(const std::filesystem::path& root) {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
  std::error_code ec;
  for (const char* kind : {"ASI", "Pelmar"}) {
    const auto base = root / "Table_PSI" / "ArchivePSI" / kind;
    if (!std::filesystem::is_directory(base, ec)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
      // An archive still being built (or left half built) sits under a hidden name.
      if (entry.path().filename().string().rfind('.', 0) == 0) continue;
      const auto file = entry.path() / std::string(output::kOutputModelFileName);
      // The same error_code is reused. The non-throwing overload clears it on success, so one
      // folder without a model does not hide the folders after it.
      const auto time = std::filesystem::last_write_time(file, ec);
      if (!ec) found.emplace_back(time, entry.path());
    }
  }
  // The stable sort keeps folders with equal times in the order they were found: ASI first, then
  // in directory order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> folders;
  for (auto& f : found) folders.push_back(std::move(f.second));
  return folders;
}

std::optional<std::filesystem::path> newestArchive(const std::filesystem::path& root) {
  auto folders = archiveFolders(root);
  if (folders.empty()) return std::nullopt;
  return folders.front();
}

// Dereferences station.module, so a module record must already be loaded. rateLimitRaw is clamped
// into 16 bits; for example, -5 becomes 0 and 70000 becomes 0xFFFF. The PID capacity comes from
// the capacity code, the firmware version and the scrambling flag.
output::ProgrammingModule programmingTarget(MuxdeskStation& station) {
  const RemuxModule& module = *station.module;
  output::ProgrammingModule target;
  target.moduleNumber = station.muxSession.moduleNumber;
  target.inputCount = module.inputCount;
  target.measurementRegisters = module.registerModule;
  target.firmwareVersion = station.commands.softwareVersion();
  target.pidCapacity =
      output::capacityFor(module.capacityCode, station.commands.softwareVersion(), module.scrambling).pidCapacity;
  target.rateLimit = static_cast<std::uint16_t>(std::clamp<std::int32_t>(module.rateLimitRaw, 0, 0xFFFF));
  target.timeShift = module.timeShift;
  return target;
}

// First snapshots what the module holds, then programs it by the time-shift path or a plain
// request. If the outcome may have left a partial write, it reads the module back, compares that
// with the new and previous states, and looks for an archive that matches the previous state.
// Finally it prints the report as JSON or text and returns the outcome's exit code.
int programBuilt(const Options& options, MuxdeskStation& station, Terminal& terminal, const output::BuiltOutput& built,
                 const std::string& exclusionKey, double recordedExcess, const std::filesystem::path& archive,
                 output::TimeShift* shift, const std::filesystem::path& rootIn) {
  const output::ProgrammingModule target = programmingTarget(station);
  // The archive sits at <root>/Table_PSI/ArchivePSI/<kind>/<folder>.
  const std::filesystem::path root =
      rootIn.empty() ? archive.parent_path().parent_path().parent_path().parent_path() : rootIn;
  // What the module holds before anything is written: the block read at login, and the remap
  // table as it answers now. A failure is judged against it.
  output::HeldState before;
  before.block = station.commands.tableImage();
  // The remap table is read only as far as the built output's expected remap table reaches.
  before.remap = output::readRemapTable(station.commands,
                                        expectedOf(built.model, built.block, target, options.russian).remap.size());

  ProgramTerminal port(terminal);
  output::ProgrammingResult result;
  // runProgram always passes a TimeShift, so whether the module reports time shift decides the
  // path. For a module without it, the plain request is used and no delays are written.
  if (shift != nullptr && target.timeShift) {
    // The window's path: the copies (if any) are added to the output just before it is
    // programmed, the channels' delays are written (zeros when no copy is on), and the exclusion
    // key comes from the archive's output model.
    output::ModuleProgramming programming(target, station.session, station.muxSession.busTaken, station.commands,
                                          station.reporter, port);
    programming.setTimeShift(shift);
    programming.setRecordedExcess(recordedExcess);
    programming.setRussian(options.russian);
    programming.programModule(built, archive);
    // When last() holds no result, a default-constructed result is used.
    result = programming.last().value_or(output::ProgrammingResult{});
  } else {
    output::ProgrammingRequest request;
    request.model = &built.model;
    request.block = &built.block;
    request.exclusionKey = output::parseExclusionKey(exclusionKey);
    request.recordedExcess = recordedExcess;
    request.russian = options.russian;
    result = output::programModule(request, target, station.session, station.muxSession.busTaken, station.commands,
                                   station.reporter, port);
  }
  // The bar is closed here as well, because finishPanel may not have been called.
  terminal.endProgress();

  // A failure that may have written something: say what the module holds now.
  const bool wrote = result.outcome != ProgrammingOutcome::Ready && result.outcome != ProgrammingOutcome::Refused &&
                     result.outcome != ProgrammingOutcome::NothingToWrite &&
                     result.outcome != ProgrammingOutcome::BusFailed;
  std::optional<output::HeldComparison> held;
  std::optional<std::filesystem::path> previousArchive;
  // The read-back needs an open link. When the link is closed, `held` stays empty and the note
  // below points to muxctl verify instead.
  if (wrote && station.link.isOpen()) {
    const output::HeldState now = readHeldState(station, target);
    // The comparison is made against the rows actually programmed, including any time-shift
    // copies, with the before snapshot telling previous entries from other ones.
    held = output::compareHeld(now, expectedOf(result.programmed, built.block, target, options.russian), before);
    previousArchive = archiveHolding(root, before, target, options.russian);
  }
  // The command repeats this run's connection arguments and adds --yes, so it can run without a
  // prompt.
  const std::string programAgain = "muxctl program " + options.host + " " + options.port + " " + options.slot + " " +
                                   options.user + " --archive " +
                                   (previousArchive ? previousArchive->string() : std::string("PREVIOUS")) + " --yes";

  // Counts the rows that were actually programmed, which can include time-shift copies. The built
  // output's rows are used when programming recorded none.
  const std::size_t programs = result.programmed.rows.empty() ? built.model.rows.size() : result.programmed.rows.size();

  // The module's state afterwards, as it answers now.
  const StatusRead status = station.commands.readStatus();
  // Reads "no status" when the status read did not succeed, "storing" while the module reports
  // busy, and "ready" otherwise.
  const char* state = status.status != link_status::kSuccess ? "no status" : status.busy ? "storing" : "ready";
  const char* outcome = outcomeName(result.outcome);
  if (options.json) {
    nlohmann::json out;
    out["archive"] = archive.string();
    out["outcome"] = outcome;
    out["programs"] = programs;
    nlohmann::json copies = nlohmann::json::array();
    for (const output::OutputProgram& row : result.programmed.rows)
      if (row.shiftChannel > 0)
        copies.push_back({{"channel", row.shiftChannel},
                          {"program_number", psi::hex4(row.programNumber)},
                          {"pmt_pid", psi::hex4(row.pmtPid)},
                          {"service_name", row.serviceName},
                          {"delay", row.shiftDelay}});
    out["shift_copies"] = copies;
    // These two keys appear only when programming recorded a delay result or at least one refused
    // write.
    if (result.shiftDelaysWritten) out["shift_delays_result"] = *result.shiftDelaysWritten;
    if (result.wordsRefused > 0) out["words_refused"] = result.wordsRefused;
    if (held) {
      out["module_holds"] = held->verdict == output::Verdict::New        ? "new"
                            : held->verdict == output::Verdict::Previous ? "previous"
                                                                         : "mixed";
      out["module_holds_detail"] = output::describeHeld(*held);
      out["remap_checked"] = held->remapChecked;
      out["new_entries"] = output::entryRanges(held->newEntries);
      out["previous_entries"] = output::entryRanges(held->previousEntries);
      out["other_entries"] = output::entryRanges(held->otherEntries);
      if (previousArchive) out["previous_archive"] = previousArchive->string();
      // The restore command is offered only when the module does not already hold the previous
      // output.
      if (held->verdict != output::Verdict::Previous) out["program_previous"] = programAgain;
    }
    out["pid_pairs"] = result.arrays.pairs.size();
    out["pid_capacity"] = target.pidCapacity;
    // Both keys from the result, the selected one first and then the fallback, as four hex digits
    // each.
    out["exclusion_keys"] = {psi::hex4(result.selectedKey), psi::hex4(result.fallbackKey)};
    out["status_polls"] = result.statusPolls;
    out["module_state"] = state;
    out["bus_held"] = station.muxSession.busTaken;
    std::fputs((out.dump(2) + "\n").c_str(), stdout);
  } else {
    // The text form leaves out the read-back detail, which follows as notes. Each time-shift copy
    // is printed on its own line.
    std::printf("archive: %s\noutcome: %s\nprograms: %zu\nPID pairs: %zu of %d\nexclusion keys: %s %s\n"
                "status polls: %d\nmodule: %s\n",
                archive.string().c_str(), outcome, programs, result.arrays.pairs.size(),
                target.pidCapacity, psi::hex4(result.selectedKey).c_str(), psi::hex4(result.fallbackKey).c_str(),
                result.statusPolls, state);
    for (const output::OutputProgram& row : result.programmed.rows)
      if (row.shiftChannel > 0)
        std::printf("time-shift copy: channel %d, program %s, PMT PID %s, delay %s, %s\n", row.shiftChannel,
                    psi::hex4(row.programNumber).c_str(), psi::hex4(row.pmtPid).c_str(), row.shiftDelay.c_str(),
                    row.serviceName.c_str());
  }
  if (result.outcome != ProgrammingOutcome::Ready) terminal.note(std::string("error: programming ended: ") + outcome);
  // Refused control-word or table-word writes get their own note, in addition to any note about
  // the outcome.
  if (result.wordsRefused > 0)
    terminal.note("error: the module refused " + std::to_string(result.wordsRefused) +
                  " control-word or table-word writes; its output is not the one built");
  if (held) {
    terminal.note("module holds: " + output::describeHeld(*held));
    if (held->verdict != output::Verdict::Previous) {
      if (!previousArchive) terminal.note("no archive under " + root.string() + " holds what the module held before");
      terminal.note("to program the previous output again: " + programAgain);
    }
  } else if (wrote) {
    terminal.note("the module could not be read back; check it with: muxctl verify " + options.host + " " +
                  options.port + " " + options.slot + " " + options.user + " --archive " + archive.string());
  }
  return exitCodeOf(result.outcome);
}

// Returns nullopt to let programming go on, either because --shift was not given or because the
// shift is fully set up, and returns an exit code to stop. The checks run in order: the module's
// channels, the program number, the source row, the --delay texts, and then the flash card.
std::optional<int> prepareTimeShift(const Options& options, MuxdeskStation& station, Terminal& terminal,
                                    const output::OutputModel& model, output::TimeShift& shift) {
  if (!options.shiftProgram) return std::nullopt;
  if (!station.module || !station.module->timeShift) {
    terminal.note("error: --shift: the module in slot " + std::to_string(station.muxSession.moduleNumber) +
                  " has no time-shift channels");
    return kExitRefused;
  }
  std::size_t used = 0;
  unsigned long number = 0;
  try {
    // Base 0 accepts "0x0101" and "257", and it reads a leading 0 as octal, so "0401" is also 257.
    // Both the invalid_argument and the out_of_range exception are caught and treated as if
    // nothing was read.
    number = std::stoul(*options.shiftProgram, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must be consumed and the value must fit 16 bits. For example, "12x" fails the
  // first test and "0x10000" fails the second.
  if (used != options.shiftProgram->size() || number > 0xFFFF) {
    terminal.note("error: --shift: not a program number: " + *options.shiftProgram);
    return kExitUsage;
  }
  const auto source = std::find_if(model.rows.begin(), model.rows.end(),
                                   [&](const output::OutputProgram& row) { return row.programNumber == number; });
  if (source == model.rows.end()) {
    terminal.note("error: --shift: the output has no program " + psi::hex4(static_cast<std::uint16_t>(number)));
    return kExitRefused;
  }
  // Channel and its three texts from each C=HH:MM:SS.
  std::map<int, std::array<std::string, 3>> delays;
  // For example, "2=00:30:00" gives channel 2 with parts {"00","30","00"}. The third part runs to
  // the end of the text, so "2=1:2:3:4" gives "3:4", which is left to validateTime. "2=1:2" fails
  // because its second ':' is missing.
  for (const std::string& text : options.shiftDelays) {
    const auto equals = text.find('=');
    const std::string channel = text.substr(0, equals);
    std::array<std::string, 3> parts;
    bool ok = equals != std::string::npos && channel.size() == 1 && channel[0] >= '1' && channel[0] <= '3';
    std::size_t at = equals == std::string::npos ? text.size() : equals + 1;
    for (std::size_t k = 0; ok && k < 3; ++k) {
      const auto end = k < 2 ? text.find(':', at) : text.size();
      ok = end != std::string::npos;
      if (ok) parts[k] = text.substr(at, end - at);
      at = end + 1;
    }
    // `ok` is tested first, so channel[0] is not read when the channel text is empty or malformed.
    // The map's count catches a channel that is given twice.
    if (!ok || delays.count(channel[0] - '0')) {
      terminal.note("error: --delay: expected C=HH:MM:SS with C 1 to 3, each channel once, got " + text);
      return kExitUsage;
    }
    delays[channel[0] - '0'] = parts;
  }
  // The card is read only after every argument has passed its checks, so a bad argument sends no
  // command for the card.
  const output::CardRead card = output::readFlashCard(station.commands, station.reporter);
  if (!card.card.present) {
    terminal.note("error: " + std::string(output::kNoCardCaption) + ": " + std::string(output::kNoCardText));
    return kExitRefused;
  }
  shift.open(*source, card.card.sectors);
  terminal.note("flash card: " + std::to_string(card.card.sectors) + " sectors; longest delay at " +
                source->bitrate + " Mbit/s: " + shift.maxDelayText());
  // The map visits channels in ascending order, and the first delay that is not accepted stops the
  // run.
  for (const auto& [channel, parts] : delays) {
    shift.toggleChannel(channel, true);
    const output::TimeCheck check = shift.validateTime(channel, parts, options.russian);
    if (!check.accepted) {
      terminal.note("error: --delay " + std::to_string(channel) + ": " + oneLine(check.message));
      return kExitRefused;
    }
  }
  if (!shift.addToStream()) {
    terminal.note("error: " + std::string(output::kNoChannelsSelected));
    return kExitRefused;
  }
  return std::nullopt;
}

// Uses --archive as given, otherwise the newest archive under root. A missing folder and an
// unreadable or damaged model file each give a note and nullopt; when the loader sets no error
// text, a generic message is used.
std::optional<ChosenArchive> chooseArchive(const Options& options, Terminal& terminal,
                                           const std::filesystem::path& root) {
  const auto folder = options.archive ? std::optional<std::filesystem::path>(*options.archive) : newestArchive(root);
  if (!folder) {
    terminal.note("error: no archive with " + std::string(output::kOutputModelFileName) + " under " +
                  (root / "Table_PSI" / "ArchivePSI").string());
    return std::nullopt;
  }
  std::string error;
  const auto file = *folder / std::string(output::kOutputModelFileName);
  auto loaded = output::loadOutputModel(file, &error);
  if (!loaded) {
    terminal.note("error: " + file.string() + ": " + (error.empty() ? "not an output model file" : error));
    return std::nullopt;
  }
  return ChosenArchive{*folder, std::move(*loaded)};
}

// The steps run in order: choose and load the archive, check it against this module, require
// --yes, prepare the time shift, then program. Archive problems give kExitFiles, and every refusal
// comes before any programming command is sent.
int runProgram(const Options& options, MuxdeskStation& station, Terminal& terminal, const std::filesystem::path& root) {
  const auto chosen = chooseArchive(options, terminal, root);
  if (!chosen) return kExitFiles;
  const std::filesystem::path* archive = &chosen->folder;
  const output::LoadedOutput* loaded = &chosen->loaded;
  // An archive of another module, or more programs than this one takes, is refused before a
  // single command is sent.
  const RemuxModule& module = *station.module;
  output::ModelTarget target;
  target.slot = station.muxSession.moduleNumber;
  target.measurementRegisters = module.registerModule;
  target.inputCount = module.inputCount;
  // This check uses the permitted program count, whereas programmingTarget uses the PID capacity
  // from the same capacityFor call.
  target.programCapacity =
      output::capacityFor(module.capacityCode, station.commands.softwareVersion(), module.scrambling).permitted;
  if (const auto mismatch = output::checkOutputModelFor(loaded->built.model, target)) {
    terminal.note("error: " + (*archive / std::string(output::kOutputModelFileName)).string() + ": " + *mismatch);
    return kExitFiles;
  }
  // Without --yes, the run stops here, before the flash card is read or any time-shift step is
  // taken.
  if (!options.assumeYes) {
    terminal.note("the module's output would change to the " + std::to_string(loaded->built.model.rows.size()) +
                  " programs of " + archive->string() + "; give --yes to program it");
    return kExitRefused;
  }
  output::TimeShift shift;
  if (const auto refused = prepareTimeShift(options, station, terminal, loaded->built.model, shift)) return *refused;
  // The recorded excess of the estimate is not kept in the archive: the reserve is the whole limit.
  return programBuilt(options, station, terminal, loaded->built, loaded->exclusionKey, 0.0, *archive, &shift, root);
}

}  // namespace orv::muxctl
