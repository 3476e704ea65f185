#pragma once
// Whole-file writes that a reader never sees half done: the bytes go to a temporary file beside
// the target, are flushed, and the temporary file is renamed over the target. A failure leaves
// the old file (or no file) where it was and removes the temporary one. A replaced file keeps its
// permissions.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace orv {

struct FileImage {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Several files that only make sense together (the sections of one table): every file is
// written to its temporary first, and only when all of them are complete are they renamed into
// place, so a full disk leaves the old set as it was rather than a mix of old and new.
bool writeFilesAtomically(std::span<const FileImage> files);

}  // namespace orv
