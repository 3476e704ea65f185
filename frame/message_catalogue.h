#pragma once
// The numbered user texts of Muxdesk and Setbench, in English and Russian.
//
// Every text the operator reads that is not a fixed literal is a message number n in the
// program's string table, which holds each message twice, once per language, 1000 ids apart.
// The two programs use opposite layouts, and each keeps its own: Muxdesk has Russian at n and
// English at n + 1000, Setbench has English at n and Russian at n + 1000.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/ui_language.h"

namespace orv {

enum class Program { Muxdesk, Setbench };

// One string of a program's string table; the text is UTF-8.
struct CatalogueEntry {
  int id;
  std::string_view text;
};

class MessageCatalogue {
 public:
  // Distance between the two ids of one message.
  static constexpr int kLanguageIdOffset = 1000;

  MessageCatalogue(Program program, UiLanguage language) : program_(program), language_(language) {}

  Program program() const { return program_; }
  UiLanguage language() const { return language_; }

  // Text of message n in this catalogue's language; empty when the program has no message n.
  std::string message(int n) const;

  // String-table id that holds message n of the program in the given language.
  static int stringId(Program program, UiLanguage language, int n);
  // The string stored under id, if the program's table has one.
  static std::optional<std::string_view> byStringId(Program program, int id);
  // The program's whole string table, ordered by id.
  static std::span<const CatalogueEntry> stringTable(Program program);

 private:
  Program program_;
  UiLanguage language_;
};

// Lookups search the tables by id, so each table is kept in strictly increasing id order;
// the table files check this at compile time.
constexpr bool idsStrictlyIncreasing(std::span<const CatalogueEntry> table) {
  for (std::size_t i = 1; i < table.size(); ++i)
    if (table[i - 1].id >= table[i].id) return false;
  return true;
}

// The tables themselves, one file per program.
std::span<const CatalogueEntry> muxdeskStringTable();
std::span<const CatalogueEntry> setbenchStringTable();

}  // namespace orv
