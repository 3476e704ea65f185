#pragma once
// Start-up of Muxdesk and Setbench: interface language, coordination with the other operator
// utilities, single instance, the command line and its log lines.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/message_catalogue.h"

namespace orv {

struct UtilityIdentity {
  const char* mutexName;
  const char* windowTitle;
};
inline constexpr UtilityIdentity kFactorySetIdentity{"factory_set", "Factory set"};
inline constexpr UtilityIdentity kSetbenchIdentity{"setbench", "Orv(Setting Service)"};
inline constexpr UtilityIdentity kMuxdeskIdentity{"muxdesk", "Orv(Service PSI table)"};
inline constexpr const char* kStartupCaption = "Start application";

const UtilityIdentity& identityOf(Program program);

// Client.ini lies in "Client/" beside the util folder: the part of the program's folder before
// the first "/util" (found whatever its case), or the current folder when there is none.
struct ClientIniLocation {
  std::string loweredFolder;
  long utilPosition = -1;
  std::string prefix;
  std::filesystem::path path;
};
ClientIniLocation locateClientIni(const std::string& programFolder);

// "LangID" of section "Language": "EN" or empty is English, anything else Russian.
UiLanguage languageFromValue(const std::string& langId);
UiLanguage readUiLanguage(const std::filesystem::path& clientIni);
// The service word that empties Muxdesk's password and sets the service flag; a setting of
// Client.ini (section "Muxdesk", key "ServiceWord"), by default the word the programs always had.
std::string readServiceWord(const std::filesystem::path& clientIni);
inline constexpr const char* kDefaultServiceWord = "SW";

enum class OtherUtility { FactorySet, OtherProgram };
std::string startupWarning(Program self, OtherUtility other, UiLanguage language);

// What the start-up needs of the desktop: held names, windows found by title, questions.
class UtilityPlatform {
 public:
  virtual ~UtilityPlatform() = default;
  virtual bool namedMutexIsNew(const std::string& name) = 0;
  virtual bool windowExists(const std::string& title) = 0;
  virtual void requestClose(const std::string& title) = 0;  // returns when the window handled it
  virtual void restoreWindow(const std::string& title) = 0;
  virtual bool askYesNo(const std::string& caption, const std::string& text) = 0;  // warning icon
};

enum class StartupDecision { Continue, Exit };
StartupDecision coordinateUtilities(Program self, UiLanguage language, UtilityPlatform& platform);

// The command line as the programs keep it: parameters 1 to 5, missing ones empty.
struct CommandLine {
  std::vector<std::string> args;  // args[0] is the program path
  bool accepted() const { return args.size() > 4; }
  std::string param(std::size_t i) const { return i < args.size() ? args[i] : std::string(); }
};
// "\r\n**Параметры командной строки**\r\n>" + parameters 0 to 5, separated by blanks; the
// password is written as "***" so the log never holds it.
std::string commandLineEntry(const CommandLine& cl);
inline constexpr const char* kStartEntry = "\r\n**Запуск настроек конвертора**";
inline constexpr const char* kBadCommandLineEntry = "\r\n**Неверный параметр в командной строке.Приложение закрыто**";
inline constexpr const char* kServerUnreachableEntry = "\r\n**Не удаль связаться с сервером .Приложение закрыто**";
std::string startEntry(const std::string& caption, const std::string& dateTime);

struct MuxdeskParameters {
  std::string host, port, slot, user, password;
  bool serviceFlag = false;
};
MuxdeskParameters muxdeskParameters(const CommandLine& cl, const std::string& serviceWord);

// The program's data root: MUXDESK_HOME / SETBENCH_HOME, else the program's folder when it can
// be written, else $XDG_DATA_HOME/<program>/ (~/.local/share/<program>/).
std::filesystem::path dataRoot(Program program, const std::filesystem::path& programFolder);

}  // namespace orv
