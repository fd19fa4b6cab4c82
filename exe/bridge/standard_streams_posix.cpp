#include <unistd.h>

#include <cerrno>
#include <string>

#include "bridge/standard_streams.h"

namespace electron_morvane {
namespace {

void WriteLineTo(int fd, std::string_view line) {
  std::string text(line);
  text += '\n';
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full stream: the line is not worth more
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

// One byte at a time, so that nothing after the line is taken from a stream the parent may share.
std::string ReadStandardInputLine(std::size_t limit) {
  std::string line;
  while (line.size() < limit) {
    char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == '\n') break;
    line.push_back(byte);
  }
  return line;
}

void WriteStandardOutput(std::string_view line) { WriteLineTo(STDOUT_FILENO, line); }
void WriteStandardError(std::string_view line) { WriteLineTo(STDERR_FILENO, line); }

}  // namespace electron_morvane
