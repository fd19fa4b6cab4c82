/*
 * Hands out socket data one line at a time: ReadLine first looks for a line feed among the bytes
 * kept from the last recv, and only when none is there appends those bytes to `line` and refills
 * the whole buffer with one recv.
 */
#include "buffered_line_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace electron_morvane::bench {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

BufferedLineReader::BufferedLineReader(int fd) : fd_(fd), buffer_(kBufferBytes) {}

bool BufferedLineReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    const char* start = buffer_.data() + start_;
    // The search covers only the unread bytes [start_, end_), so a line feed already handed out is
    // never found again.
    const void* feed = std::memchr(start, '\n', end_ - start_);
    if (feed != nullptr) {
      const char* after = static_cast<const char*>(feed) + 1;
      line.append(start, after);
      start_ = static_cast<std::size_t>(after - buffer_.data());
      return true;
    }
    line.append(start, end_ - start_);
    start_ = end_ = 0;
    ssize_t got;
    do {
      got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    } while (got < 0 && errno == EINTR);
    // A partial line already appended stays in `line` when false is returned.
    if (got <= 0) return false;
    end_ = static_cast<std::size_t>(got);
  }
}

}  // namespace electron_morvane::bench
