// Writing whole lines to the pipe from any number of threads, written once for both platforms.
//
// Lines from the library's threads go into a small bounded queue that a writer thread of its own
// empties, several lines to a write; a thread that queues a line goes on at once and sleeps only
// while the queue is full. So a flood of log lines from many threads neither hands a lock from
// thread to thread for every line nor keeps the threads flooding runnable while the host catches
// up.
//
// A line written now (the main loop's reply) is written by its own thread as soon as the write in
// flight ends, together with the lines queued before it: it never waits behind other threads'
// turns, only behind the bounded queue, and its caller learns how its write ended. Lines queued
// before it still leave before it, so an event the library reported before its call returned
// reaches the host before that call's response.
//
// A held line (the main loop's reply while the next request is already read) joins the queue in
// its place and is not written yet: the next line written now takes it along, so pipelined
// replies leave many to a write. Should that next line be slow to come (a library call that takes
// its time), the writer thread writes what is held after kHeldLineDelay.
//
// Lines never interleave and every line leaves in the order it was queued, so each thread's lines
// keep their order. A write carries whole lines (on a message-type pipe, one message may hold
// several).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "transport/system_error.h"
#include "transport/transfer_all.h"

namespace electron_morvane {

class LineWriter {
 public:
  // Writes all of the bytes, or tells how it failed: the pipe's writes, looped over partial ones.
  using WriteAll = std::function<platform::TransferResult(const char* data, std::size_t size)>;

  // Queued lines waiting for the writer thread, at most (a longer line is taken alone, once the
  // queue is empty). Large enough for writes of many lines, small enough that a reply waits
  // behind little: the benchmark's flood (benchmarks/README.md) chose it.
  static constexpr std::size_t kQueueBound = 2 * 1024;

  // The longest a held line waits for the next line written now before the writer thread
  // writes it.
  static constexpr std::chrono::milliseconds kHeldLineDelay{1};
  // Held lines a caller lets add up before it writes now: many replies to a write, in a bounded
  // batch.
  static constexpr std::size_t kMostHeldBytes = 64 * 1024;

  explicit LineWriter(WriteAll writeAll, std::size_t queueBound = kQueueBound);
  // Stops as Stop does, with nothing to interrupt a write: the write function must return.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  struct Outcome {
    bool ok = false;
    SystemError error = kErrorSuccess;
  };

  // `line` must end with its line feed. Returns once the line is queued (ok), blocking while the
  // queue is full; a failure of its later write is not reported to it.
  Outcome Queue(std::string line);
  // `line` must end with its line feed, or be empty to write only the lines queued before it.
  // Writes it from the calling thread, after the write in flight and with the lines queued
  // before it; returns once it is written, with the write's outcome. One such line at a time:
  // another caller waits for its turn.
  Outcome WriteNow(std::string line);
  // `line` must end with its line feed. Queued without waiting for room and not written yet: the
  // next WriteNow takes it along, or the writer thread after kHeldLineDelay (the first held line
  // wakes it to start that wait). Its caller holds at most kMostHeldBytes before it writes now.
  Outcome Hold(std::string line);

  // Every queued line is dropped and every waiting and later Write fails (broken pipe). A write
  // in flight goes on: the caller ends it on the pipe. Never blocks.
  void Fail();
  // Fails as Fail does, then waits up to `bound` for the write in flight (if any) to end: the
  // whole lines it carries reach a host that still reads, and nothing else is written. True
  // when no write is in flight any more.
  bool FailAfterWriteInFlight(std::chrono::milliseconds bound);

  // Writes what is queued (unless Fail came first), then fails as Fail does and waits for the
  // writer thread to end, calling `interruptWrite` every few milliseconds while a write is still
  // in flight (a transfer that started after one interrupt is ended by the next). A host that
  // has stopped reading holds it up until the pipe is failed.
  void Stop(const std::function<void()>& interruptWrite);

 private:
  void RunWriterThread();
  // With only held lines queued: waits up to kHeldLineDelay for a WriteNow to take them. True
  // when the writer thread is to write the queue itself (the delay passed, other lines came, or
  // the writer failed).
  bool WaitForHeldLinesToBeTaken(std::unique_lock<std::mutex>& lock);
  // Appends the line to the queue; the caller holds the mutex.
  void Enqueue(std::string& line);
  // After a batch is written: clears it, keeping its memory unless a huge line grew it.
  void Recycle(std::string& batch) const;

  const WriteAll writeAll;
  const std::size_t queueBound;

  std::mutex mutex;
  // The lines queued, in order; `queuedFrom` counts every byte ever taken out of it.
  std::string queue;
  std::uint64_t queuedFrom = 0;
  // A batch is being written, by the writer thread or by a WriteNow.
  bool writing = false;
  bool failed = false;
  bool threadEnded = false;
  // The queue holds only held lines: the writer thread gives the next WriteNow kHeldLineDelay to
  // take them.
  bool onlyHeld = false;
  // A WriteNow has queued its line and waits for its turn: the writer thread takes nothing.
  bool writeNowWaiting = false;
  int roomWaiters = 0;
  // A WriteNow made room while threads waited for it: the writer thread wakes them.
  bool roomOwed = false;
  std::condition_variable work;          // the writer thread: lines queued, room owed, turn over
  std::condition_variable room;          // writers waiting for the queue to empty
  std::condition_variable turn;          // a WriteNow: the write in flight ended
  std::condition_variable stateChanged;  // Stop: a write ended, the writer thread left
  // One WriteNow at a time: each writes its own batch.
  std::mutex writeNowMutex;
  std::thread writerThread;
};

}  // namespace electron_morvane
