#pragma once
// The per-user registry of the desktop platform, kept as QSettings in its native format: a key
// path "Muxdesk\ASI_PINS\ASI_PIN_0" is the settings file "Muxdesk" (~/.config/Muxdesk.conf, or
// under $XDG_CONFIG_HOME) and the group "ASI_PINS/ASI_PIN_0" in it; value names stay as they are.
#include <optional>
#include <string>
#include <string_view>

namespace orv::registry {

// Key paths use the platform's backslashes; a leading backslash is allowed.
bool keyExists(std::string_view keyPath);
// Creates the key when it is missing. False when the settings file cannot be written.
bool writeInteger(std::string_view keyPath, std::string_view valueName, int value);
std::optional<int> readInteger(std::string_view keyPath, std::string_view valueName);

}  // namespace orv::registry
