// libFuzzer entry: netdev-sim hears every datagram sent to port 9100, from anyone on the segment.
// The input is a sequence of datagrams, each an address byte (its low bits pick the limited
// broadcast, the subnet broadcast, one device's address or a stranger's), a length byte and the
// bytes, sent in turn to the default plant; time moves on past the set pause between them. Each is answered
// or traced, the replies keep their sizes, and every trace line is written as the simulator
// writes it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/harness.h"
#include "sim_device.h"

namespace {

using orv::fuzz::check;

void writeTrace(std::vector<nlohmann::json>& trace) {
  for (const nlohmann::json& j : trace) check(!j.dump().empty());
  trace.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace netdev;
  SimConfig config;
  config.devices = defaultPlant(std::chrono::milliseconds(50));
  DeviceSet devices(std::move(config));
  static const Ip destinations[] = {limitedBroadcast, Ip{10, 219, 75, 255}, Ip{10, 219, 75, 11}, Ip{192, 168, 1, 2}};

  Clock::time_point now{};
  std::vector<Outgoing> out;
  std::vector<nlohmann::json> trace;
  for (std::size_t at = 0; at + 1 < size && at < 4096;) {
    Received datagram;
    datagram.to = destinations[data[at] & 3];
    datagram.from = Ip{10, 219, 75, 200};
    datagram.fromPort = 9100;
    const std::size_t take = std::min<std::size_t>(data[at + 1], size - at - 2);
    at += 2;
    datagram.bytes.assign(data + at, data + at + take);
    at += take;

    out.clear();
    devices.handle(datagram, now, out, trace);
    check(out.size() <= devices.size());
    for (const Outgoing& o : out) check(o.bytes.size() == datagramSize || o.bytes.size() == passportSize);
    writeTrace(trace);
    now += std::chrono::milliseconds(60);
    devices.tick(now, trace);
    writeTrace(trace);
  }
  return 0;
}
