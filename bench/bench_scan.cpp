// A whole scan of an 8-input remultiplexer (eight programs and an SDT on every input) through the
// real link against chassis-sim, next to its floor: the link exchanges the scan needs times the
// measured round trip of one module command, plus the waits the scan itself mandates (delay()).
// Argument: the simulator's reply delay in milliseconds (0 and 2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/round_trip.h"
#include "frame/tests/sim_process.h"
#include "frame/wait.h"
#include "scan/input_activity.h"
#include "scan/scan_workflow.h"
#include "scan/station.h"

namespace {

using namespace orv;

// Serves as both the scan port and the session view; every callback does nothing.
class Window : public ScanPort, public MuxdeskSessionView {
 public:
  void showUnconnected() override {}
  void enablePreviousScan() override {}
  void showCannotConnect(const std::string&) override {}
  void enterConnectedState() override {}
  void closeMainWindow() override {}
};

// Discards every message and status update, so the scan never waits on an operator.
class Quiet : public OperatorPort {
 public:
  void showMessage(const std::string&, const std::string&, MessageKind) override {}
  void setStatus(const std::string&) override {}
};

// Writes one slot-1 module with eight generated inputs. The process id keeps the file name unique,
// and the file is deleted at the end.
std::filesystem::path configFile() {
  const auto path = std::filesystem::temp_directory_path() / ("orv-bench-scan-" + std::to_string(::getpid()) + ".json");
  std::ofstream out(path);
  out << R"({"modules":[{"slot":1,"type":8,"firmware":{"software":6,"hardware":1},"streams":[)";
  // A comma goes before every stream entry except the first.
  for (int n = 1; n <= 8; ++n) out << (n > 1 ? "," : "") << R"({"input":)" << n << R"(,"generated":"eight-programs"})";
  out << "]}]}";
  return path;
}

void BM_ScanEightInputs(benchmark::State& state) {
  const auto config = configFile();
  std::vector<std::string> flags{"--config", config.string()};
  // The delay flag is passed only for a positive argument; argument 0 leaves the simulator's
  // default.
  if (state.range(0) > 0) flags.insert(flags.end(), {"--delay", std::to_string(state.range(0))});
  // Local to this run, so each argument starts its own simulator with its own flags.
  orv::testing::SimProcess sim(flags);
  if (!sim.running()) {
    state.SkipWithError("chassis-sim did not start");
    return;
  }
  const auto root = std::filesystem::temp_directory_path() / ("orv-bench-scan-" + std::to_string(::getpid()));
  Window window;
  Quiet quiet;
  MuxdeskStation station(root, UiLanguage::English, &window);
  station.reporter.setOperator(&quiet);
  // Either a failed open or a failed read of module facts skips the benchmark.
  if (!station.open({"127.0.0.1", sim.portText(), "1", "operator", "orv"}, window) || !station.readModuleFacts()) {
    state.SkipWithError("no session with slot 1");
    return;
  }
  InputActivity inputs(station.commands, station.reporter, station.state, nullptr, 8, true);
  ScanModule module;
  module.moduleNumber = station.module->moduleNumber;
  module.inputCount = 8;
  ScanWorkflow workflow(station.session, station.muxSession, station.commands, station.capture, inputs,
                        station.reporter, station.state, window, module);

  // Measured once, before the timed loop, with 500 as its sample count.
  const double rttUs = orv::bench::moduleRoundTripUs(station.capture, 500);

  std::uint64_t exchanges = 0;
  double wallMs = 0, mandatedMs = 0;
  for (auto _ : state) {
    // Inputs are re-initialised and the previous scan's table files deleted, so every scan starts
    // from the same empty state.
    inputs.initInputs(true);
    workflow.deleteTableFiles();
    const std::uint64_t before = station.link.framesSent();
    // The difference in delayedMilliseconds across the scan is the waiting the scan itself
    // mandated.
    const std::int64_t waitedBefore = delayedMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    if (workflow.startScan() != ScanWorkflow::Outcome::Completed) {
      state.SkipWithError("the scan did not complete");
      // break still reaches the counter code, which averages over iterations().
      break;
    }
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    exchanges += station.link.framesSent() - before;
    mandatedMs += static_cast<double>(delayedMilliseconds() - waitedBefore);
  }
  const double n = static_cast<double>(state.iterations());
  // Example: 2000 exchanges at 150 µs give 2000 × 150 / 1000 = 300 ms, plus the average mandated
  // wait.
  const double floorMs = static_cast<double>(exchanges) / n * rttUs / 1000.0 + mandatedMs / n;
  state.counters["exchanges"] = static_cast<double>(exchanges) / n;
  state.counters["rtt_us"] = rttUs;
  state.counters["wall_ms"] = wallMs / n;
  state.counters["mandated_ms"] = mandatedMs / n;
  state.counters["floor_ms"] = floorMs;
  // 1.0 means the scan ran at its floor; larger values are time the link and the scan add beyond
  // it.
  state.counters["ratio"] = wallMs / n / floorMs;
  std::filesystem::remove_all(root);
  std::filesystem::remove(config);
}
// Argument 0 runs without the delay flag and argument 2 with a 2 ms reply delay, three scans each.
BENCHMARK(BM_ScanEightInputs)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
