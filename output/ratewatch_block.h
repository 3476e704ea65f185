#pragma once
// The contents of the block handed to the measuring program (the session has written its
// connection texts): the module's header, the mode, one entry per program and, for the composed
// output, the measured PID list. Each list has a fixed room; what does not fit is cut there, the
// counts say what the block holds, and the cut is reported to the caller, so the block never
// passes its 24,980 bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/session.h"
#include "output/output_list.h"
#include "output/pid_array.h"

namespace orv::output {

namespace ratewatch {
inline constexpr std::size_t kSlotOffset = 0;
inline constexpr std::size_t kFirmware = 1;
inline constexpr std::size_t kSlot = 2;
inline constexpr std::size_t kUnit = 3;
inline constexpr std::size_t kRateLimit = 4;
inline constexpr std::size_t kMode = 305;
inline constexpr std::size_t kPrograms = 306;
inline constexpr std::size_t kProgramSize = 255;
inline constexpr std::size_t kProgramRoom = 96;
inline constexpr std::size_t kProgramCount = 24786;
inline constexpr std::size_t kPids = 24787;
inline constexpr std::size_t kPidRoom = 96;
inline constexpr std::size_t kPidCount = 24979;
// Within a program entry.
inline constexpr std::size_t kInput = 0;
inline constexpr std::size_t kKey = 1, kKeySize = 7;
inline constexpr std::size_t kName = 8, kNameMaximum = 79;
inline constexpr std::size_t kNameLength = 136;
inline constexpr std::size_t kPcr = 137, kVideo = 139, kOta = 141;
inline constexpr std::size_t kAudio = 143, kPes = 171, kStreamSize = 4, kStreamRoom = 7;
inline constexpr std::uint8_t kAudioKind = 0, kPesKind = 1;
}  // namespace ratewatch

enum class RatewatchMode : std::uint8_t { WorkingStream = 0, ComposedOutput = 1 };

struct RatewatchHeader {
  int slotOffset = -1;          // the module's sub-code offset, -1 when none
  int firmwareVersion = 0;      // software version of register 0x3801
  std::uint8_t slot = 0;        // the module's system address
  std::uint8_t unit = 0;        // the main unit's number
  float rateLimit = 0.0f;       // Mbit/s
};

struct RatewatchProgram {
  int input = 0;
  std::string key;     // mode 0: "0x" + program number; mode 1: the channel-file section
  std::string name;    // bytes as the module or the channel file keeps them (Windows-1251)
  // Mode 1 only: tagged with the input in bits 15..13; 0x1FFF where the program has none.
  std::uint16_t pcrPid = 0x1FFF, videoPid = 0x1FFF, otaPid = 0x1FFF;
  std::vector<std::uint16_t> audioPids, pesPids;
};

// What did not fit and was left out.
struct RatewatchCuts {
  std::size_t programs = 0;  // entries beyond 96
  std::size_t audio = 0;     // audio streams beyond 7, over all entries written
  std::size_t pes = 0;       // PES streams beyond 7
  std::size_t pids = 0;      // PIDs beyond 96
  std::size_t names = 0;     // names cut to 79 characters
  bool any() const { return programs || audio || pes || pids || names; }
};

// Writes header, mode, program entries and (given) the PID list with their counts over what the
// block held before; the connection texts (offsets 8..304) stay as the session wrote them. A
// list longer than its room is cut at the room and its count says so.
RatewatchCuts fillRatewatchBlock(RatewatchBlock& block, const RatewatchHeader& header, RatewatchMode mode,
                                 const std::vector<RatewatchProgram>& programs,
                                 const std::vector<std::uint16_t>& pids = {});

// Mode 0: one entry per program record of the module's table block that holds a program (its
// output PMT PID is not 0, or its PMT area starts with a sync byte): input, "0x" + the output
// program number, the service name.
std::vector<RatewatchProgram> programsOfTableBlock(ByteView tableBlock);

// Mode 1: one entry per output program, from its section of its input's channel file: the PCR,
// video and OTA PIDs and the selected audio and PES PIDs, tagged with the input. Programs whose
// input has no section for them are left out.
std::vector<RatewatchProgram> programsOfOutput(const OutputProgramList& list, const ChannelLookup& channels);

// A record of the table block that holds a program (also what the previous-scan viewer shows).
bool tableRecordHoldsProgram(ByteView record);

// The room of one list, for the messages: "audio", "PES", ...
std::string describeCuts(const RatewatchCuts& cuts);

}  // namespace orv::output
