// buildTables for the largest composition the capacities allow: 29 programs (CA1..CA6 at two
// positions with video and two individually scrambled audio streams, 16 FTA programs and an OTA
// service) over two input folders whose stored tables and channel files are on disk; and the
// archive write of the built tables.
#include <benchmark/benchmark.h>

#include "output/archive.h"
#include "output/tests/input_fixture.h"

namespace {

using namespace orv;
using namespace orv::output;

class QuietPort : public TablesPort {
 public:
  bool confirm(const std::string&, const std::string&) override { return true; }
  void inform(const std::string&, const std::string&) override {}
  void status(const std::string&) override {}
  void log(const std::string&) override {}
};

struct Fixture {
  testing::Scratch scratch{"bench"};
  psi::PsiState state;
  testing::WorstComposition w = testing::worstComposition();
  MessageCatalogue messages{Program::Muxdesk, UiLanguage::English};
  QuietPort port;
  Fixture() {
    testing::writeInputFolder(scratch.pin(0), w.caInput);
    testing::writeInputFolder(scratch.pin(1), w.ftaInput);
    for (int i : {0, 1}) {
      state.pins[static_cast<std::size_t>(i)].active = true;
      state.pins[static_cast<std::size_t>(i)].folder = scratch.pin(i);
    }
  }
  BuiltOutput build() {
    BuildRequest r;
    r.list = &w.list;
    r.state = &state;
    r.slot = 2;
    return buildTables(r, port, messages);
  }
};

void BM_BuildTables29(benchmark::State& s) {
  Fixture f;
  for (auto _ : s) {
    BuiltOutput b = f.build();
    if (b.model.rows.size() != 29) s.SkipWithError("composition not built whole");
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_BuildTables29)->Unit(benchmark::kMillisecond);

void BM_WriteArchive29(benchmark::State& s) {
  Fixture f;
  BuiltOutput b = f.build();
  NoProgramming none;
  auto when = std::chrono::system_clock::now();
  for (auto _ : s) {
    WriteRequest r;
    r.tablePsi = f.scratch.root / "Table_PSI";
    r.state = &f.state;
    r.now = when;
    WriteResult w = writeTables(b, r, f.port, f.messages, none);
    if (w.status != WriteStatus::Written) s.SkipWithError("archive not written");
    s.PauseTiming();
    std::filesystem::remove_all(w.archive);
    s.ResumeTiming();
  }
}
BENCHMARK(BM_WriteArchive29)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
