// Capturing every table of one 8-program input (PAT, SDT, eight PMTs with their rate
// measurements) through the real link against chassis-sim, next to its floor: the link exchanges
// the capture needs times the measured round trip of one module command, plus the waits the
// capture itself mandates (the 128 ms measurement pause of each program).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "frame/session.h"
#include "frame/tests/sim_process.h"
#include "remux/identification.h"
#include "bench/round_trip.h"
#include "scan/table_capture.h"

namespace {

using namespace orv;

// Function-local static, so the chassis-sim process is built on the first call and the same one
// then serves both arguments of the benchmark.
orv::testing::SimProcess& sim() {
  static orv::testing::SimProcess process;
  return process;
}

// openMuxdesk needs a session view; every callback here does nothing because the benchmark shows
// no window.
class Window : public MuxdeskSessionView {
 public:
  void showUnconnected() override {}
  void enablePreviousScan() override {}
  void showCannotConnect(const std::string&) override {}
  void enterConnectedState() override {}
  void closeMainWindow() override {}
};

// The constructor hands earlier members to later ones (link and reporter to commands, state to
// capture), so the declaration order below must stay. A member moved above one it takes would
// receive an unconstructed object.
struct Rig {
  explicit Rig(const std::filesystem::path& root)
      : reporter(log, MessageCatalogue(Program::Muxdesk, UiLanguage::English)),
        commands(link, reporter),
        capture(link, commands, reporter, state, root) {
    // Points the session at the shared simulator's loopback port and slot 1.
    ms.params = {"127.0.0.1", std::to_string(sim().port()), "1", "operator", "orv"};
    // Opened only if the session opens and the identify step has actually filled identified;
    // checking only the return value would let identified-> dereference an empty optional below.
    opened = session.openMuxdesk(ms, window, makeMuxdeskIdentify(link, UiLanguage::English, identified)) &&
             identified.has_value();
    // A failed open leaves the commands unconfigured; the benchmark reads opened and skips instead
    // of capturing.
    if (!opened) return;
    // Module number and sub-code offset come from identification and are set before listUnits, the
    // first module command sent through commands.
    commands.setModuleNumber(identified->moduleNumber);
    commands.setSubCodeOffset(identified->subCodeOffset);
    commands.setUnits(commands.listUnits());
    // One register read gives the version, and it is stored both in the commands and in the
    // capture parameters so both paths use the same value.
    const int version = softwareVersion(capture.readRegisterByte(0x3801));
    commands.setSoftwareVersion(version);
    capture.parameters().firmwareVersion = version;
  }

  EventLog log;
  Reporter reporter;
  DeviceLink link{LinkVariant::Muxdesk};
  Session session{link, reporter};
  Window window;
  MuxdeskSession ms;
  std::optional<RemuxModule> identified;
  RemuxCommands commands;
  psi::PsiState state;
  TableCapture capture;
  // Stays false whenever the constructor returns early.
  bool opened = false;
};

// PAT, SDT and every PMT of input 1 as the scan captures them; false on any failure.
bool captureInput(Rig& rig, const std::filesystem::path& root) {
  auto& pin = rig.state.pins[0];
  // Each iteration resets the pin's scan state, so repeated captures start from the same state and
  // do not pile up tables.
  pin.clearScanState();
  pin.folder = rig.capture.inputFolder(0);
  std::filesystem::create_directories(pin.folder);
  std::filesystem::create_directories(rig.capture.errorFolder());
  pin.channelModel = psi::openChannelModel(pin.folder);
  rig.commands.setScanInput(0);
  // A nonzero result means the control registers were not written, and nothing is captured.
  if (rig.commands.writeControlRegisters(0) != 0) return false;
  // Names the table, arms its filter and captures it; if arming fails, a default-constructed
  // result is returned and no capture is attempted.
  auto one = [&](const TableFilter& f) {
    rig.capture.setTableName(tableName(f));
    if (rig.capture.armTableFilter(f) != 0) return psi::DecodeResult{};
    return rig.capture.captureTable(f, 0);
  };
  auto pat = one(patFilter());
  if (pat.code != 0) return false;
  if (one(sdtFilter(0)).code != 0) return false;
  // After a successful PAT capture the result's variant holds a PAT_T pointer; std::get throws if
  // it holds another type.
  const auto* table = std::get<psi::PAT_T*>(pat.table);
  std::uint8_t sequence = 0;
  for (std::size_t i = 0; i < table->entries.size(); ++i) {
    const auto& e = table->entries[i];
    // Program number 0 is the network PID entry in MPEG-TS, not a program, so it gets no PMT.
    if (e.program_number == 0) continue;
    // i is the entry index, which counts the skipped entry; sequence counts only the PMTs actually
    // captured.
    if (one(pmtFilter(e.PID, e.program_number, table->section_number, static_cast<std::uint8_t>(i), sequence)).code != 0)
      return false;
    ++sequence;
  }
  (void)root;
  // Tables are freed before the next iteration captures them again.
  rig.capture.freeTables();
  // Exactly eight PMTs are required, so a PAT with any other count fails even if every capture
  // succeeded.
  return sequence == 8;
}

void BM_CaptureEightProgramInput(benchmark::State& state) {
  if (!sim().running()) {
    state.SkipWithError("chassis-sim did not start");
    return;
  }
  // The process id in the folder name keeps concurrent runs apart; the folder is removed at the
  // end.
  const auto root = std::filesystem::temp_directory_path() / ("orv-bench-capture-" + std::to_string(::getpid()));
  Rig rig(root);
  if (!rig.opened) {
    state.SkipWithError("no session with slot 1");
    return;
  }
  // Argument 0: the measurement pause shrunk to nothing, to see the capture's own cost.
  if (state.range(0) == 0) rig.capture.timing().measurePauseMs = 0;

  // Measured once, outside the timed loop, with 2000 as its sample count.
  const double rttUs = orv::bench::moduleRoundTripUs(rig.capture, 2000);

  std::uint64_t exchanges = 0;
  double wallMs = 0;
  for (auto _ : state) {
    // The difference in framesSent across one capture is the number of link exchanges that capture
    // needed.
    const std::uint64_t before = rig.link.framesSent();
    const auto start = std::chrono::steady_clock::now();
    if (!captureInput(rig, root)) {
      state.SkipWithError("capture failed");
      // break still reaches the counter code below, which divides by iterations().
      break;
    }
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    exchanges += rig.link.framesSent() - before;
  }
  const double n = static_cast<double>(state.iterations());
  // With the pause at 128 ms this is 8 × 128 = 1024 ms; with argument 0 the pause is 0 and so is
  // this.
  const double mandatedMs = 8 * rig.capture.timing().measurePauseMs;
  state.counters["exchanges"] = static_cast<double>(exchanges) / n;
  state.counters["rtt_us"] = rttUs;
  state.counters["wall_ms"] = wallMs / n;
  // Example: 400 exchanges at 100 µs give 400 × 100 / 1000 = 40 ms, plus 1024 ms mandated, for a
  // floor of 1064 ms.
  state.counters["floor_ms"] = static_cast<double>(exchanges) / n * rttUs / 1000.0 + mandatedMs;
  state.counters["mandated_ms"] = mandatedMs;
  std::filesystem::remove_all(root);
}
// Argument 1 keeps the real measurement pause and argument 0 removes it; each runs five
// iterations.
BENCHMARK(BM_CaptureEightProgramInput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
