#pragma once
// The interface language of Muxdesk and Setbench, chosen once at start-up from Client.ini.

namespace orv {

enum class UiLanguage { English, Russian };

}  // namespace orv
