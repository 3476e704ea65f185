#pragma once
// The start-up's view of the desktop in the Qt programs: named mutexes, application windows found
// by title (platform/app_window.h) and the Yes/No question of the start-up warnings.
//
// ORV_AUTO_ANSWER=yes|no answers the question without showing it; it exists for headless tests of
// the programs and is read nowhere else.
#include "frame/startup.h"

namespace orv {

class QtUtilityPlatform : public UtilityPlatform {
 public:
  bool namedMutexIsNew(const std::string& name) override;
  bool windowExists(const std::string& title) override;
  void requestClose(const std::string& title) override;
  void restoreWindow(const std::string& title) override;
  bool askYesNo(const std::string& caption, const std::string& text) override;
};

}  // namespace orv
