// Reading lines the plain way: take whatever the socket has (up to 64 KiB) into a buffer, hand out
// the lines in it and keep the rest for the next call. The reference for how the bridge reads.
#pragma once

#include <string>
#include <vector>

namespace electron_morvane::bench {

class BufferedLineReader {
 public:
  explicit BufferedLineReader(int fd);

  // Replaces `line` with the next line, line feed included; false when the pipe closed or failed.
  bool ReadLine(std::string& line);

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // the bytes read but not handed out are [start_, end_)
  std::size_t end_ = 0;
};

}  // namespace electron_morvane::bench
