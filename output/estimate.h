#pragma once
// The preliminary estimate of the composed output's bitrate: the module counts the packets of the
// output's PIDs (loaded into its measurement table) and shows the peak; every tick compares the
// peak with the rate limit, keeps the largest excess and, after ten ticks, allows the tables to be
// built ("Build tables", BitBtn9). The window's Timer1 (or a terminal's loop) calls
// onEstimateTick every tickPeriodMs; the core never owns a timer, so it runs headless as it does
// in the window.
//
// What the window shows of it is kept in `EstimateScreen` and handed to the port after each
// change; the status line and the messages go through the Reporter as everywhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/report.h"
#include "output/composition.h"
#include "output/output_list.h"
#include "output/pid_array.h"
#include "remux/remux_commands.h"

namespace orv::output {

// SpeedButton2 (and the external-module button SpeedButton12): the state carries the glyph.
enum class EstimateButtonState { Ready = 0, Unavailable = 1, Measured = 2 };
enum class VerdictColour { Grey, Green, Red };

// COLORREF values of the estimate bar (ProgressBar2).
inline constexpr std::uint32_t kBarGreen = 0x45970F;
inline constexpr std::uint32_t kBarRed = 0x7B4FF0;
inline constexpr int kBarMaximum = 50;
// Ticks after which "Build tables" becomes available, and the gauge that counts them.
inline constexpr int kTicksBeforeBuild = 10;
inline constexpr int kTickGaugeMaximum = kTicksBeforeBuild + 1;

struct EstimateScreen {
  std::string estimatedRate = "???.???";  // the estimated-rate field
  std::string verdict;                    // "Not defined" / "Normal " / "Relative height "
  VerdictColour verdictColour = VerdictColour::Grey;
  std::string verdictLabel;               // the label above the verdict ("Meassures")
  int barValue = 0;                       // ProgressBar2, 0..50
  std::uint32_t barColour = kBarGreen;
  std::string recordedExcess = "???,???";  // beside "Maximum bitrate was fixed", unit "MBit"
  EstimateButtonState estimateButton = EstimateButtonState::Unavailable;  // SpeedButton2
  EstimateButtonState externalButton = EstimateButtonState::Unavailable;  // SpeedButton12
  bool readyGlyph = false;  // state 2 after a stop shows the ready glyph: a start reuses the table
  bool measureButtonReady = true;  // SpeedButton1 state 0
  bool buildTablesActive = false;  // BitBtn9 state 0 (else 3)
  bool addRemoveActive = true;     // BitBtn21 / BitBtn24 usable while the table loads
  bool gaugeVisible = false;       // the tick gauge
  int gaugePosition = 0;
  bool closeCommandEnabled = true;  // the window's close command and the panel's close button
  bool scanMenuEnabled = true;
  bool buildMenuEnabled = true;
};

class EstimatePort {
 public:
  virtual ~EstimatePort() = default;
  virtual void estimateScreenChanged(const EstimateScreen& /*screen*/) {}
  // Status panel 4 of the status bar (the status line is the Reporter's).
  virtual void setStatusPanel4(const std::string& /*text*/) {}
  virtual void hideMessagePanel() {}
  // Timer1: from now on call onEstimateTick every `periodMs`, until stopTimer.
  virtual void startTimer(int /*periodMs*/) {}
  virtual void stopTimer() {}
};

// What the estimate needs of the module.
struct EstimateModule {
  int softwareVersion = 0;  // register 0x3801 bits 7..3
  float rateLimit = 0.0f;   // Mbit/s
  int pidCapacity = 128;    // entries of the measurement table: 48, 94 or 128
  std::uint16_t otaLinkagePid = kDefaultOtaLinkagePid;
};

struct EstimateTiming {
  int settleMs = 1000;      // after the peak counter restarts, before the first tick
  int tickPeriodMs = 816;   // Timer1
};

inline constexpr std::uint8_t kPeakRestartBit = 0x40;  // control register 0

// The verdict of one peak against the limit, compared in whole kbit/s: the register counts
// kbit/s and the limit is a float of Mbit/s, so 49.786 (stored as 49.7859993) must not make a
// reading of 49786 an overflow.
struct PeakVerdict {
  bool overflow = false;
  double excess = 0.0;  // Mbit/s over the limit, 0 when not over
};
PeakVerdict judgePeak(std::uint16_t peakKbps, float rateLimit);

// One line of the exclusion choice (ComboBox3) and the key it sets.
struct ExclusionItem {
  std::string text;  // " 0x0100  ( Name ) kB/s-3.125"
  std::string key;   // "0x2100": (input << 13) | video PID
  std::size_t entry = 0;  // index in the output program list
};
inline constexpr std::string_view kNoExclusionKey = "EMPTY";
std::string exclusionKey(int input, std::uint16_t videoPid);
// One item per output program; `notOffered` (the program selected in the output list on modules
// with time-shift channels) is left out.
std::vector<ExclusionItem> chooseExclusionProgram(const OutputProgramList& list, const ChannelLookup& channels,
                                                  std::optional<std::size_t> notOffered = std::nullopt);

// The entry of the output program list that holds a program of an input (counted from 0), or
// nullopt: how the program chosen in the built output's list is found in the composition.
std::optional<std::size_t> entryOfProgram(const OutputProgramList& list, int input, std::uint16_t inputProgramNumber);

// The check made when tables are built: with a recorded excess not smaller than the bitrate of the
// program with the highest bitrate, dropping even that program cannot bring the output under the
// limit. The question to ask (Confirm / Cancel), or nullopt when there is nothing to ask.
struct OverflowQuestion {
  std::string caption;  // message 57
  std::string text;     // message 55 + name + "- " + bitrate + "\r\n" + message 56
  std::size_t entry = 0;  // the program with the highest bitrate
};
std::optional<OverflowQuestion> overflowCheck(double recordedExcess, const OutputProgramList& list,
                                              const ChannelLookup& channels, const MessageCatalogue& catalogue);

class BitrateEstimate {
 public:
  BitrateEstimate(RemuxCommands& commands, Reporter& reporter, EstimatePort& port, EstimateModule module,
                  EstimateTiming timing = {});

  const EstimateScreen& screen() const { return screen_; }
  // The output to estimate and the channel files it reads; set before each start.
  void setOutput(const OutputProgramList* list, ChannelLookup channels);
  // The PID that goes with an OTA stream into the measurement table (the window's Panel43).
  void setOtaLinkagePid(std::uint16_t pid) { module_.otaLinkagePid = pid; }
  // The composition changed: a running estimate stops (message 94), the buttons become ready, or
  // unavailable when the output is empty, and "Build tables" waits for a new estimate.
  void compositionChanged(bool outputEmpty);

  // Writes 8191 into the whole measurement table, then the output's PIDs. False when a write
  // failed (its message was shown) or the output's PIDs exceed the table (refused with a message).
  bool loadMeasurementTable();
  // SpeedButton2. Ignored while the buttons are unavailable or an estimate already runs.
  void startEstimate();
  void onEstimateTick();
  // Stops the timer; `statusMessage` 94 after a composition change, 87 otherwise.
  void stopEstimate(int statusMessage);
  bool running() const { return running_; }

  int tickCount() const { return tickCount_; }
  double peakRate() const { return peakRate_; }
  double recordedExcess() const { return recordedExcess_; }
  const MeasurementArrays& lastArrays() const { return arrays_; }

  static constexpr int kCompositionChanged = 94;
  static constexpr int kUserAbort = 87;

 private:
  void changed() { port_.estimateScreenChanged(screen_); }
  bool pulsePeakCounter();
  void resetDisplay();

  RemuxCommands& commands_;
  Reporter& reporter_;
  EstimatePort& port_;
  EstimateModule module_;
  EstimateTiming timing_;
  const OutputProgramList* list_ = nullptr;
  ChannelLookup channels_;
  EstimateScreen screen_;
  MeasurementArrays arrays_;
  bool running_ = false;
  bool tableLoaded_ = false;  // the measurement table holds the current output's PIDs
  int tickCount_ = 0;
  double peakRate_ = 0.0;
  double recordedExcess_ = 0.0;
};

// The estimate as the composition sees it: a change of the composition stops it (message 94)
// and asks for a new one.
class EstimateOfComposition final : public EstimateControl {
 public:
  explicit EstimateOfComposition(BitrateEstimate& estimate) : estimate_(estimate) {}
  bool running() const override { return estimate_.running(); }
  void stop(int statusMessage) override { estimate_.stopEstimate(statusMessage); }
  void compositionChanged(bool outputEmpty) override { estimate_.compositionChanged(outputEmpty); }

 private:
  BitrateEstimate& estimate_;
};

}  // namespace orv::output
