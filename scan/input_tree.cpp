/*
 * Builds one input's node in the programs tree from its channel model and the scan lists left in
 * its pin. buildInputTree adds the input node, clears the pin's stream flags for every program
 * position, then hands each section in order to Builder::addProgram. addProgram classifies the
 * program, may skip it, sets its stream flags, checks its PIDs against keys recorded by earlier
 * programs of the same input, and adds the program node with its lines and warning leaves. The
 * stream nodes hold the addresses of flag entries in the pin's stream model, so the tree depends
 * on those vectors staying as built.
 */
#include "scan/input_tree.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/ini_file.h"
#include "psi/classify.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"

namespace orv {
namespace {

using psi::NodeKind;
namespace ic = psi::icon;

namespace msg {
// Catalogue numbers. buildInputTree picks input n's title as kInput1 + n for inputs 0..3 and as
// kInput5 + n - 4 for 4..7, so 0-based input 5 uses 165.
constexpr int kInputLine = 98;
constexpr int kRateLine = 102;
constexpr int kNumberLine = 103;
constexpr int kTypeLine = 104;
constexpr int kInput1 = 114;  // .. 117
constexpr int kInput5 = 164;  // .. 167
constexpr int kNotDefined = 132;
constexpr int kVideoOf = 133;
constexpr int kVideoCommon = 134;
constexpr int kTeletextOf = 135;
constexpr int kTeletextCommon = 136;
constexpr int kAudioOf = 137;
constexpr int kAudioCommon = 138;
constexpr int kVideoAudioOf = 139;
constexpr int kVideoAudioCommon = 140;
constexpr int kOneCategory = 141;
constexpr int kCaution = 142;
constexpr int kNotRunning = 143;
constexpr int kDistortion = 157;
constexpr int kNumberFault = 158;
constexpr int kTypeFault = 159;
constexpr int kNotCompliant = 161;
constexpr int kNotRecommended = 168;
}  // namespace msg

// The stream model keeps 15 entries per kind, as the module's program records do; a program with
// more streams of a kind gets as many entries as it has rather than losing any.
constexpr std::size_t kStreamSlots = 15;
constexpr std::uint16_t kNoPid = psi::kNullPid;
constexpr std::size_t kStreamKeyLength = 6;  // "0x" + four hexadecimal digits
constexpr std::string_view kUnknownLanguage = "unknow";

// Texts of one build, fetched once.
struct Texts {
  // Fetches each listed message once. operator() uses at(), so asking for a number outside this
  // list throws std::out_of_range; the input titles are fetched from the catalogue directly
  // instead.
  explicit Texts(const MessageCatalogue& c) {
    for (int n : {msg::kInputLine, msg::kRateLine, msg::kNumberLine, msg::kTypeLine, msg::kNotDefined,
                  msg::kVideoOf, msg::kVideoCommon, msg::kTeletextOf, msg::kTeletextCommon, msg::kAudioOf,
                  msg::kAudioCommon, msg::kVideoAudioOf, msg::kVideoAudioCommon, msg::kOneCategory,
                  msg::kCaution, msg::kNotRunning, msg::kDistortion, msg::kNumberFault, msg::kTypeFault,
                  msg::kNotCompliant, msg::kNotRecommended})
      texts.emplace(n, c.message(n));
  }
  const std::string& operator()(int n) const { return texts.at(n); }
  std::unordered_map<int, std::string> texts;
};

// The prefix shown before the program name, and the class flags that decide which warning leaves
// the program gets.
struct ProgramClass {
  std::string_view prefix;
  bool user = false, data = false, ota = false, unclassified = false;
};

// A missing type, or any type outside these classes, gives an unclassified program with an empty
// prefix. The three video types share one prefix.
ProgramClass classOf(const std::optional<std::string>& typeOrv) {
  namespace sc = psi::service_class;
  const std::string_view t = typeOrv ? std::string_view(*typeOrv) : std::string_view();
  if (typeOrv && (t == sc::kVideo || t == sc::kVideoAvc || t == sc::kVideoNvod)) return {"video  "};
  if (typeOrv && t == sc::kRadio) return {"radio  "};
  if (typeOrv && t == sc::kUserDefined) return {"user  ", true};
  if (typeOrv && t == sc::kDataBroadcast) return {"web  ", false, true};
  if (typeOrv && t == sc::kOtaStream) return {"system(Update)  ", false, false, true};
  return {{}, false, false, false, true};
}

// The key and the PID of a stream value ("0x0101;rus"): its first six characters.
std::string streamKey(const std::string& value) { return value.substr(0, kStreamKeyLength); }
// A key that parseIniNumber rejects, or one outside 0..kNoPid, yields kNoPid, which the callers
// treat as no stream.
std::uint16_t streamPid(const std::string& value) {
  auto v = parseIniNumber(streamKey(value));
  return (v && *v >= 0 && *v <= kNoPid) ? static_cast<std::uint16_t>(*v) : kNoPid;
}

// The scrambled-flag list holds "True" / "False".
bool readsTrue(std::string_view flag) {
  // Folds only A..Z to lower case before comparing with "true", so "True" and "TRUE" pass, while a
  // longer value fails on its length alone.
  constexpr std::string_view kTrue = "true";
  return flag.size() == kTrue.size() && std::equal(flag.begin(), flag.end(), kTrue.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

template <typename T>
const T* entry(const std::vector<T>& v, std::size_t index) {
  // The per-position scan lists can be shorter than the positions. A missing entry gives nullptr,
  // and callers fall back to empty text or to not scrambled.
  return index < v.size() ? &v[index] : nullptr;
}

std::string shown(std::string_view windows1251) { return psi::windows1251ToUtf8(windows1251); }

// First program (by position) that used a key; a key found names the earlier program.
using KeyList = std::unordered_map<std::string, std::size_t>;

struct SharedWarning {
  std::string earlierSection;
  std::string text;
};

// The warnings one program gets for streams an earlier program of the input already uses.
struct SharedStreams {
  std::optional<SharedWarning> video, combined;
  std::vector<SharedWarning> pes, audio;
};

// One input's build: the texts, the channel model and what the earlier programs left behind.
class Builder {
 public:
  // Reads every program name once, in section order, so names_[l] matches sections_[l]. An unnamed
  // program shows the not-defined text.
  Builder(int input, psi::ASI_PIN& pin, const MessageCatalogue& catalogue)
      : input_(input), pin_(pin), text_(catalogue), ini_(pin.channelModel.ini()),
        sections_(pin.channelModel.programSections()) {
    for (const std::string& section : sections_) {
      const auto name = ini_.value(section, psi::key::kProgramName);
      names_.push_back(name ? shown(*name) : text_(msg::kNotDefined));
    }
  }

  // Gives every position, including those addProgram later skips, 15 zeroed flags and 15 empty
  // language codes per list.
  void clearFlags() {
    pin_.streamInfo.clear();
    for (std::size_t l = 0; l < sections_.size(); ++l) {
      psi::ProgramStreams& p = pin_.streamInfo.program(l);
      for (auto* v : {&p.audioIncluded, &p.audioScrambled, &p.pesIncluded, &p.pesScrambled, &p.userIncluded,
                      &p.ac3Present, &p.teletextPresent, &p.subtitlePresent})
        v->assign(kStreamSlots, 0);
      for (auto* v : {&p.ac3Language, &p.subtitleLanguage, &p.teletextLanguage}) v->assign(kStreamSlots, std::string());
    }
  }

  std::size_t positions() const { return sections_.size(); }
  const std::string& section(std::size_t l) const { return sections_[l]; }

  // Adds position l under the input node; false when the program gets no node.
  bool addProgram(std::size_t l, psi::TreeNode& inputNode) {
    const std::string& S = sections_[l];
    const psi::ProgramRecord rec = pin_.channelModel.readProgram(S);
    const ProgramClass cls = classOf(rec.typeOrv);
    std::string display = std::string(cls.prefix) + names_[l];
    // A classified program's prefix comes first, so only an unclassified program whose name begins
    // with "Не" or "No" is skipped. It then adds no keys and keeps its cleared flags.
    if (display.starts_with("Не") || display.starts_with("No")) return false;
    display += " [" + shown(S) + "]";
    const std::string* scrambledFlag = entry(pin_.scrambledFlags, l);
    const bool scrambled = scrambledFlag && readsTrue(*scrambledFlag);

    // Must run before addLines, which stores the addresses of these vector entries in the stream
    // nodes. Assigning the vectors again afterwards would leave those nodes pointing at freed
    // storage.
    psi::ProgramStreams& flags = startFlags(l, rec);
    const SharedStreams shared = sharedStreams(l, rec, display);

    psi::TreeNode& program = inputNode.add(NodeKind::Program, display, cls.ota ? ic::kOtaService : ic::kProgram);
    // OTA programs keep the OTA icon and get no scrambled or free state icon.
    if (!cls.ota) program.stateIcon = scrambled ? ic::kScrambled : ic::kFree;
    addLines(program, l, rec, cls, scrambled, flags);
    addLeaves(program, l, rec, cls, shared);
    return true;
  }

 private:
  // Every audio and PES stream included, audio marked scrambled, user streams left out; as many
  // entries as the program has streams, at least the 15 of the module's program records.
  psi::ProgramStreams& startFlags(std::size_t l, const psi::ProgramRecord& rec) {
    psi::ProgramStreams& flags = pin_.streamInfo.program(l);
    const std::size_t audio = rec.audio.size(), pes = rec.pes.size(), user = rec.user.size();
    // Each list holds max(15, streams). Three audio streams give 15 entries with the first 3
    // included and scrambled; 20 PES streams give 20 entries, all included. User streams all start
    // excluded.
    flags.audioIncluded.assign(std::max(kStreamSlots, audio), 0);
    flags.audioScrambled.assign(std::max(kStreamSlots, audio), 0);
    flags.pesIncluded.assign(std::max(kStreamSlots, pes), 0);
    flags.pesScrambled.assign(std::max(kStreamSlots, pes), 0);
    flags.userIncluded.assign(std::max(kStreamSlots, user), 0);
    std::fill_n(flags.audioIncluded.begin(), audio, 1);
    std::fill_n(flags.audioScrambled.begin(), audio, 1);
    std::fill_n(flags.pesIncluded.begin(), pes, 1);
    // The n-th entry of each list is shown under the n-th PES line, so the lists are at least as
    // long as the PES streams.
    auto languages = [&](const std::vector<psi::LanguageRecord>& records, std::vector<std::uint8_t>& present,
                         std::vector<std::string>& codes) {
      // With 20 PES streams and 2 teletext records the lists get 20 entries, of which only the
      // first 2 can be present. A record without a code gets "unknow".
      const std::size_t size = std::max({kStreamSlots, records.size(), pes});
      present.assign(size, 0);
      codes.assign(size, std::string());
      for (std::size_t c = 0; c < records.size(); ++c) {
        present[c] = records[c].present ? 1 : 0;
        codes[c] = records[c].code ? *records[c].code : std::string(kUnknownLanguage);
      }
    };
    languages(rec.ac3, flags.ac3Present, flags.ac3Language);
    languages(rec.teletext, flags.teletextPresent, flags.teletextLanguage);
    languages(rec.subtitles, flags.subtitlePresent, flags.subtitleLanguage);
    return flags;
  }

  // Within this input only. The combined key (first audio, video, PCR) comes first; when an
  // earlier program has it, that one warning says it all and the program adds no keys.
  SharedStreams sharedStreams(std::size_t l, const psi::ProgramRecord& rec, const std::string& display) {
    SharedStreams out;
    auto warning = [&](int of, int common, std::size_t earlier) {
      return SharedWarning{sections_[earlier],
                           text_(of) + display + text_(common) + names_[earlier] + text_(msg::kOneCategory)};
    };
    const std::uint16_t firstAudioPid = rec.audio.empty() ? 0 : streamPid(rec.audio.front().value);
    // Needs video and PCR PIDs and a first audio PID other than kNoPid. A program without audio
    // uses 0 for the audio part and can still be keyed.
    const bool combinedKeyed = firstAudioPid != kNoPid && rec.videoPid != kNoPid && rec.pcrPid != kNoPid;
    const std::string combinedKey =
        psi::hex4Digits(firstAudioPid) + psi::hex4Digits(rec.videoPid) + psi::hex4Digits(rec.pcrPid);
    if (combinedKeyed) {
      // When an earlier program has the same first audio, video and PCR, only this combined
      // warning is returned. This program's video, PES and audio keys are then never added, so
      // later programs are not compared against them.
      if (auto found = combinedList_.find(combinedKey); found != combinedList_.end()) {
        out.combined = warning(msg::kVideoAudioOf, msg::kVideoAudioCommon, found->second);
        return out;
      }
      combinedList_.emplace(combinedKey, l);
    }
    if (rec.videoPid != kNoPid) {
      // emplace keeps the first position stored for a key. A failed insert means an earlier
      // position owns the key, and the warning names that position.
      auto [it, added] = videoList_.emplace(psi::hex4(rec.videoPid), l);
      if (!added) out.video = warning(msg::kVideoOf, msg::kVideoCommon, it->second);
    }
    for (const psi::PesRecord& p : rec.pes) {
      if (streamPid(p.value) == kNoPid) continue;
      auto [it, added] = pesList_.emplace(streamKey(p.value), l);
      if (!added) out.pes.push_back(warning(msg::kTeletextOf, msg::kTeletextCommon, it->second));
    }
    for (const psi::AudioRecord& a : rec.audio) {
      if (streamPid(a.value) == kNoPid) continue;
      auto [it, added] = audioList_.emplace(streamKey(a.value), l);
      if (!added) out.audio.push_back(warning(msg::kAudioOf, msg::kAudioCommon, it->second));
    }
    return out;
  }

  void addLines(psi::TreeNode& program, std::size_t l, const psi::ProgramRecord& rec, const ProgramClass& cls,
                bool scrambled, psi::ProgramStreams& flags) {
    const std::string& S = sections_[l];
    // The input line shows the 1-based input number.
    program.add(NodeKind::InputLine, text_(msg::kInputLine) + std::to_string(input_ + 1), ic::kProgram);
    const std::string* rate = entry(pin_.rates, l);
    program.add(NodeKind::RateLine, text_(msg::kRateLine) + (rate ? *rate : std::string()), ic::kProgram);
    psi::TreeNode& number = program.add(
        NodeKind::NumberLine, text_(msg::kNumberLine) + shown(ini_.readString(S, psi::key::kPmtProgNum, "0x1FFF")),
        ic::kProgram);
    if (scrambled && !cls.ota) number.icon = ic::kScrambled;
    number.ownedText = S;
    program.add(NodeKind::TypeLine, text_(msg::kTypeLine) + (rec.typeOrv ? shown(*rec.typeOrv) : text_(msg::kNotDefined)),
                ic::kProgram);
    program.add(NodeKind::PcrLine, "PID PCR- " + psi::hex4(rec.pcrPid), ic::kProgram);
    program.add(NodeKind::VideoLine, "PID Video- " + psi::hex4(rec.videoPid), ic::kProgram);
    if (cls.ota) program.add(NodeKind::OtaLine, "PID OTA- " + psi::hex4(rec.otaPid), ic::kOtaService);
    for (std::size_t n = 0; n < rec.user.size(); ++n)
      program.add(NodeKind::UserStream, "PID user_stream- " + shown(rec.user[n].value), ic::kUserStream).flag =
          &flags.userIncluded[n];
    for (std::size_t n = 0; n < rec.audio.size(); ++n)
      program.add(NodeKind::AudioStream, "PID Audio- " + shown(rec.audio[n].value),
                  n == 0 ? ic::kFirstAudio : ic::kIncludedStream).flag = &flags.audioIncluded[n];
    for (std::size_t n = 0; n < rec.pes.size(); ++n) {
      psi::TreeNode& pes =
          program.add(NodeKind::PesStream, "PID PES Packet- " + shown(rec.pes[n].value), ic::kIncludedStream);
      pes.flag = &flags.pesIncluded[n];
      bool any = false;
      auto detail = [&](bool present, std::string_view kind, const std::string& language) {
        if (!present) return;
        pes.add(NodeKind::PesDetail, std::string(kind), ic::kProgram);
        pes.add(NodeKind::PesDetail, "language code page- " + shown(language), ic::kProgram);
        any = true;
      };
      // Indexing by n stays in range because startFlags sized these lists to at least the PES
      // count. Each present kind adds a type line and a language line; a PES stream with none says
      // so in one line.
      detail(flags.ac3Present[n] != 0, "type stream- audio(AC-3) ", flags.ac3Language[n]);
      detail(flags.teletextPresent[n] != 0, "type stream- Teletext", flags.teletextLanguage[n]);
      detail(flags.subtitlePresent[n] != 0, "type stream-  SubTitle", flags.subtitleLanguage[n]);
      if (!any) pes.add(NodeKind::PesDetail, "no service information", ic::kProgram);
    }
  }

  // Each leaf sets the program's icon, so the last one added decides it.
  void addLeaves(psi::TreeNode& program, std::size_t l, const psi::ProgramRecord& rec, const ProgramClass& cls,
                 const SharedStreams& shared) {
    // Each leaf resets the program icon, so the last leaf added wins. A user program with a bad
    // program number ends with the DVB-compliance icon, and a data program always ends with the
    // user-service icon.
    auto leaf = [&](std::string leafText, int leafIcon, std::optional<std::string> owned, int programIcon) {
      program.add(NodeKind::Warning, std::move(leafText), leafIcon).ownedText = std::move(owned);
      program.setIcon(programIcon);
    };
    const std::string& caution = text_(msg::kCaution);
    auto sharedLeaf = [&](const SharedWarning& w) {
      leaf(caution + shown(w.earlierSection), ic::kSharedStream, w.text, ic::kSharedStream);
    };
    // Shared-stream leaves come first, so any later leaf replaces their icon.
    if (shared.video) sharedLeaf(*shared.video);
    for (const auto& w : shared.pes) sharedLeaf(w);
    for (const auto& w : shared.audio) sharedLeaf(w);
    if (shared.combined) sharedLeaf(*shared.combined);

    const std::string* status = entry(pin_.statusTexts, l);
    const std::string* pcrNote = entry(pin_.pcrNotes, l);
    const std::string note = pcrNote ? *pcrNote : std::string();
    const std::string& notRecommended = text_(msg::kNotRecommended);
    // A non-empty status text marks the program as not running, with the PCR note appended.
    if (status && !status->empty()) leaf(text_(msg::kNotRunning) + note, ic::kNotRunning, std::nullopt, ic::kNotRunning);
    if (cls.user) leaf(notRecommended, ic::kUserService, notRecommended, ic::kUserService);
    // The PCR note becomes a separate caution only for video, radio and unclassified programs.
    if (!note.empty() && !cls.data && !cls.user && !cls.ota)
      leaf(caution + note, ic::kNotRunning, std::nullopt, ic::kSharedStream);
    if (!rec.correctNumber)
      leaf(caution + text_(msg::kDistortion), ic::kDvbCompliance, text_(msg::kNumberFault), ic::kDvbCompliance);
    // The caution about an unclassified type is left out for an input scanned without an SDT.
    if (cls.unclassified && !pin_.sdtLess)
      leaf(caution + text_(msg::kNotCompliant), ic::kDvbCompliance, text_(msg::kTypeFault), ic::kDvbCompliance);
    if (cls.data) leaf(notRecommended, ic::kUserService, notRecommended, ic::kUserService);
  }

  int input_;
  psi::ASI_PIN& pin_;
  Texts text_;
  const IniFile& ini_;
  std::vector<std::string> sections_;
  std::vector<std::string> names_;  // PROGRAM_NAME as shown, per position
  KeyList combinedList_, videoList_, pesList_, audioList_;
};

}  // namespace

InputTreeSummary buildInputTree(int input, psi::PsiState& state, const MessageCatalogue& catalogue,
                                psi::TreeModel& tree) {
  InputTreeSummary summary;
  // An input outside 0..psi::kMaxInputs-1 returns built false and leaves the tree untouched.
  if (input < 0 || input >= psi::kMaxInputs) return summary;
  summary.built = true;
  psi::ASI_PIN& pin = state.pins[static_cast<std::size_t>(input)];
  std::error_code ec;
  const auto& file = pin.channelModel.path();
  // An empty path does not count as missing. A failed existence check does count as missing, since
  // exists then returns false.
  summary.channelModelMissing = !file.empty() && !std::filesystem::exists(file, ec);

  psi::TreeNode& inputNode = tree.addRoot(
      NodeKind::Input, catalogue.message(input < 4 ? msg::kInput1 + input : msg::kInput5 + input - 4), ic::kInput);
  Builder builder(input, pin, catalogue);
  // Every position starts from cleared flags, whether it gets a node or not.
  builder.clearFlags();
  // Positions go in section order, so every key list names the earliest program that used a
  // stream. Sections that get no node are listed in the summary.
  for (std::size_t l = 0; l < builder.positions(); ++l) {
    if (builder.addProgram(l, inputNode))
      ++summary.programs;
    else
      summary.skipped.push_back(builder.section(l));
  }
  inputNode.expanded = true;
  return summary;
}

}  // namespace orv
