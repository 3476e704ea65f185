// The warning and information leaves of the input programs tree, from a real scan of the
// simulator's "shared-streams" and "service-warnings" inputs: every leaf, its icon, its text and
// the text it owns, and the icon each leaf leaves on its program, in both languages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame/tests/sim_process.h"
#include "scan/tests/scan_rig.h"

namespace orv {
namespace {

using psi::TreeNode;
using testing::ScanRig;
using testing::SimProcess;

// The program line and its warning leaves: icon, state icon, text, owned text.
void renderWarnings(const TreeNode& program, std::string& out) {
  out += std::to_string(program.icon);
  if (program.stateIcon != psi::icon::kNone) out += " s" + std::to_string(program.stateIcon);
  out += " " + program.text + "\n";
  for (const auto& leaf : program.children) {
    if (leaf->kind != psi::NodeKind::Warning) continue;
    out += "  " + std::to_string(leaf->icon) + " " + leaf->text;
    if (leaf->ownedText) out += " => " + *leaf->ownedText;
    out += "\n";
  }
}

std::string warnings(const TreeNode& input) {
  std::string out;
  for (const auto& program : input.children) renderWarnings(*program, out);
  return out;
}

const TreeNode* childStartingWith(const TreeNode& node, const std::string& prefix) {
  for (const auto& c : node.children)
    if (c->text.rfind(prefix, 0) == 0) return c.get();
  return nullptr;
}

// The texts of the leaves in one interface language, as the operator reads them.
struct Texts {
  UiLanguage language;
  std::string input1, input2;
  std::string caution;  // before the earlier program's section name or a note
  std::string videoOf, videoWith, teletextOf, teletextWith, audioOf, audioWith, bothOf, bothWith, oneCategory;
  std::string notRunning, notRecommended, distortion, distortionText, notCompliant, notCompliantText;
};

const Texts kEnglish{
    UiLanguage::English,
    "Input 1 ",
    "Input 2 ",
    "CAUTION!!!",
    "The video stream of program ",
    "common with the video stream of program ",
    "The teletext of program ",
    "common with  the teletext of program ",
    "The audio stream of program ",
    "common with the audio stream of program ",
    "The video and audio streams of program ",
    "common with the video and audio streams of program ",
    " when mutually accessing the progams.They must be placed in one CAS category ",
    "!Program not translated(no active) ",
    "!Translation of service not recomended. ",
    "Probability of transmission distortion",
    "CAUTION!!!Service information  error.Stream is not compliant with DVB format.Program number does not "
    "correspond to the numbers transmitted in PAT and SDT tables. Probability of transmission distortion",
    "Is not compliant with DVB format",
    "CAUTION!!!Service information  error.Programm type is not compliant with DVB format.Probability of "
    "transmission distortion",
};

const Texts kRussian{
    UiLanguage::Russian,
    "Вход 1",
    "Вход 2",
    "ПРЕДУПРЕЖДЕНИЕ!!!-",
    "Видео поток программы ",
    " общий с видео потоком программы ",
    "Телетекст  программы ",
    " общий с Телетекст программы ",
    "Аудио поток программы ",
    " общий с аудио потоком программы ",
    "Видео и аудио потоки ",
    " общие с видео и аудио потоками программы ",
    " при совместном доступе к программам.Такие программы необходимо поместить в одну категорию шифрования: в "
    "одну и ту же группу CA или в группу FTA ",
    "!Программа не транслируется(не активна)",
    "!Трансляция сервиса категорически не рекомендуется. ",
    "Возможно искажение трансляции ",
    "ПРЕДУПРЕЖДЕНИЕ!!!Ошибка сервисной информации.Поток не соответствует формату DVB.Номер программы не "
    "совпадает с номерами, передаваемыми в таблицах PAT и SDT. Возможно искажение трансляции",
    "Несоответствие DVB рекомендациям.",
    "ПРЕДУПРЕЖДЕНИЕ!!!Ошибка сервисной информации.Тип программы не соответствует формату DVB.Возможно "
    "искажение трансляции",
};

// Every later program of "shared-streams" shares with "Base" [0x0201]; the leaf names Base's
// section and owns the whole sentence.
std::string sharedStreamsTree(const Texts& t) {
  auto leaf = [&t](const std::string& shown, const std::string& of, const std::string& with) {
    return "  4 " + t.caution + "0x0201 => " + of + shown + with + "Base" + t.oneCategory + "\n";
  };
  const std::string twin = "video  Video Twin [0x0202]", radio = "radio  Radio Twin [0x0203]",
                    teletext = "video  Teletext Twin [0x0204]", simulcast = "video  Simulcast [0x0205]",
                    mixed = "video  Mixed [0x0206]";
  return "19 s9 video  Base [0x0201]\n"
         "4 s9 " + twin + "\n" + leaf(twin, t.videoOf, t.videoWith) +
         "4 s9 " + radio + "\n" + leaf(radio, t.audioOf, t.audioWith) +
         "4 s9 " + teletext + "\n" + leaf(teletext, t.teletextOf, t.teletextWith) +
         "4 s9 " + simulcast + "\n" + leaf(simulcast, t.bothOf, t.bothWith) +
         // Video first, then each PES stream, then each audio stream.
         "4 s9 " + mixed + "\n" + leaf(mixed, t.videoOf, t.videoWith) + leaf(mixed, t.teletextOf, t.teletextWith) +
         leaf(mixed, t.audioOf, t.audioWith);
}

std::string serviceWarningsTree(const Texts& t, bool renumberedCaptured) {
  std::string tree =
      "10 s9 video  Off Air [0x0301]\n"
      "  10 " + t.notRunning + "\n"
      // The clock's leaf is red like the others, but the program takes the shared-stream icon.
      "4 s9 video  No Clock [0x0302]\n"
      "  10 " + t.caution + "Нулевой PCR поток\n";
  if (renumberedCaptured)
    tree += "11 s9 video  Renumbered [0x0303]\n"
            "  11 " + t.caution + t.distortion + " => " + t.distortionText + "\n";
  tree += "11 s9 NVOD HD [0x0304]\n"
          "  11 " + t.caution + t.notCompliant + " => " + t.notCompliantText + "\n"
          // Neither service has a clock; that is no fault for them.
          "21 s9 user  Operator Data [0x0305]\n"
          "  21 " + t.notRecommended + " => " + t.notRecommended + "\n"
          "21 s9 web  Web Pages [0x0306]\n"
          "  21 " + t.notRecommended + " => " + t.notRecommended + "\n"
          "25 system(Update)  OTA_Stream [0x0307]\n"
          "19 s9 video  Clean HD [0x0308]\n";
  return tree;
}

struct RemovedAtEnd {
  std::filesystem::path path;
  ~RemovedAtEnd() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Case {
  const char* name;
  const Texts* texts;
  int software;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScanWarnings : public ::testing::TestWithParam<Case> {};

// Firmware 4 and later filters the PMT by the PAT's program number, so a PMT numbered otherwise
// never comes and its program is dropped; earlier firmware captures it and the tree warns.
TEST_P(ScanWarnings, EveryLeafFromARealScan) {
  const Case& c = GetParam();
  const RemovedAtEnd dir{testing::scanScratch(std::string("warnings-config-") + c.name)};
  const auto config = dir.path / "chassis.json";
  std::ofstream(config) << R"({"modules":[{"slot":1,"type":6,"firmware":{"software":)" << c.software
                        << R"(,"hardware":1},"signal_inputs":[1,2],"streams":[)"
                        << R"({"input":1,"generated":"shared-streams"},{"input":2,"generated":"service-warnings"}]}]})";
  SimProcess sim({"--config", config.string()});
  ASSERT_TRUE(sim.running());
  ScanRig rig(sim.port(), 1, std::string("warnings-") + c.name, c.texts->language);
  ASSERT_TRUE(rig.opened);
  ASSERT_TRUE(rig.activity->initInputs(true));
  ASSERT_EQ(rig.activity->chosenMask(), 0b11);

  ASSERT_EQ(rig.workflow->startScan(), ScanWorkflow::Outcome::Completed);
  const auto& roots = rig.workflow->tree().roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0]->text, c.texts->input1);
  EXPECT_EQ(roots[1]->text, c.texts->input2);
  EXPECT_EQ(warnings(*roots[0]), sharedStreamsTree(*c.texts));
  const bool renumberedCaptured = c.software < 4;
  EXPECT_EQ(warnings(*roots[1]), serviceWarningsTree(*c.texts, renumberedCaptured));

  // Warning leaves are drawn red, the other leaves blue.
  for (const auto& program : roots[1]->children)
    for (const auto& line : program->children)
      if (line->isLeaf()) {
        EXPECT_EQ(psi::nodeStyle(*line, false).colour,
                  line->kind == psi::NodeKind::Warning ? psi::NodeColour::Red : psi::NodeColour::Blue)
            << line->text;
      }

  // The PMT's own number is what the number line shows; the section name stays the PAT's.
  if (renumberedCaptured) {
    const TreeNode* number = childStartingWith(*roots[1]->children.at(2), c.texts->language == UiLanguage::English
                                                                               ? "Number of Program "
                                                                               : "Номер программы- ");
    ASSERT_NE(number, nullptr);
    EXPECT_NE(number->text.find("0x0313"), std::string::npos) << number->text;
    ASSERT_TRUE(number->ownedText);
    EXPECT_EQ(*number->ownedText, "0x0303");
  }
  // The update service: its own icons, no state icon, and its carousel as the OTA line.
  const TreeNode& ota = *roots[1]->children.at(renumberedCaptured ? 6 : 5);
  ASSERT_EQ(ota.text, "system(Update)  OTA_Stream [0x0307]");
  EXPECT_EQ(ota.stateIcon, psi::icon::kNone);
  const TreeNode* otaLine = childStartingWith(ota, "PID OTA- ");
  ASSERT_NE(otaLine, nullptr);
  EXPECT_EQ(otaLine->text, "PID OTA- 0x0371");
  EXPECT_EQ(otaLine->icon, psi::icon::kOtaService);
}

INSTANTIATE_TEST_SUITE_P(Generated, ScanWarnings,
                         ::testing::Values(Case{"English", &kEnglish, 3}, Case{"Russian", &kRussian, 3},
                                           Case{"ProgramFilter", &kEnglish, 6}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orv
