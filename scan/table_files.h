#pragma once
// Finding the stored tables of an input folder. The tables are written as "PAT.tpsi",
// "SDT.tpsi", "SDT_1.tpsi", "NIT.tpsi", "PMT_00A1.tpsi", but other steps name them "Pat.tpsi",
// "sdt", "Nit.tpsi": on the original platform the file system did not care. Here it does, so every
// lookup by name goes through these and compares without regard to ASCII case.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::string_view kTableFileExtension = ".tpsi";

// The file of a table ("PAT", "sdt", "PMT_00A1"; with or without ".tpsi"). A file spelt exactly
// like the name wins over one that differs in case; among several of those the first in name
// order. nullopt when there is none or the folder cannot be read.
std::optional<std::filesystem::path> findTableFile(const std::filesystem::path& folder,
                                                   std::string_view tableName);

// Every file of the folder that names the same table, whatever its case, in name order.
std::vector<std::filesystem::path> tableFileVariants(const std::filesystem::path& folder,
                                                     std::string_view tableName);

// The stored sections of an SDT: "SDT.tpsi" is section 0, "SDT_" + k + ".tpsi" section k, k in
// decimal (1..255, as the capture names them). One file per section, in section order; of two
// spellings of one section the upper-case one is taken.
struct SdtSectionFile {
  int section = 0;
  std::filesystem::path path;
};
std::vector<SdtSectionFile> sdtSectionFiles(const std::filesystem::path& folder);
// Every SDT section file of the folder, each spelling of a section included (by section, then
// name).
std::vector<SdtSectionFile> sdtSectionFileVariants(const std::filesystem::path& folder);

// Every table file (".tpsi") and the channel model ("StreamInfo.ini") of an input folder, whatever
// their case, in name order: what a new scan replaces.
std::vector<std::filesystem::path> scanResultFiles(const std::filesystem::path& folder);

}  // namespace orv
