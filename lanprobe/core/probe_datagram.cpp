/*
 * Encodes and decodes the 26-byte probe datagram at fixed offsets: tag 0..7, MAC 8..13, IP 14..17,
 * mask 18..21 and gateway 22..25. Each request starts from a zeroed buffer, so fields its kind
 * does not use stay zero. DeviceRecord keeps raw reply bytes, and its accessors read the same
 * offsets.
 */
#include "lanprobe/core/probe_datagram.h"

#include <algorithm>

namespace lanprobe {

DatagramBytes ProbeDatagram::encode() const {
  DatagramBytes b{};
  // The eight tag characters are copied as raw bytes with no terminator.
  for (std::size_t i = 0; i < tagSize; ++i) b[tagOffset + i] = static_cast<std::uint8_t>(tag[i]);
  writeArray(b, macOffset, mac);
  writeArray(b, ipOffset, ip);
  writeArray(b, maskOffset, mask);
  writeArray(b, gatewayOffset, gateway);
  return b;
}

bool ProbeDatagram::decode(ByteView bytes, ProbeDatagram& out) {
  // On false `out` is left untouched; bytes past the 26th are ignored.
  if (bytes.size() < probeDatagramSize) return false;
  for (std::size_t i = 0; i < tagSize; ++i) out.tag[i] = static_cast<char>(bytes[tagOffset + i]);
  out.mac = readArray<6>(bytes, macOffset);
  out.ip = readArray<4>(bytes, ipOffset);
  out.mask = readArray<4>(bytes, maskOffset);
  out.gateway = readArray<4>(bytes, gatewayOffset);
  return true;
}

bool ProbeDatagram::tagIs(std::string_view t) const {
  // The length must be exactly 8, so "TiBb" never matches even though it is a prefix.
  return t.size() == tagSize && std::equal(t.begin(), t.end(), tag.begin());
}

namespace {
DatagramBytes request(std::string_view tag, const MacAddress& mac) {
  DatagramBytes b{};
  writeTag(b, tagOffset, tag);
  writeArray(b, macOffset, mac);
  return b;
}
}  // namespace

// The MAC stays all zero; only the tag is set.
DatagramBytes makeListRequest() { return request(tagListRequest, {}); }
DatagramBytes makeBlinkRequest(const MacAddress& mac) { return request(tagBlinkRequest, mac); }
DatagramBytes makeSetRequest(const MacAddress& mac, const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway) {
  DatagramBytes b = request(tagSetRequest, mac);
  writeArray(b, ipOffset, ip);
  writeArray(b, maskOffset, mask);
  writeArray(b, gatewayOffset, gateway);
  return b;
}
DatagramBytes makePassportRequestByMac(const MacAddress& mac) { return request(tagPassportRequest, mac); }
// The MAC is zero; the device is picked by the address the datagram is sent to.
DatagramBytes makePassportRequestByIp() { return request(tagPassportRequest, {}); }

DeviceRecord DeviceRecord::fromReply(ByteView reply) {
  DeviceRecord r;
  // Never more than the record holds, whatever a device sent.
  std::copy_n(reply.begin(), std::min(reply.size(), probeDatagramSize), r.bytes_.begin());
  return r;
}

void DeviceRecord::setNetwork(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway) {
  // The tag and MAC stay as the device sent them.
  writeArray(bytes_, ipOffset, ip);
  writeArray(bytes_, maskOffset, mask);
  writeArray(bytes_, gatewayOffset, gateway);
}

}  // namespace lanprobe
