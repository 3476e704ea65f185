/*
 * Turns JSON or key=value text into device configs and plays those devices against the 26-byte
 * datagrams of port 9100. DeviceSet keeps one State per device, by the same index as
 * config_.devices. handle() reads a datagram's 8-byte tag, picks the devices it addresses, updates
 * their blink count or pending set, and appends replies and trace lines. tick() applies a pending
 * set once its pause has ended. nextDeadline() gives the main loop the earliest pause end so that
 * it wakes in time to call tick().
 */
#include "sim_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace netdev {

namespace {

// Field offsets in a datagram: an 8-byte tag at 0, the MAC at 8..13, the IP at 14..17, the mask at
// 18..21 and the gateway at 22..25. The last field ends exactly at datagramSize (26).
constexpr std::size_t macAt = 8;
constexpr std::size_t ipAt = 14;
constexpr std::size_t maskAt = 18;
constexpr std::size_t gatewayAt = 22;
constexpr std::uint8_t padding = 0xEE;  // what fills a reply made longer than its layout

// False for anything shorter than 8 bytes. It compares exactly eight bytes, so every tag passed in
// must have at least eight characters.
bool tagIs(const Bytes& b, const char* tag) {
  return b.size() >= 8 && std::equal(b.begin(), b.begin() + 8, tag);
}

// No bounds check: at+N must not pass b.size(). handle() calls it only after it has seen at least
// 26 bytes, which covers every field offset above.
template <std::size_t N>
std::array<std::uint8_t, N> take(const Bytes& b, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
  return out;
}

// The target must already be long enough. hello() and passport() allocate their full layout before
// they write.
template <std::size_t N>
void put(Bytes& b, std::size_t at, const std::array<std::uint8_t, N>& v) {
  std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A shorter tag is zero-filled up to 8 bytes and a longer one is cut. deviceFromJson insists on
// exactly eight characters for passportTag.
void putTag(Bytes& b, const std::string& tag) {
  for (std::size_t i = 0; i < 8; ++i) b[i] = i < tag.size() ? static_cast<std::uint8_t>(tag[i]) : 0;
}

// Cuts or pads to the configured length. With helloLength 30 the reply is the 26 layout bytes plus
// 4 padding bytes. With 20, the gateway and the last two mask bytes are dropped.
Bytes resized(Bytes b, std::size_t length) {
  b.resize(length, padding);
  return b;
}

// Shows the first eight bytes for the trace. Non-printable bytes appear as '.', so a binary tag
// still gives a readable line.
std::string tagText(const Bytes& b) {
  std::string t;
  for (std::size_t i = 0; i < std::min<std::size_t>(8, b.size()); ++i)
    t += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '.';
  return t;
}

// The text is cut at 276 bytes if it is longer. Otherwise the byte right after the text stays
// zero, and each later byte holds its own index modulo 256, e.g. byte 200 holds 200 and byte 260
// holds 4.
Bytes defaultPassport(const DeviceConfig& d) {
  std::string text = "ORVLAB NETDEV-SIM;MODEL=ORV-NET-1;MAC=" + macText(d.mac) + ";FW=1.0;NAME=" + d.name + ";";
  Bytes data(text.begin(), text.end());
  data.resize(passportDataSize, 0);
  // A recognisable pattern in the tail, so a byte shifted anywhere shows.
  for (std::size_t i = text.size() + 1; i < passportDataSize; ++i) data[i] = static_cast<std::uint8_t>(i);
  return data;
}

// Any character that is not a hex digit is skipped, so "0A:1b" and "0a1B" give the same two bytes.
// An odd number of digits throws.
Bytes hexBytes(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2 != 0) throw std::runtime_error("passportHex needs an even number of digits");
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Order matters here. The name falls back to the MAC text before the passport is chosen, because
// defaultPassport() puts the name into the text. setPause starts at the caller's default and is
// replaced only by the device's own setPauseMs.
DeviceConfig deviceFromJson(const nlohmann::json& j, std::chrono::milliseconds defaultSetPause) {
  DeviceConfig d;
  d.setPause = defaultSetPause;
  auto ipOf = [&](const char* key, Ip& into) {
    if (!j.contains(key)) return;
    auto ip = parseIp(j.at(key).get<std::string>());
    if (!ip) throw std::runtime_error(std::string("bad ") + key + ": " + j.at(key).get<std::string>());
    into = *ip;
  };
  d.name = j.value("name", std::string{});
  if (!j.contains("mac")) throw std::runtime_error("a device needs a mac");
  auto mac = parseMac(j.at("mac").get<std::string>());
  if (!mac) throw std::runtime_error("bad mac: " + j.at("mac").get<std::string>());
  d.mac = *mac;
  ipOf("ip", d.ip);
  ipOf("mask", d.mask);
  ipOf("gateway", d.gateway);
  if (j.contains("replyMac")) {
    auto other = parseMac(j.at("replyMac").get<std::string>());
    if (!other) throw std::runtime_error("bad replyMac");
    d.replyMac = *other;
  }
  d.helloLength = j.value("helloLength", d.helloLength);
  d.passportLength = j.value("passportLength", d.passportLength);
  d.passportTag = j.value("passportTag", d.passportTag);
  // putTag writes eight bytes and tagIs compares eight, so a tag of any other length could not
  // round-trip.
  if (d.passportTag.size() != 8) throw std::runtime_error("passportTag must have eight letters");
  d.replyDelay = std::chrono::milliseconds(j.value("replyDelayMs", 0));
  d.silent = j.value("silent", false);
  if (j.contains("setPauseMs")) d.setPause = std::chrono::milliseconds(j.at("setPauseMs").get<int>());
  if (d.name.empty()) d.name = macText(d.mac);
  if (j.contains("passportHex")) {
    d.passportData = hexBytes(j.at("passportHex").get<std::string>());
  } else if (j.contains("passport")) {
    const std::string text = j.at("passport").get<std::string>();
    d.passportData.assign(text.begin(), text.end());
  } else {
    d.passportData = defaultPassport(d);
  }
  // Every source is forced to 276 bytes, so passport() fills bytes 14..289 of its 290-byte layout
  // exactly.
  d.passportData.resize(passportDataSize, 0);
  if (d.helloLength > 1500 || d.passportLength > 1500) throw std::runtime_error("replies are at most 1500 bytes");
  return d;
}

}  // namespace

std::optional<Ip> parseIp(const std::string& text) {
  Ip ip{};
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return std::nullopt;
  if (a > 255 || b > 255 || c > 255 || d > 255) return std::nullopt;
  ip = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
        static_cast<std::uint8_t>(d)};
  return ip;
}

// Accepts colon or dash separators with the same trailing-text check as parseIp. A group above
// 0xFF is refused.
std::optional<Mac> parseMac(const std::string& text) {
  unsigned v[6];
  char tail;
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6 &&
      std::sscanf(text.c_str(), "%x-%x-%x-%x-%x-%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
    return std::nullopt;
  Mac mac{};
  for (int i = 0; i < 6; ++i) {
    if (v[i] > 255) return std::nullopt;
    mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[i]);
  }
  return mac;
}

std::string ipText(const Ip& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

// 17 characters plus the terminating NUL fill the 18-byte buffer; the output is always upper-case.
std::string macText(const Mac& mac) {
  char t[18];
  std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return t;
}

// Two upper-case hex digits per byte with no separators, e.g. {0x0A, 0xFF} gives "0AFF".
std::string hexText(const Bytes& bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string t;
  for (auto b : bytes) {
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  return t;
}

// Without setPauseMs the default is 12000 ms, although main always fills it in. Any replyTo other
// than the two words throws. A missing "devices" key gives an empty list.
SimConfig parseConfig(const nlohmann::json& j) {
  SimConfig c;
  const auto pause = std::chrono::milliseconds(j.value("setPauseMs", 12000));
  const std::string replyTo = j.value("replyTo", std::string("broadcast"));
  if (replyTo != "broadcast" && replyTo != "unicast") throw std::runtime_error("replyTo: broadcast or unicast");
  c.replyByBroadcast = replyTo == "broadcast";
  if (j.contains("devices"))
    for (const auto& d : j.at("devices")) c.devices.push_back(deviceFromJson(d, pause));
  return c;
}

// The static JSON is parsed once. Each call still builds fresh DeviceConfigs with the setPause it
// is given.
std::vector<DeviceConfig> defaultPlant(std::chrono::milliseconds setPause) {
  // Kept as config text, so the plant passes the same checks as one read from a file.
  static const nlohmann::json devices = nlohmann::json::parse(R"([
    {"name": "encoder rack 1", "mac": "00:08:DC:4E:21:0B", "ip": "10.219.75.11", "mask": "255.255.255.0",
     "gateway": "10.219.75.1", "passport": "ORVLAB ENCODER E-200;SERIAL=E200-0117;FW=2.4.1;MAC=00:08:DC:4E:21:0B"},
    {"name": "modulator rack 2", "mac": "00:08:DC:4E:20:F3", "ip": "10.219.75.10", "mask": "255.255.255.0",
     "gateway": "10.219.75.1", "passport": "ORVLAB MODULATOR M-40;SERIAL=M40-0031;FW=1.9.0;MAC=00:08:DC:4E:20:F3"},
    {"name": "remux rack 3", "mac": "00:08:DC:4E:22:90", "ip": "10.219.75.12", "mask": "255.255.255.0",
     "gateway": "10.219.75.1"},
    {"name": "fresh from the factory", "mac": "00:08:DC:01:00:05", "ip": "192.168.1.100",
     "mask": "255.255.255.0", "gateway": "192.168.1.1"}
  ])");
  std::vector<DeviceConfig> plant;
  for (const auto& d : devices) plant.push_back(deviceFromJson(d, setPause));
  return plant;
}

// Items are split at commas, so a value cannot contain one. The four numeric keys go through
// std::stoi, which throws on non-numbers. silent is true only for "1", "true" or "yes". Every
// other key is passed on as a string for deviceFromJson to check.
DeviceConfig parseDeviceFlag(const std::string& text, std::chrono::milliseconds defaultSetPause) {
  nlohmann::json j = nlohmann::json::object();
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) throw std::runtime_error("device flag item without '=': " + item);
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "helloLength" || key == "passportLength" || key == "replyDelayMs" || key == "setPauseMs")
      j[key] = std::stoi(value);
    else if (key == "silent")
      j[key] = value == "1" || value == "true" || value == "yes";
    else
      j[key] = value;
  }
  return deviceFromJson(j, defaultSetPause);
}

// True from a set until tick() clears pauseUntil. A device with no set pending is never pausing.
bool DeviceSet::pausing(std::size_t i, Clock::time_point now) const {
  return state_[i].pauseUntil && now < *state_[i].pauseUntil;
}

Bytes DeviceSet::hello(const DeviceConfig& d) const {
  Bytes b(datagramSize, 0);
  putTag(b, "TiBbhElO");
  put(b, macAt, d.mac);
  put(b, ipAt, d.ip);
  put(b, maskAt, d.mask);
  put(b, gatewayAt, d.gateway);
  return resized(std::move(b), d.helloLength);
}

// Carries the passport tag, then replyMac if one is configured (else the device's own MAC), then
// the 276 data bytes from offset 14.
Bytes DeviceSet::passport(const DeviceConfig& d) const {
  Bytes b(passportSize, 0);
  putTag(b, d.passportTag);
  put(b, macAt, d.replyMac.value_or(d.mac));
  std::copy(d.passportData.begin(), d.passportData.end(), b.begin() + 14);
  return resized(std::move(b), d.passportLength);
}

// request_mac is added only for full-length datagrams. handle() calls this after its length check,
// so its lines always carry it.
nlohmann::json DeviceSet::traceLine(std::size_t i, const Received& d, const char* kind) const {
  nlohmann::json j;
  j["device"] = i;
  j["name"] = config_.devices[i].name;
  j["mac"] = macText(config_.devices[i].mac);
  j["kind"] = kind;
  j["tag"] = tagText(d.bytes);
  j["length"] = d.bytes.size();
  j["from"] = ipText(d.from) + ":" + std::to_string(d.fromPort);
  j["to"] = ipText(d.to);
  j["bytes"] = hexText(d.bytes);
  if (d.bytes.size() >= datagramSize) j["request_mac"] = macText(take<6>(d.bytes, macAt));
  return j;
}

void DeviceSet::handle(const Received& d, Clock::time_point now, std::vector<Outgoing>& out,
                       std::vector<nlohmann::json>& trace) {
  // Too short to hold a MAC and addresses. It is traced with no device and answered by none.
  if (d.bytes.size() < datagramSize) {
    nlohmann::json j{{"device", nullptr}, {"kind", "short"}, {"length", d.bytes.size()},
                     {"from", ipText(d.from) + ":" + std::to_string(d.fromPort)}, {"bytes", hexText(d.bytes)}};
    trace.push_back(j);
    return;
  }
  // The devices' own replies come back to the socket as well; they are nobody's business here.
  if (tagIs(d.bytes, "TiBbhElO") || tagIs(d.bytes, "WiZnPaSs")) return;

  const Mac requested = take<6>(d.bytes, macAt);
  const bool toOneAddress = d.to != limitedBroadcast && d.to[3] != 255;
  // The due time is now plus the device's replyDelay. order_ grows with every reply, so replies
  // with equal due times keep the order they were made in. Replies sent straight back get the
  // asked address as their source, and never broadcast.
  auto reply = [&](std::size_t i, Bytes bytes, bool unicastBack, std::string what) {
    const DeviceConfig& dev = config_.devices[i];
    Outgoing o;
    o.due = now + dev.replyDelay;
    o.order = order_++;
    o.bytes = std::move(bytes);
    o.port = d.fromPort;
    o.broadcast = !unicastBack && config_.replyByBroadcast;
    o.destination = d.from;
    if (unicastBack) o.source = d.to;
    o.what = std::move(what);
    out.push_back(std::move(o));
  };

  const char* kind = tagIs(d.bytes, "TiBblIsT")   ? "list"
                     : tagIs(d.bytes, "TiBblInK") ? "blink"
                     : tagIs(d.bytes, "TiBbsEtA") ? "set"
                     : tagIs(d.bytes, "WiZnGpAs") ? "passport"
                                                  : nullptr;
  if (kind == nullptr) {
    trace.push_back({{"device", nullptr}, {"kind", "unknown"}, {"tag", tagText(d.bytes)},
                     {"length", d.bytes.size()}, {"from", ipText(d.from) + ":" + std::to_string(d.fromPort)},
                     {"bytes", hexText(d.bytes)}});
    return;
  }
  const std::string k = kind;
  for (std::size_t i = 0; i < config_.devices.size(); ++i) {
    const DeviceConfig& dev = config_.devices[i];
    bool addressed;
    // List requests reach every device. A passport request with an all-zero MAC field reaches only
    // the device whose IP it was sent to. Every other request must name the device's MAC.
    if (k == "list")
      addressed = true;
    else if (k == "passport" && requested == Mac{})
      addressed = toOneAddress && d.to == dev.ip;  // by IP: only the device owning that address
    else
      addressed = requested == dev.mac;
    if (!addressed) continue;

    nlohmann::json j = traceLine(i, d, kind);
    if (k == "set") {
      j["ip"] = ipText(take<4>(d.bytes, ipAt));
      j["mask"] = ipText(take<4>(d.bytes, maskAt));
      j["gateway"] = ipText(take<4>(d.bytes, gatewayAt));
    }
    // The pause is checked first, so a device applying a set ignores blinks and further sets too.
    // A silent device still blinks and takes sets; only its replies are suppressed.
    if (pausing(i, now)) {
      j["action"] = "silent (applying a set)";
    } else if (k == "blink") {
      ++state_[i].blinks;
      j["action"] = "blinked";
      j["blinks"] = state_[i].blinks;
    } else if (k == "set") {
      // The pause runs from now. The new addresses are only stored here, so hello replies keep the
      // old ones until tick() applies them.
      state_[i].pauseUntil = now + dev.setPause;
      state_[i].pendingIp = take<4>(d.bytes, ipAt);
      state_[i].pendingMask = take<4>(d.bytes, maskAt);
      state_[i].pendingGateway = take<4>(d.bytes, gatewayAt);
      j["action"] = "set pending";
      j["pause_ms"] = dev.setPause.count();
    } else if (dev.silent) {
      j["action"] = "silent";
    } else if (k == "list") {
      j["action"] = "hello";
      reply(i, hello(dev), false, "hello");
    } else {
      // Asked by its own address, the device answers the sender directly from that address.
      // Otherwise the reply follows replyByBroadcast.
      const bool back = toOneAddress && d.to == dev.ip;
      j["action"] = back ? "passport to sender" : "passport";
      reply(i, passport(dev), back, "passport");
    }
    trace.push_back(std::move(j));
  }
}

// Applies each set whose pause has ended, including one that ended exactly at now. Resetting
// pauseUntil makes each set apply once and end the device's silence.
void DeviceSet::tick(Clock::time_point now, std::vector<nlohmann::json>& trace) {
  for (std::size_t i = 0; i < state_.size(); ++i) {
    State& s = state_[i];
    if (!s.pauseUntil || now < *s.pauseUntil) continue;
    s.pauseUntil.reset();
    DeviceConfig& dev = config_.devices[i];
    dev.ip = s.pendingIp;
    dev.mask = s.pendingMask;
    dev.gateway = s.pendingGateway;
    trace.push_back({{"device", i}, {"name", dev.name}, {"mac", macText(dev.mac)}, {"kind", "applied"},
                     {"ip", ipText(dev.ip)}, {"mask", ipText(dev.mask)}, {"gateway", ipText(dev.gateway)}});
  }
}

// The earliest pending pause end, or nullopt when no set is pending. main() merges it with the
// reply due times to size its poll timeout.
std::optional<Clock::time_point> DeviceSet::nextDeadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& s : state_)
    if (s.pauseUntil && (!next || *s.pauseUntil < *next)) next = s.pauseUntil;
  return next;
}

}  // namespace netdev
