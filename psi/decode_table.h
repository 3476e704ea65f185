#pragma once
// decodeTable: one captured table (up to eight transport stream packets) into a decoded PAT, SDT
// section or PMT, checked for continuity, transport errors, length and CRC-32, and recorded in
// the input's scan state and channel model. Runs on the window thread inside the scan; it talks
// to no module itself: the capture hands it a packet source and, for a PMT, the program rate
// measurement.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "psi/asi_pin.h"
#include "psi/result_codes.h"
#include "psi/section.h"
#include "psi/tables.h"

namespace orv::psi {

// Where the packets of a capture come from: the module's packet memory during a scan, a buffer
// in tests, the fuzzer and the readers of stored tables.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // Number of packets the capture unit stored, from the status byte (legacy mode) or the
  // packet-count register (register mode).
  virtual int packetCount(std::uint8_t statusRegister) = 0;
  // Reads packet index (0-based) into out. Returns 0, or the result code that ends the capture
  // (a module status 3, 4, 101, 102, 103, or 105 when the scan was aborted).
  virtual std::uint32_t readPacket(int index, std::span<std::uint8_t, kPacketSize> out) = 0;
};

// Packets already in memory; the count is the number of whole 188-byte packets in the buffer
// (more than eight of them make decodeTable fail with 109, as the module's count would).
class BufferPacketSource final : public PacketSource {
 public:
  explicit BufferPacketSource(std::span<const std::uint8_t> packets) : packets_(packets) {}
  int packetCount(std::uint8_t statusRegister) override;
  std::uint32_t readPacket(int index, std::span<std::uint8_t, kPacketSize> out) override;

 private:
  std::span<const std::uint8_t> packets_;
};

// The packet count of the legacy capture mode: bits 2..5 of the capture status byte.
inline int legacyPacketCount(std::uint8_t status) { return (status >> 2) & 0x0F; }

// What the program rate measurement gets for one program. The lists hold every stream of the
// kind, in PMT order; how many of them the module can measure is the measurement's business.
struct RateRequest {
  std::uint16_t pcrPid = 0x1FFF;
  std::uint16_t videoPid = 0x1FFF;
  std::uint16_t otaPid = 0x1FFF;
  std::vector<std::uint16_t> audioPids;
  std::vector<std::uint16_t> pesPids;
  int input = 0;
};

using TableRef = std::variant<std::monostate, PAT_T*, SDT_T*, PMT_T*>;

struct DecodeResult {
  std::string tableName;  // "PAT", "SDT" or "PMT"
  // The packets as a .tpsi file stores them (normalised when the pointer_field was not 0).
  std::array<std::uint8_t, kMaxTableBytes> packets{};
  int packetCount = 0;
  std::size_t length = 0;  // packetCount * 188
  TableRef table;          // the decoded record; empty on failure
  std::uint32_t code = result::kOk;

  std::span<const std::uint8_t> stored() const { return {packets.data(), length}; }
};

struct DecoderPorts {
  PacketSource* packets = nullptr;
  // The program rate as text with three decimals, or "ERROR". Not set: every PMT fails with 122.
  std::function<std::string(const RateRequest&)> measureProgramRate;
  // Report-log sink: problems of the decoder's own (a channel model that cannot be saved).
  std::function<void(std::string_view)> log;
  // Catalogue text of a message number in the operator's language (143: program not active).
  // Not set: the Russian text.
  std::function<std::string(int)> messageText;
};

inline constexpr int kMsgProgramNotActive = 143;
inline constexpr std::string_view kProgramNotActiveRu = "!Программа не транслируется(не активна)";
inline constexpr std::string_view kNullPcrNote = "Нулевой PCR поток";
inline constexpr std::string_view kRateError = "ERROR";
inline constexpr std::string_view kUnknownProvider = "Unknow";
inline constexpr std::string_view kChannelNamePrefix = "Channel_";

class TableDecoder {
 public:
  TableDecoder(PsiState& state, DecoderPorts ports);

  // kind: PAT, SDT or PMT; statusRegister: the capture status byte; input: 0..7; table: the
  // record to fill, allocated by the caller (a PMT_T with its first three fields set);
  // sectionNumber: the section_number the capture filter asked for. The section taken from the
  // packets is the one with the kind's table_id, that section_number and, for a PMT, the expected
  // program number as table_id_extension.
  DecodeResult decodeTable(TableKind kind, std::uint8_t statusRegister, int input, TableRef table,
                           std::uint8_t sectionNumber = 0);

  void setPacketSource(PacketSource* packets) { ports_.packets = packets; }

  // The packets of the last failed table (at most 1504 bytes) for the ErrorTable file; emptied by
  // clearDamagedTable once that file is written.
  std::span<const std::uint8_t> damagedTable() const { return {damaged_.data(), damagedLength_}; }
  void clearDamagedTable();

 private:
  std::uint32_t decodePat(ByteView section, ASI_PIN& pin, PAT_T& pat);
  std::uint32_t decodeSdt(ByteView section, ASI_PIN& pin, SDT_T& sdt);
  std::uint32_t decodePmt(ByteView section, int input, ASI_PIN& pin, PMT_T& pmt);
  // Marks the input's channel model for saving; the file is written once, when decodeTable
  // returns, so one table costs one atomic save however many key groups it touched.
  void save(ASI_PIN& pin);
  void flushSave();
  ASI_PIN* savePending_ = nullptr;
  void fail(DecodeResult& r);
  std::string message(int id) const;

  PsiState& state_;
  DecoderPorts ports_;
  AssembledSection assembled_;
  std::array<std::uint8_t, kMaxTableBytes> damaged_{};
  std::size_t damagedLength_ = 0;
};

}  // namespace orv::psi
