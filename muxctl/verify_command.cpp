// muxctl verify: reads the module back and compares it with an archive's output model.
#include "muxctl/verify_command.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "muxctl/program_command.h"

namespace orv::muxctl {

// The entry count works out to kPidArraySize for any pidCapacity, because the clamp caps it there
// and the max raises it back to that value.
output::HeldState readHeldState(MuxdeskStation& station, const output::ProgrammingModule& target) {
  output::HeldState held;
  const std::size_t entries = std::max<std::size_t>(
      static_cast<std::size_t>(std::clamp(target.pidCapacity, 0, static_cast<int>(output::kPidArraySize))),
      output::kPidArraySize);
  held.remap = output::readRemapTable(station.commands, entries);
  // The block stays empty when the read fails, and archiveHolding then names no archive.
  if (station.commands.readTableBlock(target.moduleNumber)) held.block = station.commands.tableImage();
  return held;
}

output::ExpectedState expectedOf(const output::OutputModel& model, const output::TableBlock& built,
                                 const output::ProgrammingModule& target, bool russian) {
  // Only the target's pidCapacity and rateLimit are taken from the module here.
  return output::expectedState(model, built, target.pidCapacity, target.rateLimit, russian);
}

std::optional<std::filesystem::path> archiveHolding(const std::filesystem::path& root, const output::HeldState& held,
                                                    const output::ProgrammingModule& target, bool russian) {
  // The block is the module's record of its last programming; its remap table may since have
  // been lost with a restart or partly rewritten, so the block alone names the archive.
  if (held.block.empty()) return std::nullopt;
  // A copy that holds the block alone, with no remap table, so the comparison judges each archive
  // by the block only.
  output::HeldState block{std::nullopt, held.block};
  // Folders are tried in the order archiveFolders gives and the first that agrees is returned;
  // folders whose output model fails to load are skipped.
  for (const auto& folder : archiveFolders(root)) {
    const auto loaded = output::loadOutputModel(folder / std::string(output::kOutputModelFileName));
    if (!loaded) continue;
    if (output::compareWithArchive(block, expectedOf(loaded->built.model, loaded->built.block, target, russian)).agrees())
      return folder;
  }
  return std::nullopt;
}

int runVerify(const Options& options, MuxdeskStation& station, Terminal& terminal, const std::filesystem::path& root) {
  // Without a chosen archive the command exits with kExitFiles before anything is read from the
  // module.
  const auto chosen = chooseArchive(options, terminal, root);
  if (!chosen) return kExitFiles;
  const std::filesystem::path* archive = &chosen->folder;
  const output::LoadedOutput* loaded = &chosen->loaded;
  const output::ProgrammingModule target = programmingTarget(station);
  const output::HeldState held = readHeldState(station, target);
  // The link is checked only after the read-back, so a connection lost during the reads exits with
  // kExitConnection before any comparison is made.
  if (!station.link.isOpen()) return kExitConnection;
  const output::Disagreement d =
      output::compareWithArchive(held, expectedOf(loaded->built.model, loaded->built.block, target, options.russian));
  // In that priority: an unread block reports "not read" even when it would also differ.
  const char* block = d.blockUnread ? "not read" : d.blockDiffers ? "differs" : "agrees";
  if (options.json) {
    nlohmann::json out;
    out["archive"] = archive->string();
    out["agrees"] = d.agrees();
    out["table_block"] = block;
    out["remap_checked"] = d.remapChecked;
    out["remap_entries_differ"] = output::entryRanges(d.entries);
    std::fputs((out.dump(2) + "\n").c_str(), stdout);
  } else {
    // The remap line says "not checked", "agrees", or lists the ranges of differing entries.
    std::printf("archive: %s\ntable block: %s\nremap table: %s\nmodule: %s\n", archive->string().c_str(), block,
                !d.remapChecked      ? "not checked (the module does not answer reads of it)"
                : d.entries.empty() ? "agrees"
                                    : ("entries " + output::entryRanges(d.entries) + " differ").c_str(),
                d.agrees() ? "holds the archive" : "does not hold the archive");
  }
  // The note goes through the terminal in both text and JSON modes, so stdout keeps only the
  // report.
  if (!d.remapChecked) terminal.note("note: the remap table was not checked: the module does not answer reads of it");
  // Any disagreement gives kExitProgramming.
  return d.agrees() ? kExitOk : kExitProgramming;
}

}  // namespace orv::muxctl
