// Whether a process is held in a write to its pipe, as Linux shows its threads in /proc: a
// host that stops reading holds the bridge's writes once the socket's buffers are full.
#pragma once

#include <sys/types.h>

namespace electron_morvane::testing {

// True when a thread of the process sleeps in a write or send to a socket, or in a poll for room
// to write to one, seen in the same call before and after its state was read.
bool HeldInASocketWrite(pid_t pid);

}  // namespace electron_morvane::testing
