/*
 * Reads and writes an input's StreamInfo.ini through an IniFile. The constructor loads the file
 * and keeps any read error. save() writes it and remembers whether that failed. programSections()
 * and readProgram() turn the sections back into ProgramRecord values, with counts clamped and PIDs
 * range-checked. openChannelModel puts the file on disk at once. deleteTableFiles keeps asking a
 * SeachFile finder for matches until it reports none.
 */
#include "psi/channel_model.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orv::psi {
namespace {

// A PMT section of at most 1024 bytes cannot describe more streams than this; a damaged file
// with a larger count must not make a reader loop or allocate without bound.
constexpr int kMaxCount = 256;
// The largest 13-bit value. Every reader here returns it for a PID key that is absent or holds no
// valid PID.
constexpr std::uint16_t kMissingPid = 0x1FFF;

// Text that parseIniNumber rejects, a negative value, or one above 0x1FFF all become 0x1FFF. For
// example "0x0101" gives 0x0101 and "0x2000" gives 0x1FFF.
std::uint16_t pidFromText(std::string_view text) {
  auto v = parseIniNumber(text);
  if (!v || *v < 0 || *v > kMissingPid) return kMissingPid;
  return static_cast<std::uint16_t>(*v);
}

// Folds only a-z to upper case, so every other byte must match exactly. Both strings must have the
// same length.
bool sameAscii(std::string_view a, std::string_view b) {
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return up(x) == up(y);
         });
}

// Program numbers span 16 bits, so anything from 0 to 0xFFFF is accepted. A failure still falls
// back to 0x1FFF, the same value the record's defaults use.
std::uint16_t programNumberFromText(std::string_view text) {
  auto v = parseIniNumber(text);
  if (!v || *v < 0 || *v > 0xFFFF) return kMissingPid;
  return static_cast<std::uint16_t>(*v);
}

}  // namespace

// For example numbered("AUDIO_PID_", 2) gives "AUDIO_PID_2".
std::string key::numbered(std::string_view prefix, int n) {
  return std::string(prefix) + std::to_string(n);
}

ChannelModel::ChannelModel(std::filesystem::path file) : path_(std::move(file)) {
  ini_ = IniFile::load(path_, readError_);
}

bool ChannelModel::save() {
  // A model with no path has nothing to write and counts as saved. saveFailed_ keeps its earlier
  // value in that case.
  if (path_.empty()) return true;
  // The flag is overwritten on every save, so a later successful save clears an earlier failure.
  saveFailed_ = !ini_.save(path_);
  return !saveFailed_;
}

std::vector<std::string> ChannelModel::programSections() const {
  // Sections come in IniFile's order. remove_if keeps the others in that order, which keeps list
  // positions equal to PMT sequence numbers.
  std::vector<std::string> out = ini_.sections();
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](const std::string& s) { return sameAscii(s, kNetworkNameSection); }),
            out.end());
  return out;
}

ProgramRecord ChannelModel::readProgram(std::string_view section) const {
  ProgramRecord r;
  r.section = std::string(section);
  auto str = [&](std::string_view k, std::string_view def) { return ini_.readString(section, k, def); };
  // A PID key that is there but holds no PID is noted by name, so that no stream goes missing
  // without a word.
  auto note = [&](std::string_view k, std::string_view text) {
    // This is the same range test as pidFromText. A key is listed as unreadable exactly when its
    // text, rather than its absence, makes it read as 0x1FFF.
    const auto v = parseIniNumber(text);
    if (!v || *v < 0 || *v > kMissingPid) r.unreadable.push_back(std::string(k) + "=" + std::string(text));
  };
  auto pid = [&](std::string_view k) {
    // A missing key gives 0x1FFF with no note. A present but unparsable key gives 0x1FFF and is
    // noted.
    const auto text = ini_.value(section, k);
    if (!text) return kMissingPid;
    note(k, *text);
    return pidFromText(*text);
  };
  auto flag = [&](std::string_view k) { return ini_.readBool(section, k, false); };
  // Counts are pulled into 0..256. A negative COUNT_AUDI reads as 0 and COUNT_PES=100000 reads as
  // 256, which bounds the loops below.
  auto count = [&](std::string_view k) { return std::clamp(ini_.readInteger(section, k, 0), 0, kMaxCount); };

  // A missing PAT_PROGNUM falls back to the section name, because sections are named after the PAT
  // program number. PMT_PROGNUM gets only an empty default.
  r.patProgramNumber = programNumberFromText(str(key::kPatProgNum, r.section));
  r.pmtProgramNumber = programNumberFromText(str(key::kPmtProgNum, ""));
  r.correctNumber = flag(key::kCorrectNum);
  r.pcrPid = pid(key::kPcrPid);
  r.videoPid = pid(key::kVideoPid);
  r.otaPid = pid(key::kOtaPid);
  r.provider = str(key::kProvider, "");
  r.name = str(key::kProgramName, "");
  // Kept as an optional, so an absent TypeOrv stays distinct from an empty one.
  r.typeOrv = ini_.value(section, key::kTypeOrv);

  for (int n = 1, c = count(key::kCountAudi); n <= c; ++n) {
    AudioRecord a;
    // The default stands for a missing key: PID 0x1FFF with the language "no".
    a.value = str(key::numbered(key::kAudioPid, n), "0x1FFF;no");
    // The text before the first ';' is the PID. "0x0101;rus" gives PID 0x0101 and language "rus".
    // "0x0102" with no ';' keeps the whole text as the PID and gives language "no".
    std::size_t semi = a.value.find(';');
    note(key::numbered(key::kAudioPid, n), std::string_view(a.value).substr(0, semi));
    a.pid = pidFromText(std::string_view(a.value).substr(0, semi));
    a.language = semi == std::string::npos ? "no" : a.value.substr(semi + 1);
    a.selected = flag(key::numbered(key::kAudioPidS, n));
    a.scrambled = flag(key::numbered(key::kAudioPidCa, n));
    r.audio.push_back(std::move(a));
  }
  for (int n = 1, c = count(key::kCountPes); n <= c; ++n) {
    PesRecord p;
    p.value = str(key::numbered(key::kPesPid, n), "0x1FFF");
    note(key::numbered(key::kPesPid, n), p.value);
    p.pid = pidFromText(p.value);
    p.selected = flag(key::numbered(key::kPesPidS, n));
    p.scrambled = flag(key::numbered(key::kPesPidCa, n));
    r.pes.push_back(std::move(p));
  }
  for (int n = 1, c = count(key::kCountUser); n <= c; ++n) {
    UserRecord u;
    u.value = str(key::numbered(key::kUserPid, n), "0x1FFF");
    note(key::numbered(key::kUserPid, n), u.value);
    u.pid = pidFromText(u.value);
    u.selected = flag(key::numbered(key::kUserPidS, n));
    r.user.push_back(std::move(u));
  }
  // Reads count entries of one kind. present comes from the _ID_S_ key, and code stays empty when
  // no CODE_PAGE_ key exists, which is what the decoder leaves for a descriptor that has no code.
  auto languages = [&](std::string_view countKey, std::string_view idKey, std::string_view codeKey,
                       std::vector<LanguageRecord>& out) {
    for (int n = 1, c = count(countKey); n <= c; ++n)
      out.push_back({flag(key::numbered(idKey, n)), ini_.value(section, key::numbered(codeKey, n))});
  };
  languages(key::kCountAde, key::kAdeIdS, key::kAdCodePage, r.ac3);
  languages(key::kCountTxt, key::kTxtIdS, key::kTxCodePage, r.teletext);
  languages(key::kCountSbtl, key::kSbtitIdS, key::kSbCodePage, r.subtitles);
  return r;
}

// The first save writes the loaded content straight back. A failure of that save travels with the
// returned model through saveFailed().
ChannelModel openChannelModel(const std::filesystem::path& inputFolder) {
  ChannelModel model(inputFolder / kChannelModelFileName);
  model.save();
  return model;
}

bool deleteTableFiles(const std::filesystem::path& folder, std::string_view extension,
                      SeachFile& finder) {
  // For "ini" the pattern is the exact file name, so other .ini files in the folder are kept.
  const bool channelModel = extension == "ini";
  const std::string pattern =
      (folder / (channelModel ? std::string(kChannelModelFileName) : "*." + std::string(extension)))
          .string();
  // Each pass asks the finder again with the same pattern. The loop ends only when the finder
  // reports kNotFound or a deletion fails.
  for (;;) {
    std::string name = finder.find(pattern);
    if (name == SeachFile::kNotFound) return true;
    // ENOENT counts as success, so a file already gone does not stop the sweep. Any other error
    // returns false, because the finder would keep returning the same name.
    if (::unlink((folder / name).c_str()) != 0 && errno != ENOENT) return false;
  }
}

}  // namespace orv::psi
