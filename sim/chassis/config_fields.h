#pragma once
// Reading the fields of one object of a chassis configuration: the first error wins and names the
// field's path ("modules[3].setbench.avc.format: out of range").
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace orv::sim::config {

// Keeps the first error only; always false, so that a reader can `return failAt(...)`.
inline bool failAt(std::string& error, const std::string& path, const std::string& what) {
  if (error.empty()) error = path + ": " + what;
  return false;
}

// An integer within [lo, hi].
inline std::optional<long long> integerAt(const nlohmann::json& value, long long lo, long long hi, std::string& error,
                                          const std::string& path) {
  if (!value.is_number_integer()) return failAt(error, path, "expected an integer"), std::nullopt;
  const long long x = value.get<long long>();
  if (x < lo || x > hi) return failAt(error, path, "out of range"), std::nullopt;
  return x;
}

// An integer within [lo, hi] into `v`.
template <class T>
bool readInteger(const nlohmann::json& value, T& v, long long lo, long long hi, std::string& error,
                 const std::string& path) {
  const auto x = integerAt(value, lo, hi, error, path);
  if (x) v = static_cast<T>(*x);
  return x.has_value();
}

// A text, one of `allowed` when that list is not empty.
inline bool readText(const nlohmann::json& value, std::string& s, std::initializer_list<const char*> allowed,
                     std::string& error, const std::string& path) {
  if (!value.is_string()) return failAt(error, path, "expected a text");
  s = value.get<std::string>();
  if (allowed.size() && std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return s == a; }))
    return failAt(error, path, "unknown value \"" + s + "\"");
  return true;
}

}  // namespace orv::sim::config
