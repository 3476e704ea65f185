// libFuzzer entry: the four-channel DVB-C window shows the channel block read from the module and
// the switch-off mask of its description, then writes a block built from what it shows. Input:
// byte 0 the channel count (ModuleInfo byte 4) and, in bit 7, whether the CRC-16 is stamped over
// the data (so the fuzzer reaches the fields behind the CRC check); bytes 1..4 the switch-off
// mask; bytes 5..8 operator moves; then the block, cut or zero-padded to layout B's size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "frame/bytes.h"
#include "setbench/core/channel_block.h"
#include "setbench/core/dvbc_model.h"

namespace {

using orv::fuzz::check;

void checkCollected(const orv::setbench::DvbcModel& model) {
  using namespace orv::setbench;
  const auto collected = model.collect();
  if (!collected) {
    check(!model.editable() || model.warningEdit().has_value());
    return;
  }
  check(collected->block.layout == Layout::B && collected->block.bytes.size() == blockSize(Layout::B));
  check(collected->block.crcValid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::setbench;
  if (size < 9) return 0;
  const int channels = data[0] & 7;  // 0, 5, 6, 7 pass the window's range on purpose
  const std::uint32_t mask = orv::readLe32(orv::ByteView(data, size), 1);
  ChannelBlock block;
  block.layout = Layout::B;
  block.bytes.assign(data + 9, data + size);
  block.bytes.resize(blockSize(Layout::B), 0);
  if (data[0] & 0x80) block.updateCrc();

  DvbcModel model;
  const DvbcShow shown = model.show(block, mask, channels);
  if (shown != DvbcShow::Shown) check(!model.editable() && !model.collect());
  checkCollected(model);

  // The operator's moves, driven by four bytes: each tries one handler on one channel.
  for (std::size_t i = 5; i < 9; ++i) {
    const int channel = data[i] & 3;
    const int value = data[i] >> 2;
    switch (data[i] % 6) {
      case 0: model.spin(channel, (value & 1) ? 1 : -1); break;
      case 1: model.moveSlider(channel, value * 37); break;
      case 2: model.tick(channel, value & 1); break;
      case 3: model.selectQam(value % 6); break;
      case 4: model.editFrequency(channel, std::to_string(36 + value * 14) + "." + std::to_string(value % 10)); break;
      case 5: model.editSymbolRate(std::to_string(value * 120)); break;
    }
    checkCollected(model);
  }
  model.adoptRouting(mask);
  checkCollected(model);
  return 0;
}
