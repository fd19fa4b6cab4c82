// The bridge's entry on POSIX. Its inputs are its first argument (--version), MORVANE_PIPE and
// the secret: the first line of standard input when MORVANE_PIPE_SECRET_ON_STDIN is 1, else
// MORVANE_PIPE_SECRET; unset reads as the empty text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/bridge_entry.h"
#include "bridge/process_end.h"
#include "bridge/standard_streams.h"

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Takes a variable out of the environment: unsetenv only drops the pointer, and the text stays
// in the block the process started with, which /proc/<pid>/environ shows for its whole life. It
// is overwritten there first.
std::string TakeVariable(const char* name) {
  char* value = std::getenv(name);
  if (value == nullptr) return "";
  std::string taken(value);
  std::memset(value, 0, taken.size());
  ::unsetenv(name);
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace electron_morvane;
  // Before anything else reads standard input.
  const bool secretOnStandardInput = Variable(kSecretOnStandardInputVariable) == "1";
  std::string secret = secretOnStandardInput ? ReadStandardInputLine(kLongestSecret) : "";
  // Before the library is first called: programs it starts must not inherit the secret.
  std::string fromEnvironment = TakeVariable(kPipeSecretVariable);
  if (!secretOnStandardInput) secret.swap(fromEnvironment);
  const EntryInputs inputs{AsksForVersion(argc, argv), Variable(kPipeVariable), secret};
  EndProcess(RunEntry(inputs));
}
