#pragma once
// The MPEG-2 encoder parameters of one channel, kept in its 156-byte ChannelRecord: the window's
// values, the typing check of the PID edits, the validation on "Apply" with its corrections and
// messages, the recommended values, and the payload of link command 0x23 (a 10-byte header,
// then every channel's record with its own length).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "frame/ui_language.h"
#include "setbench/core/description.h"

namespace orv::setbench {

struct Identification;

namespace mpeg2_field {
inline constexpr std::size_t kAudioRate = 128;      // 0 256 kbit/s, 1 384 kbit/s
inline constexpr std::size_t kNoiseFilter = 129;    // 0 Off, 1 Median, 2 Average
inline constexpr std::size_t kNoiseLine = 130;      // 0 Off, 1 On
inline constexpr std::size_t kPFrame = 131;         // 0-3
inline constexpr std::size_t kFrames = 132;         // 1-19
inline constexpr std::size_t kAqDepth = 133;        // 0-128
inline constexpr std::size_t kScan = 134;           // 0 Alternate, 1 Zigzag
inline constexpr std::size_t kQuantizer = 135;      // 0 Logarithmic, 1 Linear
inline constexpr std::size_t kRateControl = 136;    // 0 VBR, 1 CBR
inline constexpr std::size_t kAverage = 139;        // 16-bit, kbit/s
inline constexpr std::size_t kVideo = 141;          // maximum (VBR) or constant (CBR)
inline constexpr std::size_t kTransport = 143;
inline constexpr std::size_t kVideoPid = 145;
inline constexpr std::size_t kAudioPid = 147;
inline constexpr std::size_t kPcrPid = 149;
inline constexpr std::size_t kProgramPid = 151;
inline constexpr std::size_t kProgramNumber = 153;
inline constexpr std::size_t kSubsampling = 155;    // 0 D1, 1 2/3 D1, 2 1/2 D1, 3 SIF
inline constexpr std::size_t kRecordLength = 156;
}  // namespace mpeg2_field

inline constexpr int kMaxPid = 8191;
inline constexpr int kMinTransport = 4500;
inline constexpr int kMinVideo = 3800;
inline constexpr int kMinAverage = 100;
inline constexpr int kTransportHeadroom = 700;  // transport - video
inline constexpr int kAverageHeadroom = 1000;   // maximum - average
inline constexpr std::size_t kEditMaxLength = 5;

// A record that holds every MPEG-2 field.
bool mpeg2Editable(const ChannelRecord& r);
// MPEG-2 encoder modules (4, 14, 20) and the analog converters of type 1 whose records carry the
// encoder fields.
bool carriesMpeg2Encoder(const Identification& id);

// 15000 kbit/s with P frames, 25000 without.
int transportLimit(int pFrame);

// The edits and buttons of the window. A radio group with nothing selected keeps the stored byte.
struct Mpeg2Form {
  std::optional<int> audioRate, noiseFilter, noiseLine, scan, quantizer, subsampling;
  bool cbr = true;
  int pFrame = 0, frames = 1, aqDepth = 0;  // the up-downs
  std::string transport, average, maximum, cbrAverage;  // Edit11, Edit9, Edit10, Edit4
  std::string programNumber, programPid, videoPid, audioPid, pcrPid;  // Edit1, Edit2, Edit12-14
};

// What the window shows for a record (values outside a field's range select no button; the
// up-downs show their range's nearest value, which is what "Apply" would store).
Mpeg2Form formFromRecord(const ChannelRecord& r);

enum class Mpeg2Edit { None, Transport, Average, Maximum, CbrAverage, ProgramNumber, ProgramPid, VideoPid, AudioPid, PcrPid };

struct Mpeg2Message {
  std::string caption;
  std::string text;
  Mpeg2Edit focus = Mpeg2Edit::None;
};

// The check on every change of the program number and PID edits: a non-empty text that is not
// an unsigned integer up to 8191 is refused with a message, and loses its last character (the
// first when it is negative) until what is left passes.
struct TypingCheck {
  bool refused = false;
  std::string kept;
  Mpeg2Message message;
};
TypingCheck typingCheck(Mpeg2Edit edit, const std::string& text, UiLanguage language);

// "Apply": `go` only when nothing was corrected or refused; then `record` is the channel's record
// with the form stored. `corrected` is the form with the corrected values written back.
struct Mpeg2Check {
  bool go = false;
  std::vector<Mpeg2Message> messages;
  Mpeg2Form corrected;
  ChannelRecord record;
};
Mpeg2Check validateMpeg2Channel(const Mpeg2Form& form, const std::vector<ChannelRecord>& records, int channel,
                                UiLanguage language);

// The recommended values of channel `channel` (0-based) of the module in `slot`.
void setRecommended(ChannelRecord& r, int channel, std::uint8_t slot);

// The 0x23 payload: 16-bit 10, the description header's bytes 3-4, zeros, then every record with
// its own length. None (and `why`) when the records cannot go back whole.
std::optional<Bytes> settingsPayload(const ModuleDescription& d, const std::vector<ChannelRecord>& records, int channels,
                                     std::string* why = nullptr);

// Captions of the window: the form's own, shown as they are in both interface languages.
std::string mpeg2Caption(const std::string& english, UiLanguage language);

}  // namespace orv::setbench
