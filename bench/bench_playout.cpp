// The simulator's play-out of a full output: the default chassis's 8-input remultiplexer with its
// remap table filled from every input's streams (up to the module's PID capacity), played at the
// module's rate limit (49,786 kbit/s). One iteration is one second of output; the counter
// "realtime_factor" says how many seconds of output one second of CPU makes (above 1 keeps up).
#include <benchmark/benchmark.h>

#include <chrono>
#include <set>

#include "sim/chassis/capture_unit.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/module_playout.h"
#include "sim/chassis/remux_main_unit.h"

namespace {

using namespace orv::sim;

constexpr std::uint16_t kRateLimit = 49786;

std::unique_ptr<Chassis> programmedChassis() {
  std::string error;
  auto config = parseChassisConfig(defaultChassisJson(), error);
  auto chassis = Chassis::build(*config, nullptr, error);
  SlotModule& m = *chassis->slot(1);
  RemuxRegisters& r = m.device->mainUnit()->registers();
  const auto& inputs = m.device->captureUnit()->inputs();
  const unsigned capacity = pidCapacity(m.config);
  unsigned entry = 0;
  std::uint16_t output = 0x0100;
  for (std::size_t i = 0; i < inputs.size() && entry < capacity; ++i) {
    std::set<std::uint16_t> pids;
    for (const auto& p : inputs[i].packets) pids.insert(static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]));
    for (std::uint16_t pid : pids) {
      if (pid == 0x0000 || pid == 0x0011 || pid == 0x1FFF || entry >= capacity) continue;
      r.storeLe16(static_cast<std::uint16_t>(0x5200 + 4 * entry), static_cast<std::uint16_t>((i << 13) | pid));
      r.storeLe16(static_cast<std::uint16_t>(0x5202 + 4 * entry), output++);
      ++entry;
    }
  }
  r.storeLe16(reg::kRateLimit, kRateLimit);
  return chassis;
}

void BM_PlayoutOfAFullOutput(benchmark::State& state) {
  auto chassis = programmedChassis();
  auto playout = makeModulePlayout(*chassis->slot(1));
  orv::Bytes out;
  double cpu = 0;
  std::int64_t seconds = 0;
  for (auto _ : state) {
    out.clear();
    const auto start = std::chrono::steady_clock::now();
    playout->play(1.0, out);
    cpu += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++seconds;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["realtime_factor"] = static_cast<double>(seconds) / cpu;
  state.counters["content_kbps"] = playout->figures().onAirKbps;
  state.counters["remap_entries"] = static_cast<double>(playout->plan().remap.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(seconds) * kRateLimit * 1000 / 8);
}
BENCHMARK(BM_PlayoutOfAFullOutput)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
