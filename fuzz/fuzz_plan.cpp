// libFuzzer entry: a composition plan is a file the operator (or a script) hands to muxctl.
// Whatever it holds, reading it ends in a plan or a reason; a plan written back reads as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "output/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto plan = orv::output::parsePlan(text, error);
  if (!plan) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const std::string written = orv::output::planToJson(*plan);
  std::string again;
  const auto reread = orv::output::parsePlan(written, again);
  if (!reread || orv::output::planToJson(*reread) != written) std::abort();
  return 0;
}
