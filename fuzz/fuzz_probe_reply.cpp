// Datagrams on port 9100 come from anyone on the LAN: feed arbitrary bytes to the reply rule of
// discovery and of the passport request, and a taken passport on to the passport file text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lanprobe/core/passport.h"
#include "lanprobe/core/probe_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lanprobe::ByteView reply(data, size);
  std::vector<lanprobe::DeviceRecord> devices;
  lanprobe::MacAddress requested{};
  if (size >= 14)
    for (std::size_t i = 0; i < requested.size(); ++i) requested[i] = data[8 + i];
  lanprobe::takeReply(lanprobe::ProbeMode::discover, requested, reply, devices, nullptr);
  lanprobe::takeReply(lanprobe::ProbeMode::discover, requested, reply, devices, nullptr);  // duplicate MAC

  lanprobe::PassportReply passport;
  if (lanprobe::takeReply(lanprobe::ProbeMode::passport, requested, reply, devices, &passport)) {
    lanprobe::Ipv4 ip{};
    auto block = lanprobe::buildPassportBlock(ip, passport);
    auto text = lanprobe::passportFileText(block);
    auto name = lanprobe::proposedPassportFileName(passport);
    (void)text;
    (void)name;
  }
  return 0;
}
