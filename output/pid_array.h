#pragma once
// The module's PID arrays: entry i of the input array (input number in bits 15..13, the PID on
// that input in bits 12..0) is carried to entry i of the output array. The measurement of the
// composed output loads the input side alone into the measurement table, built from the channel
// files of the inputs; programming adds the output side later, from the same list of pairs.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/output_list.h"
#include "psi/channel_model.h"

namespace orv::output {

inline constexpr std::size_t kPidArraySize = 128;
inline constexpr std::uint16_t kEmptyPidEntry = 8191;
inline constexpr std::uint16_t kDefaultOtaLinkagePid = 0x015C;
inline constexpr unsigned kInputTagShift = 13;

constexpr std::uint16_t tagPid(int input, std::uint16_t pid) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(input & 7) << kInputTagShift) | (pid & 0x1FFF));
}

struct PidArray {
  std::array<std::uint16_t, kPidArraySize> entries;  // beyond `count`: 8191
  std::uint8_t count = 0;
  PidArray() { entries.fill(kEmptyPidEntry); }
};

// One stream of the output: its tagged input PID and, once the output PIDs are allocated, the PID
// it leaves on (8191 while unknown, as in the measurement).
struct PidPair {
  std::uint16_t input = kEmptyPidEntry;
  std::uint16_t output = kEmptyPidEntry;
};

// Collects the pairs in the order the streams come; no bound of its own, so a long output is
// seen whole before it is compared with the module's table.
class PidPairList {
 public:
  enum class Added { New, NoStream, Repeat, Conflict };
  // Ignores a PID of 0x1FFF (no such stream) and a second pair of an input key already present:
  // two programs that share a stream share its entry. A repeat whose output PID differs from the
  // first pair's is a Conflict (the first pair stays; the caller logs it).
  Added add(std::uint16_t taggedInput, std::uint16_t output = kEmptyPidEntry);
  const std::vector<PidPair>& pairs() const { return pairs_; }
  std::size_t size() const { return pairs_.size(); }

 private:
  std::vector<PidPair> pairs_;
};

// The channel model of an input (0..7), or nullptr when that input has none.
using ChannelLookup = std::function<const psi::ChannelModel*(int input)>;

struct MeasurementArrays {
  PidPairList pairs;
  PidArray input;
  // Set when the pairs do not fit the module's PID table; the array is then left empty and
  // nothing may be loaded.
  bool refused = false;
  std::string refusal;
  // "0x0101 on input 2": output programs whose input has no channel file or no section for them.
  std::vector<std::string> missingPrograms;
};

struct MeasurementOptions {
  int pidCapacity = static_cast<int>(kPidArraySize);  // 48, 94 or 128: entries of the module's table
  std::uint16_t otaLinkagePid = kDefaultOtaLinkagePid;
  bool russian = false;  // language of the refusal text
};

// The measurement mode: per output program, from its section of its input's channel file, the
// PCR, video and OTA PIDs (the OTA linkage PID after an OTA PID), then the audio and PES PIDs
// whose _S_ flag is set, then every further stream the output keeps of the program's stored PMT
// (keptStreams: DSM-CC, 0x05, kept user streams); each tagged with the input number.
MeasurementArrays buildPidArrays(const OutputProgramList& list, const ChannelLookup& channels,
                                 const MeasurementOptions& options);

// The input side of the pairs as the module's array; nullopt when they exceed `capacity` (never
// more than 128).
std::optional<PidArray> inputArrayOf(const PidPairList& pairs, int capacity);
// The output side, likewise.
std::optional<PidArray> outputArrayOf(const PidPairList& pairs, int capacity);

struct OutputModel;

// The input and output modes: both arrays of the programming, built as one list of pairs from the
// output model's rows so that entry i of one always belongs to entry i of the other. Per row, in
// this order: PCR, video, OTA (and, with an OTA PID, the OTA linkage PID: the model's value on
// both sides), every other private stream, every audio stream, every PES stream. A pair whose
// input PID is 0x1FFF is left out, and so is a repeat of an input key already present (the first
// stays; a repeat that would carry the stream to another output PID is noted in `conflicts`).
struct ProgrammingArrays {
  PidPairList pairs;
  PidArray input, output;
  bool refused = false;  // more pairs than the module's table holds: both arrays stay empty
  std::string refusal;
  std::vector<std::string> conflicts;  // one log line each
};
// With a time-shift recording (the copy of the time-shift source that the module records), its
// pairs follow all rows on input tag 5: PCR, video, every audio and every PES stream, each to the
// output PID of the live program.
struct OutputProgram;
inline constexpr int kRecordingInput = 5;
ProgrammingArrays buildPidArrays(const OutputModel& model, int pidCapacity, bool russian = false,
                                 const OutputProgram* recording = nullptr);

// The one check of an output against the module's PID table, made when the tables are built,
// again once the time-shift copies are added (before any file is written) and by the programming
// itself: the programming's refusal text when the pairs exceed `pidCapacity`, else nullopt.
std::optional<std::string> pidTableRefusal(const OutputModel& model, int pidCapacity, bool russian = false,
                                           const OutputProgram* recording = nullptr);

}  // namespace orv::output
