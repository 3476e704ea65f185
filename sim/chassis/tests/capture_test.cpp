// The capture unit and the generated inputs without sockets: sections packed back to back in
// their packets, and a filter that finds the section it asks for wherever it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chassis/capture_unit.h"
#include "sim/chassis/input_config.h"
#include "sim/chassis/memory_unit.h"
#include "sim/chassis/remux_registers.h"
#include "sim/chassis/ts_input.h"

#include <nlohmann/json.hpp>

namespace orv::sim {
namespace {

unsigned pidOf(const TsPacket& p) { return ((p[1] & 0x1F) << 8) | p[2]; }
bool unitStart(const TsPacket& p) { return (p[1] & 0x40) != 0; }

// Reads the packets of one PID back into their sections, straight from ISO/IEC 13818-1 2.4.4:
// a packet with payload_unit_start_indicator ends the section in progress at its pointer_field's
// target, where the next section begins; sections follow each other until 0xFF. Packets before
// the first start are skipped.
std::vector<Bytes> readSections(const std::vector<TsPacket>& packets) {
  std::vector<Bytes> sections;
  Bytes run;
  bool started = false;
  auto flush = [&] {
    std::size_t at = 0;
    while (run.size() - at >= 3 && run[at] != 0xFF) {
      const std::size_t total = 3 + (((run[at + 1] & 0x0F) << 8) | run[at + 2]);
      if (run.size() - at < total) break;
      sections.emplace_back(run.begin() + static_cast<std::ptrdiff_t>(at),
                            run.begin() + static_cast<std::ptrdiff_t>(at + total));
      at += total;
    }
    run.clear();
  };
  for (const TsPacket& p : packets) {
    if (unitStart(p)) {
      if (started) run.insert(run.end(), p.begin() + 5, p.begin() + 5 + p[4]);
      flush();
      started = true;
      run.insert(run.end(), p.begin() + 5 + p[4], p.end());
    } else if (started) {
      run.insert(run.end(), p.begin() + 4, p.end());
    }
  }
  if (started) flush();
  return sections;
}

Bytes section(std::uint8_t tableId, std::size_t totalLength, std::uint8_t fill) {
  Bytes s(totalLength, fill);
  s[0] = tableId;
  s[1] = static_cast<std::uint8_t>(0xB0 | (((totalLength - 3) >> 8) & 0x0F));
  s[2] = static_cast<std::uint8_t>(totalLength - 3);
  return s;
}

TEST(PacketizeSections, SectionsComeBackWithEveryStartAnnounced) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
    std::size_t packets;
  } cases[] = {
      {"one short section", {40}, 1},
      {"three in one packet", {40, 50, 60}, 1},
      {"the second ends in the packet that starts the third", {100, 150, 30}, 2},
      {"a start on the first byte of a packet", {183, 20}, 2},
      // 183 + 183 bytes: the second section would start on the last payload byte of a packet
      // without a pointer_field, so it moves to the next packet behind one stuffing byte.
      {"a start that would fall on a packet's last byte", {183 + 183, 10}, 3},
      {"long sections", {1021, 1021}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> sections;
    for (std::size_t i = 0; i < c.lengths.size(); ++i)
      sections.push_back(section(static_cast<std::uint8_t>(0x40 + i), c.lengths[i], static_cast<std::uint8_t>(i + 1)));
    std::uint8_t cc = 14;
    const auto packets = packetizeSections(sections, 0x0100, cc);
    EXPECT_EQ(packets.size(), c.packets);
    EXPECT_EQ(cc, (14 + c.packets) & 0x0F);
    EXPECT_EQ(readSections(packets), sections);
    for (const TsPacket& p : packets) {
      EXPECT_EQ(pidOf(p), 0x0100u);
      if (unitStart(p)) {
        EXPECT_LE(p[4], 182);
      }
    }
  }
}

// The capture unit of a module with firmware 6 over one input playing the packed stream.
class PackedCapture : public ::testing::Test {
 protected:
  PackedCapture() : description(*generatedStreamDescription("packed-sections", 0x0010)) {
    registers.storeByte(reg::kFirmware, (6 << 3) | 1);
    unit = std::make_unique<CaptureUnit>(registers, memory, signals, std::vector<TsStream>{generateStream(description)},
                                         settings);
  }

  // Arms the filter as Muxdesk does (stop, filter, start, stop) and returns what was stored.
  std::vector<TsPacket> capture(std::uint16_t pid, std::uint8_t tableId, std::uint8_t sectionNumber,
                                std::optional<std::uint16_t> programNumber) {
    const std::uint8_t filterBit = programNumber ? CaptureUnit::kProgramFilterBit : 0;
    write(reg::kControl0, {filterBit});
    if (programNumber) write(0x5006, {static_cast<std::uint8_t>(*programNumber), static_cast<std::uint8_t>(*programNumber >> 8)});
    write(0x5002, {static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8)});
    write(0x5004, {sectionNumber});
    write(0x5005, {tableId});
    write(reg::kControl0, {static_cast<std::uint8_t>(filterBit | CaptureUnit::kStartBit)});
    write(reg::kControl0, {filterBit});
    return unit->lastCapture();
  }

  void write(std::uint16_t address, Bytes bytes) { ASSERT_TRUE(registers.clientWrite(address, bytes)); }

  StreamDescription description;
  RemuxRegisters registers;
  MemoryUnit memory;
  InputSignals signals{1, {1}};
  CaptureSettings settings;
  std::unique_ptr<CaptureUnit> unit;
};

TEST_F(PackedCapture, TheSdtBehindABatIsStoredToThePacketThatStartsTheNextBat) {
  const auto packets = capture(0x0011, 0x42, 0, std::nullopt);
  ASSERT_EQ(packets.size(), 2u);
  // The first stored packet begins with the BAT, the last one starts the second BAT.
  EXPECT_EQ(packets.front()[5 + packets.front()[4]], 0x4A);
  EXPECT_TRUE(unitStart(packets.back()));
  const auto sections = readSections(packets);
  ASSERT_GE(sections.size(), 2u);
  EXPECT_EQ(sections[0], buildBatSection(description, 0));
  EXPECT_EQ(sections[1], buildSdtSections(description)[0]);
  // Packet memory holds them at the firmware-6 stride.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Bytes stored = memory.load(0, 0x2000 + static_cast<std::uint32_t>(i * 188), 188);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), packets[i].begin())) << i;
  }
}

TEST_F(PackedCapture, EveryPmtOnTheSharedPidIsFoundByItsProgramNumber) {
  for (const auto& program : description.programs) {
    SCOPED_TRACE(program.number);
    const auto packets = capture(program.pmtPid, 0x02, 0, program.number);
    ASSERT_FALSE(packets.empty());
    const Bytes wanted = buildPmtSection(program);
    const auto sections = readSections(packets);
    EXPECT_NE(std::find(sections.begin(), sections.end(), wanted), sections.end());
  }
  // Programs 2 and 3 start behind program 1's PMT in one packet; program 4's PMT ends in the
  // packet that starts program 5's.
  EXPECT_EQ(capture(0x0100, 0x02, 0, 3).size(), 1u);
  const auto fourth = capture(0x0100, 0x02, 0, 4);
  ASSERT_EQ(fourth.size(), 2u);
  EXPECT_TRUE(unitStart(fourth[1]));
}

TEST_F(PackedCapture, ASectionThatMatchesNothingIsNotStored) {
  EXPECT_TRUE(capture(0x0011, 0x42, 1, std::nullopt).empty());  // the SDT has one section
  EXPECT_TRUE(capture(0x0100, 0x02, 0, 9).empty());
  EXPECT_EQ(unit->captures(), 0);
}

TEST(PackedCaptureFaults, ABadCrcDamagesTheWantedSectionNotItsNeighbour) {
  const StreamDescription d = *generatedStreamDescription("packed-sections", 0x0010);
  RemuxRegisters registers;
  registers.storeByte(reg::kFirmware, (6 << 3) | 1);
  MemoryUnit memory;
  CaptureSettings settings;
  std::string error;
  settings.faults.push_back(*parseCaptureFault("crc:0x0011:0x42", error));
  const InputSignals signals(1, {1});
  CaptureUnit unit(registers, memory, signals, {generateStream(d)}, settings);
  ASSERT_TRUE(registers.clientWrite(0x5002, Bytes{0x11, 0x00}));
  ASSERT_TRUE(registers.clientWrite(0x5005, Bytes{0x42}));
  ASSERT_TRUE(registers.clientWrite(reg::kControl0, Bytes{0x01}));
  const auto sections = readSections(unit.lastCapture());
  ASSERT_GE(sections.size(), 2u);
  EXPECT_EQ(sectionCrc32(sections[0]), 0u);  // the BAT before it
  EXPECT_NE(sectionCrc32(sections[1]), 0u);
  EXPECT_EQ(sections[1].size(), buildSdtSections(d)[0].size());
}

TEST(GeneratedInputs, ConfigurationNamesAGeneratedStream) {
  struct Case {
    const char* json;
    bool ok;
    const char* errorPart;
  } cases[] = {
      {R"({"streams":[{"input":2,"generated":"packed-sections"}]})", true, ""},
      {R"({"streams":[{"input":2,"generated":"no-sdt"},{"input":2,"generated":"two-programs"}]})", true, ""},
      {R"({"streams":[{"input":2,"generated":"packed"}]})", false, "streams[0].generated: one of eight-programs"},
      {R"({"streams":[{"input":9,"generated":"no-sdt"}]})", false, "streams[0].input: 1..4"},
      {R"({"streams":[{"input":1,"generated":"no-sdt","file":"/dev/null"}]})", false, "streams[0]: expected"},
      {R"({"streams":[{"input":1,"generated":7}]})", false, "streams[0]: expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    InputConfig config;
    std::string error;
    EXPECT_EQ(parseInputConfig(nlohmann::json::parse(c.json), "modules[0]", 4, config, error), c.ok) << error;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }

  InputConfig config;
  std::string error;
  ASSERT_TRUE(parseInputConfig(nlohmann::json::parse(R"({"streams":[{"input":2,"generated":"packed-sections"}]})"),
                               "m", 4, config, error));
  std::vector<std::string> problems;
  const auto streams = buildInputStreams(config, 4, problems);
  ASSERT_EQ(streams.size(), 4u);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(streams[1].label, "packed sections");
  EXPECT_EQ(streams[0].label, defaultStreamDescriptions(1)[0].label);
  // The packed input keeps the transport_stream_id of the input it replaces.
  const auto pat = readSections({streams[1].packets.front()});
  ASSERT_EQ(pat.size(), 1u);
  EXPECT_EQ((pat[0][3] << 8) | pat[0][4], defaultStreamDescriptions(2)[1].transportStreamId);
}

}  // namespace
}  // namespace orv::sim
