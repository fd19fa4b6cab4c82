// Where the process is wired: the pipe, the router with its method table, the library's outlet,
// the main loop, and the exit sequence.
//
// Thread model. Three kinds of thread, and what each may call:
// - The main thread runs the main loop (transport/main_loop.h): it alone reads the pipe, hands
//   each line to MessageRouter::Dispatch, which calls the request and event handlers (and
//   through them SdkWrapper and the library), and writes the line Dispatch returns itself with
//   PipeClient::WriteLineNow before it waits for the next line. A reply waits only for the write
//   in flight and the lines queued before it, never for other threads' turns. While the next
//   line is already read, the reply is held (PipeClient::HoldLine) and leaves with the next one,
//   or by the writer thread within a millisecond should the next one be slow to come.
// - The pipe's writer thread (transport/line_writer.h) writes the lines the library's threads
//   queued, several to a write, and held replies that waited too long. It calls nothing but the
//   pipe's write.
// - The library's threads call back into the bridge through the callback gate (sdk/
//   callback_gate.h); job events, reverse requests and log lines go out through the PipeOutlet
//   handed to the operations and services, which queues them (PipeClient::QueueLine, waiting
//   only while the queue is full). The library may also call back on the main thread inside a
//   library call; its lines are queued the same way and so precede that call's reply.
// At the exit: the main loop ends when a read fails; lines not yet written are dropped and the
// write in flight is given up to kWriteInFlightBound (transport/pipe_client.h) to end, so a host
// that half-closed and still reads gets no line cut; then the pipe is shut down, which fails that
// write if still in flight and every later one and releases the threads waiting for room in the
// queue; the gate is closed and waited on until no callback is inside the bridge; then the
// process ends (process_end.h), without waiting for the writer thread or the library's threads.
// A host that half-closes and stops reading while the main thread waits on a write (its answer,
// or a library call whose callbacks wait for room in the queue) never lets the main loop read
// the pipe's end: there the write itself gives up after kWriteInFlightBound without room, shuts
// the pipe down and fails the reads, and the exit follows.
#pragma once

#include <string>

#include "transport/system_error.h"

namespace electron_morvane {

struct BridgeEnd {
  // The system error code that ended the bridge, which is the process exit code.
  SystemError code;
  // False when the pipe could not be opened: the bridge never reached its host.
  bool reachedHost;
};

// Connects to the host's pipe and serves it until the pipe fails. A non-empty secret is presented
// in a hello line, the first line the bridge writes; an empty one leaves the wire as it was
// without one.
BridgeEnd RunBridge(const std::string& pipePath, const std::string& pipeSecret);

}  // namespace electron_morvane
