#pragma once
// What a simulated chassis holds: its accounts and the module in each slot, read from the JSON
// configuration (or the embedded default chassis). Every value is checked here, so the model
// built from a ChassisConfig never meets an out-of-range field.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/bytes.h"
#include "sim/chassis/input_config.h"

namespace orv::sim {

struct SetbenchConfig;  // sim/chassis/setbench_units.h

struct Account {
  std::string user;
  std::string password;
};

// The output fields of ModuleInfo (bytes 14 to 24, 79 and 81).
struct OutputConfig {
  bool cable = true;                   // byte 14 bit 7 clear
  std::uint8_t rateMode = 0;           // byte 14 bits 0..1; 2 = fixed-rate output
  std::uint16_t symbolRate = 0;        // bytes 15-16, ksym/s
  std::uint8_t modulationClass = 0;    // byte 17
  std::uint8_t guardIntervalRow = 0;   // byte 19
  std::uint8_t candidateModulation = 0;  // byte 20
  std::uint8_t fixedRateClass = 0;     // byte 21
  std::uint8_t terrestrial = 0;        // byte 22: constellation nibble | code-rate column
  std::uint16_t altSymbolRate = 0;     // bytes 23-24
  bool satellite = false;              // byte 79
  std::uint8_t modcod = 0;             // byte 81 bits 7..2
  bool pilots = false;                 // byte 81 bit 0
};

// One unit inside a module: which model answers it, the kind it reports in the unit list, and
// the target address the module commands carry.
struct UnitConfig {
  std::string model;  // "main", "memory", "delay"
  std::uint8_t kind = 0;
  std::uint8_t address = 0;
};

// Bytes placed into a module's memory unit at start (packet memory contents for tests).
struct MemoryFill {
  std::uint8_t bank = 0;
  std::uint32_t address = 0;
  Bytes bytes;
};

struct ModuleConfig {
  std::uint8_t slot = 0;
  std::uint8_t type = 0;
  std::string label;
  int inputs = 0;
  std::vector<int> signalInputs;  // 1-based input numbers with a signal present
  std::uint8_t channels = 1;
  std::uint8_t softwareVersion = 0;  // register 0x3801 bits 7..3
  std::uint8_t hardwareVersion = 0;  // register 0x3801 bits 2..0
  std::string versionText;
  bool scrambling = false;
  int programCapacity = 19;  // ModuleInfo byte 6: 14 or 19 (the output's program capacity code)
  bool timeShift = false;
  bool flashPresent = false;
  std::uint32_t flashSectors = 0;
  bool slow = false;
  int storeMs = 1000;  // how long NCMD_STATUS_GET reports "busy" after a table write; kStoreNever: for ever
  bool storeStatusFails = false;  // while storing, NCMD_STATUS_GET fails (result 3) instead of saying busy
  Bytes tableBlock;  // the block the slot starts with (empty: all zero)
  OutputConfig output;
  std::size_t infoLength = 96;
  std::map<std::size_t, std::uint8_t> infoBytes;  // raw ModuleInfo bytes, applied last
  std::map<std::uint16_t, Bytes> registers;        // initial register contents of the main unit
  std::vector<UnitConfig> units;
  std::uint8_t busAddress = 0;  // sub-modules of one board share it
  std::vector<MemoryFill> memory;
  InputConfig streams;  // what the inputs play, and the capture unit's settings
  std::shared_ptr<const SetbenchConfig> setbench;  // the Setbench families (key "setbench")
};

// A store time that never ends: the module keeps reporting "storing" after a table write.
inline constexpr int kStoreNever = -1;

struct ChassisConfig {
  std::vector<Account> accounts;
  std::vector<ModuleConfig> modules;
};

// The account every chassis has when its configuration names none.
inline constexpr std::string_view kDefaultUser = "operator";
inline constexpr std::string_view kDefaultPassword = "orv";

// Login texts travel in 31-byte fields of the login block.
inline constexpr std::size_t kMaxLoginText = 31;

// Type codes of the remultiplexers that have the register interface, and their inputs.
bool isRegisterModuleType(std::uint8_t type);
int defaultInputCount(std::uint8_t type, bool timeShift);
// The sub-code offset of a two-input quarter (types 10..13), or -1.
int subCodeOffset(std::uint8_t type);

// Parses and checks a configuration. On failure returns nullopt and a message naming the
// offending field in `error`.
std::optional<ChassisConfig> parseChassisConfig(std::string_view jsonText, std::string& error);

// The embedded default chassis (the same text as default-chassis.json).
std::string_view defaultChassisJson();
// The second embedded configuration, with one module of every Setbench family.
std::string_view setbenchChassisJson();

}  // namespace orv::sim
