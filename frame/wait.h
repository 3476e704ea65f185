#pragma once
// Waiting that keeps the window alive: every wait of the programs sleeps in small steps and runs
// the program's event pump between them. The windows install QCoreApplication::processEvents;
// headless callers install nothing or a counter.
#include <atomic>
#include <cstdint>
#include <functional>

namespace orv {

void setEventPump(std::function<void()> pump);
void pumpEvents();

enum class DelayStyle {
  Yield,           // Muxdesk: a zero sleep between pumps
  MillisecondStep  // Setbench: a 1 ms sleep between pumps, and an early return on closing
};

// Waits `ms` milliseconds by the steady clock, pumping events in between. With a closing flag
// (Setbench), returns at once when the flag is set.
void delay(int ms, DelayStyle style = DelayStyle::Yield, const std::atomic<bool>* closing = nullptr);

// A flag that ends every delay() at once while it is set (a terminal program's Ctrl+C); null: none.
void setWaitInterrupt(const std::atomic<bool>* stop);

// The milliseconds asked of delay() since the program started: the waits a workflow mandates,
// which benchmarks put beside the time its exchanges take.
std::int64_t delayedMilliseconds();

}  // namespace orv
