#pragma once
// The broadcast exchange on UDP port 9100 and the operations built on it.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "lanprobe/core/bytes.h"
#include "lanprobe/core/local_adapters.h"
#include "lanprobe/core/passport.h"
#include "lanprobe/core/probe_datagram.h"

namespace lanprobe {

enum class ProbeMode : int { discover = 0, set = 1, blink = 2, passport = 5 };

// Every wait of the protocol, with the protocol's values as defaults; tests shorten them.
struct ProbeTimings {
  // Modes 0 and 5: the exchange ends when this long passes without a datagram.
  std::chrono::milliseconds replyWait{1000};
  // Modes 1 and 2: the pause after sending, before the socket is closed.
  std::chrono::milliseconds requestPause{200};
  // The passport request to one IP waits this long for its one datagram.
  std::chrono::milliseconds passportByIpWait{3000};
  // Modes 0 and 5: the whole exchange ends this long after the request went out, even while
  // datagrams keep coming. Port 9100 is open to anyone on the LAN, and without a bound another
  // operator's requests or a chattering host would hold the window for as long as they last.
  std::chrono::milliseconds exchangeLimit{3000};
};

inline constexpr std::size_t receiveBufferSize = 1024;

// The socket's queue for replies that arrive while earlier ones are being handled. A large plant
// answers a list request in one burst, and the system's default queue holds only a few hundred
// small datagrams; it drops the rest.
inline constexpr int replyQueueBytes = 4 * 1024 * 1024;

// What one received datagram does in modes 0 and 5, apart from any socket: in mode 0 a hello of a
// MAC not yet listed appends its first 26 bytes to `devices`; in mode 5 a passport reply of at
// least 290 bytes with the requested MAC is copied (its first 290 bytes) into `passport` and the
// result is true (the exchange stops). Everything else is ignored. `reply` is whatever arrived, of
// any length; nothing beyond its size is read.
bool takeReply(ProbeMode mode, const MacAddress& requestedMac, ByteView reply, std::vector<DeviceRecord>& devices,
               PassportReply* passport);

// Broadcasts the 26-byte request to 255.255.255.255:9100 out of `local`'s interface (with no
// interface, wherever the system's routing sends it) and, in modes 0 and 5, gathers the answers
// that arrive there. `devices` is emptied first. Mode 0 returns true when the socket set-up, bind
// and send worked; mode 5 only when a passport reply of the requested MAC arrived; modes 1 and 2
// when the request went out.
bool sendProbeRequest(const LocalAdapter& local, std::span<const std::uint8_t, probeDatagramSize> request,
                      ProbeMode mode, std::vector<DeviceRecord>& devices, PassportReply* passport,
                      const ProbeTimings& timings = {});

bool discoverDevices(const LocalAdapter& local, std::vector<DeviceRecord>& devices, const ProbeTimings& timings = {});
bool blinkDevice(const LocalAdapter& local, const MacAddress& mac, const ProbeTimings& timings = {});
bool setNetworkParameters(const LocalAdapter& local, const MacAddress& mac, const Ipv4& ip, const Ipv4& mask,
                          const Ipv4& gateway, const ProbeTimings& timings = {});
bool readPassportByMac(const LocalAdapter& local, const MacAddress& mac, PassportReply& reply,
                       const ProbeTimings& timings = {});
// Asks one address from `local`'s address; the way there is the system's routing, since the
// device may sit beyond a router. The first datagram from it decides. Any MAC is accepted.
bool readPassportByIp(const LocalAdapter& local, const Ipv4& deviceIp, PassportReply& reply,
                      const ProbeTimings& timings = {});

}  // namespace lanprobe
