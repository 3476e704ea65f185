// libFuzzer entry: OutputModel.json sits in an archive folder that anything may have touched
// between the write and `muxctl program`. Loading ends in a model or a reason; a loaded model
// goes through what the programming takes from it (the table block's header and records, the
// PID audit) and, written again, loads as the same file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/harness.h"
#include "output/archive.h"
#include "output/output_model.h"
#include "output/table_block.h"

using orv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::output;
  const std::filesystem::path file = orv::fuzz::scratchFolder("fuzz_output_model") / std::string(kOutputModelFileName);
  orv::fuzz::writeFile(file, data, size);
  std::string error;
  const auto loaded = loadOutputModel(file, &error);
  if (!loaded) {
    check(!error.empty());
    return 0;
  }
  const OutputModel& model = loaded->built.model;
  check(model.rows.size() <= TableBlock::kRecords);

  TableBlock block = loaded->built.block;
  fillTableBlockHeader(block, model, TableBlockHeader{});
  for (std::size_t r = 0; r < model.rows.size(); ++r) fillProgramRecord(block, r, model.rows[r]);
  (void)auditPids(model);

  const std::string text = outputModelJson(loaded->built, loaded->exclusionKey);
  orv::fuzz::writeFile(file, text.data(), text.size());
  const auto again = loadOutputModel(file, &error);
  check(again.has_value());
  check(outputModelJson(again->built, again->exclusionKey) == text);
  check(again->built.block.bytes().size() == TableBlock::kSize);
  return 0;
}
