#pragma once
// The programs of the output the module was last programmed with, from the table block Muxdesk
// read back at login: one node per record that holds a program, with its scrambling page, its
// position in the page and the PIDs of its first 15 stream entries.
#include <string>

#include "frame/bytes.h"
#include "frame/ui_language.h"
#include "psi/tree_model.h"

namespace orv::output {

inline constexpr std::size_t kPreviousScanStreams = 15;
inline constexpr std::size_t kPreviousScanNameMaximum = 19;

// The tree: the root "Content of previos out stream" (icon 0), then the programs numbered from 1
// in record order (icons 1, 2, 3, ...). The root is expanded when at least one PID line was added.
// A block shorter than the table block shows the records it holds whole.
psi::TreeModel buildPreviousScanTree(ByteView tableBlock, UiLanguage language);

// "Content of previos out stream" / "Programs of previos scanning" in the language.
std::string previousScanRootText(UiLanguage language);
std::string previousScanCaption(UiLanguage language);

}  // namespace orv::output
