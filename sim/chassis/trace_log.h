#pragma once
// --trace: one JSON object per line for every frame received and sent, and for the events of a
// connection (connect, disconnect, a frame refused, a fault that swallowed a request). Lines are
// flushed as they are written, so a test can read the file while the simulator runs.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frame/link_frame.h"

namespace orv::sim {

class TraceLog {
 public:
  TraceLog() = default;
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  bool open(const std::string& path, std::string& error);
  bool active() const { return file_ != nullptr; }

  void frameIn(int connection, const LinkHeader& header, ByteView payload);
  // `fault` names the fault that shaped the reply ("" for none); `sent` is how many bytes of the
  // frame went out.
  void frameOut(int connection, const LinkHeader& header, ByteView payload, std::string_view fault,
                std::size_t sent);
  void event(int connection, std::string_view what, std::string_view detail = {}, ByteView bytes = {});

 private:
  void writeLine(const std::string& line);
  long long elapsedMs() const;
  // The fields every frame line has; byte 5 is named by the direction ("sub" in, "result" out).
  nlohmann::json frameLine(int connection, const LinkHeader& header, bool incoming) const;

  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string toHex(ByteView bytes);

}  // namespace orv::sim
