// The bridge's entry on Windows: a GUI-subsystem program, so the host's child gets no console
// window. Its inputs are its first argument (--version), MORVANE_PIPE and the secret: the first
// line of standard input when MORVANE_PIPE_SECRET_ON_STDIN is 1, else MORVANE_PIPE_SECRET; unset
// reads as the empty text.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/bridge_entry.h"
#include "bridge/process_end.h"
#include "bridge/standard_streams.h"

namespace {

std::string Variable(const char* name) {
  std::string value(MAX_PATH, '\0');
  for (;;) {
    const DWORD needed =
        GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    // Too small a buffer: the size asked for includes the terminating zero.
    if (needed >= value.size()) {
      value.resize(needed);
      continue;
    }
    value.resize(needed);  // 0 when unset (or set to the empty text)
    return value;
  }
}

// From the system's block, which programs started later inherit, and from the C runtime's copy,
// which getenv reads: made at start-up, it does not follow SetEnvironmentVariableA. (_putenv
// clears the system's block as well in the runtimes seen; the first call does not rely on it.)
// The runtime's copy is overwritten first: removing it only frees it.
void RemoveVariable(const char* name) {
  if (char* value = std::getenv(name)) SecureZeroMemory(value, std::strlen(value));
  SetEnvironmentVariableA(name, nullptr);
  _putenv((std::string(name) + "=").c_str());
}

}  // namespace

// The runtime splits the command line into __argc and __argv for a GUI program too.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace electron_morvane;
  // Before anything else reads standard input.
  const bool secretOnStandardInput = Variable(kSecretOnStandardInputVariable) == "1";
  std::string secret = secretOnStandardInput ? ReadStandardInputLine(kLongestSecret) : "";
  if (!secretOnStandardInput) secret = Variable(kPipeSecretVariable);
  // Before the library is first called: programs it starts must not inherit the secret.
  RemoveVariable(kPipeSecretVariable);
  const EntryInputs inputs{AsksForVersion(__argc, __argv), Variable(kPipeVariable), secret};
  EndProcess(RunEntry(inputs));
}
