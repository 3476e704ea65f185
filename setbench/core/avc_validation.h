#pragma once
// The checks "Apply" makes on the AVC encoder window's values before anything is written: bit
// rates are 16-bit fields (0 to 65535), PIDs and the program number at most 8191, the CBR rate
// below the transport rate, and the program number, program PID and elementary PIDs unique
// across the module's channels. The first failing check names its edit and its message.
#include <optional>
#include <string>
#include <vector>

#include "frame/ui_language.h"
#include "setbench/core/avc_blocks.h"
#include "setbench/core/description.h"

namespace orv::setbench {

// The edits of the window, as typed.
enum class AvcField { None, Transport, Max, Average, Min, CbrRate, ProgramNumber, ProgramPid, VideoPid, AudioPid, PcrPid };

struct AvcEdits {
  std::string transport = "5000";
  bool vbr = false;
  std::string cbrRate = "3000";
  std::string max = "5700";
  std::string average = "5600";
  std::string min = "5000";
  std::uint16_t audioRate = 384;
  std::string programNumber, programPid, videoPid, audioPid, pcrPid;
  bool closedGop = true;
  PictureFormat format = PictureFormat::Sd720x576;
};

AvcEdits editsFor(const AvcSettings& s);

// The other channels' values, in channel order (1-based numbers for the messages).
struct AvcChannelIds {
  int channel = 0;  // 1-based
  std::uint16_t programNumber = 0, programPid = 0, videoPid = 0, audioPid = 0, pcrPid = 0;
};
std::vector<AvcChannelIds> otherChannelIds(const std::vector<ChannelRecord>& records, int editedChannel);

struct AvcCheck {
  bool ok = false;
  AvcField field = AvcField::None;
  std::string caption;
  std::string text;
  AvcSettings settings;  // filled when ok
};

AvcCheck validateAvcEdits(const AvcEdits& e, const std::vector<AvcChannelIds>& others, UiLanguage language);

// The typing check of a PID or program number edit: a non-empty text that is not an unsigned
// integer or is above 8191 is refused with this message (caption, text); none when it passes.
std::optional<std::pair<std::string, std::string>> typingCheck(AvcField f, const std::string& text, UiLanguage language);
// What the edit keeps after a refused typing: the last character dropped, or the first when the
// value is negative.
std::string typingRemainder(const std::string& text);

// Parses a decimal integer ("-12", "+5", "70000"); none for anything else.
std::optional<long> parseInteger(const std::string& text);

}  // namespace orv::setbench
