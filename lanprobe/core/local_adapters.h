#pragma once
// The host's Ethernet adapters and their IPv4 addresses, in the order the system gives them.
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

// Every Ethernet interface that is not a radio and has an IPv4 address gives its first address.
std::vector<Ipv4> selectEthernetAdapters(const std::vector<InterfaceInfo>& interfaces);

// The interfaces of the calling thread's network namespace, in the system's order (getifaddrs).
std::vector<InterfaceInfo> systemInterfaces();

// Fills `adapters` afresh; true when at least one address was found.
bool listLocalAdapters(std::vector<Ipv4>& adapters);

// Name of the interface that carries `address`, or empty.
std::string interfaceOfAddress(const Ipv4& address);

}  // namespace lanprobe
