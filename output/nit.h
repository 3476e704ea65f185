#pragma once
// The NIT that Muxdesk generates (EN 300 468 5.2.1): the network name, one transport stream
// entry for the output with its service list and its cable delivery system descriptor, in one
// section on PID 0x0010. The same builder writes the substitute NIT of a scanned input (with an
// empty service list: the output model is empty while a scan runs) and the NIT of the output
// stream, and the same descriptor bytes go into the module's table block.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "psi/section_writer.h"
#include "remux/identification.h"

namespace orv::output {

using orv::Bytes;
using orv::ByteView;

inline constexpr std::uint16_t kNitPid = 0x0010;
inline constexpr std::uint8_t kNitActualTableId = 0x40;
inline constexpr std::uint16_t kNetworkId = 0x00D2;
inline constexpr std::uint16_t kOriginalNetworkId = 0x00D2;
inline constexpr std::uint16_t kTransportStreamId = 0x0070;
inline constexpr std::string_view kNetworkName = "Word_OrvTV";

inline constexpr std::uint8_t kTagNetworkName = 0x40;
inline constexpr std::uint8_t kTagServiceList = 0x41;
inline constexpr std::uint8_t kTagCableDelivery = 0x44;

// Codes of the cable_delivery_system_descriptor (EN 300 468 6.2.13.1, tables 34 and 35).
namespace fec_outer {
inline constexpr std::uint8_t kNotDefined = 0;
inline constexpr std::uint8_t kNone = 1;
inline constexpr std::uint8_t kRs204_188 = 2;
}  // namespace fec_outer
namespace modulation {
inline constexpr std::uint8_t kNotDefined = 0;
inline constexpr std::uint8_t kQam16 = 1;
inline constexpr std::uint8_t kQam32 = 2;
inline constexpr std::uint8_t kQam64 = 3;
inline constexpr std::uint8_t kQam128 = 4;
inline constexpr std::uint8_t kQam256 = 5;
}  // namespace modulation
namespace fec_inner {
inline constexpr std::uint8_t kNotDefined = 0;
inline constexpr std::uint8_t kNoConvolutionalCoding = 15;
}  // namespace fec_inner

// What the descriptor says about the output channel, in plain units. The descriptor itself
// carries frequency and symbol rate as BCD digits in steps of 100 Hz and 100 symbol/s; values
// between two steps are rounded to the nearer one.
struct CableDelivery {
  std::uint32_t frequencyHz = 36'150'000;
  std::uint8_t FEC_outer = fec_outer::kRs204_188;
  std::uint8_t modulation = modulation::kQam64;
  std::uint32_t symbolRate = 6'750'000;  // symbol/s
  std::uint8_t FEC_inner = fec_inner::kNotDefined;

  friend bool operator==(const CableDelivery&, const CableDelivery&) = default;
};

// Written whenever nothing better is known: 36.15 MHz, RS(204/188), 64-QAM, 6.75 Msymbol/s.
inline constexpr CableDelivery kDefaultCableDelivery{};

// The delivery values for a module: a module with a cable output announces its own symbol rate
// and modulation class (as identification keeps them); any other module, and a value the
// identification could not give (symbol rate 0, modulation class outside 1..5), keeps the
// default of that field. The frequency is not known to the module and stays the default.
CableDelivery cableDeliveryFor(const OutputChannelParameters& output);

inline constexpr std::size_t kCableDeliveryDescriptorBytes = 13;
using CableDeliveryDescriptor = std::array<std::uint8_t, kCableDeliveryDescriptorBytes>;

// Tag, length 11 and body. nullopt when a value has no code: a symbol rate of 1,000 Msymbol/s
// or more, or an FEC code beyond four bits.
std::optional<CableDeliveryDescriptor> cableDeliveryDescriptor(const CableDelivery& delivery);

// The 11-byte body of a cable_delivery_system_descriptor; nullopt when it is shorter or a BCD
// digit is not 0..9.
std::optional<CableDelivery> parseCableDelivery(ByteView body);

struct NitService {
  std::uint16_t service_id = 0;
  std::uint8_t service_type = 0;
};

struct NitContent {
  std::string networkName{kNetworkName};
  std::vector<NitService> services;  // from the output model, in its row order
  CableDelivery delivery = kDefaultCableDelivery;
};

enum class NitStatus {
  Ok,
  NameTooLong,         // the network name does not fit its descriptor (255 bytes)
  DeliveryNotCodable,  // see cableDeliveryDescriptor
  SectionTooLong,      // more services than one section of 1,024 bytes holds
};

struct BuiltNit {
  NitStatus status = NitStatus::Ok;
  Bytes section;  // CRC_32 included; empty unless Ok
  Bytes packets;  // on PID 0x0010 from continuity counter 0; one packet up to 44 services
};

// Entries per service_list_descriptor; a longer list continues in a further descriptor, so no
// entry is lost to the 8-bit descriptor_length. The length would leave room for 85, but decoders
// in the field (libdvbpsi among them, under many players) refuse a list of 84 or more.
inline constexpr std::size_t kServicesPerListDescriptor = 83;

BuiltNit buildNit(const NitContent& content);

}  // namespace orv::output
