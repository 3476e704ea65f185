#pragma once
// netdev-sim's devices: what each one holds and how it answers the datagrams of port 9100.
// The simulator keeps its own reading of the datagrams (it shares nothing with Lanprobe), so the
// two sides check each other in the tests.
#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace netdev {

using Clock = std::chrono::steady_clock;
using Ip = std::array<std::uint8_t, 4>;
using Mac = std::array<std::uint8_t, 6>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t datagramSize = 26;
inline constexpr std::size_t passportSize = 290;
inline constexpr std::size_t passportDataSize = 276;
inline constexpr Ip limitedBroadcast{255, 255, 255, 255};

struct DeviceConfig {
  std::string name;
  Mac mac{};
  Ip ip{};
  Ip mask{255, 255, 255, 0};
  Ip gateway{};
  Bytes passportData;               // exactly 276 bytes after loading
  // Odd behaviour on demand.
  std::size_t helloLength = datagramSize;     // below 26: short replies; above: padded
  std::size_t passportLength = passportSize;  // below 290: short; above: padded
  std::optional<Mac> replyMac;                // passport replies carry this MAC instead
  std::string passportTag = "WiZnPaSs";
  std::chrono::milliseconds replyDelay{0};
  bool silent = false;                        // hears and records, never answers
  std::chrono::milliseconds setPause{12000};  // silent time before a set takes effect
};

struct SimConfig {
  std::vector<DeviceConfig> devices;
  bool replyByBroadcast = true;  // answers to broadcast requests: broadcast, or straight back
};

// Reads a JSON config; throws std::runtime_error with a readable text on a bad one.
SimConfig parseConfig(const nlohmann::json& j);
// The plant that plays when the simulator is given no device at all, and the one `./run lanprobe`
// shows: three devices in 10.219.75.0/24 and one fresh from the factory outside it.
std::vector<DeviceConfig> defaultPlant(std::chrono::milliseconds setPause);
// One device from "key=value,key=value" (the JSON keys); throws on a bad device flag.
DeviceConfig parseDeviceFlag(const std::string& text, std::chrono::milliseconds defaultSetPause);

std::optional<Ip> parseIp(const std::string& text);
std::optional<Mac> parseMac(const std::string& text);
std::string ipText(const Ip& ip);
std::string macText(const Mac& mac);
std::string hexText(const Bytes& bytes);

// A datagram as it arrived: who sent it and to which address it was sent.
struct Received {
  Bytes bytes;
  Ip from{};
  std::uint16_t fromPort = 0;
  Ip to{};
};

// A reply to send when `due` comes.
struct Outgoing {
  Clock::time_point due;
  std::uint64_t order = 0;
  Bytes bytes;
  bool broadcast = true;
  Ip destination{};  // unicast only
  std::uint16_t port = 0;
  std::optional<Ip> source;  // unicast from the device's own address
  std::string what;          // for the event line
};

class DeviceSet {
 public:
  explicit DeviceSet(SimConfig config) : config_(std::move(config)), state_(config_.devices.size()) {}

  // Handles one datagram; appends the replies it causes and the trace lines it makes.
  void handle(const Received& datagram, Clock::time_point now, std::vector<Outgoing>& out,
              std::vector<nlohmann::json>& trace);
  // Applies the sets whose pause has ended.
  void tick(Clock::time_point now, std::vector<nlohmann::json>& trace);
  std::optional<Clock::time_point> nextDeadline() const;
  std::size_t size() const { return config_.devices.size(); }

 private:
  struct State {
    std::optional<Clock::time_point> pauseUntil;
    Ip pendingIp{}, pendingMask{}, pendingGateway{};
    unsigned blinks = 0;
  };
  bool pausing(std::size_t i, Clock::time_point now) const;
  nlohmann::json traceLine(std::size_t i, const Received& d, const char* kind) const;
  Bytes hello(const DeviceConfig& d) const;
  Bytes passport(const DeviceConfig& d) const;

  SimConfig config_;
  std::vector<State> state_;
  std::uint64_t order_ = 0;
};

}  // namespace netdev
