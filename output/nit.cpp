/*
 * Encodes and decodes the cable delivery system descriptor and assembles the one NIT section with
 * its packets. Frequency and symbol rate pass through bcd and fromBcd, which convert between plain
 * units and packed BCD digits in steps of 100. cableDeliveryFor turns a module's output parameters
 * into delivery values, and cableDeliveryDescriptor turns those into 13 bytes. buildNit places
 * those bytes after the service list descriptors of the single transport stream entry. On any
 * failure buildNit returns an empty section and no packets.
 */
#include "output/nit.h"

#include <algorithm>

namespace orv::output {
namespace {

constexpr std::uint8_t kCableDeliveryBodyBytes = 11;
constexpr std::size_t kMaxDescriptorBody = 255;
constexpr std::uint16_t kNotCableOutput = 0xFFFF;
constexpr std::uint32_t kHundred = 100;
// Eight digits of 100 Hz reach 9,999,999,900 Hz; seven digits of 100 symbol/s stop below 1,000
// Msymbol/s.
constexpr int kFrequencyDigits = 8;   // 0036.1500 MHz
constexpr int kSymbolRateDigits = 7;  // 006.7500 Msymbol/s

// value in steps of 100, rounded; digits BCD digits, most significant first.
std::optional<std::uint32_t> bcd(std::uint32_t value, int digits) {
  // Rounds to the nearer step before packing. For example, 36,150,000 Hz gives 361,500 steps and,
  // over eight digits, 0x00361500; 36,150,050 Hz rounds up to 361,501.
  std::uint64_t steps = (static_cast<std::uint64_t>(value) + kHundred / 2) / kHundred;
  std::uint32_t out = 0;
  for (int i = 0; i < digits; ++i) {
    out |= static_cast<std::uint32_t>(steps % 10) << (4 * i);
    steps /= 10;
  }
  // Steps left after the last digit mean the value needs more digits than the field has:
  // 1,000,000,000 symbol/s needs eight where there are seven.
  if (steps != 0) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> fromBcd(std::uint32_t coded, int digits) {
  std::uint64_t value = 0;
  for (int i = digits - 1; i >= 0; --i) {
    const std::uint32_t digit = (coded >> (4 * i)) & 0x0F;
    // A nibble of 10..15 is not a BCD digit, so the whole field is refused.
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  value *= kHundred;
  // Eight digits times 100 can exceed 32 bits; such a value is refused rather than wrapped.
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

CableDelivery cableDeliveryFor(const OutputChannelParameters& output) {
  CableDelivery d = kDefaultCableDelivery;
  // 0xFFFF marks a module without a cable output, which gets the default values unchanged.
  if (output.symbolRate == kNotCableOutput) return d;
  // The parameter is in ksymbol/s, so 6900 becomes 6,900,000 symbol/s; 0 keeps the default.
  if (output.symbolRate != 0) d.symbolRate = static_cast<std::uint32_t>(output.symbolRate) * 1000;
  if (output.modulationClass >= modulation::kQam16 && output.modulationClass <= modulation::kQam256)
    d.modulation = output.modulationClass;
  return d;
}

std::optional<CableDeliveryDescriptor> cableDeliveryDescriptor(const CableDelivery& d) {
  const auto frequency = bcd(d.frequencyHz, kFrequencyDigits);
  const auto symbolRate = bcd(d.symbolRate, kSymbolRateDigits);
  // FEC_outer and FEC_inner each take one nibble of the descriptor, so anything above 15 has no
  // code.
  if (!frequency || !symbolRate || d.FEC_outer > 0x0F || d.FEC_inner > 0x0F) return std::nullopt;
  CableDeliveryDescriptor out{};
  out[0] = kTagCableDelivery;
  out[1] = kCableDeliveryBodyBytes;
  psi::putBe32(out, 2, *frequency);
  out[6] = 0xFF;  // reserved_future_use, 12 bits, then FEC_outer
  out[7] = static_cast<std::uint8_t>(0xF0 | d.FEC_outer);
  out[8] = d.modulation;
  // Bytes 9..12 hold the seven symbol-rate digits in the upper 28 bits and FEC_inner in the lowest
  // four.
  psi::putBe32(out, 9, (*symbolRate << 4) | d.FEC_inner);
  return out;
}

std::optional<CableDelivery> parseCableDelivery(ByteView body) {
  if (body.size() < kCableDeliveryBodyBytes) return std::nullopt;
  const auto frequency = fromBcd(readBe32(body, 0), kFrequencyDigits);
  // Body offsets are the descriptor's minus two: bytes 0..3 hold the frequency and bytes 7..10
  // hold the symbol rate with FEC_inner.
  const std::uint32_t last = readBe32(body, 7);
  const auto symbolRate = fromBcd(last >> 4, kSymbolRateDigits);
  if (!frequency || !symbolRate) return std::nullopt;
  CableDelivery d;
  d.frequencyHz = *frequency;
  d.FEC_outer = static_cast<std::uint8_t>(body[5] & 0x0F);
  d.modulation = body[6];
  d.symbolRate = *symbolRate;
  d.FEC_inner = static_cast<std::uint8_t>(last & 0x0F);
  return d;
}

BuiltNit buildNit(const NitContent& content) {
  BuiltNit out;
  // Checked before anything is written: the name is a single descriptor body, whose length byte
  // counts at most 255.
  if (content.networkName.size() > kMaxDescriptorBody) {
    out.status = NitStatus::NameTooLong;
    return out;
  }
  const auto cable = cableDeliveryDescriptor(content.delivery);
  if (!cable) {
    out.status = NitStatus::DeliveryNotCodable;
    return out;
  }

  psi::SectionWriter w({kNitActualTableId, kNetworkId, 0, 0, 0, true});
  const auto networkDescriptors = w.beginLoop12();
  const auto name = w.beginDescriptor(kTagNetworkName);
  w.append(ByteView(reinterpret_cast<const std::uint8_t*>(content.networkName.data()), content.networkName.size()));
  w.endDescriptor(name);
  w.endLoop12(networkDescriptors);

  const auto transportStreams = w.beginLoop12();
  w.u16(kTransportStreamId);
  w.u16(kOriginalNetworkId);
  const auto transportDescriptors = w.beginLoop12();
  // An empty output still announces its (empty) service list.
  std::size_t from = 0;
  // The do-while writes at least one service list descriptor. 170 services give descriptors of 83,
  // 83 and 4, while 166 services give exactly two.
  do {
    const std::size_t to = std::min(content.services.size(), from + kServicesPerListDescriptor);
    const auto list = w.beginDescriptor(kTagServiceList);
    for (std::size_t i = from; i < to; ++i) {
      w.u16(content.services[i].service_id);
      w.u8(content.services[i].service_type);
    }
    w.endDescriptor(list);
    from = to;
  } while (from < content.services.size());
  // The cable delivery descriptor follows the last service list, in the same transport descriptor
  // loop.
  w.append(*cable);
  w.endLoop12(transportDescriptors);
  // The inner loop is closed before the outer one, so each length covers what was written inside
  // it.
  w.endLoop12(transportStreams);

  auto section = w.finish();
  // finish fails when the section grows past its limit, and the number of services drives that
  // size.
  if (!section) {
    out.status = NitStatus::SectionTooLong;
    return out;
  }
  out.section = std::move(*section);
  out.packets = psi::packetizeSection(out.section, kNitPid);
  return out;
}

}  // namespace orv::output
