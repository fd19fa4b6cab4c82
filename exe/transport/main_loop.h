#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "transport/answer_hold.h"
#include "transport/pipe_client.h"
#include "transport/system_error.h"

namespace electron_morvane {

// The longest one idle wait of the main loop lasts before the pipe is looked at again.
constexpr std::chrono::milliseconds kIdleBound{1000};

// Takes one whole received line, its line feed included, and returns its answer.
using LineHandler = std::function<ReplyLine(const std::string& line)>;
// Told that a line too long to hold in memory was dropped; returns its answer.
using DroppedLineHandler = std::function<ReplyLine()>;

// Reads lines and hands them over, one at a time, until a read fails; returns the system error
// code of that failure. It writes each answer itself (PipeClient::WriteLineNow) before it waits
// for the pipe again; while the next line is already read, it holds the answer instead
// (PipeClient::HoldLine), so that the answers to pipelined requests leave many to a write. A
// failed write of an answer does not end it: the next read tells whether the pipe is gone.
//
// While nothing is waiting it waits on the pipe (PipeClient::IdleWait) up to `idleBound` at a
// time: it wakes when bytes arrive, so a request after a long silence is read at once.
SystemError RunMainLoop(PipeClient& pipe, const LineHandler& handleLine,
                        const DroppedLineHandler& handleDroppedLine,
                        std::chrono::milliseconds idleBound = kIdleBound);

}  // namespace electron_morvane
