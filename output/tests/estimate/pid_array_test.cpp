// The measurement PID array from the channel files: order of the streams, the input tag, the
// _S_ flags, the OTA linkage PID, shared streams, and the module's table size as a hard bound.
#include "output/pid_array.h"

#include "psi/hex4.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace orv::output {
namespace {

// Pairs a stream PID with the _S_ flag that writeProgram stores for audio and PES streams;
// buildPidArrays counts only the streams whose flag is set.
struct Stream {
  std::uint16_t pid;
  bool selected;
};

// One program section as the PMT decoder and the composition leave it.
void writeProgram(psi::ChannelModel& model, const std::string& section, std::uint16_t pcr, std::uint16_t video,
                  std::uint16_t ota, const std::vector<Stream>& audio, const std::vector<Stream>& pes) {
  // Keys are written straight into the section, with each count taken from its vector and the
  // numbered keys starting at 1, so element i goes to key i + 1; audio values get the ";rus"
  // language suffix after the hex PID.
  IniFile& ini = model.ini();
  ini.writeHex4(section, psi::key::kPcrPid, pcr);
  ini.writeHex4(section, psi::key::kVideoPid, video);
  ini.writeHex4(section, psi::key::kOtaPid, ota);
  ini.writeInteger(section, psi::key::kCountAudi, static_cast<int>(audio.size()));
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    ini.writeString(section, psi::key::numbered(psi::key::kAudioPid, n), psi::hex4(audio[i].pid) + ";rus");
    ini.writeBool(section, psi::key::numbered(psi::key::kAudioPidS, n), audio[i].selected);
  }
  ini.writeInteger(section, psi::key::kCountPes, static_cast<int>(pes.size()));
  for (std::size_t i = 0; i < pes.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    ini.writeHex4(section, psi::key::numbered(psi::key::kPesPid, n), pes[i].pid);
    ini.writeBool(section, psi::key::numbered(psi::key::kPesPidS, n), pes[i].selected);
  }
}

// Every entry carries the same bitrate "1.000"; only the program number and the input matter to
// the PID array.
OutputEntry entry(const std::string& number, int input) {
  OutputEntry e;
  e.programNumber = number;
  e.input = input;
  e.bitrate = "1.000";
  return e;
}

// Returns nullptr for an input outside 0..7 instead of indexing past the array; an input inside
// the range whose model has no section still gets its model.
struct Channels {
  std::array<psi::ChannelModel, 8> models;
  ChannelLookup lookup() {
    return [this](int input) -> const psi::ChannelModel* {
      return input >= 0 && input < 8 ? &models[static_cast<std::size_t>(input)] : nullptr;
    };
  }
};

// Keeps only the first count entries; the slots after them hold the 8191 filler checked below and
// would spoil every comparison.
std::vector<std::uint16_t> valid(const PidArray& a) { return {a.entries.begin(), a.entries.begin() + a.count}; }

TEST(MeasurementPidArray, StreamsComeInOrderTaggedWithTheirInput) {
  Channels ch;
  writeProgram(ch.models[1], "0x0101", 0x100, 0x101, 0x1FFF, {{0x102, true}, {0x103, false}, {0x104, true}},
               {{0x105, false}, {0x106, true}});
  OutputProgramList list;
  list.append(entry("0x0101", 1));
  // Each PID carries its input index in the top three bits: index 1 gives 1 << 13 = 0x2000, so PCR
  // 0x100 becomes 0x2100 and video 0x101 becomes 0x2101.
  const auto arrays = buildPidArrays(list, ch.lookup(), {});
  ASSERT_FALSE(arrays.refused);
  // PCR, video, then the selected audio and PES streams; the excluded ones are not counted.
  EXPECT_EQ(valid(arrays.input), (std::vector<std::uint16_t>{0x2100, 0x2101, 0x2102, 0x2104, 0x2106}));
  // Every slot from count up to kPidArraySize holds 8191, the null PID, so a reader of the fixed
  // array finds no stray streams after the valid ones.
  for (std::size_t i = arrays.input.count; i < kPidArraySize; ++i) ASSERT_EQ(arrays.input.entries[i], 8191) << i;
}

TEST(MeasurementPidArray, SharedStreamsOfOneInputTakeOneEntryAndOtherInputsKeepTheirOwn) {
  Channels ch;
  // Two programs of input 2 sharing PCR 0x100 (on their video), and the same PIDs on input 3.
  writeProgram(ch.models[2], "0x0001", 0x100, 0x100, 0x1FFF, {{0x110, true}}, {});
  writeProgram(ch.models[2], "0x0002", 0x100, 0x100, 0x1FFF, {{0x120, true}}, {});
  writeProgram(ch.models[3], "0x0001", 0x100, 0x100, 0x1FFF, {{0x110, true}}, {});
  OutputProgramList list;
  list.append(entry("0x0001", 2));
  list.append(entry("0x0002", 2));
  list.append(entry("0x0001", 3));
  const auto arrays = buildPidArrays(list, ch.lookup(), {});
  // Program 0x0001 on index 2 adds PCR/video 0x100 once as 0x4100 (2 << 13 = 0x4000) plus audio
  // 0x4110; program 0x0002 adds only its audio 0x4120 because 0x4100 is already there; index 3
  // gets its own 0x6100 and 0x6110.
  EXPECT_EQ(valid(arrays.input), (std::vector<std::uint16_t>{0x4100, 0x4110, 0x4120, 0x6100, 0x6110}));
}

TEST(MeasurementPidArray, AnOtaPidBringsTheLinkagePid) {
  const struct {
    std::uint16_t ota;
    std::uint16_t linkage;
    std::vector<std::uint16_t> expected;
  } cases[] = {
      {0x015B, kDefaultOtaLinkagePid, {0x015B, 0x015C}},
      {0x015B, 0x0200, {0x015B, 0x0200}},
      {0x1FFF, kDefaultOtaLinkagePid, {}},  // no OTA stream: no linkage PID either
  };
  for (const auto& c : cases) {
    Channels ch;
    // PCR and video are 0x1FFF, so only the OTA PID and the linkage PID can enter the array; input
    // 0 adds no tag bits, so both appear as written.
    writeProgram(ch.models[0], "0x0010", 0x1FFF, 0x1FFF, c.ota, {}, {});
    OutputProgramList list;
    list.append(entry("0x0010", 0));
    MeasurementOptions options;
    options.otaLinkagePid = c.linkage;
    EXPECT_EQ(valid(buildPidArrays(list, ch.lookup(), options).input), c.expected) << c.linkage;
  }
}

TEST(MeasurementPidArray, AProgramWithoutSectionIsNamedAndAddsNothing) {
  Channels ch;
  writeProgram(ch.models[0], "0x0001", 0x100, 0x101, 0x1FFF, {}, {});
  OutputProgramList list;
  list.append(entry("0x0001", 0));
  list.append(entry("0x0009", 0));
  list.append(entry("0x0001", 5));
  // Input 0 adds no tag, so 0x0100 and 0x0101 appear unchanged; a program without a section adds
  // no PID, and it is named with its input counted from 1, so index 5 reads "input 6".
  const auto arrays = buildPidArrays(list, ch.lookup(), {});
  EXPECT_EQ(valid(arrays.input), (std::vector<std::uint16_t>{0x0100, 0x0101}));
  EXPECT_EQ(arrays.missingPrograms, (std::vector<std::string>{"0x0009 on input 1", "0x0001 on input 6"}));
}

// Programs of eight streams each (PCR on its own PID, video, six audio): the module's table size
// decides, and the array never grows past 128 entries.
TEST(MeasurementPidArray, MoreStreamsThanTheModuleHoldsAreRefused) {
  const struct {
    int capacity;
    int programs;
    bool refused;
  } cases[] = {{48, 6, false}, {48, 7, true}, {94, 11, false}, {94, 12, true},
               {128, 16, false}, {128, 17, true}, {128, 29, true}};
  for (const auto& c : cases) {
    Channels ch;
    OutputProgramList list;
    for (int p = 0; p < c.programs; ++p) {
      const std::string number = psi::hex4(static_cast<std::uint16_t>(p + 1));
      // Bases 16 apart keep each program's eight PIDs (base, base+1, base+2..base+7) distinct, and
      // programs p and p+8 on the same input are 128 apart, so nothing is shared and the total is
      // exactly 8 per program.
      const auto base = static_cast<std::uint16_t>(0x100 + 16 * p);
      std::vector<Stream> audio;
      for (int a = 0; a < 6; ++a) audio.push_back({static_cast<std::uint16_t>(base + 2 + a), true});
      writeProgram(ch.models[static_cast<std::size_t>(p % 8)], number, base, static_cast<std::uint16_t>(base + 1),
                   0x1FFF, audio, {});
      list.append(entry(number, p % 8));
    }
    MeasurementOptions options;
    options.pidCapacity = c.capacity;
    const auto arrays = buildPidArrays(list, ch.lookup(), options);
    // The pairs are collected even when the array is refused, so their count is 8 × programs in
    // every case; 7 programs make 56 PIDs, over a capacity of 48, while 6 make exactly 48 and
    // pass.
    EXPECT_EQ(arrays.pairs.size(), static_cast<std::size_t>(8 * c.programs));
    EXPECT_EQ(arrays.refused, c.refused) << c.capacity << " " << c.programs;
    if (c.refused) {
      // A refused build leaves the array empty, and the refusal text must contain both the PID
      // count and the capacity, e.g. "56 PIDs" and "holds 48".
      EXPECT_EQ(arrays.input.count, 0);
      EXPECT_NE(arrays.refusal.find(std::to_string(8 * c.programs) + " PIDs"), std::string::npos) << arrays.refusal;
      EXPECT_NE(arrays.refusal.find("holds " + std::to_string(c.capacity)), std::string::npos) << arrays.refusal;
    } else {
      // At capacity 128, 16 programs fill all 128 entries, the boundary at which nothing is
      // refused.
      EXPECT_EQ(arrays.input.count, 8 * c.programs);
    }
  }
}

TEST(PidPairList, DropsAbsentStreamsAndKeepsTheFirstOfADuplicateKey) {
  PidPairList pairs;
  pairs.add(0x2100, 0x0200);
  pairs.add(0x3FFF, 0x0201);  // input 1, PID 0x1FFF: no stream
  pairs.add(0x2100, 0x0300);  // the same input PID again: the first output stays
  pairs.add(0x4100, 0x0301);
  // 0x3FFF is dropped because its PID part is 0x1FFF, and the second 0x2100 is dropped as a
  // repeated key, leaving two pairs in the order they were added.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs.pairs()[0].output, 0x0200);
  EXPECT_EQ(pairs.pairs()[1].input, 0x4100);
  // With 1 no array is returned; with 2 the array holds both pairs and the slot after them is the
  // 8191 filler.
  EXPECT_FALSE(inputArrayOf(pairs, 1));
  const auto array = inputArrayOf(pairs, 2);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->count, 2);
  EXPECT_EQ(array->entries[2], 8191);
}

}  // namespace
}  // namespace orv::output
