#include "output/ratewatch.h"

#include "frame/wait.h"
#include "platform/copy_data.h"

namespace orv::output {

namespace {

namespace msg {
constexpr int kSetConnection = 7;
constexpr int kConnectionError = 32;
}  // namespace msg

void failAndClose(RatewatchConnection& c, RatewatchView& view) {
  c.reporter.reportMessage(msg::kSetConnection, msg::kConnectionError, MessageKind::Error);
  view.closeMainWindow();
}

}  // namespace

HandOverResult startRatewatch(RatewatchRequest request, RatewatchConnection c, RatewatchView& view,
                              const RatewatchTiming& timing) {
  if (request.mode == RatewatchMode::ComposedOutput && request.prepare && !request.prepare(request))
    return HandOverResult::LoadFailed;

  MuxdeskSession& s = c.muxSession;
  if (c.session.releaseBus(s.moduleNumber, s.busTaken) == link_status::kTransportFailure) {
    failAndClose(c, view);
    return HandOverResult::LinkFailure;
  }
  // Ratewatch logs in with the same texts; the server keeps one connection per client.
  c.link.close();
  s.busTaken = false;

  const RatewatchCuts cuts = fillRatewatchBlock(s.ratewatch, request.header, request.mode, request.programs,
                                                request.pids);
  if (cuts.any()) c.reporter.writeLog("\r\n!!!Ratewatch: the block holds less than the output: " + describeCuts(cuts));

  const std::string windowClass(kRatewatchWindowClass);
  if (!copyDataReceiverExists(windowClass)) {
    const std::string program = (request.programFolder / std::string(kRatewatchProgram)).string();
    if (!startDetachedProgram(program, {std::string(kRatewatchArgument)})) {
      c.reporter.reportMessage(c.reporter.message(msg::kSetConnection),
                               "Error CreateProcess(" + program + " " + std::string(kRatewatchArgument) + ")",
                               MessageKind::Error);
      // The bus was let go already and the connection is closed: a release here can only fail
      // on the link, which ends Muxdesk as any link failure does.
      if (c.session.releaseBus(s.moduleNumber, s.busTaken) == link_status::kTransportFailure) failAndClose(c, view);
      return HandOverResult::StartFailed;
    }
    delay(timing.startWaitMs);
    if (!copyDataReceiverExists(windowClass)) {
      // Muxdesk has no connection left to work on; say so rather than stay silent.
      failAndClose(c, view);
      return HandOverResult::NoReceiver;
    }
  }

  const auto answer = sendCopyData(windowClass, s.ratewatch.bytes, timing.answerTimeout);
  if (answer && *answer == 0) {
    view.endForRatewatch();
    return HandOverResult::Accepted;
  }
  failAndClose(c, view);
  return HandOverResult::Refused;
}

std::function<bool(RatewatchRequest&)> composedOutputPreparation(BitrateEstimate& estimate,
                                                                 const OutputProgramList& list,
                                                                 ChannelLookup channels) {
  return [&estimate, &list, channels](RatewatchRequest& request) {
    estimate.setOutput(&list, channels);
    if (!estimate.loadMeasurementTable()) return false;
    const PidArray& array = estimate.lastArrays().input;
    request.pids.assign(array.entries.begin(), array.entries.begin() + array.count);
    request.programs = programsOfOutput(list, channels);
    return true;
  };
}

}  // namespace orv::output
