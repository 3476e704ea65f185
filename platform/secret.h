#pragma once
// Passwords in memory: the programs that hold one (from the command line, a file, the terminal or
// the connect dialog) mark themselves non-dumpable, so that a crash writes no core file with the
// password in it and no other process of the user can read their memory; and the buffers a
// password passed through are overwritten once it is no longer needed.
#include <cstddef>
#include <string>

namespace orv {

// PR_SET_DUMPABLE 0 for the rest of the process's life. False when the system refused.
bool protectProcessSecrets();
// What the system says now (PR_GET_DUMPABLE): false once protectProcessSecrets() has run.
bool processIsDumpable();

// Overwrites the bytes in a way the compiler may not leave out, then empties the string. The whole
// capacity is cleared: a shorter text written earlier may have left its tail there.
void wipeSecret(std::string& text);
void wipeSecret(void* bytes, std::size_t count);

}  // namespace orv
