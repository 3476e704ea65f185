#pragma once
// Capture of one table of one ASI input through the module's table-capture unit: arm the filter,
// poll the status register, read the stored packets from packet memory, hand them to the
// decoder, and keep the table as a .tpsi file (or, damaged, in the ErrorTable folder), retrying
// damaged captures within one poll budget per table. Also the program rate measurement that the
// PMT decoder runs after each program.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/device_link.h"
#include "frame/report.h"
#include "psi/asi_pin.h"
#include "psi/decode_table.h"
#include "psi/tables.h"
#include "remux/remux_commands.h"

namespace orv {

enum class CaptureMode { Register, Legacy };

// Where the capture unit sits in the module, by capture mode and firmware.
struct CaptureParameters {
  CaptureMode mode = CaptureMode::Register;
  std::uint16_t registerBase = 0x5000;  // R
  std::uint16_t statusRegister = 0x3800;
  std::uint16_t packetCountRegister = 0x3807;
  int firmwareVersion = 0;  // bits 7..3 of register 0x3801
  // Slots of the input PID table at 0x5100 that the rate measurement (firmware 3 and later) may
  // fill, two bytes each, up to the 0x5200 table.
  int measurementSlots = (remux_reg::kPidTable2 - remux_reg::kPidTable1) / 2;

  std::uint16_t packetMemoryBase() const { return firmwareVersion >= 6 ? 0x2000 : 0x3000; }
  std::uint16_t packetStride() const { return firmwareVersion >= 6 ? 188 : 256; }
  std::uint16_t pidRegister() const { return static_cast<std::uint16_t>(registerBase + (mode == CaptureMode::Legacy ? 0x61 : 2)); }
  std::uint16_t sectionRegister() const { return static_cast<std::uint16_t>(registerBase + (mode == CaptureMode::Legacy ? 0x64 : 4)); }
  std::uint16_t tableIdRegister() const { return static_cast<std::uint16_t>(registerBase + (mode == CaptureMode::Legacy ? 0x65 : 5)); }
  std::uint16_t programNumberRegister() const { return static_cast<std::uint16_t>(registerBase + 6); }
};

// What the capture is to look for.
struct TableFilter {
  std::uint16_t PID = 0;
  std::uint8_t table_id = 0;
  std::uint8_t section_number = 0;
  psi::TableKind kind = psi::TableKind::PAT;
  // PMT only.
  std::uint8_t patPosition = 0;
  std::uint8_t pmtSequence = 0;
  std::uint16_t program_number = 0;
};

TableFilter patFilter();
TableFilter sdtFilter(std::uint8_t section = 0);
TableFilter pmtFilter(std::uint16_t pid, std::uint16_t programNumber, std::uint8_t patSection,
                      std::uint8_t patPosition, std::uint8_t pmtSequence);
// "PAT", "SDT", "SDT_" + k, "PMT_" + four upper-case hexadecimal digits.
std::string tableName(const TableFilter& filter);

// Results of captureTable beyond the decoder's codes.
namespace capture_result {
inline constexpr std::uint32_t kNotFound = 105;
inline constexpr std::uint32_t kAborted = 106;
inline constexpr std::uint32_t kFileFailure = 107;
inline constexpr std::uint32_t kPmtFailed = 112;
inline constexpr std::uint32_t kTableFailed = 116;
}  // namespace capture_result

// Every pause of the capture; the defaults are the module's, tests shrink them.
struct CaptureTiming {
  int acceptedPauseMs = 400;     // status 1 of a register access
  int busyPauseMs = 300;         // status 2, repeated
  int packetAcceptedPauseMs = 300;  // status 1 of a 60-byte packet read
  int packetTailPauseMs = 400;   // status 1 or 2 of the 8-byte packet read
  int measurePauseMs = 128;
  // A module that answers busy for ever would hold the window; after this many repeats of one
  // packet read the read ends as on a time-out.
  int busyRepeatLimit = 1000;
  int patPolls = 100;            // PAT and PMT
  int sdtPolls = 400;
};

// What the capture tells the window besides messages and the status line.
class CapturePort {
 public:
  virtual ~CapturePort() = default;
  virtual void setProgressMax(int /*maximum*/) {}
  virtual void setProgress(int /*position*/) {}
  virtual void advanceProgress(int /*by*/) {}
  // The scan menu item and the window's close command become available again.
  virtual void enableScanCommands() {}
  // The scan panel's abort button back to its idle image.
  virtual void abortButtonIdle() {}
  // The message panel with "Подтвердить" and "Отменить"; true when confirmed.
  virtual bool askConfirm(const std::string& /*title*/, const std::string& /*text*/) { return false; }
  virtual void closeMainWindow() {}
};

class TableCapture {
 public:
  // dataRoot: the program's data root; the input folders are dataRoot/Table_PSI/Stream_in/Pin_<n>/
  // and damaged tables go to dataRoot/ErrorTable/.
  TableCapture(DeviceLink& link, RemuxCommands& remux, Reporter& reporter, psi::PsiState& state,
               std::filesystem::path dataRoot, CapturePort* port = nullptr);
  ~TableCapture();
  TableCapture(const TableCapture&) = delete;
  TableCapture& operator=(const TableCapture&) = delete;

  CaptureParameters& parameters() { return parameters_; }
  CaptureTiming& timing() { return timing_; }
  psi::TableDecoder& decoder() { return decoder_; }

  // The caller names the table before each capture (the scan's current table name).
  void setTableName(std::string name) { tableName_ = std::move(name); }
  const std::string& currentTableName() const { return tableName_; }

  std::filesystem::path inputFolder(int input) const;  // input 0..7
  std::filesystem::path errorFolder() const;

  int armTableFilter(const TableFilter& filter);
  // input 0..7. The caller armed the filter once; retries re-arm it here.
  psi::DecodeResult captureTable(const TableFilter& filter, int input);
  std::uint8_t readCaptureStatus();
  std::uint8_t readRegisterByte(std::uint16_t address);
  std::string measureProgramRate(std::uint16_t pcrPid, std::uint16_t videoPid, std::uint16_t otaPid,
                                 const std::vector<std::uint16_t>& audioPids,
                                 const std::vector<std::uint16_t>& pesPids, int input);

  // The table records the captures allocated (the window keeps them until the next input).
  void freeTables();
  std::size_t tableCount() const { return pats_.size() + sdts_.size() + pmts_.size(); }

  // ErrorTable files written so far (newest last), for the report and tests.
  const std::vector<std::filesystem::path>& errorFiles() const { return errorFiles_; }

 private:
  class ModulePackets;
  friend class ModulePackets;

  psi::DecoderPorts decoderPorts();
  int writeFilterRegister(std::uint16_t address, ByteView bytes, int captionMessage);
  std::uint8_t statusRead(std::uint16_t address);
  void showError(int captionMessage, int textMessage);
  void showError(const std::string& caption, const std::string& text);
  bool writeErrorTable(const std::string& name, std::uint32_t code, ByteView packets);
  psi::TableRef allocateTable(const TableFilter& filter);
  std::uint8_t stopValue(const TableFilter& filter) const;
  std::uint8_t startValue(const TableFilter& filter) const;
  bool programFilter(const TableFilter& filter) const;
  bool aborted() { return reporter_.abortFlag().load(); }
  void progress(int position);
  void advance(int by);

  DeviceLink& link_;
  RemuxCommands& remux_;
  Reporter& reporter_;
  psi::PsiState& state_;
  std::filesystem::path dataRoot_;
  CapturePort* port_;
  CapturePort noPort_;
  CaptureParameters parameters_;
  CaptureTiming timing_;
  std::unique_ptr<ModulePackets> packets_;
  psi::TableDecoder decoder_;
  std::string tableName_;
  int progressPosition_ = 0;
  int measuredSlots_ = 0;  // PID table slots the last measurement filled
  std::vector<std::unique_ptr<psi::PAT_T>> pats_;
  std::vector<std::unique_ptr<psi::SDT_T>> sdts_;
  std::vector<std::unique_ptr<psi::PMT_T>> pmts_;
  std::vector<std::filesystem::path> errorFiles_;
};

}  // namespace orv
