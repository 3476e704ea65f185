// The input programs tree from small channel model files: every line form, warning leaf, icon
// and starting state of the stream flags, with the texts of both catalogues.
#include "scan/input_tree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "psi/hex4.h"
#include "psi/tests/psi_test_support.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using psi::TreeNode;
using psi_test::TempDir;

// The default catalogue of Scanned::build; the English expectations below, trailing spaces
// included, come from it, while kRussian serves the tests of Russian texts.
const MessageCatalogue kEnglish(Program::Muxdesk, UiLanguage::English);
const MessageCatalogue kRussian(Program::Muxdesk, UiLanguage::Russian);

// A program section as the PMT decoder writes it; empty fields are left out.
struct Prog {
  // Arguments are positional, so the brace lists in the cases read section, name, type, PCR,
  // video, audio, PES, user, extra, correct; the defaults give PCR and video 0x1FFF, no streams
  // and CORRECTNUM 1.
  Prog(std::string section_, std::string name_, std::string type_, std::string pcr_ = "0x1FFF",
       std::string video_ = "0x1FFF", std::vector<std::string> audio_ = {}, std::vector<std::string> pes_ = {},
       std::vector<std::string> user_ = {}, std::string extra_ = {}, bool correct_ = true)
      : section(std::move(section_)), name(std::move(name_)), type(std::move(type_)), pcr(std::move(pcr_)),
        video(std::move(video_)), audio(std::move(audio_)), pes(std::move(pes_)), user(std::move(user_)),
        extra(std::move(extra_)), correct(correct_) {}
  std::string section, name, type;
  std::string pcr, video;
  std::vector<std::string> audio, pes, user;
  // Appended verbatim after the stream keys and before TypeOrv, so each line must carry its own
  // CRLF.
  std::string extra;  // further key lines
  // Written as CORRECTNUM 1 or 0; the NumbersThatDisagree case shows that 0 brings the
  // program-number warning.
  bool correct;
};

// Builds a channel model text with CRLF line ends, one section per program, with the section name
// used as both PAT and PMT program number. An empty name leaves out PROGRAM_NAME and an empty type
// leaves out TypeOrv, which is how the tests make nameless and untyped programs.
std::string ini(const std::vector<Prog>& programs) {
  std::string s;
  for (const Prog& p : programs) {
    s += "[" + p.section + "]\r\nPAT_PROGNUM=" + p.section + "\r\nPMT_PROGNUM=" + p.section + "\r\n";
    s += std::string("CORRECTNUM=") + (p.correct ? "1" : "0") + "\r\nPCR_PID=" + p.pcr + "\r\nPROVIDER=Unknow\r\n";
    if (!p.name.empty()) s += "PROGRAM_NAME=" + p.name + "\r\n";
    s += "VIDEO_PID=" + p.video + "\r\n";
    // Entries are numbered from 1, and each audio or PES PID follows its _S_ flag of 1.
    for (std::size_t n = 1; n <= p.audio.size(); ++n)
      s += "AUDIO_PID_S_" + std::to_string(n) + "=1\r\nAUDIO_PID_" + std::to_string(n) + "=" + p.audio[n - 1] + "\r\n";
    for (std::size_t n = 1; n <= p.pes.size(); ++n)
      s += "PES_PID_S_" + std::to_string(n) + "=1\r\nPES_PID_" + std::to_string(n) + "=" + p.pes[n - 1] + "\r\n";
    // User entries put the PID before its _S_ flag, the opposite order to audio and PES.
    for (std::size_t n = 1; n <= p.user.size(); ++n)
      s += "USER_PID_" + std::to_string(n) + "=" + p.user[n - 1] + "\r\nUSER_PID_S_" + std::to_string(n) + "=1\r\n";
    s += p.extra;
    if (!p.type.empty()) s += "TypeOrv=" + p.type + "\r\n";
    // The counts come from the list sizes, so they always agree with the numbered keys; counts of
    // teletext, AC-3 or subtitling entries can only come in through extra.
    s += "COUNT_AUDI=" + std::to_string(p.audio.size()) + "\r\nCOUNT_USER=" + std::to_string(p.user.size()) +
         "\r\nCOUNT_PES=" + std::to_string(p.pes.size()) + "\r\n";
  }
  return s;
}

// What the decoders left beside the channel model, per program position.
struct ScanState {
  // Each list is indexed by program position in the channel model, not by program number. rates
  // holds the bitrate texts, scrambled takes "True" or "False", and status and pcrNotes hold texts
  // that appear in warning leaves; sdtLess marks an input without its SDT.
  ScanState(std::vector<std::string> rates_ = {}, std::vector<std::string> scrambled_ = {},
            std::vector<std::string> status_ = {}, std::vector<std::string> pcrNotes_ = {}, bool sdtLess_ = false)
      : rates(std::move(rates_)), scrambled(std::move(scrambled_)), status(std::move(status_)),
        pcrNotes(std::move(pcrNotes_)), sdtLess(sdtLess_) {}
  std::vector<std::string> rates, scrambled, status, pcrNotes;
  bool sdtLess;
};

// One scratch folder, one PsiState and one TreeModel serve all inputs, so building several inputs
// adds their roots to the same tree in build order.
struct Scanned {
  TempDir dir;
  psi::PsiState state;
  psi::TreeModel tree;
  void input(int n, const std::string& streamInfo, const ScanState& s = {}) {
    // The input number is zero-based and the folder one-based: input(4, ...) writes Pin_5, which
    // the tree shows as ASI input 5.
    const fs::path folder = dir.path() / ("Pin_" + std::to_string(n + 1));
    fs::create_directories(folder);
    // Binary mode keeps the CRLF line ends written by ini() as they are.
    std::ofstream(folder / "StreamInfo.ini", std::ios::binary) << streamInfo;
    psi::ASI_PIN& pin = state.pins[static_cast<std::size_t>(n)];
    pin.folder = folder;
    pin.channelModel = psi::openChannelModel(folder);
    pin.rates = s.rates;
    pin.scrambledFlags = s.scrambled;
    pin.statusTexts = s.status;
    pin.pcrNotes = s.pcrNotes;
    pin.sdtLess = s.sdtLess;
  }
  // Builds the tree of input n into the shared tree and returns buildInputTree's summary.
  InputTreeSummary build(int n, const MessageCatalogue& c = kEnglish) { return buildInputTree(n, state, c, tree); }
};

// One line per node: icon (and selected icon where it differs), state icon, text, owned text,
// the value of the flag a stream line points at.
void renderNode(const TreeNode& n, int depth, bool warningsOnly, std::string& out) {
  // Two spaces per depth level, then the icon number. For example, "    8/19 Number of Program
  // 0x0001 => 0x0001" is a depth-2 node with icon 8, selected icon 19 and owned text 0x0001.
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + std::to_string(n.icon);
  if (n.selectedIcon != n.icon) out += "/" + std::to_string(n.selectedIcon);
  if (n.stateIcon != psi::icon::kNone) out += " s" + std::to_string(n.stateIcon);
  out += " " + n.text;
  if (n.ownedText) out += " => " + *n.ownedText;
  // Prints the value the flag points at, 1 for an included stream and 0 for one left out; the
  // pointer itself is checked in StreamFlagsStartIncludedAndTheLinesPointAtThem.
  if (n.flag) out += " *" + std::to_string(*n.flag);
  out += "\n";
  // With warningsOnly the filter applies at every level, so below the starting node, which is
  // always printed, only warnings and warnings under warnings appear.
  for (const auto& c : n.children)
    if (!warningsOnly || c->kind == psi::NodeKind::Warning) renderNode(*c, depth + 1, warningsOnly, out);
}

std::string render(const TreeNode& n, bool warningsOnly = false) {
  std::string out;
  renderNode(n, 0, warningsOnly, out);
  return out;
}

// The programs of an input with their warning leaves only.
std::string warnings(const TreeNode& input) {
  // Starts at the programs, so the input root line is not printed; each program line keeps its
  // icons, which is how the cases check the icon the warnings set.
  std::string out;
  for (const auto& p : input.children) out += render(*p, true);
  return out;
}

// Must match the English catalogue character for character, leading and trailing spaces included,
// since the warnings are compared as whole strings.
const std::string kOneCategory = " when mutually accessing the progams.They must be placed in one CAS category ";

}  // namespace

// Pins the line order of a program: input, bitrate, number, type, PCR and video, then user, audio
// and PES lines. The first audio line has icon 7 and later ones 6, and the user flag starts at 0
// while audio and PES flags start at 1. The teletext entry lands under the first PES line, while
// the second PES line gets "no service information".
TEST(InputTree, EveryLineOfAnOrdinaryProgram) {
  Scanned s;
  Prog p{"0x0001", "First", "~ video", "0x0100", "0x0100", {"0x0101;rus", "0x0102;no"}, {"0x0103", "0x0104"}, {"0x0105"},
         "TxCODE_PAGE_1=deu\r\nTXT_ID_S_1=1\r\nCOUNT_TXT=1\r\n"};
  // Scrambled "True" shows as state icon 8 on the program line; tests with "False" show 9.
  s.input(0, ini({p}), {{"3.125"}, {"True"}, {""}, {""}});
  const InputTreeSummary summary = s.build(0);
  EXPECT_TRUE(summary.built);
  EXPECT_EQ(summary.programs, 1);
  ASSERT_EQ(s.tree.roots().size(), 1u);
  // The input root starts expanded.
  EXPECT_TRUE(s.tree.roots()[0]->expanded);
  EXPECT_EQ(render(*s.tree.roots()[0]),
            "0 Input 1 \n"
            "  19 s8 video  First [0x0001]\n"
            "    19 Input ASI- 1\n"
            "    19 Bitrate of programm stream 3.125\n"
            "    8/19 Number of Program 0x0001 => 0x0001\n"
            "    19 Type of program ~ video\n"
            "    19 PID PCR- 0x0100\n"
            "    19 PID Video- 0x0100\n"
            "    18 PID user_stream- 0x0105 *0\n"
            "    7 PID Audio- 0x0101;rus *1\n"
            "    6 PID Audio- 0x0102;no *1\n"
            "    6 PID PES Packet- 0x0103 *1\n"
            "      19 type stream- Teletext\n"
            "      19 language code page- deu\n"
            "    6 PID PES Packet- 0x0104 *1\n"
            "      19 no service information\n");
}

TEST(InputTree, PesDetailsAndMissingKeys) {
  Scanned s;
  // The n-th AC-3, teletext and subtitling entry goes under the n-th PES line; an entry without
  // its code page reads "unknow".
  Prog detailed{"0x0001", "Detail", "~ radio", "0x0100", "0x1FFF", {"0x0101;eng"}, {"0x0103", "0x0104"}, {},
                "AdCODE_PAGE_1=eng\r\nADE_ID_S_1=1\r\nSBTIT_ID_S_1=1\r\nTxCODE_PAGE_1=fin\r\nTXT_ID_S_1=1\r\n"
                "SBTIT_ID_S_2=1\r\nSbCODE_PAGE_2=swe\r\nCOUNT_ADE=1\r\nCOUNT_TXT=1\r\nCOUNT_SBTL=2\r\n"};
  // Nothing but a type: every other key takes its default, and CORRECTNUM false warns.
  s.input(0, ini({detailed}) + "[0x0005]\r\nTypeOrv=~ video\r\n", {{"1.000", "0.500"}, {"False", "False"}});
  // The second rate, 0.500, goes to the hand-written section at position 1, so rates follow
  // section order in the file.
  s.build(0);
  EXPECT_EQ(render(*s.tree.roots()[0]),
            "0 Input 1 \n"
            "  19 s9 radio  Detail [0x0001]\n"
            "    19 Input ASI- 1\n"
            "    19 Bitrate of programm stream 1.000\n"
            "    19 Number of Program 0x0001 => 0x0001\n"
            "    19 Type of program ~ radio\n"
            "    19 PID PCR- 0x0100\n"
            "    19 PID Video- 0x1FFF\n"
            "    7 PID Audio- 0x0101;eng *1\n"
            "    6 PID PES Packet- 0x0103 *1\n"
            "      19 type stream- audio(AC-3) \n"
            "      19 language code page- eng\n"
            "      19 type stream- Teletext\n"
            "      19 language code page- fin\n"
            "      19 type stream-  SubTitle\n"
            "      19 language code page- unknow\n"
            "    6 PID PES Packet- 0x0104 *1\n"
            "      19 type stream-  SubTitle\n"
            "      19 language code page- swe\n"
            "  11 s9 video  Not defined  [0x0005]\n"
            "    19 Input ASI- 1\n"
            "    19 Bitrate of programm stream 0.500\n"
            "    19 Number of Program 0x1FFF => 0x0005\n"
            "    19 Type of program ~ video\n"
            "    19 PID PCR- 0x1FFF\n"
            "    19 PID Video- 0x1FFF\n"
            "    11 CAUTION!!!Probability of transmission distortion => CAUTION!!!Service information  error.Stream is "
            "not compliant with DVB format.Program number does not correspond to the numbers transmitted in PAT and SDT "
            "tables. Probability of transmission distortion\n");
}

// A scrambled OTA service still shows no state icon on its program line, and its OTA PID gets its
// own line with icon 25 after the video line.
TEST(InputTree, AnOtaServiceHasItsOwnIconsEvenWhenScrambled) {
  Scanned s;
  Prog ota{"0x0001", "OTA_Stream", "~ota stream", "0x1FFF", "0x1FFF", {}, {}, {}, "OTA_PID=0x015B\r\n"};
  s.input(0, ini({ota}), {{"0.100"}, {"True"}, {""}, {""}});
  s.build(0);
  EXPECT_EQ(render(*s.tree.roots()[0]->children.at(0)),
            "25 system(Update)  OTA_Stream [0x0001]\n"
            "  19 Input ASI- 1\n"
            "  19 Bitrate of programm stream 0.100\n"
            "  19 Number of Program 0x0001 => 0x0001\n"
            "  19 Type of program ~ota stream\n"
            "  19 PID PCR- 0x1FFF\n"
            "  19 PID Video- 0x1FFF\n"
            "  25 PID OTA- 0x015B\n");
}

// One parameterised case: the programs of a single input, the decoder lists, and the expected
// output of warnings().
struct WarningCase {
  const char* name;
  std::vector<Prog> programs;
  ScanState scan;
  std::string expected;  // program lines with their warning leaves
};
// GoogleTest finds this PrintTo through argument-dependent lookup, so a failing case is reported
// by its name rather than as a byte dump.
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class InputTreeWarnings : public testing::TestWithParam<WarningCase> {};

// Each case builds input 1 alone and checks the program icons together with their leaves: 4
// appears for shared streams and with a null PCR, 10 for a program not running, 11 for number or
// type faults, and 21 for a service whose translation is not recommended.
TEST_P(InputTreeWarnings, LeavesAndTheProgramIcon) {
  const WarningCase& c = GetParam();
  Scanned s;
  s.input(0, ini(c.programs), c.scan);
  s.build(0);
  ASSERT_EQ(s.tree.roots().size(), 1u);
  EXPECT_EQ(warnings(*s.tree.roots()[0]), c.expected);
}

// Two free programs with bitrate 1.0 and no status or PCR note, so any warning comes from the
// channel model alone.
const ScanState kTwoFree{{"1.0", "1.0"}, {"False", "False"}, {"", ""}, {"", ""}};

// Sharing is judged only against earlier programs of the input, so the warning hangs under the
// later program with the earlier program's number as its text. When video, teletext and audio are
// shared but the PCR differs, three separate warnings come in that order. The same video, audio
// and PCR, or video and PCR without audio, give the single combined warning. An untyped program
// gets a type fault on an input with its SDT, while on an SDT-less input some untyped programs get
// no node at all.
INSTANTIATE_TEST_SUITE_P(
    InputTree, InputTreeWarnings,
    testing::Values(
        WarningCase{"SharedVideoWarnsUnderTheLaterProgramOnly",
                    {{"0x0001", "A", "~ video", "0x0100", "0x0100", {"0x0101;rus"}},
                     {"0x0002", "B", "~ video", "0x0100", "0x0100", {"0x0201;eng"}}},
                    kTwoFree,
                    "19 s9 video  A [0x0001]\n"
                    "4 s9 video  B [0x0002]\n"
                    "  4 CAUTION!!!0x0001 => The video stream of program video  B [0x0002]common with the video stream "
                    "of program A" + kOneCategory + "\n"},
        WarningCase{"SameAudioVideoAndPcrGiveOnlyTheCombinedWarning",
                    {{"0x0001", "A", "~ video", "0x0100", "0x0100", {"0x0101;rus"}},
                     {"0x0002", "B", "~ video", "0x0100", "0x0100", {"0x0101;rus"}}},
                    kTwoFree,
                    "19 s9 video  A [0x0001]\n"
                    "4 s9 video  B [0x0002]\n"
                    "  4 CAUTION!!!0x0001 => The video and audio streams of program video  B [0x0002]common with the "
                    "video and audio streams of program A" + kOneCategory + "\n"},
        WarningCase{"WithoutAudioSharedVideoAndPcrAreTheCombinedWarning",
                    {{"0x0001", "A", "~ video", "0x0100", "0x0100"}, {"0x0002", "B", "~ video", "0x0100", "0x0100"}},
                    kTwoFree,
                    "19 s9 video  A [0x0001]\n"
                    "4 s9 video  B [0x0002]\n"
                    "  4 CAUTION!!!0x0001 => The video and audio streams of program video  B [0x0002]common with the "
                    "video and audio streams of program A" + kOneCategory + "\n"},
        WarningCase{"SharedAudio",
                    {{"0x0001", "A", "~ video", "0x0100", "0x0100", {"0x0101;rus"}},
                     {"0x0002", "B", "~ radio", "0x0200", "0x1FFF", {"0x0101;eng"}}},
                    kTwoFree,
                    "19 s9 video  A [0x0001]\n"
                    "4 s9 radio  B [0x0002]\n"
                    "  4 CAUTION!!!0x0001 => The audio stream of program radio  B [0x0002]common with the audio stream "
                    "of program A" + kOneCategory + "\n"},
        WarningCase{"SharedTeletext",
                    {{"0x0001", "A", "~ video", "0x0100", "0x0100", {}, {"0x0103"}},
                     {"0x0002", "B", "~ video", "0x0200", "0x0200", {}, {"0x0103"}}},
                    kTwoFree,
                    "19 s9 video  A [0x0001]\n"
                    "4 s9 video  B [0x0002]\n"
                    "  4 CAUTION!!!0x0001 => The teletext of program video  B [0x0002]common with  the teletext of "
                    "program A" + kOneCategory + "\n"},
        WarningCase{"VideoThenTeletextThenAudioWhenThePcrDiffers",
                    {{"0x0001", "A", "~ video", "0x0100", "0x0100", {"0x0101;rus"}, {"0x0103"}},
                     {"0x0002", "B", "~ video", "0x0200", "0x0100", {"0x0101;rus"}, {"0x0103"}},
                     {"0x0003", "C", "~ video", "0x0300", "0x0300", {"0x0301;rus", "0x0102;eng"}, {"0x1FFF"}}},
                    {{"1", "1", "1"}, {"False", "True", "False"}, {"", "", ""}, {"", "", ""}},
                    "19 s9 video  A [0x0001]\n"
                    "4 s8 video  B [0x0002]\n"
                    "  4 CAUTION!!!0x0001 => The video stream of program video  B [0x0002]common with the video stream "
                    "of program A" + kOneCategory + "\n"
                    "  4 CAUTION!!!0x0001 => The teletext of program video  B [0x0002]common with  the teletext of "
                    "program A" + kOneCategory + "\n"
                    "  4 CAUTION!!!0x0001 => The audio stream of program video  B [0x0002]common with the audio stream "
                    "of program A" + kOneCategory + "\n"
                    "19 s9 video  C [0x0003]\n"},
        WarningCase{"ANamelessEarlierProgramIsNotDefined",
                    {{"0x0001", "", "~ video", "0x0100", "0x0100"}, {"0x0002", "B", "~ radio", "0x0200", "0x0100"}},
                    kTwoFree,
                    "19 s9 video  Not defined  [0x0001]\n"
                    "4 s9 radio  B [0x0002]\n"
                    "  4 CAUTION!!!0x0001 => The video stream of program radio  B [0x0002]common with the video stream "
                    "of program Not defined " + kOneCategory + "\n"},
        WarningCase{"NotRunning",
                    {{"0x0001", "A", "~ video", "0x0100", "0x0100"}},
                    {{"1"}, {"False"}, {"!Program not translated(no active) "}, {""}},
                    "10 s9 video  A [0x0001]\n"
                    "  10 !Program not translated(no active) \n"},
        WarningCase{"NotRunningWithANullPcr",
                    {{"0x0001", "A", "~ video", "0x1FFF", "0x0100"}},
                    {{"1"}, {"False"}, {"!Program not translated(no active) "}, {"Нулевой PCR поток"}},
                    "4 s9 video  A [0x0001]\n"
                    "  10 !Program not translated(no active) Нулевой PCR поток\n"
                    "  10 CAUTION!!!Нулевой PCR поток\n"},
        WarningCase{"UserServiceWithANullPcrWarnsOnlyOfTheService",
                    {{"0x0001", "U", "~defined by user", "0x1FFF", "0x1FFF", {}, {}, {"0x0105"}}},
                    {{"1"}, {"False"}, {""}, {"Нулевой PCR поток"}},
                    "21 s9 user  U [0x0001]\n"
                    "  21 !Translation of service not recomended.  => !Translation of service not recomended. \n"},
        WarningCase{"DataBroadcastWithANullPcr",
                    {{"0x0001", "D", "~data broadcast", "0x1FFF", "0x1FFF"}},
                    {{"1"}, {"False"}, {""}, {"Нулевой PCR поток"}},
                    "21 s9 web  D [0x0001]\n"
                    "  21 !Translation of service not recomended.  => !Translation of service not recomended. \n"},
        WarningCase{"NumbersThatDisagree",
                    {{"0x0001", "A", "~ video", "0x0100", "0x0100", {}, {}, {}, "", false}},
                    {{"1"}, {"False"}, {""}, {""}},
                    "11 s9 video  A [0x0001]\n"
                    "  11 CAUTION!!!Probability of transmission distortion => CAUTION!!!Service information  error.Stream "
                    "is not compliant with DVB format.Program number does not correspond to the numbers transmitted in "
                    "PAT and SDT tables. Probability of transmission distortion\n"},
        WarningCase{"ALaterDataServiceLeafDecidesTheIcon",
                    {{"0x0001", "D", "~data broadcast", "0x0100", "0x1FFF", {}, {}, {}, "", false}},
                    {{"1"}, {"False"}, {""}, {""}},
                    "21 s9 web  D [0x0001]\n"
                    "  11 CAUTION!!!Probability of transmission distortion => CAUTION!!!Service information  error.Stream "
                    "is not compliant with DVB format.Program number does not correspond to the numbers transmitted in "
                    "PAT and SDT tables. Probability of transmission distortion\n"
                    "  21 !Translation of service not recomended.  => !Translation of service not recomended. \n"},
        WarningCase{"AvcNvodOnAnInputWithItsSdtIsATypeFault",
                    {{"0x0001", "N", "~ video(AVC h.264 NVOD)", "0x0100", "0x0100"}},
                    {{"1"}, {"False"}, {""}, {""}},
                    "11 s9 N [0x0001]\n"
                    "  11 CAUTION!!!Is not compliant with DVB format => CAUTION!!!Service information  error.Programm "
                    "type is not compliant with DVB format.Probability of transmission distortion\n"},
        WarningCase{"AvcNvodOnAnSdtLessInputIsNoFault",
                    {{"0x0001", "N", "~ video(AVC h.264 NVOD)", "0x0100", "0x0100"}},
                    {{"1"}, {"False"}, {""}, {""}, true},
                    "19 s9 N [0x0001]\n"},
        WarningCase{"AMissingTypeIsATypeFault",
                    {{"0x0001", "Sport", "", "0x0100", "0x0100"}},
                    {{"1"}, {"False"}, {""}, {""}},
                    "11 s9 Sport [0x0001]\n"
                    "  11 CAUTION!!!Is not compliant with DVB format => CAUTION!!!Service information  error.Programm "
                    "type is not compliant with DVB format.Probability of transmission distortion\n"},
        WarningCase{"UnclassifiedNamesBeginningNoOrНеGetNoNode",
                    {{"0x0001", "Nostalgia", "", "0x0100", "0x0100"},
                     {"0x0002", "\xCD\xE5\xE4\xE5\xEB\xFF", "", "0x0200", "0x0200"},  // "Неделя" in Windows-1251
                     {"0x0003", "", "", "0x0300", "0x0300"},
                     {"0x0004", "Nostalgia", "~ video", "0x0400", "0x0400"},
                     {"0x0005", "\xCD\xE5\xE4\xE5\xEB\xFF", "~ radio", "0x0500", "0x1FFF"},
                     {"0x0006", "no lower case", "", "0x0600", "0x0600"}},
                    {{}, {}, {}, {}, true},
                    "19 s9 video  Nostalgia [0x0004]\n"
                    "19 s9 radio  Неделя [0x0005]\n"
                    "19 s9 no lower case [0x0006]\n"}));

// The same program on inputs 1 and 2 gives no sharing warning, because only programs of one input
// are compared; the second root's input line reads "Input ASI- 2".
TEST(InputTree, EarlierProgramsOnlyCountOnTheSameInput) {
  Scanned s;
  const Prog a{"0x0001", "A", "~ video", "0x0100", "0x0100", {"0x0101;rus"}, {"0x0103"}};
  s.input(0, ini({a}), {{"1"}, {"False"}, {""}, {""}});
  s.input(1, ini({a}), {{"1"}, {"False"}, {""}, {""}});
  s.build(0);
  s.build(1);
  ASSERT_EQ(s.tree.roots().size(), 2u);
  EXPECT_EQ(warnings(*s.tree.roots()[0]), "19 s9 video  A [0x0001]\n");
  EXPECT_EQ(warnings(*s.tree.roots()[1]), "19 s9 video  A [0x0001]\n");
  EXPECT_EQ(s.tree.roots()[1]->children[0]->children[0]->text, "Input ASI- 2");
}

// The Russian root text "Вход 5" has no trailing space, unlike "Input 5 ", and the Russian sharing
// warning has its own wording and separator.
TEST(InputTree, RussianTextsAndWindows1251Names) {
  Scanned s;
  const Prog first{"0x0001", "\xCF\xE5\xF0\xE2\xFB\xE9", "~ video", "0x0100", "0x0100", {"0x0101;rus"}};   // "Первый"
  const Prog second{"0x0002", "\xC2\xF2\xEE\xF0\xEE\xE9", "~ video", "0x0100", "0x0100", {"0x0201;rus"}};  // "Второй"
  s.input(4, ini({first, second}), {{"2.000", "3.000"}, {"False", "False"}, {"", ""}, {"", ""}});
  s.build(4, kRussian);
  EXPECT_EQ(render(*s.tree.roots()[0]),
            "0 Вход 5\n"
            "  19 s9 video  Первый [0x0001]\n"
            "    19 Вход ASI- 5\n"
            "    19 Скорость программного потока- 2.000\n"
            "    19 Номер программы- 0x0001 => 0x0001\n"
            "    19 Тип программы- ~ video\n"
            "    19 PID PCR- 0x0100\n"
            "    19 PID Video- 0x0100\n"
            "    7 PID Audio- 0x0101;rus *1\n"
            "  4 s9 video  Второй [0x0002]\n"
            "    19 Вход ASI- 5\n"
            "    19 Скорость программного потока- 3.000\n"
            "    19 Номер программы- 0x0002 => 0x0002\n"
            "    19 Тип программы- ~ video\n"
            "    19 PID PCR- 0x0100\n"
            "    19 PID Video- 0x0100\n"
            "    7 PID Audio- 0x0201;rus *1\n"
            "    4 ПРЕДУПРЕЖДЕНИЕ!!!-0x0001 => Видео поток программы video  Второй [0x0002] общий с видео потоком "
            "программы Первый при совместном доступе к программам.Такие программы необходимо поместить в одну "
            "категорию шифрования: в одну и ту же группу CA или в группу FTA \n");

  // A missing type in Russian: message 132 on the type line, and the type fault.
  Scanned r;
  // No ScanState is given, so the rate list is empty and the bitrate line ends right after its
  // label.
  r.input(0, "[0x0009]\r\nPROGRAM_NAME=X\r\nCORRECTNUM=1\r\n");
  r.build(0, kRussian);
  EXPECT_EQ(render(*r.tree.roots()[0]->children.at(0)),
            "11 s9 X [0x0009]\n"
            "  19 Вход ASI- 1\n"
            "  19 Скорость программного потока- \n"
            "  19 Номер программы- 0x1FFF => 0x0009\n"
            "  19 Тип программы- Не определено\n"
            "  19 PID PCR- 0x1FFF\n"
            "  19 PID Video- 0x1FFF\n"
            "  11 ПРЕДУПРЕЖДЕНИЕ!!!-Несоответствие DVB рекомендациям. => ПРЕДУПРЕЖДЕНИЕ!!!Ошибка сервисной "
            "информации.Тип программы не соответствует формату DVB.Возможно искажение трансляции\n");
}

// An empty channel model still makes an input root: built, with no programs and not marked
// missing; roots keep build order and carry the input icon with no state icon.
TEST(InputTree, InputNodesOfEightInputsInBothLanguages) {
  for (const auto* catalogue : {&kEnglish, &kRussian}) {
    Scanned s;
    for (int n = 0; n < 8; ++n) {
      s.input(n, "");
      const InputTreeSummary summary = s.build(n, *catalogue);
      EXPECT_TRUE(summary.built);
      EXPECT_EQ(summary.programs, 0);
      EXPECT_FALSE(summary.channelModelMissing);
    }
    std::vector<std::string> texts;
    for (const auto& root : s.tree.roots()) {
      texts.push_back(root->text);
      EXPECT_EQ(root->icon, psi::icon::kInput);
      EXPECT_EQ(root->stateIcon, psi::icon::kNone);
      EXPECT_TRUE(root->expanded);
    }
    // English input texts end with a space, Russian ones do not.
    if (catalogue == &kEnglish)
      EXPECT_EQ(texts, (std::vector<std::string>{"Input 1 ", "Input 2 ", "Input 3 ", "Input 4 ", "Input 5 ", "Input 6 ",
                                                 "Input 7 ", "Input 8 "}));
    else
      EXPECT_EQ(texts, (std::vector<std::string>{"Вход 1", "Вход 2", "Вход 3", "Вход 4", "Вход 5", "Вход 6", "Вход 7",
                                                 "Вход 8"}));
  }
}

TEST(InputTree, StreamFlagsStartIncludedAndTheLinesPointAtThem) {
  Scanned s;
  std::vector<std::string> audio;
  for (int n = 1; n <= 17; ++n) audio.push_back(psi::hex4(static_cast<std::uint16_t>(0x0200 + n)) + ";eng");
  const Prog many{"0x0002", "Many", "~ video", "0x0100", "0x0100", audio, {"0x0103", "0x0104"}, {"0x0105"},
                  "TXT_ID_S_1=1\r\nCOUNT_TXT=1\r\n"};
  // Position 0 gets no node, but its flags are cleared all the same.
  s.input(0, ini({Prog{"0x0001", "No name", ""}, many}), {{"1", "2"}, {"False", "True"}, {"", ""}, {"", ""}});
  const InputTreeSummary summary = s.build(0);
  EXPECT_EQ(summary.programs, 1);
  // The untyped program named "No name" is reported by its section in skipped instead of being
  // shown.
  EXPECT_EQ(summary.skipped, std::vector<std::string>{"0x0001"});

  psi::STREAM_INFO& model = s.state.pins[0].streamInfo;
  ASSERT_EQ(model.programs.size(), 2u);
  // Flag vectors have at least 15 entries, and those of a skipped program stay 0.
  EXPECT_EQ(model.programs[0].audioIncluded, std::vector<std::uint8_t>(15, 0));
  EXPECT_EQ(model.programs[0].pesIncluded, std::vector<std::uint8_t>(15, 0));
  const psi::ProgramStreams& p = model.programs[1];
  EXPECT_EQ(p.audioIncluded, std::vector<std::uint8_t>(17, 1));  // more than 15: every one kept
  EXPECT_EQ(p.audioScrambled, std::vector<std::uint8_t>(17, 1));
  // Two PES streams give two included flags, padded with zeros to 15.
  EXPECT_EQ(p.pesIncluded, (std::vector<std::uint8_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.pesScrambled, std::vector<std::uint8_t>(15, 0));
  // User flags start at 0 even though the program has one user stream.
  EXPECT_EQ(p.userIncluded, std::vector<std::uint8_t>(15, 0));
  EXPECT_EQ(p.teletextPresent[0], 1);
  // A teletext entry without TxCODE_PAGE reads "unknow" in the model as well.
  EXPECT_EQ(p.teletextLanguage[0], "unknow");

  // The rate and the scrambled flag of position 1, not of the first program shown.
  const TreeNode& program = *s.tree.roots()[0]->children.at(0);
  EXPECT_EQ(program.stateIcon, psi::icon::kScrambled);
  EXPECT_EQ(program.children.at(1)->text, "Bitrate of programm stream 2");

  int audioLines = 0;
  for (const auto& line : program.children) {
    if (line->kind == psi::NodeKind::AudioStream) {
      ASSERT_NE(line->flag, nullptr);
      // Each audio line points at the matching element of audioIncluded, in line order.
      EXPECT_EQ(line->flag, &model.programs[1].audioIncluded[static_cast<std::size_t>(audioLines)]);
      ++audioLines;
    }
    if (line->kind == psi::NodeKind::PesStream && line->text == "PID PES Packet- 0x0104") {
      *line->flag = 0;  // what the selection panel does to leave a stream out
      // Writing through the line's flag changes the model itself.
      EXPECT_EQ(model.programs[1].pesIncluded[1], 0);
    }
    if (line->kind == psi::NodeKind::UserStream) {
      EXPECT_EQ(line->flag, &model.programs[1].userIncluded[0]);
    }
  }
  EXPECT_EQ(audioLines, 17);
}

// With 17 PES streams every one gets a line and an included flag, and teletextPresent grows to 17
// as well.
TEST(InputTree, MorePesStreamsThanFifteenEachGetTheirLine) {
  Scanned s;
  std::vector<std::string> pes;
  for (int n = 1; n <= 17; ++n) pes.push_back(psi::hex4(static_cast<std::uint16_t>(0x0300 + n)));
  // The only teletext entry belongs under the first PES line; the 17th line has none.
  s.input(0, ini({Prog{"0x0001", "P", "~ radio", "0x0100", "0x1FFF", {}, pes, {}, "TXT_ID_S_1=1\r\nCOUNT_TXT=1\r\n"}}));
  s.build(0);
  const TreeNode& program = *s.tree.roots()[0]->children.at(0);
  std::vector<const TreeNode*> lines;
  for (const auto& line : program.children)
    if (line->kind == psi::NodeKind::PesStream) lines.push_back(line.get());
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0]->children.at(0)->text, "type stream- Teletext");
  EXPECT_EQ(lines[16]->text, "PID PES Packet- 0x0311");
  ASSERT_EQ(lines[16]->children.size(), 1u);
  EXPECT_EQ(lines[16]->children[0]->text, "no service information");
  EXPECT_EQ(s.state.pins[0].streamInfo.programs[0].pesIncluded, std::vector<std::uint8_t>(17, 1));
  EXPECT_EQ(s.state.pins[0].streamInfo.programs[0].teletextPresent.size(), 17u);
}

// Rate and scrambled lists hold one entry for two programs: the second program gets an empty
// bitrate and the free icon, and the empty status and PCR-note lists add no warnings.
TEST(InputTree, ListsShorterThanTheProgramsLeaveEmptyRateAndAFreeProgram) {
  Scanned s;
  s.input(0, ini({{"0x0001", "A", "~ video", "0x0100", "0x0100"}, {"0x0002", "B", "~ video", "0x0200", "0x0200"}}),
          {{"1.5"}, {"True"}, {}, {}});
  s.build(0);
  const auto& programs = s.tree.roots()[0]->children;
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0]->stateIcon, psi::icon::kScrambled);
  EXPECT_EQ(programs[1]->stateIcon, psi::icon::kFree);
  EXPECT_EQ(programs[1]->children.at(1)->text, "Bitrate of programm stream ");
}

// A channel model whose file is missing still gives a root with no programs and
// channelModelMissing set, while input numbers outside 0 to 7 are refused and add no root.
TEST(InputTree, NoChannelModelAndNoSuchInput) {
  Scanned s;
  psi::ASI_PIN& pin = s.state.pins[2];
  // Pin_3 is never written, so the file does not exist.
  pin.channelModel = psi::ChannelModel(s.dir.path() / "Pin_3" / "StreamInfo.ini");
  const InputTreeSummary missing = s.build(2);
  EXPECT_TRUE(missing.built);
  EXPECT_TRUE(missing.channelModelMissing);
  EXPECT_EQ(missing.programs, 0);
  ASSERT_EQ(s.tree.roots().size(), 1u);
  EXPECT_EQ(render(*s.tree.roots()[0]), "0 Input 3 \n");

  for (int bad : {-1, 8}) {
    const InputTreeSummary refused = s.build(bad);
    EXPECT_FALSE(refused.built);
  }
  EXPECT_EQ(s.tree.roots().size(), 1u);
}

}  // namespace orv
