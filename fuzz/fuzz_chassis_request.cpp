// libFuzzer entry: chassis-sim listens for anyone who connects, so its request side meets hostile
// clients. The input is what one client sends on its connection; byte 0 picks the chassis
// (bit 0: the default one or the one with every Setbench family) and whether the client first
// logs in properly (bit 1), so the module commands behind the login are reached too. The bytes
// are cut into frames as the server cuts them (a wrong magic ends the connection, a negative
// length is refused, a frame cut short is dropped), and the connection's session answers each.
// As in a running simulator, one chassis serves every client in turn (building one generates its
// input streams, far too slow to do per input); each input is a new connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/harness.h"
#include "frame/link_frame.h"
#include "frame/session.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/chassis_config.h"
#include "sim/chassis/link_session.h"

namespace {

using orv::fuzz::check;

orv::sim::Chassis& chassis(bool setbench) {
  auto build = [](std::string_view text) {
    std::string error;
    auto parsed = orv::sim::parseChassisConfig(text, error);
    auto built = parsed ? orv::sim::Chassis::build(*parsed, nullptr, error) : nullptr;
    if (!built) std::abort();
    return built;
  };
  static const auto remux = build(orv::sim::defaultChassisJson());
  static const auto bench = build(orv::sim::setbenchChassisJson());
  return setbench ? *bench : *remux;
}

void checkReply(const orv::LinkHeader& request, const orv::sim::Reply& reply) {
  check(reply.command == request.command && reply.tag == request.tag);
  const orv::Bytes frame = reply.frame();
  check(reply.payload.size() <= 0x7FFF && frame.size() == orv::kLinkHeaderSize + reply.payload.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv;
  if (size < 1) return 0;
  static int connections = 0;
  sim::LinkSession session(chassis(data[0] & 1), ++connections);

  if (data[0] & 2) {
    LinkHeader ask{kLinkMagic, NCMD_LOGIN_GETINFO, kServerSubCode, 0, kMuxdeskTag};
    const sim::Reply challenge = session.handle(ask, {});
    check(challenge.payload.size() >= sim::kChallengeSize);
    const auto block = buildLoginBlock(std::string(sim::kDefaultUser), std::string(sim::kDefaultPassword),
                                       ByteView(challenge.payload).first(sim::kChallengeSize));
    LinkHeader login{kLinkMagic, NCMD_LOGIN_TRY, kServerSubCode, static_cast<std::int16_t>(block.size()), kMuxdeskTag};
    check(session.handle(login, block).result == 0 && session.loggedIn());
  }

  const ByteView wire(data + 1, size - 1);
  for (std::size_t at = 0; at + kLinkHeaderSize <= wire.size();) {
    const LinkHeader header = *parseHeader(wire.subspan(at, kLinkHeaderSize));
    at += kLinkHeaderSize;
    if (header.magic != kLinkMagic) break;
    if (header.length < 0) break;
    const std::size_t length = static_cast<std::size_t>(header.length);
    if (length > wire.size() - at) break;
    const sim::Reply reply = session.handle(header, wire.subspan(at, length));
    checkReply(header, reply);
    at += length;
  }
  return 0;
}
