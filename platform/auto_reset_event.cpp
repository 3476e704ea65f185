#include "platform/auto_reset_event.h"

#include <thread>

namespace orv {

void AutoResetEvent::set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

void AutoResetEvent::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool AutoResetEvent::isSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool AutoResetEvent::tryTake() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return false;
  signalled_ = false;
  return true;
}

bool AutoResetEvent::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
  signalled_ = false;
  return true;
}

int waitForAny(std::initializer_list<AutoResetEvent*> events, std::chrono::milliseconds timeout) {
  // Several events have no common lock, so the wait looks at them in short steps; the programs
  // signal before they wait, so the first look nearly always finds the event.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int index = 0;
    for (AutoResetEvent* event : events) {
      if (event != nullptr && event->tryTake()) return index;
      ++index;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace orv
