/*
 * Pins orv::MessageCatalogue for both programs: the string id of each message, the exact text it
 * returns, that every message exists in both languages, which message numbers each program has,
 * and that numbers or ids outside the table give no text. stringId maps a program, language and
 * message number to an id, byStringId looks the text up by that id, and message(n) joins the two
 * for one program and language.
 */
#include "frame/message_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

using orv::MessageCatalogue;
using orv::Program;
using orv::UiLanguage;

// Names serve only failure output; any program other than Muxdesk prints as Setbench.
const char* nameOf(Program p) { return p == Program::Muxdesk ? "Muxdesk" : "Setbench"; }
const char* nameOf(UiLanguage l) { return l == UiLanguage::English ? "English" : "Russian"; }

// Known texts with the string id each must sit at. The ids pin the two opposite layouts; the
// texts pin the bytes that other code and the report log depend on (blanks, misspellings,
// line breaks, the Latin letter inside a Russian word).
struct Case {
  Program program;
  UiLanguage language;
  int n;
  int id;
  std::string_view text;
};

constexpr Case kCases[] = {
    {Program::Muxdesk, UiLanguage::Russian, 0, 0, "Сканирование таблицы"},
    {Program::Muxdesk, UiLanguage::English, 0, 1000, "Scan table "},
    {Program::Muxdesk, UiLanguage::Russian, 4, 4, "Инициализация устройства"},
    {Program::Muxdesk, UiLanguage::English, 4, 1004, "Init Device"},
    {Program::Muxdesk, UiLanguage::English, 14, 1014, "Device Fauilure "},
    {Program::Muxdesk, UiLanguage::Russian, 14, 14, "Устройство неисправно"},
    {Program::Muxdesk, UiLanguage::Russian, 32, 32, "Ошибка соединения\r\nНеобходимо перезагрузить ПО"},
    {Program::Muxdesk, UiLanguage::English, 30, 1030,
     "Module not found.\r\nBasic cause:\r\n1. Device failure.\r\n2. Device not connected\r\n"
     "3. Hardware initialization was not finalized.."},
    {Program::Muxdesk, UiLanguage::Russian, 41, 41, "\r\nКоличество поврежденных таблиц \r\n"},
    {Program::Muxdesk, UiLanguage::Russian, 46, 46, "Запись SN  таблицы"},
    {Program::Muxdesk, UiLanguage::English, 50, 1050, "Acquire data bus..."},
    {Program::Muxdesk, UiLanguage::Russian, 50, 50, "Захват шины данных..."},
    {Program::Muxdesk, UiLanguage::English, 52, 1052, "\r\n\r\n\r\nSERVER ERROR "},
    {Program::Muxdesk, UiLanguage::Russian, 86, 86, "Найденo устройство"},  // Latin "o" at the end of the first word
    {Program::Muxdesk, UiLanguage::English, 93, 1093, "Cannot connec t"},
    {Program::Muxdesk, UiLanguage::Russian, 116, 116, "Вход 3"},
    {Program::Muxdesk, UiLanguage::English, 116, 1116, "Input 3 "},
    {Program::Muxdesk, UiLanguage::Russian, 168, 168, "!Трансляция сервиса категорически не рекомендуется. "},
    {Program::Muxdesk, UiLanguage::English, 169, 1169,
     "Attention!!! A reserved field replaces the erased service.Another services can be insert into "
     "this reserved field.The other active Services stay intact.\r\n"},
    {Program::Setbench, UiLanguage::English, 0, 0, "I/O error port"},
    {Program::Setbench, UiLanguage::English, 4, 4, "Init device"},
    {Program::Setbench, UiLanguage::Russian, 4, 1004, "Инициализация устройства"},
    {Program::Setbench, UiLanguage::English, 47, 47,
     "Module not found\r\nDominant cause \r\n1.Device broken\r\n2.Device offline\r\n3.Not finish device init \r\n"},
    {Program::Setbench, UiLanguage::English, 52, 52, "Software version  not support module setting\n"},
    {Program::Setbench, UiLanguage::English, 111, 111, "You want to restore settings by factory.Confirm?"},
};

TEST(MessageCatalogue, KnownTextsSitAtTheirStringIds) {
  for (const auto& c : kCases) {
    // The trace names the case, since the loop would otherwise report every failure alike.
    SCOPED_TRACE(std::string(nameOf(c.program)) + " " + nameOf(c.language) + " message " + std::to_string(c.n));
    // Muxdesk puts Russian at n and English at n plus 1000, Setbench the reverse: English message
    // 4 is 1004 in Muxdesk and 4 in Setbench.
    EXPECT_EQ(MessageCatalogue::stringId(c.program, c.language, c.n), c.id);
    EXPECT_EQ(MessageCatalogue::byStringId(c.program, c.id), std::optional<std::string_view>(c.text));
    // message(n) must agree with going through the id by hand.
    EXPECT_EQ(MessageCatalogue(c.program, c.language).message(c.n), c.text);
  }
}

bool hasCyrillic(std::string_view s) {
  // Every Cyrillic letter used here is a two-byte UTF-8 sequence led by 0xD0 or 0xD1.
  for (char ch : s) {
    // The cast keeps bytes above 0x7F from comparing as negative chars.
    const auto b = static_cast<unsigned char>(ch);
    if (b == 0xD0 || b == 0xD1) return true;
  }
  return false;
}

// Each message exists in both languages, and each half of the table is in the language the
// layout says it is.
TEST(MessageCatalogue, EveryMessageHasBothLanguages) {
  for (Program p : {Program::Muxdesk, Program::Setbench}) {
    for (const auto& e : MessageCatalogue::stringTable(p)) {
      // Both halves map back to one number, for example 1014 % 1000 gives 14; an id at or above
      // twice the offset would alias, hence the assertion.
      const int n = e.id % MessageCatalogue::kLanguageIdOffset;
      SCOPED_TRACE(std::string(nameOf(p)) + " string id " + std::to_string(e.id));
      ASSERT_LT(e.id, 2 * MessageCatalogue::kLanguageIdOffset);
      for (UiLanguage l : {UiLanguage::English, UiLanguage::Russian}) {
        const std::string text = MessageCatalogue(p, l).message(n);
        EXPECT_FALSE(text.empty()) << nameOf(l);
        // One Cyrillic letter marks a text as Russian, so a Russian word holding a single Latin
        // letter still passes.
        EXPECT_EQ(hasCyrillic(text), l == UiLanguage::Russian) << nameOf(l) << ": " << text;
      }
    }
  }
}

std::set<int> numbersOf(Program p) {
  std::set<int> numbers;
  // Only the lower half is kept; the previous test shows each number there also has its other
  // language, so this is the full set of message numbers.
  for (const auto& e : MessageCatalogue::stringTable(p))
    if (e.id < MessageCatalogue::kLanguageIdOffset) numbers.insert(e.id);
  return numbers;
}

std::set<int> range(int first, int last) {
  std::set<int> s;
  // Both ends are included; first above last gives an empty set.
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}

TEST(MessageCatalogue, HoldsExactlyTheProgramsMessageNumbers) {
  std::set<int> muxdesk = range(0, 169);
  // Muxdesk has no message 9.
  muxdesk.erase(9);
  EXPECT_EQ(numbersOf(Program::Muxdesk), muxdesk);

  std::set<int> setbench;
  // Setbench has gaps at 3, 16 to 39, 59 to 79 and 98 to 99.
  for (const auto& part : {range(0, 2), range(4, 15), range(40, 58), range(80, 97), range(100, 111)})
    setbench.insert(part.begin(), part.end());
  EXPECT_EQ(numbersOf(Program::Setbench), setbench);
}

TEST(MessageCatalogue, UnknownNumbersGiveEmptyText) {
  const struct {
    Program program;
    int n;
  } unknown[] = {
      {Program::Muxdesk, 9},    {Program::Muxdesk, 170},  {Program::Muxdesk, -1},
      {Program::Muxdesk, 1000},  // would be the English id of message 0 if taken as a number
      {Program::Muxdesk, 1050},  {Program::Setbench, 3},  {Program::Setbench, 16},
      {Program::Setbench, 59},   {Program::Setbench, 98}, {Program::Setbench, 112},
      {Program::Setbench, 1004}, {Program::Setbench, -1000},
  };
  for (const auto& u : unknown) {
    for (UiLanguage l : {UiLanguage::English, UiLanguage::Russian}) {
      // An unknown number gives an empty string in either language, not an error.
      EXPECT_EQ(MessageCatalogue(u.program, l).message(u.n), "")
          << nameOf(u.program) << " " << nameOf(l) << " message " << u.n;
    }
  }
  // Ids in a gap of either half, past the last message, or at twice the offset or above have no
  // entry.
  for (int id : {-1, 9, 1009, 170, 1170, 2000}) EXPECT_FALSE(MessageCatalogue::byStringId(Program::Muxdesk, id)) << id;
  for (int id : {3, 1003, 112, 1112, 2004}) EXPECT_FALSE(MessageCatalogue::byStringId(Program::Setbench, id)) << id;
}

}  // namespace
