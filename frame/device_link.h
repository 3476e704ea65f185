#pragma once
// The one TCP link of a program to the chassis server: one request frame out, one reply back.
//
// The reply lives in the link's single receive buffer and stays valid only until the next
// exchange; callers copy what they keep.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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
  // However many sends the budget above still allows, an unanswered request is given up once
  // this long has passed since its first send (an attempt already waiting ends its wait time-out
  // first): 101 sends of 5.1 s would hold the operator for over eight minutes.
  static constexpr int kExchangeBoundMs = 30'000;
  // Muxdesk's requests all carry the same tag and a module's answer echoes nothing of its command,
  // so a late copy of the previous reply looks exactly like the answer it precedes. When a module
  // reply is byte for byte the previous one, the link waits this long (a few response times of
  // this connection, within the floor and cap) for the frame behind it.
  static constexpr int kCopyWaitFloorMs = 5;
  static constexpr int kCopyWaitCapMs = 250;
  // How often a wait looks at the closing flag: a signal or a closing window ends it this soon.
  static constexpr int kClosingCheckMs = 50;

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
  // The overall bound of one exchange's re-sends (kExchangeBoundMs); tests shorten it.
  int exchangeBoundMs() const { return exchangeBoundMs_; }
  void setExchangeBoundMs(int ms) { exchangeBoundMs_ = ms; }
  // The wait for the frame behind a reply that repeats the previous one (see kCopyWaitFloorMs).
  int copyWaitMs() const;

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
  // Frames read and thrown away because they answered no request of this link: duplicates of
  // re-sent requests, replies that came after their exchange gave up, stale sequence numbers.
  std::uint64_t framesDropped() const { return framesDropped_; }
  // Of those, the late copies of an answered module command that came in front of the next answer.
  std::uint64_t copiesDropped() const { return copiesDropped_; }

  // A refused frame is thrown away until its announced bytes are gone or the socket has been
  // quiet this long, so its tail cannot open the next exchange.
  static constexpr int kRefusedQuietMs = 250;
  static constexpr int kRefusedDrainCapMs = 5000;  // at least the wait time-out
  // A server flooding the socket cannot hold a new request back for ever.
  static constexpr int kMaxStaleFrames = 64;

 private:
  enum class WaitOutcome { Readable, TimedOut, Failed, Closing };
  enum class ReplyWait { Answered, TimedOut, Failed, Closing, Refused };
  LinkResult exchangeMuxdesk(std::uint8_t command, std::uint8_t subCode, ByteView payload);
  LinkResult exchangeSetbench(std::uint8_t command, std::uint8_t subCode, ByteView payload);
  bool sendAll(const Bytes& frame);
  WaitOutcome waitReadable(long timeoutUs, bool pumpWhileWaiting);
  // Receives one whole frame into the buffer; returns 0 and sets `size`, or a status.
  int receiveFrame(std::size_t& size, bool* closed = nullptr);
  // Reads exactly `count` bytes; `closed` tells that the server closed before sending any.
  bool receiveExactly(std::size_t offset, std::size_t count, long timeoutUs, bool* closed = nullptr);
  // Throws away incoming bytes until `announced` of them are gone (none: no count known) or the
  // socket has been quiet for kRefusedQuietMs, bounded in all.
  void discardRefused(std::size_t announced);
  // Before a request goes out: drops whatever is already waiting and the replies still due to
  // earlier re-sends, so that nothing old can answer the new request.
  void dropStaleFrames();
  // One attempt: waits the wait time-out for the frame that answers the request (left in the
  // buffer, `size` bytes), dropping the others; Refused carries the receive status in `status`.
  ReplyWait awaitReply(std::uint8_t command, std::uint32_t tag, bool pumpWhileWaiting,
                       std::chrono::steady_clock::time_point firstSend, std::size_t& size, int& status);
  // Whether a received frame answers the request (same command; Setbench's module commands also
  // the same sequence number).
  bool answers(std::uint8_t command, std::uint32_t tag) const;
  // Muxdesk's module replies: a frame equal to the previous answer may be its late copy; when
  // another answer follows within copyWaitMs() the first was the copy. Leaves the answer in the
  // buffer and its size in `size`; false when the link failed meanwhile.
  bool settleRepeatedAnswer(std::uint8_t command, std::size_t& size);
  void rememberAnswer(std::size_t size, std::chrono::steady_clock::duration response);
  // poll() for input in slices of kClosingCheckMs; -1 also when the closing flag was set.
  int pollInput(long long timeoutMs);
  // The request was answered: the replies to its other sends are due about one response time
  // later, when the server serves a connection's requests in order.
  void expectDueReplies(std::chrono::steady_clock::time_point firstSend);
  void logDropped(std::string_view why);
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
  std::uint64_t framesDropped_ = 0;
  std::uint64_t copiesDropped_ = 0;
  int exchangeBoundMs_ = kExchangeBoundMs;
  // The previous answer of this link as it came off the wire, and the mean response time.
  Bytes lastAnswer_;
  std::chrono::steady_clock::duration meanResponse_{};
  // Replies still due to re-sends of an answered request, and until when they are awaited.
  int dueReplies_ = 0;
  std::chrono::steady_clock::time_point dueUntil_{};
  std::array<std::uint8_t, kReceiveBufferSize> buffer_{};
};

}  // namespace orv
