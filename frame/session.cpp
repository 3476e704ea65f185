/*
 * Opens a server session in two variants. Each connects if the link is closed, sends
 * NCMD_LOGIN_GETINFO, answers with an NCMD_LOGIN_TRY block that digests the password with the
 * challenge, reads the module's CFG_GET record, sets the wait timeout from its slow-module byte
 * and takes the data bus. Muxdesk's path reports failures through Reporter and the view, while
 * Setbench's returns a status. Retries stop at busyRepeatLimit or when the link is closing.
 */
#include "frame/session.h"

#include <charconv>

#include "frame/debug_output.h"
#include "frame/md2.h"
#include "frame/wait.h"
#include "platform/secret.h"

namespace orv {
namespace {

constexpr std::size_t kChallengeBytes = 8;  // what the login digest takes from NCMD_LOGIN_GETINFO
constexpr int kSetbenchShortReply = 105;

// Accepts only a whole decimal number: "8080" gives 8080, while "", " 8080" or "80x" give nullopt.
std::optional<long> toNumber(const std::string& text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The user name fills at most bytes 0 to 30, so byte 31 stays zero, and the digest fills bytes 32
// to 47. A challenge under 8 bytes is digested unpadded.
std::array<std::uint8_t, kLoginBlockSize> buildLoginBlock(const std::string& user, const std::string& password,
                                                          ByteView challenge) {
  std::array<std::uint8_t, kLoginBlockSize> block{};
  std::size_t userBytes = std::min(user.size(), kLoginTextMax);
  for (std::size_t i = 0; i < userBytes; ++i) block[i] = static_cast<std::uint8_t>(user[i]);
  // One buffer, reserved whole so that no reallocation leaves a copy of the password behind; it is
  // wiped once digested.
  Bytes message;
  // 31 + 8 = 39 bytes is the most the next two lines can build, so neither of them reallocates.
  message.reserve(kLoginTextMax + 8);
  message.assign(password.begin(), password.begin() + static_cast<long>(std::min(password.size(), kLoginTextMax)));
  message.insert(message.end(), challenge.begin(), challenge.begin() + static_cast<long>(std::min<std::size_t>(challenge.size(), 8)));
  auto digest = md2(message);
  wipeSecret(message.data(), message.size());
  std::copy(digest.begin(), digest.end(), block.begin() + 32);
  return block;
}

// The &= still runs every putText after one fails, so the fields that fit are written.
bool RatewatchBlock::setConnection(const SessionParameters& p) {
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  bool fits = true;
  fits &= putText(bytes, kHost, kHostSize, p.host);
  fits &= putText(bytes, kPort, kPortSize, p.port);
  fits &= putText(bytes, kSlot, kSlotSize, p.slot);
  fits &= putText(bytes, kPassword, kPasswordSize, p.password);
  fits &= putText(bytes, kUser, kUserSize, p.user);
  return fits;
}

// For example, kTimeOut (103) gives message 17 in Muxdesk and 44 in Setbench.
int statusMessage(Program program, int status) {
  const bool mux = program == Program::Muxdesk;
  switch (status) {
    case link_status::kDeviceFailure: return mux ? 14 : 40;
    case link_status::kWrongFormat: return mux ? 15 : 41;
    case link_status::kParameterError: return mux ? -1 : 43;
    case link_status::kCommandFailed: return mux ? 16 : 42;
    case link_status::kNotConnected: return mux ? 18 : 45;
    case link_status::kTimeOut: return mux ? 17 : 44;
    default: return -1;
  }
}

// Success returns true. Accepted pauses, then returns true, except in Config, which repeats. Busy
// pauses and repeats. Hard failures report message 4 with the status text and return false. Any
// other status, including 5 and 8, returns true.
bool Session::muxdeskStep(Step step, std::uint8_t command, std::uint8_t subCode, ByteView payload,
                          LinkResult& result) {
  // Repeats count from zero, so with a limit of 200 a request goes out at most 201 times; a
  // transport failure ends the loop on its first try.
  for (int repeats = 0;; ++repeats) {
    result = link_.exchange(command, subCode, payload);
    switch (result.status) {
      case link_status::kSuccess: return true;
      case link_status::kAccepted:
        delay(timing_.acceptedPauseMs);
        if (step != Step::Config) return true;
        break;
      case link_status::kBusy: delay(timing_.busyPauseMs); break;
      case link_status::kDeviceFailure:
      case link_status::kWrongFormat:
      case link_status::kCommandFailed:
      case link_status::kNotConnected:
      case link_status::kTimeOut:
        reporter_.reportMessage(reporter_.message(4), reporter_.message(statusMessage(Program::Muxdesk, result.status)),
                                MessageKind::Error);
        return false;
      case link_status::kTransportFailure: break;
      default: return true;
    }
    // A lost link, or a server that stays busy past the bound, ends the session alike.
    if (result.status == link_status::kTransportFailure || repeats >= timing_.busyRepeatLimit ||
        link_.closingFlag()) {
      reporter_.writeLog(std::string("\r\n**Нарушение параметров INet.Socket error_") + commandName(command) + "**");
      return false;
    }
  }
}

bool Session::openMuxdesk(MuxdeskSession& s, MuxdeskSessionView& view, const MuxdeskIdentify& identify) {
  s.ratewatch.setConnection(s.params);
  view.showUnconnected();
  // Resetting the number to "***" lets the checks below tell whether identify accepted the module.
  s.shownModuleNumber = "***";
  s.busTaken = false;

  auto port = toNumber(s.params.port);
  // An open link is reused without parsing the port. Otherwise, a bad port or a failed connect
  // shows messages 7 and 60 and closes the window.
  if (!link_.isOpen()) {
    if (!port || *port < 0 || *port > 65535 || link_.connect(s.params.host, static_cast<std::uint16_t>(*port)) != 0) {
      reporter_.reportMessage(7, 60, MessageKind::Error);
      view.closeMainWindow();
      return false;
    }
  }
  link_.setWaitTimeoutUs(DeviceLink::kDefaultWaitTimeoutUs);

  LinkResult r;
  if (!muxdeskStep(Step::Challenge, NCMD_LOGIN_GETINFO, kServerSubCode, {}, r)) return false;
  // A reply with fewer than 8 payload bytes skips the login request, and the session goes on
  // regardless.
  if (r.hasReply() && r.payload().size() >= 8) {
    auto block = buildLoginBlock(s.params.user, s.params.password, r.payload().first(8));
    if (!muxdeskStep(Step::Login, NCMD_LOGIN_TRY, kServerSubCode, block, r)) return false;
  }

  // A non-numeric slot becomes 0, and the cast keeps only the low byte: "300" becomes 44.
  auto slot = static_cast<std::uint8_t>(toNumber(s.params.slot).value_or(0));
  delay(timing_.tableReadPauseMs);
  // Sent once, without muxdeskStep's retries or reports; only a status-0 reply of exactly
  // kTableBlockSize bytes is stored.
  r = link_.exchange(NCMD_TABLE_READ, slot);
  if (r.status == 0 && r.payload().size() == kTableBlockSize)
    s.tableBlock.assign(r.payload().begin(), r.payload().end());
  delay(timing_.tableReadPauseMs);
  view.enablePreviousScan();

  if (!muxdeskStep(Step::Config, CFG_GET, slot, {}, r)) return false;
  if (r.hasReply()) s.moduleInfo.assign(r.payload().begin(), r.payload().end());
  // A record of 81 bytes or fewer skips identify, so the number stays "***" and the session ends
  // at showCannotConnect without taking the bus.
  if (s.moduleInfo.size() >= module_info::kMuxdeskMinimum) {
    link_.setWaitTimeoutUs(s.moduleInfo[module_info::kSlowModule] ? DeviceLink::kSlowModuleWaitTimeoutUs
                                                                  : DeviceLink::kDefaultWaitTimeoutUs);
    if (identify) identify(s, s.moduleInfo);
  }

  // The status text is shown and events are pumped first, since takeBus may block through many
  // busy pauses.
  if (!s.busTaken && s.shownModuleNumber != "***") {
    reporter_.setStatus(reporter_.message(50));
    pumpEvents();
    int status = takeBus(s.moduleNumber, s.busTaken);
    if (status == link_status::kTransportFailure) {
      reporter_.reportMessage(4, 32, MessageKind::Error);
      view.closeMainWindow();
      return false;
    }
    if (!s.busTaken) {
      // A status with no catalogue message, such as busy after the last repeat, falls back to
      // message 28.
      int message = statusMessage(Program::Muxdesk, status);
      reporter_.reportMessage(reporter_.message(4), reporter_.message(message >= 0 ? message : 28), MessageKind::Error);
      return false;
    }
  }

  if (s.shownModuleNumber == "***") {
    view.showCannotConnect(reporter_.message(93));
    return false;
  }
  // The texts are compared as they are: an identified "3" against a slot typed as "03" returns
  // false with no message.
  if (s.shownModuleNumber == s.params.slot) {
    view.enterConnectedState();
    return true;
  }
  return false;
}

// Accepted counts as busy here; on failure the status is returned and busTaken is left untouched.
int Session::takeBus(std::uint8_t moduleNumber, bool& busTaken) {
  // The bus is ours only when the server says so; while another client holds it the server
  // answers busy, and the request is repeated a bounded number of times.
  for (int repeats = 0;; ++repeats) {
    LinkResult r = link_.exchange(NCMD_BUS_TAKE, moduleNumber);
    if (r.status == link_status::kSuccess) {
      busTaken = true;
      return 0;
    }
    if (r.status != link_status::kBusy && r.status != link_status::kAccepted) return r.status;
    if (repeats >= timing_.busyRepeatLimit || link_.closingFlag()) return r.status;
    delay(timing_.busyPauseMs);
  }
}

// A failed release leaves busTaken set, so the bus stays recorded as held.
int Session::releaseBus(std::uint8_t moduleNumber, bool& busTaken) {
  LinkResult r = link_.exchange(NCMD_BUS_FREE, moduleNumber);
  if (r.status == link_status::kSuccess) busTaken = false;
  return r.status;
}

int Session::setbenchStep(Step step, std::uint8_t command, std::uint8_t subCode, ByteView payload,
                          LinkResult& result, const std::function<void()>& advanceGauge) {
  for (int repeats = 0;; ++repeats) {
    result = link_.exchange(command, subCode, payload);
    // Only the low four bits classify a nonzero status: 17 (0x11) is accepted and 18 (0x12) is
    // busy, while 101, 102 and 103 are returned as they are.
    int low = result.status & 0x0F;
    if (result.status == link_status::kTransportFailure) return result.status;
    if (result.status == 0) return 0;
    // Unlike Muxdesk, accepted outside Config repeats the request; in Config it counts as busy and
    // advances the gauge.
    if (low == 1 && step != Step::Config) {
      debugOutput(Program::Setbench, "Инициализация девайса,Команда принята");
      delay(timing_.setbenchAcceptedPauseMs, DelayStyle::MillisecondStep, &link_.closingFlag());
    } else if (low == 2 || low == 1) {
      if (step == Step::Challenge && link_.closingFlag()) return link_status::kTransportFailure;
      debugOutput(Program::Setbench, "Инициализация девайса,Устройство занято");
      if (advanceGauge) advanceGauge();
      delay(timing_.setbenchBusyPauseMs, DelayStyle::MillisecondStep, &link_.closingFlag());
    } else {
      return result.status;
    }
    // At the bound, or once the link is closing, the last nonzero status is returned as a failure.
    if (repeats >= timing_.busyRepeatLimit || link_.closingFlag()) return result.status;
  }
}

// Only a failed connect is shown to the operator, as messages 48 and 49; later failures go back in
// out.status.
Session::SetbenchResult Session::openSetbench(const SessionParameters& params, bool& busTaken,
                                              const std::function<void()>& advanceGauge) {
  SetbenchResult out;
  link_.setWaitTimeoutUs(DeviceLink::kDefaultWaitTimeoutUs);
  busTaken = false;
  auto port = toNumber(params.port);
  if (!link_.isOpen()) {
    if (!port || *port < 0 || *port > 65535 || link_.connect(params.host, static_cast<std::uint16_t>(*port)) != 0) {
      reporter_.reportMessage(48, 49, MessageKind::Error);
      out.status = link_status::kTransportFailure;
      return out;
    }
  }
  LinkResult r;
  if (int st = setbenchStep(Step::Challenge, NCMD_LOGIN_GETINFO, kServerSubCode, {}, r, advanceGauge); st != 0) {
    out.status = st;
    return out;
  }
  // Setbench needs the whole challenge: a padded one would be a digest the server never asked
  // for, and a login built on it a failure taken for success.
  auto p = r.payload();
  if (p.size() < kChallengeBytes) {
    out.status = kSetbenchShortReply;
    return out;
  }
  auto block = buildLoginBlock(params.user, params.password, p.first(kChallengeBytes));
  if (int st = setbenchStep(Step::Login, NCMD_LOGIN_TRY, kServerSubCode, block, r, advanceGauge); st != 0) {
    out.status = st;
    return out;
  }
  auto slot = static_cast<std::uint8_t>(toNumber(params.slot).value_or(0));
  if (int st = setbenchStep(Step::Config, CFG_GET, slot, {}, r, advanceGauge); st != 0) {
    out.status = st;
    return out;
  }
  // Checked against r.replySize rather than the payload, so the stored record can be under 46
  // bytes, which is why byte 35 is bounds-checked below.
  if (r.replySize < module_info::kSetbenchMinimum) {
    out.status = kSetbenchShortReply;
    return out;
  }
  out.moduleInfo.assign(r.payload().begin(), r.payload().end());
  link_.setWaitTimeoutUs(out.moduleInfo.size() > module_info::kSlowModule && out.moduleInfo[module_info::kSlowModule]
                             ? DeviceLink::kSlowModuleWaitTimeoutUs
                             : DeviceLink::kDefaultWaitTimeoutUs);
  out.moduleNumber = out.moduleInfo.empty() ? 0 : out.moduleInfo[module_info::kModuleNumber];
  if (!busTaken) {
    int st = takeBus(out.moduleNumber, busTaken);
    if (st != 0) {
      out.status = st;
      return out;
    }
  }
  out.status = 0;
  return out;
}

}  // namespace orv
