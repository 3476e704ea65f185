/*
 * Turns register contents into rate measurements. The readers collect raw 16-bit entries from the
 * input PID table, from the input side of the remap table, or from the three older measurement
 * registers. measureEntries then asks the input streams for the rate those entries name. Each
 * entry holds an input index in its top three bits and a PID in its low thirteen. Entries are
 * grouped by input so that each input's stream is asked once, for all of its PIDs together.
 */
#include "sim/chassis/measurement.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace orv::sim {

std::uint16_t measureEntries(const std::vector<std::uint16_t>& entries, const std::vector<TsStream>& inputs,
                             const InputSignals* signals) {
  // Holding the PIDs in sets drops duplicates, so a PID listed in two slots is counted only once.
  std::map<unsigned, std::set<std::uint16_t>> byInput;
  for (std::uint16_t e : entries) {
    const std::uint16_t pid = e & 0x1FFF;
    // A slot nobody wrote reads 0; nobody measures the PAT of input 1.
    if (pid == kNullPid || e == 0) continue;
    // The shift by 13 gives the input: entry 0x2101 becomes input 1, PID 0x0101.
    byInput[e >> 13].insert(pid);
  }
  double kbps = 0;
  for (const auto& [input, pids] : byInput) {
    // An entry that names an input beyond the configured streams is skipped, not reported.
    if (input >= inputs.size()) continue;
    // Signal numbers count from 1 while input indices count from 0, hence the +1.
    if (signals && !signals->present(static_cast<int>(input) + 1)) continue;
    kbps += inputs[input].kbps(std::vector<std::uint16_t>(pids.begin(), pids.end()));
  }
  // The sum is rounded before it is clamped, so 70000.4 kbit/s reports 65535.
  return static_cast<std::uint16_t>(std::min(65535.0, std::round(kbps)));
}

// Reads kMeasurementSlots consecutive words, two bytes apart, from the start of the input PID
// table.
std::vector<std::uint16_t> pidTableEntries(const RemuxRegisters& registers) {
  std::vector<std::uint16_t> entries;
  for (std::uint16_t i = 0; i < kMeasurementSlots; ++i)
    entries.push_back(registers.le16(static_cast<std::uint16_t>(reg::kPidTable5100 + 2 * i)));
  return entries;
}

// Uses the same slot count with a four-byte stride: it takes each entry's first word (the input
// PID) and skips its second.
std::vector<std::uint16_t> remapInputEntries(const RemuxRegisters& registers) {
  std::vector<std::uint16_t> entries;
  for (std::uint16_t i = 0; i < kMeasurementSlots; ++i)
    entries.push_back(registers.le16(static_cast<std::uint16_t>(reg::kPidTable5200 + 4 * i)));
  return entries;
}

// Uses the same test as measureEntries, so a table holding only 0 and null-PID entries measures
// nothing.
bool holdsPid(const std::vector<std::uint16_t>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](std::uint16_t e) { return e != 0 && (e & 0x1FFF) != kNullPid; });
}

// Keeps the register order, so entries[0] comes from 0x5006.
std::vector<std::uint16_t> oldMeasurementEntries(const RemuxRegisters& registers) {
  std::vector<std::uint16_t> entries;
  for (std::uint16_t address : kOldMeasurementPids) entries.push_back(registers.le16(address));
  return entries;
}

}  // namespace orv::sim
