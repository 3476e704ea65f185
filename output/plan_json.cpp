// The plan file of muxctl compose and muxctl plan.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "output/plan.h"
#include "output/strict_json.h"
#include "platform/ini_file.h"
#include "psi/hex4.h"

namespace orv::output {
namespace {

using nlohmann::json;

// "0x0101", "257" or 257.
std::optional<std::uint16_t> number(const json& v, unsigned limit) {
  // n starts at -1, so a value that is neither an integer nor a string parseIniNumber accepts (a
  // float, a bool, null) fails the range check below, as do negatives and anything above limit.
  long long n = -1;
  if (v.is_number_unsigned() || v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_string()) {
    if (auto parsed = parseIniNumber(v.get<std::string>())) n = *parsed;
  }
  if (n < 0 || n > static_cast<long long>(limit)) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// A key the format does not have is refused with its path: a misspelt "exclude" would otherwise
// put on air the stream the operator meant to leave out.
bool onlyKnownKeys(const json& object, std::initializer_list<std::string_view> known, const std::string& path,
                   std::string& error) {
  // Stops at the first unknown key; the path names where it sits and is empty for the document's
  // top level.
  for (const auto& [key, value] : object.items()) {
    (void)value;
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      error = "unknown key " + (path.empty() ? std::string() : path + ".") + key;
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<CompositionPlan> parsePlan(std::string_view text, std::string& error) {
  std::string why;
  const std::optional<json> parsed = parseStrictJson(text, why);
  if (!parsed) {
    error = why == "not JSON" ? "the plan is not JSON" : "the plan has a " + why;
    return std::nullopt;
  }
  const json& doc = *parsed;
  // "compose" is required before keys are checked, so a document without it is reported as such
  // rather than by its unknown keys.
  if (!doc.is_object() || !doc.contains("compose") || !doc["compose"].is_object()) {
    error = "the plan has no \"compose\" object";
    return std::nullopt;
  }
  const json& compose = doc["compose"];
  if (!onlyKnownKeys(doc, {"compose"}, "", error) || !onlyKnownKeys(compose, {"groups", "output"}, "compose", error))
    return std::nullopt;
  CompositionPlan plan;
  // "output" is optional: without it the panel keeps the default "{}", and with it the object is
  // kept as serialized text for the table builder.
  if (compose.contains("output")) {
    if (!compose["output"].is_object()) {
      error = "\"output\" is not an object";
      return std::nullopt;
    }
    plan.outputPanel = compose["output"].dump();
  }
  if (!compose.contains("groups") || !compose["groups"].is_object()) {
    error = "the plan has no \"groups\" object";
    return std::nullopt;
  }
  // Groups are matched by name through groupByName; a group the plan does not list keeps no slots,
  // and applyPlan then leaves it untouched.
  for (const auto& [name, slots] : compose["groups"].items()) {
    const auto g = groupByName(name);
    if (!g) {
      error = "unknown group \"" + name + "\" (CA1..CA8, FTA)";
      return std::nullopt;
    }
    if (!slots.is_array()) {
      error = name + " is not a list of slots";
      return std::nullopt;
    }
    auto& out = plan.groups[static_cast<std::size_t>(*g)];
    for (std::size_t k = 0; k < slots.size(); ++k) {
      const json& s = slots[k];
      const std::string where = name + " slot " + std::to_string(k);
      if (s.is_null()) {
        out.push_back(std::nullopt);
        continue;
      }
      if (!s.is_object() || !s.contains("input") || !s.contains("program")) {
        error = where + ": a slot is null or {\"input\": 1..8, \"program\": number}";
        return std::nullopt;
      }
      // The key check runs before any value is read and names the slot as compose.groups.FTA[0],
      // unlike the "FTA slot 0" of the other messages.
      if (!onlyKnownKeys(s, {"input", "program", "exclude", "main_audio"},
                         "compose.groups." + name + "[" + std::to_string(k) + "]", error))
        return std::nullopt;
      PlannedProgram p;
      // The input must be 1..psi::kMaxInputs and the program 0..0xFFFF; number() takes either as
      // an integer or a string, so "0x0101" and 257 both work.
      const auto input = number(s["input"], psi::kMaxInputs);
      const auto program = number(s["program"], 0xFFFF);
      if (!input || *input < 1 || !program) {
        error = where + ": input must be 1..8 and program 0..0xFFFF";
        return std::nullopt;
      }
      p.input = *input;
      p.programNumber = *program;
      if (s.contains("exclude")) {
        if (!s["exclude"].is_array()) {
          error = where + ": \"exclude\" is a list of PIDs";
          return std::nullopt;
        }
        for (const json& pid : s["exclude"]) {
          // The limit stops one below psi::kNullPid, so the null PID itself cannot be listed for
          // exclusion.
          const auto v = number(pid, psi::kNullPid - 1);
          if (!v) {
            error = where + ": a PID of \"exclude\" is not 0..0x1FFE";
            return std::nullopt;
          }
          p.excluded.push_back(*v);
        }
      }
      if (s.contains("main_audio")) {
        if (!s["main_audio"].is_string()) {
          error = where + ": \"main_audio\" is a language code";
          return std::nullopt;
        }
        // Any string is taken; its form as a language code is not checked here.
        p.mainAudioLanguage = s["main_audio"].get<std::string>();
      }
      out.push_back(std::move(p));
    }
  }
  return plan;
}

// Writes what parsePlan reads: groups without slots are omitted, programs and excluded PIDs become
// hex4 strings, and inputs stay numbers. The text is indented by two spaces and ends with a
// newline.
std::string planToJson(const CompositionPlan& plan) {
  json groups = json::object();
  for (int g = 0; g < kGroupCount; ++g) {
    const auto& slots = plan.groups[static_cast<std::size_t>(g)];
    if (slots.empty()) continue;
    json list = json::array();
    for (const auto& s : slots) {
      if (!s) {
        list.push_back(nullptr);
        continue;
      }
      json slot = {{"input", s->input}, {"program", psi::hex4(s->programNumber)}};
      if (!s->excluded.empty()) {
        slot["exclude"] = json::array();
        for (auto pid : s->excluded) slot["exclude"].push_back(psi::hex4(pid));
      }
      if (s->mainAudioLanguage) slot["main_audio"] = *s->mainAudioLanguage;
      list.push_back(std::move(slot));
    }
    groups[groupName(g)] = std::move(list);
  }
  // Parsed without exceptions: panel text that is not valid JSON, or not an object, is written as
  // an empty object instead.
  json output = json::parse(plan.outputPanel, nullptr, false);
  if (output.is_discarded() || !output.is_object()) output = json::object();
  return json{{"compose", {{"groups", std::move(groups)}, {"output", std::move(output)}}}}.dump(2) + "\n";
}

}  // namespace orv::output
