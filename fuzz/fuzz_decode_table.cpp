// libFuzzer entry: arbitrary captures through decodeTable (see decode_table_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_table_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orv::fuzz::decodeTableInput(data, size);
}
