/*
 * Captures one table of one ASI input through the module's table-capture unit. armTableFilter
 * writes the filter registers, and captureTable polls the status register until bit 0 reports a
 * stored table. The decoder then pulls the stored packets through ModulePackets, which reads them
 * from packet memory in pieces. A decoded table goes atomically to <name>.tpsi in the input
 * folder; a damaged one is saved under ErrorTable and, for retried codes, the filter is re-armed
 * inside the same poll budget. The progress position, moved by polls, packet reads and re-arming,
 * is that budget, and the table records allocated per capture stay owned here until freeTables.
 */
#include "scan/table_capture.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

#include "frame/wait.h"
#include "platform/atomic_file.h"
#include "psi/hex4.h"

namespace orv {

namespace {

namespace msg {
// Message ids looked up in the reporter's catalogue; showError takes them in caption/text pairs.
constexpr int kScanTable = 0;
constexpr int kScanStream = 8;
constexpr int kBuildDataFile = 11;
constexpr int kSearchStatus = 12;
constexpr int kLoadTable = 13;
constexpr int kDeviceFailure = 14;
constexpr int kWrongCommand = 15;
constexpr int kCommandFailed = 16;
constexpr int kReadTimeOut = 17;
constexpr int kNotConnected = 18;
constexpr int kSdtNotFound = 19;
constexpr int kTooManyPackets = 20;
constexpr int kBadParameter = 29;
constexpr int kStopScanning = 31;
constexpr int kConnectionError = 32;
constexpr int kFileFailure = 34;
constexpr int kProgramScanning = 35;
constexpr int kScanAborted = 36;
constexpr int kTableScanning = 37;
constexpr int kTableWord = 38;
constexpr int kNotFoundShort = 39;
constexpr int kStopped = 40;
constexpr int kBadTableCount = 41;
constexpr int kStreamQuality = 42;
constexpr int kWriteTableToFile = 43;
constexpr int kWritePid = 44;
constexpr int kWriteTid = 45;
constexpr int kWriteSn = 46;
constexpr int kNotFoundGoingOn = 83;
constexpr int kBadTable = 84;
constexpr int kMeasureBitrate = 108;
}  // namespace msg

constexpr std::size_t kPacketSize = psi::kPacketSize;
// Three long reads and one tail read cover 3 × 60 + 8 = 188 bytes of each stored packet.
constexpr std::uint8_t kLongRead = 60;
constexpr std::uint8_t kTailRead = 8;
// The null PID: an empty measurement slot or register, and the PID list entry that is skipped.
constexpr std::uint16_t kNoPid = 0x1FFF;
// Density register read after a firmware 3+ measurement; the older mode reads kDensityOld instead.
constexpr std::uint16_t kDensityV3 = 0x380A;
constexpr std::uint16_t kDensityOld = 0x3802;
// Bit of control register 0 that is set and cleared again to start a firmware 3+ measurement.
constexpr std::uint8_t kMeasurePulse = 0x40;
// Written through writeControlBase before the older per-class measurement registers are used.
constexpr std::uint8_t kOldMeasurementMode = 0x1C;
// Stream kinds of the measurement PID registers: video, PCR, audio.
constexpr int kClassVideo = 2;
// The PCR class is written between video and audio in every round of the older measurement.
constexpr int kClassPcr = 0;
constexpr int kClassAudio = 3;

// Decoder codes after which captureTable re-arms the filter and polls again; any other damaged
// result ends the capture at once.
bool retried(std::uint32_t code) {
  return code == psi::result::kBadCrc || code == psi::result::kContinuityError ||
         code == psi::result::kBadSectionLength || code == psi::result::kTransportError ||
         code == psi::result::kNotActualSdt;
}

// One row per decoder code; writeErrorTable falls back to "_E_Un.tpsi" and no log line for a code
// not listed.
struct ErrorKind {
  std::uint32_t code;
  const char* suffix;
  const char* logText;  // after the table name; null: no line
};
// The ErrorTable file suffix and the report-log text of each decoder code.
constexpr ErrorKind kErrorKinds[] = {
    {108, "_E_CRC.tpsi", " повреждена.Неверный СRС.Код ошибки-"},
    {110, "_E_C_Tr.tpsi", " повреждена.Поврежден транспортный пакет.Код ошибки-"},
    {113, "_E_S_Ln.tpsi", " повреждена.Неверная длина секции.Код ошибки-"},
    {116, "_E_TsRv.tpsi", " повреждена.Ошибка восстановления.Код ошибки-"},
    {118, "_E_noMake.tpsi", " Сервис не поддерживается.Код ошибки-"},
    {119, "_E_DES.tpsi", " содержит нераспознаный дескриптор.Код ошибки-"},
    {120, "_E_DES.tpsi", "не содержит поддерживаемые типы потоков.Код ошибки-"},
    {121, "", "  не из текущего потока.Код ошибки-"},
};

// Local time as six digits (e.g. "140307"), stamped into ErrorTable file names.
std::string timeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H%M%S", &local);
  return text;
}

// Rate text with three decimals: 4.5 becomes "4.500".
std::string rateText(double mbps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", mbps);
  return text;
}

}  // namespace

TableFilter patFilter() { return TableFilter{0x0000, 0x00, 0, psi::TableKind::PAT, 0, 0, 0}; }

// The SDT of the actual stream: PID 0x0011, table_id 0x42, with the section number to capture.
TableFilter sdtFilter(std::uint8_t section) { return TableFilter{0x0011, 0x42, section, psi::TableKind::SDT, 0, 0, 0}; }

// The PAT section the program came from becomes the filter's section_number; the program number
// reaches the module only where programFilter holds.
TableFilter pmtFilter(std::uint16_t pid, std::uint16_t programNumber, std::uint8_t patSection,
                      std::uint8_t patPosition, std::uint8_t pmtSequence) {
  return TableFilter{pid, 0x02, patSection, psi::TableKind::PMT, patPosition, pmtSequence, programNumber};
}

// Example: section 2 of the SDT gives "SDT_2", section 0 gives "SDT"; a PMT is "PMT_" plus
// hex4Digits of its program number.
std::string tableName(const TableFilter& f) {
  switch (f.kind) {
    case psi::TableKind::PAT: return "PAT";
    case psi::TableKind::SDT: return f.section_number == 0 ? "SDT" : "SDT_" + std::to_string(f.section_number);
    case psi::TableKind::PMT: return "PMT_" + psi::hex4Digits(f.program_number);
  }
  return "";
}

// The module's packet memory as the decoder's packet source: each packet as three 60-byte reads
// and one 8-byte read of the memory unit.
class TableCapture::ModulePackets final : public psi::PacketSource {
 public:
  explicit ModulePackets(TableCapture& capture) : c_(capture) {}

  // Legacy mode derives the count from the status byte; register mode keeps the low four bits of
  // the count register, so 0..15 packets.
  int packetCount(std::uint8_t statusRegister) override {
    if (c_.parameters_.mode == CaptureMode::Legacy) return psi::legacyPacketCount(statusRegister);
    return c_.readRegisterByte(c_.parameters_.packetCountRegister) & 0x0F;
  }

  // Address example: packet 2 is at 0x2000 + 2 × 188 = 0x2178 on firmware 6 and later, at 0x3000 +
  // 2 × 256 = 0x3200 before. Abort is checked only ahead of the three long pieces, so a started
  // tail read finishes or fails on its own; each piece moves the progress bar by one.
  std::uint32_t readPacket(int index, std::span<std::uint8_t, kPacketSize> out) override {
    const std::uint32_t base = c_.parameters_.packetMemoryBase() +
                               static_cast<std::uint32_t>(index) * c_.parameters_.packetStride();
    std::size_t at = 0;
    for (int piece = 0; piece < 4; ++piece) {
      const std::uint8_t count = piece < 3 ? kLongRead : kTailRead;
      if (piece < 3) {
        if (c_.aborted()) {
          c_.showError(c_.reporter_.message(msg::kProgramScanning), c_.reporter_.message(msg::kScanAborted));
          return psi::result::kScanAborted;
        }
      }
      c_.advance(1);
      const std::uint32_t code = read(base + static_cast<std::uint32_t>(at), count, out.subspan(at, count), piece == 3);
      if (code != 0) return code;
      at += count;
    }
    return psi::result::kOk;
  }

 private:
  // One memory read with the statuses of the packet reads.
  std::uint32_t read(std::uint32_t address, std::uint8_t count, std::span<std::uint8_t> out, bool tail) {
    // Memory unit read of count bytes at the address, given low byte first.
    const ModuleCommand command{c_.remux_.memoryUnit(),
                                remux_op::kRead,
                                static_cast<std::uint8_t>(address & 0xFF),
                                static_cast<std::uint8_t>((address >> 8) & 0xFF),
                                0,
                                Bytes{count}};
    const Bytes payload = command.encode();
    // repeats counts accepted and busy answers of this one read; any other status ends the loop.
    for (int repeats = 0;; ++repeats) {
      const LinkResult r = c_.link_.exchange(NCMD_MODULE_CMD, c_.remux_.moduleNumber(), payload);
      switch (r.status) {
        case link_status::kSuccess: {
          const ByteView data = r.answerData();
          if (data.size() < count) {
            // An answer without the bytes asked for: as a device failure, never a short packet.
            c_.showError(msg::kLoadTable, msg::kDeviceFailure);
            return psi::result::kDeviceFailure;
          }
          // Only the count asked for is copied, even when the answer carries more.
          std::copy_n(data.begin(), count, out.begin());
          return psi::result::kOk;
        }
        case link_status::kAccepted:
        case link_status::kBusy:
          // The bytes are not in the answer yet: pause and ask again rather than take nothing.
          if (repeats >= c_.timing_.busyRepeatLimit) {
            c_.showError(msg::kLoadTable, msg::kReadTimeOut);
            return psi::result::kReadTimeOut;
          }
          // Busy on the tail read moves progress by three more, and those steps also come out of
          // captureTable's poll budget. Worst case for a long piece: 1000 repeats × 300 ms, about
          // five minutes, before the time-out.
          if (tail && r.status == link_status::kBusy) c_.advance(3);
          delay(tail ? c_.timing_.packetTailPauseMs
                     : (r.status == link_status::kBusy ? c_.timing_.busyPauseMs : c_.timing_.packetAcceptedPauseMs));
          if (c_.aborted() && !tail) {
            c_.showError(c_.reporter_.message(msg::kProgramScanning), c_.reporter_.message(msg::kScanAborted));
            return psi::result::kScanAborted;
          }
          continue;
        case link_status::kDeviceFailure: c_.showError(msg::kLoadTable, msg::kDeviceFailure); return psi::result::kDeviceFailure;
        case link_status::kWrongFormat: c_.showError(msg::kLoadTable, msg::kWrongCommand); return psi::result::kWrongCommandFormat;
        case link_status::kParameterError: c_.showError(msg::kLoadTable, msg::kBadParameter); return link_status::kParameterError;
        case link_status::kCommandFailed: c_.showError(msg::kLoadTable, msg::kCommandFailed); return psi::result::kCommandFailed;
        case link_status::kNotConnected: c_.showError(msg::kLoadTable, msg::kNotConnected); return psi::result::kDeviceNotConnected;
        case link_status::kTransportFailure:
          c_.showError(msg::kLoadTable, msg::kConnectionError);
          // A transport failure also closes the main window through the port.
          c_.port_->closeMainWindow();
          return remux_code::kLinkFailure;
        default: c_.showError(msg::kLoadTable, msg::kReadTimeOut); return psi::result::kReadTimeOut;
      }
    }
  }

  TableCapture& c_;
};

// A null port falls back to noPort_, whose hooks do nothing and whose askConfirm answers false.
// packets_ is declared, and so built, before decoder_, because decoderPorts hands the decoder
// packets_.get(); swapping the two members would give it a null source.
TableCapture::TableCapture(DeviceLink& link, RemuxCommands& remux, Reporter& reporter, psi::PsiState& state,
                           std::filesystem::path dataRoot, CapturePort* port)
    : link_(link),
      remux_(remux),
      reporter_(reporter),
      state_(state),
      dataRoot_(std::move(dataRoot)),
      port_(port ? port : &noPort_),
      packets_(std::make_unique<ModulePackets>(*this)),
      decoder_(state, decoderPorts()) {}

// The callbacks capture this, so the decoder's ports stay valid only while this object lives;
// copying is deleted for that reason.
psi::DecoderPorts TableCapture::decoderPorts() {
  psi::DecoderPorts ports;
  ports.packets = packets_.get();
  ports.measureProgramRate = [this](const psi::RateRequest& r) {
    return measureProgramRate(r.pcrPid, r.videoPid, r.otaPid, r.audioPids, r.pesPids, r.input);
  };
  ports.log = [this](std::string_view entry) { reporter_.writeLog(entry); };
  ports.messageText = [this](int id) { return reporter_.message(id); };
  return ports;
}

TableCapture::~TableCapture() = default;

// Inputs count from zero, folders from one: input 0 is Pin_1.
std::filesystem::path TableCapture::inputFolder(int input) const {
  return dataRoot_ / "Table_PSI" / "Stream_in" / ("Pin_" + std::to_string(input + 1));
}

std::filesystem::path TableCapture::errorFolder() const { return dataRoot_ / "ErrorTable"; }

// progressPosition_ mirrors the bar because captureTable reads it back to decide whether a retry
// is left.
void TableCapture::progress(int position) {
  progressPosition_ = position;
  port_->setProgress(position);
}

void TableCapture::advance(int by) {
  progressPosition_ += by;
  port_->advanceProgress(by);
}

void TableCapture::showError(int captionMessage, int textMessage) {
  showError(reporter_.message(captionMessage), reporter_.message(textMessage));
}

void TableCapture::showError(const std::string& caption, const std::string& text) {
  reporter_.reportMessage(caption, text, MessageKind::Error);
}

// Only register mode on firmware 4 or later narrows a PMT capture by program number; bit 7 of the
// control values selects that.
bool TableCapture::programFilter(const TableFilter& f) const {
  return parameters_.mode == CaptureMode::Register && parameters_.firmwareVersion >= 4 && f.kind == psi::TableKind::PMT;
}

// Legacy 2, register 0x00, or 0x80 with the program filter.
std::uint8_t TableCapture::stopValue(const TableFilter& f) const {
  if (parameters_.mode == CaptureMode::Legacy) return 2;
  return programFilter(f) ? 0x80 : 0x00;
}

// Legacy 3, register 0x01, or 0x81 with the program filter.
std::uint8_t TableCapture::startValue(const TableFilter& f) const {
  if (parameters_.mode == CaptureMode::Legacy) return 3;
  return programFilter(f) ? 0x81 : 0x01;
}

// Returns 0 for any code not listed, so only the listed failures stop armTableFilter, each shown
// under the given caption.
int TableCapture::writeFilterRegister(std::uint16_t address, ByteView bytes, int captionMessage) {
  const int code = remux_.writeRegisters(address, bytes);
  switch (code) {
    case remux_code::kDeviceFailure: showError(captionMessage, msg::kDeviceFailure); return code;
    case remux_code::kWrongFormat: showError(captionMessage, msg::kWrongCommand); return code;
    case remux_code::kBadParameter: showError(captionMessage, msg::kBadParameter); return code;
    case remux_code::kLinkFailure:
      showError(captionMessage, msg::kConnectionError);
      port_->closeMainWindow();
      return code;
    case remux_code::kNotConnected: showError(captionMessage, msg::kNotConnected); return code;
    case remux_code::kTimeOut: showError(captionMessage, msg::kReadTimeOut); return code;
    default: return 0;  // 0, 101 and the module's other answers count as written
  }
}

// The capture is stopped while the filter registers change, then started and stopped again. The
// first failing write returns its code and leaves the later registers unwritten; PID and program
// number go low byte first.
int TableCapture::armTableFilter(const TableFilter& f) {
  const CaptureParameters& p = parameters_;
  if (int code = remux_.writeControl0(stopValue(f)); code != 0) return code;
  if (programFilter(f)) {
    std::uint8_t number[2];
    writeLe16(number, 0, f.program_number);
    if (int code = writeFilterRegister(p.programNumberRegister(), number, msg::kWritePid); code != 0) return code;
  }
  std::uint8_t pid[2];
  writeLe16(pid, 0, f.PID);
  if (int code = writeFilterRegister(p.pidRegister(), pid, msg::kWritePid); code != 0) return code;
  const std::uint8_t section[1] = {f.section_number};
  if (int code = writeFilterRegister(p.sectionRegister(), section, msg::kWriteSn); code != 0) return code;
  advance(1);
  const std::uint8_t tableId[1] = {f.table_id};
  if (int code = writeFilterRegister(p.tableIdRegister(), tableId, msg::kWriteTid); code != 0) return code;
  if (int code = remux_.writeControl0(startValue(f)); code != 0) return code;
  return remux_.writeControl0(stopValue(f));
}

// Every failure, and an accepted answer after its pause, reads as 0, so the poll loop takes it as
// "no table yet" and spends a poll.
std::uint8_t TableCapture::statusRead(std::uint16_t address) {
  const RegisterRead r = remux_.readRegisters(address, 1);
  switch (r.code) {
    case remux_code::kDone: return r.bytes.empty() ? 0 : r.bytes[0];
    case remux_code::kAccepted: delay(timing_.acceptedPauseMs); return 0;
    case remux_code::kDeviceFailure: showError(msg::kSearchStatus, msg::kDeviceFailure); return 0;
    case remux_code::kWrongFormat: showError(msg::kSearchStatus, msg::kWrongCommand); return 0;
    case remux_code::kBadParameter: showError(msg::kSearchStatus, msg::kBadParameter); return 0;
    case remux_code::kLinkFailure:
      showError(msg::kSearchStatus, msg::kConnectionError);
      port_->closeMainWindow();
      return 0;
    case remux_code::kNotConnected: showError(msg::kSearchStatus, msg::kNotConnected); return 0;
    case remux_code::kTimeOut: showError(msg::kSearchStatus, msg::kReadTimeOut); return 0;
    default: return r.bytes.empty() ? 0 : r.bytes[0];
  }
}

std::uint8_t TableCapture::readCaptureStatus() { return statusRead(parameters_.statusRegister); }

std::uint8_t TableCapture::readRegisterByte(std::uint16_t address) { return statusRead(address); }

// One record per capture, allocated even when the capture then fails. The unique_ptr keeps each
// record's address stable while the vectors grow, so the returned reference stays valid until
// freeTables.
psi::TableRef TableCapture::allocateTable(const TableFilter& f) {
  switch (f.kind) {
    case psi::TableKind::PAT: pats_.push_back(std::make_unique<psi::PAT_T>()); return pats_.back().get();
    case psi::TableKind::SDT: sdts_.push_back(std::make_unique<psi::SDT_T>()); return sdts_.back().get();
    case psi::TableKind::PMT: {
      auto pmt = std::make_unique<psi::PMT_T>();
      pmt->expectedProgramNumber = f.program_number;
      pmt->patPosition = f.patPosition;
      pmt->pmtSequence = f.pmtSequence;
      pmts_.push_back(std::move(pmt));
      return pmts_.back().get();
    }
  }
  return std::monostate{};
}

void TableCapture::freeTables() {
  pats_.clear();
  sdts_.clear();
  pmts_.clear();
}

// The file name is the table name, the time and the suffix: a CRC failure (108) on PAT at 14:03:07
// gives PAT_140307_E_CRC.tpsi. The path is recorded in errorFiles_ only after a successful write.
bool TableCapture::writeErrorTable(const std::string& name, std::uint32_t code, ByteView packets) {
  const ErrorKind* kind = nullptr;
  for (const auto& k : kErrorKinds)
    if (k.code == code) kind = &k;
  const std::string suffix = kind ? kind->suffix : "_E_Un.tpsi";
  const std::string stem = name + "_" + timeOfDay();
  // Retries come within the same second; each damaged capture keeps a file of its own.
  std::filesystem::path path = errorFolder() / (stem + suffix);
  // A second capture in the same second becomes PAT_140307-2_E_CRC.tpsi, then -3 and so on.
  for (int n = 2; std::filesystem::exists(path); ++n) path = errorFolder() / (stem + "-" + std::to_string(n) + suffix);
  if (!writeFileAtomically(path, packets)) return false;
  errorFiles_.push_back(path);
  if (kind) {
    if (code == psi::result::kNotActualSdt)
      reporter_.writeLog("\r\n**Найденая таблица SDT" + name + kind->logText + std::to_string(code));
    else
      reporter_.writeLog("\r\n**Найденая таблица " + name + kind->logText + std::to_string(code));
  }
  return true;
}

psi::DecodeResult TableCapture::captureTable(const TableFilter& f, int input) {
  psi::DecodeResult result;
  // The name set through setTableName wins over the one the filter gives.
  const std::string name = tableName_.empty() ? tableName(f) : tableName_;
  const bool pmt = f.kind == psi::TableKind::PMT;
  // With the default timing, 400 polls for an SDT section and 100 for PAT and PMT.
  const int maximum = f.kind == psi::TableKind::SDT ? timing_.sdtPolls : timing_.patPolls;
  progress(0);
  port_->setProgressMax(maximum);
  const psi::TableRef table = allocateTable(f);
  // An input outside 0..kMaxInputs-1 fails before any file is touched, after the record is already
  // allocated.
  if (input < 0 || input >= psi::kMaxInputs) {
    result.code = pmt ? capture_result::kPmtFailed : capture_result::kTableFailed;
    return result;
  }
  psi::ASI_PIN& pin = state_.pins[static_cast<std::size_t>(input)];
  // The table is captured to PAT.tpsi, for instance, with PAT.tpsi.tmp as the probe file that
  // exists only while polling.
  const std::filesystem::path file = inputFolder(input) / (name + ".tpsi");
  std::filesystem::path pending = file;
  pending += ".tmp";
  // Removing the finished file too means a failed or aborted capture also leaves no earlier file
  // of the same table.
  auto dropFiles = [&] {
    std::error_code ec;
    std::filesystem::remove(pending, ec);
    std::filesystem::remove(file, ec);
  };
  // A write failure that comes with the abort flag set is reported as aborted, without the file
  // error message.
  auto fileFailure = [&](psi::DecodeResult& r) {
    if (aborted()) {
      r.code = capture_result::kAborted;
    } else {
      showError(msg::kBuildDataFile, msg::kFileFailure);
      r.code = capture_result::kFileFailure;
    }
  };

  // retries counts re-arms for the log; pollStart is where the next poll loop resumes.
  int retries = 0;
  int pollStart = 0;
  for (;;) {
    // The table's file is created before the polls, so that a full disk shows before the wait.
    {
      std::ofstream probe(pending, std::ios::binary | std::ios::trunc);
      if (!probe) {
        fileFailure(result);
        return result;
      }
    }
    bool captured = false;
    std::uint8_t status = 0;
    for (int i = pollStart; i < maximum; ++i) {
      pumpEvents();
      if (aborted()) {
        showError(msg::kProgramScanning, msg::kScanAborted);
        dropFiles();
        result.code = capture_result::kAborted;
        return result;
      }
      progress(i);
      status = readCaptureStatus();
      // Bit 0 of the status marks a stored table; the name enters tableList here and leaves it
      // again on a damaged decode.
      if (status & 0x01) {
        pin.tableList.push_back(name);
        captured = true;
        break;
      }
    }

    if (!captured) {
      dropFiles();
      progress(0);
      reporter_.setStatus(reporter_.message(msg::kTableWord) + name + reporter_.message(msg::kNotFoundGoingOn));
      // A missing PMT fails quietly, a missing PAT shows an error, a missing later SDT section
      // ends the section run and clears both SDT flags. A missing first SDT sets the abort flag
      // and asks the user whether to go on without one.
      if (pmt) {
        result.code = capture_result::kPmtFailed;
      } else if (f.kind == psi::TableKind::PAT) {
        showError(reporter_.message(msg::kTableScanning) + name,
                  reporter_.message(msg::kTableWord) + name + reporter_.message(msg::kNotFoundShort));
        port_->abortButtonIdle();
        result.code = capture_result::kNotFound;
      } else if (f.section_number > 0 || pin.multiSectionSdt) {
        pin.sdtLess = false;
        pin.multiSectionSdt = false;
        result.code = capture_result::kNotFound;
      } else {
        const std::string caption = reporter_.message(msg::kScanTable) + name;
        const std::string text = reporter_.message(msg::kSdtNotFound);
        reporter_.writeLog("\r\n!!!" + text);
        reporter_.abortFlag() = true;
        reporter_.setStatus(reporter_.message(msg::kStopScanning));
        if (port_->askConfirm(caption, text)) {
          pin.sdtLess = true;
        } else {
          pin.sdtLess = false;
          reporter_.writeLog("Сканирование завершено");
          port_->abortButtonIdle();
        }
        result.code = capture_result::kNotFound;
      }
      return result;
    }

    // The status byte goes to the decoder as well, since the legacy packet count derives from it.
    result = decoder_.decodeTable(f.kind, status, input, table, f.section_number);
    const std::uint32_t c = result.code;
    if (c == psi::result::kOk) {
      reporter_.setStatus(reporter_.message(msg::kWriteTableToFile));
      std::error_code ec;
      // The probe is removed before the final file is written; a failed write drops both.
      std::filesystem::remove(pending, ec);
      if (!writeFileAtomically(file, result.stored())) {
        dropFiles();
        fileFailure(result);
        return result;
      }
      progress(0);
      reporter_.setStatus(reporter_.message(msg::kProgramScanning));
      return result;
    }

    // The damaged packets are saved before the retry decision, so every damaged capture leaves an
    // ErrorTable file.
    if (c == psi::result::kTooManyPackets) showError(msg::kLoadTable, msg::kTooManyPackets);
    dropFiles();
    if (!pin.tableList.empty()) pin.tableList.pop_back();
    if (!writeErrorTable(name, c, decoder_.damagedTable())) {
      fileFailure(result);
      return result;
    }
    decoder_.clearDamagedTable();

    if (!retried(c)) {
      result.code = pmt ? capture_result::kPmtFailed : capture_result::kTableFailed;
      return result;
    }
    reporter_.setStatus(reporter_.message(msg::kTableScanning) + name + reporter_.message(msg::kBadTable));
    // Packet reads and re-arming advanced progressPosition_, so decoding eats into the poll
    // budget. Example: a capture at poll 30 whose two packets add 8 and whose re-arm adds 1
    // resumes polling at 39 of 100.
    if (progressPosition_ < maximum) {
      ++retries;
      if (int code = armTableFilter(f); code != 0) {
        progress(0);
        port_->enableScanCommands();
        result.code = static_cast<std::uint32_t>(code);
        return result;
      }
      // A poll is spent on every attempt, so the budget always runs out.
      pollStart = std::max(progressPosition_, pollStart + 1);
      if (pollStart < maximum) continue;
    }
    // name.substr(0, 3) gives the kind only, e.g. "PMT" of "PMT_001A". Apart from PMT, the result
    // keeps the decoder's last retried code.
    const std::string text = reporter_.message(msg::kTableScanning) + name + reporter_.message(msg::kStopped) +
                             name.substr(0, 3) + reporter_.message(msg::kBadTableCount) + std::to_string(retries) +
                             "\r\n";
    reporter_.writeLog("\r\n" + text);
    if (pmt) {
      result.code = capture_result::kPmtFailed;
    } else {
      showError(reporter_.message(msg::kScanStream), text + reporter_.message(msg::kStreamQuality));
    }
    return result;
  }
}

std::string TableCapture::measureProgramRate(std::uint16_t pcrPid, std::uint16_t videoPid, std::uint16_t otaPid,
                                             const std::vector<std::uint16_t>& audioPids,
                                             const std::vector<std::uint16_t>& pesPids, int input) {
  // Input in the top three bits over the 13-bit PID: PID 0x0100 on input 2 becomes 0x0100 | 2 <<
  // 13 = 0x4100.
  const auto withInput = [input](std::uint16_t pid) {
    return static_cast<std::uint16_t>((pid & 0x1FFF) | ((input & 7) << 13));
  };
  const std::uint16_t firstAudio = audioPids.empty() ? kNoPid : audioPids.front();

  if (parameters_.firmwareVersion >= 3) {
    const std::uint16_t firstPes = pesPids.empty() ? kNoPid : pesPids.front();
    // A PCR carried on the video, first audio or first PES PID is not listed apart from it.
    const bool pcrShared = pcrPid == videoPid || pcrPid == firstAudio || pcrPid == firstPes;
    std::vector<std::uint16_t> list{pcrShared ? kNoPid : pcrPid, videoPid, otaPid};
    list.insert(list.end(), audioPids.begin(), audioPids.end());
    list.insert(list.end(), pesPids.begin(), pesPids.end());
    std::vector<std::uint16_t> slots;
    // Null PIDs and repeats are dropped, keeping first-seen order: PCR, video, otaPid, audio, PES.
    for (std::uint16_t pid : list)
      if ((pid & 0x1FFF) != kNoPid && std::find(slots.begin(), slots.end(), pid) == slots.end()) slots.push_back(pid);
    // The input PID table has a fixed number of slots and the other remap table follows it at
    // 0x5200: a program with more streams than slots is measured without the streams that do
    // not fit, and the log says which.
    const std::size_t capacity = static_cast<std::size_t>(std::max(0, parameters_.measurementSlots));
    if (slots.size() > capacity) {
      std::string left;
      for (std::size_t i = capacity; i < slots.size(); ++i) left += " " + psi::hex4(slots[i]);
      reporter_.writeLog("\r\n!!!" + (tableName_.empty() ? "" : tableName_ + ": ") + std::to_string(capacity) + " PID из " +
                         std::to_string(slots.size()) + " в измерении скорости, не измерены:" + left);
      slots.resize(capacity);
    }
    reporter_.setStatus(reporter_.message(msg::kMeasureBitrate));
    int index = 0;
    // Slots are filled from 0 in list order.
    for (std::uint16_t pid : slots) remux_.writePidEntry(withInput(pid), static_cast<unsigned>(index++), 0, 1, 1);
    // Slots a longer list of the previous program filled would otherwise be measured again.
    for (int stale = index; stale < measuredSlots_; ++stale) remux_.writePidEntry(kNoPid, static_cast<unsigned>(stale), 0, 1, 1);
    measuredSlots_ = index;
    // Only bit 0x40 is pulsed; the other bits keep the remembered control value, or 0 when none is
    // remembered.
    const std::uint8_t stop = static_cast<std::uint8_t>(remux_.rememberedControl0().value_or(0) & ~kMeasurePulse);
    remux_.writeControl0(static_cast<std::uint8_t>(stop | kMeasurePulse));
    remux_.writeControl0(stop);
    delay(timing_.measurePauseMs);
    const DensityRead d = remux_.readDensity(kDensityV3);
    // The density value is scaled by 0.001: a reading of 4500 gives "4.500".
    return rateText(d.value * 0.001);
  }

  // Older firmware measures per stream class instead of a slot list, and any failed register write
  // ends with "ERROR".
  if (remux_.writeControlBase(kOldMeasurementMode) != 0) return "ERROR";
  const std::uint16_t pcr = (pcrPid == videoPid || pcrPid == firstAudio) ? kNoPid : pcrPid;
  // The null PID is written as it stands; any other PID gets the input bits.
  auto set = [&](int kind, std::uint16_t pid) {
    return remux_.writeMeasurementPid(pid == kNoPid ? kNoPid : withInput(pid), kind) == 0;
  };
  double best = 0;
  // Each round measures every audio PID after the first on its own, then PCR, video and first
  // audio together, and adds the readings. The highest of three rounds is returned: rounds of 3.9,
  // 4.1 and 4.0 give "4.100".
  for (int round = 0; round < 3; ++round) {
    double sum = 0;
    if (!set(kClassVideo, kNoPid) || !set(kClassPcr, kNoPid) || !set(kClassAudio, kNoPid)) return "ERROR";
    for (std::size_t a = 1; a < audioPids.size(); ++a) {
      if (!set(kClassVideo, kNoPid) || !set(kClassPcr, kNoPid) || !set(kClassAudio, audioPids[a])) return "ERROR";
      sum += remux_.readDensity(kDensityOld).value * 0.001;
    }
    if (!set(kClassVideo, kNoPid) || !set(kClassPcr, kNoPid) || !set(kClassAudio, kNoPid)) return "ERROR";
    if (pcr != kNoPid && !set(kClassPcr, pcr)) return "ERROR";
    if (videoPid != kNoPid && !set(kClassVideo, videoPid)) return "ERROR";
    if (firstAudio != kNoPid && !set(kClassAudio, firstAudio)) return "ERROR";
    sum += remux_.readDensity(kDensityOld).value * 0.001;
    best = std::max(best, sum);
  }
  return rateText(best);
}

}  // namespace orv
