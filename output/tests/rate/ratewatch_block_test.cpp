// The block handed to Ratewatch, checked against its layout written out here byte by byte (not
// read back through the writer), and the rooms of its lists.
#include <gtest/gtest.h>

#include <cstring>

#include "output/ratewatch_block.h"
#include "psi/channel_model.h"

namespace orv::output {
namespace {

// Reads two bytes little-endian: 0x00 at at and 0x41 at at + 1 give 0x4100.
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// Connection texts are set before any fill, so the tests can check that filling leaves bytes 8 to
// 304 as they were.
RatewatchBlock sessionBlock() {
  RatewatchBlock block;
  block.setConnection({"127.0.0.1", "5100", "1", "operator", "orv-secret"});
  return block;
}

// PIDs go through tagPid with the program's input. For input 2 the first test reads 0x100 back as
// 0x4100. Audio PIDs count up from 0x200 and PES PIDs from 0x300.
RatewatchProgram program(int input, std::string key, std::string name, int audio, int pes) {
  RatewatchProgram p;
  p.input = input;
  p.key = std::move(key);
  p.name = std::move(name);
  p.pcrPid = tagPid(input, 0x100);
  p.videoPid = tagPid(input, 0x101);
  p.otaPid = 0x1FFF;
  for (int i = 0; i < audio; ++i) p.audioPids.push_back(tagPid(input, static_cast<std::uint16_t>(0x200 + i)));
  for (int i = 0; i < pes; ++i) p.pesPids.push_back(tagPid(input, static_cast<std::uint16_t>(0x300 + i)));
  return p;
}

TEST(RatewatchBlock, FieldsSitAtTheirOffsets) {
  RatewatchBlock block = sessionBlock();
  // Taken before the fill, to compare with the bytes after it.
  const Bytes connection(block.bytes.begin() + 8, block.bytes.begin() + 305);
  // The -1 field is written as one byte and reads back as 0xFF.
  RatewatchHeader header{-1, 6, 1, 0x21, 49.786f};
  std::vector<RatewatchProgram> programs{program(2, "0x0101", "First", 2, 1), program(0, "0x0A00", "Second", 0, 0)};
  const std::vector<std::uint16_t> pids{0x4100, 0x4101, 0x4200};
  const RatewatchCuts cuts = fillRatewatchBlock(block, header, RatewatchMode::ComposedOutput, programs, pids);
  EXPECT_FALSE(cuts.any());
  const Bytes& b = block.bytes;
  // The block is always 24980 bytes: 306 bytes of header, 96 entries of 255 bytes from 306, then a
  // PID count at 24786, 96 two-byte PIDs from 24787, and one more count byte at 24979.
  ASSERT_EQ(b.size(), 24980u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 6);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3], 0x21);
  float limit = 0;
  std::memcpy(&limit, b.data() + 4, 4);  // little-endian host
  EXPECT_EQ(limit, 49.786f);
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 305), connection) << "the session's texts stay as they were";
  // 1 in composed-output mode. The working-stream test reads 0 here.
  EXPECT_EQ(b[305], 1);
  // Entry 0 at 306.
  EXPECT_EQ(b[306], 2);
  // The key is at entry offset 1, followed by a zero. The name starts at entry offset 8.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[307]), 6), "0x0101");
  EXPECT_EQ(b[313], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[314]), 5), "First");
  EXPECT_EQ(b[319], 0);
  // Entry offset 136 holds the name's length: 5 for "First".
  EXPECT_EQ(b[442], 5);
  // PCR, video and OTA PIDs follow at entry offsets 137, 139 and 141.
  EXPECT_EQ(le16(b, 443), 0x4100);
  EXPECT_EQ(le16(b, 445), 0x4101);
  EXPECT_EQ(le16(b, 447), 0x1FFF);
  // Audio entries at 449, 4 bytes each: index, kind 0, PID.
  EXPECT_EQ(b[449], 0);
  EXPECT_EQ(b[450], 0);
  EXPECT_EQ(le16(b, 451), 0x4200);
  EXPECT_EQ(b[453], 1);
  EXPECT_EQ(le16(b, 455), 0x4201);
  // The third of the seven audio rooms (entry offsets 143 to 170) stays empty when a program has
  // two audio PIDs.
  EXPECT_EQ(le16(b, 459), 0) << "third audio entry empty";
  // PES entries at 477: kind 1.
  EXPECT_EQ(b[477], 0);
  EXPECT_EQ(b[478], 1);
  EXPECT_EQ(le16(b, 479), 0x4300);
  // Entry 1 at 561.
  EXPECT_EQ(b[561], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[562]), 6), "0x0A00");
  EXPECT_EQ(b[561 + 136], 6);
  // The program count sits right after the 96 entries: 306 + 96 * 255 = 24786.
  EXPECT_EQ(b[24786], 2);
  EXPECT_EQ(le16(b, 24787), 0x4100);
  EXPECT_EQ(le16(b, 24789), 0x4101);
  EXPECT_EQ(le16(b, 24791), 0x4200);
  EXPECT_EQ(le16(b, 24793), 0);
  // The last byte counts the PIDs written to the list.
  EXPECT_EQ(b[24979], 3);
}

TEST(RatewatchBlock, WorkingStreamModeCarriesNoPids) {
  RatewatchBlock block = sessionBlock();
  // Called without a PID list. The entry's PIDs and the PID count stay zero, while input and key
  // are still written.
  fillRatewatchBlock(block, {}, RatewatchMode::WorkingStream, {program(1, "0x0800", "Name", 3, 2)});
  const Bytes& b = block.bytes;
  EXPECT_EQ(b[305], 0);
  EXPECT_EQ(b[306], 1);
  EXPECT_EQ(le16(b, 443), 0);
  EXPECT_EQ(le16(b, 451), 0);
  EXPECT_EQ(b[24786], 1);
  EXPECT_EQ(b[24979], 0);
}

// Every list stops at its room and its count says what the block holds.
TEST(RatewatchBlock, ListsAreCutAtTheirRoom) {
  struct Case {
    std::size_t programs, audio, pes, pids;
  };
  // The cases sit around the rooms: 96 programs and PIDs, and 7 audio and PES entries each.
  for (const Case c : {Case{1, 0, 0, 0}, Case{95, 6, 6, 95}, Case{96, 7, 7, 96}, Case{97, 8, 8, 97},
                       Case{128, 12, 16, 128}, Case{32, 7, 9, 128}}) {
    SCOPED_TRACE(std::to_string(c.programs) + " programs, " + std::to_string(c.pids) + " PIDs");
    RatewatchBlock block = sessionBlock();
    std::vector<RatewatchProgram> programs;
    for (std::size_t k = 0; k < c.programs; ++k)
      programs.push_back(program(static_cast<int>(k % 8), "0x0001", "P", static_cast<int>(c.audio), static_cast<int>(c.pes)));
    std::vector<std::uint16_t> pids;
    for (std::size_t i = 0; i < c.pids; ++i) pids.push_back(static_cast<std::uint16_t>(0x20 + i));
    const RatewatchCuts cuts = fillRatewatchBlock(block, {}, RatewatchMode::ComposedOutput, programs, pids);
    const Bytes& b = block.bytes;
    ASSERT_EQ(b.size(), 24980u);
    const std::size_t written = std::min<std::size_t>(c.programs, 96);
    EXPECT_EQ(b[24786], written);
    EXPECT_EQ(cuts.programs, c.programs - written);
    EXPECT_EQ(b[24979], std::min<std::size_t>(c.pids, 96));
    EXPECT_EQ(cuts.pids, c.pids - std::min<std::size_t>(c.pids, 96));
    // Dropped audio entries are counted over all programs written: 97 programs with 8 audio give
    // 96 * 1 = 96.
    EXPECT_EQ(cuts.audio, written * (c.audio - std::min<std::size_t>(c.audio, 7)));
    EXPECT_EQ(cuts.pes, written * (c.pes - std::min<std::size_t>(c.pes, 7)));
    // The last entry written: its seventh audio and PES entries filled only when there were 7.
    const std::size_t last = 306 + (written - 1) * 255;
    // The seventh audio room starts at entry offset 143 + 24, and its PID at 2 more.
    EXPECT_EQ(le16(b, last + 143 + 6 * 4 + 2) != 0, c.audio >= 7);
    EXPECT_EQ(le16(b, last + 171 + 6 * 4 + 2) != 0, c.pes >= 7);
    // The PES area ends at entry offset 199; the rest of the entry stays zero.
    for (std::size_t i = 199; i < 255; ++i) ASSERT_EQ(b[last + i], 0) << "entry byte " << i;
    // The 96th PID is the last one written, at 24787 + 190.
    if (c.pids >= 96) EXPECT_EQ(le16(b, 24787 + 95 * 2), 0x20 + 95);
  }
}

TEST(RatewatchBlock, NamesStopAt79Characters) {
  RatewatchBlock block = sessionBlock();
  const RatewatchCuts cuts =
      fillRatewatchBlock(block, {}, RatewatchMode::WorkingStream, {program(0, "0x0001", std::string(85, 'n'), 0, 0)});
  EXPECT_EQ(cuts.names, 1u);
  // 85 characters give a length of 79, with the byte after the 79th left zero.
  EXPECT_EQ(block.bytes[306 + 136], 79);
  EXPECT_EQ(block.bytes[306 + 8 + 78], 'n');
  EXPECT_EQ(block.bytes[306 + 8 + 79], 0);
}

// A table block made here from the record layout: output program number at 0, PMT PID at 2, name
// at 5, PMT packets at 27, input at 405.
Bytes tableBlockWith(std::initializer_list<std::size_t> records, bool onlySync = false) {
  // 128 bytes of header and 32 records of 512 bytes.
  Bytes block(16512, 0);
  for (std::size_t r : records) {
    const std::size_t at = 128 + 512 * r;
    block[at] = static_cast<std::uint8_t>(r);
    // The program number little-endian, with 0x08 as its high byte: record 31 becomes key
    // "0x081F".
    block[at + 1] = 0x08;
    if (!onlySync) {
      block[at + 2] = static_cast<std::uint8_t>(r);
      block[at + 3] = 0x04;
    }
    // The sync byte at the first PMT packet's position.
    block[at + 27] = 0x47;
    std::memcpy(&block[at + 5], "Service", 7);
    block[at + 405] = 3;
  }
  return block;
}

TEST(RatewatchBlock, WorkingStreamProgramsComeFromTheRecordsThatHoldOne) {
  const auto programs = programsOfTableBlock(tableBlockWith({0, 2, 31}));
  ASSERT_EQ(programs.size(), 3u);
  EXPECT_EQ(programs[0].key, "0x0800");
  EXPECT_EQ(programs[1].key, "0x0802");
  EXPECT_EQ(programs[2].key, "0x081F");
  EXPECT_EQ(programs[1].name, "Service");
  EXPECT_EQ(programs[1].input, 3);
  // A record known only by the sync byte of its PMT counts; an empty block has none.
  EXPECT_EQ(programsOfTableBlock(tableBlockWith({5}, true)).size(), 1u);
  EXPECT_TRUE(programsOfTableBlock(Bytes(16512, 0)).empty());
  EXPECT_TRUE(programsOfTableBlock(Bytes{}).empty());
}

TEST(RatewatchBlock, ComposedProgramsTakeTheSelectedStreamsOfTheChannelFile) {
  psi::ChannelModel model;
  auto& ini = model.ini();
  // The section "0x0101" holds the PCR, video and name, and two audio PIDs of which only the first
  // is marked selected.
  ini.writeHex4("0x0101", psi::key::kPcrPid, 0x100);
  ini.writeHex4("0x0101", psi::key::kVideoPid, 0x101);
  ini.writeString("0x0101", psi::key::kProgramName, "Channel");
  ini.writeInteger("0x0101", psi::key::kCountAudi, 2);
  ini.writeString("0x0101", "AUDIO_PID_1", "0x0102;rus");
  ini.writeString("0x0101", "AUDIO_PID_S_1", "1");
  ini.writeString("0x0101", "AUDIO_PID_2", "0x0103;eng");
  ini.writeString("0x0101", "AUDIO_PID_S_2", "0");
  OutputProgramList list;
  list.append({"0x0101", 2, false, "3.000", kFta, 0});
  list.append({"0x0202", 2, false, "1.000", kFta, 1});  // no section: left out
  // Only input 2 has a channel file.
  const auto programs = programsOfOutput(list, [&](int input) { return input == 2 ? &model : nullptr; });
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0].key, "0x0101");
  EXPECT_EQ(programs[0].name, "Channel");
  EXPECT_EQ(programs[0].pcrPid, 0x4100);
  EXPECT_EQ(programs[0].videoPid, 0x4101);
  EXPECT_EQ(programs[0].otaPid, 0x5FFF);
  // Only the audio PID marked selected is taken, tagged with input 2.
  EXPECT_EQ(programs[0].audioPids, (std::vector<std::uint16_t>{0x4102}));
}

}  // namespace
}  // namespace orv::output
