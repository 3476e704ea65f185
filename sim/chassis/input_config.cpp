/*
 * Turns the chassis configuration's "streams" and "capture" objects and the --capture-fault texts
 * into an InputConfig, then builds one transport stream per input from it. parseInputConfig checks
 * each entry and fills the file and generated maps and the capture settings, passing every fault
 * text to parseCaptureFault. buildInputStreams later reads those maps: a named generated stream
 * first, then a file, then the input's default generated stream. Numbers in fault texts go through
 * parseNumber. Every parser stops at the first error and leaves a message naming the field.
 */
#include "sim/chassis/input_config.h"

#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace orv::sim {

namespace {

// Takes decimal, or hex after a 0x/0X prefix, and the whole text must be digits of that base. So
// "12a", "" and values too big for unsigned long give nothing. A lone "0x" stays decimal, parses
// as 0 and is then rejected for the leftover "x". Since the target is unsigned, from_chars also
// rejects a leading '-'.
std::optional<unsigned long> parseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// The @INPUT suffix is split off at the first '@' before the colons are looked at, so SECTION and
// COUNT never see it. For example, "crc:0x0100:0x02:0:2@1" gives input 1 and the parts crc,
// 0x0100, 0x02, 0 and 2.
std::optional<CaptureFault> parseCaptureFault(std::string_view text, std::string& error) {
  CaptureFault f;
  const std::string whole(text);
  if (auto at = text.find('@'); at != std::string_view::npos) {
    auto input = parseNumber(text.substr(at + 1));
    if (!input || *input < 1 || *input > 8) {
      error = "capture fault '" + whole + "': input must be 1..8";
      return std::nullopt;
    }
    f.input = static_cast<int>(*input);
    text = text.substr(0, at);
  }
  // Splits at every colon and keeps empty pieces, so "crc::2" has three parts with an empty PID,
  // which parseNumber rejects.
  std::vector<std::string_view> parts;
  while (true) {
    auto colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  // With four parts the fourth is the section. A count therefore needs a section or * in front of
  // it, as in "crc:0x11:0x42:*:3".
  if (parts.size() < 3 || parts.size() > 5) {
    error = "capture fault '" + whole + "': expected KIND:PID:TABLE_ID[:SECTION][:COUNT][@INPUT]";
    return std::nullopt;
  }
  const std::string_view kind = parts[0];
  if (kind == "crc") f.kind = CaptureFaultKind::BadCrc;
  else if (kind == "continuity") f.kind = CaptureFaultKind::Continuity;
  else if (kind == "tei") f.kind = CaptureFaultKind::TransportError;
  else if (kind == "many") f.kind = CaptureFaultKind::TooManyPackets;
  else if (kind == "never") f.kind = CaptureFaultKind::Never;
  else {
    error = "capture fault '" + whole + "': kind must be crc, continuity, tei, many or never";
    return std::nullopt;
  }
  auto pid = parseNumber(parts[1]);
  auto tid = parseNumber(parts[2]);
  if (!pid || *pid > 0x1FFF || !tid || *tid > 0xFF) {
    error = "capture fault '" + whole + "': PID 0..0x1FFF and table_id 0..0xFF";
    return std::nullopt;
  }
  f.pid = static_cast<std::uint16_t>(*pid);
  f.tableId = static_cast<std::uint8_t>(*tid);
  // A "*" or a missing fourth part leaves the section unset, and the fault then matches every
  // section.
  if (parts.size() >= 4 && parts[3] != "*") {
    auto section = parseNumber(parts[3]);
    if (!section || *section > 0xFF) {
      error = "capture fault '" + whole + "': section 0..255 or *";
      return std::nullopt;
    }
    f.section = static_cast<std::uint8_t>(*section);
  }
  // Without a fifth part the count keeps CaptureFault's default of 1.
  if (parts.size() == 5) {
    auto count = parseNumber(parts[4]);
    if (!count || *count < 1 || *count > 1000) {
      error = "capture fault '" + whole + "': count 1..1000";
      return std::nullopt;
    }
    f.count = static_cast<int>(*count);
  }
  return f;
}

// Entries are written into out as they are read. After a false return, out may already hold the
// entries read before the failing one.
bool parseInputConfig(const nlohmann::json& module, const std::string& path, int inputs, InputConfig& out,
                      std::string& error) {
  if (module.contains("streams")) {
    const auto& list = module.at("streams");
    const std::string p = path + ".streams";
    if (!list.is_array()) {
      error = p + ": expected a list of {input, file}";
      return false;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& s = list[i];
      const std::string q = p + "[" + std::to_string(i) + "]";
      // The value key is "generated" when the entry has one and "file" otherwise. The size check
      // below then requires exactly input plus that key, so an entry carrying both file and
      // generated is rejected.
      const char* source = s.is_object() && s.contains("generated") ? "generated" : "file";
      if (!s.is_object() || !s.contains("input") || !s.contains(source) || !s.at("input").is_number_integer() ||
          !s.at(source).is_string() || s.size() != 2) {
        error = q + ": expected {\"input\": 1.." + std::to_string(inputs) + ", \"file\": path} or {\"input\": 1.." +
                std::to_string(inputs) + ", \"generated\": name}";
        return false;
      }
      const int input = s.at("input").get<int>();
      if (input < 1 || input > inputs) {
        error = q + ".input: 1.." + std::to_string(inputs);
        return false;
      }
      // A later entry for the same input replaces an earlier one.
      out.files.erase(input);
      out.generated.erase(input);
      const std::string value = s.at(source).get<std::string>();
      if (std::string_view(source) == "generated") {
        // The name is checked by looking it up with transport stream id 0; the real id is only
        // supplied in buildInputStreams.
        if (!generatedStreamDescription(value, 0)) {
          error = q + ".generated: one of " + generatedStreamNames();
          return false;
        }
        out.generated[input] = value;
        continue;
      }
      // The file must exist when the configuration is read, but it is only loaded in
      // buildInputStreams.
      if (!std::filesystem::is_regular_file(value)) {
        error = q + ".file: no such file " + value;
        return false;
      }
      out.files[input] = value;
    }
  }
  if (module.contains("capture")) {
    const auto& c = module.at("capture");
    const std::string p = path + ".capture";
    if (!c.is_object()) {
      error = p + ": expected an object";
      return false;
    }
    // Each key must be one of the three, with the right type and range. Anything else falls to the
    // error, such as ready_after_reads 0 or a legacy that is not a boolean.
    for (const auto& [key, value] : c.items()) {
      if (key == "legacy" && value.is_boolean()) {
        out.capture.legacyMode = value.get<bool>();
      } else if (key == "ready_after_reads" && value.is_number_integer() && value.get<long long>() >= 1 &&
                 value.get<long long>() <= 1000) {
        out.capture.readyAfterReads = value.get<int>();
      } else if (key == "faults" && value.is_array()) {
        for (const auto& f : value) {
          if (!f.is_string()) {
            error = p + ".faults: expected fault texts";
            return false;
          }
          // On failure parseCaptureFault has already written the message into error.
          auto fault = parseCaptureFault(f.get<std::string>(), error);
          if (!fault) return false;
          // Appended, so these faults add to any already in out, and main later appends the
          // --capture-fault ones after them.
          out.capture.faults.push_back(*fault);
        }
      } else {
        error = p + "." + key + ": legacy (true/false), ready_after_reads (1..1000) or faults (list)";
        return false;
      }
    }
  }
  return true;
}

// Pushes one stream per input from 1 to inputs, so stream input-1 always belongs to that input.
std::vector<TsStream> buildInputStreams(const InputConfig& config, int inputs, std::vector<std::string>& problems) {
  const auto generated = defaultStreamDescriptions(inputs);
  std::vector<TsStream> streams;
  for (int input = 1; input <= inputs; ++input) {
    if (auto named = config.generated.find(input); named != config.generated.end()) {
      // The named stream takes the transport stream id the input's default stream would have, so
      // choosing different content keeps the id.
      const auto tsid = generated[static_cast<std::size_t>(input - 1)].transportStreamId;
      streams.push_back(generateStream(*generatedStreamDescription(named->second, tsid)));
      continue;
    }
    auto file = config.files.find(input);
    if (file == config.files.end()) {
      streams.push_back(generateStream(generated[static_cast<std::size_t>(input - 1)]));
      continue;
    }
    std::string error;
    auto loaded = loadTsFile(file->second, error);
    if (!loaded) {
      problems.push_back("input " + std::to_string(input) + ": " + error);
      // An empty stream holds the input's position, so every later input still lands at index
      // input-1.
      streams.emplace_back();
      continue;
    }
    streams.push_back(std::move(*loaded));
  }
  return streams;
}

}  // namespace orv::sim
