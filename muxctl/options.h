#pragma once
// muxctl's command line: the command, the connection, and the choices the window would ask for.
#include <optional>
#include <string>
#include <vector>

namespace orv::muxctl {

// Exit codes: what a script can tell apart.
inline constexpr int kExitOk = 0;
inline constexpr int kExitScanStopped = 1;   // the scan stopped on a table or the operator's answer
inline constexpr int kExitUsage = 2;         // bad command line, no password
inline constexpr int kExitConnection = 3;    // server, login, module or bus
inline constexpr int kExitAborted = 4;       // interrupted (Ctrl+C)
inline constexpr int kExitFiles = 5;         // the data folders cannot be made, a file cannot be written
inline constexpr int kExitRefused = 6;       // the plan breaks a composition rule, or a question was refused
inline constexpr int kExitProgramming = 7;   // the module did not take the programming, or verify: it does not
                                             // hold the archive
inline constexpr int kExitDataRootBusy = 8;  // another run writes the data root (its lock file is held)

enum class OnBadSdt { Continue, Stop };

struct Options {
  std::string command;  // "scan", "compose", "program", "verify", "rate" or "previous"
  std::string host, port, slot, user;
  std::optional<std::string> password;      // --password: accepted for scripts, never logged
  std::optional<std::string> passwordFile;  // --password-file
  std::optional<std::vector<int>> inputs;   // --inputs 1,3,5 (1-based); default: those with a signal
  std::vector<int> skipSdt;                 // --skip-sdt 2,4
  OnBadSdt onBadSdt = OnBadSdt::Stop;
  bool json = false;
  std::optional<std::string> dataFolder;    // --data DIR
  bool russian = false;                     // --lang ru
  // compose
  std::string planFile;
  int tickMs = 816;                         // --tick-ms: the estimate's period
  int settleMs = 1000;                      // --settle-ms: the pause before its first tick
  bool assumeYes = false;                   // --yes: confirm what the window asks to confirm
  // rate
  int count = 10;                           // --count: readings (0: until interrupted)
  int intervalMs = 1000;                    // --interval-ms: between two readings
  bool programAfter = false;                // compose --program: program the module after writing
  // program
  std::optional<std::string> archive;       // --archive DIR (default: the newest archive folder)
  std::optional<std::string> shiftProgram;  // --shift PROGRAM: the output program the time-shift channels copy
  std::vector<std::string> shiftDelays;     // --delay C=HH:MM:SS, one per time-shift channel (1..3)
};

// Parses argv; on failure returns nullopt and sets `error` (or `help` for --help).
std::optional<Options> parseOptions(int argc, char** argv, std::string& error, std::string& help);

// "1,3,5" -> {1,3,5}; each between 1 and 8, no repeats. nullopt on anything else.
std::optional<std::vector<int>> parseInputList(const std::string& text);

// The password from, in this order: --password-file, the environment (MUXCTL_PASSWORD), the
// command line, a prompt on the terminal without echo. nullopt when none can be had.
std::optional<std::string> obtainPassword(const Options& options, std::string& error);
// Overwrites the value of --password PW / --password=PW in the process's own arguments once they
// have been parsed, so that neither its memory nor the process list keeps it.
void wipePasswordArguments(int argc, char** argv);

}  // namespace orv::muxctl
