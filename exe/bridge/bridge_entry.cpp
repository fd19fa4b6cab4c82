/*
 * Turns the entry's inputs into one of two outcomes: a version line on standard output, or a run
 * of the bridge. When the bridge never reached its host, a one-line reason goes to standard error.
 * VersionLine and UnreachedHostLine only build text, and RunEntry alone decides which one is
 * written.
 */
#include "bridge/bridge_entry.h"

#include <chrono>
#include <cstring>

#include "bridge/bridge_process.h"
#include "bridge/bridge_version.h"
#include "bridge/standard_streams.h"
#include "transport/pipe_client.h"

namespace electron_morvane {
namespace {

constexpr char kProgram[] = "morvane-bridge";
constexpr char kWhoStartsIt[] =
    "the bridge is started by its host (the @morvane/bridge-host package), not by hand";

constexpr char kGaveUpOnBusyPipe[] =
    "the pipe stayed busy: no instance came free within the bridge's connect limit of 10 s, so it "
    "gave up";
// If the pipe client's connect limit changes, the build stops until the "10 s" in the busy-pipe
// words is changed to match.
static_assert(PipeClient::kDefaultConnectLimit == std::chrono::seconds(10),
              "the busy pipe's words name the connect limit");

// The words for the codes a pipe that cannot be opened gives most often.
const char* SystemErrorWords(SystemError error) {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
      return "no such pipe";
    case kErrorAccessDenied:
      return "access denied";
    case kErrorFilenameExcedRange:
      return "the name is too long";
    case kErrorPipeBusy:
      return kGaveUpOnBusyPipe;
    // Any other code gets no words, so the line shows only the number in "(system error N)".
    default:
      return nullptr;
  }
}

}  // namespace

bool AsksForVersion(int argc, const char* const* argv) {
  // argc is checked before argv[1] is read. Only the first argument counts: "x --version" runs the
  // bridge.
  return argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "--version") == 0;
}

std::string VersionLine() { return std::string(kProgram) + " " + BridgeVersion(); }

std::string UnreachedHostLine(const std::string& pipePath, SystemError error) {
  std::string line = std::string(kProgram) + ": ";
  // An unset MORVANE_PIPE arrives here as the empty text, and then no error code is shown at all.
  if (pipePath.empty()) {
    line += "MORVANE_PIPE is not set, so there is no pipe to serve; ";
  } else {
    line += "cannot open the pipe \"" + pipePath + "\" named by MORVANE_PIPE (system error " +
            std::to_string(error);
    if (const char* words = SystemErrorWords(error)) line += std::string(": ") + words;
    line += "); ";
  }
  return line + kWhoStartsIt;
}

SystemError RunEntry(const EntryInputs& inputs) {
  if (inputs.versionAsked) {
    WriteStandardOutput(VersionLine());
    return kErrorSuccess;
  }
  const BridgeEnd end = RunBridge(inputs.pipePath, inputs.pipeSecret);
  // Only a failed connect is reported here. A bridge that reached its host and later failed ends
  // with the code alone.
  if (!end.reachedHost) WriteStandardError(UnreachedHostLine(inputs.pipePath, end.code));
  return end.code;
}

}  // namespace electron_morvane
