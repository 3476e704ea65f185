#pragma once
// The one TCP link of a program to the chassis server: one request frame out, one reply back.
//
// The reply lives in the link's single receive buffer and stays valid only until the next
// exchange; callers copy what they keep.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "frame/link_frame.h"

namespace orv {

enum class LinkVariant { Muxdesk, Setbench };

struct LinkResult {
  int status = link_status::kTransportFailure;
  const std::uint8_t* reply = nullptr;  // whole reply frame, header included; null when none
  std::size_t replySize = 0;            // bytes received, header included

  bool hasReply() const { return reply != nullptr; }
  ByteView frame() const { return {reply, replySize}; }
  // Payload bytes of the reply (after the 12-byte header); empty without a reply.
  ByteView payload() const {
    return replySize > kLinkHeaderSize ? ByteView{reply + kLinkHeaderSize, replySize - kLinkHeaderSize}
                                       : ByteView{};
  }
  // Answer data of a module command (payload byte 6 on); empty when the reply is shorter.
  ByteView answerData() const {
    auto p = payload();
    return p.size() > kModuleAnswerDataOffset ? p.subspan(kModuleAnswerDataOffset) : ByteView{};
  }
};

class DeviceLink {
 public:
  static constexpr long kDefaultWaitTimeoutUs = 5'000'000;
  static constexpr long kSlowModuleWaitTimeoutUs = 20'000'000;
  static constexpr int kResendPauseMs = 100;
  static constexpr int kAttemptBudget = 10'000;  // counted in steps of the re-send pause

  explicit DeviceLink(LinkVariant variant);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Resolves the host and connects; 0 on success, -1 on failure. Only while the socket is closed.
  int connect(const std::string& host, std::uint16_t port);
  void close();
  bool isOpen() const { return socket_ >= 0; }

  // One exchange. While another exchange runs on this link (a timer or click started through the
  // event pump during a wait), the nested one is refused with the transport failure status and
  // nothing goes on the wire.
  LinkResult exchange(std::uint8_t command, std::uint8_t subCode, ByteView payload = {});

  LinkVariant variant() const { return variant_; }
  long waitTimeoutUs() const { return waitTimeoutUs_; }
  void setWaitTimeoutUs(long us) { waitTimeoutUs_ = us; }
  // The pause between re-sends (100 ms on the wire protocol); a parameter so tests run quickly.
  void setResendPauseMs(int ms) { resendPauseMs_ = ms; }

  // Muxdesk: the signed offset subtracted from the sub-code of the bus commands; -1 means none.
  int subCodeOffset() const { return subCodeOffset_; }
  void setSubCodeOffset(int offset) { subCodeOffset_ = offset; }

  // Setbench's request counter, carried at offset 8 of each request.
  std::uint32_t sequence() const { return sequence_; }
  void setSequence(std::uint32_t value) { sequence_ = value; }

  // Set when the main window closes: ends a wait in progress and refuses later exchanges.
  std::atomic<bool>& closingFlag() { return closing_; }
  // Setbench asks the application to terminate where the closing flag ends an exchange.
  void setTerminateRequest(std::function<void()> request) { terminate_ = std::move(request); }

  bool busy() const { return inExchange_; }
  std::uint64_t framesSent() const { return framesSent_; }

 private:
  enum class WaitOutcome { Readable, TimedOut, Failed, Closing };
  LinkResult exchangeMuxdesk(std::uint8_t command, std::uint8_t subCode, ByteView payload);
  LinkResult exchangeSetbench(std::uint8_t command, std::uint8_t subCode, ByteView payload);
  bool sendAll(const Bytes& frame);
  WaitOutcome waitReadable(long timeoutUs, bool pumpWhileWaiting);
  // Receives one whole frame into the buffer; returns 0 and sets `size`, or a status.
  int receiveFrame(std::size_t& size);
  // Reads exactly `count` bytes; `closed` tells that the server closed before sending any.
  bool receiveExactly(std::size_t offset, std::size_t count, long timeoutUs, bool* closed = nullptr);
  void drainPending();
  bool closingSetbench();

  LinkVariant variant_;
  int socket_ = -1;
  long waitTimeoutUs_ = kDefaultWaitTimeoutUs;
  int resendPauseMs_ = kResendPauseMs;
  int subCodeOffset_ = -1;
  std::uint32_t sequence_ = 0;
  std::atomic<bool> closing_{false};
  std::function<void()> terminate_;
  bool inExchange_ = false;
  std::uint64_t framesSent_ = 0;
  std::array<std::uint8_t, kReceiveBufferSize> buffer_{};
};

}  // namespace orv
