/*
 * Saves, removes and reloads the record of a completed scan as an INI file in the base folder.
 * saveScanRecord writes a SCAN section listing the 1-based active inputs, plus one INPUT_<n>
 * section per input holding its SDT-less flag and four per-program lists. loadScannedInputs
 * validates that list, resets every pin, reopens each listed input's channel model from its
 * Pin_<n> folder and restores its lists. Only then does it build the tree for each input, so
 * loading needs those channel model files in place.
 */
#include "scan/scan_record.h"

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "scan/input_tree.h"

namespace orv {
namespace {

constexpr std::string_view kScanSection = "SCAN";

// Section names are 1-based: input 0 is INPUT_1.
std::string inputSection(int input) { return "INPUT_" + std::to_string(input + 1); }

// Writes KEY_COUNT, then KEY_1..KEY_n; an empty list writes only a count of 0.
void writeList(IniFile& ini, const std::string& section, std::string_view key, const std::vector<std::string>& list) {
  ini.writeInteger(section, std::string(key) + "_COUNT", static_cast<int>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i)
    ini.writeString(section, std::string(key) + "_" + std::to_string(i + 1), list[i]);
}

std::vector<std::string> readList(const IniFile& ini, const std::string& section, std::string_view key) {
  std::vector<std::string> list;
  const int count = ini.readInteger(section, std::string(key) + "_COUNT", 0);
  // A missing or negative count gives an empty list, at most 4096 entries are read, and a missing
  // entry reads as an empty string.
  for (int i = 1; i <= count && i <= 4096; ++i)
    list.push_back(ini.readString(section, std::string(key) + "_" + std::to_string(i), ""));
  return list;
}

}  // namespace

std::filesystem::path scannedInputFolder(const std::filesystem::path& baseFolder, int input) {
  return baseFolder / ("Pin_" + std::to_string(input + 1));
}

bool saveScanRecord(const std::filesystem::path& baseFolder, const psi::PsiState& state, int inputCount) {
  IniFile ini;
  std::string inputs;
  // Only active inputs within both counts are recorded; with inputs 1 and 3 active, INPUTS is
  // "1,3". With none active INPUTS is empty, which the loader rejects.
  for (int n = 0; n < inputCount && n < psi::kMaxInputs; ++n) {
    const psi::ASI_PIN& pin = state.pins[static_cast<std::size_t>(n)];
    if (!pin.active) continue;
    if (!inputs.empty()) inputs += ',';
    inputs += std::to_string(n + 1);
    const std::string section = inputSection(n);
    ini.writeBool(section, "SDT_LESS", pin.sdtLess);
    writeList(ini, section, "RATE", pin.rates);
    writeList(ini, section, "SCRAMBLED", pin.scrambledFlags);
    writeList(ini, section, "STATUS", pin.statusTexts);
    writeList(ini, section, "PCR_NOTE", pin.pcrNotes);
  }
  ini.writeString(kScanSection, "INPUTS", inputs);
  ini.writeInteger(kScanSection, "INPUT_COUNT", inputCount);
  return ini.save(baseFolder / kScanRecordFileName);
}

bool removeScanRecord(const std::filesystem::path& baseFolder) {
  std::error_code ec;
  // A missing file is not an error: remove then returns false without setting ec, so the result is
  // true.
  std::filesystem::remove(baseFolder / kScanRecordFileName, ec);
  return !ec;
}

LoadedScan loadScannedInputs(const std::filesystem::path& baseFolder, int inputCount, psi::PsiState& state,
                             const MessageCatalogue& catalogue, psi::TreeModel& tree) {
  LoadedScan result;
  const auto file = baseFolder / kScanRecordFileName;
  std::error_code ec;
  // symlink_status makes a symbolic link count as present even when its target is gone.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    result.error = "no completed scan under " + baseFolder.string() + " (" + std::string(kScanRecordFileName) +
                   " is missing): scan the inputs first";
    return result;
  }
  std::string readError;
  const IniFile ini = IniFile::load(file, readError);
  if (!readError.empty()) {
    result.error = readError;
    return result;
  }
  const std::string inputs = ini.readString(kScanSection, "INPUTS", "");
  std::vector<int> list;
  std::size_t start = 0;
  while (start < inputs.size()) {
    std::size_t end = inputs.find(',', start);
    if (end == std::string::npos) end = inputs.size();
    const std::string item = inputs.substr(start, end - start);
    int n = 0;
    for (char c : item) {
      // Digits only. n passes 8 only after a second digit, so a third digit turns it into -1 and
      // no item can overflow. "12" is rejected below as too large, "123" fails here, and an empty
      // item stays 0 and is rejected.
      if (c < '0' || c > '9' || n > 8) {
        n = -1;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > psi::kMaxInputs) {
      result.error = file.string() + ": bad input list \"" + inputs + "\"";
      return result;
    }
    if (n > inputCount) {
      result.error = file.string() + ": input " + std::to_string(n) + " was scanned, but the module has " +
                     std::to_string(inputCount) + " inputs";
      return result;
    }
    list.push_back(n - 1);
    // A trailing comma ends the loop without another item, so "1,3," is accepted.
    start = end + 1;
  }
  if (list.empty()) {
    result.error = file.string() + ": the scan recorded no input";
    return result;
  }
  // Pins are reset only after the whole list is valid, so a bad list leaves the state and the tree
  // untouched. A channel model that fails to read returns later, with the pins reset and the tree
  // cleared.
  for (auto& pin : state.pins) {
    pin.clearScanState();
    pin.active = false;
  }
  tree.clear();
  for (int n : list) {
    psi::ASI_PIN& pin = state.pins[static_cast<std::size_t>(n)];
    const std::string section = inputSection(n);
    pin.active = true;
    pin.folder = scannedInputFolder(baseFolder, n);
    pin.channelModel = psi::ChannelModel(pin.folder / psi::kChannelModelFileName);
    if (!pin.channelModel.readError().empty()) {
      result.error = pin.channelModel.readError();
      return result;
    }
    pin.sdtLess = ini.readBool(section, "SDT_LESS", false);
    pin.rates = readList(ini, section, "RATE");
    pin.scrambledFlags = readList(ini, section, "SCRAMBLED");
    pin.statusTexts = readList(ini, section, "STATUS");
    pin.pcrNotes = readList(ini, section, "PCR_NOTE");
  }
  // Trees are built only after every listed pin is restored, in the record's order.
  for (int n : list) buildInputTree(n, state, catalogue, tree);
  result.ok = true;
  result.inputs = static_cast<int>(list.size());
  return result;
}

}  // namespace orv
