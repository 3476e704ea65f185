#pragma once
// Handing a block of bytes to another program's window, as the desktop's copy-data message did.
// The receiver serves a local socket named after its window class in runtimeFolder(); the sender
// writes the block's length (4 bytes, little-endian) and the block, and reads a 4-byte answer
// (little-endian) that the receiver returns after it has looked at the block. Only a receiver of
// the same user is spoken to: the blocks may carry connection texts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv {

// The socket that stands for the window of class `windowClass` (made file-name safe).
std::string copyDataSocketPath(const std::string& windowClass);

// The largest block a receiver takes; a longer announced length closes the connection unanswered.
inline constexpr std::uint32_t kCopyDataMaximum = 1u << 20;
inline constexpr std::chrono::milliseconds kCopyDataTimeout{3000};

// "The window exists": a receiver of this class, run by the same user, accepts a connection.
bool copyDataReceiverExists(const std::string& windowClass, std::chrono::milliseconds timeout = kCopyDataTimeout);

// Sends the block and returns the receiver's answer; nullopt when no receiver of the same user
// took it or no answer came within the time-out.
std::optional<std::uint32_t> sendCopyData(const std::string& windowClass, std::span<const std::uint8_t> block,
                                          std::chrono::milliseconds timeout = kCopyDataTimeout);

// Serves the class while it lives (needs a running Qt event loop). `onBlock` runs on the loop's
// thread for each whole block and returns the answer.
class CopyDataReceiver {
 public:
  using Handler = std::function<std::uint32_t(std::span<const std::uint8_t> block)>;
  CopyDataReceiver(const std::string& windowClass, Handler onBlock);
  ~CopyDataReceiver();
  CopyDataReceiver(const CopyDataReceiver&) = delete;
  CopyDataReceiver& operator=(const CopyDataReceiver&) = delete;
  bool listening() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts `program` with `arguments` as a separate process that outlives the caller: an argument
// list, never a shell command line. False when it could not be started.
bool startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace orv
