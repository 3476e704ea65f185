#include "frame/message_catalogue.h"

#include <algorithm>

namespace orv {

namespace {

// The language stored at the plain message number; the other one sits kLanguageIdOffset higher.
UiLanguage baseLanguage(Program program) {
  return program == Program::Muxdesk ? UiLanguage::Russian : UiLanguage::English;
}

}  // namespace

int MessageCatalogue::stringId(Program program, UiLanguage language, int n) {
  return language == baseLanguage(program) ? n : n + kLanguageIdOffset;
}

std::span<const CatalogueEntry> MessageCatalogue::stringTable(Program program) {
  return program == Program::Muxdesk ? muxdeskStringTable() : setbenchStringTable();
}

std::optional<std::string_view> MessageCatalogue::byStringId(Program program, int id) {
  const auto table = stringTable(program);
  const auto it = std::ranges::lower_bound(table, id, {}, &CatalogueEntry::id);
  if (it == table.end() || it->id != id) return std::nullopt;
  return it->text;
}

std::string MessageCatalogue::message(int n) const {
  // A number at or beyond the offset would land on the other language's id of another message.
  if (n < 0 || n >= kLanguageIdOffset) return {};
  return std::string(byStringId(program_, stringId(program_, language_, n)).value_or(std::string_view{}));
}

}  // namespace orv
