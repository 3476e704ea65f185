#pragma once
// Keeps each slot's table block in a folder across restarts of the simulator. Every save writes
// a temporary file in the same folder, flushes it and renames it over the old one, so a crash
// leaves either the old or the new block, never a mix.
#include <filesystem>
#include <optional>
#include <string>

#include "frame/bytes.h"

namespace orv::sim {

class TableStore {
 public:
  explicit TableStore(std::filesystem::path folder);

  // Creates the folder when missing.
  bool open(std::string& error);
  // nullopt with an empty error: nothing stored for the slot yet. nullopt with an error: the
  // stored file is unusable (wrong size, unreadable) and is left as it is.
  std::optional<Bytes> load(unsigned slot, std::string& error) const;
  bool save(unsigned slot, ByteView block, std::string& error) const;

  std::filesystem::path pathOf(unsigned slot) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace orv::sim
