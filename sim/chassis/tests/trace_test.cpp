// --trace: one JSON object per line for every frame in and out, payloads in hex.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "sim/chassis/trace_log.h"
#include "sim_harness.h"

namespace orv::sim::test {
namespace {

// Parses each line without exceptions; a line that fails to parse is reported as a test failure
// but is still kept in the list.
std::vector<nlohmann::json> readTrace(const std::filesystem::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    lines.push_back(j);
  }
  return lines;
}

// Returns the nth line, counting from 0, with this direction and command, or null. nth counts down
// only on lines matching both, so nth 1 gives the second match.
const nlohmann::json* find(const std::vector<nlohmann::json>& lines, const char* dir, int command, int nth = 0) {
  for (const auto& j : lines)
    if (j.value("dir", "") == dir && j.value("command", -1) == command && nth-- == 0) return &j;
  return nullptr;
}

TEST(SimTrace, EveryFrameInAndOutIsALine) {
  TempDir dir;
  const auto path = dir.path() / "trace.jsonl";
  // The --short fault shapes the status reply sent at the end, which is checked through its fault
  // and sent fields.
  SimProcess sim({"--trace", path.string(), "--short", "0x20:1"});
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  SimClient c(sim.port());
  ASSERT_EQ(c.login(), 0);
  auto info = c.exchange(CFG_GET, 2, {}, 0x01020304);
  ASSERT_TRUE(info);
  ASSERT_TRUE(c.moduleCommand(1, registerRead(0x11, 0x3801, 1)));
  ASSERT_TRUE(c.send(NCMD_STATUS_GET, 1));
  // Only 8 bytes of that reply arrive, so the trace must record sent 8 for it.
  EXPECT_EQ(c.drain(200).size(), 8u);
  // Closing and stopping before reading the file makes the disconnect event the last line.
  c.close();
  sim.stop();

  const auto lines = readTrace(path);
  const nlohmann::json* in = find(lines, "in", CFG_GET);
  const nlohmann::json* out = find(lines, "out", CFG_GET);
  ASSERT_TRUE(in && out);
  EXPECT_EQ((*in)["sub"], 2);
  EXPECT_EQ((*in)["name"], "CFG_GET");
  EXPECT_EQ((*in)["tag"], 0x01020304);
  EXPECT_EQ((*in)["payload"], "");
  EXPECT_EQ((*out)["result"], 0);
  EXPECT_EQ((*out)["length"], 96);
  EXPECT_EQ((*out)["payload"], toHex(info->payload));
  EXPECT_EQ((*in)["conn"], (*out)["conn"]);

  const nlohmann::json* command = find(lines, "in", NCMD_MODULE_CMD);
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["payload"], "1101013801");
  const nlohmann::json* answer = find(lines, "out", NCMD_MODULE_CMD);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["payload"], "00000000000031");

  // The login block's digest stays out of the file; the user name is there.
  const nlohmann::json* login = find(lines, "in", NCMD_LOGIN_TRY);
  ASSERT_TRUE(login);
  // Only the first 64 hex digits, the 32-byte user name field, are compared, so the password and
  // challenge given here play no part; the remaining 16 bytes of the 48-byte block count as
  // masked.
  EXPECT_EQ((*login)["payload"], toHex(loginBlock("operator", "", Bytes(8, 0))).substr(0, 64));
  EXPECT_EQ((*login)["masked"], 16);

  const nlohmann::json* cut = find(lines, "out", NCMD_STATUS_GET);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["fault"], "short");
  EXPECT_EQ((*cut)["sent"], 8);

  EXPECT_EQ(lines.front().value("event", ""), "connect");
  EXPECT_EQ(lines.back().value("event", ""), "disconnect");
}

TEST(SimTrace, RefusedFramesAndSwallowedRequestsAreEvents) {
  TempDir dir;
  const auto path = dir.path() / "trace.jsonl";
  // --silent swallows the CFG_GET request, which the trace must record as a silent event.
  SimProcess sim({"--trace", path.string(), "--silent", "0x21:1"});
  ASSERT_TRUE(sim.started()) << sim.errorOutput();
  {
    SimClient c(sim.port());
    ASSERT_EQ(c.login(), 0);
    ASSERT_TRUE(c.send(CFG_GET, 1));
    EXPECT_FALSE(c.receive(200));
  }
  {
    SimClient c(sim.port());
    // Twelve bytes of 0x55 fail the magic check and the server closes; the event carries them as
    // 24 hex digits '5'.
    ASSERT_TRUE(c.sendRaw(Bytes(12, 0x55)));
    EXPECT_TRUE(c.closedByPeer(2000));
  }
  sim.stop();
  const auto lines = readTrace(path);
  bool silent = false;
  bool refused = false;
  for (const auto& j : lines) {
    if (j.value("event", "") == "silent" && j.value("detail", "") == "CFG_GET") silent = true;
    if (j.value("event", "") == "refused" && j.value("detail", "") == "wrong magic" &&
        j.value("bytes", "") == std::string(24, '5'))
      refused = true;
  }
  EXPECT_TRUE(silent);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace orv::sim::test
