#include "transport/pipe_client.h"

#include <chrono>
#include <memory>
#include <utility>

#include "transport/transfer_all.h"

namespace electron_morvane {
namespace {

// The line reader's view of the open pipe.
class PipeSource final : public ByteSource {
 public:
  explicit PipeSource(platform::PipeHandle handle) : handle_(handle) {}
  platform::StepResult Read(char* buffer, std::size_t size) override {
    return platform::ReadInto(handle_, buffer, size);
  }

 private:
  platform::PipeHandle handle_;
};

// A write failed because the host's end is gone (on Windows: closed, being closed, or
// disconnected).
bool HostEndGone(const platform::TransferResult& written) {
  return !written.ok && (written.error == kErrorBrokenPipe || written.error == kErrorNoData ||
                         written.error == kErrorPipeNotConnected);
}

}  // namespace

PipeClient& PipeClient::GetInstance() {
  static PipeClient client;
  return client;
}

PipeClient::PipeClient(const UserLookup& users) : users(users) {}

PipeClient::~PipeClient() { Close(); }

void PipeClient::SetPipeName(std::string path) { pipeName = std::move(path); }

void PipeClient::SetConnectLimit(std::chrono::milliseconds limit) { connectLimit = limit; }

SystemError PipeClient::OpenWhenFree() {
  const auto deadline = std::chrono::steady_clock::now() + connectLimit;
  for (;;) {
    const SystemError opened = platform::OpenPipe(pipeName, handle);
    if (opened != kErrorPipeBusy) return opened;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return opened;
    platform::WaitForFreeInstance(pipeName, left);
  }
}

SystemError PipeClient::Connect() {
  Close();
  lineReader.Forget();
  const SystemError opened = OpenWhenFree();
  // A refused server gets no handle to write to, not even from Close's flush.
  const SystemError trust =
      opened == kErrorSuccess ? CheckServerIsOwnUser(handle, users) : kErrorSuccess;
  if (trust != kErrorSuccess) {
    platform::ClosePipe(handle);
    handle = platform::kNoPipe;
    return trust;
  }
  if (handle != platform::kNoPipe) {
    const platform::PipeHandle pipe = handle;
    hostStoppedReading = false;
    lineWriter = std::make_unique<LineWriter>(
        [this, pipe](const char* data, std::size_t size) { return WriteBatch(pipe, data, size); });
  }
  return opened;
}

platform::TransferResult PipeClient::WriteBatch(platform::PipeHandle pipe, const char* data,
                                                std::size_t size) {
  platform::HalfClosedHostWait wait(kWriteInFlightBound);
  // One write normally takes everything; a signal or a full socket on POSIX, or more than 4 GiB
  // on Windows, may leave a rest, which must follow or the host would see a broken line.
  const platform::TransferResult written = platform::TransferAll(size, [&](std::size_t done) {
    return platform::WriteFrom(pipe, data + done, size - done, wait);
  });
  // The host closed its end, or half-closed and took nothing for the bound: it reads no more.
  // Nothing else is written (the main loop's reply, lines queued behind, callbacks waiting for
  // room), and the reads end, so the main loop goes on to the exit instead of serving lines
  // whose answers cannot leave.
  if (wait.gaveUp || HostEndGone(written)) {
    hostStoppedReading = true;
    Shutdown();
  }
  return written;
}

std::uint32_t PipeClient::Peek(bool& ok, SystemError& error) {
  std::lock_guard<std::mutex> lock(readMutex);
  if (hostStoppedReading) {
    ok = false;
    error = kErrorBrokenPipe;
    return 0;
  }
  if (lineReader.Buffered() > 0 && handle != platform::kNoPipe) {
    ok = true;
    error = kErrorSuccess;
    return static_cast<std::uint32_t>(lineReader.Buffered());
  }
  const platform::StepResult waiting = platform::BytesWaiting(handle);
  ok = waiting.ok;
  error = waiting.error;
  return waiting.ok ? static_cast<std::uint32_t>(waiting.moved) : 0;
}

bool PipeClient::HasBufferedLine() {
  std::lock_guard<std::mutex> lock(readMutex);
  return lineReader.HasBufferedLine();
}

LineRead PipeClient::ReadLine(std::string& line) {
  line.clear();
  std::lock_guard<std::mutex> lock(readMutex);
  if (handle == platform::kNoPipe) return LineRead{LineStatus::kFailed, kErrorInvalidHandle};
  if (hostStoppedReading) return LineRead{LineStatus::kFailed, kErrorBrokenPipe};
  PipeSource source(handle);
  LineRead read = lineReader.ReadLine(source, line);
  // A read ended by the shutdown that followed a write's finding (on Windows a cancelled read)
  // tells what ended the pipe.
  if (read.status == LineStatus::kFailed && hostStoppedReading) read.error = kErrorBrokenPipe;
  return read;
}

SystemError PipeClient::PassToWriter(LineWriter::Outcome (LineWriter::*pass)(std::string),
                                     std::string bytes) {
  if (!lineWriter) return kErrorInvalidHandle;
  const LineWriter::Outcome outcome = ((*lineWriter).*pass)(std::move(bytes));
  return outcome.ok ? kErrorSuccess : outcome.error;
}

SystemError PipeClient::QueueLine(std::string text) {
  text.push_back('\n');
  return PassToWriter(&LineWriter::Queue, std::move(text));
}

SystemError PipeClient::WriteLineNow(std::string text) {
  text.push_back('\n');
  return PassToWriter(&LineWriter::WriteNow, std::move(text));
}

SystemError PipeClient::HoldLine(std::string text) {
  text.push_back('\n');
  return PassToWriter(&LineWriter::Hold, std::move(text));
}

SystemError PipeClient::WriteHeldLines() { return PassToWriter(&LineWriter::WriteNow, {}); }

void PipeClient::Shutdown() {
  if (lineWriter) lineWriter->Fail();
  platform::ShutdownPipe(handle);
}

void PipeClient::ShutdownAfterWriteInFlight(std::chrono::milliseconds bound) {
  if (lineWriter) lineWriter->FailAfterWriteInFlight(bound);
  Shutdown();
}

void PipeClient::Close() {
  if (lineWriter) {
    lineWriter->Stop([this] { platform::ShutdownPipe(handle); });
    lineWriter.reset();
  }
  if (handle == platform::kNoPipe) return;
  platform::ClosePipe(handle);
  handle = platform::kNoPipe;
}

void PipeClient::IdleWait(std::chrono::milliseconds bound) const {
  platform::WaitReadable(handle, bound);
}

}  // namespace electron_morvane
