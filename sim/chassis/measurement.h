#pragma once
// The remultiplexer's rate measurement: the kbit/s that a set of PIDs takes in an input. Newer
// firmware measures the PIDs listed in the input PID table (0x5100, two bytes per slot) when the
// control register pulses bit 0x40 and shows the sum in 0x380A; firmware before version 3 measures
// the three measurement PID registers (0x5006, 0x5008, 0x500A) and shows the sum in 0x3802.
// Every PID carries its input in the top three bits (PID | input << 13, input counted from 0).
#include <cstdint>
#include <vector>

#include "sim/chassis/input_signals.h"
#include "sim/chassis/remux_registers.h"
#include "sim/chassis/ts_input.h"

namespace orv::sim {

inline constexpr std::uint16_t kMeasurementSlots = 128;  // 0x5100 .. 0x51FF
inline constexpr std::uint16_t kOldMeasurementPids[] = {0x5006, 0x5008, 0x500A};

// Sum over the distinct (input, PID) pairs of the entries; 0x1FFF entries, inputs without a
// stream and (with `signals`) inputs without a signal count nothing. Rounded to whole kbit/s and
// held at 0xFFFF.
std::uint16_t measureEntries(const std::vector<std::uint16_t>& entries, const std::vector<TsStream>& inputs,
                             const InputSignals* signals = nullptr);

std::vector<std::uint16_t> pidTableEntries(const RemuxRegisters& registers);
// The input sides of the remap table at 0x5200 (four bytes per entry: input PID, output PID): the
// PIDs the programmed module puts out, which the working-stream rate counts.
std::vector<std::uint16_t> remapInputEntries(const RemuxRegisters& registers);
// Whether any entry names a PID (neither 0 nor 0x1FFF): until one does, the measurement registers
// keep what the configuration put there.
bool holdsPid(const std::vector<std::uint16_t>& entries);
std::vector<std::uint16_t> oldMeasurementEntries(const RemuxRegisters& registers);

}  // namespace orv::sim
