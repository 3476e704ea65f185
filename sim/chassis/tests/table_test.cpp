// The table block: kept per slot across connections and, with --state, across restarts; read
// back in several TCP segments; the module reports "storing" for a while after a write.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "sim_harness.h"

namespace orv::sim::test {
namespace {

// Byte i is i*7 + seed, wrapped to 8 bits, so seed 3 gives 3, 10, 17 and so on. Blocks of
// different seeds differ at every byte, so a read-back shows which write it sees.
Bytes pattern(std::uint8_t seed) {
  Bytes block(kTableBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return block;
}

// Bit 0 of payload byte 6 of the status reply. It returns -1 for a missing reply, a nonzero result
// or a payload under 7 bytes, so a test that expects 0 or 1 fails on any of these.
int storingFlag(SimClient& c, std::uint8_t slot) {
  auto reply = c.exchange(NCMD_STATUS_GET, slot);
  if (!reply || reply->result() != 0 || reply->payload.size() < 7) return -1;
  return reply->payload[6] & 1;
}

TEST(SimTable, WrittenBlockIsReadBackOnAnotherConnectionInPieces) {
  SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  const Bytes block = pattern(3);
  {
    // The writer lives in its own scope, so it disconnects before the reader connects, and the
    // read shows that the block is kept per slot, not per connection.
    SimClient writer(sim.port());
    ASSERT_EQ(writer.login(), 0);
    auto written = writer.exchange(NCMD_TABLE_WRITE, 1, block);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->result(), 0);
    EXPECT_TRUE(written->payload.empty());
  }
  SimClient reader(sim.port());
  ASSERT_EQ(reader.login(), 0);
  // Sent without waiting for a reply, so drain can collect the raw bytes and record how recv split
  // them; the distinctive tag must come back in the reply header.
  ASSERT_TRUE(reader.send(NCMD_TABLE_READ, 1, {}, 0x66666666));
  // The reply is written in several pieces a little apart, so the reader meets them apart.
  const Bytes raw = reader.drain(300);
  EXPECT_GE(reader.pieces().size(), 3u);
  // Exactly one frame: the header and one whole block, nothing before or after.
  ASSERT_EQ(raw.size(), kLinkHeaderSize + kTableBlockSize);
  const auto header = parseHeader(raw);
  EXPECT_EQ(header->command, NCMD_TABLE_READ);
  EXPECT_EQ(header->subCode, 0);
  EXPECT_EQ(header->length, static_cast<std::int16_t>(kTableBlockSize));
  EXPECT_EQ(header->tag, 0x66666666u);
  EXPECT_EQ(Bytes(raw.begin() + kLinkHeaderSize, raw.end()), block);
  // Other slots keep their own blocks: the quarters too, although they share one board.
  for (std::uint8_t slot : {std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{5}}) {
    auto other = reader.exchange(NCMD_TABLE_READ, slot);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->payload, Bytes(kTableBlockSize, 0)) << int(slot);
  }
}

TEST(SimTable, WritesOfAnotherSizeOrSlotChangeNothing) {
  SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  SimClient c(sim.port());
  ASSERT_EQ(c.login(), 0);
  // Each case is a slot, a payload size and the expected result. One byte short, one byte over and
  // empty are wrong format; slot 3 is not connected even with the right size.
  const struct {
    std::uint8_t slot;
    std::size_t size;
    int result;
  } cases[] = {{1, kTableBlockSize - 1, link_status::kWrongFormat},
               {1, kTableBlockSize + 1, link_status::kWrongFormat},
               {1, 0, link_status::kWrongFormat},
               {3, kTableBlockSize, link_status::kNotConnected}};
  for (const auto& e : cases) {
    auto reply = c.exchange(NCMD_TABLE_WRITE, e.slot, Bytes(e.size, 0xEE));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), e.result) << e.size;
  }
  // None of the refused writes left a trace: slot 1 still reads zeros and is not storing, and slot
  // 3 refuses reads and status alike.
  EXPECT_EQ(c.exchange(NCMD_TABLE_READ, 1)->payload, Bytes(kTableBlockSize, 0));
  EXPECT_EQ(storingFlag(c, 1), 0);
  EXPECT_EQ(c.exchange(NCMD_TABLE_READ, 3)->result(), link_status::kNotConnected);
  EXPECT_EQ(c.exchange(NCMD_STATUS_GET, 3)->result(), link_status::kNotConnected);
}

TEST(SimTable, StatusReportsStoringForTheStoreTime) {
  SimProcess sim({"--store-ms", "400"});
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  SimClient c(sim.port());
  ASSERT_EQ(c.login(), 0);
  auto status = c.exchange(NCMD_STATUS_GET, 5);
  ASSERT_TRUE(status);
  // The status payload is 8 bytes; byte 0 echoes the slot, and byte 6 carries the flag, clear
  // before any write.
  ASSERT_EQ(status->payload.size(), 8u);
  EXPECT_EQ(status->payload[0], 5);
  EXPECT_EQ(status->payload[6], 0);
  ASSERT_EQ(c.exchange(NCMD_TABLE_WRITE, 5, pattern(1))->result(), 0);
  // Taken once the write reply is in, so the time checked below is no longer than the time since
  // the server took the write.
  const auto written = std::chrono::steady_clock::now();
  EXPECT_EQ(storingFlag(c, 5), 1);
  EXPECT_EQ(storingFlag(c, 4), 0);  // only the slot written to
  // Poll as a client does until the flag clears; it must not clear before the store time.
  int polls = 0;
  while (storingFlag(c, 5) == 1 && polls++ < 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop gives up after 200 polls 20 ms apart, about 4 seconds, so a flag that never clears
  // fails here instead of hanging.
  EXPECT_EQ(storingFlag(c, 5), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(400));
}

TEST(SimTable, StateFolderKeepsBlocksAcrossRestarts) {
  TempDir dir;
  const auto state = dir.path() / "state";
  const Bytes first = pattern(11);
  const Bytes second = pattern(12);
  {
    SimProcess sim({"--state", state.string()});
    ASSERT_TRUE(sim.started()) << sim.errorOutput();
    SimClient c(sim.port());
    ASSERT_EQ(c.login(), 0);
    ASSERT_EQ(c.exchange(NCMD_TABLE_WRITE, 1, first)->result(), 0);
    // Slot 6 is written twice; the second block must replace the first, both in memory and in its
    // file.
    ASSERT_EQ(c.exchange(NCMD_TABLE_WRITE, 6, first)->result(), 0);
    ASSERT_EQ(c.exchange(NCMD_TABLE_WRITE, 6, second)->result(), 0);
    // The folder is read only after the process has ended.
    EXPECT_EQ(sim.stop(), 0);
  }
  // One file per slot written, no temporary left behind.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(state)) files.push_back(e.path().filename().string());
  // directory_iterator gives no order, so the names are sorted before comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"table-slot-1.bin", "table-slot-6.bin"}));
  EXPECT_EQ(std::filesystem::file_size(state / "table-slot-6.bin"), kTableBlockSize);

  // A second process on the same folder must load both files when it starts.
  SimProcess again({"--state", state.string()});
  ASSERT_TRUE(again.started()) << again.errorOutput();
  SimClient c(again.port());
  ASSERT_EQ(c.login(), 0);
  EXPECT_EQ(c.exchange(NCMD_TABLE_READ, 1)->payload, first);
  EXPECT_EQ(c.exchange(NCMD_TABLE_READ, 6)->payload, second);
  EXPECT_EQ(c.exchange(NCMD_TABLE_READ, 2)->payload, Bytes(kTableBlockSize, 0));
}

TEST(SimTable, UnusableStateFileStopsTheStartAndIsKept) {
  TempDir dir;
  const auto state = dir.path() / "state";
  std::filesystem::create_directories(state);
  // A 100-byte file that the simulator must refuse at start, naming the file and its size in the
  // error.
  const std::string broken(100, 'x');
  dir.write("state/table-slot-2.bin", broken);
  std::string errorText;
  // runToExit waits for the process to end; port 0 lets the system choose, and exit status 2 is
  // expected for the refused state file.
  EXPECT_EQ(SimProcess::runToExit({"--listen", "127.0.0.1:0", "--state", state.string()}, errorText), 2);
  EXPECT_NE(errorText.find("table-slot-2.bin: holds 100 bytes"), std::string::npos) << errorText;
  // The refused file must be left exactly as it was, neither replaced nor emptied.
  std::ifstream in(state / "table-slot-2.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
}

}  // namespace
}  // namespace orv::sim::test
