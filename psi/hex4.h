#pragma once
// Hex4: "0x" and four upper-case hexadecimal digits, the form program numbers and PIDs take in
// file names, INI sections and keys, tree texts and the output model. A missing PID is 0x1FFF.
#include <cstdint>
#include <string>

namespace orv::psi {

inline constexpr std::uint16_t kNullPid = 0x1FFF;

std::string hex4(std::uint16_t value);
// The four digits without "0x" (table names "PMT_00A1").
std::string hex4Digits(std::uint16_t value);

}  // namespace orv::psi
