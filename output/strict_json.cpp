/*
 * Parses JSON with nlohmann::json while a parse callback keeps a stack with one set of member
 * names per open object: object_start pushes, object_end pops, and each key goes into the
 * innermost set. A name may repeat across different objects but not within one. Only the first
 * duplicate met is kept for the message.
 */
#include "output/strict_json.h"

#include <set>
#include <vector>

namespace orv::output {

std::optional<nlohmann::json> parseStrictJson(std::string_view text, std::string& error) {
  using nlohmann::json;
  std::vector<std::set<std::string>> open;  // the member names of each object being read
  std::optional<std::string> duplicate;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !duplicate)
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value instead of throwing, and it is
  // reported before any duplicate.
  json doc = json::parse(text.begin(), text.end(), watch, false);
  if (doc.is_discarded()) {
    error = "not JSON";
    return std::nullopt;
  }
  if (duplicate) {
    error = "duplicate key \"" + *duplicate + "\"";
    return std::nullopt;
  }
  return doc;
}

}  // namespace orv::output
