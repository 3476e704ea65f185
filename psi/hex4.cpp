/*
 * Formats a 16-bit value as four upper-case hexadecimal digits, with or without "0x".
 */
#include "psi/hex4.h"

#include <cstdio>

namespace orv::psi {

std::string hex4Digits(std::uint16_t value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(value));
  return buf;
}

std::string hex4(std::uint16_t value) { return "0x" + hex4Digits(value); }

}  // namespace orv::psi
