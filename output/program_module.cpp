#include "output/program_module.h"

#include <algorithm>

#include "frame/link_frame.h"
#include "frame/wait.h"

namespace orv::output {
namespace {

// The table-4 words of firmware 6 and later start with these two bytes; the rest is 0.
constexpr std::uint16_t kFirmware6Word0 = 41 | (37 << 8);
constexpr std::uint8_t kPidEntryMode = 1;    // the remap tables at 0x5100 / 0x5200
constexpr std::uint8_t kScramblerTable = 0;  // the 0x5200 table: input and output side per entry
constexpr int kInputSide = 0;
constexpr int kOutputSide = 1;
constexpr unsigned kLegacyBlock = 12;

// Re-enables the close command on every way out.
class CloseCommandGuard {
 public:
  explicit CloseCommandGuard(ProgrammingOperator& port) : port_(port) { port_.setCloseCommandEnabled(false); }
  ~CloseCommandGuard() { port_.setCloseCommandEnabled(true); }
  CloseCommandGuard(const CloseCommandGuard&) = delete;
  CloseCommandGuard& operator=(const CloseCommandGuard&) = delete;

 private:
  ProgrammingOperator& port_;
};

// The entries of the output, then 8191 in every further entry of the module's table: what an
// earlier, longer programming left behind there would otherwise go on remapping its old PIDs,
// possibly onto an output PID that now carries another stream.
bool writeArray(const PidArray& array, int side, std::string_view status, int capacity, RemuxCommands& commands,
                Reporter& reporter, ProgrammingOperator& port) {
  reporter.setStatus(std::string(status));
  const unsigned end = std::max<unsigned>(array.count, static_cast<unsigned>(std::clamp(capacity, 0, static_cast<int>(kPidArraySize))));
  const int maximum = static_cast<int>(end) + 10;
  for (unsigned i = 0; i < end; ++i) {
    port.progress(static_cast<int>(i) + 1, maximum);
    const std::uint16_t entry = i < array.count ? array.entries[i] : kEmptyPidEntry;
    if (commands.writePidEntry(entry, i, side, kPidEntryMode, kScramblerTable) != 0) return false;
  }
  return true;
}

// 0 when written, 1 when the module did not take the words (the write reported why).
int writeWords(RemuxCommands& commands, std::uint8_t table, unsigned start, const PidArray& array, unsigned words) {
  return commands.writeTableWords(table, static_cast<std::uint8_t>(start),
                                  std::span<const std::uint16_t>(array.entries).subspan(start, words)) != 0;
}

}  // namespace

std::optional<std::uint16_t> parseExclusionKey(const std::string& text) {
  if (text.size() != 6 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

ExclusionKeys exclusionKeys(const OutputModel& model, std::optional<std::uint16_t> chosen) {
  ExclusionKeys keys;
  const auto top = model.highestBitrateRow();
  if (!top) return keys;
  keys.selected = chosen ? *chosen : exclusionKey(model.rows[*top]);
  std::optional<std::size_t> selectedRow;
  for (std::size_t r = 0; r < model.rows.size() && !selectedRow; ++r)
    if (exclusionKey(model.rows[r]) == keys.selected) selectedRow = r;
  std::optional<std::size_t> fallback = top;
  if (selectedRow && *selectedRow == *top) fallback = model.highestBitrateRow(*top);
  keys.fallback = fallback ? exclusionKey(model.rows[*fallback]) : keys.selected;
  return keys;
}

std::vector<FlashBlock> flashBlocks(int pidCapacity) {
  std::vector<FlashBlock> blocks;
  const unsigned n = static_cast<unsigned>(std::clamp(pidCapacity, 0, static_cast<int>(kPidArraySize)));
  // The last block of 16 stops at the capacity: the module's flash table has no index beyond it.
  for (unsigned start = 0; start < n; start += 16) blocks.push_back({start, std::min(16u, n - start)});
  if (n == 94) blocks.push_back({90, 4});
  return blocks;
}

TableBlock programmedBlock(const OutputModel& model, const TableBlock& built, const TableBlockHeader& header,
                           std::vector<std::string>* left) {
  TableBlock block = built;
  fillTableBlockHeader(block, model, header);
  for (std::size_t r = 0; r < model.rows.size() && r < TableBlock::kRecords; ++r) {
    auto lines = fillProgramRecord(block, r, model.rows[r]);
    if (left) left->insert(left->end(), lines.begin(), lines.end());
  }
  return block;
}

ProgrammingResult programModule(const ProgrammingRequest& request, const ProgrammingModule& module, Session& session,
                                bool& busTaken, RemuxCommands& commands, Reporter& reporter,
                                ProgrammingOperator& port, const ProgrammingTiming& timing) {
  using namespace program_msg;
  ProgrammingResult result;
  CloseCommandGuard closeGuard(port);
  const OutputModel empty;
  const OutputModel& model = request.model ? *request.model : empty;
  result.programmed = model;

  // 1. Nothing to write.
  if (model.rows.empty()) {
    result.outcome = ProgrammingOutcome::NothingToWrite;
    result.answer = port.finishPanel(reporter.message(kWritePsiTables), reporter.message(kNoServiceForSettings));
    if (*result.answer == FinishAnswer::Finish) {
      reporter.writeLog(kApplicationEnded);
      result.endApplication = true;
      port.closeMainWindow();
    }
    return result;
  }

  // The arrays first: an output the module's table cannot hold is refused before anything is sent.
  const bool shifting = module.timeShift && request.shift != nullptr;
  const OutputProgram* recording =
      shifting && request.shift->recording ? &*request.shift->recording : nullptr;
  result.arrays = buildPidArrays(model, module.pidCapacity, request.russian, recording);
  for (const std::string& line : result.arrays.conflicts) reporter.writeLog(line);
  if (result.arrays.refused) {
    reporter.reportMessage(reporter.message(kWriteOutputPids), result.arrays.refusal, MessageKind::Error);
    result.outcome = ProgrammingOutcome::Refused;
    return result;
  }

  // 2.
  port.enterProgramming();

  // 3. The data bus.
  if (!busTaken) {
    port.progress(15, 100);
    reporter.setStatus(reporter.message(kAcquireBus));
    const int status = session.takeBus(module.moduleNumber, busTaken);
    if (status == link_status::kTransportFailure) {
      reporter.reportMessage(kWritePsiTables, kConnectionError, MessageKind::Error);
      port.closeMainWindow();
      result.outcome = ProgrammingOutcome::BusFailed;
      result.endApplication = true;
      return result;
    }
    if (!busTaken) {
      // Another client holds the bus or the server refused it: writing without it would fail
      // half-way, so nothing is written.
      reporter.reportMessage(kWritePsiTables, kDeviceFailureOrNoConnection, MessageKind::Error);
      result.outcome = ProgrammingOutcome::BusFailed;
      return result;
    }
    pumpEvents();
    delay(timing.busSettleMs);
  }

  // 4. The PID entries, input side then output side; a failed entry ends the programming.
  reporter.setStatus(reporter.message(kWriteOutputPids));
  if (!writeArray(result.arrays.input, kInputSide, kWritingInputPids, module.pidCapacity, commands, reporter, port) ||
      !writeArray(result.arrays.output, kOutputSide, kWritingOutputPids, module.pidCapacity, commands, reporter, port)) {
    result.outcome = ProgrammingOutcome::EntryFailed;
    return result;
  }

  // 5. Exclusion keys.
  const ExclusionKeys keys = exclusionKeys(model, request.exclusionKey);
  result.selectedKey = keys.selected;
  result.fallbackKey = keys.fallback;

  // 6.
  // A refused word does not stop the programming (the rest is still written, as the module
  // expects), but the outcome can no longer be "ready".
  if (module.inputCount == 8)
    result.wordsRefused += commands.writeRegisterWord(remux_reg::kOutputRateLimit, module.rateLimit) != 0;

  // 7.
  TableBlockHeader header;
  header.rateLimit = module.rateLimit;
  header.recordedExcess = request.recordedExcess;
  std::vector<std::string> left;
  result.block = programmedBlock(model, request.block ? *request.block : TableBlock(), header, &left);
  for (const std::string& line : left) reporter.writeLog(line);

  // 8. Control words.
  const std::uint16_t keyWords[2] = {keys.selected, keys.fallback};
  result.wordsRefused += commands.writeTableWords(module_table::kExclusionKeys, 0,
                                                  std::span<const std::uint16_t>(keyWords, module.firmwareVersion >= 3 ? 2 : 1)) != 0;
  if (module.firmwareVersion >= 6) {
    const std::uint16_t words[2] = {kFirmware6Word0, 0};
    result.wordsRefused += commands.writeTableWords(module_table::kFirmware6Words, 0, words) != 0;
  }
  const std::uint16_t limit[1] = {module.rateLimit};
  result.wordsRefused += commands.writeTableWords(module_table::kRateAndCount, 0, limit) != 0;

  // 9. The arrays kept by the module.
  if (!module.measurementRegisters) {
    for (std::uint8_t table : {module_table::kInputArray, module_table::kOutputArray}) {
      const PidArray& array = table == module_table::kInputArray ? result.arrays.input : result.arrays.output;
      result.wordsRefused += writeWords(commands, table, 0, array, kLegacyBlock);
      result.wordsRefused += writeWords(commands, table, 11, array, kLegacyBlock);
    }
    const std::uint16_t count[1] = {static_cast<std::uint16_t>(model.rows.size())};
    result.wordsRefused += commands.writeTableWords(module_table::kRateAndCount, 0, count) != 0;
  } else {
    reporter.setStatus(reporter.message(kWritingFlash));
    for (const FlashBlock& b : flashBlocks(module.pidCapacity)) {
      result.wordsRefused += writeWords(commands, module_table::kInputArray, b.start, result.arrays.input, b.words);
      result.wordsRefused += writeWords(commands, module_table::kOutputArray, b.start, result.arrays.output, b.words);
    }
  }

  // 10. Time-shift channel delays; a failed write is reported by the command set and the
  // programming goes on.
  if (module.measurementRegisters && shifting) {
    result.shiftDelaysWritten = writeShiftDelays(commands, request.shift->delays);
  }

  // 11. The table block.
  reporter.setStatus(reporter.message(kPidsWritten));
  delay(timing.beforeBlockMs);
  reporter.setStatus(reporter.message(kWritePsiTables));
  const int written = commands.writeTableBlock(result.block.bytes());
  if (written != link_status::kSuccess && written != link_status::kAccepted) {
    reporter.reportMessage(kRenewPsiTables, kConnectionError, MessageKind::Error);
    result.outcome = ProgrammingOutcome::BlockFailed;
    result.endApplication = true;
    return result;
  }

  // 12. Release the bus and wait until the module has stored the block. A status that could not
  // be read proves nothing: it counts as still busy.
  reporter.setStatus(reporter.message(kWritePsiTables));
  session.releaseBus(module.moduleNumber, busTaken);
  busTaken = false;
  bool ready = false;
  for (int poll = 1; poll <= timing.statusPollLimit && !ready; ++poll) {
    delay(timing.statusPollMs);
    const StatusRead status = commands.readStatus();
    result.statusPolls = poll;
    reporter.setStatus(reporter.message(kRenewPsiTables));
    port.progress(poll, timing.statusPollLimit);
    if (status.status == link_status::kTransportFailure) {
      reporter.reportMessage(kRenewPsiTables, kConnectionError, MessageKind::Error);
      port.closeMainWindow();
      result.outcome = ProgrammingOutcome::LinkLost;
      result.endApplication = true;
      return result;
    }
    ready = status.status == link_status::kSuccess && !status.busy;
  }
  if (!ready) {
    reporter.reportMessage(kRenewPsiTables, kServerError, MessageKind::Error);
    result.outcome = ProgrammingOutcome::NotReady;
    return result;
  }

  if (result.wordsRefused > 0) {
    // Each refusal was reported as it came; the finish panel's "completed" would not be true.
    reporter.writeLog("\r\n!!!" + std::to_string(result.wordsRefused) + " word writes refused by the module\r\n");
    result.outcome = ProgrammingOutcome::WordsRefused;
    return result;
  }

  // 13.
  result.outcome = ProgrammingOutcome::Ready;
  reporter.setStatus(reporter.message(kRenewalCompleted));
  result.answer = port.finishPanel(reporter.message(kRenewPsiTables), reporter.message(kRenewalDone));
  if (*result.answer == FinishAnswer::Continue) {
    port.measurementAvailable();
  } else {
    reporter.writeLog(kApplicationEnded);
    result.endApplication = true;
  }
  return result;
}

bool continueAfterProgramming(const ProgrammingModule& module, Session& session, bool& busTaken, Reporter& reporter,
                              ProgrammingOperator& port) {
  using namespace program_msg;
  reporter.setStatus(reporter.message(kAcquireBus));
  const int status = session.takeBus(module.moduleNumber, busTaken);
  if (status == link_status::kTransportFailure) {
    reporter.reportMessage(kWritePsiTables, kConnectionError, MessageKind::Error);
    port.closeMainWindow();
    return false;
  }
  if (!busTaken) {
    reporter.reportMessage(kWritePsiTables, kDeviceFailureOrNoConnection, MessageKind::Error);
    return false;
  }
  reporter.writeLog(kSettingsDoneContinue);
  return true;
}

BuiltOutput ModuleProgramming::withShiftCopies(const BuiltOutput& builtIn, TimeShift* shift,
                                               ShiftProgramming& recording, std::string& error) const {
  BuiltOutput built;
  built.status = builtIn.status;
  built.model = builtIn.model;
  built.block = builtIn.block;
  if (!module_.timeShift || shift == nullptr) return built;
  if (!shift->buildShiftPrograms(built, &error)) {
    built.model = builtIn.model;  // the real programs alone
    built.block = builtIn.block;
  }
  recording = shift->programming();
  return built;
}

std::optional<std::string> ModuleProgramming::refusal(const BuiltOutput& builtIn) {
  // The copies are made on a copy of the time-shift state: asking changes nothing.
  std::optional<TimeShift> trial;
  if (timeShift_ != nullptr) trial = *timeShift_;
  ShiftProgramming shift;
  std::string error;
  const BuiltOutput built = withShiftCopies(builtIn, trial ? &*trial : nullptr, shift, error);
  const OutputProgram* recording = shift.recording ? &*shift.recording : nullptr;
  return pidTableRefusal(built.model, module_.pidCapacity, russian_, recording);
}

bool ModuleProgramming::programModule(const BuiltOutput& builtIn, const std::filesystem::path& archiveFolder) {
  // The delayed copies of the time-shift channels join the output just before it is programmed.
  ShiftProgramming shift;
  std::string error;
  const BuiltOutput built = withShiftCopies(builtIn, timeShift_, shift, error);
  if (!error.empty()) {
    reporter_.writeLog("\r\n!!!" + error + "\r\n");
    reporter_.reportMessage(reporter_.message(program_msg::kWritePsiTables), error, MessageKind::Error);
  }
  ProgrammingRequest request;
  request.model = &built.model;
  request.block = &built.block;
  if (module_.timeShift && timeShift_ != nullptr) request.shift = &shift;
  request.recordedExcess = recordedExcess_;
  request.russian = russian_;
  if (auto loaded = loadOutputModel(archiveFolder / std::string(kOutputModelFileName)))
    request.exclusionKey = parseExclusionKey(loaded->exclusionKey);
  last_ = output::programModule(request, module_, session_, busTaken_, commands_, reporter_, port_, timing_);
  return last_->endApplication;
}

}  // namespace orv::output
