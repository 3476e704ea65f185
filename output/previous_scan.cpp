/*
 * Builds the display tree of the programs found in a table block read back from the module.
 * Records are walked at fixed offsets and those without a program are skipped. Each program gets
 * its name, its scrambling page, its position and one line per non-zero stream entry, in Russian
 * or English by UiLanguage.
 */
#include "output/previous_scan.h"

#include <cstring>

#include "output/ratewatch_block.h"
#include "output/table_block.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"

namespace orv::output {

namespace {

constexpr std::size_t kName = 5;
constexpr std::size_t kNameSize = 20;
constexpr std::size_t kGroup = 462;
constexpr std::size_t kPosition = 463;
constexpr std::size_t kStreams = 464;
constexpr std::size_t kStreamEntry = 3;

// English only for UiLanguage::English; any other language gets the Russian text.
std::string text2(UiLanguage language, const char* russian, const char* english) {
  return language == UiLanguage::English ? english : russian;
}

// The PID line's prefix by stream kind; an unknown kind shows the digits alone.
std::string pidPrefix(std::uint8_t kind) {
  switch (kind) {
    case 0: return "PID PCR -0x";
    case 1: return "PID Video -0x";
    case 3: return "PID Audio -0x";
    case 6: return "PES Packet PID -0x";
    case 128: return "User stream PID -0x";
    default: return "";
  }
}

}  // namespace

std::string previousScanRootText(UiLanguage language) {
  return text2(language, "Содержание предыдущего выходного потока", "Content of previos out stream");
}

std::string previousScanCaption(UiLanguage language) {
  return text2(language, "Программы предыдущего сканирования ", "Programs of previos scanning");
}

psi::TreeModel buildPreviousScanTree(ByteView tableBlock, UiLanguage language) {
  psi::TreeModel tree;
  psi::TreeNode& root = tree.addRoot(psi::NodeKind::Input, previousScanRootText(language), 0);
  bool pidAdded = false;
  int shown = 0;
  for (std::size_t r = 0; r < TableBlock::kRecords; ++r) {
    const std::size_t at = TableBlock::kHeaderSize + r * TableBlock::kRecordSize;
    // Stops at the first record that does not fit wholly in the block.
    if (tableBlock.size() < at + TableBlock::kRecordSize) break;
    const ByteView record = tableBlock.subspan(at, TableBlock::kRecordSize);
    if (!tableRecordHoldsProgram(record)) continue;
    ++shown;
    const auto* raw = reinterpret_cast<const char*>(record.data() + kName);
    // The name takes at most kNameSize bytes even without a terminator, is then cut to
    // kPreviousScanNameMaximum and converted from Windows-1251.
    std::string name(raw, strnlen(raw, kNameSize));
    if (name.size() > kPreviousScanNameMaximum) name.resize(kPreviousScanNameMaximum);
    psi::TreeNode& program = root.add(psi::NodeKind::Program, psi::windows1251ToUtf8(name), shown);

    const int group = record[kGroup];
    // Page byte 8 is FTA and any other n shows as CA(n + 1); the position byte counts from 0 and
    // is shown from 1.
    const std::string page = group == 8 ? "FTA" : "CA" + std::to_string(group + 1);
    program.add(psi::NodeKind::InputLine, text2(language, "Вкладка шифрации -", "Crypt page -") + page,
                psi::icon::kNone);
    program.add(psi::NodeKind::NumberLine,
                text2(language, "Позиция программы во вкладке -", "Program position in crypt page -") +
                    std::to_string(record[kPosition] + 1),
                psi::icon::kNone);
    for (std::size_t k = 0; k < kPreviousScanStreams; ++k) {
      const std::size_t entry = kStreams + k * kStreamEntry;
      // Each entry is a 16-bit PID read by readLe16, then a kind byte for the prefix. A zero PID
      // marks an unused entry, and every stream line uses the PcrLine kind.
      const std::uint16_t pid = readLe16(record, entry);
      if (pid == 0) continue;
      program.add(psi::NodeKind::PcrLine, pidPrefix(record[entry + 2]) + psi::hex4Digits(pid), psi::icon::kNone);
      pidAdded = true;
    }
  }
  root.expanded = pidAdded;
  return tree;
}

}  // namespace orv::output
