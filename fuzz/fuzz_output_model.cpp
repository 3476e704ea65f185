// libFuzzer entry: OutputModel.json sits in an archive folder that anything may have touched
// between the write and `muxctl program`. Loading ends in a model or a reason; a loaded model
// goes through what the programming takes from it (the table block's header and records, the
// PID audit) and, written again, loads as the same file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "output/archive.h"
#include "output/output_model.h"
#include "output/table_block.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::filesystem::path& folder() {
  static const std::filesystem::path made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_output_model.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return made;
}

void write(const std::filesystem::path& file, const void* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::output;
  const std::filesystem::path file = folder() / std::string(kOutputModelFileName);
  write(file, data, size);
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
  write(file, text.data(), text.size());
  const auto again = loadOutputModel(file, &error);
  check(again.has_value());
  check(outputModelJson(again->built, again->exclusionKey) == text);
  check(again->built.block.bytes().size() == TableBlock::kSize);
  return 0;
}
