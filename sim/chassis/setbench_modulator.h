#pragma once
// The modulator stage of a Setbench module in chassis-sim: the modulator controller (target
// 0xFE: ops 0 current modulation, 1 set modulation or code rate, 4 set IF frequency, 5 current
// frequency, 7 default settings, 8 output on/off with level and level read, 9 re-initialise) and
// the RF synthesizer units (kinds 6, 10, 13). The state is what the module holds: tests read it
// and inject failures per operation. See docs/chassis-sim.md and docs/setbench-banks.md.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/chassis/unit.h"

namespace orv::sim {

struct UnitOpFault;

struct ModulatorSimConfig {
  std::string standard = "cable";  // "cable", "satellite", "terrestrial"
  double clockMhz = 153.0;         // the DDS clock the output stage runs with
  int modulation = 3;              // 1 QAM16 ... 5 QAM256, 6 QPSK
  int codeRate = 3;                // 1 (1/2) ... 5 (7/8)
  std::uint8_t codeRateMask = 0x1F;
  int symbolRate = 6875;
  int form = 0;                    // frequency record form 0 (12 bytes) or 1 (19 bytes)
  std::uint32_t ddsWord = 0x3C3C0000u;
  std::uint8_t levelCode = 0x55;
  bool levelFixed = false;
  bool outputOn = true;
  int defaultModulation = 5, defaultCodeRate = 2;
  std::uint8_t defaultLevel = 0x60;
  std::uint32_t defaultWord = 0x3C3C0000u;
  // The synthesizers of the module.
  int rfMinimum = 47, rfMaximum = 862, rfCurrent = 306;
  std::uint8_t rfState = 3;  // bit 0 lock, bit 1 power
  std::vector<std::array<int, 4>> faults;  // op, nth, count, answer code
  int clockVariant = 0;  // ModuleInfo byte 17 (set from the module): tells the two 102 MHz profiles apart
};

// The 10 output-stage configuration bytes of the DDS clock profile the module runs with; nullopt
// for a clock no modulator module has (the channel modules' clocks).
std::optional<std::array<std::uint8_t, 10>> stageProfile(double clockMhz, int clockVariant);

bool parseModulatorSimConfig(const nlohmann::json& j, const std::string& path, ModulatorSimConfig& out,
                             std::string& error);

// What the modulator holds, for the tests' oracle.
struct ModulatorState {
  int modulation = 0, codeRate = 0, symbolRate = 0;
  std::uint8_t standard = 0;
  std::uint8_t codeRateMask = 0;
  int form = 0;
  std::array<std::uint8_t, 10> config{};  // the output-stage bytes of the last op 4
  std::uint32_t ddsWord = 0;              // bytes 3-4 of the configuration, the lower half 0
  bool outputOn = false;
  std::uint8_t levelCode = 0;
  bool levelFixed = false;
  int reinitialised = 0;  // op 9 count
  double outputMhz(double clockMhz) const { return static_cast<double>(ddsWord) * clockMhz / 4294967296.0; }
};

class ModulatorController {
 public:
  explicit ModulatorController(const ModulatorSimConfig& c);
  // Where a request that breaks the module's promises is logged; gives the refusing answer.
  void setRefusal(std::function<UnitAnswer(const std::string&)> refuse) { refuse_ = std::move(refuse); }
  // The length of the module command's payload about to be handled (target and op included): the
  // synthesizer takes its queries in a fixed short form.
  void noteCommandLength(std::size_t n) { commandLength_ = n; }
  // Every 0xFE operation but 2 (the date text).
  UnitAnswer handle(const ModuleCommand& c);

  ModulatorState state() const;
  const ModulatorSimConfig& config() const { return config_; }
  // The nth (1-based, counted from now) call of `op` and `count - 1` after it answer `code`
  // and are not carried out.
  void addFault(std::uint8_t op, int nth, int count, std::uint8_t code);
  void clearFaults();
  // Op 1 answers done but keeps the modulation it has (a module that ignores the change).
  void setIgnoreModulation(bool on);
  // Synthesizer queries answer 0xFFFF (a failed query).
  void setSynthesizerFails(bool on);

  // The synthesizer side (shared by the module's synthesizer units).
  UnitAnswer synthesizer(std::uint8_t kind, const ModuleCommand& c);
  int rfCurrent() const;

 private:
  bool faulted(std::uint8_t op, std::uint8_t& code);
  UnitAnswer refuse(const std::string& reason);
  std::function<UnitAnswer(const std::string&)> refuse_;
  std::size_t commandLength_ = 0;

  mutable std::mutex mutex_;
  ModulatorSimConfig config_;
  ModulatorState state_;
  struct Fault {
    std::uint8_t op;
    int from, to;
    std::uint8_t code;
  };
  std::vector<Fault> faults_;
  std::map<std::uint8_t, int> counts_;
  bool ignoreModulation_ = false;
  bool synthesizerFails_ = false;
  int rfCurrent_ = 0;
  std::uint8_t rfState_ = 0;
};

// A synthesizer unit of kind 6, 10 or 13 talking to the module's modulator state.
class SynthesizerUnit : public Unit {
 public:
  SynthesizerUnit(std::uint8_t kind, ModulatorController& m) : kind_(kind), m_(m) {}
  UnitAnswer handle(const ModuleCommand& c) override { return m_.synthesizer(kind_, c); }

 private:
  std::uint8_t kind_;
  ModulatorController& m_;
};

}  // namespace orv::sim
