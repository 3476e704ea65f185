// Time-shift channels in the play-out: the recording pairs (input tag 5) name what is recorded,
// each channel with a delay plays it again under the PIDs its tag (channel + 1) is remapped to.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/chassis/playout.h"
#include "sim/chassis/ts_input.h"

namespace orv::sim {
namespace {

constexpr std::uint16_t kVideoIn = 0x0511;  // compose-mix: video with the PCR, 1500 kbit/s
constexpr std::uint16_t kLiveOut = 0x1030;
constexpr std::uint16_t kCopyOut = 0x1200;

std::vector<TsStream> composeMixInputs(int count) {
  std::vector<TsStream> inputs;
  for (int i = 0; i < count; ++i)
    inputs.push_back(generateStream(*generatedStreamDescription("compose-mix", static_cast<std::uint16_t>(0x10 + i))));
  return inputs;
}

std::uint16_t key(unsigned tag, std::uint16_t pid) { return static_cast<std::uint16_t>((tag << 13) | pid); }

struct PidPackets {
  std::vector<std::size_t> indexes;  // in the output
  std::vector<Bytes> bodies;         // after byte 3
};

std::map<std::uint16_t, PidPackets> byPid(const Bytes& ts) {
  std::map<std::uint16_t, PidPackets> out;
  for (std::size_t at = 0, i = 0; at + kTsPacketSize <= ts.size(); at += kTsPacketSize, ++i) {
    const auto pid = static_cast<std::uint16_t>(((ts[at + 1] & 0x1F) << 8) | ts[at + 2]);
    out[pid].indexes.push_back(i);
    out[pid].bodies.emplace_back(ts.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 ts.begin() + static_cast<std::ptrdiff_t>(at + kTsPacketSize));
  }
  return out;
}

struct ShiftCase {
  std::string what;
  int inputs;
  unsigned channel;  // 1..3
  ShiftDelay delay;
  bool recordingPair;
  std::optional<double> firstAt;  // seconds of the copy PID's first packet; nullopt: never on air
  bool delayed;                   // the copy PID carries the live packets of the delay earlier
};

TEST(ShiftPlayout, ChannelsReplayTheRecordingAfterTheirDelay) {
  const double d1 = ShiftDelay{1329, 0}.seconds();  // 1329 x 3008 / 4,000,000
  const double d3 = ShiftDelay{997, 2}.seconds();   // 997 x 3008 / 6,000,000
  ASSERT_NEAR(d1, 0.999408, 1e-6);
  ASSERT_NEAR(d3, 0.499829, 1e-6);
  const std::vector<ShiftCase> cases{
      {"channel 1 after its delay", 2, 1, {1329, 0}, true, d1, true},
      {"channel 3, rate class 2", 2, 3, {997, 2}, true, d3, true},
      {"a delay entry of 0 sectors", 2, 1, {0, 0}, true, std::nullopt, false},
      {"a delay longer than the play-out", 2, 1, {13296, 0}, true, std::nullopt, false},
      {"nothing recorded", 2, 1, {1329, 0}, false, std::nullopt, false},
      // Tag 2 is input 3 of a three-input module: its own stream, live from the start.
      {"the channel's tag is a real input", 3, 1, {1329, 0}, true, 0.0, false},
  };
  constexpr double kSeconds = 3.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto inputs = composeMixInputs(c.inputs);
    Playout playout(inputs, nullptr);
    PlayoutPlan plan;
    plan.rateKbps = 8000;
    plan.remap[key(0, kVideoIn)] = kLiveOut;
    if (c.recordingPair) plan.remap[key(kRecordingTag, kVideoIn)] = kLiveOut;
    plan.remap[key(shiftChannelTag(c.channel), kVideoIn)] = kCopyOut;
    plan.shiftDelays[c.channel - 1] = c.delay;
    playout.setPlan(plan);
    Bytes ts;
    playout.play(kSeconds, ts);
    EXPECT_EQ(playout.figures().lostPackets, 0u);
    const double slot = kSeconds / static_cast<double>(ts.size() / kTsPacketSize);
    const auto pids = byPid(ts);
    ASSERT_TRUE(pids.count(kLiveOut));
    const PidPackets& live = pids.at(kLiveOut);
    if (!c.firstAt) {
      EXPECT_EQ(pids.count(kCopyOut), 0u);
      continue;
    }
    ASSERT_TRUE(pids.count(kCopyOut));
    const PidPackets& copy = pids.at(kCopyOut);
    EXPECT_NEAR(static_cast<double>(copy.indexes.front()) * slot, *c.firstAt, 0.01);
    if (!c.delayed) continue;
    ASSERT_LT(copy.bodies.size(), live.bodies.size());
    for (std::size_t n = 0; n < copy.bodies.size(); ++n) {
      ASSERT_EQ(copy.bodies[n], live.bodies[n]) << n;
      ASSERT_NEAR(static_cast<double>(copy.indexes[n] - live.indexes[n]) * slot, *c.firstAt, 0.01) << n;
    }
    // The copy's stream counts in the content rate.
    EXPECT_NEAR(playout.figures().streamsKbps, inputs[0].kbps({kVideoIn}) * 2, 1e-6);
  }
}

TEST(ShiftPlayout, TheRecordingIsBoundedAndDropsItsOldestPackets) {
  const auto inputs = composeMixInputs(2);
  Playout playout(inputs, nullptr);
  PlayoutPlan plan;
  plan.rateKbps = 2000;
  plan.remap[key(0, kVideoIn)] = kLiveOut;
  plan.remap[key(kRecordingTag, kVideoIn)] = kLiveOut;
  plan.remap[key(shiftChannelTag(2), kVideoIn)] = kCopyOut;
  plan.shiftDelays[1] = {265957, 0};  // 200 s
  playout.setPlan(plan);
  // The video's packets of 140 s are more than the recording holds.
  const double packetsPerSecond = inputs[0].kbps({kVideoIn}) * 1000 / (kTsPacketSize * 8);
  ASSERT_GT(packetsPerSecond * 140, static_cast<double>(kMaxRecordedPackets));
  Bytes ts;
  for (int i = 0; i < 14; ++i) {
    ts.clear();
    playout.play(10.0, ts);
  }
  const PlayoutFigures& f = playout.figures();
  EXPECT_NEAR(static_cast<double>(f.recordedPackets), packetsPerSecond * 140, packetsPerSecond * 0.1);
  EXPECT_EQ(f.droppedRecorded, f.recordedPackets - kMaxRecordedPackets);
  EXPECT_EQ(byPid(ts).count(kCopyOut), 0u);
}

}  // namespace
}  // namespace orv::sim
