/*
 * Lists the host's network links and keeps the wired Ethernet ones as adapters, each with its
 * first IPv4 address. systemInterfaces makes two passes over one getifaddrs list. The first pass
 * fixes the order of the links and marks the Ethernet ones. The second pass attaches the IPv4
 * addresses. A socket ioctl then tells radios apart from wired Ethernet links.
 * selectEthernetAdapters filters that list, and listLocalAdapters combines both steps and reports
 * whether any adapter was found.
 */
#include "lanprobe/core/local_adapters.h"

#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "lanprobe/core/address.h"

namespace lanprobe {

std::string formatAdapter(const LocalAdapter& adapter) {
  const std::string address = formatIpv4(adapter.address);
  return adapter.interface.empty() ? address : address + "%" + adapter.interface;
}

std::vector<LocalAdapter> selectEthernetAdapters(const std::vector<InterfaceInfo>& interfaces) {
  std::vector<LocalAdapter> out;
  for (const auto& itf : interfaces)
    if (itf.ethernet && !itf.wireless) out.push_back({itf.name, itf.ipv4.empty() ? Ipv4{} : itf.ipv4.front()});
  return out;
}

namespace {

Ipv4 octetsOf(const sockaddr* sa) {
  Ipv4 ip{};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
  // s_addr is in network order, so copying its bytes as they are puts the first octet at index 0.
  std::memcpy(ip.data(), &sin->sin_addr.s_addr, 4);
  return ip;
}

// Wireless extensions answer SIOCGIWNAME only for a radio (cfg80211 keeps the old call alive).
// Asked through a socket, so it sees the calling thread's namespace, unlike /sys.
bool isWireless(int probeSocket, const std::string& name) {
  // The name plus its NUL must fit ifr_name; the zero-initialised request supplies the terminator.
  if (probeSocket < 0 || name.size() >= IFNAMSIZ) return false;
  iwreq request{};
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  return ::ioctl(probeSocket, SIOCGIWNAME, &request) == 0;
}

}  // namespace

std::vector<InterfaceInfo> systemInterfaces() {
  std::vector<InterfaceInfo> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  // Returns a reference into out; each caller uses it at once, before any later push_back can move
  // the elements.
  auto find = [&](const char* name) -> InterfaceInfo& {
    auto it = std::find_if(out.begin(), out.end(), [&](const InterfaceInfo& i) { return i.name == name; });
    if (it != out.end()) return *it;
    out.push_back(InterfaceInfo{name, false, false, {}});
    return out.back();
  };
  // getifaddrs gives every link first (AF_PACKET, in the kernel's order), then the addresses;
  // the link entries fix the order of the adapters.
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      find(a->ifa_name).ethernet = ll->sll_hatype == ARPHRD_ETHER;
    }
  }
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || a->ifa_addr == nullptr) continue;
    // An address whose link had no AF_PACKET entry gets a new entry with ethernet false, so
    // selectEthernetAdapters drops it.
    if (a->ifa_addr->sa_family == AF_INET) find(a->ifa_name).ipv4.push_back(octetsOf(a->ifa_addr));
  }
  ::freeifaddrs(list);
  // If the socket fails, probe stays negative, isWireless answers false, and every Ethernet link
  // counts as wired.
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (auto& itf : out)
    if (itf.ethernet) itf.wireless = isWireless(probe, itf.name);
  if (probe >= 0) ::close(probe);
  return out;
}

bool listLocalAdapters(std::vector<LocalAdapter>& adapters) {
  adapters = selectEthernetAdapters(systemInterfaces());
  return !adapters.empty();
}

}  // namespace lanprobe
