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
  const InputSignals& signals() const { return signals_; }

 private:
  UnitAnswer writeRegisters(const ModuleCommand& c);
  UnitAnswer readRegisters(const ModuleCommand& c);
  UnitAnswer writeTableWords(const ModuleCommand& c);

  void showSignals();

  RemuxRegisters registers_;
  std::string versionText_;
  InputSignals signals_;
};

}  // namespace orv::sim
