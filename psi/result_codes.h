#pragma once
// The 32-bit result codes of decodeTable. The capture turns each failure into an ErrorTable
// file, a report-log line and, for some codes, a retry.
#include <cstdint>

namespace orv::psi::result {

inline constexpr std::uint32_t kOk = 0;
// Module statuses that end a packet read (passed through from the packet source).
inline constexpr std::uint32_t kDeviceFailure = 3;
inline constexpr std::uint32_t kWrongCommandFormat = 4;
inline constexpr std::uint32_t kCommandFailed = 101;
inline constexpr std::uint32_t kDeviceNotConnected = 102;
inline constexpr std::uint32_t kReadTimeOut = 103;
inline constexpr std::uint32_t kScanAborted = 105;

inline constexpr std::uint32_t kBadCrc = 108;
inline constexpr std::uint32_t kTooManyPackets = 109;
inline constexpr std::uint32_t kContinuityError = 110;
// section_length + 3 above 1024, beyond the bytes the packets carried, or too short to hold the
// table's header and CRC_32; also a capture of no packets at all.
inline constexpr std::uint32_t kBadSectionLength = 113;
inline constexpr std::uint32_t kTransportError = 116;
inline constexpr std::uint32_t kServiceNotInSdt = 118;
// A descriptor, a descriptor loop or an elementary stream entry that does not fit the loop
// holding it (PMT; also an SDT whose service loop is inconsistent).
inline constexpr std::uint32_t kBadDescriptor = 119;
inline constexpr std::uint32_t kNoSupportedStreams = 120;
inline constexpr std::uint32_t kNotActualSdt = 121;
// The program rate measurement answered "ERROR"; the program is not recorded.
inline constexpr std::uint32_t kRateMeasurementFailed = 122;
// decodeTable called with a table record that does not match the kind, or an input outside 0..7.
inline constexpr std::uint32_t kBadCall = 123;

}  // namespace orv::psi::result
