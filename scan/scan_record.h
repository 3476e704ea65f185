#pragma once
// What a scan knows only while it runs — the programs' bitrates, scrambling and status notes,
// which inputs were scanned, whether an input went on without an SDT — kept beside the input
// folders in "ScanRecord.ini" when the scan completes, so that a later process (muxctl compose)
// can rebuild the same input programs tree from the disk. A new scan removes the record before it
// touches the input folders, so a stopped scan never leaves a record that names files it deleted.
#include <filesystem>
#include <string>
#include <string_view>

#include "frame/message_catalogue.h"
#include "psi/asi_pin.h"
#include "psi/tree_model.h"

namespace orv {

inline constexpr std::string_view kScanRecordFileName = "ScanRecord.ini";

// Writes the record of the active inputs of `state` into `baseFolder` (atomically). False when it
// could not be written.
bool saveScanRecord(const std::filesystem::path& baseFolder, const psi::PsiState& state, int inputCount);
bool removeScanRecord(const std::filesystem::path& baseFolder);

struct LoadedScan {
  bool ok = false;
  std::string error;  // why nothing was loaded
  int inputs = 0;     // inputs found in the record
};

// The folder of input 0..7 under the scan's base folder ("Pin_" + (input + 1)), as the capture
// names it.
std::filesystem::path scannedInputFolder(const std::filesystem::path& baseFolder, int input);

// Reads the record and the channel models of its inputs into `state` and builds the input
// programs tree as the scan's end does. Inputs at or above `inputCount` are refused.
LoadedScan loadScannedInputs(const std::filesystem::path& baseFolder, int inputCount, psi::PsiState& state,
                             const MessageCatalogue& catalogue, psi::TreeModel& tree);

}  // namespace orv
