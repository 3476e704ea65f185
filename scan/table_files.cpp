/*
 * Resolves the table files and the channel model of an input folder by comparing names without
 * regard to ASCII case. Every public lookup starts from filesOf, which lists the folder's regular
 * files in sorted name order, and then filters that list with a case-folded comparison.
 * findTableFile prefers an exact spelling among the matches, and sdtSectionFiles reduces the
 * section list of sdtSectionFileVariants to one file per section number. No state is kept between
 * calls, so each call reads the folder again.
 */
#include "scan/table_files.h"

#include <algorithm>
#include <system_error>

namespace orv {
namespace {

// Only a to z are folded; bytes of other encodings compare unchanged.
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

bool endsWithIgnoringCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && sameIgnoringCase(s.substr(s.size() - tail.size()), tail);
}

// "PAT" becomes "PAT.tpsi", while "PAT.TPSI" is kept as given, so the wanted name may keep the
// caller's extension case.
std::string withExtension(std::string_view tableName) {
  std::string name(tableName);
  if (!endsWithIgnoringCase(name, kTableFileExtension)) name += kTableFileExtension;
  return name;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

// Regular files of the folder, by name; empty when the folder cannot be read.
std::vector<std::filesystem::path> filesOf(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // The error_code form never throws: an unreadable folder, or an error while advancing, ends the
  // loop with whatever was collected so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // An entry whose type cannot be read is left out.
    if (it->is_regular_file(typeError)) out.push_back(it->path());
  }
  // Sorting gives the name order that decides which spelling counts as first.
  std::sort(out.begin(), out.end());
  return out;
}

// k of "SDT_k" (1..255, no leading zero), 0 for "SDT", -1 for anything else.
int sdtSectionNumber(std::string_view stem) {
  const std::string s = upper(stem);
  if (s == "SDT") return 0;
  // A length of 5 to 7 allows one to three digits: "sdt_12" becomes "SDT_12" and yields 12,
  // "SDT_01" yields -1, and "SDT_256" passes the loop but yields -1.
  if (s.size() < 5 || s.size() > 7 || s.compare(0, 4, "SDT_") != 0 || s[4] == '0') return -1;
  int k = 0;
  for (char c : std::string_view(s).substr(4)) {
    if (c < '0' || c > '9') return -1;
    k = k * 10 + (c - '0');
  }
  return k <= 255 ? k : -1;
}

}  // namespace

std::vector<std::filesystem::path> tableFileVariants(const std::filesystem::path& folder,
                                                     std::string_view tableName) {
  const std::string wanted = withExtension(tableName);
  std::vector<std::filesystem::path> out;
  for (auto& file : filesOf(folder))
    if (sameIgnoringCase(file.filename().string(), wanted)) out.push_back(file);
  return out;
}

std::optional<std::filesystem::path> findTableFile(const std::filesystem::path& folder,
                                                   std::string_view tableName) {
  const std::string wanted = withExtension(tableName);
  const auto variants = tableFileVariants(folder, tableName);
  if (variants.empty()) return std::nullopt;
  for (const auto& v : variants)
    if (v.filename().string() == wanted) return v;
  return variants.front();
}

std::vector<SdtSectionFile> sdtSectionFileVariants(const std::filesystem::path& folder) {
  std::vector<SdtSectionFile> out;
  for (auto& file : filesOf(folder)) {
    const std::string name = file.filename().string();
    if (!endsWithIgnoringCase(name, kTableFileExtension)) continue;
    // The extension was checked just above, so cutting it off stays in range.
    const int k = sdtSectionNumber(std::string_view(name).substr(0, name.size() - kTableFileExtension.size()));
    if (k >= 0) out.push_back({k, file});
  }
  // A stable sort keeps the name order within each section.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.section < b.section; });
  return out;
}

std::vector<SdtSectionFile> sdtSectionFiles(const std::filesystem::path& folder) {
  std::vector<SdtSectionFile> out;
  for (auto& f : sdtSectionFileVariants(folder)) {
    const std::string name = f.path.filename().string();
    const std::string stem = name.substr(0, name.size() - kTableFileExtension.size());
    // After the stable sort, spellings of one section are adjacent: the first is kept unless a
    // later one has an all-upper-case stem.
    if (out.empty() || out.back().section != f.section) {
      out.push_back(f);
    } else if (stem == upper(stem)) {
      out.back().path = f.path;  // the spelling the capture and the substitute writer use
    }
  }
  return out;
}

std::vector<std::filesystem::path> scanResultFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& file : filesOf(folder)) {
    const std::string name = file.filename().string();
    if (endsWithIgnoringCase(name, kTableFileExtension) || sameIgnoringCase(name, "StreamInfo.ini")) out.push_back(file);
  }
  return out;
}

}  // namespace orv
