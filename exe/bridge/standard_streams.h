// Lines for a person at the bridge's standard streams. Written straight to the stream, with no
// buffer in between, since the process ends without flushing any (process_end.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace electron_morvane {

// Each writes `line` and a line feed where the parent gave the stream; nowhere when it gave none.
void WriteStandardOutput(std::string_view line);
void WriteStandardError(std::string_view line);

// One line from standard input, without its line feed: the bytes up to the first line feed, the
// end of the stream, a failure or `limit` bytes, whichever comes first. Reads no byte beyond the
// line feed; the empty text where the parent gave no stream.
std::string ReadStandardInputLine(std::size_t limit);

}  // namespace electron_morvane
