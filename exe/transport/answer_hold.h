// The main loop's answers: each written at once, or held while the next line is already read, so
// that the answers to pipelined requests leave many to a write (line_writer.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace electron_morvane {

// The line that answers a received line, without its line feed; none when it needs no answer.
using ReplyLine = std::optional<std::string>;

class AnswerHold {
 public:
  // Where the answers go: the pipe's (PipeClient), or a test's.
  class Pipe {
   public:
    virtual ~Pipe() = default;
    // A whole line has been read and not yet handed out.
    virtual bool HasBufferedLine() = 0;
    // The next WriteNow or WriteHeld takes it along.
    virtual void Hold(std::string text) = 0;
    virtual void WriteNow(std::string text) = 0;
    // Writes what is held, without a line of its own.
    virtual void WriteHeld() = 0;
  };

  explicit AnswerHold(Pipe& pipe) : pipe(pipe) {}

  // The answer to the line just handled, none when it needs none. Held while another line is
  // already read, unless kMostHeldBytes (LineWriter) are held; else written with what is held.
  // A line that needs no answer writes what is held when nothing more is read: no answer waits
  // for a line that has not come.
  void Send(ReplyLine reply);

 private:
  Pipe& pipe;
  std::size_t held = 0;
};

}  // namespace electron_morvane
