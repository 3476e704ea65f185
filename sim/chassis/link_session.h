#pragma once
// The server side of one connection: login with the MD2 challenge, then the session, bus, module
// and table commands against the shared chassis. Free of sockets, so that the transport and the
// fault injection stay in the server.
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "frame/link_frame.h"
#include "sim/chassis/chassis.h"

namespace orv::sim {

struct Reply {
  std::uint8_t command = 0;
  std::uint8_t result = 0;
  std::uint32_t tag = 0;
  Bytes payload;

  Bytes frame() const;
};

inline constexpr std::size_t kChallengeSize = 8;
inline constexpr std::size_t kLoginBlockSize = 48;
inline constexpr std::size_t kLoginUserField = 32;
// NCMD_STATUS_GET: payload byte 6 bit 0 = still storing the last table block.
inline constexpr std::size_t kStatusSize = 8;
inline constexpr std::size_t kStatusFlags = 6;
inline constexpr std::uint8_t kStatusStoring = 0x01;

class LinkSession {
 public:
  using ErrorLog = std::function<void(const std::string&)>;

  LinkSession(Chassis& chassis, int connection, ErrorLog log = {});
  ~LinkSession();
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // Serves one request. The reply echoes the command and the tag; its result is byte 5.
  Reply handle(const LinkHeader& request, ByteView payload);

  bool loggedIn() const { return loggedIn_; }
  int connection() const { return connection_; }

 private:
  Reply login(const Reply& base, ByteView payload);
  Reply moduleCommand(const Reply& base, std::uint8_t subCode, ByteView payload);

  Chassis& chassis_;
  int connection_;
  ErrorLog log_;
  std::optional<std::array<std::uint8_t, kChallengeSize>> challenge_;
  bool loggedIn_ = false;
};

}  // namespace orv::sim
