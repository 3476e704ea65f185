/*
 * Serves one connection's requests against the shared chassis. NCMD_LOGIN_GETINFO stores a fresh
 * random challenge, and NCMD_LOGIN_TRY uses it up and may set loggedIn_. Until then every other
 * command fails; after it, each one runs under the chassis mutex. A module command is decoded and
 * handed to its bus device, and the answer is packed into the reply payload. Destroying the
 * session releases every bus the connection still holds.
 */
#include "sim/chassis/link_session.h"

#include <random>

#include "frame/md2.h"
#include "sim/chassis/setbench_units.h"

namespace orv::sim {

namespace {

// A failing reply carries only the result code; any payload already built is dropped.
Reply withResult(Reply r, int result) {
  r.result = static_cast<std::uint8_t>(result);
  r.payload.clear();
  return r;
}

// Compares without an early exit, so the time taken says nothing about where a digest differs.
bool sameDigest(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

}  // namespace

// The result travels in the header's sub-code byte, and the payload size in its 16-bit length
// field.
Bytes Reply::frame() const {
  LinkHeader h;
  h.command = command;
  h.subCode = result;
  h.length = static_cast<std::int16_t>(payload.size());
  h.tag = tag;
  return buildFrame(h, payload);
}

LinkSession::LinkSession(Chassis& chassis, int connection, ErrorLog log)
    : chassis_(chassis), connection_(connection), log_(std::move(log)) {}

// Frees the buses of a connection that closes without NCMD_BUS_FREE. It takes the same mutex the
// commands take.
LinkSession::~LinkSession() {
  std::lock_guard lock(chassis_.mutex());
  chassis_.releaseBuses(connection_);
}

Reply LinkSession::handle(const LinkHeader& request, ByteView payload) {
  Reply base;
  base.command = request.command;
  base.tag = request.tag;
  const std::uint8_t sub = request.subCode;

  // Each GETINFO draws a new challenge and replaces any earlier one, so only a login after the
  // latest GETINFO can succeed.
  if (request.command == NCMD_LOGIN_GETINFO) {
    std::random_device random;
    std::array<std::uint8_t, kChallengeSize> challenge{};
    for (auto& b : challenge) b = static_cast<std::uint8_t>(random());
    challenge_ = challenge;
    base.payload.assign(challenge.begin(), challenge.end());
    return base;
  }
  if (request.command == NCMD_LOGIN_TRY) return login(base, payload);
  // Nothing but the login is served to a connection that has not logged in.
  if (!loggedIn_) return withResult(base, link_status::kCommandFailed);

  std::lock_guard lock(chassis_.mutex());
  // Read once per request, so both storing checks of NCMD_STATUS_GET see the same moment.
  const auto now = Clock::now();
  switch (request.command) {
    case CFG_GET: {
      SlotModule* m = chassis_.slot(sub);
      if (!m) return withResult(base, link_status::kNotConnected);
      base.payload = m->info;
      return base;
    }
    case NCMD_STATUS_GET: {
      SlotModule* m = chassis_.slot(sub);
      if (!m) return withResult(base, link_status::kNotConnected);
      if (m->storing(now) && m->config.storeStatusFails) return withResult(base, link_status::kDeviceFailure);
      // Eight bytes: byte 0 is the slot number, byte 6 the storing flag, and the rest are zero.
      base.payload.assign(kStatusSize, 0);
      base.payload[0] = m->config.slot;
      base.payload[kStatusFlags] = m->storing(now) ? kStatusStoring : 0;
      return base;
    }
    case NCMD_BUS_TAKE: {
      BusDevice* d = chassis_.deviceFor(sub);
      if (!d) return withResult(base, link_status::kNotConnected);
      // A busOwner of 0 means free. A connection taking a bus it already holds succeeds again.
      if (d->busOwner != 0 && d->busOwner != connection_) return withResult(base, link_status::kBusy);
      d->busOwner = connection_;
      return base;
    }
    case NCMD_BUS_FREE: {
      BusDevice* d = chassis_.deviceFor(sub);
      if (!d) return withResult(base, link_status::kNotConnected);
      // Another connection's bus is not ours to free; a bus nobody holds is free already.
      if (d->busOwner != 0 && d->busOwner != connection_) return withResult(base, link_status::kCommandFailed);
      d->busOwner = 0;
      return base;
    }
    case NCMD_MODULE_CMD:
      return moduleCommand(base, sub, payload);
    case NCMD_TABLE_READ: {
      SlotModule* m = chassis_.slot(sub);
      if (!m) return withResult(base, link_status::kNotConnected);
      base.payload = m->tableBlock;
      return base;
    }
    case NCMD_TABLE_WRITE: {
      SlotModule* m = chassis_.slot(sub);
      if (!m) return withResult(base, link_status::kNotConnected);
      // Anything other than exactly kTableBlockSize bytes is answered with wrong format before the
      // chassis is touched.
      if (payload.size() != kTableBlockSize) return withResult(base, link_status::kWrongFormat);
      std::string error;
      if (!chassis_.writeTableBlock(*m, payload, now, error)) {
        if (log_) log_("table block of slot " + std::to_string(m->config.slot) + " not stored: " + error);
        return withResult(base, link_status::kDeviceFailure);
      }
      return base;
    }
    default:
      // Setbench's module-description and settings commands (0x22 to 0x24), for its families.
      if (auto r = setbenchLinkCommand(chassis_, base, sub, payload)) return *r;
      return withResult(base, link_status::kWrongFormat);
  }
}

Reply LinkSession::login(const Reply& base, ByteView payload) {
  if (payload.size() != kLoginBlockSize) return withResult(base, link_status::kWrongFormat);
  // Without an earlier GETINFO there is no challenge to check against.
  if (!challenge_) return withResult(base, link_status::kCommandFailed);
  // A challenge proves one attempt only: a recorded login block cannot be played back.
  const auto challenge = *challenge_;
  challenge_.reset();

  // The user name ends at the first NUL. If the 32-byte field has none, userLength reaches 32 and
  // the login is refused below.
  std::size_t userLength = 0;
  while (userLength < kLoginUserField && payload[userLength] != 0) ++userLength;
  const std::string user(reinterpret_cast<const char*>(payload.data()), userLength);
  const ByteView digest = payload.subspan(kLoginUserField, 16);

  bool accepted = false;
  for (const Account& a : chassis_.accounts()) {
    // The expected digest is MD2 of the account's password bytes followed by the 8 challenge
    // bytes.
    Bytes message(a.password.begin(), a.password.end());
    message.insert(message.end(), challenge.begin(), challenge.end());
    const Md2Digest expected = md2(message);
    // Every account is checked, so the time taken does not tell which user names exist.
    if (sameDigest(expected, digest) && a.user == user && userLength < kLoginUserField) accepted = true;
  }
  if (!accepted) return withResult(base, link_status::kCommandFailed);
  loggedIn_ = true;
  return base;
}

Reply LinkSession::moduleCommand(const Reply& base, std::uint8_t subCode, ByteView payload) {
  BusDevice* d = chassis_.deviceFor(subCode);
  if (!d) return withResult(base, link_status::kNotConnected);
  const auto command = ModuleCommand::decode(payload);
  // The board records the raw payload before decoding, so a malformed command is recorded too.
  if (SetbenchBoard* board = d->setbenchBoard()) board->recordCommand(payload);
  // A payload that does not decode is answered with the module's wrong-format code, and the device
  // is not asked.
  const UnitAnswer answer = command ? d->handle(*command) : UnitAnswer::withCode(module_answer::kWrongFormat);
  // The link result stays at 0; the module's outcome is payload byte 0, followed by the answer
  // header and then the data.
  Reply r = base;
  r.payload.reserve(kModuleAnswerDataOffset + answer.data.size());
  r.payload.push_back(answer.code);
  r.payload.insert(r.payload.end(), answer.header.begin(), answer.header.end());
  r.payload.insert(r.payload.end(), answer.data.begin(), answer.data.end());
  return r;
}

}  // namespace orv::sim
