#pragma once
// Time-shift channels: on modules with a flash card the operator adds up to three delayed copies
// of one output program, one per shift channel 1..3. This core reads the card, works out the
// longest delay the card holds at the program's rate, checks the delays typed in, appends the
// copies to a built output before the module is programmed, and gives the programming the
// recording (the source as the module records it) and the 12 delay bytes.
//
// Rules kept beyond the plain formulas:
// - the copies of the previous write are dropped whenever tables are built (the builder's model
//   never holds them), and the source is found again by its input and input program number, so a
//   rebuilt model never loses a real program and a stale row index never names another program;
// - a copy's program number is the formula's when that number is free, else the next free one;
// - a copy's new output PIDs are never PIDs the output already uses; streams a copy keeps from the
//   live output (shared streams, user streams) stay fed by the live pair, so every (input, input
//   PID) maps to one output PID and no output PID is fed by two pairs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "frame/report.h"
#include "output/build_tables.h"
#include "output/output_model.h"
#include "output/pid_array.h"
#include "remux/remux_commands.h"

namespace orv::output {

inline constexpr int kShiftChannels = 3;
inline constexpr std::uint16_t kFlashCardRegister = 0x3810;
inline constexpr std::uint32_t kBytesPerSectorRate = 3008;  // the card's figure per sector and bit/s

// Catalogue messages of the card read.
namespace shift_msg {
inline constexpr int kReadingDensity = 64;
}

inline constexpr std::string_view kNoCardText = "Inserd card or cancel process";
inline constexpr std::string_view kNoCardCaption = "Flash card not insert";
inline constexpr std::string_view kNoChannelsSelected = "No delay channels selected";
inline constexpr std::string_view kTimeInputEnglish = "Input value of time \n";
inline constexpr std::string_view kTimeInputRussian = "Вводимое значение времени \n";

struct FlashCard {
  bool present = false;
  std::uint32_t sectors = 0;  // 512-byte sectors
};
// The 4 bytes of register 0x3810: bit 7 of the fourth byte = present, 26 bits of capacity (first
// byte lowest).
FlashCard decodeFlashCard(ByteView bytes);

// Reads the card. A failed read is reported (caption message 64, the code's text) and reads as no
// card; `code` keeps the read's result code.
struct CardRead {
  int code = remux_code::kTimeOut;
  FlashCard card;
};
CardRead readFlashCard(RemuxCommands& commands, Reporter& reporter);

// C: the bitrate text read as a number (0 when it is not one), rounded up.
long long ceilRate(const std::string& bitrate);
int rateClassOf(const std::string& bitrate);
std::uint64_t channelRateOf(int rateClass);
std::uint8_t classByteOf(int rateClass);
std::uint32_t maxDelaySeconds(std::uint64_t cardSectors, std::uint64_t channelRate);
std::uint64_t sectorsFor(unsigned hours, unsigned minutes, unsigned seconds, std::uint64_t channelRate);

struct TimeDelay {
  std::uint8_t hours = 0, minutes = 0, seconds = 0;
  std::uint32_t sectors = 0;
  std::array<std::string, 3> texts{"00", "00", "00"};
  bool enabled = false;
  std::string text() const;  // "hh:mm:ss" from the three texts
};

// Splits seconds into a delay (hours, minutes, seconds and their two-digit texts).
TimeDelay delayOf(std::uint32_t seconds);
std::string twoDigits(unsigned value);

// Identifies an output program across builds.
struct ProgramKey {
  int input = 0;
  std::uint16_t inputProgramNumber = 0;
  bool operator==(const ProgramKey&) const = default;
};
inline ProgramKey keyOf(const OutputProgram& p) { return {p.input, p.inputProgramNumber}; }

// The outcome of a typed delay.
struct TimeCheck {
  bool accepted = false;
  std::string message;  // the time message when refused
  std::array<std::string, 3> restored;  // the channel's stored texts, to put back when refused
};

// What the programming needs: the recording and the delay bytes.
struct ShiftProgramming {
  std::optional<OutputProgram> recording;
  std::array<std::uint8_t, kDelayTableSize> delays{};
};

class TimeShift {
 public:
  // Opening the panel for a program of the built output: clears the source and "in use", switches
  // the channels off, keeps the card's capacity and works out the rate and the longest delay.
  void open(const OutputProgram& program, std::uint64_t cardSectors);

  int rateClass() const { return rateClass_; }
  std::uint64_t channelRate() const { return channelRate_; }
  std::uint64_t cardSectors() const { return cardSectors_; }
  const TimeDelay& maxDelay() const { return maxDelay_; }
  std::string maxDelayText() const { return maxDelay_.text(); }
  const TimeDelay& channel(int c) const { return channels_.at(static_cast<std::size_t>(c - 1)); }
  bool channelOn(int c) const { return flags_.at(static_cast<std::size_t>(c - 1)); }

  // Channel c (1..3) on: its fields take the longest delay; off: "00" and 0 sectors.
  void toggleChannel(int c, bool on);
  // The three typed texts of channel c; refused (the stored texts stay) when one is not a number,
  // reads 255, or the time needs more sectors than the card has.
  TimeCheck validateTime(int c, const std::array<std::string, 3>& texts, bool russian);
  // False when no channel is on (the caller shows kNoChannelsSelected).
  bool addToStream();
  // All channels off; the source stays as it was.
  void cancel();

  bool inUse() const { return inUse_; }
  bool copiesPresent() const { return copiesPresent_; }
  void clearCopiesPresent() { copiesPresent_ = false; }
  const std::optional<ProgramKey>& source() const { return source_; }
  const std::optional<ProgramKey>& selected() const { return selected_; }

  // Appends the delayed copies of the source to a freshly built output (one per channel that is
  // on), with their PMTs, table block records, PAT and SDT. Nothing happens unless time shift is
  // in use. False with `error` set when the source is no longer in the output, the copies do not
  // fit the table block, or a table cannot be built; the output is then left as it was.
  bool buildShiftPrograms(BuiltOutput& built, std::string* error = nullptr);
  // The recording and the delay bytes of the last build.
  ShiftProgramming programming() const;
  // The 12 delay bytes: per channel 1..3 its sectors most significant byte first with the class
  // byte OR-ed into the first byte when enabled, else 4 zero bytes.
  std::array<std::uint8_t, kDelayTableSize> delayBytes() const;
  int copyCount() const { return copyCount_; }

 private:
  std::array<TimeDelay, kShiftChannels> channels_{};
  std::array<bool, kShiftChannels> flags_{};
  TimeDelay maxDelay_;
  int rateClass_ = 0;
  std::uint64_t channelRate_ = 4'000'000;
  std::uint64_t cardSectors_ = 0;
  std::optional<ProgramKey> selected_, source_;
  std::array<bool, kShiftChannels> sourceChannels_{};
  bool inUse_ = false;
  bool copiesPresent_ = false;
  int copyCount_ = 0;
  std::optional<OutputProgram> recording_;
};

// Writes the delay bytes with the delay-table write (0, 0, 0); a failure is reported and does not
// stop the programming. Returns the write's result.
int writeShiftDelays(RemuxCommands& commands, const std::array<std::uint8_t, kDelayTableSize>& delays);

}  // namespace orv::output
