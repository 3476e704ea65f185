#pragma once
// The hand-over of the module to the chassis' measuring program Ratewatch: Muxdesk lets go of the
// data bus and of its server connection, so that Ratewatch can log in with the connection texts
// of the block, finds (or starts) Ratewatch's window by its class, sends it the block and, once
// Ratewatch has accepted it (answer 0), ends: the measuring program carries on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "frame/device_link.h"
#include "frame/report.h"
#include "frame/session.h"
#include "output/estimate.h"
#include "output/ratewatch_block.h"

namespace orv::output {

inline constexpr std::string_view kRatewatchWindowClass = "TSt_bitrate";
inline constexpr std::string_view kRatewatchProgram = "Ratewatch";
inline constexpr std::string_view kRatewatchArgument = "-GtRt";

struct RatewatchTiming {
  int startWaitMs = 2000;  // after starting the program, before looking for its window again
  std::chrono::milliseconds answerTimeout{3000};
};

enum class HandOverResult {
  Accepted,     // answer 0: Muxdesk ends
  LoadFailed,   // mode 1: the measurement table could not be loaded; nothing was let go
  LinkFailure,  // releasing the bus failed on the link: message 32, the window closes
  StartFailed,  // the program could not be started
  NoReceiver,   // started, but no window of the class appeared
  Refused,      // the receiver answered non-zero, or not at all
};

class RatewatchView {
 public:
  virtual ~RatewatchView() = default;
  // Accepted: hide the main window and the application's and close Muxdesk.
  virtual void endForRatewatch() = 0;
  virtual void closeMainWindow() = 0;
};

// What the hand-over lets go of and reports through.
struct RatewatchConnection {
  DeviceLink& link;
  Session& session;
  MuxdeskSession& muxSession;  // its RatewatchBlock, bus state and module number
  Reporter& reporter;
};

struct RatewatchRequest {
  RatewatchMode mode = RatewatchMode::WorkingStream;
  RatewatchHeader header;
  std::vector<RatewatchProgram> programs;
  std::vector<std::uint16_t> pids;  // mode 1: the measured PIDs
  // Mode 1: loads the module's measurement table first (the estimate's load, which also gives
  // `pids`); false ends the hand-over before anything is let go.
  std::function<bool(RatewatchRequest&)> prepare;
  std::filesystem::path programFolder;  // where Ratewatch is started from: Muxdesk's own folder
};

HandOverResult startRatewatch(RatewatchRequest request, RatewatchConnection connection, RatewatchView& view,
                              const RatewatchTiming& timing = {});

// Mode 1's preparation over the estimate: loads the measurement table of the output the estimate
// was given and fills the programs and the PID list from the same channel files.
std::function<bool(RatewatchRequest&)> composedOutputPreparation(BitrateEstimate& estimate,
                                                                 const OutputProgramList& list,
                                                                 ChannelLookup channels);

}  // namespace orv::output
