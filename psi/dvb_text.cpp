#include "psi/dvb_text.h"

#include <array>

namespace orv::psi {
namespace {

// Selectors of EN 300 468 Annex A: the first byte of a text field when it is 0x20 or below.
constexpr std::uint8_t kIso8859_5Selector = 0x01;
constexpr std::uint8_t kIso8859PartSelector = 0x10;  // followed by 0x00 and the part number
constexpr std::uint8_t kIso8859Part5 = 0x05;
constexpr std::uint8_t kUtf8Selector = 0x15;
constexpr std::uint8_t kEncodingTypeSelector = 0x1F;  // followed by an encoding_type_id
constexpr char kNoWindows1251Character = '?';

// ISO/IEC 8859-5 0xA0..0xFF in Windows-1251. The capital and small letters А..я (0xB0..0xEF)
// are simply 0x10 higher; the rest of the half (Ё, ё, №, the Serbian and Ukrainian letters, §)
// sits elsewhere in Windows-1251, and shifting those too would turn ё into 0x01 and № into NUL.
constexpr std::array<std::uint8_t, 96> kIso8859_5High = {
    0xA0, 0xA8, 0x80, 0x81, 0xAA, 0xBD, 0xB2, 0xAF, 0xA3, 0x8A, 0x8C, 0x8E, 0x8D, 0xAD, 0xA1, 0x8F,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
    0xB9, 0xB8, 0x90, 0x83, 0xBA, 0xBE, 0xB3, 0xBF, 0xBC, 0x9A, 0x9C, 0x9E, 0x9D, 0xA7, 0xA2, 0x9F,
};

// Windows-1251 0x80..0xFF as Unicode code points.
constexpr std::array<std::uint16_t, 128> kWindows1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A code point in Windows-1251, or '?' where the code page has no such character.
char windows1251Of(std::uint32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  for (std::size_t i = 0; i < kWindows1251High.size(); ++i)
    if (kWindows1251High[i] == cp && cp != 0xFFFD) return static_cast<char>(0x80 + i);
  return kNoWindows1251Character;
}

// UTF-8 sequences by their lead byte: its marker bits, the sequence length, and the smallest code
// point that needs that length (anything below is an overlong form).
struct Utf8Form {
  std::uint8_t mask, value;
  std::size_t length;
  std::uint32_t least;
};
constexpr Utf8Form kUtf8Forms[] = {
    {0x80, 0x00, 1, 0x00}, {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};

// UTF-8 into Windows-1251. A malformed sequence (a stray continuation byte, an overlong form, a
// surrogate, one cut short) stands for one unknown character and is passed over byte by byte.
std::string utf8AsWindows1251(std::span<const std::uint8_t> text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::uint8_t lead = text[at];
    std::size_t length = 0;
    std::uint32_t cp = 0, least = 0;
    for (const Utf8Form& f : kUtf8Forms)
      if ((lead & f.mask) == f.value) {
        length = f.length;
        least = f.least;
        cp = lead & static_cast<std::uint8_t>(~f.mask);
        break;
      }
    bool whole = length > 0 && text.size() - at >= length;
    for (std::size_t k = 1; whole && k < length; ++k) {
      if ((text[at + k] & 0xC0) != 0x80) whole = false;
      else cp = (cp << 6) | (text[at + k] & 0x3Fu);
    }
    if (!whole || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += kNoWindows1251Character;
      ++at;
      continue;
    }
    out += windows1251Of(cp);
    at += length;
  }
  return out;
}

}  // namespace

std::string utf8ToWindows1251(std::string_view utf8) {
  return utf8AsWindows1251({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
}

std::uint8_t iso8859_5ToWindows1251(std::uint8_t byte) {
  return byte >= 0xA0 ? kIso8859_5High[byte - 0xA0] : byte;
}

std::string dvbTextToWindows(std::span<const std::uint8_t> text) {
  std::string out;
  if (text.empty()) return out;
  if (text[0] > 0x20) {
    out.assign(text.begin(), text.end());
    return out;
  }
  // How many bytes the selector takes and what the rest is in.
  enum class Table { Kept, Iso8859_5, Utf8 } table = Table::Kept;
  std::size_t selector = 1;
  switch (text[0]) {
    case kIso8859_5Selector: table = Table::Iso8859_5; break;
    case kIso8859PartSelector:
      // The other way to name ISO/IEC 8859-5: the part number in a three-byte selector.
      selector = 3;
      if (text.size() >= 3 && text[1] == 0x00 && text[2] == kIso8859Part5) table = Table::Iso8859_5;
      break;
    case kUtf8Selector: table = Table::Utf8; break;
    case kEncodingTypeSelector: selector = 2; break;
    default: break;
  }
  if (text.size() <= selector) return out;
  const std::span<const std::uint8_t> body = text.subspan(selector);
  if (table == Table::Utf8) return utf8AsWindows1251(body);
  out.reserve(body.size());
  for (std::uint8_t b : body) out += static_cast<char>(table == Table::Iso8859_5 ? iso8859_5ToWindows1251(b) : b);
  return out;
}

std::string windows1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    auto b = static_cast<std::uint8_t>(ch);
    appendUtf8(out, b < 0x80 ? b : kWindows1251High[b - 0x80]);
  }
  return out;
}

}  // namespace orv::psi
