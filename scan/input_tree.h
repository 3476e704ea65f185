#pragma once
// The input programs tree: after a scan, one input node per scanned input with its programs,
// their lines, streams and the warning leaves that tell the operator what needs care before a
// program goes to the output. Built from the input's channel model and the scan state the
// decoders left; the stream lines point at the inclusion flags of the input's stream model,
// which the build also sets to their starting state (every audio and PES stream included, audio
// marked scrambled, user-defined streams left out).
//
// The window disables its close command, the selection panel's close button and the build and
// estimate buttons around the call, and shows the model in TreeViewPins; muxctl prints it.
#include <string>
#include <vector>

#include "frame/message_catalogue.h"
#include "psi/asi_pin.h"
#include "psi/tree_model.h"

namespace orv {

struct InputTreeSummary {
  bool built = false;                // false: no input of that number; nothing was added
  int programs = 0;                  // program nodes added
  std::vector<std::string> skipped;  // program sections without a node (unnamed, unclassified)
  bool channelModelMissing = false;  // no StreamInfo.ini on disk: the input shows no programs
};

// input 0..7. Appends the input's node after the nodes already in the tree and expands it one
// level. Texts come from the catalogue in its language; names from the channel model are
// Windows-1251 and shown converted.
InputTreeSummary buildInputTree(int input, psi::PsiState& state, const MessageCatalogue& catalogue,
                                psi::TreeModel& tree);

}  // namespace orv
