/*
 * Builds inputs for composition tests. streamInfo renders Prog records as StreamInfo.ini text with
 * CRLF lines, and ordinaryPrograms supplies simple ones. Desk writes that file into a per-input
 * folder, opens its channel model, gives each program a rate and a scrambled flag, and builds the
 * input tree. Its add and remove drive Composition the way page switches and tree clicks do.
 * RecordingPort and RecordingEstimate keep whatever the composition reports, so tests can check
 * it. Programs can only be found and added after input() has built them into the tree.
 */
#pragma once
// Inputs for the composition tests: channel model files written in a scratch folder, the input
// programs tree built from them as after a scan, and the window's side recorded.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/composition.h"
#include "platform/ini_file.h"
#include "psi/hex4.h"
#include "psi/tests/psi_test_support.h"
#include "scan/input_tree.h"

namespace orv::output::testing {

// A program section as the PMT decoder writes it.
struct Prog {
  // section serves as the section name and as both the PAT and PMT program numbers. The PCR and
  // video default to 0x1FFF.
  std::string section, name, type = "~ video";
  std::string pcr = "0x1FFF", video = "0x1FFF";
  std::vector<std::string> audio, pes;
  // extra is pasted in verbatim before TypeOrv, so each line must end in CRLF.
  std::string extra;  // further key lines
};

// Audio and PES keys are numbered from 1, each preceded by an _S_ flag set to 1. For example, one
// audio "X;rus" gives AUDIO_PID_S_1=1, AUDIO_PID_1=X;rus and COUNT_AUDI=1. TypeOrv is omitted when
// type is empty, and COUNT_USER is always 0.
inline std::string streamInfo(const std::vector<Prog>& programs) {
  std::string s;
  for (const Prog& p : programs) {
    s += "[" + p.section + "]\r\nPAT_PROGNUM=" + p.section + "\r\nPMT_PROGNUM=" + p.section +
         "\r\nCORRECTNUM=1\r\nPCR_PID=" + p.pcr + "\r\nPROVIDER=Unknow\r\nPROGRAM_NAME=" + p.name +
         "\r\nVIDEO_PID=" + p.video + "\r\n";
    for (std::size_t n = 1; n <= p.audio.size(); ++n)
      s += "AUDIO_PID_S_" + std::to_string(n) + "=1\r\nAUDIO_PID_" + std::to_string(n) + "=" + p.audio[n - 1] + "\r\n";
    for (std::size_t n = 1; n <= p.pes.size(); ++n)
      s += "PES_PID_S_" + std::to_string(n) + "=1\r\nPES_PID_" + std::to_string(n) + "=" + p.pes[n - 1] + "\r\n";
    s += p.extra;
    if (!p.type.empty()) s += "TypeOrv=" + p.type + "\r\n";
    s += "COUNT_AUDI=" + std::to_string(p.audio.size()) + "\r\nCOUNT_USER=0\r\nCOUNT_PES=" +
         std::to_string(p.pes.size()) + "\r\n";
  }
  return s;
}

// n ordinary video programs 0x0101.. on an input, each with its own video, PCR and one audio.
inline std::vector<Prog> ordinaryPrograms(int n, int base = 0x0100) {
  std::vector<Prog> v;
  for (int i = 1; i <= n; ++i) {
    // With the default base, i = 1 gives number 0x0101, video 0x1104 and audio 0x1105. Each step
    // of i moves both PIDs by 4.
    const std::string num = psi::hex4(static_cast<std::uint16_t>(base + i));
    const std::string vid = psi::hex4(static_cast<std::uint16_t>(0x1000 + base + i * 4));
    const std::string aud = psi::hex4(static_cast<std::uint16_t>(0x1001 + base + i * 4));
    // The PCR is the video PID itself.
    v.push_back(Prog{num, "Prog" + std::to_string(i), "~ video", vid, vid, {aud + ";rus"}, {}, {}});
  }
  return v;
}

class RecordingPort : public CompositionPort {
 public:
  std::vector<std::string> messages;  // title + "|" + text
  CompositionView view;
  int inputTreeChanges = 0;
  void showMessage(const std::string& title, const std::string& text, MessageKind) override {
    messages.push_back(title + "|" + text);
  }
  void viewChanged(const CompositionView& v) override { view = v; }
  void inputTreeChanged(const std::vector<psi::TreeNode*>&) override { ++inputTreeChanges; }
};

class RecordingEstimate : public EstimateControl {
 public:
  bool isRunning = false;
  std::vector<int> stops;
  std::vector<bool> changes;
  bool running() const override { return isRunning; }
  // Records the message and clears isRunning, so a later running() call sees the estimate stopped.
  void stop(int message) override {
    stops.push_back(message);
    isRunning = false;
  }
  // Each change is recorded along with whether the composition is now empty.
  void compositionChanged(bool empty) override { changes.push_back(empty); }
};

// Scanned inputs, their tree and a composition over them.
struct Desk {
  // Composition keeps references to state, tree, catalogue, port and estimate. It is declared
  // after them so they exist before it is built. The capacity is set once it exists.
  explicit Desk(UiLanguage language = UiLanguage::English, Capacity cap = capacityFor(19, 6, true))
      : catalogue(Program::Muxdesk, language), composition(state, tree, catalogue, port, estimate) {
    composition.setCapacity(cap);
  }
  psi_test::TempDir dir;
  psi::PsiState state;
  psi::TreeModel tree;
  MessageCatalogue catalogue;
  RecordingPort port;
  RecordingEstimate estimate;
  Composition composition;

  std::filesystem::path folder(int input) const { return dir.path() / ("Pin_" + std::to_string(input + 1)); }
  void input(int n, const std::vector<Prog>& programs) {
    std::filesystem::create_directories(folder(n));
    // The file is written in binary mode, so streamInfo's CRLF endings reach the disk unchanged.
    std::ofstream(folder(n) / "StreamInfo.ini", std::ios::binary) << streamInfo(programs);
    psi::ASI_PIN& pin = state.pins[static_cast<std::size_t>(n)];
    pin.folder = folder(n);
    // The channel model is opened from the file just written, before the tree is built from it.
    pin.channelModel = psi::openChannelModel(folder(n));
    // Each program gets rate "1.500" and scrambled flag "False", one per program in file order.
    pin.rates.assign(programs.size(), "1.500");
    pin.scrambledFlags.assign(programs.size(), "False");
    buildInputTree(n, state, catalogue, tree);
  }
  // Reads the ini as it now stands on disk, including whatever the composition wrote back.
  IniFile savedModel(int n) const { return IniFile::load(folder(n) / "StreamInfo.ini"); }

  // Searches the children of every root by input and section. It returns nullptr when nothing
  // matches, and add() passes that on unchecked.
  psi::TreeNode* program(int input, const std::string& section) {
    for (auto& root : tree.roots())
      for (auto& p : root->children)
        if (composition.inputOf(*p) == input && Composition::sectionOf(*p) == section) return p.get();
    return nullptr;
  }
  // Selects the programs in the input tree and presses the add button on the page.
  OperationOutcome add(int group, const std::vector<std::pair<int, std::string>>& programs) {
    composition.setActivePage(group);
    std::vector<psi::TreeNode*> nodes;
    for (const auto& [in, s] : programs) nodes.push_back(program(in, s));
    composition.onInputTreeClick(nodes);
    return composition.addSelectedPrograms();
  }
  OperationOutcome add(int group, int input, const std::string& section) { return add(group, {{input, section}}); }
  // Switches to the group's page, selects the given positions in its tree, and removes them.
  OperationOutcome remove(int group, const std::vector<int>& positions) {
    composition.setActivePage(group);
    composition.onGroupTreeClick(group, positions);
    return composition.removeSelectedPrograms();
  }
  // "Reserved" or the section of each slot.
  std::vector<std::string> slots(int group) const {
    std::vector<std::string> out;
    // A reserved slot shows its text; any other slot shows its section.
    for (const GroupSlot& s : composition.group(group).groupSlots) out.push_back(s.reserved ? s.text : s.section);
    return out;
  }
};

}  // namespace orv::output::testing
