#include "transport/main_loop.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

namespace electron_morvane {
namespace {

// After an empty line; and the longest the idle wait lasts before the pipe is looked at again
// (it wakes as soon as bytes arrive where the system can wait on the pipe).
constexpr std::chrono::milliseconds kIdleWait{10};
constexpr std::chrono::milliseconds kIdleBound{1000};
constexpr std::size_t kLargestKeptLine = 16 * 1024 * 1024;

// Writes each answer, or holds it while the next request is already read: the answer to the last
// of them takes the held ones along (line_writer.h), and so does a line with no answer after them.
class Answers {
 public:
  explicit Answers(PipeClient& pipe) : pipe(pipe) {}

  // The answer to the line just handled; none when it needs none.
  void Send(ReplyLine reply) {
    const bool moreRead = pipe.HasBufferedLine();
    if (reply) {
      held += reply->size();
      if (moreRead && held < LineWriter::kMostHeldBytes) {
        pipe.HoldLine(std::move(*reply));
        return;
      }
      held = 0;
      pipe.WriteLineNow(std::move(*reply));
    } else if (held > 0 && !moreRead) {
      held = 0;
      pipe.WriteHeldLines();
    }
  }

 private:
  PipeClient& pipe;
  std::size_t held = 0;
};

}  // namespace

SystemError RunMainLoop(PipeClient& pipe, const LineHandler& handleLine,
                        const DroppedLineHandler& handleDroppedLine) {
  // One buffer for every line, so steady traffic allocates nothing; a rare huge line does not
  // keep its memory.
  std::string line;
  Answers answers(pipe);
  for (;;) {
    if (line.capacity() > kLargestKeptLine) std::string().swap(line);
    bool ok = false;
    SystemError error = kErrorSuccess;
    const std::uint32_t waiting = pipe.Peek(ok, error);
    if (!ok) return error;
    if (waiting == 0) {
      pipe.IdleWait(kIdleBound);
      continue;
    }
    const LineRead read = pipe.ReadLine(line);
    if (read.status == LineStatus::kFailed) return read.error;
    if (read.status == LineStatus::kDroppedForMemory) {
      answers.Send(handleDroppedLine());
      continue;
    }
    if (line.empty() || line == "\n") {
      answers.Send(std::nullopt);
      std::this_thread::sleep_for(kIdleWait);
      continue;
    }
    answers.Send(handleLine(line));
  }
}

}  // namespace electron_morvane
