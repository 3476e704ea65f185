/*
 * Encodes UTF-8 text as Windows-1251 using a code-point-to-byte map built once from
 * windows1251ToUtf8. ASCII bytes are copied straight through. Each other sequence is decoded to a
 * code point and looked up in the map. Broken sequences and code points with no byte each become
 * '?'.
 */
#include "psi/windows1251.h"

#include <array>
#include <cstdint>
#include <map>

#include "psi/dvb_text.h"

namespace orv::psi {
namespace {

// Built from the forward table, so both directions always agree.
const std::map<std::uint32_t, char>& reverseTable() {
  // The map is built by the lambda on first use and then reused for every call.
  static const std::map<std::uint32_t, char> table = [] {
    std::map<std::uint32_t, char> t;
    // Only the upper half needs the map, because bytes below 0x80 are copied directly.
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char byte = static_cast<char>(b);
      const std::string utf8 = windows1251ToUtf8(std::string_view(&byte, 1));
      std::uint32_t cp = 0;
      auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(utf8[i])); };
      // Decodes the two- or three-byte UTF-8 back to a code point, e.g. D0 81 gives (0x10 << 6) |
      // 0x01 = 0x401.
      if (utf8.size() == 2) cp = ((u(0) & 0x1F) << 6) | (u(1) & 0x3F);
      else if (utf8.size() == 3) cp = ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
      // A byte that decodes to U+FFFD gets no entry, so that code point never encodes back to a
      // byte.
      if (cp != 0xFFFD) t.emplace(cp, byte);
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string utf8ToWindows1251(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto& table = reverseTable();
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The lead byte sets the sequence length and its payload bits; a continuation byte or
    // 0xF8–0xFF leaves length 0.
    if ((b & 0xE0) == 0xC0) length = 2, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) length = 3, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) length = 4, cp = b & 0x07;
    // A sequence that runs past the end, like a lone 0xD0, is invalid.
    bool valid = length != 0 && i + length <= s.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<std::uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Only one byte is skipped, so the byte that broke the sequence is read again on its own;
    // "\xD0z" becomes "?z".
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    // A well-formed code point with no Windows-1251 byte, such as a CJK character, also becomes
    // '?'.
    auto it = table.find(cp);
    out += it == table.end() ? '?' : it->second;
    i += length;
  }
  return out;
}

}  // namespace orv::psi
