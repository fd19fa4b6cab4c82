// The client end of the host's pipe, framing messages as lines. Knows nothing of their content.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "transport/line_reader.h"
#include "transport/line_writer.h"
#include "transport/pipe_platform.h"
#include "transport/server_user.h"
#include "transport/system_error.h"
#include "transport/transfer_all.h"

namespace electron_morvane {

// How long a write may wait for a host that has half-closed: one that still reads takes a batch
// of lines, a long line among them, well within it; one that has stopped reading holds the
// bridge no longer (the write is given up and the pipe shut down). The exit gives the write in
// flight as long before it shuts the pipe down.
constexpr std::chrono::milliseconds kWriteInFlightBound{2000};

class PipeClient {
 public:
  static PipeClient& GetInstance();

  // `users` tells who serves the pipe and who the bridge is (the system by default); it must
  // outlive the client.
  explicit PipeClient(const UserLookup& users = platform::SystemUsers());
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // How long a connect waits for the pipe while it is busy.
  static constexpr std::chrono::milliseconds kDefaultConnectLimit{10'000};

  void SetPipeName(std::string path);
  void SetConnectLimit(std::chrono::milliseconds limit);
  // 0 when the pipe is open, in byte mode and served by the bridge's own user, else the code of
  // the step that failed. A server of another user is refused with 5 before a byte is written,
  // and its pipe closed at once. A busy pipe (any process may take the host's free instances,
  // or fill its queue, for a while) is waited for and tried again until the connect limit has
  // passed, then reported as busy (231).
  SystemError Connect();
  // Bytes waiting to be read: those already read beyond the last line, without asking the system,
  // or else what the system says is waiting; 0 on failure. Once a write has found the host's end
  // closed, or given up on a host that half-closed and stopped reading, this and ReadLine fail
  // with broken pipe (109): the lines still unread are not served.
  std::uint32_t Peek(bool& ok, SystemError& error);
  // A whole line has been read from the pipe and not yet handed out.
  bool HasBufferedLine();
  // One whole line with its final line feed into the caller's string, whose capacity is kept
  // from line to line; empty on failure (the partial line is dropped). Waits, holding the read
  // lock, until the line feed arrives. A line too long to hold in memory is taken out of the pipe
  // through its line feed and dropped (kDroppedForMemory).
  LineRead ReadLine(std::string& line);
  // Three ways to write text and one line feed, whole, from any thread; lines never interleave, and
  // lines queued before a line written now leave before it (line_writer.h). Reads take a lock of
  // their own: a write held up by a host that stopped reading does not keep the main loop from
  // seeing the pipe fail. A write that a host which half-closed leaves without room for
  // kWriteInFlightBound is given up; then, as after a write that finds the host's end closed,
  // the pipe is shut down, so every waiting and later write fails and the reads end.
  //
  // Queued for the pipe's writer thread: the library's threads' lines. 0 once the line is taken
  // (its later write is not reported); waits only while the queue is full.
  SystemError QueueLine(std::string text);
  // Written by the calling thread as soon as the write in flight ends, waiting for no other
  // thread's turn: the main loop's replies (before it waits for the host's next request) and the
  // hello line. Returns once it is out: 0, or the code of the failed write.
  SystemError WriteLineNow(std::string text);
  // Held for the next line written now, which takes it along, as the main loop's replies are
  // while the next request is already read (line_writer.h); 0 once it is held.
  SystemError HoldLine(std::string text);
  // Writes the held lines, as a line written now would, without a line of its own.
  SystemError WriteHeldLines();
  // Writes what is still queued, then closes the pipe. After Shutdown, drops it instead: Close
  // waits for a host that has stopped reading unless the pipe was shut down first.
  void Close();
  // Ends every transfer on the pipe, also one blocked in another thread (a write to a host that
  // stopped reading): it fails, and so does every later one; queued lines are dropped. Takes no
  // lock that a transfer holds.
  void Shutdown();
  // Shutdown, once the write in flight has ended or `bound` has passed: a host that still reads
  // gets the lines of that write whole; the lines not yet written are dropped, whole.
  void ShutdownAfterWriteInFlight(std::chrono::milliseconds bound);

  // The main loop's pause when nothing is waiting: until bytes arrive, the host hangs up or
  // `bound` passes (see platform::WaitReadable).
  void IdleWait(std::chrono::milliseconds bound) const;

 private:
  // Hands whole lines to the line writer's `pass`; the code of its outcome.
  SystemError PassToWriter(LineWriter::Outcome (LineWriter::*pass)(std::string),
                           std::string bytes);

  // Opens the pipe, waiting while it is busy, up to the connect limit.
  SystemError OpenWhenFree();
  // The line writer's write of one batch, whole.
  platform::TransferResult WriteBatch(platform::PipeHandle pipe, const char* data,
                                      std::size_t size);

  const UserLookup& users;
  std::string pipeName;
  std::chrono::milliseconds connectLimit = kDefaultConnectLimit;
  platform::PipeHandle handle = platform::kNoPipe;
  std::mutex readMutex;
  // The read lock's, with the bytes read beyond the last line.
  LineReader lineReader;
  // Made by a Connect that opens the pipe, ended by Close.
  std::unique_ptr<LineWriter> lineWriter;
  // A write found the host's end closed, or gave up on a host that half-closed and took nothing
  // for kWriteInFlightBound.
  std::atomic<bool> hostStoppedReading{false};
};

}  // namespace electron_morvane
