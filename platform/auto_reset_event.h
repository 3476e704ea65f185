#pragma once
// In-process stand-in for the desktop's named auto-reset events ("ReceiveComplete",
// "ReceiveTimeOut"): an event stays signalled until one wait takes it, and then resets itself.
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>

namespace orv {

class AutoResetEvent {
 public:
  explicit AutoResetEvent(std::string name) : name_(std::move(name)) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  const std::string& name() const { return name_; }
  void set();
  void reset();
  bool isSet() const;
  // Takes the signal when it comes within the time-out; false when it did not.
  bool wait(std::chrono::milliseconds timeout);

 private:
  friend int waitForAny(std::initializer_list<AutoResetEvent*> events, std::chrono::milliseconds timeout);
  bool tryTake();

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

// Waits until one of the events is signalled and takes that one signal (the first in list order
// when several are set). Returns its index, or -1 when the time-out passed with none.
int waitForAny(std::initializer_list<AutoResetEvent*> events, std::chrono::milliseconds timeout);

}  // namespace orv
