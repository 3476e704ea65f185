/*
 * Fills an Identification from a module's info reply and a chain of follow-up reads through
 * ModuleAccess. identifyModule clears the output, decodes fixed positions of the info bytes and
 * sets the slot. It then reads the texts, the unit map and the type. Further data is read only
 * where the family or units call for it: synthesizers, the channel processor's layout byte, the
 * description of converters and encoders, and the firmware register of ASI and DVB-T modulators.
 * readModuleDescription is also the DVB-C session's way of refreshing the description.
 */
#include "setbench/core/identify.h"

namespace orv::setbench {

// On failure id is untouched. On success descriptionRead follows the parsed valid flag, so a
// payload that does not parse clears it.
int readModuleDescription(ModuleAccess& access, Identification& id) {
  Bytes payload;
  const int st = access.readDescriptionPayload(payload);
  if (st != 0) return st;
  id.description = parseDescription(payload, id.channels);
  id.descriptionRead = id.description.valid;
  return 0;
}

int identifyModule(ModuleAccess& access, ByteView info, Identification& out) {
  // Cleared first, so an early return leaves only the fields set so far.
  out = {};
  if (info.size() < 46) return result::kShortReply;
  out.moduleInfo.assign(info.begin(), info.end());
  out.moduleNumber = info[0];
  out.channels = info[4];
  out.outputVariant = info[14] & 3;
  // Bit 7 of byte 14 picks where the little-endian symbol-rate word lies: bytes 23-24 when set,
  // bytes 15-16 otherwise.
  out.symbolRateWord = (info[14] & 0x80) ? readLe16(info, 23) : readLe16(info, 15);
  access.setSlot(out.moduleNumber);

  int st = access.readModuleText(out.moduleText);
  // The text reads stop identification only on a transport failure; any other status is ignored.
  if (st == link_status::kTransportFailure) return st;
  st = access.readDateText(out.dateText);
  if (st == link_status::kTransportFailure) return st;

  Bytes pairs;
  st = access.command(kModuleController, 1, 0, 0, 0, {}, &pairs);
  // A transport failure of the unit-map command is returned as 9, not as the link status.
  if (st == link_status::kTransportFailure) return 9;
  if (st != 0) return st;
  out.units = decodeUnitMap(out.moduleNumber, pairs);
  if (out.units.status != 0) return out.units.status;

  out.type = decodeModuleType(info[3], out.moduleNumber, out.units.hasKind16, out.units.hasKind12,
                              out.units.fourChannelDvbc, out.outputVariant, out.channels);
  // The slot is set a second time, now from the decoded type and its partner instead of the raw
  // module number.
  access.setSlot(out.type.slot, out.type.partner);

  if (!out.units.fourChannelDvbc) {
    st = readSynthesizers(access, out.units, out.synthesizer);
    if (st != 0) return st;
  }
  if (out.units.channelProcessor != kNoUnit) {
    st = access.queryUnitStatus(out.units.channelProcessor, &out.unitStatusText);
    if (st == link_status::kTransportFailure) return st;
    std::uint8_t layoutByte = 0;
    st = readLayoutByte(access, out.units.channelProcessor, Bank::Current, layoutByte);
    // Any failure other than a transport failure while reading the layout byte becomes kNotFound.
    if (st != 0) return st == link_status::kTransportFailure ? st : result::kNotFound;
    out.layout = layoutFromByte(layoutByte);
  }
  // Four-channel DVB-C modules stop here without reading a description.
  if (out.type.family == Family::FourChannelDvbc) return 0;

  const Family f = out.type.family;
  if (f == Family::Converter || f == Family::Mpeg2Encoder || f == Family::AvcEncoder) {
    st = readModuleDescription(access, out);
    if (st == link_status::kTransportFailure) return st;
    if (out.type.code == 20 && !out.description.records.empty()) {
      // Type 20 takes its variant from byte 54 of the first record.
      out.type.label += out.description.records[0].variant() == 2 ? " (HDMI)" : " (TV)";
    }
  }
  if (f == Family::AsiModulator || f == Family::DvbtModulator) {
    if (out.units.mainUnit == kNoUnit) return result::kNotFound;
    Bytes reg;
    st = access.readRegisters(out.units.mainUnit, 0x3801, 1, reg);
    if (st != 0) return st;
    // A register value of 255 gives -1. Any other value keeps its top five bits: 0x1A gives 3 and
    // passes, 0x10 gives 2 and fails. -1 also fails.
    out.firmwareVersion = reg[0] == 255 ? -1 : reg[0] >> 3;
    if (out.firmwareVersion < 3) return result::kFirmwareTooOld;
  }
  return 0;
}

}  // namespace orv::setbench
