// libFuzzer entry: a channel module's ChannelBlock is read from its current or factory bank and
// holds whatever the module (or an earlier program) stored there. Input: byte 0 the module type
// code, byte 1 the layout byte of the bank, bytes 2..5 the operator's edits, then the block's data
// and CRC, cut or zero-padded to the layout's size (the reader always takes exactly that many).
// The modulator reads what the controls show, the factory IF text, and turns the edits into
// change entries that must stay inside the block; the DVB-S2 and packet-delay groups are decided
// from it too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "frame/device_link.h"
#include "setbench/core/channel_block.h"
#include "setbench/core/identify.h"
#include "setbench/core/modulator_controls.h"
#include "setbench/core/modulator_settings.h"
#include "setbench/core/module_access.h"
#include "setbench/core/module_type.h"
#include "setbench/core/settings.h"

namespace {

using orv::fuzz::check;

class SilentPort final : public orv::setbench::ModulatorPort {
 public:
  void log(int, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::setbench;
  if (size < 6) return 0;
  ChannelBlock block;
  block.layout = layoutFromByte(data[1]);
  if (block.layout == Layout::None) return 0;
  block.bytes.assign(data + 6, data + size);
  block.bytes.resize(blockSize(block.layout), 0);
  (void)block.crcValid();

  // A channel module that is never connected: what it reads comes from the block alone.
  orv::DeviceLink link(orv::LinkVariant::Setbench);
  ModuleAccess access(link);
  Identification id;
  id.units.channelProcessor = 0x20;
  id.layout = block.layout;
  id.channels = static_cast<std::uint8_t>(1 + data[2] % 6);
  id.type = decodeModuleType(data[0], 3, data[2] & 0x40, data[2] & 0x80, false, data[3] & 3, id.channels);
  (void)mod::showsDvbS2(id.type, block);
  (void)mod::showsPacketDelay(id.type, block);

  SilentPort port;
  Modulator modulator(access, id, port);
  check(modulator.read(&block) == 0);
  (void)modulator.factoryIfText(block);

  static const ApplyAction actions[] = {ApplyAction::Modulation, ApplyAction::CodeRate,     ApplyAction::SymbolRate,
                                        ApplyAction::IfFrequency, ApplyAction::DvbS2,       ApplyAction::PacketDelay,
                                        ApplyAction::Level,       ApplyAction::OutputBitrate, ApplyAction::ColourSystem};
  ChannelBlock edited = block;
  std::vector<ChangeEntry> entries;
  for (std::size_t i = 2; i < 6; ++i) {
    const ApplyAction action = actions[data[i] % (sizeof actions / sizeof actions[0])];
    const int radio = data[i] >> 1;  // the button numbers run to 90
    modulator.editBlock(action, radio, edited, entries);
  }
  check(edited.bytes.size() == block.bytes.size());
  for (const ChangeEntry& e : entries) check(e.first + e.length <= dataSize(block.layout));
  return 0;
}
