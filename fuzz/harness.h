#pragma once
// What the harnesses share: an invariant that aborts when broken (libFuzzer and the corpus test
// both report an abort), and a scratch folder of the process for the parsers that read files.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace orv::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Made once per process under the temporary folder, named after the target; removed at exit.
inline const std::filesystem::path& scratchFolder(std::string_view target) {
  struct Scratch {
    std::filesystem::path path;
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Scratch made{[target] {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(target) + ".XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }()};
  return made.path;
}

inline void writeFile(const std::filesystem::path& file, const void* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace orv::fuzz
