#pragma once
// What a programmed remultiplexer puts on air. The module keeps two things from its programming:
// the PID remap (input tag | input PID -> output PID, in the live table at 0x5200, or in the flash
// tables 0 and 1 when the live table names nothing) and the 16,512-byte table block (the output's
// network_id, transport_stream_id, delivery descriptor and rate limit, and one record per output
// program with its number, PMT PID, name and PMT packets). From them and the inputs' packets it
// builds the output transport stream:
//   - every input packet whose (input, PID) the remap names, on its output PID; nothing else;
//   - each record's PMT packets as stored, a PAT (NIT entry 0 -> 0x0010 and one entry per record),
//     an SDT (one service per record, its name) and a NIT (network_id, one transport stream with a
//     service list and the stored delivery descriptor), all repeated every 100 ms;
//   - continuity counters counted afresh per output PID;
//   - on a module with time-shift channels: the input packets the recording pairs name (input tag
//     5 | PID) are recorded, and each channel whose delay table entry is set plays them again
//     after its delay under the PIDs the remap gives the channel's tag (channel c: tag c + 1);
//   - at the module's rate: null packets fill the gaps; when the content would exceed the rate the
//     program named by the first exclusion key (table 2) goes off air, then the one named by the
//     second, and whatever still does not fit is lost.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "sim/chassis/input_signals.h"
#include "sim/chassis/remux_registers.h"
#include "sim/chassis/ts_input.h"

namespace orv::sim {

namespace block {
inline constexpr std::size_t kNetworkId = 0;
inline constexpr std::size_t kTransportStreamId = 2;
inline constexpr std::size_t kDeliveryDescriptor = 4;
inline constexpr std::size_t kDeliveryDescriptorSize = 13;
inline constexpr std::size_t kReserve = 17;
inline constexpr std::size_t kRateLimit = 19;
inline constexpr std::size_t kControlDefaults = 126;
inline constexpr std::size_t kRecords = 128;
inline constexpr std::size_t kRecordSize = 512;
inline constexpr std::size_t kRecordCount = 32;
// Offsets inside a record.
inline constexpr std::size_t kProgramNumber = 0;
inline constexpr std::size_t kPmtPid = 2;
inline constexpr std::size_t kName = 5;
inline constexpr std::size_t kNameSize = 20;
inline constexpr std::size_t kPmtPackets = 27;
inline constexpr std::size_t kInputProgram = 403;
inline constexpr std::size_t kInput = 405;
inline constexpr std::size_t kShiftChannel = 406;
inline constexpr std::size_t kGroup = 462;
inline constexpr std::size_t kPosition = 463;
inline constexpr std::size_t kStreams = 464;
inline constexpr std::size_t kStreamEntrySize = 3;
inline constexpr std::size_t kMaxStreams = 16;  // what is left of the record
}  // namespace block

inline constexpr std::uint8_t kStreamKindPcr = 0;
inline constexpr std::uint8_t kStreamKindVideo = 1;
inline constexpr std::uint8_t kStreamKindAudio = 3;

// The rate a module plays at before anybody programmed a limit, kbit/s.
inline constexpr unsigned kUnprogrammedRateKbps = 38000;
inline constexpr double kTableRepeatSeconds = 0.1;

struct PlayoutStream {
  std::uint16_t inputPid = 0;
  std::uint8_t kind = 0;
};

struct PlayoutRecord {
  unsigned row = 0;
  std::uint16_t programNumber = 0;
  std::uint16_t pmtPid = 0;
  std::string name;  // bytes as stored, up to the first zero
  std::vector<TsPacket> pmtPackets;
  std::uint16_t inputProgram = 0;
  std::uint8_t input = 0;  // from 0
  std::uint8_t group = 0;
  std::uint8_t position = 0;
  std::vector<PlayoutStream> streams;

  // (input << 13) | PID of the record's streams.
  std::vector<std::uint16_t> inputKeys() const;
  std::optional<std::uint16_t> videoPid() const;
};

// Time-shift: the tag of the recording pairs and of the delayed copies' pairs.
inline constexpr unsigned kShiftChannelCount = 3;
inline constexpr unsigned kRecordingTag = 5;
constexpr unsigned shiftChannelTag(unsigned channel) { return channel + 1; }  // channel 1..3
// Recorded packets kept at most, over all channels (about 25 MB); older ones are dropped.
inline constexpr std::size_t kMaxRecordedPackets = 1u << 17;

// One entry of the delay table: sectors of the card and the rate class, as the module reads them.
struct ShiftDelay {
  std::uint32_t sectors = 0;  // 0: the channel plays nothing
  std::uint8_t rateClass = 0;
  // sectors x 3008 / ((rateClass + 4) x 1,000,000)
  double seconds() const;
  bool operator==(const ShiftDelay&) const = default;
};

// Everything the play-out takes from the module's programming.
struct PlayoutPlan {
  std::uint16_t networkId = 0;
  std::uint16_t transportStreamId = 0;
  Bytes deliveryDescriptor;  // tag, length, body; empty when the block holds none
  unsigned rateKbps = kUnprogrammedRateKbps;
  std::vector<PlayoutRecord> records;
  std::map<std::uint16_t, std::uint16_t> remap;  // (input << 13) | PID -> output PID
  std::vector<std::uint16_t> exclusionKeys;      // table 2, in order; zero words left out
  std::uint16_t controlDefaults = 0;             // offset 126, kept as stored
  std::array<ShiftDelay, kShiftChannelCount> shiftDelays{};  // from the delay table; all 0 without one

  bool operator==(const PlayoutPlan& other) const;
};

// The module's PID capacity: entries of the remap, flash and measurement tables.
unsigned pidCapacity(int programCapacityCode, int softwareVersion);

// Reads the plan from the registers (remap at 0x5200 or flash tables 0/1, limit at 0x500E,
// exclusion keys in table 2) and the table block (header, records). The rate is 0x500E when
// written, else the block's rate limit, else kUnprogrammedRateKbps.
PlayoutPlan readPlayoutPlan(const RemuxRegisters& registers, ByteView tableBlock, unsigned capacity);

// The output's own tables as whole packets, continuity counters from 0 (the play-out renumbers them).
std::vector<TsPacket> outputTablePackets(const PlayoutPlan& plan, std::uint8_t version);

struct PlayoutFigures {
  double contentKbps = 0;   // what the remap and the tables would put out, before any exclusion
  double onAirKbps = 0;     // after the exclusions (may still exceed the rate; the rest is lost)
  double streamsKbps = 0;   // of that, the inputs' streams (the tables left out)
  std::vector<std::uint16_t> excluded;  // exclusion keys taken off air
  std::uint64_t packets = 0;            // output packets so far, nulls included
  std::uint64_t nullPackets = 0;
  std::uint64_t lostPackets = 0;        // content that did not fit
  std::uint64_t recordedPackets = 0;    // input packets recorded for the delayed copies
  std::uint64_t droppedRecorded = 0;    // recorded packets dropped before a channel played them
};

class Playout {
 public:
  // inputs[i] plays on input i + 1; without a signal in `signals` an input carries nothing.
  Playout(const std::vector<TsStream>& inputs, const InputSignals* signals);

  // A new plan takes effect from the next packet; the tables get a new version when they change.
  void setPlan(const PlayoutPlan& plan);
  const PlayoutPlan& plan() const { return plan_; }

  // Appends the output of the next `seconds` (whole packets at the plan's rate) to `out`.
  void play(double seconds, Bytes& out);
  const PlayoutFigures& figures() const { return figures_; }

 private:
  void decideExclusions();
  void emit(const TsPacket& packet, std::uint16_t pid, Bytes& out);
  void queueTables();
  void setUpShift();
  void playShift();

  const std::vector<TsStream>& inputs_;
  const InputSignals* signals_;
  PlayoutPlan plan_;
  bool hasPlan_ = false;
  std::uint8_t version_ = 0;
  std::vector<TsPacket> tables_;
  std::vector<std::uint16_t> lookup_;  // (input << 13) | PID -> output PID, 0xFFFF for none
  std::vector<std::uint8_t> continuity_;
  std::vector<double> nextInputTime_;
  std::vector<std::size_t> nextInputPacket_;
  double time_ = 0;           // output time of the next packet, seconds
  double nextTables_ = 0;
  std::vector<std::pair<TsPacket, std::uint16_t>> queue_;  // content waiting for a slot
  std::size_t queueHead_ = 0;
  PlayoutFigures figures_;

  // Time shift. recordedInput_[(input << 13) | PID] is set for the input packets recorded.
  struct Recorded {
    double time = 0;  // when it arrived on its input
    std::uint16_t pid = 0;
    TsPacket packet{};
  };
  std::vector<bool> recorded_;
  std::deque<Recorded> recording_;
  std::uint64_t recordingBase_ = 0;  // absolute index of recording_.front()
  struct ShiftPlay {
    double delay = 0;
    std::vector<std::uint16_t> lookup;  // input PID -> output PID, 0xFFFF for none; empty: off
    std::uint64_t next = 0;             // absolute index of the next recorded packet to play
  };
  std::array<ShiftPlay, kShiftChannelCount> shift_{};
};

}  // namespace orv::sim
