/*
 * Reads and edits a channel's input settings directly in the bytes of its record slot. Every
 * setter goes through setByte, which refuses a record that cannot be edited and reports whether
 * the byte actually changed. Flag edits go through setFlags, which replaces only the masked bits
 * of byte 72. readChannelInputs decodes the same bytes into a view, recognising an HDMI channel by
 * its analog-input byte. The message functions give the event-viewer texts and the panel caption.
 */
#include "setbench/core/channel_inputs.h"

#include <map>

#include "frame/bytes.h"

namespace orv::setbench {
namespace {

namespace f = inputs_field;
namespace fl = inputs_flag;

// Returns false both when the record cannot be edited and when it already holds v, so a repeated
// edit reports no change.
bool setByte(ChannelRecord& r, std::size_t at, std::uint8_t v) {
  if (!inputsEditable(r) || r.slot[at] == v) return false;
  r.slot[at] = v;
  return true;
}

// Keeps the bits outside the mask. For example, flags 0x0D with the group mask 0x0C and group 2
// (bits 0x08) give (0x0D & ~0x0C) | 0x08 = 0x09.
bool setFlags(ChannelRecord& r, std::uint8_t mask, std::uint8_t bits) {
  return setByte(r, f::kFlags, static_cast<std::uint8_t>((r.slot[f::kFlags] & ~mask) | (bits & mask)));
}

}  // namespace

// The length must exceed 72, so the flags byte, the last field used, lies inside the record.
bool inputsEditable(const ChannelRecord& r) { return r.editable && r.length > f::kFlags; }

ChannelInputsView readChannelInputs(const ChannelRecord& r, ForcedInput forced) {
  ChannelInputsView v;
  const std::uint8_t flags = r.slot[f::kFlags];
  const std::uint8_t colour = r.slot[f::kColourSystem];
  const std::uint8_t input = r.slot[f::kAnalogInput];
  v.soundCode = static_cast<std::int32_t>(readLe32(r.slot, f::kSoundCode));
  v.testSignal = flags & fl::kTestSignal;
  // An HDMI channel returns early. The colour byte is read as the 576p mode, bits 2-3 as the
  // stereo pair, and the sound fields are left at their defaults apart from the code.
  if (input == f::kHdmiMark) {
    v.kind = InputKind::Hdmi;
    v.hdmi576p = colour == 1;
    v.hdmiStereoPair = (flags & fl::kGroupMask) >> fl::kGroupShift;
    v.showSound = false;
    return v;
  }
  v.sound = soundPositionForCode(v.soundCode);
  v.soundText = soundLevelText(v.soundCode);
  // A forced input from the unit map overrides the SDI bit stored in the flags.
  const bool sdi = forced == ForcedInput::None ? (flags & fl::kSdi) != 0 : forced == ForcedInput::Sdi;
  v.kind = sdi ? InputKind::Sdi : InputKind::Analog;
  v.digitalAudio = flags & fl::kDigitalAudio;
  v.audioGroup = (flags & fl::kGroupMask) >> fl::kGroupShift;
  v.sdiStereoPair = (flags & fl::kSdiPair2) ? 1 : 0;
  v.secam = colour == 1;
  // SECAM disables the S-Video choice, matching the rule in the view's field comment.
  v.sVideoEnabled = !v.secam;
  v.sVideo = input == 1;
  return v;
}

bool setSdiInput(ChannelRecord& r, bool sdi) { return setFlags(r, fl::kSdi, sdi ? fl::kSdi : 0); }
bool setSecam(ChannelRecord& r, bool secam) { return setByte(r, f::kColourSystem, secam ? 1 : 0); }
bool setSVideo(ChannelRecord& r, bool sVideo) { return setByte(r, f::kAnalogInput, sVideo ? 1 : 0); }
bool setDigitalAudio(ChannelRecord& r, bool digital) {
  return setFlags(r, fl::kDigitalAudio, digital ? fl::kDigitalAudio : 0);
}
bool setAudioGroup(ChannelRecord& r, int group) {
  // A group of 0 to 3 fits the two bits at positions 2-3.
  if (group < 0 || group > 3) return false;
  return setFlags(r, fl::kGroupMask, static_cast<std::uint8_t>(group << fl::kGroupShift));
}
bool setSdiStereoPair(ChannelRecord& r, int pair) {
  if (pair < 0 || pair > 1) return false;
  return setFlags(r, fl::kSdiPair2, pair ? fl::kSdiPair2 : 0);
}
bool setHdmiMode(ChannelRecord& r, bool p576) { return setByte(r, f::kColourSystem, p576 ? 1 : 0); }
// The HDMI stereo pair uses the same two flag bits as the SDI audio group.
bool setHdmiStereoPair(ChannelRecord& r, int pair) { return setAudioGroup(r, pair); }
bool setTestSignal(ChannelRecord& r, bool on) { return setFlags(r, fl::kTestSignal, on ? fl::kTestSignal : 0); }

bool setSoundPosition(ChannelRecord& r, int position) {
  if (!inputsEditable(r) || position < 0 || position >= kSoundPositions) return false;
  // The position indexes the sound level table, and its code goes into both copies. The result is
  // true when either copy held a different code before.
  const auto code = static_cast<std::uint32_t>(soundCodeForLevel(soundLevelTable()[static_cast<std::size_t>(position)]));
  const bool changed = readLe32(r.slot, f::kSoundCode) != code || readLe32(r.slot, f::kSoundCodeCopy) != code;
  writeLe32(r.slot, f::kSoundCode, code);
  writeLe32(r.slot, f::kSoundCodeCopy, code);
  return changed;
}

std::string inputsMessage(InputsMessage m, UiLanguage l) {
  const bool en = l == UiLanguage::English;
  switch (m) {
    case InputsMessage::ChangeInputType: return en ? "Change input signal type" : "Изменение типа входного сигнала";
    case InputsMessage::AnalogSignal: return en ? "Set analog type of signal" : "Установлен аналоговый тип сигнала";
    case InputsMessage::SdiSignal: return en ? "Set SDI type of signal" : "Установлен SDI тип сигнала";
    case InputsMessage::AnalogAudio: return en ? "Set analog audio" : "Установлен аналоговый аудио";
    case InputsMessage::DigitalAudio: return en ? "Set digital audio" : "Установлен цифровой  аудио";
    case InputsMessage::Group1: return en ? "Select group 1" : "Выбрана группа 1";
    case InputsMessage::Group2: return en ? "Select group 2" : "Выбрана группа 2";
    case InputsMessage::Group3: return en ? "Select group 3" : "Выбрана группа 3";
    case InputsMessage::Group4: return en ? "Select group 4" : "Выбрана группа 4";
    case InputsMessage::StereoPair1: return en ? "Select  stereopare 1" : "Выбрана стереопара 1";
    case InputsMessage::StereoPair2: return en ? "Select  stereopare 2" : "Выбрана стереопара 2";
  }
  // Reached only for a value outside the enum's listed members.
  return {};
}

std::string inputsCaption(const std::string& english, UiLanguage l) {
  // The form's captions exist in one language and are shown as they are; only this program's
  // own note has a text in each.
  if (l != UiLanguage::English && english == "The record of this channel is too short for its input settings")
    return "Запись этого канала слишком коротка для настроек входа";
  return english;
}

}  // namespace orv::setbench
