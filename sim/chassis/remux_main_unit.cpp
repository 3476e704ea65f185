/*
 * Simulates a remultiplexer module's main unit as a register file plus table store. The
 * constructor seeds the firmware and flash-card bytes and then applies the configured registers.
 * It then overlays the input signal bits and hooks reads of both signal registers so that each
 * read recomputes them. handle answers register writes and reads, table-word writes and the
 * version query; any other operation gets a wrong-format answer.
 */
#include "sim/chassis/remux_main_unit.h"

#include <vector>

#include "sim/chassis/playout.h"

namespace orv::sim {

namespace {
constexpr std::uint8_t kFlashPresentBit = 0x80;
}

RemuxMainUnit::RemuxMainUnit(const ModuleConfig& m)
    : versionText_(m.versionText),
      signals_(m.inputs, m.signalInputs),
      tableCapacity_(pidCapacity(m.programCapacity, m.softwareVersion)) {
  // Software version from bit 3 up, hardware version in the low three bits: software 2 and
  // hardware 5 give 0x15.
  registers_.storeByte(reg::kFirmware,
                       static_cast<std::uint8_t>((m.softwareVersion << 3) | (m.hardwareVersion & 7)));
  setFlashCard(m.flashPresent, m.flashSectors);
  // The configured contents come last: a test may set any register, status ones included. The
  // signal bits are the exception: they always say what the inputs carry now.
  for (const auto& [address, bytes] : m.registers) registers_.store(address, bytes);
  showSignals();
  registers_.refreshReads(reg::kCaptureStatus, reg::kCaptureStatus,
                          [this](RemuxRegisters&, std::uint16_t, std::size_t) { showSignals(); });
  registers_.refreshReads(reg::kActiveInputs, reg::kActiveInputs,
                          [this](RemuxRegisters&, std::uint16_t, std::size_t) { showSignals(); });
}

// Little-endian sector count over four bytes. Only two bits of the top byte carry sectors, and bit
// 7 marks a card. For example, 0x01234567 sectors with a card give 67 45 23 81.
void RemuxMainUnit::setFlashCard(bool present, std::uint32_t sectors) {
  registers_.storeByte(reg::kFlashCard, static_cast<std::uint8_t>(sectors));
  registers_.storeByte(reg::kFlashCard + 1, static_cast<std::uint8_t>(sectors >> 8));
  registers_.storeByte(reg::kFlashCard + 2, static_cast<std::uint8_t>(sectors >> 16));
  registers_.storeByte(reg::kFlashCard + 3,
                       static_cast<std::uint8_t>(((sectors >> 24) & 3) | (present ? kFlashPresentBit : 0)));
}

void RemuxMainUnit::showSignals() {
  // Replaces only the bits inside `field`, so client-written bits elsewhere in the register
  // survive.
  const auto merge = [this](std::uint16_t address, std::uint8_t bits, std::uint8_t field) {
    registers_.storeByte(address, static_cast<std::uint8_t>((registers_.byte(address) & ~field) | bits));
  };
  merge(reg::kCaptureStatus, signals_.lowRegisterBits(), InputSignals::kLowRegisterBits);
  merge(reg::kActiveInputs, signals_.highRegisterBits(), InputSignals::kHighRegisterBits);
}

UnitAnswer RemuxMainUnit::handle(const ModuleCommand& c) {
  switch (c.operation) {
    case op::kRegisterWrite: return writeRegisters(c);
    case op::kRead: return readRegisters(c);
    case op::kTableWords: return writeTableWords(c);
    case op::kVersion: {
      UnitAnswer a;
      a.data.assign(versionText_.begin(), versionText_.end());
      // The version text goes out NUL-terminated.
      a.data.push_back(0);
      return a;
    }
    default:
      return UnitAnswer::withCode(module_answer::kWrongFormat);
  }
}

UnitAnswer RemuxMainUnit::writeRegisters(const ModuleCommand& c) {
  // The address is little-endian from param1 and param2. The count must be 1..kMaxRegisterBytes
  // and equal the data length, and clientWrite may still refuse the range.
  const std::uint32_t address = c.param1 | (c.param2 << 8);
  const std::size_t count = c.param3;
  if (count == 0 || count > kMaxRegisterBytes || c.data.size() != count ||
      !registers_.clientWrite(address, c.data))
    return UnitAnswer::withCode(module_answer::kParameterError);
  return {};
}

UnitAnswer RemuxMainUnit::readRegisters(const ModuleCommand& c) {
  const std::uint32_t address = c.param1 | (c.param2 << 8);
  const std::size_t count = c.param3;
  // Unlike a write, a read of zero bytes passes this check.
  if (count > kMaxRegisterBytes) return UnitAnswer::withCode(module_answer::kParameterError);
  auto bytes = registers_.clientRead(address, count);
  if (!bytes) return UnitAnswer::withCode(module_answer::kParameterError);
  UnitAnswer a;
  a.data = std::move(*bytes);
  return a;
}

UnitAnswer RemuxMainUnit::writeTableWords(const ModuleCommand& c) {
  const unsigned table = c.param1;
  const unsigned first = c.param2;
  const std::size_t count = c.param3;
  // The data holds count little-endian 16-bit words.
  if (count == 0 || count > kMaxTableWords || c.data.size() != 2 * count)
    return UnitAnswer::withCode(module_answer::kParameterError);
  // The flash and control tables hold as many words as the module has PID entries.
  if (first + count > tableCapacity_) return UnitAnswer::withCode(module_answer::kParameterError);
  std::vector<std::uint16_t> words(count);
  for (std::size_t i = 0; i < count; ++i) words[i] = readLe16(c.data, 2 * i);
  if (!registers_.clientWriteTable(table, first, words)) return UnitAnswer::withCode(module_answer::kParameterError);
  return {};
}

}  // namespace orv::sim
