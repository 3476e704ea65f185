// Writes the seeds that come from the simulated devices rather than from a recorded session: what
// the Setbench chassis's modules answer (module descriptions, channel blocks of both banks, the
// four-channel DVB-C block), the datagrams Lanprobe sends and the plant's replies to them, and
// one Setbench client's requests. Built in the fuzz preset:
//   build-fuzz/bin/fuzz_seed_writer fuzz/corpus
// Each seed is laid out as its target's header says.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/link_frame.h"
#include "frame/session.h"
#include "lanprobe/core/probe_datagram.h"
#include "sim/chassis/bus_device.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/chassis_config.h"
#include "sim/chassis/link_session.h"
#include "sim/chassis/setbench_units.h"
#include "sim_device.h"

namespace {

// The corpus folder given on the command line. main sets it before any seed is written, and each
// seed lands in root/target/name.
std::filesystem::path root;
// The four-channel DVB-C modulator's module type.
constexpr std::uint8_t kFourChannelDvbcType = 22;

// Creates the target's folder if needed and truncates any seed of the same name, so a rerun
// replaces the earlier seeds.
void put(const std::string& target, const std::string& name, const orv::Bytes& bytes) {
  const auto folder = root / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

orv::Bytes frameOf(std::uint8_t command, std::uint8_t subCode, orv::ByteView payload, std::uint32_t tag) {
  return orv::LinkFrame(command, subCode, payload, tag).encode();
}

// Builds the chassis from its built-in configuration and exits with status 1 if the configuration
// or the chassis fails. It then logs in once and asks each configured module for its information
// and description.
void setbenchSeeds() {
  using namespace orv;
  std::string error;
  auto config = sim::parseChassisConfig(sim::setbenchChassisJson(), error);
  auto chassis = config ? sim::Chassis::build(*config, nullptr, error) : nullptr;
  if (!chassis) {
    std::fprintf(stderr, "setbench chassis: %s\n", error.c_str());
    std::exit(1);
  }
  sim::LinkSession session(*chassis, 1);
  Bytes wire;  // one client's requests, for the chassis's request side
  std::uint32_t sequence = 0;
  // Each request gets the next sequence number as its tag and is appended to wire before the
  // session answers it. This way the wire seed replays every request in the order it was asked.
  auto ask = [&](std::uint8_t command, std::uint8_t sub, ByteView payload) {
    const Bytes frame = frameOf(command, sub, payload, sequence++);
    wire.insert(wire.end(), frame.begin(), frame.end());
    return session.handle(*parseHeader(frame), payload);
  };
  const sim::Reply challenge = ask(NCMD_LOGIN_GETINFO, kServerSubCode, {});
  // The login block is built from the first kChallengeSize bytes of the challenge reply, so the
  // module requests below run in a logged-in session.
  const auto login = buildLoginBlock(std::string(sim::kDefaultUser), std::string(sim::kDefaultPassword),
                                     ByteView(challenge.payload).first(sim::kChallengeSize));
  ask(NCMD_LOGIN_TRY, kServerSubCode, login);
  // A copy taken before any module request, so the login seed holds only the two login frames.
  const Bytes loginWire = wire;

  for (const sim::ModuleConfig& m : config->modules) {
    const std::string slot = std::to_string(m.slot);
    const sim::Reply info = ask(CFG_GET, m.slot, {});
    const sim::Reply description = ask(NCMD_SETTINGS_GET, m.slot, {});
    // The seed is laid out as byte 0 = the module's channel count, then the reply payload. A
    // module that answers with a nonzero result or no payload gives no seed.
    if (description.result == 0 && !description.payload.empty()) {
      Bytes seed{m.channels};
      seed.insert(seed.end(), description.payload.begin(), description.payload.end());
      put("fuzz_module_description", "slot_" + slot, seed);
    }
    sim::BusDevice* device = chassis->deviceFor(m.slot);
    sim::SetbenchBoard* board = device ? device->setbenchBoard() : nullptr;
    sim::ChannelProcessorUnit* cp = board ? board->channelProcessor() : nullptr;
    // Only modules whose board has a channel processor give channel-block seeds.
    if (!cp) continue;
    for (unsigned bank = 0; bank < 2; ++bank) {
      const Bytes& image = cp->committed(bank);
      const Bytes block = sim::ChannelProcessorUnit::block(image);
      if (image.empty() || block.empty()) continue;
      // A six-byte head (module type, the image's first byte, four fixed bytes) followed by the
      // block.
      Bytes seed{m.type, image[0], 0x11, 0x24, 0x36, 0x48};
      seed.insert(seed.end(), block.begin(), block.end());
      put("fuzz_channel_block", "slot_" + slot + "_bank_" + std::to_string(bank), seed);
      // Only for module type 22, a description of at least 11 bytes and a block of exactly 1454
      // bytes. Description bytes 7 to 10 (four bytes) follow the channel count.
      if (m.type == kFourChannelDvbcType && description.payload.size() >= 11 && block.size() == 1454) {
        Bytes dvbc{m.channels};
        dvbc.insert(dvbc.end(), description.payload.begin() + 7, description.payload.begin() + 11);
        dvbc.insert(dvbc.end(), {0x05, 0x42, 0x83, 0xC8});
        dvbc.insert(dvbc.end(), block.begin(), block.end());
        put("fuzz_dvbc_block", "slot_" + slot + "_bank_" + std::to_string(bank), dvbc);
      }
    }
    (void)info;
  }
  wire.insert(wire.begin(), 0x03);  // the Setbench chassis, logged in by the bytes themselves
  put("fuzz_chassis_request", "setbench_client", wire);
  Bytes notLoggedIn(loginWire.begin(), loginWire.end());
  // The login-only seed gets its own first byte, 0x01, where the full client seed has 0x03.
  notLoggedIn.insert(notLoggedIn.begin(), 0x01);
  put("fuzz_chassis_request", "setbench_login", notLoggedIn);
}

// Writes each probe request as a datagram seed (address byte, length byte, bytes), plus all of
// them concatenated as one multi-datagram seed. Each request goes to a fresh copy of the plant,
// and its replies become probe-reply seeds.
void lanSeeds() {
  using namespace netdev;
  SimConfig config;
  config.devices = defaultPlant(std::chrono::milliseconds(50));
  // The first device of the default plant; the MAC requests name its MAC, and address byte 2 sends
  // to its IP.
  const auto& first = config.devices.front();
  lanprobe::MacAddress mac{};
  std::copy(first.mac.begin(), first.mac.end(), mac.begin());
  struct Request {
    const char* name;
    std::uint8_t address;  // the target's address byte: 0 limited broadcast, 2 the device
    lanprobe::DatagramBytes bytes;
  };
  const Request requests[] = {
      {"list", 0, lanprobe::makeListRequest()},
      {"blink", 0, lanprobe::makeBlinkRequest(mac)},
      {"set", 0, lanprobe::makeSetRequest(mac, {10, 219, 75, 77}, {255, 255, 255, 0}, {10, 219, 75, 1})},
      {"passport_mac", 0, lanprobe::makePassportRequestByMac(mac)},
      {"passport_ip", 2, lanprobe::makePassportRequestByIp()},
  };
  Bytes all;
  for (const Request& r : requests) {
    // The length byte is the request's size cast to one byte, which the datagram target reads as
    // the count of bytes that follow.
    Bytes seed{r.address, static_cast<std::uint8_t>(r.bytes.size())};
    seed.insert(seed.end(), r.bytes.begin(), r.bytes.end());
    put("fuzz_netdev_datagram", r.name, seed);
    all.insert(all.end(), seed.begin(), seed.end());

    Received datagram;
    datagram.bytes.assign(r.bytes.begin(), r.bytes.end());
    datagram.to = r.address == 2 ? first.ip : limitedBroadcast;
    datagram.from = Ip{10, 219, 75, 200};
    datagram.fromPort = 9100;
    std::vector<Outgoing> out;
    std::vector<nlohmann::json> trace;
    DeviceSet devices(config);  // a fresh plant each: a set keeps its device silent for a while
    devices.handle(datagram, Clock::time_point{}, out, trace);
    // At most the first two replies are kept, named after the request and the reply's index.
    for (std::size_t k = 0; k < out.size() && k < 2; ++k)
      put("fuzz_probe_reply", std::string(r.name) + "_reply_" + std::to_string(k), out[k].bytes);
  }
  put("fuzz_netdev_datagram", "all_in_turn", all);
}

}  // namespace

// Needs exactly one argument, the corpus folder, and returns 2 otherwise. root is set before
// either seed writer runs.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  root = argv[1];
  setbenchSeeds();
  lanSeeds();
  return 0;
}
