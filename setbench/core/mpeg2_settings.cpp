/*
 * Converts one channel's 156-byte record to the window's values and back, checks the PID edits as
 * they are typed, validates "Apply", fills in recommended values and builds the 0x23 payload.
 * formFromRecord reads bytes at the mpeg2_field offsets. validateMpeg2Channel works on a copy of
 * the selected record in stages. It stores the buttons and up-downs first, then checks the bit
 * rates, collecting every correction before it returns. It then checks the program number and the
 * PIDs against the other editable records and stops at the first conflict. Only a record that
 * passes every stage comes back with `go` set. settingsPayload puts every record after a 10-byte
 * header.
 */
#include "setbench/core/mpeg2_settings.h"

#include <algorithm>
#include <map>

#include "setbench/core/identify.h"

namespace orv::setbench {
namespace {

namespace f = mpeg2_field;

// Accepts only one to five decimal digits, with no sign or spaces, so "", "-5" and "123456" give
// none. Five digits keep v at or below 99999, so it cannot overflow. For example, "08191" gives
// 8191.
std::optional<int> unsignedValue(const std::string& text) {
  if (text.empty() || text.size() > kEditMaxLength) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A stored byte above the group's highest index gives none, so the window selects no radio button.
// For example, a noise filter byte of 3 against a highest index of 2.
std::optional<int> choice(std::uint8_t stored, int highest) {
  if (stored > highest) return std::nullopt;
  return stored;
}

// Little-endian 16-bit access to the record's slot bytes. putU16 keeps only the low 16 bits of v
// because of the cast.
int u16(const ChannelRecord& r, std::size_t at) { return readLe16(r.slot, at); }
void putU16(ChannelRecord& r, std::size_t at, int v) { writeLe16(r.slot, at, static_cast<std::uint16_t>(v)); }

// The name used inside the range message. Edits other than the program number and the PIDs get an
// empty name.
const char* pidName(Mpeg2Edit e) {
  switch (e) {
    case Mpeg2Edit::ProgramNumber: return "program num";
    case Mpeg2Edit::ProgramPid: return "program pid";
    case Mpeg2Edit::VideoPid: return "video pid";
    case Mpeg2Edit::AudioPid: return "audio pid";
    case Mpeg2Edit::PcrPid: return "pcr pid";
    default: return "";
  }
}

// English when the language is English, Russian otherwise. The returned message focuses the edit
// that failed.
Mpeg2Message rangeMessage(Mpeg2Edit e, const std::string& text, UiLanguage l) {
  const std::string name = pidName(e);
  if (l == UiLanguage::English)
    return {"Invalid input " + name,
            "Input value- " + text + " incorrect.The value of " + name +
                " \n my be unsigned integer and leter or equal to 8191(1FFFh)",
            e};
  return {"Ошибка ввода ''" + name + "''",
          "Вводимое значение- " + text + " ошибочно.Значение ''" + name +
              "'' \n должно быть беззнаковым целым и меньше или равно 8191(1FFFh)",
          e};
}

// Empty text passes, so the user can clear an edit while typing. Any other text must be a number
// up to kMaxPid.
bool passesTyping(const std::string& text) {
  if (text.empty()) return true;
  auto v = unsignedValue(text);
  return v && *v <= kMaxPid;
}

// The texts of the bit-rate checks.
struct RateTexts {
  // Every text is English when l is English and Russian otherwise. head() puts the rejected text
  // in front of each one.
  UiLanguage l;
  std::string head(const std::string& t) const {
    return l == UiLanguage::English ? "Input value- " + t + " incorrect." : "Вводимое значение- " + t + " ошибочно.";
  }
  std::string caption() const { return l == UiLanguage::English ? "Invalid input bitrate" : "Ошибка ввода ''bitrate''"; }
  std::string notUnsigned(const std::string& t) const {
    return head(t) + (l == UiLanguage::English ? "The value mast be unsigned integer"
                                               : "Значение  должно быть беззнаковым целым ");
  }
  std::string transportAbove(const std::string& t, int limit) const {
    return head(t) + (l == UiLanguage::English
                          ? "The value of transport bit rate \n mast be unsigned integer and less or equal to " +
                                std::to_string(limit) + " kbits"
                          : "Значение транспортного битрейта \n должно быть беззнаковым целым и меньше или равно " +
                                std::to_string(limit) + " кбит");
  }
  std::string transportBelow(const std::string& t) const {
    return head(t) + (l == UiLanguage::English ? "The value of transport bit rate \ncan't be less then 4500 kb/s"
                                               : "Значение транспортного битрейта \nне может быть меньше 4500 кб/с");
  }
  std::string fieldAbove(const std::string& field, const std::string& t, int bound) const {
    return head(t) + (l == UiLanguage::English
                          ? "The value of field ''" + field + "'' \n mast be  less to " + std::to_string(bound) + " kbits"
                          : "Значение поля ''" + field + "'' \n должно быть меньше " + std::to_string(bound) + " кбит");
  }
  std::string fieldBelow(const std::string& field, const std::string& t, int bound) const {
    return head(t) + (l == UiLanguage::English
                          ? "The value of field ''" + field + "'' \ncan't be less then " + std::to_string(bound) + " kb/s"
                          : "Значение поля ''" + field + "'' \nне может быть меньше " + std::to_string(bound) + " кб/с");
  }
};

// These two texts have no Russian form and are shown as they are in both languages.
const std::string kNotUnsigned = "The data mast be unsigned integer ";
const std::string kInvalidData = "Invalid input data";

}  // namespace

// The length check keeps every offset up to kSubsampling (155) inside the record.
bool mpeg2Editable(const ChannelRecord& r) { return r.editable && r.length >= f::kRecordLength; }

// A converter counts only when its description was read and holds at least one record, and every
// record is editable. The emptiness test is needed because all_of is true for an empty range.
bool carriesMpeg2Encoder(const Identification& id) {
  if (id.type.family == Family::Mpeg2Encoder) return true;
  if (id.type.family != Family::Converter || !id.descriptionRead || id.description.records.empty()) return false;
  return std::all_of(id.description.records.begin(), id.description.records.end(), mpeg2Editable);
}

// A nonzero pFrame gives 15000. Zero gives 25000.
int transportLimit(int pFrame) { return pFrame != 0 ? 15000 : 25000; }

// The up-downs show the nearest in-range value: a frames byte of 0 shows 1, and an AQ depth of 200
// shows 128. maximum and cbrAverage both come from kVideo, the one field that holds either rate.
Mpeg2Form formFromRecord(const ChannelRecord& r) {
  Mpeg2Form m;
  m.audioRate = choice(r.slot[f::kAudioRate], 1);
  m.noiseFilter = choice(r.slot[f::kNoiseFilter], 2);
  m.noiseLine = choice(r.slot[f::kNoiseLine], 1);
  m.scan = choice(r.slot[f::kScan], 1);
  m.quantizer = choice(r.slot[f::kQuantizer], 1);
  m.subsampling = choice(r.slot[f::kSubsampling], 3);
  m.cbr = r.slot[f::kRateControl] != 0;
  m.pFrame = std::clamp<int>(r.slot[f::kPFrame], 0, 3);
  m.frames = std::clamp<int>(r.slot[f::kFrames], 1, 19);
  m.aqDepth = std::clamp<int>(r.slot[f::kAqDepth], 0, 128);
  m.transport = std::to_string(u16(r, f::kTransport));
  m.average = std::to_string(u16(r, f::kAverage));
  m.maximum = std::to_string(u16(r, f::kVideo));
  m.cbrAverage = m.maximum;
  m.programNumber = std::to_string(u16(r, f::kProgramNumber));
  m.programPid = std::to_string(u16(r, f::kProgramPid));
  m.videoPid = std::to_string(u16(r, f::kVideoPid));
  m.audioPid = std::to_string(u16(r, f::kAudioPid));
  m.pcrPid = std::to_string(u16(r, f::kPcrPid));
  return m;
}

// kept starts as the typed text. When the text fails, characters are removed until what is left
// passes. For example, "99999" becomes "9999" (still above 8191) and then "999". "-12" loses its
// '-' and becomes "12". The guard limits the loop to text.size()+1 removals.
TypingCheck typingCheck(Mpeg2Edit edit, const std::string& text, UiLanguage language) {
  TypingCheck c;
  c.kept = text;
  if (passesTyping(text)) return c;
  c.refused = true;
  c.message = rangeMessage(edit, text, language);
  // The edit loses one character per check, as each removal is a change that is checked again.
  for (std::size_t guard = 0; !passesTyping(c.kept) && guard <= text.size(); ++guard) {
    if (!c.kept.empty() && c.kept[0] == '-') c.kept.erase(0, 1);
    else if (!c.kept.empty()) c.kept.pop_back();
  }
  return c;
}

// channel is a 0-based index. An index out of range, or a record that is not editable, gives one
// message and no `go`.
Mpeg2Check validateMpeg2Channel(const Mpeg2Form& form, const std::vector<ChannelRecord>& records, int channel,
                                UiLanguage language) {
  Mpeg2Check out;
  out.corrected = form;
  if (channel < 0 || static_cast<std::size_t>(channel) >= records.size() || !mpeg2Editable(records[static_cast<std::size_t>(channel)])) {
    out.messages.push_back({kInvalidData, "The record of this channel holds no MPEG-2 encoder settings", Mpeg2Edit::None});
    return out;
  }
  // A copy of the record. The caller's records stay untouched, and the copy reaches out.record
  // only when every check has passed.
  ChannelRecord r = records[static_cast<std::size_t>(channel)];
  // Adds the message and returns `out` as it stands, with go false.
  auto stop = [&](Mpeg2Message m) {
    out.messages.push_back(std::move(m));
    return out;
  };

  // 1. Buttons and up-downs.
  auto store = [&](std::size_t at, const std::optional<int>& v) {
    if (v) r.slot[at] = static_cast<std::uint8_t>(*v);
  };
  store(f::kAudioRate, form.audioRate);
  store(f::kNoiseFilter, form.noiseFilter);
  store(f::kNoiseLine, form.noiseLine);
  store(f::kScan, form.scan);
  store(f::kQuantizer, form.quantizer);
  store(f::kSubsampling, form.subsampling);
  r.slot[f::kRateControl] = form.cbr ? 1 : 0;
  // The up-down values are clamped again because the form may hold values outside their range.
  r.slot[f::kPFrame] = static_cast<std::uint8_t>(std::clamp(form.pFrame, 0, 3));
  r.slot[f::kFrames] = static_cast<std::uint8_t>(std::clamp(form.frames, 1, 19));
  r.slot[f::kAqDepth] = static_cast<std::uint8_t>(std::clamp(form.aqDepth, 0, 128));

  // 2. Bit rates: corrections are written back and stop the apply after all checks ran.
  const RateTexts t{language};
  struct Rate { const std::string* text; Mpeg2Edit edit; };
  // CBR checks the transport and constant rates. VBR checks the transport, maximum and average
  // rates. The first text that is not an unsigned number stops the apply.
  const std::vector<Rate> rates = form.cbr
      ? std::vector<Rate>{{&form.transport, Mpeg2Edit::Transport}, {&form.cbrAverage, Mpeg2Edit::CbrAverage}}
      : std::vector<Rate>{{&form.transport, Mpeg2Edit::Transport}, {&form.maximum, Mpeg2Edit::Maximum},
                          {&form.average, Mpeg2Edit::Average}};
  for (const Rate& rate : rates)
    if (!unsignedValue(*rate.text)) return stop({t.caption(), t.notUnsigned(*rate.text), rate.edit});
  bool correctedAny = false;
  // Records the message, writes the bound into out.corrected's text and returns the bound. Later
  // checks therefore compare against the corrected value.
  auto correct = [&](std::string& text, int value, std::string message, Mpeg2Edit edit) {
    out.messages.push_back({t.caption(), std::move(message), edit});
    text = std::to_string(value);
    correctedAny = true;
    return value;
  };
  // The limit uses the P-frame value just stored from the form, not the record's previous byte.
  const int limit = transportLimit(r.slot[f::kPFrame]);
  int transport = *unsignedValue(form.transport);
  // Example with pFrame 2: transport "20000" becomes 15000. Maximum "15000" is above 14300 and
  // becomes 14300. Average "14000" is above 13300 and becomes 13300. That gives three messages and
  // no `go`.
  if (transport > limit)
    transport = correct(out.corrected.transport, limit, t.transportAbove(form.transport, limit), Mpeg2Edit::Transport);
  else if (transport < kMinTransport)
    transport = correct(out.corrected.transport, kMinTransport, t.transportBelow(form.transport), Mpeg2Edit::Transport);
  // In VBR the rates chain: the video rate must lie between 3800 and transport-700, and the
  // average between 100 and video-1000.
  int video = 0, average = 0;
  if (!form.cbr) {
    video = *unsignedValue(form.maximum);
    if (video > transport - kTransportHeadroom)
      video = correct(out.corrected.maximum, transport - kTransportHeadroom,
                      t.fieldAbove("Maximum", form.maximum, transport - kTransportHeadroom), Mpeg2Edit::Maximum);
    else if (video < kMinVideo)
      video = correct(out.corrected.maximum, kMinVideo, t.fieldBelow("Maximum", form.maximum, kMinVideo), Mpeg2Edit::Maximum);
    average = *unsignedValue(form.average);
    if (average > video - kAverageHeadroom)
      average = correct(out.corrected.average, video - kAverageHeadroom,
                        t.fieldAbove("Average", form.average, video - kAverageHeadroom), Mpeg2Edit::Average);
    else if (average < kMinAverage)
      average = correct(out.corrected.average, kMinAverage, t.fieldBelow("Average", form.average, kMinAverage),
                        Mpeg2Edit::Average);
  } else {
    // In CBR the constant rate has the same bounds as the VBR maximum and is stored in kVideo.
    // kAverage keeps its byte.
    video = *unsignedValue(form.cbrAverage);
    if (video > transport - kTransportHeadroom)
      video = correct(out.corrected.cbrAverage, transport - kTransportHeadroom,
                      t.fieldAbove("Average", form.cbrAverage, transport - kTransportHeadroom), Mpeg2Edit::CbrAverage);
    else if (video < kMinVideo)
      video = correct(out.corrected.cbrAverage, kMinVideo, t.fieldBelow("Average", form.cbrAverage, kMinVideo),
                      Mpeg2Edit::CbrAverage);
  }
  // Returns every correction message together, after all the rate checks have run.
  if (correctedAny) return out;
  // These writes go only to the copy, so a later PID refusal discards them along with it.
  if (!form.cbr) putU16(r, f::kAverage, average);
  putU16(r, f::kVideo, video);
  putU16(r, f::kTransport, transport);

  // 3-7. Program number and PIDs, against the other channels' records.
  struct Other { int channel; int programNumber, programPid, video, audio, pcr; };
  // The other editable records, with their 1-based channel numbers for the messages.
  std::vector<Other> others;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (static_cast<int>(i) == channel || !mpeg2Editable(records[i])) continue;
    const ChannelRecord& o = records[i];
    others.push_back({static_cast<int>(i) + 1, u16(o, f::kProgramNumber), u16(o, f::kProgramPid), u16(o, f::kVideoPid),
                      u16(o, f::kAudioPid), u16(o, f::kPcrPid)});
  }
  // A value the typing check would refuse (above 8191, from the module or pasted) is refused here too.
  auto number = [&](const std::string& text, Mpeg2Edit edit, const std::string& caption) -> std::optional<Mpeg2Message> {
    // Refuses text that is not a number, including empty text, and values above 8191.
    if (!unsignedValue(text)) return Mpeg2Message{caption, kNotUnsigned, edit};
    if (*unsignedValue(text) > kMaxPid) return rangeMessage(edit, text, language);
    return std::nullopt;
  };
  // Builds the conflict text, naming the other channel and the field that already holds the value.
  auto fixed = [](const std::string& what, int ch, const std::string& where) {
    return "The value of " + what + " fixed by channel №" + std::to_string(ch) + where;
  };

  // The program number is compared only with the other channels' program numbers. The program PID
  // is compared only with their program PIDs.
  if (auto m = number(form.programNumber, Mpeg2Edit::ProgramNumber, kInvalidData)) return stop(*m);
  const int programNumber = *unsignedValue(form.programNumber);
  for (const Other& o : others)
    if (o.programNumber == programNumber)
      return stop({"Invalid input program number", "The value of number fixed by channel №" + std::to_string(o.channel),
                   Mpeg2Edit::ProgramNumber});

  if (auto m = number(form.programPid, Mpeg2Edit::ProgramPid, kInvalidData)) return stop(*m);
  const int programPid = *unsignedValue(form.programPid);
  for (const Other& o : others)
    if (o.programPid == programPid)
      return stop({"Invalid input program pid", "The value of pid fixed by channel №" + std::to_string(o.channel),
                   Mpeg2Edit::ProgramPid});

  // The PIDs are parsed up front so they can be compared within the channel before each one's
  // number check. same() is false when either side failed to parse, so an invalid text reaches
  // number() instead.
  const auto videoPid = unsignedValue(form.videoPid);
  const auto audioPid = unsignedValue(form.audioPid);
  const auto pcrPid = unsignedValue(form.pcrPid);
  auto same = [](const std::optional<int>& a, const std::optional<int>& b) { return a && b && *a == *b; };

  const std::string videoCaption = "Invalid input Video pid";
  if (same(videoPid, audioPid))
    return stop({videoCaption, "Video pid is equal whit the audio pid /n   in this channel", Mpeg2Edit::VideoPid});
  if (same(videoPid, pcrPid))
    return stop({videoCaption, "Video pid is equal whit the pcr pid /n   in this channel", Mpeg2Edit::VideoPid});
  if (auto m = number(form.videoPid, Mpeg2Edit::VideoPid, kInvalidData)) return stop(*m);
  // videoPid holds a value here, because number() accepted its text. Each PID is compared in turn
  // with the other channels' video, audio and PCR PIDs.
  for (const Other& o : others)
    if (o.video == *videoPid) return stop({videoCaption, fixed("Video pid", o.channel, " in Video pid"), Mpeg2Edit::VideoPid});
  for (const Other& o : others)
    if (o.audio == *videoPid) return stop({videoCaption, fixed(" Video pid", o.channel, " in Audio pid"), Mpeg2Edit::VideoPid});
  for (const Other& o : others)
    if (o.pcr == *videoPid) return stop({videoCaption, fixed(" Video pid", o.channel, " in PCR pid"), Mpeg2Edit::VideoPid});

  const std::string audioCaption = "Invalid input Audio pid";
  if (same(audioPid, videoPid))
    return stop({audioCaption, "Audio pid is equal whit the video pid /n   in this channel", Mpeg2Edit::AudioPid});
  if (same(audioPid, pcrPid))
    return stop({audioCaption, "Audio pid is equal whit the pcr pid /n   in this channel", Mpeg2Edit::AudioPid});
  if (auto m = number(form.audioPid, Mpeg2Edit::AudioPid, kInvalidData)) return stop(*m);
  for (const Other& o : others)
    if (o.video == *audioPid) return stop({audioCaption, fixed("Audio pid", o.channel, " in Video pid"), Mpeg2Edit::AudioPid});
  for (const Other& o : others)
    if (o.audio == *audioPid) return stop({audioCaption, fixed("Audio pid", o.channel, " in Audio pid"), Mpeg2Edit::AudioPid});
  for (const Other& o : others)
    if (o.pcr == *audioPid) return stop({audioCaption, fixed(" Video pid", o.channel, " in PCR pid"), Mpeg2Edit::AudioPid});

  const std::string pcrCaption = "Invalid input PCR pid";
  if (same(pcrPid, videoPid))
    return stop({pcrCaption, "PCR pid is equal whit the video pid /n   in this channel", Mpeg2Edit::PcrPid});
  if (same(pcrPid, audioPid))
    return stop({pcrCaption, "PCR pid is equal wiht the audio pid /n   in this channel", Mpeg2Edit::PcrPid});
  if (auto m = number(form.pcrPid, Mpeg2Edit::PcrPid, kInvalidData)) return stop(*m);
  for (const Other& o : others)
    if (o.video == *pcrPid) return stop({pcrCaption, fixed("PCR pid", o.channel, " in Video pid"), Mpeg2Edit::PcrPid});
  for (const Other& o : others)
    if (o.audio == *pcrPid) return stop({pcrCaption, fixed("PCR pid", o.channel, " in Audio pid"), Mpeg2Edit::PcrPid});
  for (const Other& o : others)
    if (o.pcr == *pcrPid) return stop({pcrCaption, fixed("PCR pid", o.channel, " in PCR pid"), Mpeg2Edit::PcrPid});

  // Reached only when every check passed. The caller gets the complete record through out.record.
  putU16(r, f::kProgramNumber, programNumber);
  putU16(r, f::kProgramPid, programPid);
  putU16(r, f::kVideoPid, *videoPid);
  putU16(r, f::kAudioPid, *audioPid);
  putU16(r, f::kPcrPid, *pcrPid);
  out.go = true;
  out.record = r;
  return out;
}

// Does nothing to a record that is too short. Example for c=1 in slot 3: program number
// 1+24+2040=2065, program PID 1025, video 4112, audio 4113, PCR 272. The rates 6220/5220 leave the
// 700 headroom in CBR mode (byte 1).
void setRecommended(ChannelRecord& r, int c, std::uint8_t slot) {
  if (!mpeg2Editable(r)) return;
  r.slot[f::kAudioRate] = 0;
  r.slot[f::kNoiseFilter] = 0;
  r.slot[f::kNoiseLine] = 0;
  r.slot[f::kRateControl] = 1;
  r.slot[f::kScan] = 0;
  r.slot[f::kQuantizer] = 0;
  r.slot[f::kSubsampling] = 0;
  r.slot[f::kPFrame] = 2;
  r.slot[f::kFrames] = 9;
  r.slot[f::kAqDepth] = 32;
  putU16(r, f::kAverage, 5000);
  putU16(r, f::kVideo, 5220);
  putU16(r, f::kTransport, 6220);
  putU16(r, f::kProgramNumber, c + 8 * slot + 2040);
  putU16(r, f::kProgramPid, c + 1024);
  putU16(r, f::kVideoPid, 16 * c + 4096);
  putU16(r, f::kAudioPid, 16 * c + 4097);
  putU16(r, f::kPcrPid, 16 * c + 256);
}

// The record count must equal channels clamped to 1..6, so 0 channels expects one record and 8
// expects six. The header holds 10 at byte 0, the description header's bytes 3-4 at byte 2, and
// zeros in bytes 4-9. The first record that recordForWrite refuses stops the build with its
// problem text. why may be null.
std::optional<Bytes> settingsPayload(const ModuleDescription& d, const std::vector<ChannelRecord>& records, int channels,
                                     std::string* why) {
  auto refuse = [&](std::string text) -> std::optional<Bytes> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  if (!d.valid) return refuse("no module description");
  if (records.size() != static_cast<std::size_t>(std::clamp(channels, 1, 6)))
    return refuse("the description holds " + std::to_string(records.size()) + " records for " +
                  std::to_string(std::clamp(channels, 1, 6)) + " channels");
  Bytes p(10, 0);
  writeLe16(p, 0, 10);
  writeLe16(p, 2, readLe16(d.header, 3));
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto bytes = recordForWrite(records[i]);
    if (!bytes) return refuse("channel " + std::to_string(i + 1) + ": " + records[i].problem);
    p.insert(p.end(), bytes->begin(), bytes->end());
  }
  return p;
}

// The language argument is ignored.
std::string mpeg2Caption(const std::string& english, UiLanguage) {
  // The form's captions exist in one language: both interface languages show them as they are.
  return english;
}

}  // namespace orv::setbench
