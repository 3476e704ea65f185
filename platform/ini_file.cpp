/*
 * Holds an INI file as an ordered list of sections, each an ordered list of key and value pairs,
 * and turns it into text and back. parse and load fill the list, merging repeated sections and
 * keys by ASCII-case-insensitive name. The read functions look a value up through find and convert
 * it. The write functions clean names and values, then update in place or append through obtain.
 * text lays the list out again with CR LF line ends, and save writes that text to disk.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "platform/file_read.h"

namespace orv {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Only ASCII letters fold, so bytes above 127, such as Windows-1251 letters, must match exactly.
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// What the line structure cannot carry becomes a blank; see the header.
std::string cleanValue(std::string_view s) {
  std::string out(s);
  // Each CR, LF and NUL becomes one blank, so the value keeps its length and stays on a single
  // line.
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// Blanks brackets and '=' after the line breaks, then trims: "[a]" becomes "a", and "a=b" becomes
// "a b".
std::string cleanName(std::string_view s) {
  std::string out = cleanValue(s);
  for (char& c : out)
    if (c == '[' || c == ']' || c == '=') c = ' ';
  return std::string(trim(out));
}

// Gives -1 for any character that is not a hexadecimal digit; the caller also uses it to reject
// decimal text with letters in it.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// At least four digits, zero-padded: 161 gives "0x00A1", while 0x12345 keeps all its digits as
// "0x12345".
std::string iniHex4(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", value);
  return buf;
}

// Trace of " -0x1F ": the blanks are trimmed, the sign is taken, the prefix selects base 16, and
// the digits give 31, which is returned as -31.
std::optional<long long> parseIniNumber(std::string_view text) {
  text = trim(text);
  bool negative = false;
  // A '+' is accepted as well as '-'.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A prefix needs at least one digit after it: "0x" alone is read as decimal and fails at the
  // 'x', and a lone "$" fails as a non-digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    int d = hexDigit(c);
    if (d < 0 || d >= base) return std::nullopt;
    // Stops before v * base + d would pass LLONG_MAX, so an overlong number gives nullopt instead
    // of wrapping.
    if (v > (LLONG_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return negative ? -v : v;
}

IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  Section* current = nullptr;
  while (!text.empty()) {
    // Splits on LF and drops one CR before it, so LF and CR LF files read alike; a last line
    // without a line end is still taken.
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view t = trim(line);
    // No comment syntax: the platform's profile functions had none either, and a line that
    // begins with ';' is simply a key nobody asks for (so every written key reads back).
    if (t.empty()) continue;
    if (t.front() == '[') {
      // Anything after the first ']' on a header line is ignored.
      std::size_t close = t.find(']');
      if (close == std::string_view::npos) {
        current = nullptr;  // a broken header: its keys belong to no section
        continue;
      }
      std::string_view name = trim(t.substr(1, close - 1));
      // obtain merges a header met again, in any ASCII case, into the earlier section, which keeps
      // its first spelling.
      current = &ini.obtain(name);
      continue;
    }
    // Keys before the first header, or after a broken one, are dropped.
    if (current == nullptr) continue;
    // The key is cut from the untrimmed line and then trimmed. The value keeps every byte after
    // the first '=', including leading blanks and any further '=' signs.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::string_view val = line.substr(eq + 1);
    auto it = std::find_if(current->entries.begin(), current->entries.end(),
                           [&](const Entry& e) { return sameName(e.key, key); });
    if (it != current->entries.end())
      it->value = std::string(val);  // a key written twice keeps the last value
    else
      current->entries.push_back({std::string(key), std::string(val)});
  }
  return ini;
}

IniFile IniFile::load(const std::filesystem::path& path) {
  std::string error;
  return load(path, error);
}

IniFile IniFile::load(const std::filesystem::path& path, std::string& error) {
  error.clear();
  const FileRead read = readRegularFile(path, kSettingsFileBound);
  if (!read.ok()) {
    // A missing file is not an error: the result is empty and error stays empty. Every other
    // refusal puts readRegularFile's text into error.
    if (read.status != FileReadStatus::Missing) error = read.error;
    return {};
  }
  return parse(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()));
}

const IniFile::Section* IniFile::find(std::string_view section) const {
  for (const Section& s : sections_)
    if (sameName(s.name, section)) return &s;
  return nullptr;
}

IniFile::Section* IniFile::find(std::string_view section) {
  for (Section& s : sections_)
    if (sameName(s.name, section)) return &s;
  return nullptr;
}

IniFile::Section& IniFile::obtain(std::string_view section) {
  if (Section* s = find(section)) return *s;
  // New sections go to the end, so the first-written order is kept.
  sections_.push_back({std::string(section), {}});
  return sections_.back();
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (s == nullptr) return std::nullopt;
  for (const Entry& e : s->entries)
    if (sameName(e.key, key)) return e.value;
  return std::nullopt;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  auto v = value(section, key);
  return v ? *v : std::string(def);
}

std::string IniFile::readProfileString(std::string_view section, std::string_view key,
                                       std::string_view def) const {
  auto v = value(section, key);
  // When the key is absent the default is trimmed too.
  return std::string(trim(v ? std::string_view(*v) : def));
}

int IniFile::readInteger(std::string_view section, std::string_view key, int def) const {
  auto v = value(section, key);
  if (!v) return def;
  auto n = parseIniNumber(*v);
  // A number outside int range, such as 0x80000000, gives def rather than a truncated value.
  if (!n || *n < INT_MIN || *n > INT_MAX) return def;
  return static_cast<int>(*n);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
  auto v = value(section, key);
  if (!v) return def;
  auto n = parseIniNumber(*v);
  if (!n) return def;
  // "0x0" and "0" read as false, "-1" and "2" read as true, and "yes" gives def.
  return *n != 0;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
  std::string sec = cleanName(section);
  std::string k = cleanName(key);
  // Checked after cleaning, so a key made only of brackets or blanks is refused too; an empty
  // section name is not refused.
  if (k.empty()) return;  // an empty key cannot be read back; writing it would only add noise
  Section& s = obtain(sec);
  std::string v = cleanValue(value);
  // Matched against the cleaned key, so writing "Key" after "KEY" replaces the value but keeps the
  // first spelling and position.
  for (Entry& e : s.entries)
    if (sameName(e.key, k)) {
      e.value = std::move(v);
      return;
    }
  s.entries.push_back({std::move(k), std::move(v)});
}

void IniFile::writeInteger(std::string_view section, std::string_view key, int value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void IniFile::writeHex4(std::string_view section, std::string_view key, unsigned value) {
  writeString(section, key, iniHex4(value));
}

bool IniFile::hasSection(std::string_view section) const { return find(section) != nullptr; }

bool IniFile::eraseSection(std::string_view section) {
  auto it = std::find_if(sections_.begin(), sections_.end(),
                         [&](const Section& s) { return sameName(s.name, section); });
  // Section names are unique, since both parse and writeString go through obtain, so removing the
  // first match removes the section.
  if (it == sections_.end()) return false;
  sections_.erase(it);
  return true;
}

bool IniFile::eraseKey(std::string_view section, std::string_view key) {
  Section* s = find(section);
  if (s == nullptr) return false;
  auto it = std::find_if(s->entries.begin(), s->entries.end(),
                         [&](const Entry& e) { return sameName(e.key, key); });
  if (it == s->entries.end()) return false;
  s->entries.erase(it);
  return true;
}

std::vector<std::string> IniFile::sections() const {
  std::vector<std::string> out;
  out.reserve(sections_.size());
  for (const Section& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const Entry& e : s->entries) out.push_back(e.key);
  return out;
}

std::string IniFile::text() const {
  std::string out;
  // A section without entries still gets its header line, so an empty section survives a save and
  // reload.
  for (const Section& s : sections_) {
    out += '[';
    out += s.name;
    out += ']';
    out += kLineEnd;
    for (const Entry& e : s.entries) {
      out += e.key;
      out += '=';
      out += e.value;
      out += kLineEnd;
    }
  }
  return out;
}

bool IniFile::save(const std::filesystem::path& path) const {
  const std::string bytes = text();
  // Hands the exact text bytes to writeFileAtomically; nothing is re-encoded.
  return writeFileAtomically(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace orv
