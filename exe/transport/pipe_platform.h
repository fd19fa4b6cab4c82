// The few system calls the pipe client needs, one twin file per platform (pipe_platform_posix.cpp,
// pipe_platform_win.cpp). They move bytes and nothing more: how lines are found and taken is the
// line reader's (line_reader.h), written once for both. Every failure comes back as a Windows
// system error code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "transport/system_error.h"

namespace electron_morvane::platform {

// A file descriptor on POSIX, a HANDLE on Windows; -1 (INVALID_HANDLE_VALUE) when none is open.
using PipeHandle = std::intptr_t;
constexpr PipeHandle kNoPipe = -1;

// What one system call did: moved `moved` bytes, or failed with `error`.
struct StepResult {
  bool ok = false;
  SystemError error = kErrorSuccess;
  std::size_t moved = 0;
};

// Opens the host's pipe and puts it in byte read mode. On a failure after the open, the handle
// is still returned so the caller owns and closes it. Who serves the pipe is the caller's to
// check (server_user.h).
SystemError OpenPipe(const std::string& path, PipeHandle& handle);

// After an open that found the pipe busy (every instance taken, or the listener's queue full):
// returns once an instance may be free or `bound` has passed, whichever comes first; it may
// return earlier. Windows waits for the pipe (WaitNamedPipe); POSIX pauses a little.
void WaitForFreeInstance(const std::string& path, std::chrono::milliseconds bound);

// How many bytes are waiting to be read, without blocking. A peer that has closed its end is a
// failure (broken pipe), even while nothing is waiting.
StepResult BytesWaiting(PipeHandle handle);

// Takes up to size bytes out of the pipe into buffer, blocking until at least one is there. A
// read that succeeds with 0 bytes (the peer closed its end, or a zero-length write arrived) is
// reported as it is: the caller decides, and never repeats it blindly.
StepResult ReadInto(PipeHandle handle, char* buffer, std::size_t size);

// How long the system writes of one batch wait for room once the host has half-closed (POSIX):
// such a host may still read, so they wait, but no longer than `bound` after a wait first found
// the host half-closed; the write then fails (broken pipe) and `gaveUp` says why. A named pipe
// has no half-close: a host that goes away fails the write at once.
struct HalfClosedHostWait {
  explicit HalfClosedHostWait(std::chrono::milliseconds bound) : bound(bound) {}
  const std::chrono::milliseconds bound;
  std::optional<std::chrono::steady_clock::time_point> giveUpAt;
  bool gaveUp = false;
};

// One system write of up to size bytes; it may take only part of them. While the pipe has no
// room it waits, under `wait` once the host has half-closed.
StepResult WriteFrom(PipeHandle handle, const char* data, std::size_t size,
                     HalfClosedHostWait& wait);

void ClosePipe(PipeHandle handle);

// Makes every transfer on the pipe fail, including one that is blocked right now in another
// thread. The handle stays open.
void ShutdownPipe(PipeHandle handle);

// Returns once the pipe is readable (bytes, or the host hung up) or `bound` has passed, whichever
// comes first; it may return earlier. Both wait on the pipe itself and wake on arrival: POSIX
// polls the socket, Windows keeps a zero-byte overlapped read pending.
void WaitReadable(PipeHandle handle, std::chrono::milliseconds bound);

}  // namespace electron_morvane::platform
