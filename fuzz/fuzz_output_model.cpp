// libFuzzer entry: OutputModel.json sits in an archive folder that anything may have touched
// between the write and `muxctl program`. Loading ends in a model or a reason; a loaded model
// goes through what the programming takes from it (the table block's header and records, the
// PID audit) and, written again, loads as the same file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/harness.h"
#include "output/archive.h"
#include "output/output_model.h"
#include "output/table_block.h"

using orv::fuzz::check;

namespace {

// The input as it is meets the version and checksum gate; most changes the fuzzer makes stop
// there. The same object re-summed as the current version reaches the field checks behind it.
void loadAndProgram(const std::filesystem::path& file, const char* data, std::size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::output;
  const std::filesystem::path file = orv::fuzz::scratchFolder("fuzz_output_model") / std::string(kOutputModelFileName);
  loadAndProgram(file, reinterpret_cast<const char*>(data), size);
  nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_object()) {
    j["version"] = kOutputModelVersion;
    j["checksum"] = outputModelChecksum(j);
    const std::string resummed = j.dump(1);
    loadAndProgram(file, resummed.data(), resummed.size());
  }
  return 0;
}

namespace {

void loadAndProgram(const std::filesystem::path& file, const char* data, std::size_t size) {
  using namespace orv::output;
  orv::fuzz::writeFile(file, data, size);
  std::string error;
  const auto loaded = loadOutputModel(file, &error);
  if (!loaded) {
    check(!error.empty());
    return;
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
}

}  // namespace
