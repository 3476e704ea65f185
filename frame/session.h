#pragma once
// The server session: connect, MD2 challenge login, the module's configuration record, its data
// bus. Muxdesk and Setbench each run their own variant.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "frame/device_link.h"
#include "frame/report.h"

namespace orv {

struct SessionParameters {
  std::string host;
  std::string port;
  std::string slot;
  std::string user;
  std::string password;
};

inline constexpr std::size_t kLoginBlockSize = 48;
inline constexpr std::size_t kLoginTextMax = 31;

// The 48-byte block of NCMD_LOGIN_TRY: user name zero-padded in 32 bytes, then
// MD2(password bytes + the 8 challenge bytes). Texts longer than 31 bytes are cut there.
std::array<std::uint8_t, kLoginBlockSize> buildLoginBlock(const std::string& user, const std::string& password,
                                                          ByteView challenge);

// The block handed to the measuring program; the session fills its connection texts.
struct RatewatchBlock {
  static constexpr std::size_t kSize = 24980;
  static constexpr std::size_t kHost = 8, kHostSize = 128;
  static constexpr std::size_t kPort = 136, kPortSize = 6;
  static constexpr std::size_t kSlot = 142, kSlotSize = 3;
  static constexpr std::size_t kPassword = 145, kPasswordSize = 80;
  static constexpr std::size_t kUser = 225, kUserSize = 80;
  Bytes bytes = Bytes(kSize, 0);

  // Zero-fills the block and writes the texts; false when a text does not fit its field (that
  // field then stays empty rather than cut short).
  bool setConnection(const SessionParameters& p);
};

// ModuleInfo offsets both programs read.
namespace module_info {
inline constexpr std::size_t kModuleNumber = 0;
inline constexpr std::size_t kTypeCode = 3;
inline constexpr std::size_t kChannelCount = 4;
inline constexpr std::size_t kRateFlags = 14;
inline constexpr std::size_t kRateValue = 15;
inline constexpr std::size_t kRateClass = 17;
inline constexpr std::size_t kAltRateValue = 23;
inline constexpr std::size_t kSlowModule = 35;
inline constexpr std::size_t kMuxdeskMinimum = 82;   // Muxdesk needs more than 81 bytes
inline constexpr std::size_t kSetbenchMinimum = 46;  // counted on the whole frame
}  // namespace module_info

// What Muxdesk's session shows on its main window.
class MuxdeskSessionView {
 public:
  virtual ~MuxdeskSessionView() = default;
  virtual void showUnconnected() = 0;                       // labels hidden, "***" as number and label
  virtual void enablePreviousScan() = 0;                    // menu item N1
  virtual void showCannotConnect(const std::string& text) = 0;  // "not connected" picture
  virtual void enterConnectedState() = 0;
  virtual void closeMainWindow() = 0;
};

struct MuxdeskSession {
  SessionParameters params;
  RatewatchBlock ratewatch;
  Bytes moduleInfo;   // payload of CFG_GET
  Bytes tableBlock;   // the module's table block read at login (empty when the read failed)
  std::string shownModuleNumber = "***";
  std::uint8_t moduleNumber = 0;
  bool busTaken = false;
};

struct SessionTiming {
  int acceptedPauseMs = 400;
  int busyPauseMs = 300;
  int tableReadPauseMs = 300;
  int setbenchAcceptedPauseMs = 300;
  int setbenchBusyPauseMs = 200;
  // A server that answers busy for ever would keep the session asking for ever; after this many
  // repeats of one request the session gives up as on a link failure.
  int busyRepeatLimit = 200;
};

// Identification of the module from its ModuleInfo (remultiplexer rules); it sets the shown
// module number (and the link's sub-code offset) or leaves "***" for a module it refuses.
using MuxdeskIdentify = std::function<void(MuxdeskSession&, ByteView moduleInfo)>;

class Session {
 public:
  Session(DeviceLink& link, Reporter& reporter) : link_(link), reporter_(reporter) {}
  SessionTiming& timing() { return timing_; }

  bool openMuxdesk(MuxdeskSession& session, MuxdeskSessionView& view, const MuxdeskIdentify& identify);

  // Setbench's variant: 0 success, -1 link failure, 105 challenge or record too short, or the failing
  // status.
  struct SetbenchResult {
    int status = 0;
    Bytes moduleInfo;
    std::uint8_t moduleNumber = 0;
  };
  SetbenchResult openSetbench(const SessionParameters& params, bool& busTaken,
                              const std::function<void()>& advanceGauge = {});

  int takeBus(std::uint8_t moduleNumber, bool& busTaken);
  int releaseBus(std::uint8_t moduleNumber, bool& busTaken);

 private:
  enum class Step { Challenge, Login, Config };
  // Runs one request with Muxdesk's status table; returns false when the session must end.
  bool muxdeskStep(Step step, std::uint8_t command, std::uint8_t subCode, ByteView payload, LinkResult& result);
  int setbenchStep(Step step, std::uint8_t command, std::uint8_t subCode, ByteView payload, LinkResult& result,
                   const std::function<void()>& advanceGauge);

  DeviceLink& link_;
  Reporter& reporter_;
  SessionTiming timing_;
};

// Catalogue message for a link status (device failure etc.); -1 when the status has none.
int statusMessage(Program program, int status);

}  // namespace orv
