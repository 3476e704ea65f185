#pragma once
// One fuzz input through decodeTable, shared by the libFuzzer target and the corpus regression
// test. Layout: byte 0 flags, byte 1 pointer_field, bytes 2..3 expected program number, byte 4
// first continuity counter, then the payload.
//   flags bits 0..1  kind: 0 PAT, 1 SDT, 2 and 3 PMT
//         bit 2      the input is scanned without SDT
//         bit 3      the input's SDT came in several sections
//         bit 4      payload is a section without CRC_32: it is packetised and its CRC stamped
//                    (otherwise the payload is the packet buffer as captured)
//         bit 5      with bit 4: section_length is set to match the payload
//         bit 6      the input already has services 0..15 of every class
//         bit 7      the rate measurement answers "ERROR"
// Returns 0; a broken invariant aborts.
#include <cstddef>
#include <cstdint>

namespace orv::fuzz {

int decodeTableInput(const std::uint8_t* data, std::size_t size);

}  // namespace orv::fuzz
