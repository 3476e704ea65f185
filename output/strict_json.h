#pragma once
// JSON read from files a person or another program may have edited (plans, output models): a
// member named twice in one object is refused rather than quietly taking the last value, since
// the two copies may disagree ("CA1" twice) and the reader cannot know which one was meant.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orv::output {

// nullopt with error "not JSON" or "duplicate key \"NAME\"" when the text is refused.
std::optional<nlohmann::json> parseStrictJson(std::string_view text, std::string& error);

}  // namespace orv::output
