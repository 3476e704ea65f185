// buildInputTree at the end of a scan of a full module: eight inputs of 128 programs each, their
// StreamInfo.ini files on disk as the PMT decoder writes them (video, two audio streams, a PES
// stream with teletext, every eighth program sharing its video with the one before, so that
// warning leaves are built too). Measured with the channel models already open, and with the
// files read first, as the scan's finishing step reopens them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "frame/message_catalogue.h"
#include "psi/hex4.h"
#include "scan/input_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace orv;

// Number of input folders, each standing in for one input of the module; each index 0..7 also
// selects a pin in state.pins.
constexpr int kInputs = 8;
// Programs per input. Program numbers are built as input * 0x100 + p + 1, so this must stay below
// 0x100 for numbers to stay unique across inputs.
constexpr int kPrograms = 128;

// Writes kInputs program descriptions to disk once and keeps the PsiState that buildInputTree
// reads. The destructor deletes the whole temporary tree.
class Fixture {
 public:
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "orv-bench-tree-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place, which is why the template is
    // held in a mutable std::string rather than a literal.
    root_ = ::mkdtemp(tmpl.data());
    for (int input = 0; input < kInputs; ++input) {
      const fs::path folder = root_ / ("Pin_" + std::to_string(input + 1));
      fs::create_directories(folder);
      psi::ChannelModel model = psi::openChannelModel(folder);
      IniFile& ini = model.ini();
      // Each pin receives one rate, scrambled flag, status text and PCR note per program, so its
      // lists end up with kPrograms entries in the same order as the ini sections.
      psi::ASI_PIN& pin = state.pins[static_cast<std::size_t>(input)];
      for (int p = 0; p < kPrograms; ++p) {
        // For example, input 2 and p 5 give 0x206. Its hex4 text names the ini section and is also
        // written as both the PAT and the PMT program number.
        const auto number = static_cast<std::uint16_t>(input * 0x100 + p + 1);
        const std::string S = psi::hex4(number);
        // Video PID slot: p 6 gives 0x160, and p 7 takes p - 1's slot, so it gets 0x160 too. Every
        // eighth program therefore shares its video with the one before, which is what produces
        // the warning leaves. The PCR PID stays 0x100 + 16 * p; audio uses +1 and +2 and the PES
        // stream +3, so p 127 tops out at 0x8F3.
        const auto base = static_cast<std::uint16_t>(0x100 + 16 * (p % 8 == 7 ? p - 1 : p));
        ini.writeString(S, "PAT_PROGNUM", S);
        ini.writeString(S, "PMT_PROGNUM", S);
        ini.writeBool(S, "CORRECTNUM", true);
        ini.writeHex4(S, "PCR_PID", static_cast<unsigned>(0x100 + 16 * p));
        ini.writeString(S, "PROVIDER", "Provider of the bouquet");
        ini.writeString(S, "PROGRAM_NAME", "Service number " + std::to_string(p + 1));
        ini.writeHex4(S, "VIDEO_PID", base);
        ini.writeBool(S, "AUDIO_PID_S_1", true);
        ini.writeString(S, "AUDIO_PID_1", psi::hex4(static_cast<std::uint16_t>(0x100 + 16 * p + 1)) + ";rus");
        ini.writeBool(S, "AUDIO_PID_S_2", true);
        ini.writeString(S, "AUDIO_PID_2", psi::hex4(static_cast<std::uint16_t>(0x100 + 16 * p + 2)) + ";eng");
        ini.writeBool(S, "PES_PID_S_1", true);
        ini.writeHex4(S, "PES_PID_1", static_cast<unsigned>(0x100 + 16 * p + 3));
        ini.writeString(S, "TxCODE_PAGE_1", "rus");
        ini.writeBool(S, "TXT_ID_S_1", true);
        ini.writeString(S, "TypeOrv", "~ video");
        ini.writeInteger(S, "COUNT_AUDI", 2);
        ini.writeInteger(S, "COUNT_USER", 0);
        ini.writeInteger(S, "COUNT_PES", 1);
        ini.writeInteger(S, "COUNT_ADE", 0);
        ini.writeInteger(S, "COUNT_SBTL", 0);
        ini.writeInteger(S, "COUNT_TXT", 1);
        pin.rates.push_back("3.125");
        // Odd programs are marked scrambled and even ones are not, so both cases occur in every
        // input.
        pin.scrambledFlags.push_back(p % 2 ? "True" : "False");
        pin.statusTexts.emplace_back();
        pin.pcrNotes.emplace_back();
      }
      model.ini().writeString("NETWORK_NAME", "DEFAULT_PROVIDER", "OrvTV");
      // The models are saved only after all of an input's programs are written. openAll later
      // reads them back from pin.folder / StreamInfo.ini.
      model.save();
      pin.folder = folder;
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void openAll() {
    // Each call constructs fresh ChannelModels from the files, so every call rereads all eight
    // files.
    for (auto& pin : state.pins) pin.channelModel = psi::ChannelModel(pin.folder / "StreamInfo.ini");
  }

  psi::PsiState state;

 private:
  fs::path root_;
};

// A function-local static, so the files are written once, on first use, and both benchmarks share
// them.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void buildAll(benchmark::State& s, bool readFiles) {
  Fixture& f = fixture();
  // The models are opened before the timed loop, so the plain benchmark measures only tree
  // building.
  f.openAll();
  const MessageCatalogue catalogue(Program::Muxdesk, UiLanguage::English);
  psi::TreeModel tree;
  for (auto _ : s) {
    // The tree is cleared each iteration so it never accumulates across passes.
    tree.clear();
    // Only the read variant pays for reopening the files inside the timed loop.
    if (readFiles) f.openAll();
    int programs = 0;
    for (int input = 0; input < kInputs; ++input) programs += buildInputTree(input, f.state, catalogue, tree).programs;
    // The per-input counts must add up to 8 * 128 = 1024. Any shortfall marks the run as failed
    // instead of reporting a time.
    if (programs != kInputs * kPrograms) s.SkipWithError("programs missing from the tree");
    benchmark::DoNotOptimize(tree);
  }
  // Reports the 1024 programs one iteration builds.
  s.counters["programs"] = kInputs * kPrograms;
}

void BM_BuildInputTree_EightInputsOf128(benchmark::State& s) { buildAll(s, false); }
// Same workload as the benchmark above, plus rereading every StreamInfo.ini each iteration.
void BM_ReadAndBuildInputTree_EightInputsOf128(benchmark::State& s) { buildAll(s, true); }

}  // namespace

BENCHMARK(BM_BuildInputTree_EightInputsOf128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndBuildInputTree_EightInputsOf128)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
