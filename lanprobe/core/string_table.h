#pragma once
// Captions and messages in the two interface languages.
#include <string_view>

namespace lanprobe {

enum class UiLanguage { english = 0, russian = 1 };

inline constexpr int russianOffset = 100;

// Control ids; a button's caption has the button's own id.
inline constexpr int idClose = 1000;
inline constexpr int idLanguageBox = 1001;
inline constexpr int idDeviceList = 1002;
inline constexpr int idRefresh = 1003;
inline constexpr int idBlink = 1004;
inline constexpr int idSetup = 1005;
inline constexpr int idPing = 1006;
inline constexpr int idPassport = 1008;
inline constexpr int idIpField = 2001;
inline constexpr int idMaskField = 2002;
inline constexpr int idGatewayField = 2003;

// Texts.
inline constexpr int textIpAddress = 2004;
inline constexpr int textDefaultGateway = 2005;
inline constexpr int textNetworkMask = 2006;
inline constexpr int titleNetworkParameters = 2007;
inline constexpr int textPassportNote = 2008;
inline constexpr int titleReadPassport = 2009;
inline constexpr int columnMac = 3001;
inline constexpr int columnIp = 3002;
inline constexpr int msgAdapterFailure = 3011;
inline constexpr int msgBlink = 3012;
inline constexpr int msgParametersSet = 3013;
inline constexpr int msgConfirmSet = 3014;
inline constexpr int msgNotResponding = 3016;
inline constexpr int msgInvalidIp = 3017;
inline constexpr int msgSaveFilter = 3018;
inline constexpr int msgSaveError = 3019;

// The text stored at `id` (UTF-8), empty when there is none.
std::string_view loadString(int id);
// The text of `id` in `language`: Russian at id + 100; the two column titles in both languages
// as they are.
std::string_view uiString(int id, UiLanguage language);

}  // namespace lanprobe
