/*
 * Tests IniFile's text form and its readers. Written keys appear in write order with CRLF line
 * ends, lookups ignore ASCII case, and values pass through as raw bytes. Parsing damaged or
 * hostile text keeps what makes sense and drops the rest. Saves are checked for atomic
 * replacement, a kept file mode and no leftover temporary files, and every written key must read
 * back as written.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace std::string_literals;

namespace fs = std::filesystem;
using orv::IniFile;

namespace {

// A folder made with mkdtemp and removed with all its contents when the object is destroyed.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orv-ini-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary mode, so CR bytes reach the comparisons as they are.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(IniFile, WritesExactTextInWriteOrder) {
  IniFile ini;
  // writeHex4 writes 0x followed by four upper-case hex digits: 1 gives 0x0001, and 0x100 gives
  // 0x0100.
  ini.writeHex4("0x0001", "PAT_PROGNUM", 1);
  ini.writeHex4("0x0001", "PCR_PID", 0x100);
  ini.writeBool("0x0001", "CORRECTNUM", true);
  ini.writeString("NETWORK_NAME", "DEFAULT_PROVIDER", "OrvTV");
  ini.writeInteger("0x0001", "COUNT_AUDI", 2);
  ini.writeBool("0x0001", "CORRECTNUM", false);  // rewritten in place, not appended
  // Sections appear in the order of their first write, and writeBool writes 1 or 0.
  EXPECT_EQ(ini.text(),
            "[0x0001]\r\nPAT_PROGNUM=0x0001\r\nPCR_PID=0x0100\r\nCORRECTNUM=0\r\nCOUNT_AUDI=2\r\n"
            "[NETWORK_NAME]\r\nDEFAULT_PROVIDER=OrvTV\r\n");
}

TEST(IniFile, LookupIgnoresAsciiCaseAndKeepsFirstSpelling) {
  IniFile ini;
  ini.writeString("Language", "LangID", "1049");
  // The second write finds the section and key by case folding and replaces 1049 with 1033, but
  // the spellings "Language" and "LangID" from the first write stay.
  ini.writeString("LANGUAGE", "langid", "1033");
  EXPECT_EQ(ini.sections(), std::vector<std::string>{"Language"});
  EXPECT_EQ(ini.keys("language"), std::vector<std::string>{"LangID"});
  EXPECT_EQ(ini.readInteger("language", "LANGID", 0), 1033);
}

TEST(IniFile, ValuesAreRawBytesBothWays) {
  TempDir dir;
  // "Первый" in Windows-1251 and a byte above 0x7F that is not valid UTF-8 on its own.
  const std::string name = "\xCF\xE5\xF0\xE2\xFB\xE9 \x98";
  IniFile ini;
  ini.writeString("0x0001", "PROGRAM_NAME", name);
  ini.writeString("0x0001", "PROVIDER", "  spaced  ");
  ASSERT_TRUE(ini.save(dir.path() / "StreamInfo.ini"));
  // The saved bytes are compared exactly, so the save must not convert the encoding.
  EXPECT_NE(slurp(dir.path() / "StreamInfo.ini").find("PROGRAM_NAME=" + name + "\r\n"),
            std::string::npos);
  IniFile back = IniFile::load(dir.path() / "StreamInfo.ini");
  EXPECT_EQ(back.readString("0x0001", "PROGRAM_NAME", ""), name);
  // Leading and trailing blanks of a value survive saving and loading.
  EXPECT_EQ(back.readString("0x0001", "PROVIDER", ""), "  spaced  ");
}

TEST(IniFile, LineBreaksInStreamTextCannotInjectKeys) {
  IniFile ini;
  // CR, LF and the NUL byte in the value are each written as a space. The parsed text therefore
  // still has one section with one key, and the would-be header and key stay inside the value.
  ini.writeString("0x0001", "PROGRAM_NAME", "evil\r\n[0x0002]\nVIDEO_PID=0x0100\0x"s);
  IniFile back = IniFile::parse(ini.text());
  EXPECT_EQ(back.sections(), std::vector<std::string>{"0x0001"});
  EXPECT_EQ(back.keys("0x0001"), std::vector<std::string>{"PROGRAM_NAME"});
  EXPECT_EQ(back.readString("0x0001", "PROGRAM_NAME", ""), "evil  [0x0002] VIDEO_PID=0x0100 x");
  // Structural characters in names are replaced the same way: ']' in a section and '=' in a key
  // become spaces, so "a]b" and "k=v" read back as "a b" and "k v".
  ini.writeString("a]b", "k=v", "1");
  EXPECT_TRUE(IniFile::parse(ini.text()).hasSection("a b"));
  EXPECT_EQ(IniFile::parse(ini.text()).readString("a b", "k v", ""), "1");
}

TEST(IniFile, ReadersConvertLikeThePlatform) {
  IniFile ini = IniFile::parse(
      "[s]\nhex=0x1FFF\ndollar=$1f\ndec=42\nneg=-7\nbad=0x\nword=abc\nzero=0\nbig=99999999999\n"
      "blank= 12 \n");
  struct Case {
    const char* key;
    int expected;
  } cases[] = {{"hex", 8191}, {"dollar", 31}, {"dec", 42},   {"neg", -7},  {"bad", -1},
               {"word", -1},  {"zero", 0},    {"big", -1},   {"blank", 12}, {"missing", -1}};
  for (const Case& c : cases) EXPECT_EQ(ini.readInteger("s", c.key, -1), c.expected) << c.key;
  EXPECT_TRUE(ini.readBool("s", "dec", false));
  EXPECT_FALSE(ini.readBool("s", "zero", true));
  // readBool takes any nonzero number as true and zero as false, and falls back to the default
  // when the text is not a number.
  EXPECT_TRUE(ini.readBool("s", "word", true));    // not a number: the default
  EXPECT_FALSE(ini.readBool("s", "word", false));
  EXPECT_TRUE(ini.readBool("s", "missing", true));
  EXPECT_EQ(ini.readString("s", "missing", "dflt"), "dflt");
  // value() reports an unknown section as empty instead of falling back to a default.
  EXPECT_FALSE(ini.value("nosuch", "hex").has_value());
}

TEST(IniFile, DamagedTextReadsWhatMakesSense) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> sections;
    std::string valueOfK;  // in section "a"
  } cases[] = {
      {"empty", "", {}, ""},
      {"keys before any section", "k=1\n[a]\nk=2\n", {"a"}, "2"},
      {"unterminated header", "[a]\nk=1\n[broken\nk=9\n", {"a"}, "1"},
      {"no equals sign, semicolon line", "[a]\ngarbage line\n;k=5\nk=3\n", {"a"}, "3"},
      {"duplicate key keeps last", "[a]\nk=1\nk=2\n", {"a"}, "2"},
      {"duplicate section merges", "[a]\nk=1\n[b]\n[A]\nk=4\n", {"a", "b"}, "4"},
      {"CR LF, blanks and no final newline", "  [ a ]  \r\n k =v v \r\nk2=x", {"a"}, "v v "},
      {"binary garbage", "\0\xff\n[\x01]\n\xfe=\n[a]\nk=\0z"s, {"\x01", "a"}, "\0z"s},
  };
  // Each text is parsed on its own. Keys outside a section, lines without '=', lines starting with
  // ';' and keys after an unterminated header are dropped. Duplicate sections merge without regard
  // to case, and the last duplicate key wins. Blanks around names are trimmed, while a value's
  // trailing blank and its NUL bytes are kept.
  for (const Case& c : cases) {
    IniFile ini = IniFile::parse(c.text);
    EXPECT_EQ(ini.sections(), c.sections) << c.name;
    EXPECT_EQ(ini.readString("a", "k", ""), c.valueOfK) << c.name;
  }
}

TEST(IniFile, MissingFileIsEmptyAndEraseWorks) {
  TempDir dir;
  IniFile ini = IniFile::load(dir.path() / "nothing.ini");
  EXPECT_TRUE(ini.sections().empty());
  ini.writeString("a", "k", "1");
  ini.writeString("b", "k", "2");
  ini.writeString("b", "j", "3");
  // Erasing matches names without regard to case and returns false when there was nothing to
  // remove.
  EXPECT_TRUE(ini.eraseKey("B", "K"));
  EXPECT_FALSE(ini.eraseKey("b", "k"));
  EXPECT_EQ(ini.keys("b"), std::vector<std::string>{"j"});
  EXPECT_TRUE(ini.eraseSection("A"));
  EXPECT_FALSE(ini.eraseSection("a"));
  // Erasing section a drops its header too, so only b with its one remaining key is written.
  EXPECT_EQ(ini.text(), "[b]\r\nj=3\r\n");
}

TEST(IniFile, SaveIsAtomicAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const fs::path file = dir.path() / "StreamInfo.ini";
  IniFile first;
  first.writeString("a", "k", "old");
  ASSERT_TRUE(first.save(file));
  ::chmod(file.c_str(), 0640);
  IniFile second;
  second.writeString("a", "k", "new");
  ASSERT_TRUE(second.save(file));
  EXPECT_EQ(slurp(file), "[a]\r\nk=new\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's mode survives
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // Only the target is left: each save's temporary file has been renamed into place.
  EXPECT_EQ(entries, 1);

  // A folder that does not exist: the save fails and nothing appears.
  EXPECT_FALSE(second.save(dir.path() / "nosuch" / "StreamInfo.ini"));
  // A target that is a folder: the rename fails, the folder and the old contents stay.
  fs::create_directory(dir.path() / "isdir");
  EXPECT_FALSE(second.save(dir.path() / "isdir"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "isdir"));
  entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // Two entries, the file and the folder isdir: the failed saves left no temporary file.
  EXPECT_EQ(entries, 2);
}

TEST(IniFile, EveryWrittenKeyReadsBack) {
  // Found by fuzzing: a key that began with ';' used to be skipped as a comment when read.
  IniFile ini;
  // A key made of ';' and line breaks must read back under the key ";", and " [k] " is trimmed to
  // "k". Reparsing must reproduce exactly the same text.
  ini.writeString("0x0001", ";\n\n", "v");
  ini.writeString("0x0001", " [k] ", "w");
  IniFile back = IniFile::parse(ini.text());
  EXPECT_EQ(back.text(), ini.text());
  EXPECT_EQ(back.readString("0x0001", ";", ""), "v");
  EXPECT_EQ(back.readString("0x0001", "k", ""), "w");
}

TEST(IniFile, HexHelpers) {
  // 161 is 0xA1, padded to four digits.
  EXPECT_EQ(orv::iniHex4(161), "0x00A1");
  EXPECT_EQ(orv::iniHex4(0x1FFF), "0x1FFF");
  EXPECT_EQ(orv::parseIniNumber("0x00A1"), 161);
  // Empty text and trailing non-digits are rejected instead of reading as 0 or 12.
  EXPECT_FALSE(orv::parseIniNumber("").has_value());
  EXPECT_FALSE(orv::parseIniNumber("12a").has_value());
}
