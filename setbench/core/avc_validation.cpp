/*
 * Turns the AVC encoder window's typed edits into an AvcSettings, or into the first refusal with
 * its edit, caption and message. editsFor fills the edits from stored settings, and
 * otherChannelIds gathers the program numbers and PIDs of every other AVC channel from the
 * records. validateAvcEdits then checks everything in a fixed order: the bit rates, the program
 * number, the program PID, then the video, audio and PCR PIDs. Each check either returns a refusal
 * built by refuse or writes its parsed value into the settings it builds. typingCheck and
 * typingRemainder handle the per-keystroke check of the PID and program-number edits, and give the
 * same bound message as the Apply check.
 */
#include "setbench/core/avc_validation.h"

#include <cctype>

namespace orv::setbench {
namespace {

constexpr long kMaxRate = 65535;  // the bit-rate fields are 16 bits wide
constexpr long kMaxId = 8191;     // 0x1FFF

// English gets the English text; every other interface language gets the Russian one.
std::string pick(UiLanguage l, const char* russian, const char* english) {
  return l == UiLanguage::English ? english : russian;
}

// Accepts only plain digits with no sign, so "-1" and "+1" are refused, and so is an empty text.
// The nine-digit limit keeps stol within the range of a 32-bit long. Leading zeros are allowed,
// for example "0081" gives 81.
std::optional<long> parseUnsigned(const std::string& t) {
  if (t.empty() || t.size() > 9) return std::nullopt;
  for (char c : t)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::stol(t);
}

// The name the typing and bound messages give a field.
const char* idName(AvcField f) {
  // The default branch names the PCR PID, and it also covers any field that is not a program
  // number or PID.
  switch (f) {
    case AvcField::ProgramNumber: return "program num";
    case AvcField::ProgramPid: return "program pid";
    case AvcField::VideoPid: return "video pid";
    case AvcField::AudioPid: return "audio pid";
    default: return "pcr pid";
  }
}

// Builds the (caption, text) pair for a value that is not unsigned or is above 8191. Both the
// Apply check (id) and typingCheck use it, so the two give the same wording.
std::pair<std::string, std::string> idBoundMessage(AvcField f, const std::string& text, UiLanguage l) {
  const std::string name = idName(f);
  if (l == UiLanguage::English)
    return {"Invalid input " + name, "Input value- " + text + " incorrect.The value of " + name +
                                         " \n my be unsigned integer and leter or equal to 8191(1FFFh)"};
  return {"Ошибка ввода ''" + name + "''", "Вводимое значение- " + text + " ошибочно.Значение ''" + name +
                                               "'' \n должно быть беззнаковым целым и меньше или равно 8191(1FFFh)"};
}

// The result keeps ok false and default settings; only the field and the two texts are filled.
AvcCheck refuse(AvcField f, std::string caption, std::string text) {
  AvcCheck c;
  c.field = f;
  c.caption = std::move(caption);
  c.text = std::move(text);
  return c;
}

// A bit rate: an integer (else the window's integer message), then within the 16-bit field.
std::optional<AvcCheck> rate(AvcField f, const std::string& text, UiLanguage l, std::uint16_t& out) {
  // parseInteger accepts a sign, so "-5" passes this step and is then refused by the range check
  // with the bit-rate message. "abc" or an empty text fails here with the integer message. For
  // example, "70000" parses but is above 65535 and is refused. On any refusal, out is left
  // untouched.
  const auto v = parseInteger(text);
  if (!v) return refuse(f, pick(l, "Неверные входные данные", "Invalid input data"),
                        pick(l, "Данные должны быть целым числом ", "The data mast be integer "));
  if (*v < 0 || *v > kMaxRate)
    return refuse(f, pick(l, "Ошибка ввода ''bitrate''", "Invalid input bitrate"),
                  l == UiLanguage::English ? "Input value- " + text + " incorrect.The value mast be unsigned integer"
                                           : "Вводимое значение- " + text +
                                                 " ошибочно.Значение  должно быть беззнаковым целым ");
  out = static_cast<std::uint16_t>(*v);
  return std::nullopt;
}

// A program number, program PID or elementary PID: unsigned, then at most 8191.
std::optional<AvcCheck> id(AvcField f, const std::string& text, UiLanguage l, std::uint16_t& out) {
  // An empty text, a signed value or a non-digit text gets the "unsigned" message. A value of 8192
  // or more gets the bound message naming the field. Only a value from 0 to 8191 is written to
  // out.
  const auto v = parseUnsigned(text);
  if (!v) return refuse(f, pick(l, "Неверные входные данные", "Invalid input data"), "The data mast be unsigned integer ");
  if (*v > kMaxId) {
    auto [caption, message] = idBoundMessage(f, text, l);
    return refuse(f, caption, message);
  }
  out = static_cast<std::uint16_t>(*v);
  return std::nullopt;
}

// Points at one edit and its target in the settings, so one loop can check several rates. The
// pointers are valid only inside the validateAvcEdits call that builds them.
struct RateEdit {
  AvcField field;
  const std::string* text;
  std::uint16_t* out;
};

// When both texts parse as unsigned, their values are compared, so "0100" and "100" count as the
// same. Otherwise the raw texts are compared, so two empty edits also count as the same.
bool same(const std::string& a, const std::string& b) {
  const auto x = parseUnsigned(a), y = parseUnsigned(b);
  return x && y ? *x == *y : a == b;
}

}  // namespace

// The sign is optional. A sign alone or an empty text is refused. The length limit of 10 counts
// the sign, so "+999999999" is the longest signed text accepted.
std::optional<long> parseInteger(const std::string& t) {
  std::size_t i = 0;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) i = 1;
  if (i >= t.size() || t.size() > 10) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
  return std::stol(t);
}

// Numbers become decimal text for the edits. The VBR switch, audio rate, closed GOP and picture
// format are not typed, so they are copied as they are.
AvcEdits editsFor(const AvcSettings& s) {
  AvcEdits e;
  e.transport = std::to_string(s.transport);
  e.vbr = s.vbr;
  e.cbrRate = std::to_string(s.cbrRate);
  e.max = std::to_string(s.max);
  e.average = std::to_string(s.average);
  e.min = std::to_string(s.min);
  e.audioRate = s.audioRate;
  e.programNumber = std::to_string(s.programNumber);
  e.programPid = std::to_string(s.programPid);
  e.videoPid = std::to_string(s.videoPid);
  e.audioPid = std::to_string(s.audioPid);
  e.pcrPid = std::to_string(s.pcrPid);
  e.closedGop = s.closedGop;
  e.format = s.format;
  return e;
}

// Skips the edited channel's index and every record without AVC fields; an edited index of -1
// keeps all of them. The channel number is index + 1, so the messages count from 1. Each ID is
// read as a little-endian 16-bit value from the record's slot.
std::vector<AvcChannelIds> otherChannelIds(const std::vector<ChannelRecord>& records, int edited) {
  std::vector<AvcChannelIds> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (static_cast<int>(i) == edited || !recordHoldsAvcFields(records[i])) continue;
    const auto& s = records[i].slot;
    out.push_back({static_cast<int>(i) + 1, readLe16(s, avc_record::kProgramNumber), readLe16(s, avc_record::kProgramPid),
                   readLe16(s, avc_record::kVideoPid), readLe16(s, avc_record::kAudioPid), readLe16(s, avc_record::kPcrPid)});
  }
  return out;
}

AvcCheck validateAvcEdits(const AvcEdits& e, const std::vector<AvcChannelIds>& others, UiLanguage l) {
  // Starts from the AvcSettings defaults; the fields the window does not type are copied straight
  // across.
  AvcSettings s;
  s.vbr = e.vbr;
  s.audioRate = e.audioRate;
  s.closedGop = e.closedGop;
  s.format = e.format;
  // Bit rates. The edits of the mode not chosen still go into the blocks, so they are checked too
  // when they hold something; an empty one keeps the default.
  if (e.vbr) {
    // In VBR mode, min, max, average and transport must each hold an integer from 0 to 65535,
    // checked in that order. The first failure is returned, and an empty edit is refused.
    for (auto [f, text, out] : std::initializer_list<RateEdit>{RateEdit{AvcField::Min, &e.min, &s.min}, RateEdit{AvcField::Max, &e.max, &s.max},
                                RateEdit{AvcField::Average, &e.average, &s.average},
                                RateEdit{AvcField::Transport, &e.transport, &s.transport}})
      if (auto r = rate(f, *text, l, *out)) return *r;
    // In VBR mode the CBR edit is optional; when it is empty, s.cbrRate keeps its default.
    if (!e.cbrRate.empty())
      if (auto r = rate(AvcField::CbrRate, e.cbrRate, l, s.cbrRate)) return *r;
  } else {
    // In CBR mode, the CBR rate and the transport rate are required and are checked first.
    for (auto [f, text, out] : std::initializer_list<RateEdit>{RateEdit{AvcField::CbrRate, &e.cbrRate, &s.cbrRate},
                                RateEdit{AvcField::Transport, &e.transport, &s.transport}})
      if (auto r = rate(f, *text, l, *out)) return *r;
    // The CBR rate must be strictly below the transport rate. With the defaults, 3000 against 5000
    // passes, but 5000 against 5000 is refused. The message ends with the transport value, for
    // example "5000 kbt/s".
    if (s.cbrRate >= s.transport)
      return refuse(AvcField::CbrRate, pick(l, "Неверный битрейт видео", "Invalid input video bit rate"),
                    (l == UiLanguage::English
                         ? std::string("Video bit rate isn't correct./nLook the documentation on device adjustment")
                         : std::string("Неверный битрейт видео./nСмотрите документацию по настройке устройства")) +
                        std::to_string(s.transport) + pick(l, " кбит/с \n", " kbt/s \n"));
    // In CBR mode the VBR rates are checked only when typed; empty ones keep their defaults.
    for (auto [f, text, out] : std::initializer_list<RateEdit>{RateEdit{AvcField::Min, &e.min, &s.min}, RateEdit{AvcField::Max, &e.max, &s.max},
                                RateEdit{AvcField::Average, &e.average, &s.average}})
      if (!text->empty())
        if (auto r = rate(f, *text, l, *out)) return *r;
  }

  // Program number and program PID: unsigned, at most 8191, unique across the channels.
  if (auto r = id(AvcField::ProgramNumber, e.programNumber, l, s.programNumber)) return *r;
  // The program number is compared only with the other channels' program numbers; the first clash
  // names that channel.
  for (const auto& o : others)
    if (o.programNumber == s.programNumber)
      return refuse(AvcField::ProgramNumber, "Invalid input program number",
                    "The value of number fixed by channel №" + std::to_string(o.channel));
  // The program PID is compared only with the other channels' program PIDs, not with their
  // elementary PIDs.
  if (auto r = id(AvcField::ProgramPid, e.programPid, l, s.programPid)) return *r;
  for (const auto& o : others)
    if (o.programPid == s.programPid)
      return refuse(AvcField::ProgramPid, "Invalid input program pid",
                    "The value of pid fixed by channel №" + std::to_string(o.channel));

  // Video PID.
  if (same(e.videoPid, e.audioPid))
    return refuse(AvcField::VideoPid, "Invalid input Video pid", "Video pid is equal whit the audio pid /n   in this channel");
  if (same(e.videoPid, e.pcrPid))
    return refuse(AvcField::VideoPid, "Invalid input Video pid", "Video pid is equal whit the pcr pid /n   in this channel");
  // The in-channel clashes above are tested on the raw texts through same, before this range
  // check. So a video PID equal to the audio PID is reported even if both are out of range.
  if (auto r = id(AvcField::VideoPid, e.videoPid, l, s.videoPid)) return *r;
  // Each other channel is checked against all three of its elementary PIDs, in the order video,
  // audio, PCR. The first match returns.
  for (const auto& o : others) {
    const std::string n = std::to_string(o.channel);
    if (o.videoPid == s.videoPid)
      return refuse(AvcField::VideoPid, "Invalid input Video pid", "The value of Video pid fixed by channel №" + n + " in Video pid");
    if (o.audioPid == s.videoPid)
      return refuse(AvcField::VideoPid, "Invalid input Video pid", "The value of  Video pid fixed by channel №" + n + " in Audio pid");
    if (o.pcrPid == s.videoPid)
      return refuse(AvcField::VideoPid, "Invalid input Video pid", "The value of  Video pid fixed by channel №" + n + " in PCR pid");
  }

  // Audio PID.
  if (same(e.audioPid, e.videoPid))
    return refuse(AvcField::AudioPid, "Invalid input Audio pid", "Audio pid is equal whit the video pid /n   in this channel");
  if (same(e.audioPid, e.pcrPid))
    return refuse(AvcField::AudioPid, "Invalid input Audio pid", "Audio pid is equal whit the pcr pid /n   in this channel");
  // The audio PID goes through the same range check and the same cross-channel checks as the video
  // PID.
  if (auto r = id(AvcField::AudioPid, e.audioPid, l, s.audioPid)) return *r;
  for (const auto& o : others) {
    const std::string n = std::to_string(o.channel);
    if (o.videoPid == s.audioPid)
      return refuse(AvcField::AudioPid, "Invalid input Audio pid", "The value of Audio pid fixed by channel №" + n + " in Video pid");
    if (o.audioPid == s.audioPid)
      return refuse(AvcField::AudioPid, "Invalid input Audio pid", "The value of Audio pid fixed by channel №" + n + " in Audio pid");
    if (o.pcrPid == s.audioPid)
      return refuse(AvcField::AudioPid, "Invalid input Audio pid", "The value of  Video pid fixed by channel №" + n + " in PCR pid");
  }

  // PCR PID.
  if (same(e.pcrPid, e.videoPid))
    return refuse(AvcField::PcrPid, "Invalid input PCR pid", "PCR pid is equal whit the video pid /n   in this channel");
  if (same(e.pcrPid, e.audioPid))
    return refuse(AvcField::PcrPid, "Invalid input PCR pid", "PCR pid is equal wiht the audio pid /n   in this channel");
  // The PCR PID goes through the same range check and the same cross-channel checks as the video
  // PID.
  if (auto r = id(AvcField::PcrPid, e.pcrPid, l, s.pcrPid)) return *r;
  for (const auto& o : others) {
    const std::string n = std::to_string(o.channel);
    if (o.videoPid == s.pcrPid)
      return refuse(AvcField::PcrPid, "Invalid input PCR pid", "The value of PCR pid fixed by channel №" + n + " in Video pid");
    if (o.audioPid == s.pcrPid)
      return refuse(AvcField::PcrPid, "Invalid input PCR pid", "The value of PCR pid fixed by channel №" + n + " in Audio pid");
    if (o.pcrPid == s.pcrPid)
      return refuse(AvcField::PcrPid, "Invalid input PCR pid", "The value of PCR pid fixed by channel №" + n + " in PCR pid");
  }

  // Reached only when every check has passed, so each typed field in s holds its parsed value.
  AvcCheck ok;
  ok.ok = true;
  ok.settings = s;
  return ok;
}

// An empty text passes, so the operator can clear the edit while typing. For example, "9000" or
// "12a" gets the bound message, while "8191" passes.
std::optional<std::pair<std::string, std::string>> typingCheck(AvcField f, const std::string& text, UiLanguage l) {
  if (text.empty()) return std::nullopt;
  const auto v = parseUnsigned(text);
  if (v && *v <= kMaxId) return std::nullopt;
  return idBoundMessage(f, text, l);
}

// For example, "-5" keeps "5" and "81925" keeps "8192". An empty text comes back unchanged.
std::string typingRemainder(const std::string& text) {
  if (text.empty()) return text;
  if (text[0] == '-') return text.substr(1);
  return text.substr(0, text.size() - 1);
}

}  // namespace orv::setbench
