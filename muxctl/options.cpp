/*
 * Turns muxctl's command line into an Options record and obtains the login password. parseOptions
 * builds a CLI11 app with six commands that share the same positional connection arguments. After
 * parsing, it checks what CLI11 does not: that --shift and --delay come together, the slot range,
 * and the comma-separated input lists, which go through parseInputList. obtainPassword tries a
 * password file, then MUXCTL_PASSWORD, then --password, then a prompt on /dev/tty without echo.
 * wipePasswordArguments overwrites the --password value in argv, so it belongs after parseOptions
 * has copied that value into Options.
 */
#include "muxctl/options.h"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "orv_version.h"
#include "platform/file_read.h"
#include "platform/secret.h"

namespace orv::muxctl {

// Accepts only single digits 1 to 8 separated by single commas. For example, "1,3,5" gives
// {1,3,5}, while "1,,3", "10", "3,3" and "" each give nullopt; the empty text fails because the
// list stays empty. Repeats are found by a linear scan of a list that holds at most eight entries.
std::optional<std::vector<int>> parseInputList(const std::string& text) {
  std::vector<int> list;
  // getline drops a trailing empty field, so "1,3," would otherwise split into {1,3}; this check
  // rejects it before splitting.
  if (!text.empty() && text.back() == ',') return std::nullopt;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    // The size check rejects multi-character items such as "10" or " 3", because whitespace is not
    // trimmed.
    if (item.empty() || item.size() > 1 || item[0] < '1' || item[0] > '8') return std::nullopt;
    const int n = item[0] - '0';
    for (int seen : list)
      if (seen == n) return std::nullopt;
    list.push_back(n);
  }
  if (list.empty()) return std::nullopt;
  return list;
}

// The exit codes, as docs/muxctl.md lists them.
constexpr std::string_view kExitCodeHelp =
    "\nExit codes:\n"
    "  0  done\n"
    "  1  scan: the scan stopped (a table that did not come, a failed input selection, --on-bad-sdt stop, no input)\n"
    "  2  bad command line, or no password; compose: a plan not in the format (an unknown key, named with its path)\n"
    "  3  no connection to the module (server, login, module record, bus) or the link was lost\n"
    "  4  interrupted (Ctrl+C or SIGTERM)\n"
    "  5  a file in the data root cannot be read, is damaged, or cannot be written (the message names it)\n"
    "  6  refused: the plan breaks a rule, places no program or names one that cannot be built, a question was\n"
    "     refused (no --yes), an empty output, or more PID pairs than the module's table holds\n"
    "  7  program: the module did not take the programming (an entry write, a refused control or table word,\n"
    "     the table block, never ready); verify: the module does not hold the archive\n"
    "  8  scan, compose, program: another run holds the data root (the message names its pid and program)\n";

// On --help or --version the text goes to `help` and `error` stays empty, so the caller tells a
// request for text from a failure by which string was set. The language and the bad-SDT policy are
// parsed into local strings and mapped to Options fields only after every check has passed.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error, std::string& help) {
  CLI::App app{"muxctl: Muxdesk's workflows without a window"};
  // With a positive count, CLI11 requires exactly that many commands, so exactly one of the six
  // below is parsed.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("muxctl ") + orv::kVersion);
  Options o;
  // The defaults "stop" and "en" hold when the option is absent. An empty inputs or skipSdt means
  // the option was not given.
  std::string inputs, skipSdt, onBadSdt = "stop", lang = "en";
  // The connection and the texts, the same for every command.
  auto common = [&](CLI::App* c) {
    // The four positionals are required in the order host, port, slot, user. Each command binds
    // them to the same Options fields, and only one command parses, so no field is written twice.
    c->add_option("host", o.host, "chassis server")->required();
    c->add_option("port", o.port, "server port")->required();
    c->add_option("slot", o.slot, "module slot")->required();
    c->add_option("user", o.user, "user name")->required();
    c->add_option("--password-file", o.passwordFile, "read the password from the first line of FILE");
    c->add_option("--password", o.password, "the password (prefer --password-file or MUXCTL_PASSWORD)");
    c->add_flag("--json", o.json, "print the result as JSON");
    c->add_option("--data", o.dataFolder, "data root (default: MUXDESK_HOME, as Muxdesk)");
    // IsMember turns any other value into a ParseError, so only "en" or "ru" reaches the mapping
    // at the end.
    c->add_option("--lang", lang, "language of texts: en or ru")->check(CLI::IsMember({"en", "ru"}));
  };
  CLI::App* scan = app.add_subcommand("scan", "scan the chosen ASI inputs and print the input programs tree");
  common(scan);
  scan->add_option("--inputs", inputs, "inputs to scan, e.g. 1,3,5 (default: those with a signal)");
  scan->add_option("--skip-sdt", skipSdt, "inputs scanned without their SDT, e.g. 2,4");
  scan->add_option("--on-bad-sdt", onBadSdt, "when an input's SDT is missing or damaged: continue or stop")
      ->check(CLI::IsMember({"continue", "stop"}));
  CLI::App* compose = app.add_subcommand(
      "compose", "compose the output from a plan file over the last scan, estimate its rate, build the tables and "
                 "write the archive; prints the preview of the tables");
  common(compose);
  compose->add_option("plan", o.planFile, "the plan (JSON) of the composition")->required();
  // The lower bound of 1 keeps the tick period from being zero, whereas --settle-ms may be 0.
  compose->add_option("--tick-ms", o.tickMs, "period of the rate estimate's ticks in ms (the module's is 816)")
      ->check(CLI::Range(1, 10000));
  compose->add_option("--settle-ms", o.settleMs, "pause before the first tick in ms (the module's is 1000)")
      ->check(CLI::Range(0, 10000));
  compose->add_flag("--yes", o.assumeYes,
                    "confirm what the window would ask to confirm (an oversized PMT, an overflow the estimate "
                    "recorded, the exclusion program chosen by default); without it they are refused");
  CLI::App* rate = app.add_subcommand("rate", "measure the rate of the module's working stream, one line per reading");
  common(rate);
  rate->add_option("--count", o.count, "number of readings; 0 reads until interrupted")->check(CLI::Range(0, 1000000));
  rate->add_option("--interval-ms", o.intervalMs, "pause between two readings in ms")->check(CLI::Range(1, 3600000));
  CLI::App* previous = app.add_subcommand(
      "previous", "print the programs the module was last programmed with (its table block read at login)");
  common(previous);
  // --program is registered on compose, not on the program command, even though it is added here.
  compose->add_flag("--program", o.programAfter, "program the module with the tables just written");
  CLI::App* program = app.add_subcommand(
      "program", "program the module with the last written output (its archive's OutputModel.json): PID remap "
                 "tables, control words and the table block; waits until the module has stored them");
  common(program);
  program->add_option("--archive", o.archive, "the archive folder to program (default: the newest one)");
  program->add_flag("--yes", o.assumeYes, "program without asking (required: there is no window to ask in)");
  program->add_option("--shift", o.shiftProgram,
                      "modules with a flash card: add delayed copies of this output program (its number, e.g. "
                      "0x0101), one per --delay");
  // Each --delay takes one value, and repeated --delay options all collect in shiftDelays, one
  // entry per time-shift channel.
  program->add_option("--delay", o.shiftDelays, "with --shift: a time-shift channel and its delay, C=HH:MM:SS (C 1 to 3)")
      ->expected(1)
      ->take_all();
  CLI::App* verify = app.add_subcommand(
      "verify", "read back what the module holds (its table block, and its PID remap table where the module "
                "answers register reads of it) and compare it with an archive; exit 0 only when they agree");
  common(verify);
  verify->add_option("--archive", o.archive, "the archive folder to compare with (default: the newest one)");
  // The top-level help carries every command's own, so that the manual page made from it (and a
  // reader of "muxctl --help") sees all the options.
  app.footer([&app] {
    std::string text = "\nCommands:\n";
    // The predicate returns true for every command, so none is left out of the footer.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
      text += "\n" + command->help();
    return text + std::string(kExitCodeHelp);
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    help = app.help();
    return std::nullopt;
  } catch (const CLI::CallForVersion& e) {
    help = std::string(e.what()) + "\n";
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return std::nullopt;
  }
  // Only compose and program are told apart here, with scan as the fallback. rate, previous and
  // verify overwrite the value after the slot check.
  o.command = compose->parsed() ? "compose" : program->parsed() ? "program" : "scan";
  // The two options must be given both or neither; for example, --shift 0x0101 without any --delay
  // is refused. Both exist only on the program command, so for every other command both are empty.
  if (o.shiftProgram.has_value() != !o.shiftDelays.empty()) {
    error = "--shift and --delay go together: the program to copy and at least one channel's delay";
    return std::nullopt;
  }
  // The session carries the slot in one byte: a larger number would quietly name another module.
  {
    unsigned long long slot = 0;
    // Limiting the slot to three characters keeps the value under 1000, so it cannot overflow.
    // Once a non-digit is seen, `digits` stays false and later characters are not added in. "007"
    // is accepted as 7.
    bool digits = !o.slot.empty() && o.slot.size() <= 3;
    for (char c : o.slot) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) slot = slot * 10 + static_cast<unsigned>(c - '0');
    }
    // For example, "0" and "256" fail the range check, and "12a" fails the digit check.
    if (!digits || slot < 1 || slot > 255) {
      error = "slot: expected a module slot 1 to 255, got " + o.slot;
      return std::nullopt;
    }
  }
  if (rate->parsed()) o.command = "rate";
  if (previous->parsed()) o.command = "previous";
  if (verify->parsed()) o.command = "verify";
  // --inputs exists only on scan. An empty value, whether absent or given as '', leaves o.inputs
  // as nullopt, which scan takes to mean the inputs that have a signal.
  if (!inputs.empty()) {
    o.inputs = parseInputList(inputs);
    if (!o.inputs) {
      error = "--inputs: expected input numbers 1 to 8 separated by commas, got " + inputs;
      return std::nullopt;
    }
  }
  if (!skipSdt.empty()) {
    auto list = parseInputList(skipSdt);
    if (!list) {
      error = "--skip-sdt: expected input numbers 1 to 8 separated by commas, got " + skipSdt;
      return std::nullopt;
    }
    // skipSdt has no unset state; an absent option is an empty vector.
    o.skipSdt = *list;
  }
  o.onBadSdt = onBadSdt == "continue" ? OnBadSdt::Continue : OnBadSdt::Stop;
  o.russian = lang == "ru";
  return o;
}

namespace {

// Opens the controlling terminal directly, so the prompt works even when stdin and stdout are
// redirected. With no terminal it fails with a message that points to the other two sources.
std::optional<std::string> promptWithoutEcho(std::string& error) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) {
    error = "no password: give --password-file FILE or MUXCTL_PASSWORD (there is no terminal to ask on)";
    return std::nullopt;
  }
  const int fd = ::fileno(tty);
  termios saved{};
  // If tcgetattr fails, the stream is not a terminal; the read still goes ahead, but echo is left
  // unchanged.
  const bool terminal = ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Only ECHO is cleared. Canonical mode stays on, so fgets returns when Enter is pressed.
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  // Unbuffered: the typed password never sits in the stream's own buffer.
  std::setvbuf(tty, nullptr, _IONBF, 0);
  std::fputs("Password: ", tty);
  std::fflush(tty);
  char line[512];
  const bool got = std::fgets(line, sizeof line, tty) != nullptr;
  // The saved settings are restored right after the read, before the result is checked, so echo
  // comes back even when nothing was read.
  if (terminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
  // The typed Enter was not echoed, so a newline is printed to move the cursor on.
  std::fputs("\n", tty);
  std::fclose(tty);
  if (!got) {
    error = "no password was entered";
    return std::nullopt;
  }
  // Once the line is in the string, the stack buffer is wiped, and then every trailing '\n' and
  // '\r' is stripped.
  std::string password(line);
  wipeSecret(line, sizeof line);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  return password;
}

}  // namespace

// Only the file's text before the first '\n' is used, and a trailing '\r' is dropped, for example
// from "pw\r\n" to "pw". An empty first line gives an empty password, not nullopt. If
// MUXCTL_PASSWORD is set at all, even to an empty value, it takes precedence over --password.
std::optional<std::string> obtainPassword(const Options& options, std::string& error) {
  if (options.passwordFile) {
    FileRead read = readRegularFile(*options.passwordFile, kSmallFileBound);
    // A read failure keeps readRegularFile's message and adds the option name in front of it.
    if (!read.ok()) {
      error = "--password-file: " + read.error;
      return std::nullopt;
    }
    const auto end = std::find(read.bytes.begin(), read.bytes.end(), std::uint8_t{'\n'});
    std::string password(read.bytes.begin(), end);
    // The raw file bytes are wiped once the first line has been copied out.
    wipeSecret(read.bytes.data(), read.bytes.size());
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
  }
  if (const char* env = std::getenv("MUXCTL_PASSWORD")) return std::string(env);
  if (options.password) return *options.password;
  return promptWithoutEcho(error);
}

// Each value is overwritten in place and keeps its length. For example, in "--password=abc" only
// the three bytes after '=' change. "--password-file" matches neither form, since it is not equal
// to the flag and does not begin with "--password=".
void wipePasswordArguments(int argc, char** argv) {
  constexpr std::string_view kFlag = "--password";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The bound check skips a trailing "--password" that has no value after it.
    if (arg == kFlag && i + 1 < argc) {
      wipeSecret(argv[i + 1], std::strlen(argv[i + 1]));
    } else if (arg.size() > kFlag.size() && arg.substr(0, kFlag.size() + 1) == "--password=") {
      wipeSecret(argv[i] + kFlag.size() + 1, arg.size() - kFlag.size() - 1);
    }
  }
}

}  // namespace orv::muxctl
