/*
 * Works out how Muxdesk and Setbench start: where Client.ini lies, the interface language and
 * service word read from it, and whether start-up goes on beside the other operator utilities.
 * coordinateUtilities asks the desktop through UtilityPlatform: first about running rivals, then
 * about a running copy of this program. It also builds the command-line and start log lines,
 * splits Muxdesk's parameters, and picks the data folder from the environment and the program's
 * folder.
 */
#include "frame/startup.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/ini_file.h"

namespace orv {
namespace fs = std::filesystem;

const UtilityIdentity& identityOf(Program program) {
  return program == Program::Muxdesk ? kMuxdeskIdentity : kSetbenchIdentity;
}

ClientIniLocation locateClientIni(const std::string& programFolder) {
  ClientIniLocation loc;
  std::string folder = programFolder;
  // The trailing slash lets a folder that ends in "util" match "/util". For example,
  // "/opt/Head/util/bin" becomes "/opt/Head/util/bin/", "/util" is found at 9, the prefix is
  // "/opt/Head/" and the path is "/opt/Head/Client/Client.ini".
  if (folder.empty() || folder.back() != '/') folder += '/';
  loc.loweredFolder = folder;
  std::transform(loc.loweredFolder.begin(), loc.loweredFolder.end(), loc.loweredFolder.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto at = loc.loweredFolder.find("/util");
  // Without a match the path stays relative, so it resolves against the current working folder.
  if (at == std::string::npos) {
    loc.path = fs::path("Client") / "Client.ini";
    return loc;
  }
  loc.utilPosition = static_cast<long>(at);
  // The search ignores case, as the desktop's file names did; the folder itself keeps its case,
  // since on this system "Head" and "head" are different folders.
  loc.prefix = folder.substr(0, at + 1);
  loc.path = fs::path(loc.prefix) / "Client" / "Client.ini";
  return loc;
}

UiLanguage languageFromValue(const std::string& langId) {
  // The comparison is case-sensitive: "en" or "RU" both give Russian.
  return langId == "EN" || langId.empty() ? UiLanguage::English : UiLanguage::Russian;
}

UiLanguage readUiLanguage(const fs::path& clientIni) {
  return languageFromValue(IniFile::load(clientIni).readProfileString("Language", "LangID", "EN"));
}

std::string readServiceWord(const fs::path& clientIni) {
  return IniFile::load(clientIni).readProfileString("Muxdesk", "ServiceWord", kDefaultServiceWord);
}

std::string startupWarning(Program self, OtherUtility other, UiLanguage language) {
  const bool en = language == UiLanguage::English;
  if (self == Program::Muxdesk) {
    if (other == OtherUtility::FactorySet)
      return en ? "Factory Settings Utility is running. To continue the operation\n\t''Input ASI stream processing''\nyou must finish the operation of the Factory Settings Utility.\n\t\t\t\t     Quit ?"
                : "Запущен клиент настроек заводских параметров.Для продолжения работы клиента\n                                     ''Обработка входных потоков(ASI)''\nнеобходимо завершить работу   клиента по установке заводских апраметров.\n                                              Завершить работу ?";
    return en ? "Current Settings Utility is running. To continue the operation\n\t''Input ASI stream processing''\nyou must finish the operation of the Current Settings Utility.\n                                    Quit ?"
              : "Запущен клиент настроек текущих параметров прибора.Для продолжения работы клиента\n                                         ''Обработка входных потоков(ASI)''\n          необходимо завершить работу клиента настройки текущих настроек прибора.\n                                                  Завершить работу ?";
  }
  if (other == OtherUtility::FactorySet)
    return en ? "Factory Settings Utility is running. To continue the operation\n\t''Current Settings Utility''\nyou must finish the operation of the Factory Settings Utility.\n\t\t\t\t     Quit ?"
              : "Запущен клиент настроек заводских параметров.Для продолжения работы клиента\n                                     ''Настройка DVB конверторов''\nнеобходимо завершить работу   клиента по установке заводских апраметров.\n                                              Завершить работу ?";
  return en ? "Build Stream out Utility is running. To continue the operation\n\t''Current Settings Utility''\nyou must finish the operation of the build stream out utility.\n                                    Quit ?"
            : "Запущен клиент формирования выходного потока.Для продолжения работы клиента\n                                         ''Настройка DVB конверторов''\n          необходимо завершить работу клиента формирования выходного потока.\n                                                  Завершить работу ?";
}

// The order matters. Rivals are checked first, and a "No" exits before this program's own name is
// taken. The own-instance check comes last, so only a start that got past the rivals claims the
// name.
StartupDecision coordinateUtilities(Program self, UiLanguage language, UtilityPlatform& platform) {
  const UtilityIdentity& other = self == Program::Muxdesk ? kSetbenchIdentity : kMuxdeskIdentity;
  const UtilityIdentity& own = identityOf(self);
  const struct {
    const UtilityIdentity& identity;
    OtherUtility kind;
  } rivals[] = {{kFactorySetIdentity, OtherUtility::FactorySet}, {other, OtherUtility::OtherProgram}};

  for (const auto& rival : rivals) {
    // A name that is still new means the rival holds nothing, so its window is not looked for.
    if (platform.namedMutexIsNew(rival.identity.mutexName)) continue;
    if (!platform.windowExists(rival.identity.windowTitle)) continue;
    if (!platform.askYesNo(kStartupCaption, startupWarning(self, rival.kind, language))) return StartupDecision::Exit;
    // requestClose returns once the window has handled the request, so the next rival check sees a
    // settled desktop.
    platform.requestClose(rival.identity.windowTitle);
  }
  if (!platform.namedMutexIsNew(own.mutexName)) {
    // A copy already holds the name, so its window is brought back instead of a second instance
    // running. The result is Exit even when no window is found.
    if (platform.windowExists(own.windowTitle)) platform.restoreWindow(own.windowTitle);
    return StartupDecision::Exit;
  }
  return StartupDecision::Continue;
}

std::string commandLineEntry(const CommandLine& cl) {
  std::string entry = "\r\n**Параметры командной строки**\r\n>";
  // Missing parameters come out empty but still get their blank. For {prog, h, p} the entry ends
  // in "prog h p" followed by three blanks.
  for (std::size_t i = 0; i <= 5; ++i) {
    if (i) entry += ' ';
    // Only a non-empty parameter 5 is masked, so an absent password stays visible as absent.
    entry += (i == 5 && !cl.param(5).empty()) ? std::string("***") : cl.param(i);
  }
  return entry;
}

std::string startEntry(const std::string& caption, const std::string& dateTime) {
  return "\r\n" + caption + ", data load-" + dateTime;
}

MuxdeskParameters muxdeskParameters(const CommandLine& cl, const std::string& serviceWord) {
  MuxdeskParameters p{cl.param(1), cl.param(2), cl.param(3), cl.param(4), cl.param(5), false};
  // An empty service word never matches, so an empty password cannot switch on the service flag.
  if (!serviceWord.empty() && p.password == serviceWord) {
    p.password.clear();
    p.serviceFlag = true;
  }
  return p;
}

fs::path dataRoot(Program program, const fs::path& programFolder) {
  const char* variable = program == Program::Muxdesk ? "MUXDESK_HOME" : "SETBENCH_HOME";
  // A variable that is set but empty is ignored and the next choice is tried.
  if (const char* home = std::getenv(variable); home && *home) return fs::path(home);
  if (::access(programFolder.c_str(), W_OK) == 0) return programFolder;
  const char* name = program == Program::Muxdesk ? "muxdesk" : "setbench";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / name;
  const char* home = std::getenv("HOME");
  // With HOME unset, the fallback is relative to the current folder: ./.local/share/<name>.
  return fs::path(home ? home : ".") / ".local" / "share" / name;
}

}  // namespace orv
