#pragma once

#include <functional>
#include <optional>
#include <string>

#include "transport/pipe_client.h"
#include "transport/system_error.h"

namespace electron_morvane {

// The line that answers a received line, without its line feed; none when it needs no answer.
using ReplyLine = std::optional<std::string>;
// Takes one whole received line, its line feed included, and returns its answer.
using LineHandler = std::function<ReplyLine(const std::string& line)>;
// Told that a line too long to hold in memory was dropped; returns its answer.
using DroppedLineHandler = std::function<ReplyLine()>;

// Reads lines and hands them over, one at a time, writing each one's answer itself (with
// PipeClient::WriteLineNow) before it reads the next, until a read fails; returns the system
// error code of that failure. A failed write of an answer does not end it: the next read tells
// whether the pipe is gone.
SystemError RunMainLoop(PipeClient& pipe, const LineHandler& handleLine,
                        const DroppedLineHandler& handleDroppedLine);

}  // namespace electron_morvane
