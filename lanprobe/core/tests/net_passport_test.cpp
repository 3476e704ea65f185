// The passport by MAC and by IP with the acceptance rules, and the file of a simulated device.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "lanprobe/core/address.h"
#include "lanprobe/core/probe_network.h"
#include "lanprobe/core/tests/netlab.h"

namespace lanprobe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const ProbeTimings fast{300ms, 50ms, 600ms};
// The address SingleLan gives the client's lan0, so requests with this adapter leave from
// 10.77.1.1.
const LocalAdapter nearAddress{"lan0", {10, 77, 1, 1}};

// mac(6), for example, gives 00:08:DC:00:00:06, the MAC the sixth and seventh devices below are
// configured with.
MacAddress mac(std::uint8_t last) { return {0x00, 0x08, 0xDC, 0x00, 0x00, last}; }

// All devices share this mask and gateway; update merges extra's keys in and overrides these four
// on a clash.
json dev(const std::string& macText, const std::string& ip, json extra = json::object()) {
  json d = {{"mac", macText}, {"ip", ip}, {"mask", "255.255.255.0"}, {"gateway", "10.77.1.254"}};
  d.update(extra);
  return d;
}

// What a device's 290 bytes must be, built here from its config, not by our code.
std::vector<std::uint8_t> expectedReply(const MacAddress& carried, const std::string& passportText) {
  // Laid out as 290 bytes: the 8-byte tag at 0, the carried MAC at 8 to 13, the passport text from
  // 14, and zeros after it.
  std::vector<std::uint8_t> b(290, 0);
  const std::string tag = "WiZnPaSs";
  std::copy(tag.begin(), tag.end(), b.begin());
  std::copy(carried.begin(), carried.end(), b.begin() + 8);
  std::copy(passportText.begin(), passportText.end(), b.begin() + 14);
  return b;
}

class LanprobeNetPassport : public ::testing::Test {
 protected:
  void SetUp() override {
    LANPROBE_REQUIRE_NAMESPACES();
    lan_ = std::make_unique<netlab::SingleLan>();
    ASSERT_TRUE(lan_->ok);
    for (int host = 20; host <= 26; ++host)
      ASSERT_TRUE(lan_->addDeviceAddress("10.77.1." + std::to_string(host) + "/24"));
    // Each device tests one acceptance rule: a good reply, a reply carrying a foreign MAC, 289
    // bytes, 700 bytes, a tag that differs in its last letter's case, a stray reply followed by a
    // delayed right one, and silence.
    const json config = {
        {"devices",
         {dev("00:08:DC:00:00:01", "10.77.1.20", {{"passport", "PASSPORT OF DEVICE ONE"}}),
          dev("00:08:DC:00:00:02", "10.77.1.21", {{"passport", "TWO"}, {"replyMac", "00:08:DC:00:00:99"}}),
          dev("00:08:DC:00:00:03", "10.77.1.22", {{"passport", "SHORT"}, {"passportLength", 289}}),
          dev("00:08:DC:00:00:04", "10.77.1.23", {{"passport", "LONG"}, {"passportLength", 700}}),
          dev("00:08:DC:00:00:05", "10.77.1.24", {{"passport", "WRONG TAG"}, {"passportTag", "WiZnPaSS"}}),
          // Two devices share MAC 06: a stray reply carrying MAC 07 comes first, the right one later.
          dev("00:08:DC:00:00:06", "10.77.1.25", {{"passport", "STRAY"}, {"replyMac", "00:08:DC:00:00:07"}}),
          dev("00:08:DC:00:00:06", "10.77.1.26", {{"passport", "SIX"}, {"replyDelayMs", 100}}),
          dev("00:08:DC:00:00:08", "10.77.1.27", {{"silent", true}})}}};
    sim_ = std::make_unique<netlab::Sim>(lan_->devices, config, std::vector<std::string>{"--interface", "dev0"});
    ASSERT_TRUE(sim_->started()) << sim_->error();
  }

  // ok stays false if the client namespace cannot be entered; runIn records that as a failure of
  // its own.
  bool byMac(const LocalAdapter& local, const MacAddress& m, PassportReply& reply) {
    bool ok = false;
    EXPECT_TRUE(netlab::runIn(lan_->client, [&] { ok = readPassportByMac(local, m, reply, fast); }));
    return ok;
  }
  bool byIp(const LocalAdapter& local, const Ipv4& ip, PassportReply& reply) {
    bool ok = false;
    EXPECT_TRUE(netlab::runIn(lan_->client, [&] { ok = readPassportByIp(local, ip, reply, fast); }));
    return ok;
  }

  std::unique_ptr<netlab::SingleLan> lan_;
  std::unique_ptr<netlab::Sim> sim_;
};

TEST_F(LanprobeNetPassport, ByMacTakesTheMatchingReply) {
  PassportReply reply;
  ASSERT_TRUE(byMac(nearAddress, mac(1), reply));
  EXPECT_EQ(std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.end()),
            expectedReply(mac(1), "PASSPORT OF DEVICE ONE"));
  // Each passport request the simulator received appears as one trace line of kind "passport".
  const auto asked = sim_->waitForTrace([](const json& j) { return j["kind"] == "passport"; });
  ASSERT_EQ(asked.size(), 1u);
  // 16 hex digits of tag, 12 of MAC and 24 zeros: a 26-byte request.
  EXPECT_EQ(asked[0]["bytes"], "57695A6E47704173" "0008DC000001" + std::string(24, '0'));
  EXPECT_EQ(asked[0]["to"], "255.255.255.255");
}

TEST_F(LanprobeNetPassport, ByMacFromAnyAddress) {
  PassportReply reply;
  EXPECT_TRUE(byMac({"lan0", {}}, mac(1), reply));
}

TEST_F(LanprobeNetPassport, ByMacIgnoresAReplyCarryingAnotherMac) {
  PassportReply reply;
  // Device 2 answers carrying MAC 99 instead of the requested 02, so no reply is accepted.
  EXPECT_FALSE(byMac(nearAddress, mac(2), reply));
}

TEST_F(LanprobeNetPassport, ByMacIgnoresAShortReply) {
  PassportReply reply;
  // 289 bytes, one short of the 290 a reply must have.
  EXPECT_FALSE(byMac(nearAddress, mac(3), reply));
}

TEST_F(LanprobeNetPassport, ByMacCutsALongReplyTo290Bytes) {
  PassportReply reply;
  // Only the first 290 of the 700 bytes are kept; everything past them is dropped.
  ASSERT_TRUE(byMac(nearAddress, mac(4), reply));
  EXPECT_EQ(std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.end()), expectedReply(mac(4), "LONG"));
}

TEST_F(LanprobeNetPassport, ByMacRefusesAWrongTag) {
  PassportReply reply;
  EXPECT_FALSE(byMac(nearAddress, mac(5), reply));
}

TEST_F(LanprobeNetPassport, ByMacWaitsPastAStrayReplyForTheRightOne) {
  PassportReply reply;
  // The stray from .25 carries MAC 07 and is skipped; .26 answers 100 ms later with MAC 06 and is
  // accepted.
  ASSERT_TRUE(byMac(nearAddress, mac(6), reply));
  EXPECT_EQ(std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.end()), expectedReply(mac(6), "SIX"));
}

TEST_F(LanprobeNetPassport, ByMacNoAnswerFailsAfterTheWait) {
  PassportReply reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(byMac(nearAddress, mac(8), reply));
  // A silent device makes the read fail no earlier than replyWait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, fast.replyWait);
}

TEST_F(LanprobeNetPassport, ByIpAsksOneAddressAndTakesItsReply) {
  PassportReply reply;
  ASSERT_TRUE(byIp(nearAddress, {10, 77, 1, 20}, reply));
  EXPECT_EQ(std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.end()),
            expectedReply(mac(1), "PASSPORT OF DEVICE ONE"));
  const auto asked = sim_->waitForTrace([](const json& j) { return j["kind"] == "passport"; });
  ASSERT_EQ(asked.size(), 1u) << "only the device at that address is asked";
  EXPECT_EQ(asked[0]["to"], "10.77.1.20");
  EXPECT_EQ(asked[0]["from"], "10.77.1.1:9100");
  // The same 26-byte length as by MAC, but with the MAC field all zeros.
  EXPECT_EQ(asked[0]["bytes"], "57695A6E47704173" + std::string(36, '0'));
}

TEST_F(LanprobeNetPassport, ByIpFromAnyAddress) {
  PassportReply reply;
  EXPECT_TRUE(byIp(LocalAdapter{}, {10, 77, 1, 20}, reply));
}

TEST_F(LanprobeNetPassport, ByIpAcceptsAnyMacAndTheFileNameTakesIt) {
  PassportReply reply;
  ASSERT_TRUE(byIp(nearAddress, {10, 77, 1, 21}, reply));
  EXPECT_EQ(reply.mac(), mac(0x99));
  // 22 characters: "passport_" (9), the reply's MAC as 12 hex digits, and "_"; the name follows
  // the MAC in the reply (99), not the one asked for.
  EXPECT_EQ(proposedPassportFileName(reply).substr(0, 22), "passport_0008DC000099_");
}

TEST_F(LanprobeNetPassport, ByIpCutsALongReply) {
  PassportReply reply;
  ASSERT_TRUE(byIp(nearAddress, {10, 77, 1, 23}, reply));
  EXPECT_EQ(std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.end()), expectedReply(mac(4), "LONG"));
}

TEST_F(LanprobeNetPassport, ByIpRefusesShortWrongTagSilentAndNobody) {
  PassportReply reply;
  EXPECT_FALSE(byIp(nearAddress, {10, 77, 1, 22}, reply));  // 289 bytes
  EXPECT_FALSE(byIp(nearAddress, {10, 77, 1, 24}, reply));  // wrong tag
  EXPECT_FALSE(byIp(nearAddress, {10, 77, 1, 27}, reply));  // hears, never answers
  EXPECT_FALSE(byIp(nearAddress, {10, 77, 1, 60}, reply));  // no such address
}

// The whole way to the file, checked here from the file's bytes.
TEST_F(LanprobeNetPassport, FileOfASimulatedDeviceMatchesTheLayout) {
  PassportReply reply;
  ASSERT_TRUE(byMac(nearAddress, mac(1), reply));
  netlab::TempFolder folder;
  const std::string path = folder.path() + "/" + proposedPassportFileName(reply) + ".txt";
  ASSERT_TRUE(writePassportFile(path, passportFileText(buildPassportBlock({10, 77, 1, 20}, reply))));

  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  std::vector<std::string> lines;
  // Splits on CRLF; a last line without CRLF fails the assert instead of being dropped.
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // A start marker, 11 data lines and an end marker.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "---DEVICEPASSPORT---");
  EXPECT_EQ(lines[12], "---DATAEND---");
  std::vector<std::uint8_t> block;
  for (int i = 1; i <= 11; ++i) {
    // Each line holds 64 hex digits, which is 32 bytes, so 11 lines give 352 bytes.
    ASSERT_EQ(lines[static_cast<std::size_t>(i)].size(), 64u);
    for (std::size_t c = 0; c < 64; c += 2)
      block.push_back(static_cast<std::uint8_t>(std::stoul(lines[static_cast<std::size_t>(i)].substr(c, 2), nullptr, 16)));
  }
  ASSERT_EQ(block.size(), 352u);
  const std::vector<std::uint8_t> head{1, 0, 0, 0, 62, 0, 0, 0, 0x22, 0x01, 0, 0, 10, 77, 1, 20};
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 16), head);
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 18, block.begin() + 62), std::vector<std::uint8_t>(44, 0));
  // 352 minus 62 leaves exactly the 290 reply bytes, stored as received.
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 62, block.end()), expectedReply(mac(1), "PASSPORT OF DEVICE ONE"));
  // CRC-16/MODBUS recomputed here over the block with its field zeroed.
  const std::uint16_t stored = static_cast<std::uint16_t>(block[16] | (block[17] << 8));
  // Zeroed before recomputing, because the checksum covers the block with its own field at zero;
  // stored reads it low byte first.
  block[16] = block[17] = 0;
  // Starts at 0xFFFF and shifts each byte in bit by bit, low bit first, applying 0xA001 whenever a
  // 1 is shifted out.
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : block) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  EXPECT_EQ(stored, crc);
  EXPECT_EQ(path.substr(path.rfind('/') + 1, 22), "passport_0008DC000001_");
}

}  // namespace
}  // namespace lanprobe
