/*
 * Serves read commands from a sparse two-bank memory and gives the module direct store and load
 * access. Storage is split into 4096-byte pages. A page is created on its first store and keyed by
 * the bank bit plus the page start, so unwritten regions cost nothing and read back as zero.
 * handle decodes a 24-bit address from the command's three parameters, splits it into bank and
 * offset, checks the requested length and answers with load's bytes.
 */
#include "sim/chassis/memory_unit.h"

#include "sim/chassis/remux_ops.h"

namespace orv::sim {

UnitAnswer MemoryUnit::handle(const ModuleCommand& c) {
  if (c.operation != op::kRead) return UnitAnswer::withCode(module_answer::kWrongFormat);
  // param1 is the low byte: parameters 0x00, 0x10, 0x80 give 0x801000, which is bank 1, offset
  // 0x1000.
  const std::uint32_t address = c.param1 | (c.param2 << 8) | (static_cast<std::uint32_t>(c.param3) << 16);
  if (c.data.size() != 1) return UnitAnswer::withCode(module_answer::kParameterError);
  const std::size_t count = c.data[0];
  const unsigned bank = (address & kBankBit) ? 1 : 0;
  const std::uint32_t offset = address & (kBankSize - 1);
  // A read may not cross the bank's end: offset 0x7FFFF0 with count 32 is refused.
  if (count == 0 || count > kMaxRead || offset + count > kBankSize)
    return UnitAnswer::withCode(module_answer::kParameterError);
  UnitAnswer a;
  a.data = load(bank, offset, count);
  return a;
}

bool MemoryUnit::store(unsigned bank, std::uint32_t offset, ByteView bytes) {
  // An offset equal to kBankSize passes the first test, but the size check then admits only an
  // empty write.
  if (bank > 1 || offset > kBankSize || bytes.size() > kBankSize - offset) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    // Masking rounds down to the page start, so offset 0x1234 lands in page 0x1000 at index 0x234.
    const std::uint32_t key = (bank ? kBankBit : 0) | (at & ~(kPageSize - 1));
    auto& page = pages_[key];
    // A new page starts zero-filled, so its untouched bytes read as zero.
    if (!page) page = std::make_unique<Page>(Page{});
    (*page)[at % kPageSize] = bytes[i];
  }
  return true;
}

Bytes MemoryUnit::load(unsigned bank, std::uint32_t offset, std::size_t count) const {
  Bytes out(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    // Stops at the bank end and leaves the rest of the buffer zero.
    if (at >= kBankSize) break;
    auto it = pages_.find((bank ? kBankBit : 0) | (at & ~(kPageSize - 1)));
    // A page that was never stored leaves its bytes at zero.
    if (it != pages_.end()) out[i] = (*it->second)[at % kPageSize];
  }
  return out;
}

}  // namespace orv::sim
