#pragma once
// The input settings of a converter or encoder channel, kept in its ChannelRecord (the same
// offsets in MPEG-2 and AVC records): input signal type (analog, SDI, or HDMI on the HDMI
// variant), colour system or HDMI mode, analog input kind, audio source, group and stereo pair,
// test signal and the sound level of the analog input. Every edit changes the record at once;
// the record reaches the module with the next "Set selected settings" (link command 0x23).
#include <cstdint>
#include <string>

#include "frame/ui_language.h"
#include "setbench/core/description.h"
#include "setbench/core/sound_level.h"

namespace orv::setbench {

namespace inputs_field {
inline constexpr std::size_t kSoundCode = 45;      // 32-bit signed, little-endian
inline constexpr std::size_t kSoundCodeCopy = 49;  // written with the code
inline constexpr std::size_t kColourSystem = 53;   // 0 PAL, 1 SECAM; HDMI: 0 576i50, 1 576p50
inline constexpr std::size_t kAnalogInput = 54;    // 0 CVBS, 1 S-Video, 2 HDMI channel
inline constexpr std::size_t kFlags = 72;
inline constexpr std::uint8_t kHdmiMark = 2;
}  // namespace inputs_field

namespace inputs_flag {
inline constexpr std::uint8_t kSdi = 1 << 0;
inline constexpr std::uint8_t kDigitalAudio = 1 << 1;
inline constexpr std::uint8_t kGroupShift = 2;      // bits 2-3: SDI audio group / HDMI stereo pair
inline constexpr std::uint8_t kGroupMask = 3 << 2;
inline constexpr std::uint8_t kSdiPair2 = 1 << 4;
inline constexpr std::uint8_t kTestSignal = 1 << 5;
inline constexpr std::uint8_t kPicture720x576 = 1 << 6;  // AVC records
}  // namespace inputs_flag

// A record that holds every input field (byte 72 included).
bool inputsEditable(const ChannelRecord& r);

enum class InputKind { Analog, Sdi, Hdmi };
// What the unit map allows when the "Input signal type" group is hidden.
enum class ForcedInput { None, Sdi, Analog };

// What the panel shows for one channel.
struct ChannelInputsView {
  InputKind kind = InputKind::Analog;
  bool secam = false;
  bool sVideo = false;
  bool sVideoEnabled = true;   // SECAM disables S-Video
  bool digitalAudio = false;
  int audioGroup = 0;          // 0-3 for "1"-"4"
  int sdiStereoPair = 0;       // 0 pair 1, 1 pair 2
  bool hdmi576p = false;
  int hdmiStereoPair = 0;      // 0-3
  bool testSignal = false;
  bool showSound = true;       // not on an HDMI channel
  std::int32_t soundCode = 0;
  SoundPosition sound;
  std::string soundText;       // the level the stored code stands for
};

ChannelInputsView readChannelInputs(const ChannelRecord& r, ForcedInput forced = ForcedInput::None);

// Edits of the record; each returns whether a byte changed. Values outside the field are refused.
bool setSdiInput(ChannelRecord& r, bool sdi);
bool setSecam(ChannelRecord& r, bool secam);
bool setSVideo(ChannelRecord& r, bool sVideo);
bool setDigitalAudio(ChannelRecord& r, bool digital);
bool setAudioGroup(ChannelRecord& r, int group);       // 0-3
bool setSdiStereoPair(ChannelRecord& r, int pair);     // 0-1
bool setHdmiMode(ChannelRecord& r, bool p576);
bool setHdmiStereoPair(ChannelRecord& r, int pair);    // 0-3
bool setTestSignal(ChannelRecord& r, bool on);
// The code of the table entry goes into both copies.
bool setSoundPosition(ChannelRecord& r, int position);

// The texts the edits add to the event viewer.
enum class InputsMessage {
  ChangeInputType, AnalogSignal, SdiSignal, AnalogAudio, DigitalAudio, Group1, Group2, Group3, Group4,
  StereoPair1, StereoPair2,
};
std::string inputsMessage(InputsMessage m, UiLanguage language);

// Captions of the panel: the form's own in both interface languages (this program's own note in each).
std::string inputsCaption(const std::string& english, UiLanguage language);

}  // namespace orv::setbench
