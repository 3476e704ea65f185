/*
 * Scans the module's inputs one after another and turns what it finds into per-input table files
 * and an input programs tree. startScan clears the PID slots (register mode only), drops the
 * previous scan's state and record, prepares the folders, takes the bus and calls scanInput for
 * each input. scanInput captures the PAT, then the SDT through scanSdt unless the input is
 * excluded, then each PMT through scanPmts, and writes substitute SDT and NIT files where needed.
 * A Stop or Abort result ends the scan through stop(), while running to the end leads to
 * finishScan, which rebuilds the tree and saves the scan record. `screen_` is the state shared
 * with the window, and changed() hands it to the port after each group of edits.
 */
#include "scan/scan_workflow.h"

#include "scan/scan_record.h"

#include <algorithm>
#include <system_error>

#include "frame/wait.h"
#include "platform/sync_batch.h"
#include "psi/hex4.h"
#include "scan/input_tree.h"
#include "scan/substitute_tables.h"
#include "scan/table_files.h"

namespace orv {
namespace {

namespace msg {
// Numbers of texts in the reporter's message catalogue, passed to message() and reportMessage().
constexpr int kScanStream = 8;
constexpr int kStopScanning = 31;
constexpr int kConnectionError = 32;
constexpr int kTableScanning = 37;
constexpr int kWritePsiTables = 48;
constexpr int kAcquireBus = 50;
constexpr int kNoGoodSdt = 79;
constexpr int kScanCompleted = 80;
constexpr int kUserAbort = 87;
constexpr int kResetMeasureRegisters = 95;
constexpr int kScanningPat = 109;
constexpr int kScanningSdt = 110;
}  // namespace msg

// 0x1FFF is the MPEG-TS null PID; clearPidSlots writes it into every slot it resets.
constexpr std::uint16_t kNoPid = 0x1FFF;
// The progress range set before each table capture, with the progress put back to 0 for every
// table.
constexpr int kTableProgressMaximum = 10;
constexpr const char* kSdtErrorEntry = "Сканирование завершено.Ошибка таблицы SDT";
constexpr const char* kResetMeasuredSlotsStatus = "Reset meassured registers...";

}  // namespace

ScanWorkflow::ScanWorkflow(Session& session, MuxdeskSession& muxSession, RemuxCommands& commands,
                           TableCapture& capture, InputActivity& inputs, Reporter& reporter, psi::PsiState& state,
                           ScanPort& port, ScanModule module)
    : session_(session),
      muxSession_(muxSession),
      commands_(commands),
      capture_(capture),
      inputs_(inputs),
      reporter_(reporter),
      state_(state),
      port_(port),
      module_(module) {
  // Every later loop over `module_.inputCount` uses this narrowed count; deleteTableFiles alone
  // goes over all psi::kMaxInputs.
  module_.inputCount = scannedInputCount(module_.inputCount, module_.registerMode);
}

// The parent of input 0's folder; the scan record and the working-folder log line use it.
std::filesystem::path ScanWorkflow::scanBaseFolder() const { return capture_.inputFolder(0).parent_path(); }

void ScanWorkflow::deleteTableFiles() {
  // Every input folder of the module, chosen or not: files of an input left out of this scan
  // would otherwise come back as programs of the previous one.
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    for (const auto& file : scanResultFiles(capture_.inputFolder(n))) {
      std::error_code ec;
      // A file that cannot be removed is left in place and not reported.
      std::filesystem::remove(file, ec);
    }
    // The pin's channel model is replaced by an empty one, so nothing of the old files stays
    // loaded in memory.
    state_.pins[static_cast<std::size_t>(n)].channelModel = psi::ChannelModel{};
  }
}

bool ScanWorkflow::prepareScanFolders() {
  std::error_code ec;
  // Failures on the error and base folders are ignored; only an input folder that cannot be
  // created makes the result false.
  std::filesystem::create_directories(capture_.errorFolder(), ec);
  std::filesystem::create_directories(scanBaseFolder(), ec);
  bool ok = true;
  for (int n = 0; n < module_.inputCount; ++n) {
    auto& pin = state_.pins[static_cast<std::size_t>(n)];
    // Inactive pins keep whatever folder and channel model they had.
    if (!pin.active) continue;
    const auto folder = capture_.inputFolder(n);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) ok = false;
    pin.folder = folder;
    // In finishScan this reopens each active input's channel model from the files the scan has
    // just written.
    pin.channelModel = psi::openChannelModel(folder);
  }
  return ok;
}

void ScanWorkflow::clearStreamModels(bool scanRecordsToo) {
  inputs_.initInputs(false);
  // After the scan the per-input lists (rates, scrambled flags, status texts, the SDT-less flag)
  // stay: the tree is built from them.
  for (auto& pin : state_.pins) {
    // At the start of a scan (true) the whole per-pin scan state goes; at its end (false) only
    // streamInfo does.
    if (scanRecordsToo)
      pin.clearScanState();
    else
      pin.streamInfo.clear();
  }
  capture_.freeTables();
}

bool ScanWorkflow::clearPidSlots(int slots, int statusMessage) {
  port_.setProgressMax(slots);
  port_.setProgress(0);
  // A negative message number selects the fixed English status text instead of a catalogue text.
  if (statusMessage >= 0)
    reporter_.setStatus(reporter_.message(statusMessage));
  else
    reporter_.setStatus(kResetMeasuredSlotsStatus);
  for (int slot = 0; slot < slots; ++slot) {
    // Stops at the first slot whose write fails. With 128 slots and a failure at slot 5, the
    // progress bar stops at 5 of 128 and the caller stops the scan.
    if (commands_.writePidEntry(kNoPid, static_cast<unsigned>(slot), 0, 1, 1) != 0) return false;
    port_.advanceProgress(1);
  }
  return true;
}

bool ScanWorkflow::selectInput(int input) {
  // A module without the register interface has no input selection command, so selection counts as
  // done.
  if (!module_.registerMode) return true;
  commands_.setScanInput(static_cast<std::uint8_t>(input));
  return commands_.writeControlRegisters(0) == 0;
}

// A substitute table that cannot be written leaves the input without it; the log says so, as
// nothing else would.
void ScanWorkflow::writeSubstituteNit(int input) {
  auto& pin = state_.pins[static_cast<std::size_t>(input)];
  const SubstituteNitResult r = orv::writeSubstituteNit(pin, module_.delivery);
  if (r.status != SubstituteStatus::Written)
    reporter_.writeLog("\r\n!!!Не записана таблица NIT входа " + std::to_string(input + 1) + ": " + r.file.string());
}

void ScanWorkflow::writeSubstituteSdt(int input) {
  auto& pin = state_.pins[static_cast<std::size_t>(input)];
  const SubstituteSdtResult r = orv::writeSubstituteSdt(pin, reporter_.catalogue());
  if (r.status != SubstituteStatus::Written)
    reporter_.writeLog("\r\n!!!Не записана таблица SDT входа " + std::to_string(input + 1));
}

// Gives the scan menu and close command back and clears abortActive, so running() turns false and
// abortScan is ignored. The rate and build menus stay as startScan left them.
ScanWorkflow::Outcome ScanWorkflow::stop(Outcome outcome) {
  screen_.scanPanelVisible = false;
  screen_.scanMenuEnabled = true;
  screen_.closeCommandEnabled = true;
  screen_.abortActive = false;
  changed();
  return outcome;
}

ScanWorkflow::Outcome ScanWorkflow::startScan() {
  // 2. Preparation.
  userAborted_ = false;
  screen_.rateButton = RateButtonImage::Idle;
  screen_.scanMenuEnabled = false;
  screen_.rateMenuEnabled = false;
  screen_.buildMenuEnabled = false;
  screen_.statusPanelVisible = true;
  screen_.panel16Visible = false;
  changed();

  // Only register-mode modules whose firmware version is 3 or more clear the PID table slots here.
  // A failed write stops the scan before any state or file is touched.
  if (module_.registerMode && capture_.parameters().firmwareVersion >= 3) {
    if (!clearPidSlots(module_.pidTableSlots, msg::kResetMeasureRegisters)) return stop(Outcome::Stopped);
  }
  // The per-pin scan state is cleared before the active-input check, so even a NoActiveInput
  // outcome leaves it empty.
  clearStreamModels(true);
  if (inputs_.activeInputCount() == 0) return stop(Outcome::NoActiveInput);

  // 3. The record of the previous scan goes first: from here on its files are replaced.
  removeScanRecord(scanBaseFolder());
  prepareScanFolders();

  // 4.
  reporter_.setStatus("");
  // Refreshes every list box, including those of inputs at or above inputCount.
  for (int n = 0; n < psi::kMaxInputs; ++n) port_.tableListChanged(n);
  // abortScan sets this flag; it is reset before any capture so an earlier abort cannot end this
  // scan.
  reporter_.abortFlag() = false;
  port_.hideMessagePanel();
  screen_.scanPanelVisible = true;
  changed();

  if (!muxSession_.busTaken) {
    reporter_.setStatus(reporter_.message(msg::kAcquireBus));
    // The bus is taken at most once per session. A failed take, or a take that leaves busTaken
    // false, closes the main window and ends the scan with LinkLost.
    if (session_.takeBus(module_.moduleNumber, muxSession_.busTaken) != 0 || !muxSession_.busTaken) {
      reporter_.reportMessage(msg::kWritePsiTables, msg::kConnectionError, MessageKind::Error);
      port_.closeMainWindow();
      return stop(Outcome::LinkLost);
    }
  }
  // Only from here is abortScan honoured.
  screen_.abortActive = true;
  changed();
  // The measurement slots, once per scan. (The per-input records were emptied with the stream
  // models above.)
  if (module_.registerMode && !clearPidSlots(capture_.parameters().measurementSlots, -1)) return stop(Outcome::Stopped);
  // Silver marks inputs not yet scanned; scanInput turns each one Aqua as it begins.
  for (int n = 0; n < module_.inputCount; ++n) screen_.inputLabels[static_cast<std::size_t>(n)] = InputLabelColour::Silver;
  changed();

  // 5.
  for (int n = 0; n < module_.inputCount; ++n) {
    // An input's files reach the disk together when the input is done (or the scan stops),
    // rather than one channel-model save at a time.
    SyncBatch durable;
    const InputResult r = scanInput(n);
    if (r == InputResult::Abort) return stop(Outcome::Aborted);
    // A Stop that follows a user abort counts as Aborted, because captures may report the abort as
    // a plain failure.
    if (r == InputResult::Stop) return stop(userAborted_ ? Outcome::Aborted : Outcome::Stopped);
  }
  return finishScan();
}

ScanWorkflow::InputResult ScanWorkflow::scanInput(int input) {
  const auto n = static_cast<std::size_t>(input);
  auto& pin = state_.pins[n];
  // Tables of the previous input are released before the next input is selected.
  capture_.freeTables();
  if (!selectInput(input)) {
    // After a selection failure the scan commands are enabled again and the scan stops.
    port_.enableScanCommands();
    return InputResult::Stop;
  }
  // The list and SDT-less flag are reset even for an inactive input, so its list box shows empty.
  pin.tableList.clear();
  pin.sdtLess = false;
  port_.tableListChanged(input);
  if (!pin.active) return InputResult::Next;

  screen_.inputLabels[n] = InputLabelColour::Aqua;
  changed();
  port_.setProgress(0);
  port_.setProgressMax(kTableProgressMaximum);
  reporter_.setStatus(reporter_.message(msg::kScanningPat));

  // PAT.
  const TableFilter pat = patFilter();
  capture_.setTableName(tableName(pat));
  if (capture_.armTableFilter(pat) != 0) return InputResult::Stop;
  psi::DecodeResult patResult = capture_.captureTable(pat, input);
  port_.tableListChanged(input);
  // Any nonzero PAT code, an abort included, ends the scan as Stop here; startScan still turns it
  // into Aborted through userAborted_.
  if (patResult.code != 0) return InputResult::Stop;
  auto* patTable = std::get_if<psi::PAT_T*>(&patResult.table);
  if (patTable == nullptr || *patTable == nullptr) return InputResult::Stop;

  // SDT.
  if (inputs_.sdtExcluded(input)) {
    // An excluded input skips the SDT capture, and a substitute SDT is written once the PMTs are
    // done.
    pin.sdtLess = true;
  } else if (InputResult r = scanSdt(input); r != InputResult::Next) {
    return r;
  }

  // 7.
  reporter_.abortFlag() = false;
  // Reset so the substitute NIT is written once: in scanPmts for a program-0 entry, or at the end
  // of scanInput.
  pin.nitWritten = false;
  pin.pcrNotes.clear();

  // 8 and 9.
  if (InputResult r = scanPmts(input, **patTable); r != InputResult::Next) return r;
  capture_.freeTables();
  if (pin.sdtLess) writeSubstituteSdt(input);
  // Retries the NIT if no write has succeeded yet, because nitWritten is only set by a successful
  // write.
  if (!pin.nitWritten) writeSubstituteNit(input);
  pin.services.clear();
  port_.tableListChanged(input);
  return InputResult::Next;
}

ScanWorkflow::InputResult ScanWorkflow::scanSdt(int input) {
  auto& pin = state_.pins[static_cast<std::size_t>(input)];
  reporter_.setStatus(reporter_.message(msg::kScanningSdt));
  const TableFilter first = sdtFilter(0);
  capture_.setTableName(tableName(first));
  port_.setProgress(0);
  port_.setProgressMax(kTableProgressMaximum);
  if (capture_.armTableFilter(first) != 0) return InputResult::Stop;
  pin.sdtTableNames.clear();
  pin.sdtSectionCount = 0;
  pin.sdtTableNames.push_back(tableName(first));
  psi::DecodeResult r = capture_.captureTable(first, input);
  port_.tableListChanged(input);

  // An abort pressed during the capture ends the scan; it is no damaged SDT to ask about.
  if (r.code == capture_result::kAborted) return InputResult::Abort;
  if (r.code == capture_result::kNotFound) {
    if (pin.sdtLess) return InputResult::Next;
    // A missing SDT is logged and stops the scan, with "..." as the status.
    reporter_.writeLog(kSdtErrorEntry);
    reporter_.setStatus("...");
    return InputResult::Stop;
  }
  if (r.code != 0) {
    reporter_.setStatus(reporter_.message(msg::kStopScanning));
    const std::string caption = reporter_.message(msg::kTableScanning) + tableName(first);
    const std::string text = reporter_.message(msg::kNoGoodSdt);
    reporter_.writeLog("\r\n!!!" + text);
    // If the user confirms, the input carries on without an SDT and gets a substitute one.
    // Otherwise the scan stops.
    if (port_.askConfirm(caption, text)) {
      pin.sdtLess = true;
      return InputResult::Next;
    }
    reporter_.writeLog(kSdtErrorEntry);
    return InputResult::Stop;
  }

  auto* sdt = std::get_if<psi::SDT_T*>(&r.table);
  // With no SDT object to read, the input carries on and the section count stays 0.
  if (sdt == nullptr || *sdt == nullptr) return InputResult::Next;
  const int sectionNumber = (*sdt)->section_number;
  const int lastSection = (*sdt)->last_section_number;
  // sdtSectionCount holds last_section_number, not a count. For sections 0 to 2 it starts at 2 and
  // k runs 1..2; if section 2 fails it drops to 1.
  if (lastSection > sectionNumber) {
    pin.sdtSectionCount = lastSection;
    for (int k = sectionNumber + 1; k <= lastSection; ++k) {
      pin.multiSectionSdt = true;
      reporter_.setStatus(reporter_.message(msg::kScanningSdt));
      const TableFilter further = sdtFilter(static_cast<std::uint8_t>(k));
      capture_.setTableName(tableName(further));
      pin.sdtTableNames.push_back(tableName(further));
      port_.setProgress(0);
      port_.setProgressMax(kTableProgressMaximum);
      if (capture_.armTableFilter(further) != 0) return InputResult::Stop;
      psi::DecodeResult fr = capture_.captureTable(further, input);
      port_.tableListChanged(input);
      if (fr.code == capture_result::kAborted) return InputResult::Abort;
      // Only a failure to arm a filter stops the scan; a section that is not captured does not.
      if (fr.code != 0) --pin.sdtSectionCount;  // the scan goes on without that section
    }
  }
  // A further section that never came must not take the marker with it: the programs it would
  // have named are still in the PAT, and they get names of their own rather than being dropped.
  if (lastSection > 0) pin.multiSectionSdt = true;
  return InputResult::Next;
}

ScanWorkflow::InputResult ScanWorkflow::scanPmts(int input, psi::PAT_T& pat) {
  // Counts the PMTs captured so far and goes into each PMT filter's name.
  std::uint8_t sequence = 0;
  for (std::size_t i = 0; i < pat.entries.size();) {
    const auto entry = pat.entries[i];
    // A PAT entry for program 0 gives the network PID, not a PMT, so it only triggers the
    // substitute NIT.
    if (entry.program_number == 0) {
      if (!state_.pins[static_cast<std::size_t>(input)].nitWritten) writeSubstituteNit(input);
      ++i;
      continue;
    }
    const TableFilter f = pmtFilter(entry.PID, entry.program_number, pat.section_number, static_cast<std::uint8_t>(i),
                                    sequence);
    const std::string name = tableName(f);
    reporter_.setStatus(reporter_.message(msg::kTableScanning) + name);
    capture_.setTableName(name);
    if (capture_.armTableFilter(f) != 0) return InputResult::Stop;
    psi::DecodeResult r = capture_.captureTable(f, input);
    port_.tableListChanged(input);
    switch (r.code) {
      case 0:
        ++sequence;
        ++i;
        break;
      case capture_result::kPmtFailed:
      case psi::result::kServiceNotInSdt:
      case psi::result::kBadDescriptor:
      case psi::result::kNoSupportedStreams:
        // The index stays put after an erase, so the entry that moved into place i is tried next.
        // For [0, 101, 102] with 101 failing, 102 is tried at i = 1.
        pat.entries.erase(pat.entries.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      case capture_result::kAborted:
        return InputResult::Abort;
      default:
        return InputResult::Stop;
    }
  }
  return InputResult::Next;
}

ScanWorkflow::Outcome ScanWorkflow::finishScan() {
  // 7.1
  screen_.rateMenuEnabled = true;
  screen_.rateButton = RateButtonImage::Ready;
  changed();
  // 7.2
  clearStreamModels(false);
  // 7.3
  reporter_.writeLog("\r\n**Формирование таблиц.Рабочая директория при формировании**\r\n" +
                     scanBaseFolder().string() + "/\r\n");
  // Runs after the stream models are cleared and reopens the channel models that buildInputTree
  // reads.
  prepareScanFolders();
  // The composition is reset before tree_.clear() because its groups point into the tree.
  if (resetComposition_) resetComposition_();
  tree_.clear();
  port_.clearInputTree();
  for (int n = 0; n < module_.inputCount; ++n) {
    if (!state_.pins[static_cast<std::size_t>(n)].active) continue;
    // If selecting an input fails, the remaining inputs get no tree, but the scan still completes.
    if (!selectInput(n)) break;
    buildInputTree(n, state_, reporter_.catalogue(), tree_);
  }
  port_.inputTreeBuilt(tree_);
  unsavedScanRecord_.clear();
  // A failed save is only logged and recorded in unsavedScanRecord_; the outcome is still
  // Completed.
  if (!saveScanRecord(scanBaseFolder(), state_, module_.inputCount)) {
    unsavedScanRecord_ = scanBaseFolder() / kScanRecordFileName;
    reporter_.writeLog("\r\n!!!Cannot write " + unsavedScanRecord_.string() + "\r\n");
  }
  // 7.4
  port_.setProgress(0);
  screen_.abortActive = false;
  changed();
  reporter_.setStatus(reporter_.message(msg::kStopScanning));
  reporter_.reportMessage(msg::kScanStream, msg::kScanCompleted, MessageKind::Information);
  // 7.5
  screen_.closeCommandEnabled = true;
  screen_.scanMenuEnabled = true;
  screen_.buildMenuEnabled = true;
  screen_.buildMenuTag = 1;
  screen_.scanPanelVisible = false;
  changed();
  return Outcome::Completed;
}

void ScanWorkflow::abortScan() {
  // Outside a running scan this does nothing. Inside one it sets flags that the capture and
  // startScan read later.
  if (!screen_.abortActive) return;
  port_.setProgress(0);
  reporter_.abortFlag() = true;
  userAborted_ = true;
  screen_.abortActive = false;
  changed();
  reporter_.setStatus(reporter_.message(msg::kUserAbort));
}

}  // namespace orv
