#pragma once
// Programming the remultiplexer with a built output: the PID remap arrays (entry by entry into the
// scrambler's 0x5200 table), the overflow-exclusion keys and the other control words, the arrays
// into flash on modules with measurement registers (the legacy tables on the others), the table
// block, then the wait until the module has stored it. Everything the operator sees goes through
// ProgrammingOperator (status line, progress bar, messages, the finish panel); every wait is a
// field of ProgrammingTiming, so tests run the three-minute case in milliseconds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/report.h"
#include "frame/session.h"
#include "output/archive.h"
#include "output/output_model.h"
#include "output/pid_array.h"
#include "output/table_block.h"
#include "output/time_shift.h"
#include "remux/remux_commands.h"

namespace orv::output {

// Catalogue messages of the programming.
namespace program_msg {
inline constexpr int kWriteOutputPids = 10;
inline constexpr int kDeviceFailureOrNoConnection = 28;
inline constexpr int kConnectionError = 32;
inline constexpr int kWritePsiTables = 48;
inline constexpr int kNoServiceForSettings = 49;
inline constexpr int kAcquireBus = 50;
inline constexpr int kRenewPsiTables = 51;
inline constexpr int kServerError = 52;
inline constexpr int kRenewalCompleted = 53;
inline constexpr int kRenewalDone = 54;
inline constexpr int kWritingFlash = 88;
inline constexpr int kPidsWritten = 89;
}  // namespace program_msg

inline constexpr std::string_view kWritingInputPids = "Запись вх.PID'ов";
inline constexpr std::string_view kWritingOutputPids = "Запись вых.PID'ов";
inline constexpr std::string_view kApplicationEnded = "Приложение завершено";
inline constexpr std::string_view kSettingsDoneContinue =
    "\r\n**Настройки завершены.Приложение продолжает функционирование**\r\n";
inline constexpr std::string_view kSettingsDoneFinish = "\r\n**Настройки завершены.Приложение завершено**\r\n";

// Module table numbers of the table-words write.
namespace module_table {
inline constexpr std::uint8_t kInputArray = 0;
inline constexpr std::uint8_t kOutputArray = 1;
inline constexpr std::uint8_t kExclusionKeys = 2;
inline constexpr std::uint8_t kRateAndCount = 3;
inline constexpr std::uint8_t kFirmware6Words = 4;
}  // namespace module_table

enum class FinishAnswer { Continue, Finish };

class ProgrammingOperator {
 public:
  virtual ~ProgrammingOperator() = default;
  // The window's close command, off for the whole programming.
  virtual void setCloseCommandEnabled(bool /*enabled*/) {}
  // Hide the message, input-tables, preview and output panels; disable scan and build; the
  // measurement button unavailable.
  virtual void enterProgramming() {}
  // The measurement button available again (after Continue).
  virtual void measurementAvailable() {}
  virtual void progress(int /*position*/, int /*maximum*/) {}
  // The Continue / Finish panel with its caption and text; blocks until answered.
  virtual FinishAnswer finishPanel(const std::string& caption, const std::string& text) = 0;
  virtual void closeMainWindow() {}
};

struct ProgrammingTiming {
  int busSettleMs = 1000;     // after taking the bus
  int beforeBlockMs = 500;    // after the flash writes, before the table block
  int statusPollMs = 500;     // between status reads while the module stores the block
  int statusPollLimit = 360;  // reads before "SERVER ERROR"
};

// What the programming needs to know about the module.
struct ProgrammingModule {
  std::uint8_t moduleNumber = 0;   // the bus take and release address
  int inputCount = 8;
  bool measurementRegisters = true;
  int firmwareVersion = 0;         // register 0x3801 bits 7..3
  int pidCapacity = 128;           // 48, 128 or 94
  std::uint16_t rateLimit = 0;     // kbit/s
  bool timeShift = false;          // the module has time-shift channels
};

struct ProgrammingRequest {
  const OutputModel* model = nullptr;
  const TableBlock* block = nullptr;       // the builder's block (PMT packets in the records)
  std::optional<std::uint16_t> exclusionKey;  // the operator's choice; none: the highest bitrate
  double recordedExcess = 0.0;             // Mbit/s
  bool russian = false;
  // The time-shift recording and delays (modules with time-shift channels); none: no delays
  // are written.
  const ShiftProgramming* shift = nullptr;
};

enum class ProgrammingOutcome {
  Ready,          // the module stored the block; the finish panel was answered
  NothingToWrite, // the output is empty; the finish panel was answered
  Refused,        // the PID arrays exceed the module's table; nothing was written
  BusFailed,      // the bus could not be taken
  EntryFailed,    // a PID entry write failed; the bus stays held
  BlockFailed,    // the table block write failed
  NotReady,       // the module did not report ready within the poll limit
  LinkLost,       // the link failed while waiting for the module
  WordsRefused    // the module stored the block, but refused a control-word or table-word write: its
                  // output is not the one built, so this is no success
};

struct ProgrammingResult {
  ProgrammingOutcome outcome = ProgrammingOutcome::NothingToWrite;
  bool endApplication = false;
  std::optional<FinishAnswer> answer;
  int statusPolls = 0;
  std::uint16_t selectedKey = kNoPid;
  std::uint16_t fallbackKey = kNoPid;
  ProgrammingArrays arrays;
  TableBlock block;  // as written
  std::optional<int> shiftDelaysWritten;  // the delay-table write's result, when it was made
  int wordsRefused = 0;  // control-word and table-word writes the module did not take
  OutputModel programmed;  // the model as programmed (with the delayed copies)
};

// The keys of the overflow exclusion: the selected one (the operator's, else that of the
// highest-bitrate program) and the fallback (the highest-bitrate program's, or the highest among
// the others when it is the selected one; the selected key itself when there is no other).
struct ExclusionKeys {
  std::uint16_t selected = kNoPid;
  std::uint16_t fallback = kNoPid;
};
ExclusionKeys exclusionKeys(const OutputModel& model, std::optional<std::uint16_t> chosen);

// The flash blocks of a capacity: (start, words) for every write into tables 0 and 1.
struct FlashBlock {
  unsigned start = 0;
  unsigned words = 0;
};
std::vector<FlashBlock> flashBlocks(int pidCapacity);

// The whole table block: the builder's block with the header and every record filled. Log lines
// for the stream entries that had no room go to `left`.
TableBlock programmedBlock(const OutputModel& model, const TableBlock& built, const TableBlockHeader& header,
                           std::vector<std::string>* left = nullptr);

ProgrammingResult programModule(const ProgrammingRequest& request, const ProgrammingModule& module, Session& session,
                                bool& busTaken, RemuxCommands& commands, Reporter& reporter,
                                ProgrammingOperator& port, const ProgrammingTiming& timing = {});

// The Continue of the finish panel: takes the bus again (link failure: message 32 and the main
// window closes) and logs the end of the settings. False when the bus was not taken.
bool continueAfterProgramming(const ProgrammingModule& module, Session& session, bool& busTaken, Reporter& reporter,
                              ProgrammingOperator& port);

// The writeTables step that programs the module with the archive just written: the exclusion key
// comes from the archive's output model file.
class ModuleProgramming final : public ProgrammingPort {
 public:
  ModuleProgramming(ProgrammingModule module, Session& session, bool& busTaken, RemuxCommands& commands,
                    Reporter& reporter, ProgrammingOperator& port, ProgrammingTiming timing = {})
      : module_(module), session_(session), busTaken_(busTaken), commands_(commands), reporter_(reporter),
        port_(port), timing_(timing) {}

  void setRecordedExcess(double excess) { recordedExcess_ = excess; }
  void setRussian(bool russian) { russian_ = russian; }
  // The window's time-shift state; its copies are added at each write.
  void setTimeShift(TimeShift* shift) { timeShift_ = shift; }
  bool programModule(const BuiltOutput& built, const std::filesystem::path& archiveFolder) override;
  std::optional<std::string> refusal(const BuiltOutput& built) override;
  const std::optional<ProgrammingResult>& last() const { return last_; }

 private:
  // The output as it is programmed: the built one with the delayed copies of `shift` added (the
  // built one alone when they cannot be, with the reason in `error`), and the recording.
  BuiltOutput withShiftCopies(const BuiltOutput& built, TimeShift* shift, ShiftProgramming& recording,
                              std::string& error) const;

  ProgrammingModule module_;
  Session& session_;
  bool& busTaken_;
  RemuxCommands& commands_;
  Reporter& reporter_;
  ProgrammingOperator& port_;
  ProgrammingTiming timing_;
  double recordedExcess_ = 0.0;
  bool russian_ = false;
  TimeShift* timeShift_ = nullptr;
  std::optional<ProgrammingResult> last_;
};

// "0x2100" -> 0x2100; nullopt for "EMPTY" or anything not a Hex4 text.
std::optional<std::uint16_t> parseExclusionKey(const std::string& text);

}  // namespace orv::output
