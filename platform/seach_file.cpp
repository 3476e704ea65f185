/*
 * Finds the first file in one folder whose name matches a wildcard without regard to case and also
 * contains the pattern's upper-cased extension key. It returns the bare name, or kNotFound. The
 * pattern is split at its last '/', and entries are read in readdir order. Each wildcard match
 * costs the configured pause and a pump call before the remaining checks run.
 */
#include "platform/seach_file.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace orv {
namespace {

// Only ASCII letters change; every other byte is kept, so the key check below works on bytes.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

SeachFile::SeachFile(EventPump pump, std::chrono::milliseconds entryPause)
    : pump_(std::move(pump)), entryPause_(entryPause) {}

std::string SeachFile::find(std::string_view pattern) {
  std::size_t slash = pattern.rfind('/');
  std::string_view folderPart = slash == std::string_view::npos ? std::string_view(".")
                               : slash == 0                    ? std::string_view("/")
                                                               : pattern.substr(0, slash);
  const std::string folder(folderPart);
  std::string namePattern(slash == std::string_view::npos ? pattern : pattern.substr(slash + 1));
  std::size_t dot = namePattern.rfind('.');
  // Takes at most three characters after the last dot: "*.tpsi" gives "TPS", and "*.tp*" gives
  // "TP*" with the star kept as a plain character. No dot gives an empty key, which every name
  // contains.
  std::string key = dot == std::string::npos ? std::string() : upper(namePattern.substr(dot + 1, 3));

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::string(kNotFound);
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (::fnmatch(namePattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    // Entries that fail the wildcard cost neither pause nor pump; "." and ".." are dropped only
    // after the pump has run.
    if (entryPause_.count() > 0) std::this_thread::sleep_for(entryPause_);
    if (pump_) pump_();
    if (name == "." || name == "..") continue;
    struct stat st {};
    std::string full = folder + "/" + name;
    // If stat fails, the entry is not excluded; only a confirmed folder is skipped.
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (upper(name).find(key) == std::string::npos) continue;
    // lastFound_ changes only on success, so a failed find keeps the previous name.
    lastFound_ = name;
    return name;
  }
  return std::string(kNotFound);
}

}  // namespace orv
