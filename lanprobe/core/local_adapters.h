#pragma once
// The host's Ethernet adapters: the interface each one is and its IPv4 address, in the order the
// system gives them.
#include <string>
#include <vector>

#include "lanprobe/core/bytes.h"

namespace lanprobe {

// What the system tells about one interface; the selection below is kept apart from the system
// call so that it can be checked without one.
struct InterfaceInfo {
  std::string name;
  bool ethernet = false;   // link type Ethernet (ARPHRD_ETHER; veth included)
  bool wireless = false;   // a radio shows the Ethernet link type too; the adapter list had it apart
  std::vector<Ipv4> ipv4;  // in the order the system lists them
};

// Where requests leave from: an adapter's interface and the source address on it. An empty
// interface is no adapter at all (the system's routing picks the way out, from `address`, all
// zero for any local address). On an interface, a zero address lets the system pick the source;
// an adapter that has no IPv4 address is listed that way and still carries requests.
struct LocalAdapter {
  std::string interface;
  Ipv4 address{};
  bool operator==(const LocalAdapter&) const = default;
};

// "10.0.0.1%eth0"; "0.0.0.0%eth0" for any address on eth0; "0.0.0.0" for no adapter.
std::string formatAdapter(const LocalAdapter& adapter);

// Every Ethernet interface that is not a radio, with its first IPv4 address, or 0.0.0.0 when it
// has none.
std::vector<LocalAdapter> selectEthernetAdapters(const std::vector<InterfaceInfo>& interfaces);

// The interfaces of the calling thread's network namespace, in the system's order (getifaddrs).
std::vector<InterfaceInfo> systemInterfaces();

// Fills `adapters` afresh; true when at least one adapter was found.
bool listLocalAdapters(std::vector<LocalAdapter>& adapters);

}  // namespace lanprobe
