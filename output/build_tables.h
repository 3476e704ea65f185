#pragma once
// Building the output tables from a composition: the stored input tables are read back and
// reduced, the programs are put in row order (CA1..CA8, then FTA), numbered, given output PIDs,
// and the output PAT, SDT, NIT and one PMT per row are built, with a preview tree and the table
// block's PMT records. Everything the operator sees or answers goes through TablesPort.
//
// Rules the builder keeps beyond the plain formulas:
// - every (input, input PID) maps to one output PID, no output PID is fed by two pairs, and no
//   stream takes 0x0000..0x001F, 0x1FFF, a PMT PID, an OTA PID or the OTA linkage PID; a stream
//   whose block value breaks this moves to the next free PID (report log line);
// - a PCR carried on one of the program's streams takes that stream's output PID;
// - program numbers are unique: an FTA program from the 17th on (its formula value would fall into
//   the next module's range) takes 0x0C00 + 16 (S - 1) + (k - 16), and a number already used (an
//   OTA program keeps its input number) takes the next free one from 0x0C00 + 16 (S - 1) on
//   (report log line);
// - a PMT of two packets is asked for (Confirm/Cancel) before anything is written; a PMT of more
//   than two packets is refused; a refused or cancelled program leaves the whole output.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/message_catalogue.h"
#include "output/output_list.h"
#include "output/output_model.h"
#include "output/table_block.h"
#include "psi/asi_pin.h"
#include "psi/channel_model.h"
#include "psi/tree_model.h"

namespace orv::output {

// The operator's side of table building and writing.
class TablesPort {
 public:
  virtual ~TablesPort() = default;
  // A question with the buttons "Confirm" and "Cancel"; true for Confirm.
  virtual bool confirm(const std::string& caption, const std::string& text) = 0;
  // Information with one button.
  virtual void inform(const std::string& caption, const std::string& text) = 0;
  // The status line (panel 4).
  virtual void status(const std::string& text) = 0;
  // One entry of the report log; it begins with "\r\n" (problem entries with "\r\n!!!").
  virtual void log(const std::string& entry) = 0;
};

// What the output parameters panel adds to the tables.
struct OutputPanelValues {
  std::uint16_t otaLinkagePid = kOtaLinkagePid;  // "advanced link to OTA linkage descriptor"
};

struct BuildRequest {
  const OutputProgramList* list = nullptr;
  const psi::PsiState* state = nullptr;  // input folders and which inputs are active
  int slot = 1;                          // the module's system address S, 1-based
  bool measurementRegisters = true;
  bool estimateDone = true;              // "Build tables" is active
  bool estimateRunning = false;
  double recordedExcess = 0.0;           // Mbit/s, from the estimate
  int pidCapacity = 128;                 // entries of the module's PID table: 48, 94 or 128
  OutputPanelValues panel;
};

enum class BuildStatus {
  Built,
  EstimateRunning,     // message 155 shown
  EstimateMissing,     // message 156 shown
  OverflowCancelled,   // the operator cancelled the overflow confirmation
  NothingToBuild,      // no program reached the output
  TooManyPrograms,     // more rows than the table block has records
  PidTableFull,        // more PID pairs than the module's table holds (refused with its message)
  TableFailed,         // a table could not be built (reported)
};

struct BuiltOutput {
  BuildStatus status = BuildStatus::NothingToBuild;
  OutputModel model;
  TableBlock block;
  psi::TreeModel preview;
  // Composition entries that did not reach the output, with the reason (also logged).
  std::vector<std::string> dropped;
};

BuiltOutput buildTables(const BuildRequest& request, TablesPort& port, const MessageCatalogue& messages);

// --- Pieces, also used by the programming and the tests -------------------------------------
// Numbers every row (program number and PMT PID); log lines go to port.
void numberPrograms(OutputModel& model, TablesPort* port);
// Gives every stream and PCR an output PID; log lines go to port.
void allocatePids(OutputModel& model, TablesPort* port);
// The output PMT section and its packets for one row; false when the section does not fit a
// section at all.
bool rebuildPmt(OutputProgram& program);
// The PAT, SDT and NIT of the model into model.tables; false when one of them cannot be built.
bool buildPatSdtNit(OutputModel& model);
// The preview tree of the built model.
psi::TreeModel previewTree(const OutputModel& model);
// Moves an audio language of a row to the first place (see selectMainAudio in output_model.h)
// and rebuilds that row's PMT and table block record.
bool selectMainAudio(BuiltOutput& built, std::size_t row, std::size_t languageIndex);

// The streams of a program of a channel file that the output carries, in PMT order with their
// input PIDs and kinds, read from the stored PMT beside the file and the file's choices exactly as
// buildTables reads them: also those no class of the channel file records (DSM-CC, 0x05, kept
// user streams). Empty when the stored PMT is missing or does not decode.
std::vector<OutputStream> keptStreams(const psi::ChannelModel& channel, const std::string& section);

// Packets of a PMT section: ceil((L - 4) / 184) for a buffer of L bytes (4-byte header,
// pointer_field, section).
std::size_t pmtPacketCount(std::size_t sectionBytes);

}  // namespace orv::output
