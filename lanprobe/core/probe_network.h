#pragma once
// The port through which the main window reaches the network. The program plugs in the socket
// implementation; window tests plug in a scripted one.
#include <vector>

#include "lanprobe/core/bytes.h"
#include "lanprobe/core/local_adapters.h"
#include "lanprobe/core/passport.h"
#include "lanprobe/core/probe_datagram.h"
#include "lanprobe/core/probe_exchange.h"

namespace lanprobe {

class ProbeNetwork {
 public:
  virtual ~ProbeNetwork() = default;
  virtual bool listLocalAdapters(std::vector<LocalAdapter>& adapters) = 0;
  virtual bool discoverDevices(const LocalAdapter& local, std::vector<DeviceRecord>& devices) = 0;
  virtual bool blinkDevice(const LocalAdapter& local, const MacAddress& mac) = 0;
  virtual bool setNetworkParameters(const LocalAdapter& local, const MacAddress& mac, const Ipv4& ip,
                                    const Ipv4& mask, const Ipv4& gateway) = 0;
  virtual bool readPassportByMac(const LocalAdapter& local, const MacAddress& mac, PassportReply& reply) = 0;
  virtual bool readPassportByIp(const LocalAdapter& local, const Ipv4& deviceIp, PassportReply& reply) = 0;
};

// The real thing: UDP sockets on port 9100.
class SocketProbeNetwork final : public ProbeNetwork {
 public:
  explicit SocketProbeNetwork(ProbeTimings timings = {}) : timings_(timings) {}
  bool listLocalAdapters(std::vector<LocalAdapter>& adapters) override;
  bool discoverDevices(const LocalAdapter& local, std::vector<DeviceRecord>& devices) override;
  bool blinkDevice(const LocalAdapter& local, const MacAddress& mac) override;
  bool setNetworkParameters(const LocalAdapter& local, const MacAddress& mac, const Ipv4& ip, const Ipv4& mask,
                            const Ipv4& gateway) override;
  bool readPassportByMac(const LocalAdapter& local, const MacAddress& mac, PassportReply& reply) override;
  bool readPassportByIp(const LocalAdapter& local, const Ipv4& deviceIp, PassportReply& reply) override;

 private:
  ProbeTimings timings_;
};

// What one refresh found: the device list sorted by MAC, whether any discovery worked at socket
// level, and the adapter that later requests go out from.
struct RefreshOutcome {
  std::vector<DeviceRecord> devices;
  bool discoveryWorked = false;
};

// With one adapter, discovers from any local address on its interface and makes that the chosen
// adapter; with none, from any local address wherever the system's routing leads. With more,
// tries them in order, each from its own address on its own interface, and keeps the first that
// yields a device; when none does, `chosenAdapter` keeps its value.
RefreshOutcome refreshDevices(ProbeNetwork& network, LocalAdapter& chosenAdapter);

// Ascending by MAC, the six bytes compared as unsigned numbers, first byte first.
void sortByMac(std::vector<DeviceRecord>& devices);

}  // namespace lanprobe
