#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in it
// at the end.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace orv_test {

struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(const std::string& kind) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("orv-" + kind + "-XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace orv_test
