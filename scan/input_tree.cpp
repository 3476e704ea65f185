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

struct ProgramClass {
  std::string_view prefix;
  bool user = false, data = false, ota = false, unclassified = false;
};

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
std::uint16_t streamPid(const std::string& value) {
  auto v = parseIniNumber(streamKey(value));
  return (v && *v >= 0 && *v <= kNoPid) ? static_cast<std::uint16_t>(*v) : kNoPid;
}

// The scrambled-flag list holds "True" / "False".
bool readsTrue(std::string_view flag) {
  constexpr std::string_view kTrue = "true";
  return flag.size() == kTrue.size() && std::equal(flag.begin(), flag.end(), kTrue.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

template <typename T>
const T* entry(const std::vector<T>& v, std::size_t index) {
  return index < v.size() ? &v[index] : nullptr;
}

std::string shown(std::string_view windows1251) { return psi::windows1251ToUtf8(windows1251); }

std::string hex4Text(std::uint16_t value) { return psi::hex4(value); }

// First program (by position) that used a key; a key found names the earlier program.
using KeyList = std::unordered_map<std::string, std::size_t>;

struct SharedWarning {
  std::string earlierSection;
  std::string text;
};

}  // namespace

InputTreeSummary buildInputTree(int input, psi::PsiState& state, const MessageCatalogue& catalogue,
                                psi::TreeModel& tree) {
  InputTreeSummary summary;
  if (input < 0 || input >= psi::kMaxInputs) return summary;
  summary.built = true;
  psi::ASI_PIN& pin = state.pins[static_cast<std::size_t>(input)];
  const Texts text(catalogue);
  {
    std::error_code ec;
    const auto& file = pin.channelModel.path();
    summary.channelModelMissing = !file.empty() && !std::filesystem::exists(file, ec);
  }

  psi::TreeNode& inputNode = tree.addRoot(
      NodeKind::Input, catalogue.message(input < 4 ? msg::kInput1 + input : msg::kInput5 + input - 4), ic::kInput);

  const psi::ChannelModel& model = pin.channelModel;
  const IniFile& ini = model.ini();
  const std::vector<std::string> sections = model.programSections();

  // Every position starts from cleared flags, whether it gets a node or not.
  pin.streamInfo.clear();
  for (std::size_t l = 0; l < sections.size(); ++l) {
    psi::ProgramStreams& p = pin.streamInfo.program(l);
    for (auto* v : {&p.audioIncluded, &p.audioScrambled, &p.pesIncluded, &p.pesScrambled, &p.userIncluded,
                    &p.ac3Present, &p.teletextPresent, &p.subtitlePresent})
      v->assign(kStreamSlots, 0);
    for (auto* v : {&p.ac3Language, &p.subtitleLanguage, &p.teletextLanguage}) v->assign(kStreamSlots, std::string());
  }

  KeyList combinedList, videoList, pesList, audioList;
  std::vector<std::string> names(sections.size());  // PROGRAM_NAME as shown, per position
  for (std::size_t l = 0; l < sections.size(); ++l) {
    const auto name = ini.value(sections[l], psi::key::kProgramName);
    names[l] = name ? shown(*name) : text(msg::kNotDefined);
  }

  for (std::size_t l = 0; l < sections.size(); ++l) {
    const std::string& S = sections[l];
    const psi::ProgramRecord rec = model.readProgram(S);
    const ProgramClass cls = classOf(rec.typeOrv);
    std::string display = std::string(cls.prefix) + names[l];
    if (display.starts_with("Не") || display.starts_with("No")) {
      summary.skipped.push_back(S);
      continue;
    }
    const bool typeFault = cls.unclassified && !pin.sdtLess;
    const bool scrambled = [&] {
      const std::string* f = entry(pin.scrambledFlags, l);
      return f && readsTrue(*f);
    }();

    // Stream flags in their starting state.
    psi::ProgramStreams& flags = pin.streamInfo.program(l);
    const std::size_t audioCount = rec.audio.size(), pesCount = rec.pes.size(), userCount = rec.user.size();
    flags.audioIncluded.assign(std::max(kStreamSlots, audioCount), 0);
    flags.audioScrambled.assign(std::max(kStreamSlots, audioCount), 0);
    flags.pesIncluded.assign(std::max(kStreamSlots, pesCount), 0);
    flags.pesScrambled.assign(std::max(kStreamSlots, pesCount), 0);
    flags.userIncluded.assign(std::max(kStreamSlots, userCount), 0);
    for (std::size_t n = 0; n < audioCount; ++n) flags.audioIncluded[n] = flags.audioScrambled[n] = 1;
    for (std::size_t n = 0; n < pesCount; ++n) flags.pesIncluded[n] = 1;
    auto languages = [](const std::vector<psi::LanguageRecord>& records, std::vector<std::uint8_t>& present,
                        std::vector<std::string>& codes) {
      present.assign(std::max(kStreamSlots, records.size()), 0);
      codes.assign(std::max(kStreamSlots, records.size()), std::string());
      for (std::size_t c = 0; c < records.size(); ++c) {
        present[c] = records[c].present ? 1 : 0;
        codes[c] = records[c].code ? *records[c].code : std::string(kUnknownLanguage);
      }
    };
    languages(rec.ac3, flags.ac3Present, flags.ac3Language);
    languages(rec.teletext, flags.teletextPresent, flags.teletextLanguage);
    languages(rec.subtitles, flags.subtitlePresent, flags.subtitleLanguage);

    display += " [" + shown(S) + "]";

    // Streams shared with an earlier program of this input.
    std::optional<SharedWarning> videoWarning, combinedWarning;
    std::vector<SharedWarning> pesWarnings, audioWarnings;
    auto warning = [&](int of, int common, std::size_t earlier) {
      return SharedWarning{sections[earlier], text(of) + display + text(common) + names[earlier] + text(msg::kOneCategory)};
    };
    const std::uint16_t firstAudioPid = rec.audio.empty() ? 0 : streamPid(rec.audio.front().value);
    const bool combinedKeyed = firstAudioPid != kNoPid && rec.videoPid != kNoPid && rec.pcrPid != kNoPid;
    const std::string combinedKey = psi::hex4Digits(firstAudioPid) + psi::hex4Digits(rec.videoPid) + psi::hex4Digits(rec.pcrPid);
    if (auto found = combinedKeyed ? combinedList.find(combinedKey) : combinedList.end(); found != combinedList.end()) {
      combinedWarning = warning(msg::kVideoAudioOf, msg::kVideoAudioCommon, found->second);
    } else {
      if (combinedKeyed) combinedList.emplace(combinedKey, l);
      if (rec.videoPid != kNoPid) {
        auto [it, added] = videoList.emplace(hex4Text(rec.videoPid), l);
        if (!added) videoWarning = warning(msg::kVideoOf, msg::kVideoCommon, it->second);
      }
      for (const psi::PesRecord& p : rec.pes) {
        if (streamPid(p.value) == kNoPid) continue;
        auto [it, added] = pesList.emplace(streamKey(p.value), l);
        if (!added) pesWarnings.push_back(warning(msg::kTeletextOf, msg::kTeletextCommon, it->second));
      }
      for (const psi::AudioRecord& a : rec.audio) {
        if (streamPid(a.value) == kNoPid) continue;
        auto [it, added] = audioList.emplace(streamKey(a.value), l);
        if (!added) audioWarnings.push_back(warning(msg::kAudioOf, msg::kAudioCommon, it->second));
      }
    }

    // The program and its lines.
    psi::TreeNode& program = inputNode.add(NodeKind::Program, display, cls.ota ? ic::kOtaService : ic::kProgram);
    if (!cls.ota) program.stateIcon = scrambled ? ic::kScrambled : ic::kFree;
    program.add(NodeKind::InputLine, text(msg::kInputLine) + std::to_string(input + 1), ic::kProgram);
    const std::string* rate = entry(pin.rates, l);
    program.add(NodeKind::RateLine, text(msg::kRateLine) + (rate ? *rate : std::string()), ic::kProgram);
    psi::TreeNode& number = program.add(
        NodeKind::NumberLine, text(msg::kNumberLine) + shown(ini.readString(S, psi::key::kPmtProgNum, "0x1FFF")), ic::kProgram);
    if (scrambled && !cls.ota) number.icon = ic::kScrambled;
    number.ownedText = S;
    program.add(NodeKind::TypeLine,
                text(msg::kTypeLine) + (rec.typeOrv ? shown(*rec.typeOrv) : text(msg::kNotDefined)), ic::kProgram);
    program.add(NodeKind::PcrLine, "PID PCR- " + hex4Text(rec.pcrPid), ic::kProgram);
    program.add(NodeKind::VideoLine, "PID Video- " + hex4Text(rec.videoPid), ic::kProgram);
    if (cls.ota) program.add(NodeKind::OtaLine, "PID OTA- " + hex4Text(rec.otaPid), ic::kOtaService);
    for (std::size_t n = 0; n < userCount; ++n)
      program.add(NodeKind::UserStream, "PID user_stream- " + shown(rec.user[n].value), ic::kUserStream).flag =
          &flags.userIncluded[n];
    for (std::size_t n = 0; n < audioCount; ++n)
      program.add(NodeKind::AudioStream, "PID Audio- " + shown(rec.audio[n].value),
                  n == 0 ? ic::kFirstAudio : ic::kIncludedStream).flag = &flags.audioIncluded[n];
    for (std::size_t n = 0; n < pesCount; ++n) {
      psi::TreeNode& pes = program.add(NodeKind::PesStream, "PID PES Packet- " + shown(rec.pes[n].value), ic::kIncludedStream);
      pes.flag = &flags.pesIncluded[n];
      // The n-th entry of each list goes under the n-th PES line, whichever stream its
      // descriptor came from.
      bool any = false;
      auto detail = [&](bool present, std::string_view kind, const std::string& language) {
        if (!present) return;
        pes.add(NodeKind::PesDetail, std::string(kind), ic::kProgram);
        pes.add(NodeKind::PesDetail, "language code page- " + shown(language), ic::kProgram);
        any = true;
      };
      detail(flags.ac3Present[n] != 0, "type stream- audio(AC-3) ", flags.ac3Language[n]);
      detail(flags.teletextPresent[n] != 0, "type stream- Teletext", flags.teletextLanguage[n]);
      detail(flags.subtitlePresent[n] != 0, "type stream-  SubTitle", flags.subtitleLanguage[n]);
      if (!any) pes.add(NodeKind::PesDetail, "no service information", ic::kProgram);
    }

    // Warning and information leaves; the last one decides the program's icon.
    auto leaf = [&](std::string leafText, int leafIcon, std::optional<std::string> owned, int programIcon) {
      program.add(NodeKind::Warning, std::move(leafText), leafIcon).ownedText = std::move(owned);
      program.setIcon(programIcon);
    };
    const std::string& caution = text(msg::kCaution);
    if (videoWarning) leaf(caution + shown(videoWarning->earlierSection), ic::kSharedStream, videoWarning->text, ic::kSharedStream);
    for (auto& w : pesWarnings) leaf(caution + shown(w.earlierSection), ic::kSharedStream, w.text, ic::kSharedStream);
    for (auto& w : audioWarnings) leaf(caution + shown(w.earlierSection), ic::kSharedStream, w.text, ic::kSharedStream);
    if (combinedWarning)
      leaf(caution + shown(combinedWarning->earlierSection), ic::kSharedStream, combinedWarning->text, ic::kSharedStream);
    const std::string* status = entry(pin.statusTexts, l);
    const std::string* pcrNote = entry(pin.pcrNotes, l);
    const std::string note = pcrNote ? *pcrNote : std::string();
    if (status && !status->empty()) leaf(text(msg::kNotRunning) + note, ic::kNotRunning, std::nullopt, ic::kNotRunning);
    if (cls.user) leaf(text(msg::kNotRecommended), ic::kUserService, text(msg::kNotRecommended), ic::kUserService);
    if (!note.empty() && !cls.data && !cls.user && !cls.ota)
      leaf(caution + note, ic::kNotRunning, std::nullopt, ic::kSharedStream);
    if (!rec.correctNumber)
      leaf(caution + text(msg::kDistortion), ic::kDvbCompliance, text(msg::kNumberFault), ic::kDvbCompliance);
    if (typeFault) leaf(caution + text(msg::kNotCompliant), ic::kDvbCompliance, text(msg::kTypeFault), ic::kDvbCompliance);
    if (cls.data) leaf(text(msg::kNotRecommended), ic::kUserService, text(msg::kNotRecommended), ic::kUserService);
    ++summary.programs;
  }

  inputNode.expanded = true;
  return summary;
}

}  // namespace orv
