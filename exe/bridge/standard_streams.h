// Lines for a person at the bridge's standard streams. Written straight to the stream, with no
// buffer in between, since the process ends without flushing any (process_end.h).
#pragma once

#include <string_view>

namespace electron_morvane {

// Each writes `line` and a line feed where the parent gave the stream; nowhere when it gave none.
void WriteStandardOutput(std::string_view line);
void WriteStandardError(std::string_view line);

}  // namespace electron_morvane
