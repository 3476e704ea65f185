/*
 * Connects a chassis slot to a simulated play-out. It finds the board's capture unit, builds the
 * plan from the main unit's registers and the slot's table block, and adds the delay unit's
 * channel settings. It then either plays a stretch of output or installs a callback that reports
 * the played rate. playingUnit gates every entry point: without a main unit, a capture unit and at
 * least one input, nothing is built.
 */
#include "sim/chassis/module_playout.h"

#include <algorithm>
#include <cmath>

#include "sim/chassis/capture_unit.h"
#include "sim/chassis/delay_unit.h"
#include "sim/chassis/remux_main_unit.h"

namespace orv::sim {

unsigned pidCapacity(const ModuleConfig& module) {
  return pidCapacity(module.programCapacity, module.softwareVersion);
}

namespace {
const CaptureUnit* playingUnit(const SlotModule& module) {
  if (!module.device || !module.device->mainUnit()) return nullptr;
  const CaptureUnit* capture = module.device->captureUnit();
  if (!capture || capture->inputs().empty()) return nullptr;
  return capture;
}
}  // namespace

std::optional<PlayoutPlan> modulePlayoutPlan(const SlotModule& module) {
  if (!playingUnit(module)) return std::nullopt;
  PlayoutPlan plan =
      readPlayoutPlan(module.device->mainUnit()->registers(), module.tableBlock, pidCapacity(module.config));
  if (const DelayUnit* delay = module.device->delayUnit())
    for (std::size_t c = 0; c < kShiftChannelCount; ++c) {
      const DelayUnit::Channel ch = delay->channel(c);
      plan.shiftDelays[c] = {ch.sectors, ch.rateClass};
    }
  return plan;
}

std::unique_ptr<Playout> makeModulePlayout(const SlotModule& module) {
  const CaptureUnit* capture = playingUnit(module);
  if (!capture) return nullptr;
  auto playout = std::make_unique<Playout>(capture->inputs(), &capture->signals());
  // modulePlayoutPlan runs the same playingUnit check that just succeeded, so a plan is present
  // here.
  playout->setPlan(*modulePlayoutPlan(module));
  return playout;
}

bool playOutSeconds(Chassis& chassis, std::uint8_t slot, double seconds, Bytes& out, std::string& error) {
  // The lock is held while the play-out is built and played, so registers and inputs stay fixed
  // for the whole run.
  std::lock_guard lock(chassis.mutex());
  SlotModule* module = chassis.slot(slot);
  if (!module) {
    error = "no module in slot " + std::to_string(slot);
    return false;
  }
  auto playout = makeModulePlayout(*module);
  if (!playout) {
    error = "the module in slot " + std::to_string(slot) + " has no inputs to play out";
    return false;
  }
  playout->play(seconds, out);
  return true;
}

void followPlayedOutput(Chassis& chassis, std::uint8_t slot) {
  SlotModule* module = chassis.slot(slot);
  if (!module || !playingUnit(*module)) return;
  CaptureUnit* capture = module->device->captureUnit();
  // Called with the chassis mutex held (a register read); the slot stays where it is.
  capture->setWorkingRateSource([module]() -> std::optional<std::uint16_t> {
    auto plan = modulePlayoutPlan(*module);
    // While no remap entry names a PID, the callback gives nullopt rather than a figure.
    if (!plan || plan->remap.empty()) return std::nullopt;
    const CaptureUnit* c = module->device->captureUnit();
    Playout playout(c->inputs(), &c->signals());
    playout.setPlan(*plan);
    // The stream rate is capped at the programmed rate: 9000 kbit/s of streams under a 6000 limit
    // reports 6000.
    const double kbps = std::min(playout.figures().streamsKbps, static_cast<double>(plan->rateKbps));
    return static_cast<std::uint16_t>(std::min(65535.0, std::round(kbps)));
  });
}

}  // namespace orv::sim
