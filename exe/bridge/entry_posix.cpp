// The bridge's entry on POSIX. Its inputs are its first argument (--version) and MORVANE_PIPE and
// MORVANE_PIPE_SECRET, read once; unset reads as the empty text.
#include <cstdlib>
#include <string>

#include "bridge/bridge_entry.h"
#include "bridge/process_end.h"

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace electron_morvane;
  const EntryInputs inputs{AsksForVersion(argc, argv), Variable("MORVANE_PIPE"),
                           Variable("MORVANE_PIPE_SECRET")};
  // Before the library is first called: programs it starts must not inherit the secret.
  ::unsetenv("MORVANE_PIPE_SECRET");
  EndProcess(RunEntry(inputs));
}
