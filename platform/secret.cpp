#include "platform/secret.h"

#include <sys/prctl.h>

#include <cstring>

namespace orv {

bool protectProcessSecrets() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

bool processIsDumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1; }

void wipeSecret(void* bytes, std::size_t count) {
  if (bytes != nullptr && count > 0) ::explicit_bzero(bytes, count);
}

void wipeSecret(std::string& text) {
  // data() of an empty string may be the object's own small buffer: clear it too.
  wipeSecret(text.data(), text.capacity());
  text.clear();
}

}  // namespace orv
