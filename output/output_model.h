#pragma once
// The output model: one OutputProgram per program of the output stream, in row order (scrambled
// groups CA1..CA8 first, then FTA), with its numbers, its streams (input and output PIDs, kinds,
// descriptors as they go into the output PMT), its service data and its PMT packets; and the
// output tables built from it. The table builder fills it, the preview and the output panel show
// it, the archive stores it, and the module programming reads it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/bytes.h"
#include "output/nit.h"
#include "output/output_list.h"

namespace orv::output {

inline constexpr std::uint16_t kNoPid = 0x1FFF;
inline constexpr std::uint16_t kPatPid = 0x0000;
inline constexpr std::uint16_t kSdtPid = 0x0011;
inline constexpr std::uint16_t kPatTransportStreamId = 0x1FFF;  // the PAT's own, unlike SDT/NIT
inline constexpr std::uint16_t kFirstPmtPid = 0x0400;
inline constexpr std::uint16_t kOtaPid = 0x015B;
inline constexpr std::uint16_t kOtaLinkagePid = 0x015C;  // default of the output panel's field
inline constexpr std::uint8_t kStreamTypeDsmCc = 0x0B;
inline constexpr std::uint8_t kServiceTypeTv = 1;
inline constexpr std::uint8_t kServiceTypeRadio = 2;
inline constexpr std::uint8_t kServiceTypeData = 12;
inline constexpr std::uint8_t kServiceTypeOta = 209;
inline constexpr std::uint8_t kServiceTypeUser = 254;
inline constexpr std::size_t kMaxOutputPrograms = 128;
// A program record of the table block holds two transport packets of its PMT.
inline constexpr std::size_t kMaxPmtPackets = 2;

// The kind of an output stream, with the values the module's table block gives them.
enum class StreamKind : std::uint8_t { Pcr = 0, Video = 1, Audio = 3, Pes = 6, User = 128, Ota = 209 };

// What a stream_type is to the output side: 0x01, 0x02, 0x0B, 0x11, 0x1B video; 0x03, 0x04, 0x0F
// audio; 0x06 PES; everything else (0x05, 0xD1, ...) a user stream. A stream on PID 0x015B is the
// OTA stream whatever its type.
StreamKind streamKindOf(std::uint8_t streamType, std::uint16_t pid);

struct OutputStream {
  std::uint8_t streamType = 0;
  StreamKind kind = StreamKind::User;
  std::uint16_t pidIn = kNoPid;
  std::uint16_t pidOut = kNoPid;
  bool scrambled = false;  // individually scrambled (audio and PES of a scrambled program)
  std::string language;    // audio: the ISO 639 code of its descriptor, "000" when it has none
  Bytes descriptors;       // the ES_info loop as it goes into the output PMT
  // The input the stream is taken from when it is not the row's own: a delayed copy carries a
  // stream that it shares with the live output (a shared stream, a user stream) from the live
  // input, so both rows' PMTs name one output PID fed by one pair. -1: the row's input.
  int liveInput = -1;
};

struct OutputProgram {
  // From the composition.
  int input = 0;
  int group = kFta;
  int position = 0;
  bool scrambled = false;
  std::string bitrate;  // the composition's text, Mbit/s
  std::uint16_t inputProgramNumber = 0;
  std::uint16_t inputPmtPid = kNoPid;

  // Numbered by the builder.
  std::uint16_t programNumber = 0;
  std::uint16_t pmtPid = 0;

  // Service: names as they go into the SDT (raw bytes of the input) and as shown (UTF-8).
  Bytes serviceNameBytes, providerNameBytes;
  std::string serviceName, providerName;
  std::uint8_t serviceType = kServiceTypeTv;
  bool otaService = false;
  bool eitSchedule = false;
  std::uint8_t runningStatus = 4;
  Bytes sdtDescriptors;  // the SDT descriptor loop (service_descriptor first)

  std::uint16_t pcrPidIn = kNoPid;
  std::uint16_t pcrPidOut = kNoPid;
  bool pcrOnStream = false;  // the PCR travels on one of the program's streams
  Bytes programDescriptors;  // program_info loop of the output PMT
  std::vector<OutputStream> streams;  // the output PMT's elementary streams, in order

  // Delayed copies of a time-shift program: the channel (1..3; 0 on every other row), the delay
  // as "hh:mm:ss", and the input the PCR comes from when the copy keeps a live stream's PCR (-1:
  // the row's input).
  int shiftChannel = 0;
  std::string shiftDelay;
  int pcrLiveInput = -1;

  Bytes pmtSection;  // with CRC_32
  Bytes pmtPackets;  // one or two packets of 188 bytes

  double bitrateValue() const;
  // The model's video stream (types 0x01, 0x02, 0x0B, 0x11, 0x1B): its output PID, its place in
  // the PMT and in the remap.
  const OutputStream* video() const;
  // The video as the module's table block and the overflow exclusion count it: types 0x01, 0x02,
  // 0x11 and 0x1B only. A DSM-CC (0x0B) stream keeps its PID in the PMT and the remap, but a
  // program whose only "video" it is gets video 0x1FFF there.
  const OutputStream* blockVideo() const;
  const OutputStream* firstAudio() const;
  const OutputStream* ota() const;
  // One entry per audio stream, in stream order.
  std::vector<std::string> audioLanguages() const;
  std::string label() const;  // the service name, or the program number when it has none
};

// The output PAT, SDT and NIT as sections (CRC_32 included) and packets.
struct OutputTables {
  Bytes patSection, patPackets;
  std::vector<Bytes> sdtSections;
  Bytes sdtPackets;
  Bytes nitSection, nitPackets;
};

struct OutputModel {
  int slot = 1;
  bool measurementRegisters = true;
  std::vector<OutputProgram> rows;
  CableDelivery delivery = kDefaultCableDelivery;
  bool deliveryFromInput = false;
  std::string networkName{kNetworkName};
  std::uint16_t otaLinkagePid = kOtaLinkagePid;
  OutputTables tables;

  // Row indices in ascending program number order.
  std::vector<std::size_t> rowsByNumber() const;
  // The row of the program with the highest bitrate; nullopt for an empty model.
  std::optional<std::size_t> highestBitrateRow(std::optional<std::size_t> except = std::nullopt) const;
};

// The input a stream of a row is carried from (the row's, unless the stream stays live).
inline int streamInput(const OutputProgram& program, const OutputStream& stream) {
  return stream.liveInput >= 0 ? stream.liveInput : program.input;
}
inline int pcrInput(const OutputProgram& program) {
  return program.pcrLiveInput >= 0 ? program.pcrLiveInput : program.input;
}

// The overflow-exclusion key of a row: (input << 13) | its input video PID as blockVideo() sees it
// (0x1FFF without one).
std::uint16_t exclusionKey(const OutputProgram& program);

// --- PID rules -------------------------------------------------------------------------------
// Output PIDs that no elementary stream may take: 0x0000..0x001F, 0x1FFF, and the PMT PIDs.
bool pidReservedForTables(std::uint16_t pid, const OutputModel& model);

struct PidProblem {
  std::string text;
};
// Checks that every (input, input PID) of the model maps to exactly one output PID, that no
// output PID is fed by two different (input, input PID) pairs, and that no stream's output PID is
// reserved for the tables. Streams without a PID (0x1FFF in and out) are not counted. Empty when
// the model keeps every rule.
std::vector<PidProblem> auditPids(const OutputModel& model);

// Makes the audio stream whose language entry is `languageIndex` (an index into
// audioLanguages()) the first audio stream of the program: it moves in front of the other audio
// streams in the PMT's stream loop; the other streams keep their order. Rebuilding the PMT is the
// caller's (rebuildPmt in build_tables.h). False when there is no such entry.
bool selectMainAudio(OutputProgram& program, std::size_t languageIndex);

}  // namespace orv::output
