#pragma once
// The remultiplexer's main unit: register write and read, table words, version text.
#include <string>

#include "sim/chassis/chassis_config.h"
#include "sim/chassis/input_signals.h"
#include "sim/chassis/remux_ops.h"
#include "sim/chassis/remux_registers.h"
#include "sim/chassis/unit.h"

namespace orv::sim {

inline constexpr std::size_t kMaxRegisterBytes = 80;
inline constexpr std::size_t kMaxTableWords = 125;

class RemuxMainUnit : public Unit {
 public:
  explicit RemuxMainUnit(const ModuleConfig& module);
  UnitAnswer handle(const ModuleCommand& command) override;

  RemuxRegisters& registers() { return registers_; }
  const RemuxRegisters& registers() const { return registers_; }
  const std::string& versionText() const { return versionText_; }
  // The signals of the board's inputs; the status registers follow them at every read.
  InputSignals& signals() { return signals_; }
  // Entries of each word table the module holds (its PID capacity); words past it are refused.
  unsigned tableCapacity() const { return tableCapacity_; }
  // Puts a flash card of `sectors` 512-byte sectors in (present) or takes it out (register 0x3810).
  void setFlashCard(bool present, std::uint32_t sectors);
  const InputSignals& signals() const { return signals_; }

 private:
  UnitAnswer writeRegisters(const ModuleCommand& c);
  UnitAnswer readRegisters(const ModuleCommand& c);
  UnitAnswer writeTableWords(const ModuleCommand& c);

  void showSignals();

  RemuxRegisters registers_;
  std::string versionText_;
  InputSignals signals_;
  unsigned tableCapacity_ = kWordTableSize;
};

}  // namespace orv::sim
