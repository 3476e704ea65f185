/*
 * Gives the scan tests their scratch folders, file helpers and a ready station. ScanScratch
 * folders are named by process id. ScanRig builds a MuxdeskStation in its own scratch root, opens
 * it on one slot of a local simulator with every pause cut to 1 ms, and builds InputActivity and
 * then ScanWorkflow on that station only if both the open and the module-fact read succeed.
 * RecordingScanWindow and MapRegistry take the places of the window and the registry and count
 * what the scan asks of them. Tests must check opened before touching activity or workflow, which
 * otherwise stay null.
 */
#pragma once
// A Muxdesk station connected to one slot of a chassis-sim started for the test, with every pause
// shrunk, its operator and window recorded, and its scratch data root removed at the end.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frame/tests/recorders.h"
#include "scan/input_activity.h"
#include "scan/scan_workflow.h"
#include "scan/station.h"

namespace orv::testing {

// The process id in the name keeps test processes running in parallel out of each other's folders,
// and anything left under the same name is removed first, so every call returns an empty folder.
inline std::filesystem::path scanScratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("orv-scan-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
  // than an error.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline int countFilesEnding(const std::filesystem::path& dir, const std::string& ending) {
  int n = 0;
  std::error_code ec;
  // A missing folder counts as zero files instead of throwing, since the error code is only
  // collected.
  if (!std::filesystem::is_directory(dir, ec)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Plain suffix test on the file name: ".tpsi" counts "PAT.tpsi" and "SDT_1.tpsi" but not a
    // name shorter than the ending.
    if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) ++n;
  }
  return n;
}

// Every pause of the session, the command set and the capture down to 1 ms, so a test runs the
// module's waits in no time.
inline void shrinkPauses(MuxdeskStation& station) {
  Session& s = station.session;
  s.timing().acceptedPauseMs = s.timing().busyPauseMs = s.timing().tableReadPauseMs = 1;
  RemuxTiming& t = station.commands.timing();
  t.acceptedPauseMs = t.busyPauseMs = t.readBusyPauseMs = t.unitListPauseMs = t.memoryBusyPauseMs =
      t.tableReadPauseMs = 1;
  CaptureTiming& c = station.capture.timing();
  c.acceptedPauseMs = c.busyPauseMs = c.packetAcceptedPauseMs = c.packetTailPauseMs = c.measurePauseMs = 1;
}

// The window's side of a scan, recorded.
class RecordingScanWindow : public ScanPort, public MuxdeskSessionView {
 public:
  int asked = 0;
  bool answer = true;
  int closeRequests = 0;
  int treeClears = 0;
  int treesShown = 0;
  ScanScreen last;
  std::vector<std::string> questions;
  std::function<void()> onStatusChange;

  // MuxdeskSessionView
  void showUnconnected() override {}
  void enablePreviousScan() override {}
  void showCannotConnect(const std::string&) override {}
  void enterConnectedState() override {}
  void closeMainWindow() override { ++closeRequests; }
  // ScanPort
  bool askConfirm(const std::string& title, const std::string& text) override {
    ++asked;
    questions.push_back(title + "|" + text);
    // Each question is kept as "title|text" and answered with answer, so a test sets answer to
    // false to make the operator refuse.
    return answer;
  }
  void scanScreenChanged(const ScanScreen& screen) override { last = screen; }
  void clearInputTree() override { ++treeClears; }
  void inputTreeBuilt(const psi::TreeModel&) override { ++treesShown; }
};

class MapRegistry : public InputRegistry {
 public:
  // -1 means the input has no key yet; writeActive stores 1 or 0, after which keyExists is true;
  // input must lie in 0..kMaxInputs-1, as it is not checked.
  std::array<int, psi::kMaxInputs> active{-1, -1, -1, -1, -1, -1, -1, -1};  // -1: no key
  bool keyExists(int input) const override { return active[static_cast<std::size_t>(input)] >= 0; }
  void writeActive(int input, bool chosen) override { active[static_cast<std::size_t>(input)] = chosen ? 1 : 0; }
};

class ScanRig {
 public:
  ScanRig(int port, int slot, const std::string& name, UiLanguage language = UiLanguage::English)
      : root(scanScratch(name)), station(root, language, &window) {
    station.reporter.setOperator(&op);
    station.log.openLog(root / "Table_PSI" / "Log");
    shrinkPauses(station);
    opened = station.open({"127.0.0.1", std::to_string(port), std::to_string(slot), "operator", "orv"}, window) &&
             station.readModuleFacts();
    // On failure activity and workflow are left null, and only opened tells the test so.
    if (!opened) return;
    activity = std::make_unique<InputActivity>(station.commands, station.reporter, station.state, &registry,
                                               station.module->inputCount, station.module->registerModule);
    ScanModule module;
    module.moduleNumber = station.module->moduleNumber;
    module.inputCount = station.module->inputCount;
    module.registerMode = station.module->registerModule;
    module.delivery = output::cableDeliveryFor(station.module->output);
    workflow = std::make_unique<ScanWorkflow>(station.session, station.muxSession, station.commands, station.capture,
                                              *activity, station.reporter, station.state, window, module);
  }
  ~ScanRig() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root, ec);
  }

  std::string logText() const { return readText(station.log.path()); }
  // Input numbers here are zero-based, the same as pins, so folder(0) is Input 1's folder.
  std::filesystem::path folder(int input) const { return station.capture.inputFolder(input); }

  std::filesystem::path root;
  RecordingOperator op;
  RecordingScanWindow window;
  MapRegistry registry;
  MuxdeskStation station;
  std::unique_ptr<InputActivity> activity;
  std::unique_ptr<ScanWorkflow> workflow;
  // The inputs of the tree the last scan built, by their input nodes.
  std::size_t treeInputs() const { return workflow->tree().roots().size(); }
  bool opened = false;
};

}  // namespace orv::testing
