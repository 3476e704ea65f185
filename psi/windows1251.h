#pragma once
// The way back from the display text to the bytes of the channel model and the stream: catalogue
// texts (UTF-8) that end up where names from the stream live, such as a default program name in
// a generated SDT, are stored in Windows-1251 like every other name.
#include <string>
#include <string_view>

namespace orv::psi {

// Characters Windows-1251 has no byte for, and malformed UTF-8, become '?'.
std::string utf8ToWindows1251(std::string_view utf8);

}  // namespace orv::psi
