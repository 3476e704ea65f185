/*
 * SocketProbeNetwork forwards each ProbeNetwork call to the socket functions with its stored
 * timings_. refreshDevices works only through the ProbeNetwork interface: it lists adapters,
 * chooses one and gathers its devices, then orders them with sortByMac.
 */
#include "lanprobe/core/probe_network.h"

#include <algorithm>

#include "lanprobe/core/local_adapters.h"

namespace lanprobe {

bool SocketProbeNetwork::listLocalAdapters(std::vector<LocalAdapter>& adapters) {
  return lanprobe::listLocalAdapters(adapters);
}
bool SocketProbeNetwork::discoverDevices(const LocalAdapter& local, std::vector<DeviceRecord>& devices) {
  return lanprobe::discoverDevices(local, devices, timings_);
}
bool SocketProbeNetwork::blinkDevice(const LocalAdapter& local, const MacAddress& mac) {
  return lanprobe::blinkDevice(local, mac, timings_);
}
bool SocketProbeNetwork::setNetworkParameters(const LocalAdapter& local, const MacAddress& mac, const Ipv4& ip,
                                              const Ipv4& mask, const Ipv4& gateway) {
  return lanprobe::setNetworkParameters(local, mac, ip, mask, gateway, timings_);
}
bool SocketProbeNetwork::readPassportByMac(const LocalAdapter& local, const MacAddress& mac, PassportReply& reply) {
  return lanprobe::readPassportByMac(local, mac, reply, timings_);
}
bool SocketProbeNetwork::readPassportByIp(const LocalAdapter& local, const Ipv4& deviceIp, PassportReply& reply) {
  return lanprobe::readPassportByIp(local, deviceIp, reply, timings_);
}

// MACs compare byte by byte as arrays, so 00:00:00:00:00:01 comes before 00:00:00:00:00:02; the
// stable sort keeps equal MACs in arrival order.
void sortByMac(std::vector<DeviceRecord>& devices) {
  std::stable_sort(devices.begin(), devices.end(),
                   [](const DeviceRecord& a, const DeviceRecord& b) { return a.mac() < b.mac(); });
}

RefreshOutcome refreshDevices(ProbeNetwork& network, LocalAdapter& chosenAdapter) {
  RefreshOutcome outcome;
  std::vector<LocalAdapter> adapters;
  // The result is not checked; an empty list is handled below like having no adapter.
  network.listLocalAdapters(adapters);
  // With zero or one adapter there is a single discovery and no choice to make.
  if (adapters.size() <= 1) {
    // Any local address, as with no adapter; the interface is kept all the same, since an
    // equipment LAN without a default route offers no other way out.
    chosenAdapter = adapters.empty() ? LocalAdapter{} : LocalAdapter{adapters.front().interface, Ipv4{}};
    // True only means the exchange ran; the device list may still be empty.
    outcome.discoveryWorked = network.discoverDevices(chosenAdapter, outcome.devices);
  } else {
    // Adapters are tried in list order, and the first one that finds a device is chosen; if none
    // finds one, `chosenAdapter` keeps its earlier value.
    for (const LocalAdapter& adapter : adapters) {
      // Cleared so that only the adapter tried last supplies the devices.
      outcome.devices.clear();
      if (!network.discoverDevices(adapter, outcome.devices)) continue;
      // Set as soon as any adapter's exchange ran, even if none of them finds a device.
      outcome.discoveryWorked = true;
      if (!outcome.devices.empty()) {
        chosenAdapter = adapter;
        break;
      }
    }
  }
  // Both paths return the list in MAC order.
  sortByMac(outcome.devices);
  return outcome;
}

}  // namespace lanprobe
