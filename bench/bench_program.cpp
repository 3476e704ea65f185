// programModule for the largest composition of each PID capacity against chassis-sim (store time
// 0): exchanges and wall time next to the protocol's floor — the bus take and its 1000 ms, one
// round trip per PID entry and per flash block and control word, 500 ms before the block, the
// block itself, and status polls every 500 ms until ready. Counters:
//   exchanges        frames sent by the programming
//   floor_ms         the mandated waits + one measured round trip per exchange
//   ratio            wall / floor
//   entry_writes     the one-exchange-per-entry writes of the remap table
//   run_writes       what 80-byte register writes of 20 entries (input + output side) would need
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "bench/round_trip.h"
#include "frame/tests/recorders.h"
#include "frame/tests/sim_process.h"
#include "frame/wait.h"
#include "output/program_module.h"
#include "scan/station.h"

namespace {

using namespace orv;

struct Case {
  int software, code, capacity, programs;
};
constexpr Case kCases[] = {{6, 14, 48, 14}, {6, 19, 94, 29}, {3, 19, 128, 19}};

class QuietWindow : public MuxdeskSessionView, public CapturePort {
 public:
  void showUnconnected() override {}
  void enablePreviousScan() override {}
  void showCannotConnect(const std::string&) override {}
  void enterConnectedState() override {}
  void closeMainWindow() override {}
};

class Continue : public output::ProgrammingOperator {
 public:
  output::FinishAnswer finishPanel(const std::string&, const std::string&) override { return output::FinishAnswer::Continue; }
};

// `programs` rows whose distinct pairs fill `capacity` exactly: PCR on the video, then audio.
output::OutputModel largest(int programs, int capacity) {
  output::OutputModel m;
  int left = capacity;
  for (int p = 0; p < programs; ++p) {
    const int pairs = left / (programs - p);
    left -= pairs;
    output::OutputProgram row;
    row.input = p % 8;
    row.programNumber = static_cast<std::uint16_t>(0x800 + p);
    row.pmtPid = static_cast<std::uint16_t>(0x400 + p);
    row.bitrate = "1.000";
    const auto base = static_cast<std::uint16_t>(0x100 + 0x10 * p);
    row.pcrPidIn = base;
    row.pcrPidOut = static_cast<std::uint16_t>(base + 0x700);
    for (int k = 0; k < pairs; ++k) {
      output::OutputStream s;
      s.kind = k == 0 ? output::StreamKind::Video : output::StreamKind::Audio;
      s.pidIn = static_cast<std::uint16_t>(base + k);
      s.pidOut = static_cast<std::uint16_t>(base + 0x700 + k);
      row.streams.push_back(s);
    }
    m.rows.push_back(row);
  }
  return m;
}

void BM_ProgramModule(benchmark::State& state) {
  const Case c = kCases[state.range(0)];
  const auto dir = std::filesystem::temp_directory_path() / ("orv-bench-program-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "chassis.json") << R"({"modules":[{"slot":1,"type":8,"scrambling":true,"store_ms":0,"program_capacity":)"
                                      << c.code << R"(,"firmware":{"software":)" << c.software
                                      << R"(,"hardware":1},"output":{"kind":"cable","symbol_rate":6875,"modulation_class":5}}]})";
  testing::SimProcess sim({"--config", (dir / "chassis.json").string()});
  QuietWindow window;
  testing::RecordingOperator quiet;
  MuxdeskStation station(dir / "data", UiLanguage::English, &window);
  station.reporter.setOperator(&quiet);
  if (!station.open({"127.0.0.1", sim.portText(), "1", "operator", "orv"}, window) || !station.readModuleFacts()) {
    state.SkipWithError("no station");
    return;
  }
  const output::OutputModel model = largest(c.programs, c.capacity);
  output::TableBlock block;
  output::ProgrammingRequest request;
  request.model = &model;
  request.block = &block;
  output::ProgrammingModule module;
  module.moduleNumber = station.muxSession.moduleNumber;
  module.inputCount = 8;
  module.firmwareVersion = station.commands.softwareVersion();
  module.pidCapacity = c.capacity;
  module.rateLimit = static_cast<std::uint16_t>(station.module->rateLimitRaw);
  const double rttUs = bench::moduleRoundTripUs(station.capture, 200);
  Continue port;
  double exchanges = 0, floorMs = 0, wallMs = 0;
  int runs = 0;
  for (auto _ : state) {
    // The bus is released first so that every run takes it, as a programming after a scan does.
    station.session.releaseBus(module.moduleNumber, station.muxSession.busTaken);
    station.muxSession.busTaken = false;
    const auto frames = station.link.framesSent();
    const auto waited = delayedMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    const auto result = output::programModule(request, module, station.session, station.muxSession.busTaken,
                                              station.commands, station.reporter, port);
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result.outcome != output::ProgrammingOutcome::Ready) {
      state.SkipWithError("not ready");
      return;
    }
    const double sent = static_cast<double>(station.link.framesSent() - frames);
    exchanges += sent;
    floorMs += static_cast<double>(delayedMilliseconds() - waited) + sent * rttUs / 1000.0;
    ++runs;
  }
  state.counters["exchanges"] = exchanges / runs;
  state.counters["floor_ms"] = floorMs / runs;
  state.counters["wall_ms"] = wallMs / runs;
  state.counters["ratio"] = wallMs / floorMs;
  state.counters["entry_writes"] = 2.0 * c.capacity;
  state.counters["run_writes"] = (c.capacity + 19) / 20;
  state.counters["rtt_us"] = rttUs;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProgramModule)->DenseRange(0, 2)->ArgNames({"case"})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
