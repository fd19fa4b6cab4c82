/*
 * Serves requests until the pipe fails. Each turn peeks, waits idly when nothing is there, reads
 * one line and passes its answer (or none) to AnswerHold, which holds or writes it. It returns the
 * error of the first failed peek or read.
 */
#include "transport/main_loop.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

namespace electron_morvane {
namespace {

// After an empty line.
constexpr std::chrono::milliseconds kIdleWait{10};
// The reused line buffer is released before the next read once a long line has grown it past this.
constexpr std::size_t kLargestKeptLine = 16 * 1024 * 1024;

// The answers' way to the pipe.
class PipeAnswers final : public AnswerHold::Pipe {
 public:
  explicit PipeAnswers(PipeClient& pipe) : pipe(pipe) {}
  bool HasBufferedLine() override { return pipe.HasBufferedLine(); }
  void Hold(std::string text) override { pipe.HoldLine(std::move(text)); }
  void WriteNow(std::string text) override { pipe.WriteLineNow(std::move(text)); }
  void WriteHeld() override { pipe.WriteHeldLines(); }

 private:
  PipeClient& pipe;
};

}  // namespace

SystemError RunMainLoop(PipeClient& pipe, const LineHandler& handleLine,
                        const DroppedLineHandler& handleDroppedLine,
                        std::chrono::milliseconds idleBound) {
  // One buffer for every line, so steady traffic allocates nothing; a rare huge line does not
  // keep its memory.
  std::string line;
  PipeAnswers answerPipe(pipe);
  AnswerHold answers(answerPipe);
  for (;;) {
    if (line.capacity() > kLargestKeptLine) std::string().swap(line);
    bool ok = false;
    SystemError error = kErrorSuccess;
    // Bytes already in the line reader count too, so lines read ahead are served without waiting
    // on the pipe.
    const std::uint32_t waiting = pipe.Peek(ok, error);
    if (!ok) return error;
    if (waiting == 0) {
      pipe.IdleWait(idleBound);
      continue;
    }
    const LineRead read = pipe.ReadLine(line);
    if (read.status == LineStatus::kFailed) return read.error;
    if (read.status == LineStatus::kDroppedForMemory) {
      answers.Send(handleDroppedLine());
      continue;
    }
    // A bare line feed gets no answer, yet still flushes held answers when nothing more is read.
    if (line == "\n") {
      answers.Send(std::nullopt);
      std::this_thread::sleep_for(kIdleWait);
      continue;
    }
    answers.Send(handleLine(line));
  }
}

}  // namespace electron_morvane
