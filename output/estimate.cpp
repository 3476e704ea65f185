/*
 * Runs the preliminary bitrate estimate of the composed output. loadMeasurementTable builds the
 * PID arrays from the output list and writes them into the module's measurement table.
 * startEstimate loads that table when needed, restarts the peak counter and starts the port's
 * timer; each onEstimateTick then reads the density register, judges the peak against the rate
 * limit and keeps the largest excess. All display state lives in screen_ and reaches the port only
 * through changed(). setOutput must come before a start, and compositionChanged clears
 * tableLoaded_ so the next start reloads the table.
 */
#include "output/estimate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "frame/wait.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"

namespace orv::output {

namespace {

namespace msg {
// Message numbers looked up through the catalogue or the Reporter; they are indices, not texts.
constexpr int kBuildingOutput = 57;
constexpr int kOverflowBegin = 55;
constexpr int kOverflowEnd = 56;
constexpr int kResetMeasureRegisters = 95;
constexpr int kSetMeasureParameters = 96;
constexpr int kPeakBitrate = 107;
constexpr int kNormal = 148;
constexpr int kRelativeHeight = 149;
constexpr int kNotDefined = 150;
constexpr int kMeasures = 151;
}  // namespace msg

// writePidEntry's addressing of the measurement table: the 0x5100 table, input side, mode 1
// (0x5100 + 2 × index).
constexpr int kInputSide = 0;
constexpr int kTableMode = 1;
constexpr int kMeasurementTable = 1;

// Always three decimals, as 49.7859 gives "49.786"; the largest reading, 65535 kbit/s, gives
// "65.535", well inside the buffer.
std::string threeDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The bitrate text of the output list ("3.125"), read without the locale: the window's locale
// may write decimals with a comma. Unreadable text counts as 0.
double bitrateOf(const std::string& text) {
  // from_chars rejects leading whitespace, hence the skip; it stops at the first character that is
  // not part of a number, so "3.125 " gives 3.125, and empty text fails and gives 0.
  double value = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  while (first != last && *first == ' ') ++first;
  if (std::from_chars(first, last, value).ec != std::errc{}) return 0.0;
  return value;
}

// Nullopt when no lookup was set, the lookup has no model for the input, or the channel file has
// no section for the entry's program number.
std::optional<psi::ProgramRecord> programOf(const OutputEntry& entry, const ChannelLookup& channels) {
  const psi::ChannelModel* model = channels ? channels(entry.input) : nullptr;
  if (model == nullptr || !model->ini().hasSection(entry.programNumber)) return std::nullopt;
  return model->readProgram(entry.programNumber);
}

}  // namespace

// The limit is rounded to whole kbit/s before comparing; with a limit of 38.0 a peak of 38500 is
// an overflow with excess 0.5, while 38000 is not.
PeakVerdict judgePeak(std::uint16_t peakKbps, float rateLimit) {
  const long limitKbps = std::lround(static_cast<double>(rateLimit) * 1000.0);
  PeakVerdict verdict;
  if (static_cast<long>(peakKbps) > limitKbps) {
    verdict.overflow = true;
    verdict.excess = static_cast<double>(static_cast<long>(peakKbps) - limitKbps) / 1000.0;
  }
  return verdict;
}

std::string exclusionKey(int input, std::uint16_t videoPid) { return psi::hex4(tagPid(input, videoPid)); }

// The item keeps its index in the list, so items still map back to entries when notOffered is
// skipped. An entry without a program record shows kNullPid and an empty name. The shown PID falls
// back to the first audio PID when there is no video, but the key always uses the video PID.
std::vector<ExclusionItem> chooseExclusionProgram(const OutputProgramList& list, const ChannelLookup& channels,
                                                  std::optional<std::size_t> notOffered) {
  std::vector<ExclusionItem> items;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (notOffered && *notOffered == i) continue;
    const OutputEntry& entry = list.entries[i];
    const auto program = programOf(entry, channels);
    std::uint16_t video = psi::kNullPid;
    std::uint16_t shown = psi::kNullPid;
    std::string name;
    if (program) {
      video = program->videoPid;
      shown = video;
      if (shown == psi::kNullPid && !program->audio.empty()) shown = program->audio.front().pid;
      name = psi::windows1251ToUtf8(program->name);
    }
    ExclusionItem item;
    item.text = " " + psi::hex4(shown) + "  ( " + name + " ) kB/s-" + entry.bitrate;
    item.key = exclusionKey(entry.input, video);
    item.entry = i;
    items.push_back(std::move(item));
  }
  return items;
}

// Program numbers are stored as hex4 text, so the number is formatted the same way and compared as
// text; the first match wins.
std::optional<std::size_t> entryOfProgram(const OutputProgramList& list, int input, std::uint16_t inputProgramNumber) {
  const std::string number = psi::hex4(inputProgramNumber);
  for (std::size_t i = 0; i < list.entries.size(); ++i)
    if (list.entries[i].input == input && list.entries[i].programNumber == number) return i;
  return std::nullopt;
}

// Zero excess means no tick ever overflowed, so nothing is asked. Ties for the highest bitrate
// keep the earlier entry. With bitrates "3.125" and "0.400", an excess of 0.5 returns nullopt,
// while an excess of 4.0 asks about the 3.125 entry. Without a program record, the name falls back
// to the program-number text.
std::optional<OverflowQuestion> overflowCheck(double recordedExcess, const OutputProgramList& list,
                                              const ChannelLookup& channels, const MessageCatalogue& catalogue) {
  if (recordedExcess == 0.0 || list.entries.empty()) return std::nullopt;
  std::size_t highest = 0;
  for (std::size_t i = 1; i < list.entries.size(); ++i)
    if (bitrateOf(list.entries[i].bitrate) > bitrateOf(list.entries[highest].bitrate)) highest = i;
  const OutputEntry& entry = list.entries[highest];
  if (recordedExcess < bitrateOf(entry.bitrate)) return std::nullopt;
  const auto program = programOf(entry, channels);
  const std::string name = program ? psi::windows1251ToUtf8(program->name) : entry.programNumber;
  OverflowQuestion question;
  question.caption = catalogue.message(msg::kBuildingOutput);
  question.text = catalogue.message(msg::kOverflowBegin) + name + "- " + entry.bitrate + "\r\n" +
                  catalogue.message(msg::kOverflowEnd);
  question.entry = highest;
  return question;
}

BitrateEstimate::BitrateEstimate(RemuxCommands& commands, Reporter& reporter, EstimatePort& port,
                                 EstimateModule module, EstimateTiming timing)
    : commands_(commands), reporter_(reporter), port_(port), module_(module), timing_(timing) {
  screen_.verdict = reporter_.message(msg::kNotDefined);
  screen_.verdictLabel = reporter_.message(msg::kMeasures);
}

// Only the pointer is kept: the list must outlive every later load, and a null list loads empty
// arrays.
void BitrateEstimate::setOutput(const OutputProgramList* list, ChannelLookup channels) {
  list_ = list;
  channels_ = std::move(channels);
}

// Pushes nothing to the port; each caller calls changed() itself.
void BitrateEstimate::resetDisplay() {
  screen_.estimatedRate = "???.???";
  screen_.verdict = reporter_.message(msg::kNotDefined);
  screen_.verdictColour = VerdictColour::Grey;
  screen_.barValue = 0;
  screen_.gaugePosition = 0;
}

// The run stops first, so no tick arrives with the old table; clearing tableLoaded_ makes the next
// start reload the table even from the Measured state.
void BitrateEstimate::compositionChanged(bool outputEmpty) {
  if (running_) stopEstimate(kCompositionChanged);
  screen_.buildTablesActive = false;
  screen_.barValue = 0;
  const auto state = outputEmpty ? EstimateButtonState::Unavailable : EstimateButtonState::Ready;
  screen_.estimateButton = screen_.externalButton = state;
  screen_.readyGlyph = false;
  if (outputEmpty) resetDisplay();
  tableLoaded_ = false;
  changed();
}

// Leaves both buttons Unavailable on every return; startEstimate restores them when the load
// fails.
bool BitrateEstimate::loadMeasurementTable() {
  resetDisplay();
  screen_.buildTablesActive = false;
  screen_.estimateButton = screen_.externalButton = EstimateButtonState::Unavailable;
  screen_.verdictLabel = reporter_.message(msg::kMeasures);
  changed();

  // The arrays are built before the module is touched: an output the table cannot hold leaves
  // the module's last table as it was.
  MeasurementOptions options;
  options.pidCapacity = module_.pidCapacity;
  options.otaLinkagePid = module_.otaLinkagePid;
  options.russian = reporter_.catalogue().language() == UiLanguage::Russian;
  tableLoaded_ = false;
  arrays_ = list_ ? buildPidArrays(*list_, channels_, options) : MeasurementArrays{};
  // Missing programs are only logged; the other PIDs are still loaded and measured.
  for (const std::string& missing : arrays_.missingPrograms)
    reporter_.writeLog("\r\n!!!Program " + missing + " has no section in the channel file; its PIDs are not measured");
  if (arrays_.refused) {
    reporter_.reportMessage(reporter_.message(msg::kBuildingOutput), arrays_.refusal, MessageKind::Error);
    return false;
  }

  reporter_.setStatus(reporter_.message(msg::kResetMeasureRegisters));
  // Every slot up to the capacity, bounded by kPidArraySize, is emptied first, so PIDs of a longer
  // earlier output are not counted. Any nonzero write result aborts with tableLoaded_ still false.
  const int slots = std::clamp(module_.pidCapacity, 0, static_cast<int>(kPidArraySize));
  for (int i = 0; i < slots; ++i)
    if (commands_.writePidEntry(kEmptyPidEntry, static_cast<unsigned>(i), kInputSide, kTableMode,
                                kMeasurementTable) != 0)
      return false;

  reporter_.setStatus(reporter_.message(msg::kSetMeasureParameters));
  // Only the first count entries are written; the rest stay empty from the pass above.
  for (unsigned i = 0; i < arrays_.input.count; ++i)
    if (commands_.writePidEntry(arrays_.input.entries[i], i, kInputSide, kTableMode, kMeasurementTable) != 0)
      return false;
  reporter_.setStatus(reporter_.message(msg::kMeasures));
  tableLoaded_ = true;
  return true;
}

// Sets, then clears, the restart bit on the remembered value of control register 0; when nothing
// is remembered, 0 stands in for the other bits. The result is that of the second write.
bool BitrateEstimate::pulsePeakCounter() {
  const std::uint8_t current = commands_.rememberedControl0().value_or(0);
  if (commands_.writeControlRegisters(static_cast<std::uint8_t>(current | kPeakRestartBit), true) != 0) return false;
  return commands_.writeControlRegisters(static_cast<std::uint8_t>(current & ~kPeakRestartBit), true) == 0;
}

void BitrateEstimate::startEstimate() {
  if (screen_.estimateButton == EstimateButtonState::Unavailable) return;
  // A Measured button that is not running falls through and starts again with the loaded table.
  if (screen_.estimateButton == EstimateButtonState::Measured && running_) return;

  // The tick count and the excess restart with each run; the excess text stays unknown until the
  // first tick.
  tickCount_ = 0;
  recordedExcess_ = 0.0;
  screen_.recordedExcess = "???,???";
  screen_.buildTablesActive = false;
  screen_.closeCommandEnabled = false;
  screen_.scanMenuEnabled = false;
  screen_.buildMenuEnabled = false;
  changed();

  // A stop leaves the buttons in state 2, whose start reuses the loaded table; a table that was
  // never loaded for this output is loaded all the same, or the module would count another
  // output's PIDs.
  if (screen_.estimateButton == EstimateButtonState::Ready || !tableLoaded_) {
    screen_.addRemoveActive = false;
    screen_.externalButton = EstimateButtonState::Unavailable;
    changed();
    const bool loaded = loadMeasurementTable();
    screen_.addRemoveActive = true;
    if (!loaded) {
      // Nothing is measured: the operator may try again once the cause is mended.
      screen_.estimateButton = screen_.externalButton = EstimateButtonState::Ready;
      screen_.closeCommandEnabled = screen_.scanMenuEnabled = screen_.buildMenuEnabled = true;
      changed();
      return;
    }
  }

  screen_.estimateButton = screen_.externalButton = EstimateButtonState::Measured;
  screen_.readyGlyph = false;
  changed();
  // Only software version 3 and later get the peak restart, and delay blocks for settleMs before
  // the timer starts.
  if (module_.softwareVersion >= 3) pulsePeakCounter();
  delay(timing_.settleMs);
  screen_.gaugePosition = 0;
  screen_.gaugeVisible = true;
  running_ = true;
  changed();
  // The timer starts last, after running_ is set, so the first tick is not dropped by the running_
  // guard.
  port_.startTimer(timing_.tickPeriodMs);
}

void BitrateEstimate::onEstimateTick() {
  if (!running_) return;
  // The gauge advances once per tick and hides when it reaches kTickGaugeMaximum (11).
  if (screen_.gaugeVisible && ++screen_.gaugePosition >= kTickGaugeMaximum) screen_.gaugeVisible = false;

  std::uint16_t value = 0;
  // Older software reads the old density register without a restart; newer software restarts the
  // counter after each read, so the next reading starts from a fresh count.
  if (module_.softwareVersion < 3) {
    value = commands_.readDensity(remux_reg::kDensityOld).value;
  } else {
    value = commands_.readDensity(remux_reg::kDensity).value;
    pulsePeakCounter();
  }
  // A stop from inside the reads (a closing window) ends the tick here.
  if (!running_) return;
  // The register counts kbit/s: 49786 becomes 49.786 Mbit/s.
  peakRate_ = value * 0.001;

  port_.setStatusPanel4(reporter_.message(msg::kPeakBitrate) + threeDecimals(peakRate_));
  // The bar shows whole Mbit/s, clamped to 0..50.
  screen_.barValue = std::clamp(static_cast<int>(peakRate_), 0, kBarMaximum);
  screen_.estimatedRate = threeDecimals(peakRate_);
  const PeakVerdict verdict = judgePeak(value, module_.rateLimit);
  if (verdict.overflow) {
    // The largest excess of the run is kept; only startEstimate resets it.
    recordedExcess_ = std::max(recordedExcess_, verdict.excess);
    screen_.verdict = reporter_.message(msg::kRelativeHeight);
    screen_.verdictColour = VerdictColour::Red;
    screen_.barColour = kBarRed;
  } else {
    screen_.verdict = reporter_.message(msg::kNormal);
    screen_.verdictColour = VerdictColour::Green;
    screen_.barColour = kBarGreen;
  }
  screen_.recordedExcess = threeDecimals(recordedExcess_);

  // The count climbs from 0 to 10; on the eleventh tick "Build tables" becomes active and the
  // count restarts, so the message panel is hidden every eleven ticks.
  if (tickCount_ < kTicksBeforeBuild) {
    ++tickCount_;
  } else {
    if (!screen_.buildTablesActive) screen_.buildTablesActive = true;
    tickCount_ = 0;
    port_.hideMessagePanel();
  }
  changed();
}

// The timer stops before running_ clears, so no tick lands mid-stop. tableLoaded_ is kept, so the
// next start reuses the table; an Unavailable button stays unavailable.
void BitrateEstimate::stopEstimate(int statusMessage) {
  port_.stopTimer();
  running_ = false;
  screen_.gaugePosition = 0;
  screen_.gaugeVisible = false;
  screen_.measureButtonReady = true;
  if (screen_.estimateButton != EstimateButtonState::Unavailable) {
    screen_.estimateButton = screen_.externalButton = EstimateButtonState::Measured;
    screen_.readyGlyph = true;
  }
  screen_.closeCommandEnabled = screen_.scanMenuEnabled = screen_.buildMenuEnabled = true;
  port_.setStatusPanel4(reporter_.message(statusMessage));
  changed();
}

}  // namespace orv::output
