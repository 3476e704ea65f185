// Figures of the command set that need no module: register addresses, version text, unit list,
// and the auto-reset event pair the transactions pass through.
#include <gtest/gtest.h>

#include <thread>

#include "platform/auto_reset_event.h"
#include "remux/remux_commands.h"

namespace orv {
namespace {

// Mode 0 entries stay in the 0x5000 page for either table, while mode 1 entries go to 0x5100 for
// the first table and 0x5200 for the second. On the second table's input side each index steps by
// four bytes: 63 × 4 = 252 = 0xFC, hence 0x52FC.
TEST(PidEntryAddress, ModesSidesAndTables) {
  struct Case {
    unsigned index;
    bool outputSide;
    int mode;
    bool firstTable;
    std::uint16_t address;
  } cases[] = {
      {4, false, 0, true, 0x5008},   // 0x5000 + 6 + 2
      {0, false, 0, false, 0x5000},
      {5, true, 0, true, 0x500C},    // 0x5000 + 2 + 6 + 4
      {3, true, 1, false, 0x520E},   // 0x5200 + 2 + 12
      {3, true, 1, true, 0x510E},    // 0x5100 + 2 + 12
      {3, false, 1, true, 0x5106},   // 0x5100 + 6
      {3, false, 1, false, 0x520C},  // 0x5200 + 12
      {63, false, 1, false, 0x52FC},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pidEntryAddress(c.index, c.outputSide, c.mode, c.firstTable), c.address)
        << c.index << " " << c.outputSide << " " << c.mode << " " << c.firstTable;
}

// Version 2 addresses fall in the 0x5000 page, and versions 3 and 7 in the 0x5100 page. Within a
// page, kind 0 lands at +6, kinds 1, 2, 17 and 27 at +8, kinds 3, 4, 6 and 15 at +0xA, and the
// tested kinds 5, 36 and 99 on the page address itself.
TEST(MeasurementPidAddress, KindsAndSoftwareVersions) {
  struct Case {
    int version;
    int kind;
    std::uint16_t address;
  } cases[] = {
      {2, 0, 0x5006}, {2, 1, 0x5008}, {2, 2, 0x5008}, {2, 17, 0x5008}, {2, 27, 0x5008}, {2, 3, 0x500A},
      {2, 4, 0x500A}, {2, 15, 0x500A}, {2, 6, 0x500A}, {2, 5, 0x5000}, {2, 36, 0x5000}, {3, 0, 0x5106},
      {3, 27, 0x5108}, {3, 6, 0x510A}, {7, 99, 0x5100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(measurementPidAddress(c.version, c.kind), c.address) << c.version << " " << c.kind;
}

// In "Ver. 03.07" characters 6-7 are "03" and 9-10 are "07", giving (3 << 16) | 7 = 196,615. The
// longer build text has the same digits in the same places and parses alike.
TEST(VersionText, MajorAndMinorFromFixedPlaces) {
  struct Case {
    const char* text;
    std::uint32_t version;
  } cases[] = {
      {"Ver. 03.07", (3u << 16) | 7u},        // 196,615
      {"SRmx_03.07 build 5", 196615u},
      {"Ver. 12.45", (12u << 16) | 45u},
      {"Ver. x3.07", (14u << 16) | 7u},       // major not decimal
      {"Ver. 03.7x", (3u << 16) | 0u},        // minor not decimal
      {"Ver. 03", (3u << 16) | 0u},           // too short for a minor
      {"", (14u << 16) | 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVersionText(c.text), c.version) << c.text;
  EXPECT_EQ(parseVersionText("Ver. 03.07"), 196615u);
}

TEST(UnitList, PairsGiveMainMemoryAndDelayUnits) {
  UnitList units;
  // The pairs read as (7, 0x21) memory, (3, 0x10) main, (11, 0x30) delay, (9, 0x44) and (20, 0x31)
  // delay. The lone trailing 5 has no address and is dropped.
  const std::uint8_t data[] = {7, 0x21, 3, 0x10, 11, 0x30, 9, 0x44, 20, 0x31, 5};
  parseUnitList(data, units);
  EXPECT_EQ(units.mainUnit, 0x10);
  EXPECT_EQ(units.memoryUnit, 0x21);
  EXPECT_EQ(units.delayUnit, 0x31);  // a later delay pair replaces the earlier one

  for (std::uint8_t kind : std::initializer_list<std::uint8_t>{3, 8, 13, 17, 18, 19, 21, 36, 39}) EXPECT_EQ(unitKindClass(kind), UnitKindClass::Main);
  EXPECT_EQ(unitKindClass(7), UnitKindClass::Memory);
  EXPECT_EQ(unitKindClass(11), UnitKindClass::Delay);
  EXPECT_EQ(unitKindClass(20), UnitKindClass::Delay);
  EXPECT_EQ(unitKindClass(4), UnitKindClass::Other);

  // With no pairs, every unit keeps its kNoUnit default.
  UnitList empty;
  parseUnitList({}, empty);
  EXPECT_EQ(empty.mainUnit, kNoUnit);
  EXPECT_EQ(empty.memoryUnit, kNoUnit);
  EXPECT_EQ(empty.delayUnit, kNoUnit);
}

// These indexes match the Outcome.fired figures: 0 for ReceiveComplete, 1 for ReceiveTimeOut, and
// -1 when neither signals in time.
TEST(AutoResetEvent, OneSignalServesOneWait) {
  AutoResetEvent complete("ReceiveComplete");
  AutoResetEvent timeOut("ReceiveTimeOut");
  EXPECT_EQ(complete.name(), "ReceiveComplete");
  EXPECT_FALSE(complete.wait(std::chrono::milliseconds(1)));
  complete.set();
  complete.set();  // a second set before the wait is still one signal
  EXPECT_TRUE(complete.wait(std::chrono::milliseconds(1)));
  // The successful wait consumed the signal, so the event is clear again.
  EXPECT_FALSE(complete.isSet());
  EXPECT_EQ(waitForAny({&complete, &timeOut}, std::chrono::milliseconds(5)), -1);

  timeOut.set();
  EXPECT_EQ(waitForAny({&complete, &timeOut}, std::chrono::milliseconds(5)), 1);
  complete.set();
  timeOut.set();
  // With both set, waitForAny reports the first event in the list and takes only that signal. The
  // time-out stays set and answers the next call.
  EXPECT_EQ(waitForAny({&complete, &timeOut}, std::chrono::milliseconds(5)), 0);
  EXPECT_EQ(waitForAny({&complete, &timeOut}, std::chrono::milliseconds(5)), 1);
}

// The set arrives after 20 ms; the ten-second bounds only keep a broken event from hanging the
// test.
TEST(AutoResetEvent, SignalFromAnotherThreadEndsTheWait) {
  AutoResetEvent complete("ReceiveComplete");
  AutoResetEvent timeOut("ReceiveTimeOut");
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timeOut.set();
  });
  EXPECT_EQ(waitForAny({&complete, &timeOut}, std::chrono::seconds(10)), 1);
  signaller.join();
  std::thread second([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    complete.set();
  });
  EXPECT_TRUE(complete.wait(std::chrono::seconds(10)));
  second.join();
}

}  // namespace
}  // namespace orv
