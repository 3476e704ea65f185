/*
 * Checks the start-up helpers of Muxdesk and Setbench. It covers where Client.ini is found from
 * the utility folder, how the language and the service word are read from that file, which command
 * lines are accepted and how they are logged, and how a starting program deals with other
 * utilities and with a second copy of itself. The coordination cases run against FakeDesktop: its
 * prefilled names and windows set the scene, and its recorded calls are what the expectations
 * inspect.
 */
#include "frame/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {
namespace fs = std::filesystem;
using orv::Program;
using orv::UiLanguage;

TEST(ClientIni, LocatedBesideTheUtilFolder) {
  const struct {
    const char* folder;
    const char* path;
    // utilPosition is the offset of the first "/util", matched in any case. In "/opt/dvb/util/"
    // the prefix "/opt/dvb" has 8 characters, so the position is 8 and the path is that prefix
    // plus "/Client/Client.ini". With no match the position is -1 and the path is relative.
    long position;
  } cases[] = {
      {"/opt/dvb/util/", "/opt/dvb/Client/Client.ini", 8},
      {"/opt/Head/UTIL", "/opt/Head/Client/Client.ini", 9},  // found whatever its case; folder keeps its case
      {"/opt/dvb/utility/bin/", "/opt/dvb/Client/Client.ini", 8},  // the first "/util" counts, as before
      {"/opt/dvb/bin/", "Client/Client.ini", -1},                  // relative to the current folder
  };
  for (const auto& c : cases) {
    auto loc = orv::locateClientIni(c.folder);
    EXPECT_EQ(loc.path.string(), c.path) << c.folder;
    EXPECT_EQ(loc.utilPosition, c.position) << c.folder;
  }
}

TEST(ClientIni, LanguageRules) {
  const struct {
    const char* value;
    UiLanguage language;
  } cases[] = {{"EN", UiLanguage::English}, {"", UiLanguage::English}, {"en", UiLanguage::Russian},
               {"RU", UiLanguage::Russian}, {"EN ", UiLanguage::Russian}};
  // languageFromValue compares exactly: here only "EN" and the empty value give English. Lower
  // case and a trailing blank both give Russian, so the trimming tested below belongs to the file
  // reader.
  for (const auto& c : cases) EXPECT_EQ(orv::languageFromValue(c.value), c.language) << '"' << c.value << '"';

  // The process id keeps concurrent test runs from sharing files.
  auto dir = fs::temp_directory_path() / ("orv-clientini-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_EQ(orv::readUiLanguage(dir / "missing.ini"), UiLanguage::English);
  std::ofstream(dir / "ru.ini") << "[Language]\r\nLangID=RU\r\n";
  EXPECT_EQ(orv::readUiLanguage(dir / "ru.ini"), UiLanguage::Russian);
  // Blanks around a value are no part of it, as with the platform's profile reader.
  for (const char* line : {"LangID = EN \r\n", "LangID=\tEN\r\n", "LangID=EN\r\n"}) {
    // Each temporary ofstream is destroyed at the end of its statement, which flushes and closes
    // the file before the reader opens it.
    std::ofstream(dir / "blanks.ini") << "[Language]\r\n" << line;
    EXPECT_EQ(orv::readUiLanguage(dir / "blanks.ini"), UiLanguage::English) << line;
  }
  // With two sections in one file, each reader finds its own key, and the service word loses both
  // of its leading blanks and its trailing one.
  std::ofstream(dir / "blanks.ini") << "[Language]\r\nLangID = RU \r\n[Muxdesk]\r\nServiceWord =  QQ \r\n";
  EXPECT_EQ(orv::readUiLanguage(dir / "blanks.ini"), UiLanguage::Russian);
  EXPECT_EQ(orv::readServiceWord(dir / "blanks.ini"), "QQ");
  std::ofstream(dir / "nokey.ini") << "[Language]\r\nOther=RU\r\n";
  EXPECT_EQ(orv::readUiLanguage(dir / "nokey.ini"), UiLanguage::English);
  std::ofstream(dir / "word.ini") << "[Muxdesk]\r\nServiceWord=QQ\r\n";
  EXPECT_EQ(orv::readServiceWord(dir / "word.ini"), "QQ");
  EXPECT_EQ(orv::readServiceWord(dir / "missing.ini"), orv::kDefaultServiceWord);
  fs::remove_all(dir);
}

// Program name plus three arguments is refused, and the operator as a fourth argument is enough;
// with no fifth argument the password stays empty.
TEST(CommandLine, AcceptanceLoggingAndServiceWord) {
  orv::CommandLine three{{"/u/muxdesk", "host", "7000", "1"}};
  orv::CommandLine four{{"/u/muxdesk", "host", "7000", "1", "operator"}};
  orv::CommandLine five{{"/u/muxdesk", "host", "7000", "1", "operator", "secret"}};
  EXPECT_FALSE(three.accepted());
  EXPECT_TRUE(four.accepted());
  EXPECT_EQ(orv::muxdeskParameters(four, "SW").password, "");

  // A given password is logged as "***"; without one, the line still ends in the blank that would
  // precede it.
  EXPECT_EQ(orv::commandLineEntry(five),
            "\r\n**Параметры командной строки**\r\n>/u/muxdesk host 7000 1 operator ***");
  EXPECT_EQ(orv::commandLineEntry(four), "\r\n**Параметры командной строки**\r\n>/u/muxdesk host 7000 1 operator ");

  auto normal = orv::muxdeskParameters(five, "SW");
  EXPECT_EQ(normal.password, "secret");
  EXPECT_FALSE(normal.serviceFlag);
  orv::CommandLine service{{"/u/muxdesk", "host", "7000", "1", "operator", "SW"}};
  // A fifth argument equal to the service word is not taken as a password: the password stays
  // empty and serviceFlag is set.
  auto p = orv::muxdeskParameters(service, "SW");
  EXPECT_EQ(p.password, "");
  EXPECT_TRUE(p.serviceFlag);
}

// The desktop as the start-up sees it: which names are held and which windows answer.
class FakeDesktop : public orv::UtilityPlatform {
 public:
  // namedMutexIsNew inserts the name, so it reports new only when the name is absent; a name
  // prefilled here looks held by another process.
  std::set<std::string> heldNames;
  // requestClose erases its title, so a later windowExists sees that window gone.
  std::set<std::string> windows;
  bool answer = true;
  // Questions asked and titles closed or restored, in call order.
  std::vector<std::string> asked, closed, restored;

  bool namedMutexIsNew(const std::string& name) override { return heldNames.insert(name).second; }
  bool windowExists(const std::string& title) override { return windows.count(title) > 0; }
  void requestClose(const std::string& title) override {
    closed.push_back(title);
    windows.erase(title);
  }
  void restoreWindow(const std::string& title) override { restored.push_back(title); }
  bool askYesNo(const std::string& caption, const std::string& text) override {
    EXPECT_EQ(caption, "Start application");
    asked.push_back(text);
    return answer;
  }
};

TEST(Coordination, OtherUtilitiesAndSecondInstance) {
  using D = orv::StartupDecision;
  {  // alone: continues and holds all three names
    FakeDesktop d;
    EXPECT_EQ(orv::coordinateUtilities(Program::Muxdesk, UiLanguage::English, d), D::Continue);
    EXPECT_EQ(d.heldNames, (std::set<std::string>{"factory_set", "setbench", "muxdesk"}));
    EXPECT_TRUE(d.asked.empty());
  }
  {  // Setbench runs, operator says No: Muxdesk ends without closing anything
    FakeDesktop d;
    d.heldNames = {"setbench"};
    d.windows = {"Orv(Setting Service)"};
    d.answer = false;
    // A No ends the start-up before any window is asked to close, and the question is exactly the
    // text startupWarning builds.
    EXPECT_EQ(orv::coordinateUtilities(Program::Muxdesk, UiLanguage::Russian, d), D::Exit);
    ASSERT_EQ(d.asked.size(), 1u);
    EXPECT_EQ(d.asked[0], orv::startupWarning(Program::Muxdesk, orv::OtherUtility::OtherProgram, UiLanguage::Russian));
    EXPECT_TRUE(d.closed.empty());
  }
  {  // factory utility runs, Yes: it is asked to close and Setbench goes on
    FakeDesktop d;
    d.heldNames = {"factory_set"};
    d.windows = {"Factory set"};
    // A Yes asks the other utility's window to close; the warning quotes the starting program's
    // own name.
    EXPECT_EQ(orv::coordinateUtilities(Program::Setbench, UiLanguage::English, d), D::Continue);
    EXPECT_EQ(d.closed, std::vector<std::string>{"Factory set"});
    EXPECT_NE(d.asked.at(0).find("''Current Settings Utility''"), std::string::npos);
  }
  {  // a name held without a window: nothing to ask
    FakeDesktop d;
    d.heldNames = {"factory_set"};
    // A held name with no open window leads to no question, and the start-up continues.
    EXPECT_EQ(orv::coordinateUtilities(Program::Muxdesk, UiLanguage::English, d), D::Continue);
    EXPECT_TRUE(d.asked.empty());
  }
  {  // second copy: the first is restored, the second ends silently
    FakeDesktop d;
    d.heldNames = {"muxdesk"};
    d.windows = {"Orv(Service PSI table)"};
    // The program's own name is already held and its window is open, so that window is restored
    // and the new copy exits without asking.
    EXPECT_EQ(orv::coordinateUtilities(Program::Muxdesk, UiLanguage::English, d), D::Exit);
    EXPECT_EQ(d.restored, std::vector<std::string>{"Orv(Service PSI table)"});
    EXPECT_TRUE(d.asked.empty());
  }
}

TEST(StartupWarning, TextsPerProgramAndLanguage) {
  EXPECT_EQ(orv::startupWarning(Program::Setbench, orv::OtherUtility::OtherProgram, UiLanguage::English),
            "Build Stream out Utility is running. To continue the operation\n\t''Current Settings Utility''\n"
            "you must finish the operation of the build stream out utility.\n                                    Quit ?");
  EXPECT_NE(orv::startupWarning(Program::Muxdesk, orv::OtherUtility::FactorySet, UiLanguage::Russian)
                .find("''Обработка входных потоков(ASI)''"),
            std::string::npos);
}

}  // namespace
