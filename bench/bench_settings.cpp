// Setbench's two transactions against chassis-sim (the Setbench chassis, served in this process):
// "Set selected settings" of one changed control and a full factory restore, on the DVB
// modulator of slot 1 (layout B). Each reports its exchanges and wall time beside the protocol
// floor: exchanges x the measured round trip of one module command + the waits the protocol mandates
// (the 1000 ms pauses, the 300 ms polls), and the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>

#include "frame/wait.h"
#include "setbench/core/tests/sim_fixture.h"

namespace {

using namespace orv;
using namespace orv::setbench;

struct Rig {
  test::InProcessSim sim;
  std::unique_ptr<test::Bench> bench;
  Rig() {
    bench = std::make_unique<test::Bench>(sim.port(), 1);
    auto& t = bench->access.timing();
    t = AccessTiming{};  // the protocol's pauses, not the tests' short ones
    bench->settings->timing() = SettingsTiming{};
    bench->settings->setBindings({{.kind = ControlKind::Track, .number = 2, .offset = 300, .width = 1}});
  }
  double roundTripUs(int n) {
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) bench->access.readModuleText(text);
    bench->access.releaseBus();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / n;
  }
};

ControlSnapshot level(int v) {
  ControlSnapshot s;
  s[{ControlKind::Track, 2}] = {ControlKind::Track, 2, true, v, false};
  return s;
}

template <typename Body>
void run(benchmark::State& state, Body body) {
  Rig rig;
  if (rig.bench->identifyResult != 0) {
    state.SkipWithError("identification failed");
    return;
  }
  const double rtt = rig.roundTripUs(200);
  double exchanges = 0, wallMs = 0, waitedMs = 0;
  int n = 0;
  for (auto _ : state) {
    const auto e0 = rig.bench->access.exchanges();
    const auto w0 = delayedMilliseconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (body(rig, n) != 0) {
      state.SkipWithError("transaction failed");
      return;
    }
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    exchanges += static_cast<double>(rig.bench->access.exchanges() - e0);
    waitedMs += static_cast<double>(delayedMilliseconds() - w0);
    ++n;
  }
  const double floorMs = exchanges / n * rtt / 1000.0 + waitedMs / n;
  state.counters["exchanges"] = exchanges / n;
  state.counters["round_trip_us"] = rtt;
  state.counters["mandated_wait_ms"] = waitedMs / n;
  state.counters["wall_ms"] = wallMs / n;
  state.counters["floor_ms"] = floorMs;
  state.counters["wall_over_floor"] = wallMs / n / floorMs;
}

void BM_SetSelectedOneControl(benchmark::State& state) {
  run(state, [](Rig& r, int i) {
    r.bench->settings->setReferenceSnapshot(level(r.bench->settings->reference().bytes[300]));
    return r.bench->settings->setSelected(level((r.bench->settings->reference().bytes[300] + 1 + i) & 0xFF));
  });
}

void BM_FactoryRestore(benchmark::State& state) {
  run(state, [](Rig& r, int) { return r.bench->settings->restoreFactory(); });
}

BENCHMARK(BM_SetSelectedOneControl)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FactoryRestore)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
