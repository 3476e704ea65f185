#pragma once
// Writing built output tables: the operator's confirmations, the archive folder with the output
// files ("Data_Out/"), the copies of the input folders ("Data_In/Pin_<n>/") and the output model
// file, then the programming of the module through ProgrammingPort.
//
// Archive folder: <Table_PSI>/ArchivePSI/ASI/ (modules with measurement registers) or
// <Table_PSI>/ArchivePSI/Pelmar/, then "NtA_<slot>_Stream#_<month>_<day>_<hour>_<minute>/"
// (decimal, no leading zeros, local time). A folder of that name that already exists is never
// written into: the year is added ("..._<minute>_<year>"), and when that exists too a counter
// ("..._<year>_2", "_3", ...).
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output/build_tables.h"
#include "platform/atomic_file.h"

namespace orv::output {

inline constexpr std::string_view kOutputModelFileName = "OutputModel.json";
// An archive is built in ".<its name>.tmp-XXXXXX" beside its place and renamed into place when
// complete; a folder whose name begins with "." is never an archive.
inline constexpr std::string_view kStagingMark = ".tmp-";

// The step after the archive: delayed copies of the time-shift channels and the programming of
// the module. The archive is complete (output model file included) when it is called.
class ProgrammingPort {
 public:
  virtual ~ProgrammingPort() = default;
  // True when the application is to end afterwards.
  virtual bool programModule(const BuiltOutput& built, const std::filesystem::path& archiveFolder) = 0;
  // Why the output, as it will be programmed (time-shift copies added), cannot be: the
  // programming's refusal text. Asked before anything is written.
  virtual std::optional<std::string> refusal(const BuiltOutput& /*built*/) { return std::nullopt; }
};

// Does nothing: the module keeps its configuration.
class NoProgramming final : public ProgrammingPort {
 public:
  bool programModule(const BuiltOutput&, const std::filesystem::path&) override { return false; }
};

struct WriteRequest {
  std::filesystem::path tablePsi;        // the "Table_PSI" folder of the data root
  const psi::PsiState* state = nullptr;  // the active inputs and their folders
  std::string exclusionKey = "EMPTY";    // the estimate's choice: Hex4 of a key, or "EMPTY"
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Refused: the programming refuses the output (its PID pairs exceed the module's table); nothing
// was written.
enum class WriteStatus { Written, Cancelled, NothingToWrite, FolderFailed, FileFailed, Refused };

struct WriteResult {
  WriteStatus status = WriteStatus::NothingToWrite;
  std::filesystem::path archive;   // the archive folder
  std::string exclusionKey;        // Hex4 of the key written into the output model
  bool endApplication = false;     // what the programming asked for
  std::vector<std::string> failures;  // files that could not be written or copied
};

WriteResult writeTables(const BuiltOutput& built, const WriteRequest& request, TablesPort& port,
                        const MessageCatalogue& messages, ProgrammingPort& programming);

// The archive folder name for a time (without uniqueness).
std::filesystem::path archiveFolderFor(const std::filesystem::path& tablePsi, bool measurementRegisters, int slot,
                                       std::chrono::system_clock::time_point when);
// The first of archiveFolderFor's name, + "_<year>", + "_<year>_<n>" that does not exist yet.
std::optional<std::filesystem::path> freeArchiveFolder(const std::filesystem::path& tablePsi, bool measurementRegisters,
                                                       int slot, std::chrono::system_clock::time_point when);

// Table files, by kind: 0 PAT, 1 NIT, 2 PMT of a row, 4 SDT.
enum class TableFileKind { Pat = 0, Nit = 1, Pmt = 2, Sdt = 4 };
// The file name and bytes of one table file ("PAT.tpsi", "PMT0800.tpsi").
FileImage tableFile(const OutputModel& model, TableFileKind kind, std::size_t row, const std::filesystem::path& folder);
// Writes one table file atomically; false when it could not be written.
bool writeTableFile(const OutputModel& model, TableFileKind kind, std::size_t row, const std::filesystem::path& folder);

// --- The output model file -------------------------------------------------------------------
// Everything the programming needs later, in JSON (docs/output.md describes the fields).
std::string outputModelJson(const BuiltOutput& built, const std::string& exclusionKey);
bool saveOutputModel(const std::filesystem::path& file, const BuiltOutput& built, const std::string& exclusionKey);

// Version 2 carries "checksum": CRC-32/MPEG-2 of the compact JSON text of every other member,
// as "0x" and eight upper-case hexadecimal digits.
inline constexpr int kOutputModelVersion = 2;
std::string outputModelChecksum(const nlohmann::json& model);

struct LoadedOutput {
  BuiltOutput built;
  std::string exclusionKey;
};
// nullopt when the file is missing, cannot be read as a file, is not an output model file of
// this version, does not match its checksum, or has a field out of the writer's range (a PID
// beyond 13 bits, an input beyond 8, an unknown stream kind, a section whose CRC_32 fails, PMT
// packets that do not carry the row's section). error then starts with the field's name.
std::optional<LoadedOutput> loadOutputModel(const std::filesystem::path& file, std::string* error = nullptr);

// The module an output model is about to be programmed into.
struct ModelTarget {
  int slot = 1;
  bool measurementRegisters = true;
  int inputCount = 8;
  int programCapacity = 32;  // programs the module's output takes
};
// Why the model does not belong to this module ("slot: ...", "rows: ..."), or nullopt.
std::optional<std::string> checkOutputModelFor(const OutputModel& model, const ModelTarget& target);

}  // namespace orv::output
