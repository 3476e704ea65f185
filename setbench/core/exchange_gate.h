#pragma once
// One long operation at a time on the device link. Setbench waits by pumping window messages, so
// a click or a timer can start a second exchange while an operation waits for its reply; the link
// would refuse it as a transport failure. A long operation holds the gate, and every other
// operation the window starts asks the gate first and tells the operator what is running instead.
#include <string>
#include <utility>

namespace orv::setbench {

class ExchangeGate {
 public:
  bool held() const { return held_; }
  // What holds the gate (for the operator's message).
  const std::string& holder() const { return holder_; }

  class Hold {
   public:
    Hold() = default;
    explicit Hold(ExchangeGate* g) : gate_(g) {}
    Hold(Hold&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Hold& operator=(Hold&& o) noexcept {
      release();
      gate_ = std::exchange(o.gate_, nullptr);
      return *this;
    }
    ~Hold() { release(); }
    explicit operator bool() const { return gate_ != nullptr; }
    void release() {
      if (gate_) {
        gate_->held_ = false;
        gate_->holder_.clear();
      }
      gate_ = nullptr;
    }

   private:
    ExchangeGate* gate_ = nullptr;
  };

  // An empty hold when the gate is already held.
  Hold enter(std::string what) {
    if (held_) return Hold{};
    held_ = true;
    holder_ = std::move(what);
    return Hold{this};
  }

 private:
  bool held_ = false;
  std::string holder_;
};

}  // namespace orv::setbench
