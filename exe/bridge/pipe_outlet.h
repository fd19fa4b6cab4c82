// The library's threads' way to the host: every line they send (job events, reverse requests,
// log lines) is queued for the pipe's writer thread. Handed to the operations and services when
// the method table is registered.
#pragma once

#include <string>
#include <utility>

#include "protocol/message_outlet.h"
#include "transport/pipe_client.h"

namespace electron_morvane {

class PipeOutlet final : public MessageOutlet {
 public:
  explicit PipeOutlet(PipeClient& pipe) : pipe(pipe) {}

  // The outcome is not the sender's to act on: a line that cannot be queued is lost, and the main
  // loop's next read tells whether the pipe is gone.
  void SendLine(std::string serialized) const override { pipe.QueueLine(std::move(serialized)); }

 private:
  PipeClient& pipe;
};

}  // namespace electron_morvane
