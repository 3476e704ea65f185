#pragma once
// The round trip of one module command through the real link: the status register read that the
// capture's polls consist of, timed over many reads. The floor of a workflow is its exchanges
// times this, plus the waits it mandates.
#include <benchmark/benchmark.h>

#include <chrono>

#include "scan/table_capture.h"

namespace orv::bench {

inline double moduleRoundTripUs(TableCapture& capture, int reads) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reads; ++i) benchmark::DoNotOptimize(capture.readCaptureStatus());
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / reads;
}

}  // namespace orv::bench
