// What both entries do once they have read their inputs: run the bridge, or, for a person who
// runs it by hand, print its version or say on standard error why it cannot serve. The pipe
// itself never carries these texts.
#pragma once

#include <string>

#include "transport/system_error.h"

namespace electron_morvane {

struct EntryInputs {
  // The first argument was --version.
  bool versionAsked = false;
  std::string pipePath;    // MORVANE_PIPE; unset reads as the empty text
  std::string pipeSecret;  // MORVANE_PIPE_SECRET
};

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
