#pragma once
// Text of the stream and of the channel model. Provider and service names are kept as bytes in
// Windows-1251 (the ANSI code page of the system); they become Unicode only to be shown.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orv::psi {

// A name field of an SDT service descriptor as it is stored. A first byte above 0x20 means the
// default table: the bytes are kept. Otherwise the first bytes select a character table (EN 300
// 468 Annex A) and are dropped: three for 0x10 (0x10 0x00 part), two for 0x1F, one for the
// others. ISO/IEC 8859-5 (0x01, or 0x10 0x00 0x05) is converted to Windows-1251, and so is UTF-8
// (0x15), with '?' for a character Windows-1251 does not have; the bytes behind any other
// selector are kept as they are.
std::string dvbTextToWindows(std::span<const std::uint8_t> text);

// One ISO/IEC 8859-5 byte in Windows-1251. Every letter and sign of the Cyrillic half has its
// own Windows-1251 byte; bytes below 0xA0 are kept.
std::uint8_t iso8859_5ToWindows1251(std::uint8_t byte);

// For display: Windows-1251 bytes as UTF-8 (the one unassigned byte 0x98 becomes U+FFFD).
std::string windows1251ToUtf8(std::string_view text);

// The way back: UTF-8 (a UTF-8 name of the stream, or a catalogue text that ends up where names
// live, such as a default program name in a generated SDT) as Windows-1251 bytes. Characters the
// code page has no byte for, and malformed UTF-8, become '?'.
std::string utf8ToWindows1251(std::string_view utf8);

}  // namespace orv::psi
