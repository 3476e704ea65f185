#pragma once
// The play-out of one slot's module: its board's registers and inputs, its own table block.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/chassis/chassis.h"
#include "sim/chassis/playout.h"

namespace orv::sim {

// The module's PID capacity from its configuration.
unsigned pidCapacity(const ModuleConfig& module);

// nullopt when the slot's board has no main unit with inputs (nothing to play).
std::optional<PlayoutPlan> modulePlayoutPlan(const SlotModule& module);
// A play-out over the board's inputs, starting at time 0 with the module's plan; nullptr as above.
// It keeps references into the board: it must not outlive the chassis.
std::unique_ptr<Playout> makeModulePlayout(const SlotModule& module);

// The first `seconds` of what the module in `slot` puts on air with its programming as it is
// now, computed without waiting for the clock. Takes the chassis mutex. False with a message
// when the slot holds no module that plays out.
bool playOutSeconds(Chassis& chassis, std::uint8_t slot, double seconds, Bytes& out, std::string& error);

// Makes the board's 0x3804 / 0x380E show what the module puts on air (the inputs' streams that
// stay on air after the exclusions, held to the rate; its own tables left out) once the remap
// names a PID.
void followPlayedOutput(Chassis& chassis, std::uint8_t slot);

}  // namespace orv::sim
