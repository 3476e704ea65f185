// The measurement registers against the packets of the inputs: 0x3808 the rate of the measurement
// table's PIDs now, 0x380A their peak from the last bit-6 pulse on, 0x3804 and 0x380E the rate and
// peak of what the remap table puts out; configured contents until a table names a PID.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "sim/chassis/bus_device.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/chassis_config.h"
#include "sim/chassis/control_channel.h"
#include "sim/chassis/ts_input.h"

namespace orv::sim {
namespace {

constexpr std::uint8_t kMain = 0x11;

struct Board {
  BusDevice& device;
  std::uint16_t read16(std::uint16_t address) {
    const UnitAnswer a = device.handle(ModuleCommand{kMain, 1, static_cast<std::uint8_t>(address),
                                                     static_cast<std::uint8_t>(address >> 8), 2, {}});
    EXPECT_EQ(a.code, 0);
    return a.data.size() == 2 ? static_cast<std::uint16_t>(a.data[0] | (a.data[1] << 8)) : 0;
  }
  void write16(std::uint16_t address, std::uint16_t value) {
    const Bytes bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    const UnitAnswer a = device.handle(ModuleCommand{kMain, 0xFF, static_cast<std::uint8_t>(address),
                                                     static_cast<std::uint8_t>(address >> 8), 2, bytes});
    EXPECT_EQ(a.code, 0);
  }
  void writeControl0(std::uint8_t value) {
    const UnitAnswer a = device.handle(ModuleCommand{kMain, 0xFF, 0x00, 0x50, 1, Bytes{value}});
    EXPECT_EQ(a.code, 0);
  }
  void pulse() {
    writeControl0(0x40);
    writeControl0(0x00);
  }
};

// kbit/s of these PIDs of input 1 of the default chassis, counted from its packets.
std::uint16_t counted(const std::set<std::uint16_t>& pids) {
  const TsStream stream = generateStream(defaultStreamDescriptions(1).at(0));
  std::size_t packets = 0;
  for (const auto& p : stream.packets)
    if (pids.count(static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]))) ++packets;
  return static_cast<std::uint16_t>(std::lround(static_cast<double>(packets) * 188 * 8 / stream.cycleSeconds / 1000));
}

TEST(MeasurementRegisters, CountTheLoadedPidsAndKeepThePeakFromThePulse) {
  std::string error;
  auto config = parseChassisConfig(defaultChassisJson(), error);
  ASSERT_TRUE(config) << error;
  auto chassis = Chassis::build(*config, nullptr, error);
  ASSERT_TRUE(chassis) << error;
  ControlChannel control(*chassis);
  Board one{*chassis->slot(1)->device};

  // Nothing loaded: the configured contents.
  EXPECT_EQ(one.read16(0x380A), 35500);
  EXPECT_EQ(one.read16(0x3808), 35500);
  EXPECT_EQ(one.read16(0x3804), 38000);

  // The first program's streams of input 1, and an empty slot between them.
  const StreamDescription input1 = defaultStreamDescriptions(1).at(0);
  std::set<std::uint16_t> pids;
  std::uint16_t slot = 0;
  for (const EsDescription& es : input1.programs.at(0).streams) {
    pids.insert(es.pid);
    one.write16(static_cast<std::uint16_t>(0x5100 + 2 * slot++), es.pid);
    one.write16(static_cast<std::uint16_t>(0x5100 + 2 * slot++), 0x1FFF);
  }
  const std::uint16_t rate = counted(pids);
  ASSERT_GT(rate, 100);
  EXPECT_EQ(one.read16(0x3808), rate);
  EXPECT_EQ(one.read16(0x380A), 35500);  // no pulse yet: the peak counter was never restarted
  one.pulse();
  EXPECT_EQ(one.read16(0x380A), rate);

  // The signal goes: the rate now drops, the peak since the pulse stays until the next pulse.
  ASSERT_EQ(control.execute("signal 1 1 off"), "ok");
  EXPECT_EQ(one.read16(0x3808), 0);
  EXPECT_EQ(one.read16(0x380A), rate);
  one.pulse();
  EXPECT_EQ(one.read16(0x380A), 0);
  ASSERT_EQ(control.execute("signal 1 1 on"), "ok");
  EXPECT_EQ(one.read16(0x380A), rate);

  // The remap table (input PID at +0, output PID at +2 of each 4-byte entry) feeds the working
  // stream's rate and peak; the same input PID twice counts once.
  const std::uint16_t video = input1.programs.at(0).streams.at(0).pid;
  one.write16(0x5200, video);
  one.write16(0x5202, 0x0100);
  one.write16(0x5204, video);
  one.write16(0x5206, 0x0101);
  const std::uint16_t videoRate = counted({video});
  EXPECT_EQ(one.read16(0x3804), videoRate);
  EXPECT_EQ(one.read16(0x380E), videoRate);
  ASSERT_EQ(control.execute("signal 1 1 off"), "ok");
  EXPECT_EQ(one.read16(0x3804), 0);
  EXPECT_EQ(one.read16(0x380E), videoRate);
}

}  // namespace
}  // namespace orv::sim
