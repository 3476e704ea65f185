/*
 * Collects the pairs of tagged input PID and output PID that the module's PID tables need, and
 * turns them into arrays bounded by the table size and the module's PID capacity. Pairs keep their
 * first-seen order, so index i of the input array and index i of the output array belong together.
 * The programming variant walks the output model and reports mapping conflicts as text. The
 * measurement variant walks the composition list through the channel files and fills only an input
 * array. Both refuse, with a Russian or English message, when the pairs exceed the limit.
 */
#include "output/pid_array.h"

#include <algorithm>

#include "output/build_tables.h"
#include "output/output_model.h"
#include "psi/hex4.h"

namespace orv::output {

PidPairList::Added PidPairList::add(std::uint16_t taggedInput, std::uint16_t output) {
  // Only the low 13 bits are the PID, so a null PID under any input tag is not a stream and is not
  // stored.
  if ((taggedInput & 0x1FFF) == psi::kNullPid) return Added::NoStream;
  // The search matches the whole tagged value, so one PID on two inputs gives two pairs.
  const auto known = std::find_if(pairs_.begin(), pairs_.end(), [&](const PidPair& p) { return p.input == taggedInput; });
  if (known == pairs_.end()) {
    pairs_.push_back({taggedInput, output});
    return Added::New;
  }
  // The first output for an input stays; a different later output is reported as Conflict but not
  // stored.
  return known->output == output ? Added::Repeat : Added::Conflict;
}

namespace {

std::string refusalText(std::size_t needed, int capacity, bool russian) {
  const std::string n = std::to_string(needed);
  // The room shown is the smaller of capacity and array size, the same limit the arrays apply.
  const std::string room = std::to_string(std::min<int>(capacity, static_cast<int>(kPidArraySize)));
  return russian ? "Выходной поток содержит " + n + " PID, таблица PID модуля вмещает " + room +
                       ".\r\nУменьшите состав выходного потока."
                 : "The output stream carries " + n + " PIDs, the module's PID table holds " + room +
                       ".\r\nReduce the output stream contents.";
}

}  // namespace

std::optional<PidArray> outputArrayOf(const PidPairList& pairs, int capacity) {
  // A negative capacity counts as 0, and then only an empty list fits.
  const std::size_t limit = std::min<std::size_t>(kPidArraySize, static_cast<std::size_t>(std::max(0, capacity)));
  if (pairs.size() > limit) return std::nullopt;
  PidArray array;
  // Entries are copied in pair order; entries past count stay as the PidArray was constructed.
  for (std::size_t i = 0; i < pairs.size(); ++i) array.entries[i] = pairs.pairs()[i].output;
  array.count = static_cast<std::uint8_t>(pairs.size());
  return array;
}

ProgrammingArrays buildPidArrays(const OutputModel& model, int pidCapacity, bool russian,
                                 const OutputProgram* recording) {
  ProgrammingArrays result;
  for (const OutputProgram& row : model.rows) {
    const auto add = [&](std::uint16_t pidIn, std::uint16_t pidOut, int input) {
      // tagPid folds the input into the key, so equal PIDs from different inputs are kept apart.
      const std::uint16_t key = tagPid(input, pidIn);
      if (result.pairs.add(key, static_cast<std::uint16_t>(pidOut & 0x1FFF)) == PidPairList::Added::Conflict) {
        std::uint16_t first = kEmptyPidEntry;
        // add stores at most one pair per key, so this loop finds the output that was kept.
        for (const PidPair& p : result.pairs.pairs())
          if (p.input == key) first = p.output;
        result.conflicts.push_back("\r\n!!!PID " + psi::hex4(pidIn) + " of input " + std::to_string(row.input + 1) +
                                   " (program " + psi::hex4(row.programNumber) + ") would leave on " +
                                   psi::hex4(pidOut) + "; it stays on " + psi::hex4(first));
      }
    };
    // The order of adding fixes the array order: PCR, video, OTA with its linkage PID, then user,
    // audio and PES streams, row after row.
    add(row.pcrPidIn, row.pcrPidOut, pcrInput(row));
    if (const OutputStream* v = row.video()) add(v->pidIn, v->pidOut, streamInput(row, *v));
    if (const OutputStream* ota = row.ota(); ota != nullptr && (ota->pidIn & 0x1FFF) != psi::kNullPid) {
      add(ota->pidIn, ota->pidOut, streamInput(row, *ota));
      // The linkage PID leaves unchanged, tagged with the row's input; a second OTA row on that
      // input repeats it without a conflict.
      add(model.otaLinkagePid, model.otaLinkagePid, row.input);
    }
    for (const OutputStream& s : row.streams)
      if (s.kind == StreamKind::User) add(s.pidIn, s.pidOut, streamInput(row, s));
    for (const OutputStream& s : row.streams)
      if (s.kind == StreamKind::Audio) add(s.pidIn, s.pidOut, streamInput(row, s));
    for (const OutputStream& s : row.streams)
      if (s.kind == StreamKind::Pes) add(s.pidIn, s.pidOut, streamInput(row, s));
  }
  // The time-shift recording, after all rows: its input PIDs on the recording tag, each with the
  // output PID the live program gives it. PCR, video, audio and PES only, on both sides alike.
  if (recording != nullptr) {
    // A tag of its own keeps recorded PIDs apart from those of every live input.
    const std::uint16_t t = static_cast<std::uint16_t>(kRecordingInput << kInputTagShift);
    const auto addRecorded = [&](std::uint16_t pidIn, std::uint16_t pidOut) {
      if ((pidIn & 0x1FFF) == psi::kNullPid) return;
      result.pairs.add(static_cast<std::uint16_t>(t | (pidIn & 0x1FFF)), static_cast<std::uint16_t>(pidOut & 0x1FFF));
    };
    addRecorded(recording->pcrPidIn, recording->pcrPidOut);
    if (const OutputStream* v = recording->video()) addRecorded(v->pidIn, v->pidOut);
    for (const OutputStream& s : recording->streams)
      if (s.kind == StreamKind::Audio) addRecorded(s.pidIn, s.pidOut);
    for (const OutputStream& s : recording->streams)
      if (s.kind == StreamKind::Pes) addRecorded(s.pidIn, s.pidOut);
  }
  auto input = inputArrayOf(result.pairs, pidCapacity);
  auto output = outputArrayOf(result.pairs, pidCapacity);
  // Both arrays apply the same limit to the same pairs, so they succeed or fail together. On
  // refusal, input and output keep their defaults.
  if (input && output) {
    result.input = *input;
    result.output = *output;
  } else {
    result.refused = true;
    result.refusal = refusalText(result.pairs.size(), pidCapacity, russian);
  }
  return result;
}

std::optional<std::string> pidTableRefusal(const OutputModel& model, int pidCapacity, bool russian,
                                           const OutputProgram* recording) {
  // Runs the full build and keeps only the verdict; any conflict texts are dropped.
  ProgrammingArrays arrays = buildPidArrays(model, pidCapacity, russian, recording);
  if (!arrays.refused) return std::nullopt;
  return std::move(arrays.refusal);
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
    // A missing lookup, a channel without a model, or a program absent from its channel file goes
    // into missingPrograms and adds no PID.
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
    // The linkage PID is added only when the program has an OTA PID, tagged with the entry's
    // input.
    if (program.otaPid != psi::kNullPid) add(options.otaLinkagePid);
    for (const psi::AudioRecord& audio : program.audio)
      if (audio.selected) add(audio.pid);
    for (const psi::PesRecord& pes : program.pes)
      if (pes.selected) add(pes.pid);
    // Streams the output keeps in the PMT and the remap that no class of the channel file records
    // (DSM-CC, 0x05, ...) go on air all the same: the verdict is about what goes on air.
    for (const OutputStream& kept : keptStreams(*model, entry.programNumber)) add(kept.pidIn);
  }
  // Only an input array is built here, bounded by options.pidCapacity.
  auto array = inputArrayOf(result.pairs, options.pidCapacity);
  if (array) {
    result.input = *array;
  } else {
    result.refused = true;
    const std::string needed = std::to_string(result.pairs.size());
    // The room shown follows the same rule as refusalText: the smaller of capacity and array size.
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
