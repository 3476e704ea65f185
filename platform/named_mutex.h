#pragma once
// A name held for the life of the process, as the desktop's named mutexes were: a lock file under
// $XDG_RUNTIME_DIR/orv/ (or /tmp/orv-<uid>/) locked with flock. The kernel drops the lock when
// the process ends, however it ends.
#include <string>

namespace orv {

// Returns true when nobody held the name: the caller now holds it until the process ends.
// Returns false when another process holds it.
bool namedMutexIsNew(const std::string& name);

// The folder of the lock files and local sockets of the operator utilities.
std::string runtimeFolder();

}  // namespace orv
