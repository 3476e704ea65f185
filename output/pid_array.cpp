#include "output/pid_array.h"

#include <algorithm>

#include "psi/hex4.h"

namespace orv::output {

void PidPairList::add(std::uint16_t taggedInput, std::uint16_t output) {
  if ((taggedInput & 0x1FFF) == psi::kNullPid) return;
  const bool known = std::any_of(pairs_.begin(), pairs_.end(), [&](const PidPair& p) { return p.input == taggedInput; });
  if (!known) pairs_.push_back({taggedInput, output});
}

std::optional<PidArray> inputArrayOf(const PidPairList& pairs, int capacity) {
  const std::size_t limit = std::min<std::size_t>(kPidArraySize, static_cast<std::size_t>(std::max(0, capacity)));
  if (pairs.size() > limit) return std::nullopt;
  PidArray array;
  for (std::size_t i = 0; i < pairs.size(); ++i) array.entries[i] = pairs.pairs()[i].input;
  array.count = static_cast<std::uint8_t>(pairs.size());
  return array;
}

MeasurementArrays buildPidArrays(const OutputProgramList& list, const ChannelLookup& channels,
                                 const MeasurementOptions& options) {
  MeasurementArrays result;
  for (const OutputEntry& entry : list.entries) {
    const psi::ChannelModel* model = channels ? channels(entry.input) : nullptr;
    if (model == nullptr || !model->ini().hasSection(entry.programNumber)) {
      result.missingPrograms.push_back(entry.programNumber + " on input " + std::to_string(entry.input + 1));
      continue;
    }
    const psi::ProgramRecord program = model->readProgram(entry.programNumber);
    const auto add = [&](std::uint16_t pid) { result.pairs.add(tagPid(entry.input, pid)); };
    // A PID beyond 13 bits reads as 0x1FFF already; only the stream's own bits are tagged.
    add(program.pcrPid);
    add(program.videoPid);
    add(program.otaPid);
    if (program.otaPid != psi::kNullPid) add(options.otaLinkagePid);
    for (const psi::AudioRecord& audio : program.audio)
      if (audio.selected) add(audio.pid);
    for (const psi::PesRecord& pes : program.pes)
      if (pes.selected) add(pes.pid);
  }
  auto array = inputArrayOf(result.pairs, options.pidCapacity);
  if (array) {
    result.input = *array;
  } else {
    result.refused = true;
    const std::string needed = std::to_string(result.pairs.size());
    const std::string room = std::to_string(std::min<int>(options.pidCapacity, static_cast<int>(kPidArraySize)));
    result.refusal = options.russian
                         ? "Выходной поток содержит " + needed + " PID, таблица PID модуля вмещает " + room +
                               ".\r\nУменьшите состав выходного потока."
                         : "The output stream carries " + needed + " PIDs, the module's PID table holds " + room +
                               ".\r\nReduce the output stream contents.";
  }
  return result;
}

}  // namespace orv::output
