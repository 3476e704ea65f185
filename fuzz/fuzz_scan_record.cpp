// libFuzzer entry: ScanRecord.ini and the channel model files of the inputs it names are read
// back by `muxctl compose` from a data root that anything may have touched since the scan. The
// input is the record's text, then (after the first NUL byte, which no INI text holds) the text
// of the StreamInfo.ini every named input folder gets. Loading ends in the input programs tree or
// a reason, and the tree stays within the inputs the module has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "frame/message_catalogue.h"
#include "psi/channel_model.h"
#include "scan/scan_record.h"

using orv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = std::min(input.find('\0'), input.size());
  const std::string_view record = input.substr(0, cut);
  const std::string_view channels = cut < input.size() ? input.substr(cut + 1) : std::string_view{};

  // The folders stay from one input to the next; the files are written (or removed) each time.
  const std::filesystem::path& base = orv::fuzz::scratchFolder("fuzz_scan_record");
  orv::fuzz::writeFile(base / std::string(orv::kScanRecordFileName), record.data(), record.size());
  for (int n = 0; n < orv::psi::kMaxInputs; ++n) {
    const std::filesystem::path pin = orv::scannedInputFolder(base, n);
    const std::filesystem::path file = pin / std::string(orv::psi::kChannelModelFileName);
    if (cut < input.size()) {
      std::filesystem::create_directories(pin);
      orv::fuzz::writeFile(file, channels.data(), channels.size());
    } else {
      std::filesystem::remove(file);
    }
  }

  static const orv::MessageCatalogue catalogue(orv::Program::Muxdesk, orv::UiLanguage::English);
  for (int inputCount : {2, 8}) {
    orv::psi::PsiState state;
    orv::psi::TreeModel tree;
    const orv::LoadedScan loaded = orv::loadScannedInputs(base, inputCount, state, catalogue, tree);
    if (!loaded.ok) {
      check(!loaded.error.empty() && tree.roots().empty());
      continue;
    }
    check(loaded.inputs >= 1 && loaded.inputs <= inputCount);
    check(tree.roots().size() <= static_cast<std::size_t>(loaded.inputs));
    for (int n = inputCount; n < orv::psi::kMaxInputs; ++n) check(!state.pins[static_cast<std::size_t>(n)].active);
  }
  return 0;
}
