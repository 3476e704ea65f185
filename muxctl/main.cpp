// muxctl: Muxdesk's workflows from a terminal, on the same cores as the window and writing the
// same folders, files, registry entries and report log.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "frame/startup.h"
#include "frame/wait.h"
#include "muxctl/compose_command.h"
#include "muxctl/options.h"
#include "muxctl/rate_command.h"
#include "muxctl/program_command.h"
#include "muxctl/terminal.h"
#include "muxctl/verify_command.h"
#include "muxctl/tree_print.h"
#include "platform/data_root_lock.h"
#include "platform/secret.h"
#include "scan/input_activity.h"
#include "scan/scan_workflow.h"
#include "scan/station.h"

namespace {

// Raised by a signal; the scan's event pump clears it with exchange(false), so each signal aborts
// the scan once.
std::atomic<bool> interrupted{false};
// Set by a signal and never cleared: whatever ran is ended and the exit code says so.
std::atomic<bool> signalled{false};
// The link's closing flag, published before the handlers are installed; it is null until then,
// which the handler checks.
std::atomic<std::atomic<bool>*> linkClosing{nullptr};

// Only lock-free atomics are touched here. The link's closing flag ends the exchange in progress
// (login included) at its next look, within kClosingCheckMs, and refuses every later one.
void onInterrupt(int) {
  interrupted = true;
  signalled = true;
  if (auto* closing = linkClosing.load()) closing->store(true);
}

// The folder of the running executable, or the working folder when /proc/self/exe cannot be read.
std::filesystem::path programFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

// Defined after main in this same unnamed namespace.
int runCommand(const orv::muxctl::Options& opts, const orv::muxctl::ComposePlan& plan, orv::MuxdeskStation& station,
               orv::muxctl::Terminal& terminal, const orv::MuxdeskParameters& params,
               const std::filesystem::path& root, const std::function<void()>& wipePasswords);

bool contains(const std::vector<int>& list, int value) {
  for (int v : list)
    if (v == value) return true;
  return false;
}

}  // namespace

// Order matters: secrets are protected before parsing, argv is wiped right after parsing whether
// or not it succeeded, the plan is checked and the data root locked before any connection, and the
// signal handlers are in place before runCommand talks to the module.
int main(int argc, char** argv) {
  using namespace orv;
  using namespace orv::muxctl;

  // From here the process may hold a password (its arguments, the environment, a prompt).
  protectProcessSecrets();
  std::string error, help;
  auto options = parseOptions(argc, argv, error, help);
  wipePasswordArguments(argc, argv);
  if (!options) {
    // parseOptions signals a help request by giving no options and a non-empty help text; that
    // exits 0.
    if (!help.empty()) {
      std::fputs(help.c_str(), stdout);
      return kExitOk;
    }
    std::fprintf(stderr, "muxctl: %s\n", error.c_str());
    return kExitUsage;
  }
  auto password = obtainPassword(*options, error);
  if (!password) {
    std::fprintf(stderr, "muxctl: %s\n", error.c_str());
    return kExitUsage;
  }

  const UiLanguage language = options->russian ? UiLanguage::Russian : UiLanguage::English;
  const std::filesystem::path folder = programFolder();
  // --data-folder wins; otherwise the root derives from the program folder, passed with a trailing
  // slash.
  const std::filesystem::path root =
      options->dataFolder ? std::filesystem::path(*options->dataFolder) : dataRoot(Program::Muxdesk, folder.string() + "/");
  Terminal terminal(options->onBadSdt, ::isatty(2) == 1);
  // A plan that cannot be composed is refused before anything is sent to the chassis.
  ComposePlan plan;
  // Any non-zero result of the plan check becomes main's exit code.
  if (options->command == "compose")
    if (const int refused = readComposePlan(*options, terminal, plan)) return refused;
  // Scan, compose and program write the data root: one run at a time, before a byte is sent.
  DataRootLock rootLock;
  // Only these three commands take the lock, and rate, previous and verify run without it;
  // rootLock stays in scope for the rest of main, through the run.
  if (options->command == "scan" || options->command == "compose" || options->command == "program") {
    switch (rootLock.acquire(root, "muxctl " + options->command)) {
      case DataRootLock::Status::Taken: break;
      case DataRootLock::Status::Held:
        terminal.note("error: the data root " + root.string() + " is in use by " + rootLock.holder() +
                      "; try again when it has finished");
        return kExitDataRootBusy;
      case DataRootLock::Status::Failed: terminal.note("error: " + rootLock.error()); return kExitFiles;
    }
  }
  MuxdeskStation station(root, language, &terminal);
  station.reporter.setOperator(&terminal);
  // The log must be open before the first entry is written below.
  if (!station.log.openLog(root / "Table_PSI" / "Log")) {
    terminal.note("error: cannot write the report log under " + (root / "Table_PSI" / "Log").string());
    return kExitFiles;
  }
  // The log keeps the command line as the window's does: the password never, "***" in its place.
  CommandLine commandLine{{argv[0], options->host, options->port, options->slot, options->user, *password}};
  station.log.writeLog(startEntry("muxctl " + options->command, station.log.dateTime(station.log.now())));
  station.log.writeLog(commandLineEntry(commandLine));
  // Parameters come from the command line plus the service word read from the client ini beside
  // the program.
  MuxdeskParameters params =
      muxdeskParameters(commandLine, readServiceWord(locateClientIni(folder.string() + "/").path));

  // The closing flag is published before the handlers go in, so a signal can reach the link;
  // SIGPIPE is ignored so a closed pipe shows up as a write error instead of ending the process.
  linkClosing = &station.link.closingFlag();
  setWaitInterrupt(&signalled);
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  std::signal(SIGPIPE, SIG_IGN);
  // Wipes each copy of the password: the option, the obtained one, element 5 of the command line,
  // the parameters and the session's; runCommand calls it right after the login attempt.
  const auto wipePasswords = [&] {
    if (options->password) wipeSecret(*options->password);
    wipeSecret(*password);
    wipeSecret(commandLine.args[5]);
    wipeSecret(params.password);
    wipeSecret(station.muxSession.params.password);
  };
  const int code = runCommand(*options, plan, station, terminal, params, root, wipePasswords);
  // A signal overrides the command's own code, so any interrupted run exits with kExitAborted.
  if (signalled) {
    terminal.endProgress();
    terminal.note("interrupted");
    return kExitAborted;
  }
  return code;
}

namespace {

// Opens the station, wipes the passwords, reads the module facts and dispatches; any command not
// matched before the scan code is run as a scan.
int runCommand(const orv::muxctl::Options& opts, const orv::muxctl::ComposePlan& plan, orv::MuxdeskStation& station,
               orv::muxctl::Terminal& terminal, const orv::MuxdeskParameters& params,
               const std::filesystem::path& root, const std::function<void()>& wipePasswords) {
  using namespace orv;
  using namespace orv::muxctl;
  const auto* options = &opts;
  SessionParameters login{params.host, params.port, params.slot, params.user, params.password};
  const bool opened = station.open(login, terminal);
  // Logged in or not, the password has done its work: muxctl hands no block to a measuring program.
  wipeSecret(login.password);
  wipePasswords();
  if (!opened) {
    terminal.note("error: no connection to the module in slot " + options->slot + " of " + options->host + ":" +
                  options->port);
    return kExitConnection;
  }
  if (!station.readModuleFacts()) {
    terminal.note("error: the module in slot " + options->slot + " answers no unit list");
    return kExitConnection;
  }
  const RemuxModule& module = *station.module;
  if (options->command == "compose") {
    // Compose and program run with no event pump.
    setEventPump({});
    return runCompose(*options, plan, station, terminal, interrupted, root);
  }
  if (options->command == "rate") return runRate(*options, station, terminal, interrupted);
  if (options->command == "previous") return runPrevious(*options, station, terminal);
  if (options->command == "program") {
    setEventPump({});
    return runProgram(*options, station, terminal, root);
  }
  if (options->command == "verify") return runVerify(*options, station, terminal, root);

  RegistryInputs registry;
  resetInputRegistry(registry);
  InputActivity inputs(station.commands, station.reporter, station.state, &registry, module.inputCount,
                       module.registerModule);
  inputs.initInputs(true);
  // --inputs numbers are one-based; each input is chosen exactly when listed, polling then drops
  // those without signal, and bit n-1 of the mask tells what is left. E.g. --inputs 1,3 on four
  // inputs chooses 0 and 2, and if only bit 0 survives, input 3 is reported as left out.
  if (options->inputs) {
    for (int n : *options->inputs)
      if (n > inputs.inputCount()) {
        terminal.note("error: --inputs: the module has " + std::to_string(inputs.inputCount()) + " inputs, not " +
                      std::to_string(n));
        return kExitUsage;
      }
    for (int n = 0; n < inputs.inputCount(); ++n) inputs.onInputChosen(n, contains(*options->inputs, n + 1));
    inputs.pollInputs();
    for (int n : *options->inputs)
      if (!((inputs.chosenMask() >> (n - 1)) & 1)) terminal.note("input " + std::to_string(n) + " has no signal; left out");
  }
  // Without --inputs the choice is whatever initInputs(true) left.
  if (inputs.chosenMask() == 0) {
    terminal.note("error: no input to scan");
    return kExitScanStopped;
  }
  if (!options->skipSdt.empty()) {
    inputs.selectScanMode(ScanMode::ExcludeSdt);
    for (int n = 0; n < inputs.inputCount(); ++n) inputs.onSdtBoxChanged(n, contains(options->skipSdt, n + 1));
  }

  ScanModule scanModule;
  scanModule.moduleNumber = module.moduleNumber;
  scanModule.inputCount = module.inputCount;
  scanModule.registerMode = module.registerModule;
  scanModule.delivery = output::cableDeliveryFor(module.output);
  ScanWorkflow workflow(station.session, station.muxSession, station.commands, station.capture, inputs,
                        station.reporter, station.state, terminal, scanModule);
  // The pump turns an interrupt into abortScan and is cleared once startScan returns.
  setEventPump([&] {
    if (interrupted.exchange(false)) workflow.abortScan();
  });
  workflow.deleteTableFiles();
  const ScanWorkflow::Outcome outcome = workflow.startScan();
  setEventPump({});
  terminal.endProgress();

  switch (outcome) {
    case ScanWorkflow::Outcome::Completed:
      // A completed scan whose record could not be saved is a file failure, since a composition
      // cannot read that scan.
      if (!workflow.unsavedScanRecord().empty()) {
        terminal.note("error: cannot write " + workflow.unsavedScanRecord().string() +
                      "; no composition can read this scan");
        return kExitFiles;
      }
      std::fputs((options->json ? treeJson(workflow.tree(), station.state) : treeText(workflow.tree())).c_str(), stdout);
      break;
    case ScanWorkflow::Outcome::Aborted: terminal.note("the scan was interrupted"); return kExitAborted;
    case ScanWorkflow::Outcome::LinkLost: terminal.note("error: the link to the module was lost"); return kExitConnection;
    case ScanWorkflow::Outcome::NoActiveInput: terminal.note("error: no input to scan"); return kExitScanStopped;
    case ScanWorkflow::Outcome::Stopped: terminal.note("error: the scan stopped"); return kExitScanStopped;
  }
  return kExitOk;
}

}  // namespace
