#pragma once
// The INI file of the desktop platform, kept as our own small class so that the files stay
// byte-for-byte what the operator tools have always written: "[section]" and "key=value" lines,
// CR LF line ends, sections and keys in the order they were first written, values as raw bytes
// (Windows-1251 names from the stream are never re-encoded). Section and key names are matched
// without regard to ASCII case, as the platform did.
//
// Reading never fails: a missing or damaged file reads as whatever lines make sense in it.
// Saving goes through a temporary file in the same folder and a rename, so a reader sees either
// the old file or the new one, never half of one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

class IniFile {
 public:
  IniFile() = default;

  // Missing, unreadable or damaged files give what could be read (possibly nothing).
  static IniFile load(const std::filesystem::path& path);
  // The same, and says why a file that is there could not be read (a folder, a device, beyond
  // the size an INI file may have): error is "<path>: <why>", left empty when the file was read
  // or is simply missing.
  static IniFile load(const std::filesystem::path& path, std::string& error);
  // The same rules for text already in memory.
  static IniFile parse(std::string_view text);

  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
  // The value without the blanks around it, as the platform's profile reader gave it: what a
  // person typed into a settings file ("LangID = EN ") reads as meant. Values this program
  // writes itself go through readString, which keeps their bytes exactly.
  std::string readProfileString(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal, or hexadecimal with "0x" or "$" in front (the form PIDs are stored in); anything
  // else - missing key, empty or malformed text, out of int range - gives def.
  int readInteger(std::string_view section, std::string_view key, int def) const;
  // A number other than 0 is true; a missing or non-numeric value gives def.
  bool readBool(std::string_view section, std::string_view key, bool def) const;

  // A key written again keeps its place and takes the new value. Line breaks and NUL bytes in a
  // section, key or value would break the line structure of the file (a stream-supplied name
  // could inject keys), so each of them is written as a blank; '[' ']' and '=' are likewise
  // blanked in section and key names.
  void writeString(std::string_view section, std::string_view key, std::string_view value);
  void writeInteger(std::string_view section, std::string_view key, int value);
  void writeBool(std::string_view section, std::string_view key, bool value);  // 1 / 0
  void writeHex4(std::string_view section, std::string_view key, unsigned value);  // 0x00A1

  bool hasSection(std::string_view section) const;
  bool eraseSection(std::string_view section);  // false when there was no such section
  bool eraseKey(std::string_view section, std::string_view key);
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(std::string_view section) const;

  // The file text exactly as save() writes it.
  std::string text() const;
  // Atomic: temporary file beside the target, flushed, then renamed over it. False on any
  // failure, in which case the old file is left as it was.
  bool save(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  const Section* find(std::string_view section) const;
  Section* find(std::string_view section);
  Section& obtain(std::string_view section);

  std::vector<Section> sections_;
};

// "0x" + four upper-case hexadecimal digits (values above 0xFFFF keep their extra digits).
std::string iniHex4(unsigned value);
// The number converter of the INI readers: optional '-', then decimal digits, or "0x"/"0X"/"$"
// and hexadecimal digits. Leading and trailing blanks are allowed.
std::optional<long long> parseIniNumber(std::string_view text);

}  // namespace orv
