#include "transport/line_writer.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace electron_morvane {
namespace {

constexpr std::chrono::milliseconds kInterruptInterval{10};
constexpr LineWriter::Outcome kFailed{false, kErrorBrokenPipe};

}  // namespace

LineWriter::LineWriter(WriteAll writeAll, std::size_t queueBound)
    : writeAll(std::move(writeAll)), queueBound(queueBound) {
  writerThread = std::thread([this] { RunWriterThread(); });
}

LineWriter::~LineWriter() {
  if (writerThread.joinable()) Stop([] {});
}

LineWriter::Outcome LineWriter::Queue(std::string line) {
  std::unique_lock<std::mutex> lock(mutex);
  const auto fits = [&] {
    return failed || queue.empty() || queue.size() + line.size() <= queueBound;
  };
  if (!fits()) {
    ++roomWaiters;
    room.wait(lock, fits);
    --roomWaiters;
  }
  if (failed) return kFailed;
  Enqueue(line);
  onlyHeld = false;
  const bool wake = !writing && !writeNowWaiting;
  lock.unlock();
  if (wake) work.notify_one();
  return Outcome{true, kErrorSuccess};
}

LineWriter::Outcome LineWriter::Hold(std::string line) {
  std::unique_lock<std::mutex> lock(mutex);
  if (failed) return kFailed;
  // The first held line starts the writer thread's wait for the next WriteNow; while it writes,
  // it finds the line when its write ends.
  const bool first = queue.empty();
  const bool wake = first && !writing && !writeNowWaiting;
  if (first) onlyHeld = true;
  Enqueue(line);
  lock.unlock();
  if (wake) work.notify_one();
  return Outcome{true, kErrorSuccess};
}

LineWriter::Outcome LineWriter::WriteNow(std::string line) {
  std::lock_guard<std::mutex> oneAtATime(writeNowMutex);
  std::unique_lock<std::mutex> lock(mutex);
  if (failed) return kFailed;
  Enqueue(line);
  const std::uint64_t lineEnd = queuedFrom + queue.size();
  writeNowWaiting = true;
  turn.wait(lock, [&] { return failed || !writing; });
  writeNowWaiting = false;
  if (failed) return kFailed;
  // The lines queued before this one go with it; the ones queued since stay for the writer
  // thread.
  const std::size_t count = static_cast<std::size_t>(lineEnd - queuedFrom);
  std::string batch;
  if (count == queue.size()) {
    batch.swap(queue);
  } else {
    batch.assign(queue, 0, count);
    queue.erase(0, count);
  }
  queuedFrom += count;
  // An empty line with nothing before it writes nothing; lines queued while it waited for its
  // turn still wake the writer thread below.
  platform::TransferResult written{true, kErrorSuccess, 0};
  if (!batch.empty()) {
    writing = true;
    // The writer thread wakes the threads waiting for room, after this write: waking them is
    // costly, and this thread's caller waits for its reply to leave.
    roomOwed = roomOwed || roomWaiters > 0;
    lock.unlock();
    written = writeAll(batch.data(), batch.size());
    lock.lock();
    writing = false;
    // The queue takes the batch's memory back while it is empty: held replies then grow nothing.
    if (queue.empty()) {
      Recycle(batch);
      queue.swap(batch);
    }
  }
  const bool more = !queue.empty() || roomOwed;
  lock.unlock();
  if (more) work.notify_one();
  stateChanged.notify_all();
  return Outcome{written.ok, written.error};
}

void LineWriter::RunWriterThread() {
  std::string batch;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    work.wait(lock, [&] {
      return failed || ((!queue.empty() || roomOwed) && !writing && !writeNowWaiting);
    });
    if (failed) break;
    if (onlyHeld && !queue.empty() && !WaitForHeldLinesToBeTaken(lock)) continue;
    if (failed) break;
    onlyHeld = false;
    roomOwed = false;
    const bool wakeRoom = roomWaiters > 0;
    if (!queue.empty()) {
      batch.swap(queue);
      queuedFrom += batch.size();
      writing = true;
      lock.unlock();
      // A failed write loses its lines, as a failed write of one line did; the next batch is
      // tried all the same: whether the pipe is gone is for the reader to find.
      writeAll(batch.data(), batch.size());
      Recycle(batch);
      lock.lock();
      writing = false;
      if (writeNowWaiting) turn.notify_one();
      stateChanged.notify_all();
    }
    // Only now, after the write and once a waiting reply has its turn, are the threads waiting
    // for room woken: waking many threads is the costliest step of a flood, and a reply must
    // not wait for it.
    if (wakeRoom) {
      lock.unlock();
      room.notify_all();
      lock.lock();
    }
  }
  threadEnded = true;
  stateChanged.notify_all();
}

bool LineWriter::WaitForHeldLinesToBeTaken(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t taken = queuedFrom;
  work.wait_for(lock, kHeldLineDelay, [&] { return failed || queuedFrom != taken || !onlyHeld; });
  // Taken by a WriteNow (what is held since gets a wait of its own), or a WriteNow is on it now.
  return !(queuedFrom != taken || writing || writeNowWaiting);
}

void LineWriter::Enqueue(std::string& line) {
  // Into an empty queue the line moves instead of being copied: a reply alone, a huge line.
  if (queue.empty()) {
    queue.swap(line);
  } else {
    queue += line;
  }
}

void LineWriter::Recycle(std::string& batch) const {
  // What a caller holds before it writes now (kMostHeldBytes and one more line) fits in it.
  if (batch.capacity() > std::max<std::size_t>(4 * queueBound, 2 * kMostHeldBytes)) {
    std::string().swap(batch);
  } else {
    batch.clear();
  }
}

void LineWriter::Fail() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    failed = true;
    std::string().swap(queue);
  }
  work.notify_all();
  room.notify_all();
  turn.notify_all();
  // A Stop waiting for the write in flight goes on to interrupt it.
  stateChanged.notify_all();
}

bool LineWriter::FailAfterWriteInFlight(std::chrono::milliseconds bound) {
  Fail();
  std::unique_lock<std::mutex> lock(mutex);
  return stateChanged.wait_for(lock, bound, [&] { return !writing; });
}

void LineWriter::Stop(const std::function<void()>& interruptWrite) {
  {
    std::unique_lock<std::mutex> lock(mutex);
    stateChanged.wait(lock, [&] { return failed || (queue.empty() && !writing); });
  }
  Fail();
  std::unique_lock<std::mutex> lock(mutex);
  while (!threadEnded) {
    if (writing) {
      lock.unlock();
      interruptWrite();
      lock.lock();
    }
    stateChanged.wait_for(lock, kInterruptInterval, [&] { return threadEnded; });
  }
  lock.unlock();
  writerThread.join();
}

}  // namespace electron_morvane
