// muxctl compose: the composition from a plan over the last scan, the estimate, the tables and
// the archive, on the same cores as the window's selection, preview and output panels.
#include "muxctl/compose_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "frame/wait.h"
#include "muxctl/program_command.h"
#include "muxctl/tree_print.h"
#include "output/archive.h"
#include "output/build_tables.h"
#include "output/composition.h"
#include "output/estimate.h"
#include "output/plan.h"
#include "psi/hex4.h"
#include "scan/scan_record.h"

namespace orv::muxctl {
namespace {

using output::BuildStatus;
using output::WriteStatus;

// Prefix that marks a problem entry in the report log; log() and problemText both test for it with
// rfind(..., 0) == 0.
constexpr std::string_view kProblemEntry = "\r\n!!!";

// A problem entry of the report log as one line for the terminal, without its marks.
std::string problemText(const std::string& entry) {
  // E.g. "\r\n!!!cannot read X" becomes "cannot read X"; any other entry passes to oneLine whole.
  return oneLine(entry.rfind(kProblemEntry, 0) == 0 ? entry.substr(kProblemEntry.size()) : entry);
}

// The terminal's side of the composition, the estimate and the table building: messages to
// stderr, questions answered by --yes.
class ComposeTerminal final : public output::CompositionPort, public output::EstimatePort, public output::TablesPort {
 public:
  // One object serves as all three ports, so runCompose reads saveFailed and refusedQuestion after
  // the calls that may set them; assumeYes_ fixes every confirm() answer for the whole run.
  ComposeTerminal(Terminal& terminal, Reporter& reporter, bool assumeYes, bool progress)
      : terminal_(terminal), reporter_(reporter), assumeYes_(assumeYes), progress_(progress) {}

  // CompositionPort
  void showMessage(const std::string& title, const std::string& text, MessageKind) override {
    // The message kind is ignored; every message becomes one note.
    terminal_.note(oneLine(title) + ": " + oneLine(text));
  }
  void channelModelNotSaved(int input, const std::filesystem::path& file) override {
    // `input` is zero-based here and printed one-based, so 0 prints "input 1".
    terminal_.note("error: input " + std::to_string(input + 1) + ": cannot save " + file.string());
    saveFailed = true;
  }
  // EstimatePort
  void setStatusPanel4(const std::string& text) override { terminal_.setStatus(text); }
  // TablesPort
  bool confirm(const std::string& caption, const std::string& text) override {
    // Without --yes every question is answered no and its caption kept for a later error; only the
    // last refused caption survives.
    terminal_.note(oneLine(caption) + ": " + oneLine(text) + (assumeYes_ ? " -> confirmed (--yes)" : " -> refused"));
    if (!assumeYes_) refusedQuestion = oneLine(caption);
    return assumeYes_;
  }
  void inform(const std::string& caption, const std::string& text) override {
    terminal_.note(oneLine(caption) + ": " + oneLine(text));
  }
  void status(const std::string& text) override { terminal_.setStatus(text); }
  // Problem entries of the report log (a file that cannot be read, a value that is not a PID)
  // are also said on the terminal: a script never sees the log.
  void log(const std::string& entry) override {
    reporter_.writeLog(entry);
    if (entry.rfind(kProblemEntry, 0) == 0) terminal_.note("warning: " + problemText(entry));
  }

  // Set by channelModelNotSaved; runCompose checks it after startFromScan and again after
  // applyPlan, then exits with kExitFiles.
  bool saveFailed = false;
  std::string refusedQuestion;

 private:
  Terminal& terminal_;
  Reporter& reporter_;
  bool assumeYes_;
  bool progress_;
};

// Binary mode keeps the bytes as they are; nullopt only when the file cannot be opened, and an
// empty file gives an empty string.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The output panel's values in the plan: {"ota_linkage_pid": "0x015C", "exclusion": {"input": 1,
// "program": "0x0101"}}; both optional.
using PanelChoice = ComposePlan;

// Accepts a JSON integer 0..0x1FFF, or a string "0x" or "0X" followed by one to four hex digits,
// so the string form may reach 0xFFFF; e.g. "0x015C" gives 1·256 + 5·16 + 12 = 348. Anything else,
// including "0x" alone or a fifth digit, is nullopt, and callers apply their own narrower limits.
std::optional<std::uint16_t> pidText(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    const auto n = v.get<long long>();
    if (n >= 0 && n <= 0x1FFF) return static_cast<std::uint16_t>(n);
    return std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  const std::string text = v.get<std::string>();
  if (text.size() < 3 || text.size() > 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    // Any character that is not a hex digit, such as a sign or a space, maps to -1 and refuses the
    // whole text.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

// Parses without exceptions, so bad JSON arrives as a discarded value. Keys are taken in the
// object's order and the first problem stops with `error` set; absent keys leave ComposePlan's
// defaults, with no exclusion.
std::optional<PanelChoice> parsePanel(const std::string& text, std::string& error) {
  PanelChoice choice;
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "the plan's \"output\" is not an object";
    return std::nullopt;
  }
  for (const auto& [key, value] : j.items()) {
    if (key == "ota_linkage_pid") {
      const auto pid = pidText(value);
      // pidText allows 0x1FFF, but this field stops at 0x1FFE, so "0x1FFF" is refused here.
      if (!pid || *pid > 0x1FFE) {
        error = "output.ota_linkage_pid: expected a PID 0x0000..0x1FFE";
        return std::nullopt;
      }
      choice.panel.otaLinkagePid = *pid;
    } else if (key == "exclusion") {
      // Unknown inner keys are checked before the shape, so {"input": 1, "x": 2} reports
      // output.exclusion.x rather than the missing program; a non-object goes straight to the
      // shape error.
      if (value.is_object())
        for (const auto& [inner, unused] : value.items()) {
          (void)unused;
          if (inner != "input" && inner != "program") {
            error = "unknown key output.exclusion." + inner;
            return std::nullopt;
          }
        }
      if (!value.is_object() || !value.contains("input") || !value["input"].is_number_integer() ||
          !value.contains("program")) {
        error = "output.exclusion: expected {\"input\": 1..8, \"program\": \"0x....\"}";
        return std::nullopt;
      }
      const auto input = value["input"].get<long long>();
      const auto program = pidText(value["program"]);
      if (input < 1 || input > 8 || !program) {
        error = "output.exclusion: expected {\"input\": 1..8, \"program\": \"0x....\"}";
        return std::nullopt;
      }
      // Stored one-based; runCompose subtracts 1 when it matches the rows' inputs.
      choice.exclusion = std::pair{static_cast<int>(input), *program};
    } else {
      error = "unknown key output." + key;
      return std::nullopt;
    }
  }
  return choice;
}

// Rounded to three places, e.g. 12.3456 prints "12.346".
std::string threeDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

// Checks run in order: read, plan format, output panel, placement, then --yes. The first failure
// returns its code after a note, and `out` is written only when every check has passed.
int readComposePlan(const Options& options, Terminal& terminal, ComposePlan& out) {
  const auto planText = readFile(options.planFile);
  if (!planText) {
    terminal.note("error: cannot read the plan " + options.planFile);
    return kExitUsage;
  }
  std::string error;
  const auto plan = output::parsePlan(*planText, error);
  if (!plan) {
    terminal.note("error: " + options.planFile + ": " + error);
    return kExitUsage;
  }
  auto panel = parsePanel(plan->outputPanel, error);
  if (!panel) {
    terminal.note("error: " + options.planFile + ": " + error);
    return kExitUsage;
  }
  // Each group is a list of optional slots; the plan places a program when any slot of any group
  // holds one.
  const bool placesProgram = std::any_of(plan->groups.begin(), plan->groups.end(), [](const auto& slots) {
    return std::any_of(slots.begin(), slots.end(), [](const auto& slot) { return slot.has_value(); });
  });
  if (!placesProgram) {
    terminal.note("error: the plan places no program: there is no output to compose");
    return kExitRefused;
  }
  // Writing the tables always asks to confirm that the module's settings will change; without
  // --yes that answer is no, so nothing is started that would end there.
  if (!options.assumeYes) {
    terminal.note("error: compose writes the tables only when their confirmation is given: add --yes");
    return kExitRefused;
  }
  // The panel's fields move in first, and its default plan is then replaced by the parsed one.
  out = std::move(*panel);
  out.plan = *plan;
  return kExitOk;
}

// Runs the window's steps in order: load the last scan, compose from it, apply the plan, tick the
// estimate until tables may be built, build them, set main audio and the exclusion, write the
// tables, then program or print. Each failing step returns its exit code at once, after a note.
int runCompose(const Options& options, const ComposePlan& composePlan, MuxdeskStation& station, Terminal& terminal,
               std::atomic<bool>& interrupted, const std::filesystem::path& root) {
  const RemuxModule& module = *station.module;
  const MessageCatalogue& catalogue = station.reporter.catalogue();
  const output::CompositionPlan* const plan = &composePlan.plan;
  const ComposePlan* const panel = &composePlan;

  // The last scan, as its record and files left it.
  psi::TreeModel inputTree;
  // The scan's input folders share one parent, taken from input 0's folder.
  const auto base = station.capture.inputFolder(0).parent_path();
  const LoadedScan scan = loadScannedInputs(base, module.inputCount, station.state, catalogue, inputTree);
  if (!scan.ok) {
    terminal.note("error: " + scan.error);
    return kExitFiles;
  }

  const output::Capacity capacity =
      output::capacityFor(module.capacityCode, station.commands.softwareVersion(), module.scrambling);
  if (!capacity.offersGroups()) {
    terminal.note("error: the module's program capacity code " + std::to_string(module.capacityCode) +
                  " offers no group");
    return kExitRefused;
  }
  ComposeTerminal port(terminal, station.reporter, options.assumeYes, ::isatty(2) == 1);
  output::EstimateModule estimateModule;
  estimateModule.softwareVersion = station.commands.softwareVersion();
  estimateModule.rateLimit = module.rateLimit;
  estimateModule.pidCapacity = capacity.pidCapacity;
  estimateModule.otaLinkagePid = panel->panel.otaLinkagePid;
  output::EstimateTiming timing;
  timing.settleMs = options.settleMs;
  timing.tickPeriodMs = options.tickMs;
  // The estimate, its adapter for the composition and the composition all report through the same
  // `port`.
  output::BitrateEstimate estimate(station.commands, station.reporter, port, estimateModule, timing);
  output::EstimateOfComposition estimateControl(estimate);
  output::Composition composition(station.state, inputTree, catalogue, port, estimateControl);
  composition.setCapacity(capacity);
  composition.startFromScan();
  if (port.saveFailed) return kExitFiles;

  const output::PlanResult applied = output::applyPlan(*plan, composition);
  if (!applied.applied) {
    terminal.note("error: the plan was refused: " + oneLine(applied.refusal));
    return kExitRefused;
  }
  if (port.saveFailed) return kExitFiles;
  const output::OutputProgramList& list = composition.outputList();
  terminal.note("composed " + std::to_string(list.size()) + " programs (at most " +
                std::to_string(capacity.permitted) + ")");

  // The estimate: the module counts the output's packets; tables may be built after its
  // eleventh tick.
  estimate.setOutput(&list, [&station](int input) -> const psi::ChannelModel* {
    if (input < 0 || input >= psi::kMaxInputs) return nullptr;
    const auto& pin = station.state.pins[static_cast<std::size_t>(input)];
    return pin.active ? &pin.channelModel : nullptr;
  });
  estimate.startEstimate();
  if (!estimate.running()) {
    // An output the module's PID table cannot hold is a refusal of the composition, not a
    // failure of the module.
    if (estimate.lastArrays().refused) {
      terminal.note("error: the composition is refused: " + oneLine(estimate.lastArrays().refusal));
      return kExitRefused;
    }
    terminal.note("error: the estimate did not start");
    return kExitConnection;
  }
  nlohmann::json ticks = nlohmann::json::array();
  // Formatted once with two decimals, e.g. 38 prints "38.00".
  char limit[32];
  std::snprintf(limit, sizeof limit, "%.2f", static_cast<double>(module.rateLimit));
  // At most 60 ticks, stopping as soon as the screen enables building tables; each tick first
  // waits tickMs and then checks for an interrupt, so an interrupt is seen after that tick's wait.
  for (int tick = 1; tick <= 60 && !estimate.screen().buildTablesActive; ++tick) {
    delay(options.tickMs);
    if (interrupted) {
      estimate.stopEstimate(output::BitrateEstimate::kUserAbort);
      terminal.note("the estimate was interrupted");
      return kExitAborted;
    }
    estimate.onEstimateTick();
    const auto& screen = estimate.screen();
    terminal.note("tick " + std::to_string(tick) + ": peak " + threeDecimals(estimate.peakRate()) + " Mbit/s, limit " +
                  limit + " Mbit/s, " + oneLine(screen.verdict) + ", largest excess " + screen.recordedExcess +
                  " MBit");
    // overflow is true when that tick's verdict is coloured red.
    ticks.push_back({{"tick", tick}, {"peak", estimate.peakRate()}, {"overflow", screen.verdictColour == output::VerdictColour::Red}});
  }
  // Sixty ticks without the build-tables state end the run as a connection failure.
  if (!estimate.screen().buildTablesActive) {
    estimate.stopEstimate(output::BitrateEstimate::kUserAbort);
    terminal.note("error: the estimate gave no result");
    return kExitConnection;
  }

  // Build tables (the estimate stops there, as the window's does).
  output::BuildRequest request;
  // The request says the estimate is done and not running because the estimate is stopped just
  // below, before buildTables; the excess is read before that stop.
  request.list = &list;
  request.state = &station.state;
  request.slot = module.moduleNumber;
  request.measurementRegisters = module.registerModule;
  request.estimateDone = true;
  request.estimateRunning = false;
  request.recordedExcess = estimate.recordedExcess();
  request.pidCapacity = capacity.pidCapacity;
  request.panel = panel->panel;
  estimate.stopEstimate(output::BitrateEstimate::kUserAbort);
  output::BuiltOutput built = output::buildTables(request, port, catalogue);
  // The window leaves out a program whose stored tables cannot be read and goes on; a plan names
  // its programs, so one that cannot be built refuses the plan rather than shrink the output.
  if (!built.dropped.empty()) {
    for (const std::string& dropped : built.dropped) terminal.note("error: " + problemText(dropped));
    terminal.note("error: the plan was refused: " + std::to_string(built.dropped.size()) +
                  " of its programs cannot be built");
    return kExitRefused;
  }
  // An overflow cancelled at its question or a full PID table is a refusal; any other unbuilt
  // status counts as a file failure.
  if (built.status != BuildStatus::Built) {
    terminal.note("error: the tables were not built" +
                  (port.refusedQuestion.empty() ? std::string() : ": refused \"" + port.refusedQuestion + "\""));
    return built.status == BuildStatus::OverflowCancelled || built.status == BuildStatus::PidTableFull ? kExitRefused
                                                                                                      : kExitFiles;
  }

  // The main audio language of each planned program.
  for (const auto& group : plan->groups)
    for (const auto& slot : group) {
      // Plan inputs are one-based and row inputs zero-based, so a slot for input 3 matches rows
      // with input 2. The first audio whose language text starts with the plan's text is selected,
      // e.g. "de" matches any language beginning with "de"; the row search ends once a selection
      // succeeds. A matching row without such audio refuses the plan, while a slot that matches no
      // row is passed over.
      if (!slot || !slot->mainAudioLanguage) continue;
      bool done = false;
      for (std::size_t row = 0; row < built.model.rows.size() && !done; ++row) {
        const auto& program = built.model.rows[row];
        if (program.input != slot->input - 1 || program.inputProgramNumber != slot->programNumber) continue;
        const auto languages = program.audioLanguages();
        for (std::size_t k = 0; k < languages.size(); ++k)
          if (languages[k].rfind(*slot->mainAudioLanguage, 0) == 0) {
            done = output::selectMainAudio(built, row, k);
            break;
          }
        if (!done) {
          terminal.note("error: program " + psi::hex4(slot->programNumber) + " of input " +
                        std::to_string(slot->input) + " has no audio in \"" + *slot->mainAudioLanguage + "\"");
          return kExitRefused;
        }
      }
    }

  // The exclusion program: the plan's, else the table writer chooses the default and says so.
  std::string exclusion{output::kNoExclusionKey};
  // With no exclusion in the plan the key stays kNoExclusionKey and writeTables picks the default;
  // otherwise the last row matching input and program number sets the key, and no match refuses
  // the plan.
  if (panel->exclusion) {
    for (const auto& program : built.model.rows)
      if (program.input == panel->exclusion->first - 1 && program.inputProgramNumber == panel->exclusion->second)
        exclusion = psi::hex4(output::exclusionKey(program));
    if (exclusion == output::kNoExclusionKey) {
      terminal.note("error: output.exclusion names no program of the output");
      return kExitRefused;
    }
  }
  output::WriteRequest write;
  write.tablePsi = root / "Table_PSI";
  write.state = &station.state;
  write.exclusionKey = exclusion;
  output::NoProgramming programming;
  const output::WriteResult written = output::writeTables(built, write, port, catalogue, programming);
  // Only Written goes on; the folder and file failures list each failure before exiting.
  switch (written.status) {
    case WriteStatus::Written: break;
    case WriteStatus::Cancelled: terminal.note("error: writing the tables was refused (give --yes to confirm)"); return kExitRefused;
    case WriteStatus::NothingToWrite: terminal.note("error: nothing to write"); return kExitRefused;
    case WriteStatus::Refused: terminal.note("error: the module cannot be programmed with this output"); return kExitRefused;
    case WriteStatus::FolderFailed:
    case WriteStatus::FileFailed:
      for (const auto& f : written.failures) terminal.note("error: " + f);
      return kExitFiles;
  }
  // Ends the progress display before anything is printed below.
  terminal.endProgress();
  // With --program-after the preview goes to stderr, leaving stdout to programBuilt, whose code
  // becomes the run's exit code.
  if (options.programAfter) {
    std::fputs(treeText(built.preview).c_str(), stderr);
    return programBuilt(options, station, terminal, built, written.exclusionKey, estimate.recordedExcess(),
                        written.archive, nullptr, root);
  }
  // The JSON report carries the archive path, the exclusion key, the program count, every tick's
  // record, the recorded excess and the preview tree.
  if (options.json) {
    nlohmann::json out;
    out["archive"] = written.archive.string();
    out["exclusion_key"] = written.exclusionKey;
    out["programs"] = list.size();
    out["ticks"] = ticks;
    out["recorded_excess"] = estimate.recordedExcess();
    out["preview"] = nlohmann::json::parse(treeJson(built.preview, station.state), nullptr, false);
    std::fputs((out.dump(2) + "\n").c_str(), stdout);
  } else {
    std::fputs(treeText(built.preview).c_str(), stdout);
    std::fputs(("archive: " + written.archive.string() + "\n").c_str(), stdout);
  }
  return kExitOk;
}

}  // namespace orv::muxctl
