#include "frame/wait.h"

#include <chrono>
#include <thread>

namespace orv {
namespace {
std::function<void()>& pumpSlot() {
  static std::function<void()> pump;
  return pump;
}
std::atomic<std::int64_t> delayedTotal{0};
std::atomic<const std::atomic<bool>*> waitInterrupt{nullptr};
}  // namespace

void setWaitInterrupt(const std::atomic<bool>* stop) { waitInterrupt = stop; }

std::int64_t delayedMilliseconds() { return delayedTotal.load(); }

void setEventPump(std::function<void()> pump) { pumpSlot() = std::move(pump); }

void pumpEvents() {
  if (auto& pump = pumpSlot()) pump();
}

void delay(int ms, DelayStyle style, const std::atomic<bool>* closing) {
  using clock = std::chrono::steady_clock;
  if (ms > 0) delayedTotal += ms;
  const auto end = clock::now() + std::chrono::milliseconds(ms);
  do {
    if (closing && closing->load()) return;
    if (const auto* stop = waitInterrupt.load(); stop && stop->load()) return;
    pumpEvents();
    if (style == DelayStyle::MillisecondStep) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      // A zero sleep gives the processor away without a timer tick's worth of latency; a short
      // nap keeps a long wait from spinning a core.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  } while (clock::now() < end);
}

}  // namespace orv
