#pragma once
// A program's application window as other utilities see it: found by its title, asked to close,
// restored and brought to the front. Each program serves a local socket named after its title in
// runtimeFolder(); "the window exists" means that socket answers. A peer sends one line, "close"
// or "activate", and the server answers "ok <pid>" once the request has been handled.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orv {

// The socket that stands for the window titled `title` (the title made file-name safe).
std::string appWindowSocketPath(const std::string& title);

// Serves the title while it lives; the callbacks run on the thread that owns the event loop.
// Needs a running Qt event loop to answer.
class AppWindowServer {
 public:
  AppWindowServer(const std::string& title, std::function<void()> onClose, std::function<void()> onActivate);
  ~AppWindowServer();
  AppWindowServer(const AppWindowServer&) = delete;
  AppWindowServer& operator=(const AppWindowServer&) = delete;

  bool listening() const;
  const std::string& title() const { return title_; }

 private:
  struct Impl;
  std::string title_;
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::chrono::milliseconds kAppWindowAnswerTimeout{3000};
// How long a close request waits for the closed program to end after it answered.
inline constexpr std::chrono::milliseconds kAppWindowExitTimeout{10000};

bool appWindowExists(const std::string& title, std::chrono::milliseconds timeout = kAppWindowAnswerTimeout);
// Sends "close" and returns when the window has handled it and its process has ended (or the exit
// time-out passed), so the names it held are free again. False when no window answered.
bool requestAppWindowClose(const std::string& title, std::chrono::milliseconds answerTimeout = kAppWindowAnswerTimeout,
                           std::chrono::milliseconds exitTimeout = kAppWindowExitTimeout);
// Sends "activate": the window is shown in its normal state and brought to the front.
bool restoreAppWindow(const std::string& title, std::chrono::milliseconds timeout = kAppWindowAnswerTimeout);

}  // namespace orv
