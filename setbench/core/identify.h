#pragma once
// Identification of the module after the session, headless: texts,
// UnitMap, type and slot adjustments, the channel processor's layout and blocks, the module
// description, the firmware check of the ASI-input modulators.
#include <cstdint>
#include <string>

#include "setbench/core/channel_block.h"
#include "setbench/core/description.h"
#include "setbench/core/module_access.h"
#include "setbench/core/module_type.h"
#include "setbench/core/rf_synthesizer.h"
#include "setbench/core/unit_map.h"

namespace orv::setbench {

struct Identification {
  Bytes moduleInfo;
  std::uint8_t moduleNumber = 0;
  std::uint8_t channels = 1;
  std::uint8_t outputVariant = 0;
  std::uint16_t symbolRateWord = 0;
  ModuleTypeInfo type;
  UnitMap units;
  std::string moduleText;
  std::string dateText;
  std::string unitStatusText;
  int firmwareVersion = -1;  // register 0x3801 >> 3 of the ASI-input modulators; -1 not read
  Layout layout = Layout::None;
  ModuleDescription description;
  bool descriptionRead = false;  // read by this session
  RfSynthesizer synthesizer;     // the active RF synthesizer (absent: no RF group)
  bool channelModule() const { return units.channelProcessor != kNoUnit; }
};

// `moduleInfo` is the CFG_GET payload (at least 46 bytes, else 105). Sets the access's slot and
// partner. Returns 0 or the failing result.
int identifyModule(ModuleAccess& access, ByteView moduleInfo, Identification& out);

// Re-reads the description (0x22) and records that this session read it.
int readModuleDescription(ModuleAccess& access, Identification& id);

}  // namespace orv::setbench
