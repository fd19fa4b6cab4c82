#include "bridge/bridge_process.h"

#include <string>

#include "bridge/allocator_tuning.h"
#include "bridge/bridge_version.h"
#include "bridge/method_table.h"
#include "bridge/pipe_outlet.h"
#include "protocol/message_router.h"
#include "protocol/message_lines.h"
#include "sdk/callback_gate.h"
#include "sdk/sdk_wrapper.h"
#include "transport/main_loop.h"
#include "transport/pipe_client.h"

namespace electron_morvane {

BridgeEnd RunBridge(const std::string& pipePath, const std::string& pipeSecret) {
  PipeClient& pipe = PipeClient::GetInstance();
  pipe.SetPipeName(pipePath);
  const SystemError connectError = pipe.Connect();
  if (connectError != kErrorSuccess) return {connectError, false};
  // The host lets in only the connection that shows its secret first, so nothing may go before
  // it: no library thread exists yet.
  if (!pipeSecret.empty()) {
    const SystemError helloError = pipe.WriteLineNow(HelloLine(pipeSecret, BridgeVersion()));
    if (helloError != kErrorSuccess) return {helloError, true};
  }

  TuneAllocatorForLargeLines();
  // The process's one binding to the library, made here, after the pipe. Neither is torn down:
  // the process ends at once after its exit steps (process_end.h).
  SdkWrapper::GetInstance();
  const PipeOutlet libraryLines(pipe);
  MessageRouter router;
  RegisterMethodTable(router, libraryLines);
  const SystemError exitCode = RunMainLoop(
      pipe, [&router](const std::string& line) { return router.Dispatch(line); },
      [] { return MessageRouter::DroppedLineReply(); });
  // A host that half-closed may still be reading a long line: the write in flight may end, within
  // a bound, and the lines not yet written are dropped whole.
  // The library's threads may still call back while the process ends: from here on they are
  // turned away before they reach the outlet and the router, which end with this function. A
  // callback inside may be waiting for room in the line queue while the writer thread's write
  // is held up by a host that stopped reading; shutting the pipe down fails that write and the
  // queue, so the drain cannot wait forever. The pipe's handle is left to the process's end
  // (process_end.h): stopping the line writer and closing the handle here was seen to hang
  // under Wine while library threads were still ending.
  pipe.ShutdownAfterWriteInFlight(kWriteInFlightBound);
  CallbackGate::Process().CloseAndDrain([&pipe] { pipe.Shutdown(); });
  return {exitCode, true};
}

}  // namespace electron_morvane
