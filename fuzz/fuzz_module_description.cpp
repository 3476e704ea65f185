// libFuzzer entry: the module description (link command 0x22) comes from the module: an 11-byte
// header and one length-prefixed ChannelRecord per channel. Byte 0 of the input is the channel
// count the module's information gave (ModuleInfo byte 4), the rest the reply payload. The
// records go on through everything that reads an encoder record: the MPEG-2 settings and their
// checks, the channel-input panel, the AVC fields, and the 0x23 payload that sends them back;
// the same bytes also pass as the unit list's pairs.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "setbench/core/avc_blocks.h"
#include "setbench/core/channel_inputs.h"
#include "setbench/core/description.h"
#include "setbench/core/module_type.h"
#include "setbench/core/mpeg2_settings.h"
#include "setbench/core/unit_map.h"

using orv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::setbench;
  if (size < 1) return 0;
  const int channels = data[0] % 8;  // 6 and 7 pass the module's range on purpose
  const orv::ByteView payload(data + 1, size - 1);

  const ModuleDescription d = parseDescription(payload, channels);
  check(d.records.size() <= 6);
  if (!d.valid) check(d.records.empty());
  for (std::size_t k = 0; k < d.records.size(); ++k) {
    const ChannelRecord& r = d.records[k];
    check(r.original.size() <= 255 && r.original.size() <= payload.size() && r.length <= 255);
    if (const auto back = recordForWrite(r)) check(r.editable && back->size() <= kRecordSlot);

    const ChannelInputsView inputs = readChannelInputs(r);
    (void)inputs;
    if (mpeg2Editable(r)) {
      const Mpeg2Form form = formFromRecord(r);
      for (orv::UiLanguage language : {orv::UiLanguage::English, orv::UiLanguage::Russian}) {
        const Mpeg2Check c = validateMpeg2Channel(form, d.records, static_cast<int>(k), language);
        if (c.go) check(mpeg2Editable(c.record));
      }
    }
    if (recordHoldsAvcFields(r)) {
      AvcBlocks blocks;
      for (std::size_t b = 0; b < blocks.blocks.size(); ++b) blocks.blocks[b].assign(avc_block::kSize[b], 0);
      const AvcSettings shown = settingsFromBlocks(blocks, r);
      ChannelRecord written = r;
      fillRecord(written, shown);
      check(settingsFromBlocks(blocks, written).programPid == shown.programPid);
    }
  }
  std::string why;
  if (const auto back = settingsPayload(d, d.records, channels, &why)) check(back->size() >= 10);

  const UnitMap units = decodeUnitMap(data[0], payload);
  check(units.channelCount <= 3 && units.inputCountA <= 6 && units.inputCountB <= 6);
  const ModuleTypeInfo type = decodeModuleType(payload.empty() ? 0 : payload[0], data[0], units.hasKind16,
                                               units.hasKind12, units.fourChannelDvbc,
                                               payload.size() > 1 ? payload[1] & 3 : 0, static_cast<std::uint8_t>(channels));
  (void)type;
  return 0;
}
