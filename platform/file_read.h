#pragma once
// Whole-file reads of files that someone else may have put in the data root: only a regular file
// is read (a folder, a device or a pipe of the same name is refused before a byte is read), and
// only up to a bound, so a file that grew without end (or a link to /dev/zero) is refused rather
// than filling the memory. Every refusal names the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orv {

enum class FileReadStatus { Ok, Missing, NotRegular, TooLarge, Unreadable };

struct FileRead {
  FileReadStatus status = FileReadStatus::Missing;
  std::vector<std::uint8_t> bytes;
  std::string error;  // "<path>: <why>" when status is not Ok
  bool ok() const { return status == FileReadStatus::Ok; }
};

// Bounds of the files the programs read; each is far above what the programs write themselves.
inline constexpr std::size_t kSmallFileBound = 64 * 1024;            // passwords, Client.ini
inline constexpr std::size_t kTableFileBound = 1024 * 1024;          // a stored table (.tpsi)
inline constexpr std::size_t kSettingsFileBound = 16 * 1024 * 1024;  // INI files, plans, output models

FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace orv
