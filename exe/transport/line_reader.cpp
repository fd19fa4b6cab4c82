#include "transport/line_reader.h"

#include <algorithm>
#include <new>

namespace electron_morvane {

LineReader::LineReader() : buffer(kBufferSize) {}

LineRead LineReader::ReadLine(ByteSource& source, std::string& line) {
  line.clear();
  try {
    for (;;) {
      const char* first = buffer.data() + start;
      const char* last = buffer.data() + end;
      const char* feed = std::find(first, last, '\n');
      if (feed != last) {
        line.append(first, feed + 1);
        start += static_cast<std::size_t>(feed + 1 - first);
        return LineRead{LineStatus::kLine, kErrorSuccess};
      }
      line.append(first, last);
      SystemError error = kErrorSuccess;
      if (!Refill(source, error)) {
        line.clear();
        return LineRead{LineStatus::kFailed, error};
      }
    }
  } catch (const std::bad_alloc&) {
    // The line could not grow; what it held is given back, and what is still in the buffer (the
    // append that failed changed nothing) is skipped with the rest of the line.
    std::string().swap(line);
    return SkipThroughLineFeed(source);
  }
}

bool LineReader::HasBufferedLine() const {
  return std::find(buffer.data() + start, buffer.data() + end, '\n') != buffer.data() + end;
}

bool LineReader::Refill(ByteSource& source, SystemError& error) {
  start = end = 0;
  const platform::StepResult read = source.Read(buffer.data(), buffer.size());
  // A read that succeeds yet moves nothing would be repeated for ever: it fails as the pipe's
  // end does.
  if (!read.ok || read.moved == 0) {
    error = read.ok ? kErrorBrokenPipe : read.error;
    return false;
  }
  end = std::min(read.moved, buffer.size());
  return true;
}

LineRead LineReader::SkipThroughLineFeed(ByteSource& source) {
  for (;;) {
    const char* first = buffer.data() + start;
    const char* last = buffer.data() + end;
    const char* feed = std::find(first, last, '\n');
    if (feed != last) {
      start += static_cast<std::size_t>(feed + 1 - first);
      return LineRead{LineStatus::kDroppedForMemory, kErrorNotEnoughMemory};
    }
    SystemError error = kErrorSuccess;
    if (!Refill(source, error)) return LineRead{LineStatus::kFailed, error};
  }
}

}  // namespace electron_morvane
