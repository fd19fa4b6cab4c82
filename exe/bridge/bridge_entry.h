// What both entries do once they have read their inputs: run the bridge, or, for a person who
// runs it by hand, print its version or say on standard error why it cannot serve. The pipe
// itself never carries these texts.
#pragma once

#include <cstddef>
#include <string>

#include "transport/system_error.h"

namespace electron_morvane {

struct EntryInputs {
  // The first argument was --version.
  bool versionAsked = false;
  std::string pipePath;    // MORVANE_PIPE; unset reads as the empty text
  std::string pipeSecret;  // from standard input, or else MORVANE_PIPE_SECRET
};

// The variables the entries read. With kSecretOnStandardInput set to "1" the host hands the
// secret over as the first line of standard input, which the entry reads before anything else,
// and kPipeSecret is not taken. kPipeSecret is wiped and removed either way.
constexpr char kPipeVariable[] = "MORVANE_PIPE";
constexpr char kPipeSecretVariable[] = "MORVANE_PIPE_SECRET";
constexpr char kSecretOnStandardInputVariable[] = "MORVANE_PIPE_SECRET_ON_STDIN";
// The longest secret taken from standard input; the host's is 64 bytes.
constexpr std::size_t kLongestSecret = 64 * 1024;

// Whether the command line asks for the version: its first argument is --version.
bool AsksForVersion(int argc, const char* const* argv);

// "morvane-bridge <version>": the build's version.
std::string VersionLine();

// The line a bridge that never reached its host writes on standard error: what it is, what went
// wrong, and who starts it.
std::string UnreachedHostLine(const std::string& pipePath, SystemError error);

// --version prints the version on standard output and returns 0. Otherwise runs the bridge and
// returns its exit code; a bridge that never reached its host first says why on standard error.
SystemError RunEntry(const EntryInputs& inputs);

}  // namespace electron_morvane
