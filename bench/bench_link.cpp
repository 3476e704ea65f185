// Exchanges per second through DeviceLink against chassis-sim on loopback, next to a raw TCP
// ping-pong of the same request and reply bytes against the same server in the same run. The
// difference is what the link adds: framing, waiting, status translation.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "frame/device_link.h"
#include "frame/tests/sim_process.h"

namespace {

orv::testing::SimProcess& sim() {
  static orv::testing::SimProcess process;
  return process;
}

void BM_DeviceLinkExchange(benchmark::State& state) {
  if (!sim().running()) {
    state.SkipWithError("chassis-sim did not start");
    return;
  }
  orv::DeviceLink link(orv::LinkVariant::Muxdesk);
  if (link.connect("127.0.0.1", static_cast<std::uint16_t>(sim().port())) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    auto r = link.exchange(orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode);
    if (r.status != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(r.reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawTcpPingPong(benchmark::State& state) {
  if (!sim().running()) {
    state.SkipWithError("chassis-sim did not start");
    return;
  }
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(sim().port()));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  orv::Bytes request = orv::buildFrame({orv::kLinkMagic, orv::NCMD_LOGIN_GETINFO, orv::kServerSubCode, 0, orv::kMuxdeskTag}, {});
  std::uint8_t reply[64];
  for (auto _ : state) {
    if (::send(s, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
      state.SkipWithError("send failed");
      break;
    }
    // The same reply the link reads: 12-byte header and its payload, read until whole.
    std::size_t got = 0, want = orv::kLinkHeaderSize;
    while (got < want) {
      ssize_t n = ::recv(s, reply + got, want - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == orv::kLinkHeaderSize) want += orv::readLe16(orv::ByteView{reply, got}, 6);
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(s);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawTcpPingPong)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DeviceLinkExchange)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawTcpPingPong)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DeviceLinkExchange)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
