// Reading the pipe one line at a time, written once for both platforms over the one primitive a
// platform gives for it (ByteSource). Each read takes what the pipe has, up to a buffer's worth,
// and the bytes beyond the line stay in the buffer for the next lines. Nothing else reads the
// pipe, and it is never handed on (it is not inherited by programs the library starts), so bytes
// taken out ahead of their turn are never missed by anyone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "transport/pipe_platform.h"
#include "transport/system_error.h"

namespace electron_morvane {

// What a line reader needs of a pipe.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Takes up to size bytes out of the pipe, blocking until at least one is there.
  virtual platform::StepResult Read(char* buffer, std::size_t size) = 0;
};

enum class LineStatus {
  kLine,              // a whole line, its line feed included
  kDroppedForMemory,  // a line too long to hold in memory, skipped through its line feed
  kFailed,            // the pipe failed; what had arrived of the line is dropped
};

struct LineRead {
  LineStatus status = LineStatus::kFailed;
  SystemError error = kErrorSuccess;  // why it failed, or not enough memory for a dropped line
};

class LineReader {
 public:
  // One read takes at most this much: many pipelined requests at once, and a fixed buffer that
  // is allocated once and never grows (a long line grows only the line it is read into).
  static constexpr std::size_t kBufferSize = 64 * 1024;

  LineReader();

  // Reads the next line into `line` (cleared first), waiting until its line feed arrives. A
  // line already in the buffer is handed out without reading the pipe.
  LineRead ReadLine(ByteSource& source, std::string& line);

  // Bytes read from the pipe and not yet handed out; more may be waiting in the pipe.
  std::size_t Buffered() const { return end - start; }
  // A whole line is in the buffer: the next ReadLine returns without reading the pipe.
  bool HasBufferedLine() const;

  // For a new connection: nothing read before it belongs to it.
  void Forget() { start = end = 0; }

 private:
  // Reads more into the empty buffer; false when the read fails or moves nothing.
  bool Refill(ByteSource& source, SystemError& error);
  LineRead SkipThroughLineFeed(ByteSource& source);

  std::vector<char> buffer;
  // The bytes read but not handed out: buffer[start, end).
  std::size_t start = 0;
  std::size_t end = 0;
};

}  // namespace electron_morvane
