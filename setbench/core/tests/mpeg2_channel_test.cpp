// MPEG-2 encoder records and the input settings of converter channels: the rules in-process, and
// the write (link command 0x23) against chassis-sim, whose kept records are the oracle: what it
// stores is read back byte for byte, and after a failure it holds the old or the new records.
#include <gtest/gtest.h>

#include <cmath>

#include "setbench/core/channel_inputs.h"
#include "setbench/core/channel_records.h"
#include "setbench/core/mpeg2_settings.h"
#include "setbench/core/sound_level.h"
#include "sim/chassis/encoder_records.h"
#include "sim_fixture.h"

namespace orv::setbench::test {
namespace {

namespace mf = mpeg2_field;

// Records as a two-channel MPEG-2 module of slot 3 serves them.
std::vector<ChannelRecord> mpeg2Records(int channels = 2, std::uint8_t slot = 3) {
  Bytes p(11, 0);
  p[0] = slot;
  writeLe16(p, 1, 10);
  writeLe16(p, 3, sim::ChannelRecordStore::kHeaderTag);
  for (int c = 0; c < channels; ++c) {
    Bytes r = sim::ChannelRecordStore::mpeg2Record(c, slot, 1);
    p.insert(p.end(), r.begin(), r.end());
  }
  return parseDescription(p, channels).records;
}

// Starts from channel 1's stored form so that every field not named here keeps a valid value, then
// switches to VBR with the given P-frame setting. The bit rates stay text so that non-numeric
// input can be tried too.
Mpeg2Form vbrForm(const std::string& transport, const std::string& maximum, const std::string& average, int pFrame) {
  Mpeg2Form f = formFromRecord(mpeg2Records()[0]);
  f.cbr = false;
  f.pFrame = pFrame;
  f.transport = transport;
  f.maximum = maximum;
  f.average = average;
  return f;
}

// Collects only the message texts, in order, so that one EXPECT_EQ can compare a case's whole list
// of messages.
std::vector<std::string> texts(const Mpeg2Check& c) {
  std::vector<std::string> t;
  for (const auto& m : c.messages) t.push_back(m.text);
  return t;
}

// ---- sound level ----

TEST(SoundLevel, FormulaAnchors) {
  // The table has 59 positions, 0 to 58. Position 0 is -12 dB, kZeroDbPosition (21) is 0 dB,
  // position 22 is 0.5 dB and position 58 is 18.5 dB.
  const auto& t = soundLevelTable();
  ASSERT_EQ(t.size(), 59u);
  EXPECT_DOUBLE_EQ(t[0], -12.0);
  EXPECT_DOUBLE_EQ(t[kZeroDbPosition], 0.0);
  EXPECT_DOUBLE_EQ(t[22], 0.5);
  EXPECT_DOUBLE_EQ(t[58], 18.5);
  // -12 dB encodes as the signed code -23. Its unsigned form, 0xFFFFFFE9, is what the setters
  // later write into the record's sound bytes.
  EXPECT_EQ(soundCodeForLevel(-12.0), -23);
  EXPECT_EQ(static_cast<std::uint32_t>(soundCodeForLevel(-12.0)), 0xFFFFFFE9u);
  EXPECT_EQ(soundCodeForLevel(0.0), 0);
  // Code 0 is 0 dB: the slider's position 21, exactly.
  EXPECT_EQ(soundPositionForCode(0).position, kZeroDbPosition);
  EXPECT_TRUE(soundPositionForCode(0).exact);
  EXPECT_EQ(soundLevelText(0), "0.0");
  EXPECT_EQ(soundLevelText(-23), "-12.0");
}

// Round trip for every position: the level encodes to a code, and that code decodes back to the
// same position, flagged exact. The level decoded from the code may differ from the table entry by
// at most 0.25 dB.
TEST(SoundLevel, EveryTablePositionComesBackFromItsCode) {
  const auto& t = soundLevelTable();
  for (int p = 0; p < kSoundPositions; ++p) {
    const std::int32_t code = soundCodeForLevel(t[static_cast<std::size_t>(p)]);
    const SoundPosition back = soundPositionForCode(code);
    EXPECT_EQ(back.position, p) << t[static_cast<std::size_t>(p)] << " dB, code " << code;
    EXPECT_TRUE(back.exact) << p;
    EXPECT_LE(std::fabs(*soundLevelForCode(code) - t[static_cast<std::size_t>(p)]), 0.25) << p;
  }
}

TEST(SoundLevel, CodesBetweenEntriesShowTheNearestAndTheirOwnLevel) {
  // -1 stands for -0.30 dB: no entry within 0.25 dB; the nearest (0.0) is shown, the edit says -0.3.
  EXPECT_NEAR(*soundLevelForCode(-1), -0.30, 0.005);
  EXPECT_EQ(soundPositionForCode(-1).position, kZeroDbPosition);
  EXPECT_FALSE(soundPositionForCode(-1).exact);
  EXPECT_EQ(soundLevelText(-1), "-0.3");
  // Far below the formula's range: no level, the first position, the code in brackets.
  EXPECT_FALSE(soundLevelForCode(-40));
  EXPECT_EQ(soundPositionForCode(-40).position, 0);
  EXPECT_EQ(soundLevelText(-40), "(-40)");
  // Far above: the last position.
  EXPECT_EQ(soundPositionForCode(400).position, 58);
  EXPECT_FALSE(soundPositionForCode(400).exact);
}

// ---- channel inputs ----

TEST(ChannelInputs, EditsChangeOnlyTheirBits) {
  // This is channel 1 of the slot-3 module. `before` is a copy of its bytes, used at the end to
  // prove that no setter touched anything outside its own bytes.
  ChannelRecord r = mpeg2Records()[0];
  const auto before = r.slot;
  // Setters report whether the record changed. Setting stereo pair 1 a second time returns false,
  // and pair 2 is refused outright.
  EXPECT_TRUE(setSdiStereoPair(r, 1));
  EXPECT_EQ(r.slot[72], before[72] | 0x10);  // stereo pair 2: bit 4 only
  EXPECT_FALSE(setSdiStereoPair(r, 1));
  EXPECT_FALSE(setSdiStereoPair(r, 2));
  // Audio group 3 fills bits 2 and 3 of byte 72 (0x0C). Group 4 is refused.
  EXPECT_TRUE(setAudioGroup(r, 3));
  EXPECT_EQ(r.slot[72] & 0x0C, 0x0C);
  EXPECT_FALSE(setAudioGroup(r, 4));
  EXPECT_TRUE(setSdiInput(r, true));
  EXPECT_TRUE(setDigitalAudio(r, true));
  EXPECT_TRUE(setTestSignal(r, true));
  // After the stereo pair, the group, SDI input, digital audio and test signal are all set, byte
  // 72 holds exactly the union of their bits.
  EXPECT_EQ(r.slot[72], 0x10 | 0x0C | 0x01 | 0x02 | 0x20);
  // SECAM writes 1 into byte 53, and from then on readChannelInputs reports S-Video as disabled.
  // setSVideo(false) writes 0 into byte 54, the byte that selects HDMI or SDI in the next test.
  EXPECT_TRUE(setSecam(r, true));
  EXPECT_EQ(r.slot[53], 1);
  EXPECT_FALSE(readChannelInputs(r).sVideoEnabled);  // SECAM disables S-Video
  EXPECT_TRUE(setSVideo(r, false));
  EXPECT_EQ(r.slot[54], 0);
  // Position 0 (-12 dB) writes the code 0xFFFFFFE9 little-endian into both four-byte copies, bytes
  // 45–48 and 49–52. Position 59 is past the 59-entry table and is refused.
  EXPECT_TRUE(setSoundPosition(r, 0));
  EXPECT_EQ(Bytes(r.slot.begin() + 45, r.slot.begin() + 53), (Bytes{0xE9, 0xFF, 0xFF, 0xFF, 0xE9, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(setSoundPosition(r, 59));
  // Bytes 45 to 54 and byte 72 are the only ones the setters above may change. Every other byte
  // must equal its copy in `before`.
  for (std::size_t i = 0; i < kRecordSlot; ++i)
    if (i < 45 || (i > 54 && i != 72)) {
      EXPECT_EQ(r.slot[i], before[i]) << i;
    }
}

TEST(ChannelInputs, ShowingAChannel) {
  ChannelRecord r = mpeg2Records()[0];
  // HDMI channel: its group, no sound level.
  r.slot[54] = 2;
  r.slot[53] = 1;
  r.slot[72] = 0x08 | 0x20;
  auto v = readChannelInputs(r);
  EXPECT_EQ(v.kind, InputKind::Hdmi);
  EXPECT_FALSE(v.showSound);
  EXPECT_TRUE(v.hdmi576p);
  EXPECT_EQ(v.hdmiStereoPair, 2);
  EXPECT_TRUE(v.testSignal);
  // SDI with digital audio, and the unit map forcing the analog input.
  r.slot[54] = 0;
  // Byte 54 set to 0 selects SDI. 0x01 and 0x02 carry the SDI-input and digital-audio flags, and
  // 0x04 is audio group 1 in the same two bits that hold the HDMI pair.
  r.slot[72] = 0x01 | 0x02 | 0x04;
  v = readChannelInputs(r);
  EXPECT_EQ(v.kind, InputKind::Sdi);
  EXPECT_TRUE(v.digitalAudio);
  EXPECT_EQ(v.audioGroup, 1);
  // The forced input overrides the kind that byte 54 selects, but only in the returned view.
  EXPECT_EQ(readChannelInputs(r, ForcedInput::Analog).kind, InputKind::Analog);
  EXPECT_EQ(r.slot[72] & 1, 1);  // forcing the view leaves the record alone
  // A record too short for byte 72 is not edited.
  ChannelRecord s = r;
  // A 72-byte record ends just before byte 72. Both the byte-72 setter and the sound setter refuse
  // it, even though the sound copies lie below byte 72.
  s.length = 72;
  EXPECT_FALSE(setTestSignal(s, true));
  EXPECT_FALSE(setSoundPosition(s, 3));
}

// ---- MPEG-2 rules ----

TEST(Mpeg2Typing, RefusedTextsLoseCharactersUntilTheyPass) {
  // Each case gives the typed text, whether the program-number check refuses it, and what stays in
  // the box. "99999" drops digits until 999 fits under 8191, "-5" loses its sign, and empty text
  // passes.
  struct Case { std::string text; bool refused; std::string kept; };
  const Case cases[] = {{"8192", true, "819"}, {"8191", false, "8191"}, {"", false, ""}, {"-5", true, "5"},
                        {"12a", true, "12"},   {"99999", true, "999"},  {"0", false, "0"}};
  for (const Case& c : cases) {
    auto t = typingCheck(Mpeg2Edit::ProgramNumber, c.text, UiLanguage::English);
    EXPECT_EQ(t.refused, c.refused) << c.text;
    EXPECT_EQ(t.kept, c.kept) << c.text;
  }
  // A refusal also carries a caption and a text in the UI language. The text repeats the typed
  // value and the 8191 limit.
  auto t = typingCheck(Mpeg2Edit::ProgramNumber, "8192", UiLanguage::English);
  EXPECT_EQ(t.message.caption, "Invalid input program num");
  EXPECT_EQ(t.message.text,
            "Input value- 8192 incorrect.The value of program num \n my be unsigned integer and leter or equal to 8191(1FFFh)");
  // The same check for the PCR PID in Russian. Each edit puts its own field name into the text.
  auto ru = typingCheck(Mpeg2Edit::PcrPid, "9000", UiLanguage::Russian);
  EXPECT_EQ(ru.message.caption, "Ошибка ввода ''pcr pid''");
  EXPECT_EQ(ru.message.text,
            "Вводимое значение- 9000 ошибочно.Значение ''pcr pid'' \n должно быть беззнаковым целым и меньше или равно "
            "8191(1FFFh)");
}

TEST(Mpeg2Validate, BitRateCorrectionsStopTheApply) {
  struct Case {
    const char* name;
    Mpeg2Form form;
    std::vector<std::string> messages;
    std::string transport, maximum, average, cbrAverage;
  };
  // The CBR cases keep channel 1's stored transport, which the expectations show as 6220. Only the
  // CBR average is changed, and in the second case the transport as well.
  Mpeg2Form cbrLow = formFromRecord(mpeg2Records()[0]);
  cbrLow.cbrAverage = "3000";
  Mpeg2Form cbrHigh = formFromRecord(mpeg2Records()[0]);
  cbrHigh.transport = "6000";
  cbrHigh.cbrAverage = "5600";
  // The limits run as a chain. Transport is 4500 to 15000 with P frames. Maximum is at least 3800
  // and at most transport − 700. Average is at least 100 and at most maximum − 1000. CBR average
  // is 3800 to transport − 700. Example: transport 6500 caps maximum at 5800, which then caps
  // average at 4800.
  const Case cases[] = {
      {"transport above the P-frame limit", vbrForm("20000", "9000", "5000", 1),
       {"Input value- 20000 incorrect.The value of transport bit rate \n mast be unsigned integer and less or equal to 15000 kbits"},
       "15000", "9000", "5000", ""},
      {"cascade", vbrForm("6500", "6000", "5000", 2),
       {"Input value- 6000 incorrect.The value of field ''Maximum'' \n mast be  less to 5800 kbits",
        "Input value- 5000 incorrect.The value of field ''Average'' \n mast be  less to 4800 kbits"},
       "6500", "5800", "4800", ""},
      {"transport below 4500", vbrForm("4000", "3800", "100", 2),
       {"Input value- 4000 incorrect.The value of transport bit rate \ncan't be less then 4500 kb/s"}, "4500", "3800", "100", ""},
      {"maximum below 3800", vbrForm("6000", "3000", "3000", 2),
       {"Input value- 3000 incorrect.The value of field ''Maximum'' \ncan't be less then 3800 kb/s",
        "Input value- 3000 incorrect.The value of field ''Average'' \n mast be  less to 2800 kbits"},
       "6000", "3800", "2800", ""},
      {"average below 100", vbrForm("6000", "5000", "50", 2),
       {"Input value- 50 incorrect.The value of field ''Average'' \ncan't be less then 100 kb/s"}, "6000", "5000", "100", ""},
      {"CBR below 3800", cbrLow,
       {"Input value- 3000 incorrect.The value of field ''Average'' \ncan't be less then 3800 kb/s"}, "6220", "", "", "3800"},
      {"CBR above transport - 700", cbrHigh,
       {"Input value- 5600 incorrect.The value of field ''Average'' \n mast be  less to 5300 kbits"}, "6000", "", "", "5300"},
  };
  const auto records = mpeg2Records();
  // An empty expected string in a case means that corrected field is not checked. In "maximum
  // below 3800" the average limit is taken from the raised maximum: 3800 − 1000 = 2800.
  for (const Case& c : cases) {
    auto v = validateMpeg2Channel(c.form, records, 0, UiLanguage::English);
    EXPECT_FALSE(v.go) << c.name;
    EXPECT_EQ(texts(v), c.messages) << c.name;
    for (const auto& m : v.messages) EXPECT_EQ(m.caption, "Invalid input bitrate") << c.name;
    EXPECT_EQ(v.corrected.transport, c.transport) << c.name;
    if (!c.maximum.empty()) {
      EXPECT_EQ(v.corrected.maximum, c.maximum) << c.name;
    }
    if (!c.average.empty()) {
      EXPECT_EQ(v.corrected.average, c.average) << c.name;
    }
    if (!c.cbrAverage.empty()) {
      EXPECT_EQ(v.corrected.cbrAverage, c.cbrAverage) << c.name;
    }
    // Pressing "Apply" again with the corrected values goes.
    EXPECT_TRUE(validateMpeg2Channel(v.corrected, records, 0, UiLanguage::English).go) << c.name;
  }
  // Without P frames the limit is 25000.
  EXPECT_TRUE(validateMpeg2Channel(vbrForm("20000", "9000", "5000", 0), records, 0, UiLanguage::English).go);
  // A bit rate that is no unsigned integer is refused and nothing is corrected.
  auto bad = validateMpeg2Channel(vbrForm("6000", "5x00", "100", 2), records, 0, UiLanguage::Russian);
  ASSERT_EQ(bad.messages.size(), 1u);
  EXPECT_EQ(bad.messages[0].caption, "Ошибка ввода ''bitrate''");
  EXPECT_EQ(bad.messages[0].text, "Вводимое значение- 5x00 ошибочно.Значение  должно быть беззнаковым целым ");
  EXPECT_EQ(bad.messages[0].focus, Mpeg2Edit::Maximum);
  EXPECT_FALSE(bad.go);
}

TEST(Mpeg2Validate, ProgramNumbersAndPids) {
  const auto records = mpeg2Records(3);  // channel 2: PIDs 4112/4113/272, program 1025, number 2065
  struct Case {
    const char* name;
    std::string Mpeg2Form::*field;
    std::string value;
    std::string caption, text;
  };
  // Each case overwrites one field of channel 1's form and expects exactly one message. Channel 1
  // holds audio 4097 and PCR 256. Channel 3 holds program PID 1026, video 4128, audio 4129 and PCR
  // 288.
  const Case cases[] = {
      {"number of channel 2", &Mpeg2Form::programNumber, "2065", "Invalid input program number",
       "The value of number fixed by channel №2"},
      {"number not an integer", &Mpeg2Form::programNumber, "", "Invalid input data", "The data mast be unsigned integer "},
      {"program pid of channel 3", &Mpeg2Form::programPid, "1026", "Invalid input program pid",
       "The value of pid fixed by channel №3"},
      {"video = own audio, before the cross check", &Mpeg2Form::videoPid, "4097", "Invalid input Video pid",
       "Video pid is equal whit the audio pid /n   in this channel"},
      {"video = own pcr", &Mpeg2Form::videoPid, "256", "Invalid input Video pid",
       "Video pid is equal whit the pcr pid /n   in this channel"},
      {"video = channel 2 video", &Mpeg2Form::videoPid, "4112", "Invalid input Video pid",
       "The value of Video pid fixed by channel №2 in Video pid"},
      {"video = channel 2 audio", &Mpeg2Form::videoPid, "4113", "Invalid input Video pid",
       "The value of  Video pid fixed by channel №2 in Audio pid"},
      {"video = channel 3 pcr", &Mpeg2Form::videoPid, "288", "Invalid input Video pid",
       "The value of  Video pid fixed by channel №3 in PCR pid"},
      {"audio = channel 2 video", &Mpeg2Form::audioPid, "4112", "Invalid input Audio pid",
       "The value of Audio pid fixed by channel №2 in Video pid"},
      {"audio = own pcr", &Mpeg2Form::audioPid, "256", "Invalid input Audio pid",
       "Audio pid is equal whit the pcr pid /n   in this channel"},
      {"audio = channel 2 pcr", &Mpeg2Form::audioPid, "272", "Invalid input Audio pid",
       "The value of  Video pid fixed by channel №2 in PCR pid"},
      {"audio empty", &Mpeg2Form::audioPid, "", "Invalid input data", "The data mast be unsigned integer "},
      {"pcr = own audio", &Mpeg2Form::pcrPid, "4097", "Invalid input Audio pid",
       "Audio pid is equal whit the pcr pid /n   in this channel"},
      {"pcr = channel 3 audio", &Mpeg2Form::pcrPid, "4129", "Invalid input PCR pid",
       "The value of PCR pid fixed by channel №3 in Audio pid"},
      {"pcr = channel 2 pcr", &Mpeg2Form::pcrPid, "272", "Invalid input PCR pid",
       "The value of PCR pid fixed by channel №2 in PCR pid"},
      {"pid above 8191 at apply: the typing check's text", &Mpeg2Form::pcrPid, "9000", "Ошибка ввода ''pcr pid''",
       "Вводимое значение- 9000 ошибочно.Значение ''pcr pid'' \n должно быть беззнаковым целым и меньше или равно "
       "8191(1FFFh)"},
  };
  for (const Case& c : cases) {
    Mpeg2Form f = formFromRecord(records[0]);
    // The pointer to member selects which string field of the form this case overwrites.
    f.*c.field = c.value;
    auto v = validateMpeg2Channel(f, records, 0, UiLanguage::Russian);  // the PID texts are English in both
    EXPECT_FALSE(v.go) << c.name;
    ASSERT_EQ(v.messages.size(), 1u) << c.name;
    EXPECT_EQ(v.messages[0].caption, c.caption) << c.name;
    EXPECT_EQ(v.messages[0].text, c.text) << c.name;
  }
}

TEST(Mpeg2Validate, GoStoresEveryFieldAndNothingElse) {
  const auto records = mpeg2Records();
  // Channel 2's form gets a new value in every field and is validated at index 1, so its new PIDs
  // 200–202 are checked against channel 1 only.
  Mpeg2Form f = formFromRecord(records[1]);
  f.audioRate = 1;
  f.noiseFilter = 2;
  f.noiseLine = 1;
  f.scan = 1;
  f.quantizer = 1;
  f.subsampling = 3;
  f.cbr = false;
  f.pFrame = 0;
  f.frames = 15;
  f.aqDepth = 128;
  f.transport = "24000";
  f.maximum = "20000";
  f.average = "12345";
  f.programNumber = "8191";
  f.programPid = "100";
  f.videoPid = "200";
  f.audioPid = "201";
  f.pcrPid = "202";
  auto v = validateMpeg2Channel(f, records, 1, UiLanguage::English);
  ASSERT_TRUE(v.go) << (v.messages.empty() ? "" : v.messages[0].text);
  const auto& r = v.record.slot;
  // Bytes 128–136 hold the nine one-byte settings. Byte 136 is rate control, and 0 here means VBR.
  EXPECT_EQ(Bytes(r.begin() + 128, r.begin() + 137), (Bytes{1, 2, 1, 0, 15, 128, 1, 1, 0}));
  // The maximum (20000) is stored in the kVideo field, while the average goes to kAverage.
  EXPECT_EQ(readLe16(r, mf::kAverage), 12345);
  EXPECT_EQ(readLe16(r, mf::kVideo), 20000);
  EXPECT_EQ(readLe16(r, mf::kTransport), 24000);
  EXPECT_EQ(readLe16(r, mf::kVideoPid), 200);
  EXPECT_EQ(readLe16(r, mf::kAudioPid), 201);
  EXPECT_EQ(readLe16(r, mf::kPcrPid), 202);
  EXPECT_EQ(readLe16(r, mf::kProgramPid), 100);
  EXPECT_EQ(readLe16(r, mf::kProgramNumber), 8191);
  EXPECT_EQ(r[mf::kSubsampling], 3);
  // Bytes 0–127 and bytes 137–138 come through from the stored record unchanged.
  for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(r[i], records[1].slot[i]) << i;
  EXPECT_EQ(r[137], records[1].slot[137]);
  EXPECT_EQ(r[138], records[1].slot[138]);
  // A radio group with nothing selected keeps its stored byte.
  f.noiseFilter.reset();
  EXPECT_EQ(validateMpeg2Channel(f, records, 1, UiLanguage::English).record.slot[mf::kNoiseFilter],
            records[1].slot[mf::kNoiseFilter]);
}

TEST(Mpeg2Validate, ARecordWithoutTheEncoderFieldsIsNeverChanged) {
  auto records = mpeg2Records();
  records[0].length = 100;  // a converter's record: the input fields, no encoder fields
  const auto before = records[0].slot;
  auto v = validateMpeg2Channel(formFromRecord(records[0]), records, 0, UiLanguage::English);
  // A 100-byte record fails validation with a single message. setRecommended leaves it byte for
  // byte as it was, while the input setters still accept it.
  EXPECT_FALSE(v.go);
  ASSERT_EQ(v.messages.size(), 1u);
  EXPECT_EQ(v.messages[0].text, "The record of this channel holds no MPEG-2 encoder settings");
  setRecommended(records[0], 0, 3);
  EXPECT_EQ(records[0].slot, before);
  EXPECT_TRUE(inputsEditable(records[0]));
  // The other channel's short record takes no part in the uniqueness checks, and goes back as it is.
  auto v1 = validateMpeg2Channel(formFromRecord(records[1]), records, 1, UiLanguage::English);
  EXPECT_TRUE(v1.go);
  // Index 2 lies past the two records, so validation does not go.
  EXPECT_FALSE(validateMpeg2Channel(formFromRecord(records[1]), records, 2, UiLanguage::English).go);
}

TEST(Mpeg2Recommended, ChannelTwoOfSlotThree) {
  // Channel index 2 of a three-channel slot-3 module. Rate control and P frame are cleared so that
  // setRecommended must write them again.
  ChannelRecord r = mpeg2Records(3)[2];
  r.slot[mf::kRateControl] = 0;
  r.slot[mf::kPFrame] = 0;
  setRecommended(r, 2, 3);
  // For channel index 2 of slot 3 the recommended values are program 2066, program PID 1026 and
  // PIDs 4128/4129/288. Average/maximum/transport become 5000/5220/6220, and rate control (byte
  // 136) returns to 1.
  EXPECT_EQ(readLe16(r.slot, mf::kProgramNumber), 2066);
  EXPECT_EQ(readLe16(r.slot, mf::kProgramPid), 1026);
  EXPECT_EQ(readLe16(r.slot, mf::kVideoPid), 4128);
  EXPECT_EQ(readLe16(r.slot, mf::kAudioPid), 4129);
  EXPECT_EQ(readLe16(r.slot, mf::kPcrPid), 288);
  EXPECT_EQ(readLe16(r.slot, mf::kAverage), 5000);
  EXPECT_EQ(readLe16(r.slot, mf::kVideo), 5220);
  EXPECT_EQ(readLe16(r.slot, mf::kTransport), 6220);
  EXPECT_EQ(Bytes(r.slot.begin() + 128, r.slot.begin() + 137), (Bytes{0, 0, 0, 2, 9, 32, 0, 0, 1}));
  EXPECT_EQ(r.slot[mf::kSubsampling], 0);
}

TEST(Mpeg2Payload, HeaderThenEveryRecordWithItsLength) {
  const auto records = mpeg2Records();
  // A header built by hand, with slot 3 in byte 0 and 0xBEEF in bytes 3–4.
  ModuleDescription d;
  d.valid = true;
  d.header[0] = 3;
  writeLe16(d.header, 3, 0xBEEF);
  auto p = settingsPayload(d, records, 2);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 10u + 2 * 156u);
  // The payload opens with 10, 0. The slot in header byte 0 does not appear, and header bytes 3–4
  // come out as payload bytes 2–3. Each record follows whole, at 156 bytes.
  EXPECT_EQ(Bytes(p->begin(), p->begin() + 10), (Bytes{10, 0, 0xEF, 0xBE, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(p->begin() + 10, p->begin() + 166), Bytes(records[0].slot.begin(), records[0].slot.end()));
  // A record that cannot go back whole, or a channel without a record, stops the payload.
  auto broken = records;
  // A record marked not editable stops the payload. The reason names the channel counted from 1,
  // followed by the record's problem text. Asking for three channels from two records fails as
  // well.
  broken[1].editable = false;
  broken[1].problem = "record of 200 bytes is longer than 156";
  std::string why;
  EXPECT_FALSE(settingsPayload(d, broken, 2, &why));
  EXPECT_EQ(why, "channel 2: record of 200 bytes is longer than 156");
  EXPECT_FALSE(settingsPayload(d, records, 3, &why));
}

// ---- against chassis-sim ----

struct RecordsBench : Bench {
  std::unique_ptr<ChannelRecords> records;
  RecordsBench(std::uint16_t port, int slot) : Bench(port, slot) {
    // If identification fails, `records` stays null, and each test asserts identifyResult before
    // using it.
    if (identifyResult != 0) return;
    records = std::make_unique<ChannelRecords>(access, id, *settings, view, UiLanguage::English);
    // Attaches the records to the settings flow, so that setSelected carries their pending edits,
    // and starts from an empty reference snapshot.
    records->attach();
    settings->setReferenceSnapshot({});
  }
};

Bytes storedRecord(InProcessSim& sim, std::uint8_t slot, int channel) {
  // Holds the chassis mutex while copying the record the simulated board keeps. at() throws for a
  // channel the board lacks.
  std::lock_guard lock(sim.chassis().mutex());
  return sim.board(slot)->records()->records().at(static_cast<std::size_t>(channel));
}

// Keeps only the "settings" events, so other link traffic the bench causes is not counted as a
// write.
std::vector<sim::AppliedEvent> settingsEvents(InProcessSim& sim, std::uint8_t slot) {
  std::vector<sim::AppliedEvent> out;
  for (auto& e : sim.events(slot))
    if (e.what == "settings") out.push_back(e);
  return out;
}

TEST(Mpeg2Write, EditedChannelGoesOutWholeAndEveryOtherByteRoundTrips) {
  InProcessSim sim;
  RecordsBench b(sim.port(), 3);
  ASSERT_EQ(b.identifyResult, 0);
  ASSERT_TRUE(carriesMpeg2Encoder(b.id));
  const Bytes before0 = storedRecord(sim, 3, 0);
  const Bytes before1 = storedRecord(sim, 3, 1);
  ASSERT_EQ(before1.size(), 156u);
  // Channel 2: VBR 9000/7000 at 12000 and a new video PID.
  Mpeg2Form f = formFromRecord(*b.records->record(1));
  f.cbr = false;
  f.transport = "12000";
  f.maximum = "9000";
  f.average = "7000";
  f.videoPid = "4200";
  auto v = validateMpeg2Channel(f, b.records->working(), 1, UiLanguage::English);
  ASSERT_TRUE(v.go);
  *b.records->record(1) = v.record;
  ASSERT_TRUE(b.records->pending());
  // setSelected sends the pending records and returns 0 on success.
  ASSERT_EQ(b.settings->setSelected({}), 0);

  // Only the rate-control byte and four little-endian fields may differ from what was stored. The
  // trailing comments give each field's bytes.
  Bytes expected1 = before1;
  expected1[136] = 0;                 // VBR
  writeLe16(expected1, 139, 7000);    // 58 1B
  writeLe16(expected1, 141, 9000);    // 28 23
  writeLe16(expected1, 143, 12000);   // E0 2E
  writeLe16(expected1, 145, 4200);    // 68 10
  // Both channels go out: the untouched channel 1 is sent as it was stored, behind the header.
  Bytes payload{10, 0, 0x03, 0x02, 0, 0, 0, 0, 0, 0};
  payload.insert(payload.end(), before0.begin(), before0.end());
  payload.insert(payload.end(), expected1.begin(), expected1.end());
  auto ev = settingsEvents(sim, 3);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].detail, payload);
  // The event's address is the slot the write went to.
  EXPECT_EQ(ev[0].address, 3);
  EXPECT_EQ(Bytes(ev[0].detail.begin() + 10 + 156 + 139, ev[0].detail.begin() + 10 + 156 + 147),
            (Bytes{0x58, 0x1B, 0x28, 0x23, 0xE0, 0x2E, 0x68, 0x10}));
  // After success the module holds the old channel 1 and the new channel 2, nothing is pending,
  // lastHeld says New and the bus is released (owner 0).
  EXPECT_EQ(storedRecord(sim, 3, 0), before0);
  EXPECT_EQ(storedRecord(sim, 3, 1), expected1);
  EXPECT_FALSE(b.records->pending());
  EXPECT_EQ(b.records->lastHeld(), RecordsHeld::New);
  EXPECT_EQ(sim.busOwner(3), 0);
  // The window re-reads what the module holds: the same values come back.
  Bench again(sim.port(), 3);
  EXPECT_EQ(formFromRecord(again.id.description.records[1]).transport, "12000");
  EXPECT_EQ(formFromRecord(again.id.description.records[1]).videoPid, "4200");
}

TEST(Mpeg2Write, CorrectionOrNoAnswerWritesNothing) {
  InProcessSim sim;
  RecordsBench b(sim.port(), 3);
  ASSERT_EQ(b.identifyResult, 0);
  Mpeg2Form f = formFromRecord(*b.records->record(0));
  f.cbr = false;
  f.pFrame = 1;
  f.transport = "20000";
  // With P frames, 20000 is corrected to 15000 and there is no go. The record is never written
  // back, so nothing is pending, and setSelected sends nothing and reports that nothing changed.
  auto v = validateMpeg2Channel(f, b.records->working(), 0, UiLanguage::English);
  ASSERT_FALSE(v.go);
  EXPECT_EQ(v.corrected.transport, "15000");
  EXPECT_FALSE(b.records->pending());
  EXPECT_EQ(b.settings->setSelected({}), 0);
  EXPECT_EQ(std::get<2>(b.view.reports.back()), "Нет изменений в настройках");  // the session speaks Russian
  // An edit the operator then declines is dropped and nothing goes out.
  ASSERT_TRUE(setTestSignal(*b.records->record(0), true));
  b.view.answer = false;
  EXPECT_EQ(b.settings->setSelected({}), 0);
  EXPECT_FALSE(b.records->pending());
  EXPECT_TRUE(settingsEvents(sim, 3).empty());
  EXPECT_EQ(sim.busOwner(3), 0);
}

TEST(ChannelInputsWrite, MinusTwelveDbGoesIntoBothCopiesAndAStoredMinusOneStays) {
  InProcessSim sim;
  RecordsBench b(sim.port(), 5);  // analog/SDI converter; channel 2 holds the code -1
  ASSERT_EQ(b.identifyResult, 0);
  EXPECT_FALSE(carriesMpeg2Encoder(b.id));
  const Bytes before0 = storedRecord(sim, 5, 0);
  const Bytes before1 = storedRecord(sim, 5, 1);
  // Channel 2's stored code -1 is shown at the 0 dB position, not exact, with the text "-0.3".
  auto shown = readChannelInputs(*b.records->record(1));
  EXPECT_EQ(shown.sound.position, kZeroDbPosition);
  EXPECT_FALSE(shown.sound.exact);
  EXPECT_EQ(shown.soundText, "-0.3");
  ASSERT_TRUE(setSoundPosition(*b.records->record(0), 0));
  ASSERT_TRUE(setSdiStereoPair(*b.records->record(0), 1));
  ASSERT_EQ(b.settings->setSelected({}), 0);
  Bytes expected0 = before0;
  // Both copies of channel 1, at bytes 45 and 49, get the code for -12 dB, and the stereo-pair bit
  // 0x10 joins byte 72.
  for (std::size_t at : {45u, 49u}) writeLe32(expected0, at, 0xFFFFFFE9u);
  expected0[72] |= 0x10;
  EXPECT_EQ(storedRecord(sim, 5, 0), expected0);
  EXPECT_EQ(Bytes(expected0.begin() + 45, expected0.begin() + 53), (Bytes{0xE9, 0xFF, 0xFF, 0xFF, 0xE9, 0xFF, 0xFF, 0xFF}));
  // Channel 2 was not touched: its code -1 goes back as it was.
  EXPECT_EQ(storedRecord(sim, 5, 1), before1);
  // The untouched channel keeps its code -1 (all 0xFF). It is not rewritten to the code of the
  // position it was shown at.
  EXPECT_EQ(readLe32(storedRecord(sim, 5, 1), 45), 0xFFFFFFFFu);
}

TEST(ChannelRecordsWrite, EditsSurviveAnotherWriterOfTheRecords) {
  InProcessSim sim;
  RecordsBench b(sim.port(), 3);
  ASSERT_EQ(b.identifyResult, 0);
  // A pending edit on channel 1: the test-signal bit.
  ASSERT_TRUE(setTestSignal(*b.records->record(0), true));
  // Another window stores channel 1's video PID meanwhile (as the AVC window does with its records).
  const auto held = b.id.description.records;
  std::vector<ChannelRecord> others = held;
  writeLe16(others[0].slot, mf::kVideoPid, 4300);
  // A second writer stores channel 1's video PID 4300 through the same link command. The bench's
  // description is then updated to what the module now holds.
  ASSERT_EQ(b.settings->sendSettingsRecord(*settingsPayload(b.id.description, others, b.id.channels)), 0);
  b.id.description.records = others;
  // Both changes are in what goes out next, nothing else moved.
  ASSERT_TRUE(b.records->pending());
  EXPECT_EQ(readLe16(b.records->record(0)->slot, mf::kVideoPid), 4300);
  ASSERT_EQ(b.settings->setSelected({}), 0);
  Bytes expected(held[0].slot.begin(), held[0].slot.end());
  writeLe16(expected, mf::kVideoPid, 4300);
  // 0x20 is the test-signal bit. Every other byte must equal the record as held before the other
  // write.
  expected[72] |= 0x20;
  EXPECT_EQ(storedRecord(sim, 3, 0), expected);
}

TEST(ChannelInputsWrite, HdmiChannelOfTheHdmiEncoder) {
  InProcessSim sim;
  RecordsBench b(sim.port(), 15);
  ASSERT_EQ(b.identifyResult, 0);
  EXPECT_TRUE(carriesMpeg2Encoder(b.id));
  EXPECT_EQ(b.id.type.family, Family::Mpeg2Encoder);
  const Bytes before = storedRecord(sim, 15, 1);
  // Channel 2 of the slot-15 module is HDMI: no sound level, stereo pair 1.
  auto v = readChannelInputs(*b.records->record(1));
  ASSERT_EQ(v.kind, InputKind::Hdmi);
  EXPECT_FALSE(v.showSound);
  EXPECT_EQ(v.hdmiStereoPair, 1);
  // HDMI mode writes 1 into byte 53. Pair 3 sets bits 2–3 of byte 72 to 0x0C and keeps the other
  // bits.
  ASSERT_TRUE(setHdmiMode(*b.records->record(1), true));
  ASSERT_TRUE(setHdmiStereoPair(*b.records->record(1), 3));
  ASSERT_EQ(b.settings->setSelected({}), 0);
  Bytes expected = before;
  expected[53] = 1;
  expected[72] = static_cast<std::uint8_t>((before[72] & ~0x0C) | 0x0C);
  EXPECT_EQ(storedRecord(sim, 15, 1), expected);
}

TEST(ChannelRecordsWrite, AfterAFailureTheWindowSaysWhatTheModuleHolds) {
  struct Case {
    const char* name;
    nlohmann::json setbench, module;
    int status;
    RecordsHeld held;
    bool storedNew, stillPending;
    std::string says;
  };
  // Each case gives fault settings for the setbench side and for the module side (null for none),
  // then the status, what the module holds, whether the new value was stored, whether the edit
  // stays pending, and the report text. A refusal leaves the old records and the edit pending. A
  // failed state after storing still counts as New. An altered store counts as Other.
  const Case cases[] = {
      {"refused", {{"settings_fault", "refuse"}}, nullptr, 3, RecordsHeld::Old, false, true,
       "The module kept its previous channel settings."},
      {"stored, then the operation state fails", nullptr, {{"store_status", "fail"}}, 3, RecordsHeld::New, true, false,
       "The module holds the new channel settings."},
      {"stored with a correction", {{"settings_fault", "alter"}}, nullptr, result::kRecordsDiffer, RecordsHeld::Other,
       false, false, "The module holds channel settings other than those sent; they are shown."},
  };
  for (const Case& c : cases) {
    // chassisWith configures slot 22 with the two JSON fault objects.
    InProcessSim sim(chassisWith(22, c.setbench, c.module));
    RecordsBench b(sim.port(), 22);
    ASSERT_EQ(b.identifyResult, 0) << c.name;
    ASSERT_TRUE(carriesMpeg2Encoder(b.id)) << c.name;
    const Bytes before = storedRecord(sim, 22, 0);
    Mpeg2Form f = formFromRecord(*b.records->record(0));
    // The CBR average of 5000 is stored in the kVideo field, as the storedNew check reads it.
    f.cbrAverage = "5000";
    auto v = validateMpeg2Channel(f, b.records->working(), 0, UiLanguage::English);
    ASSERT_TRUE(v.go) << c.name;
    *b.records->record(0) = v.record;
    EXPECT_EQ(b.settings->setSelected({}), c.status) << c.name;
    EXPECT_EQ(b.records->lastHeld(), c.held) << c.name;
    const Bytes after = storedRecord(sim, 22, 0);
    if (c.storedNew) {
      EXPECT_EQ(readLe16(after, mf::kVideo), 5000) << c.name;
    }
    if (c.held == RecordsHeld::Old) {
      EXPECT_EQ(after, before) << c.name;
    }
    EXPECT_EQ(b.records->pending(), c.stillPending) << c.name;
    if (c.held == RecordsHeld::Other) {
      // For Other, the working record shows what the module holds, here transport 4500, rather
      // than what was sent.
      EXPECT_EQ(readLe16(b.records->record(0)->slot, mf::kTransport), 4500) << c.name;
    }
    ASSERT_FALSE(b.view.reports.empty()) << c.name;
    const std::string& text = std::get<2>(b.view.reports.back());
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(sim.busOwner(22), 0) << c.name;
    // No outcome of these three may end with the plain success report.
    EXPECT_NE(std::get<2>(b.view.reports.back()), "Done...");
  }
}

TEST(Mpeg2Identify, WhichModulesCarryTheEncoder) {
  InProcessSim sim;
  struct Case { int slot; bool encoder; };
  // Slots 3, 15 and 22 carry the encoder. Slots 5 and 1 do not.
  for (const Case c : {Case{3, true}, Case{15, true}, Case{22, true}, Case{5, false}, Case{1, false}}) {
    Bench b(sim.port(), c.slot);
    ASSERT_EQ(b.identifyResult, 0) << c.slot;
    EXPECT_EQ(carriesMpeg2Encoder(b.id), c.encoder) << c.slot;
  }
  // Slot 22 is of the Converter family yet carries the encoder, with three records, so
  // carriesMpeg2Encoder does not decide by family alone.
  Bench conv(sim.port(), 22);
  EXPECT_EQ(conv.id.type.family, Family::Converter);
  EXPECT_EQ(conv.id.description.records.size(), 3u);
}

}  // namespace
}  // namespace orv::setbench::test
