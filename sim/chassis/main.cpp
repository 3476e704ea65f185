// chassis-sim: the simulated chassis server that Muxdesk and Setbench talk to.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "orv_version.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/chassis_config.h"
#include "sim/chassis/control_channel.h"
#include "sim/chassis/playout_sink.h"
#include "sim/chassis/server.h"
#include "sim/chassis/setbench_units.h"

namespace {

// Set while server.run() is active so the signal handler can reach the server, and cleared as soon
// as run returns.
orv::sim::Server* runningServer = nullptr;

// SIGINT and SIGTERM only make server.run() return; the rest of the shutdown happens in main.
void onSignal(int) {
  if (runningServer) runningServer->stop();
}

// Prints the message on standard error with the program prefix and returns the exit code. The
// default of 2 is used for argument and configuration errors; callers pass 1 for a listen or pipe
// failure.
int fail(const std::string& message, int code = 2) {
  std::fprintf(stderr, "chassis-sim: %s\n", message.c_str());
  return code;
}

bool parseListen(const std::string& text, std::string& host, std::uint16_t& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  // Capping the length at five digits keeps std::stol from throwing on overlong input.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const long value = std::stol(digits);
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"chassis-sim: a simulated chassis server with remultiplexer modules, for tests and demos.\n"
               "CMD below is a command code (0x83, 131 or NCMD_MODULE_CMD) or \"any\"; counts are per connection."};
  std::string listen = "127.0.0.1:7000";
  std::string configPath, tracePath, stateDir, control;
  std::string storeMs, storeStatus;
  orv::sim::PlayoutSinkOptions output;
  // -1 means --output-slot was not given, and output.slot then keeps its default.
  int outputSlot = -1;
  bool printDefault = false;
  std::string chassisName = "default", appliedLog;
  orv::sim::ServerOptions options;
  // The raw text of each fault flag, one entry per occurrence; these are parsed into
  // options.faults only after the command line has been read.
  std::vector<std::string> delay, busy, result, closeAfter, segment, shortReply, cut, oversize, stale, silent, moduleAnswer,
      writeFault, wordsFault;
  std::vector<std::string> captureFaults;

  app.add_option("--listen", listen, "HOST:PORT to listen on; port 0 picks a free port. The first line on "
                                     "stdout is \"listening on HOST:PORT\"")
      ->capture_default_str();
  app.add_option("--config", configPath, "chassis configuration (JSON); without it the embedded default chassis");
  app.add_option("--chassis", chassisName, "embedded chassis without --config: default, or setbench (one "
                                           "module of every Setbench family)")
      ->check(CLI::IsMember({"default", "setbench"}));
  app.add_option("--applied-log", appliedLog, "write one JSON line per commit, reset and update a Setbench "
                                              "module applies, with whether its CRC held, to FILE");
  app.add_flag("--print-default-config", printDefault, "print the embedded default chassis and exit");
  app.add_option("--trace", tracePath, "write one JSON line per frame received and sent to FILE");
  app.add_option("--state", stateDir, "keep every slot's table block in DIR across restarts");
  app.add_option("--control", control,
                 "stdin: take commands from standard input, one a line (\"signal SLOT INPUT on|off\", "
                 "\"signal SLOT\"), each answered by a line on standard output")
      ->check(CLI::IsMember({"stdin"}));
  app.add_option("--store-ms", storeMs, "MS|never  how long NCMD_STATUS_GET reports busy after NCMD_TABLE_WRITE "
                                        "(default: each module's store_ms, 1000)");
  app.add_option("--store-status", storeStatus, "busy|fail  fail: NCMD_STATUS_GET answers result 3 while a module "
                                                "stores its table block")
      ->check(CLI::IsMember({"busy", "fail"}));
  app.add_option("--output", output.file, "write what the programmed module puts on air to FILE, as the clock runs");
  app.add_option("--output-udp", output.udp, "ADDRESS:PORT  send it as UDP datagrams (7 packets each) to a loopback "
                                             "address or an address of this machine");
  app.add_option("--output-slot", outputSlot, "the module whose output --output and --output-udp carry "
                                              "(default: the first with inputs)")
      ->check(CLI::Range(0, 254));
  app.add_option("--frame-timeout", options.frameTimeoutMs,
                 "ms within which the rest of a started frame must arrive, else the connection closes")
      ->capture_default_str();
  app.add_option("--table-segment", options.tableSegment,
                 "NCMD_TABLE_READ's reply is written in pieces of this many bytes")
      ->capture_default_str()->check(CLI::Range(1, 65536));
  app.add_option("--delay", delay, "[CMD:]MS  delay every reply (to CMD) by MS milliseconds");
  app.add_option("--busy", busy, "[CMD:]N  answer the first N requests (of CMD) with result 2 (busy)");
  app.add_option("--result", result, "CMD:CODE[:N]  answer CMD with result CODE and no payload, "
                                     "the first N times (always without N)");
  app.add_option("--close-after", closeAfter, "[CMD:]N  close the connection, unanswered, when the N-th "
                                              "request (of CMD) arrives");
  app.add_option("--segment", segment, "[CMD:]K  write replies (to CMD) in pieces of K bytes, "
                                       "--segment-pause ms apart");
  // These fault options write straight into the plan's fields, unlike the rule flags, whose texts
  // go through the add methods later.
  app.add_option("--segment-pause", options.faults.segmentPauseMs, "ms between the pieces of a reply")
      ->capture_default_str();
  app.add_option("--short", shortReply, "CMD[:N]  send only the first 8 bytes of the reply (to the first N)");
  app.add_option("--cut", cut, "CMD:BYTES[:N]  cut the reply's payload to BYTES bytes (for the first N)");
  app.add_option("--oversize", oversize,
                 "CMD[:N]  reply with a frame announcing and carrying 32,767 payload bytes (the first N times)");
  app.add_option("--oversize-bytes", options.faults.oversizeBytes,
                 "payload bytes of an --oversize reply (1..65535; its length field carries the low 16 bits)")
      ->capture_default_str()->check(CLI::Range(1, 65535));
  app.add_option("--stale", stale, "CMD[:N]  send the reply twice, --stale-gap ms apart (the first N times)");
  app.add_option("--stale-gap", options.faults.staleGapMs, "ms between a reply and its stale copy")
      ->capture_default_str();
  app.add_option("--silent", silent, "CMD[:N]  never answer CMD (the first N times)");
  app.add_option("--module-answer", moduleAnswer,
                 "CODE[:N]  answer NCMD_MODULE_CMD with module answer CODE (the first N times); "
                 "7 (accepted) carries the command out, any other code does not");
  app.add_option("--write-fault", writeFault,
                 "ADDR:CODE[:N]  register writes to ADDR are answered with module answer CODE and not carried "
                 "out (the first N)");
  app.add_option("--words-fault", wordsFault,
                 "TABLE:CODE[:N]  table-words writes to TABLE are answered with module answer CODE and not carried "
                 "out (the first N)");
  app.add_option("--capture-fault", captureFaults,
                 "KIND:PID:TABLE_ID[:SECTION|*][:COUNT][@INPUT]  the capture unit of every remultiplexer "
                 "damages (crc, continuity, tei, many) the first COUNT captures of that table, or never "
                 "finds it (never)");
  app.set_version_flag("--version", std::string("chassis-sim ") + orv::kVersion);
  // Returns from main on a parse error, on --help and on --version.
  CLI11_PARSE(app, argc, argv);

  // Prints whichever embedded chassis --chassis names, before any other option is checked.
  if (printDefault) {
    std::fputs(std::string(chassisName == "setbench" ? orv::sim::setbenchChassisJson()
                                                     : orv::sim::defaultChassisJson()).c_str(), stdout);
    return 0;
  }
  if (!parseListen(listen, options.host, options.port)) return fail("--listen: expected HOST:PORT, got " + listen);
  if (options.frameTimeoutMs < 1) return fail("--frame-timeout: at least 1 ms");
  if (options.faults.segmentPauseMs < 0 || options.faults.staleGapMs < 0)
    return fail("--segment-pause and --stale-gap: at least 0 ms");
  // Left unset, each module keeps its own store time; "never" maps to kStoreNever.
  std::optional<int> storeTime;
  if (storeMs == "never") {
    storeTime = orv::sim::kStoreNever;
  } else if (!storeMs.empty()) {
    // Allows up to six digits and at most 600000 ms. The length check comes first, so std::stol
    // cannot overflow.
    if (storeMs.size() > 6 || storeMs.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(storeMs) > 600000)
      return fail("--store-ms: 0..600000 or never, got " + storeMs);
    storeTime = static_cast<int>(std::stol(storeMs));
  }
  if (outputSlot >= 0) output.slot = static_cast<std::uint8_t>(outputSlot);

  std::string error;
  auto& plan = options.faults;
  // Pairs each flag with the FaultPlan method that parses its texts, so one loop applies them all
  // and names the flag in any error.
  const struct {
    const char* flag;
    std::vector<std::string>* texts;
    bool (orv::sim::FaultPlan::*add)(std::string_view, std::string&);
  } faultFlags[] = {
      {"--delay", &delay, &orv::sim::FaultPlan::addDelay},
      {"--busy", &busy, &orv::sim::FaultPlan::addBusy},
      {"--result", &result, &orv::sim::FaultPlan::addResult},
      {"--close-after", &closeAfter, &orv::sim::FaultPlan::addCloseAfter},
      {"--segment", &segment, &orv::sim::FaultPlan::addSegment},
      {"--short", &shortReply, &orv::sim::FaultPlan::addShort},
      {"--cut", &cut, &orv::sim::FaultPlan::addCut},
      {"--oversize", &oversize, &orv::sim::FaultPlan::addOversize},
      {"--write-fault", &writeFault, &orv::sim::FaultPlan::addWriteFault},
      {"--words-fault", &wordsFault, &orv::sim::FaultPlan::addWordsFault},
      {"--stale", &stale, &orv::sim::FaultPlan::addStale},
      {"--silent", &silent, &orv::sim::FaultPlan::addSilent},
      {"--module-answer", &moduleAnswer, &orv::sim::FaultPlan::addModuleAnswer},
  };
  // Within each flag the texts are added in command-line order, and the first malformed one ends
  // the program with the message the add method wrote.
  for (const auto& f : faultFlags)
    for (const auto& text : *f.texts)
      if (!(plan.*f.add)(text, error)) return fail(std::string(f.flag) + " " + error);

  std::string configText;
  // Without --config the --chassis choice picks the embedded JSON; with --config, --chassis is
  // ignored.
  if (configPath.empty()) {
    configText = chassisName == "setbench" ? orv::sim::setbenchChassisJson() : orv::sim::defaultChassisJson();
  } else {
    std::ifstream in(configPath, std::ios::binary);
    if (!in) return fail(configPath + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    configText = text.str();
  }
  // error is reused here; every earlier failure has already returned.
  auto config = orv::sim::parseChassisConfig(configText, error);
  if (!config) return fail((configPath.empty() ? std::string("default chassis") : configPath) + ": " + error);
  // Each --capture-fault goes to every module, after the faults the module's own configuration
  // gives.
  for (const auto& text : captureFaults) {
    auto fault = orv::sim::parseCaptureFault(text, error);
    if (!fault) return fail("--capture-fault " + error);
    for (auto& m : config->modules) m.streams.capture.faults.push_back(*fault);
  }

  // Only --state creates a TableStore; otherwise the chassis is built without one.
  std::unique_ptr<orv::sim::TableStore> store;
  if (!stateDir.empty()) store = std::make_unique<orv::sim::TableStore>(stateDir);
  auto chassis = orv::sim::Chassis::build(*config, std::move(store), error);
  if (!chassis) return fail(error);
  // Applied after build, so these settings replace the per-module values from the configuration.
  if (storeTime) chassis->setStoreTime(storeTime);
  if (storeStatus == "fail") chassis->setStoreStatusFails();

  std::unique_ptr<orv::sim::PlayoutSink> sink;
  // A playout sink exists only with --output or --output-udp. It is opened before the server
  // listens, so a bad target ends the program before any client can connect.
  if (!output.file.empty() || !output.udp.empty()) {
    sink = std::make_unique<orv::sim::PlayoutSink>(*chassis);
    if (!sink->open(output, error)) return fail(error);
  }

  if (!appliedLog.empty()) orv::sim::AppliedLog::setFile(appliedLog);
  orv::sim::TraceLog trace;
  // A trace file is opened only with --trace; otherwise the log passed to the server stays
  // unopened.
  if (!tracePath.empty() && !trace.open(tracePath, error)) return fail("--trace " + error);

  orv::sim::Server server(*chassis, options, trace);
  if (!server.listen(error)) return fail(error, 1);
  // The warning is given only when the address is not loopback and some configured account matches
  // the default user and password.
  if (!server.loopback()) {
    for (const auto& a : config->accounts)
      if (a.user == orv::sim::kDefaultUser && a.password == orv::sim::kDefaultPassword)
        std::fprintf(stderr, "chassis-sim: warning: listening beyond loopback with the documented default "
                             "account; give your own accounts in --config\n");
  }

  runningServer = &server;
  // sa_flags stays zero, so the handlers are installed without SA_RESTART.
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, a write to a socket the peer has closed returns an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Printed only after listen has succeeded, and flushed so that a test reading standard output
  // sees the line at once.
  std::printf("listening on %s\n", server.address().c_str());
  std::fflush(stdout);

  // The commands are read beside the server; the answers are the only further lines on standard
  // output.
  orv::sim::ControlChannel channel(*chassis);
  // The control channel watches the read end of this pipe beside standard input. Writing a byte to
  // the write end asks serve to return.
  int wake[2] = {-1, -1};
  std::thread commands;
  if (!control.empty()) {
    // O_CLOEXEC keeps both pipe ends from being inherited across an exec.
    if (::pipe2(wake, O_CLOEXEC) != 0) return fail("--control: no pipe", 1);
    commands = std::thread([&channel, &wake] { channel.serve(STDIN_FILENO, STDOUT_FILENO, wake[0]); });
  }
  std::atomic<bool> stopOutput{false};
  std::thread playing;
  // The sink runs on its own thread until stopOutput is set.
  if (sink) playing = std::thread([&sink, &stopOutput] { sink->run(stopOutput); });
  // Blocks until a signal stops the server.
  server.run();
  // Cleared first, so a later signal no longer calls stop().
  runningServer = nullptr;
  // Playout is stopped and joined first. The control thread is then woken and joined, and only
  // after that are the pipe ends closed, so serve never waits on a closed descriptor.
  stopOutput = true;
  if (playing.joinable()) playing.join();
  if (commands.joinable()) {
    const char byte = 1;
    // The result of the write is ignored; the byte only has to make wake[0] readable.
    [[maybe_unused]] const auto n = ::write(wake[1], &byte, 1);
    commands.join();
    ::close(wake[0]);
    ::close(wake[1]);
  }
  // Both threads have been joined by here, so the locals their lambdas reference outlived every
  // use.
  return 0;
}
