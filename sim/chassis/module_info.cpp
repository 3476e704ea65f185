#include "sim/chassis/module_info.h"

#include <algorithm>

namespace orv::sim {

Bytes buildModuleInfo(const ModuleConfig& m) {
  // Laid out in a record long enough for every field, then cut to the configured length, so a
  // short record (for the clients' length checks) simply lacks the later fields.
  Bytes record(std::max<std::size_t>(m.infoLength, info::kModcod + 1), 0);
  const OutputConfig& o = m.output;
  record[info::kModuleNumber] = m.slot;
  record[info::kType] = m.type;
  record[info::kChannels] = m.channels;
  record[info::kScrambling] = m.scrambling ? 1 : 0;
  record[info::kProgramCapacity] = static_cast<std::uint8_t>(m.programCapacity);
  record[info::kRateFlags] = static_cast<std::uint8_t>((o.cable ? 0 : info::kOtherOutputBit) | (o.rateMode & 3));
  writeLe16(record, info::kSymbolRate, o.symbolRate);
  record[info::kModulationClass] = o.modulationClass;
  record[info::kGuardIntervalRow] = o.guardIntervalRow;
  record[info::kCandidateModulation] = o.candidateModulation;
  record[info::kFixedRateClass] = o.fixedRateClass;
  record[info::kTerrestrial] = o.terrestrial;
  writeLe16(record, info::kAltSymbolRate, o.altSymbolRate);
  record[info::kCapabilities] = m.timeShift ? info::kTimeShiftBit : 0;
  record[info::kSlow] = m.slow ? 1 : 0;
  record[info::kSatellite] = o.satellite ? 1 : 0;
  record[info::kModcod] = static_cast<std::uint8_t>((o.modcod << 2) | (o.pilots ? 1 : 0));
  record.resize(m.infoLength);
  for (const auto& [offset, value] : m.infoBytes) record[offset] = value;
  return record;
}

}  // namespace orv::sim
