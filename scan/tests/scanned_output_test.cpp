// The output built from channel files exactly as a real scan writes them: chassis-sim plays
// compose-mix on input 1 and shared-streams on input 2, the scan records them, and compositions
// over that scan are built into output tables as the window and muxctl build them. What a
// composition chose must be what the output carries: audio of a scrambled program in the scrambled
// block, streams one composition left out back in the next, and the estimate measuring every PID
// the output remaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "frame/tests/sim_process.h"
#include "output/build_tables.h"
#include "output/composition.h"
#include "output/pid_array.h"
#include "output/plan.h"
#include "output/tests/input_fixture.h"
#include "psi/hex4.h"
#include "scan/scan_record.h"
#include "scan/tests/scan_rig.h"

namespace orv {
namespace {

using output::OutputProgram;
using output::StreamKind;
using testing::ScanRig;
using testing::SimProcess;

class QuietComposition : public output::CompositionPort {
 public:
  std::vector<std::string> messages;
  void showMessage(const std::string& title, const std::string& text, MessageKind) override {
    messages.push_back(title + "|" + text);
  }
};

// One composition over the scanned inputs of a state, as a front end starts it.
struct Composing {
  Composing(psi::PsiState& state, psi::TreeModel& tree, const MessageCatalogue& catalogue)
      : composition(state, tree, catalogue, port, estimate) {
    composition.setCapacity(output::capacityFor(19, 6, true));
    composition.startFromScan();
  }
  output::BuiltOutput build(psi::PsiState& state, const MessageCatalogue& catalogue, int pidCapacity = 94) {
    output::BuildRequest request;
    request.list = &composition.outputList();
    request.state = &state;
    request.pidCapacity = pidCapacity;
    return output::buildTables(request, tables, catalogue);
  }
  QuietComposition port;
  output::NoEstimate estimate;
  output::Composition composition;
  output::testing::RecordingTablesPort tables;
};

output::CompositionPlan planOf(const std::string& json) {
  std::string error;
  auto plan = output::parsePlan(json, error);
  EXPECT_TRUE(plan) << error;
  return plan.value_or(output::CompositionPlan{});
}

const OutputProgram* rowOf(const output::OutputModel& m, int input, std::uint16_t number) {
  for (const OutputProgram& p : m.rows)
    if (p.input == input && p.inputProgramNumber == number) return &p;
  return nullptr;
}

std::set<std::uint16_t> inputPids(const OutputProgram& p) {
  std::set<std::uint16_t> pids;
  for (const auto& s : p.streams) pids.insert(s.pidIn);
  return pids;
}

class ScannedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir / "chassis.json")
        << R"({"modules":[{"slot":1,"type":6,"scrambling":true,"program_capacity":19,)"
        << R"("firmware":{"software":6,"hardware":1},"signal_inputs":[1,2],)"
        << R"("streams":[{"input":1,"generated":"compose-mix"},{"input":2,"generated":"shared-streams"}]}]})";
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--config", (dir / "chassis.json").string()});
    ASSERT_TRUE(sim->running());
    rig = std::make_unique<ScanRig>(sim->port(), 1, "scanned-output");
    ASSERT_TRUE(rig->opened);
    ASSERT_TRUE(rig->activity->initInputs(true));
    ASSERT_EQ(rig->workflow->startScan(), ScanWorkflow::Outcome::Completed);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  const MessageCatalogue& catalogue() const { return rig->station.reporter.catalogue(); }

  std::filesystem::path dir = testing::scanScratch("scanned-output-sim");
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ScanRig> rig;
};

constexpr const char* kExcluding = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501", "exclude": ["0x0513"]}, {"input": 1, "program": "0x0504"}],
  "FTA": [{"input": 2, "program": "0x0204", "exclude": ["0x0214"]}, {"input": 1, "program": "0x0503"}]}}})";
constexpr const char* kWhole = R"({"compose": {"groups": {
  "CA1": [{"input": 1, "program": "0x0501"}, {"input": 1, "program": "0x0504"}],
  "FTA": [{"input": 2, "program": "0x0204"}, {"input": 1, "program": "0x0503"}]}}})";

TEST_F(ScannedOutput, AudioOfAScrambledProgramTakesTheScrambledBlockOfItsPosition) {
  // The channel files are the scan's own: no scrambling key was ever written into them.
  for (int input : {0, 1}) {
    const IniFile ini = IniFile::load(rig->folder(input) / "StreamInfo.ini");
    for (const std::string& section : ini.sections())
      for (const std::string& key : ini.keys(section)) EXPECT_EQ(key.find("_CA_"), std::string::npos) << key;
  }
  psi::PsiState& state = rig->station.state;
  Composing c(state, rig->workflow->tree(), catalogue());
  const auto applied = output::applyPlan(planOf(kWhole), c.composition);
  ASSERT_TRUE(applied.applied) << applied.refusal;
  const output::BuiltOutput built = c.build(state, catalogue());
  ASSERT_EQ(built.status, output::BuildStatus::Built) << c.tables.allLogs();

  // CA1 position p: video and every audio of the program in 0x1000 + 16p .. + 15.
  struct Case {
    std::uint16_t number;
    int position;
    std::set<std::uint16_t> audioIn;
  };
  for (const Case& k : {Case{0x0501, 0, {0x0512, 0x0513}}, Case{0x0504, 1, {0x0542}}}) {
    const OutputProgram* p = rowOf(built.model, 0, k.number);
    ASSERT_NE(p, nullptr) << psi::hex4(k.number);
    EXPECT_TRUE(p->scrambled);
    EXPECT_EQ(p->position, k.position);
    const auto block = static_cast<std::uint16_t>(0x1000 + 16 * k.position);
    std::set<std::uint16_t> audioIn;
    for (const auto& s : p->streams) {
      if (s.kind != StreamKind::Audio) continue;
      audioIn.insert(s.pidIn);
      EXPECT_TRUE(s.scrambled) << psi::hex4(s.pidIn);
      EXPECT_GT(s.pidOut, block) << psi::hex4(k.number) << " audio " << psi::hex4(s.pidIn) << " -> " << psi::hex4(s.pidOut);
      EXPECT_LT(s.pidOut, block + 16) << psi::hex4(k.number) << " audio " << psi::hex4(s.pidIn) << " -> "
                                      << psi::hex4(s.pidOut);
    }
    EXPECT_EQ(audioIn, k.audioIn);
  }
  // A free program's audio stays in the free block.
  const OutputProgram* fta = rowOf(built.model, 1, 0x0204);
  ASSERT_NE(fta, nullptr);
  for (const auto& s : fta->streams) EXPECT_GE(s.pidOut, 0x1800) << psi::hex4(s.pidIn);
}

TEST_F(ScannedOutput, ANewCompositionStartsFromTheScanWhateverTheLastOneLeftOut) {
  psi::PsiState& state = rig->station.state;
  {
    Composing first(state, rig->workflow->tree(), catalogue());
    const auto applied = output::applyPlan(planOf(kExcluding), first.composition);
    ASSERT_TRUE(applied.applied) << applied.refusal;
    const output::BuiltOutput built = first.build(state, catalogue());
    ASSERT_EQ(built.status, output::BuildStatus::Built);
    EXPECT_FALSE(inputPids(*rowOf(built.model, 0, 0x0501)).count(0x0513));
    EXPECT_FALSE(inputPids(*rowOf(built.model, 1, 0x0204)).count(0x0214));
  }
  // The choices went into the scan's channel files.
  EXPECT_EQ(IniFile::load(rig->folder(0) / "StreamInfo.ini").readInteger("0x0501", "AUDIO_PID_S_2", -1), 0);
  EXPECT_EQ(IniFile::load(rig->folder(1) / "StreamInfo.ini").readInteger("0x0204", "PES_PID_S_1", -1), 0);

  // The next composition, as a later muxctl compose makes it: the scan read back from the disk.
  psi::PsiState later;
  psi::TreeModel tree;
  const LoadedScan loaded =
      loadScannedInputs(rig->workflow->scanBaseFolder(), rig->station.module->inputCount, later, catalogue(), tree);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  Composing second(later, tree, catalogue());
  const auto applied = output::applyPlan(planOf(kWhole), second.composition);
  ASSERT_TRUE(applied.applied) << applied.refusal;
  const output::BuiltOutput built = second.build(later, catalogue());
  ASSERT_EQ(built.status, output::BuildStatus::Built);
  EXPECT_EQ(inputPids(*rowOf(built.model, 0, 0x0501)), (std::set<std::uint16_t>{0x0511, 0x0512, 0x0513}));
  EXPECT_EQ(inputPids(*rowOf(built.model, 1, 0x0204)), (std::set<std::uint16_t>{0x0241, 0x0242, 0x0214}));
  // The files say the same as the output: every stream in, audio scrambled, PES clear.
  const IniFile in1 = IniFile::load(rig->folder(0) / "StreamInfo.ini");
  const IniFile in2 = IniFile::load(rig->folder(1) / "StreamInfo.ini");
  EXPECT_EQ(in1.readInteger("0x0501", "AUDIO_PID_S_2", -1), 1);
  EXPECT_EQ(in1.readInteger("0x0501", "AUDIO_PID_CA_2", -1), 1);
  EXPECT_EQ(in2.readInteger("0x0204", "PES_PID_S_1", -1), 1);
  EXPECT_EQ(in2.readInteger("0x0204", "PES_PID_CA_1", -1), 0);
}

TEST_F(ScannedOutput, TheEstimateMeasuresEveryPidTheOutputRemaps) {
  psi::PsiState& state = rig->station.state;
  Composing c(state, rig->workflow->tree(), catalogue());
  // Private Mix carries DSM-CC (0x0B) and 0x05 streams, which the channel file does not record;
  // the OTA service its stream on 0x015B.
  const auto applied = output::applyPlan(planOf(R"({"compose": {"groups": {"FTA": [
      {"input": 1, "program": "0x0504"}, {"input": 1, "program": "0x0507"}, {"input": 2, "program": "0x0201"}]}}})"),
                                         c.composition);
  ASSERT_TRUE(applied.applied) << applied.refusal;
  const output::BuiltOutput built = c.build(state, catalogue());
  ASSERT_EQ(built.status, output::BuildStatus::Built);
  const auto programmed = output::buildPidArrays(built.model, 94);
  std::set<std::uint16_t> remapped;
  for (const auto& pair : programmed.pairs.pairs()) remapped.insert(pair.input);
  ASSERT_TRUE(remapped.count(output::tagPid(0, 0x0543))) << "the DSM-CC stream is remapped";
  ASSERT_TRUE(remapped.count(output::tagPid(0, 0x0544))) << "the 0x05 stream is remapped";

  const auto measured = output::buildPidArrays(
      c.composition.outputList(),
      [&](int input) -> const psi::ChannelModel* { return &state.pins[static_cast<std::size_t>(input)].channelModel; },
      output::MeasurementOptions{});
  ASSERT_FALSE(measured.refused);
  std::set<std::uint16_t> loaded;
  for (unsigned i = 0; i < measured.input.count; ++i) loaded.insert(measured.input.entries[i]);
  EXPECT_EQ(loaded, remapped);
}

}  // namespace
}  // namespace orv
