// libFuzzer entry: the table block Muxdesk reads back at login (NCMD_TABLE_READ) holds whatever
// the module kept, possibly from another program or a damaged store, and may arrive short. The
// previous-scan viewer shows it and the hand-over to Ratewatch lists its programs: both must stay
// inside the block and inside their own rooms.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "frame/session.h"
#include "output/previous_scan.h"
#include "output/ratewatch_block.h"
#include "output/table_block.h"

using orv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::output;
  const orv::ByteView block(data, size);
  const std::size_t wholeRecords =
      size < TableBlock::kHeaderSize ? 0
                                     : std::min((size - TableBlock::kHeaderSize) / TableBlock::kRecordSize, TableBlock::kRecords);

  for (orv::UiLanguage language : {orv::UiLanguage::Russian, orv::UiLanguage::English}) {
    const orv::psi::TreeModel tree = buildPreviousScanTree(block, language);
    check(tree.roots().size() == 1);
    const auto& programs = tree.roots().front()->children;
    check(programs.size() <= wholeRecords);
    for (const auto& program : programs) {
      // Two lines (page, position) and at most one per stream entry shown.
      check(program->children.size() <= 2 + kPreviousScanStreams);
      // A name of at most 19 bytes, each at most 3 bytes of UTF-8.
      check(program->text.size() <= 3 * kPreviousScanNameMaximum);
    }
  }

  const std::vector<RatewatchProgram> listed = programsOfTableBlock(block);
  check(listed.size() <= wholeRecords);
  orv::RatewatchBlock handed;
  RatewatchHeader header;
  header.slot = size > 0 ? data[0] : 0;
  const RatewatchCuts cuts = fillRatewatchBlock(handed, header, RatewatchMode::WorkingStream, listed);
  check(handed.bytes.size() == orv::RatewatchBlock::kSize);
  check(cuts.programs == 0);  // 32 records never pass the block's 96 entries
  check(handed.bytes[ratewatch::kProgramCount] == listed.size());
  return 0;
}
