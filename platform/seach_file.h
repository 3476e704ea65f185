#pragma once
// The file finder of Muxdesk's main window: given a folder and a wildcard name, the bare name of
// the first matching file, or "NO_FOUND". The scan side uses it to empty a folder of one kind of
// file, one find and one delete at a time.
//
// Each entry looked at costs a short pause and a turn of the event pump, so a long folder does not
// freeze the window; tests install no pump and a zero pause.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace orv {

class SeachFile {
 public:
  static constexpr std::string_view kNotFound = "NO_FOUND";
  using EventPump = std::function<void()>;

  explicit SeachFile(EventPump pump = {},
                     std::chrono::milliseconds entryPause = std::chrono::milliseconds(1));

  // pattern: a folder path, '/', and a name that may hold the wildcards * and ? (for example
  // "/data/Pin_1/*.tpsi"). Names are matched without regard to ASCII case, as on the original
  // platform; besides the wildcard match the name has to contain the extension key (the three
  // characters after the last dot of the pattern's name). Folders are never returned, and
  // sub-folders are not searched.
  std::string find(std::string_view pattern);

  // The name returned by the last successful find (empty before the first).
  const std::string& lastFound() const { return lastFound_; }

 private:
  EventPump pump_;
  std::chrono::milliseconds entryPause_;
  std::string lastFound_;
};

}  // namespace orv
