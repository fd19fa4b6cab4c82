// The bridge is a GUI-subsystem program: it has a standard stream only where its parent gave one
// (a redirect, a pipe of the host). Started from a console without one, it writes to the parent's
// console instead.
#include <windows.h>

#include <memory>
#include <string>

#include "bridge/standard_streams.h"

namespace electron_morvane {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

void WriteAll(HANDLE handle, const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    DWORD n = 0;
    if (!WriteFile(handle, text.data() + written, static_cast<DWORD>(text.size() - written), &n,
                   nullptr) ||
        n == 0) {
      return;
    }
    written += n;
  }
}

void WriteLineTo(DWORD stream, std::string_view line) {
  std::string text(line);
  text += "\r\n";
  const HANDLE given = GetStdHandle(stream);
  if (given != nullptr && given != INVALID_HANDLE_VALUE) {
    WriteAll(given, text);
    return;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  const HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  const std::unique_ptr<void, HandleCloser> owned(console);
  WriteAll(console, text);
}

}  // namespace

// One byte at a time, so that nothing after the line is taken from a stream the parent may share.
std::string ReadStandardInputLine(std::size_t limit) {
  std::string line;
  const HANDLE given = GetStdHandle(STD_INPUT_HANDLE);
  if (given == nullptr || given == INVALID_HANDLE_VALUE) return line;
  while (line.size() < limit) {
    char byte = 0;
    DWORD n = 0;
    if (!ReadFile(given, &byte, 1, &n, nullptr) || n == 0 || byte == '\n') break;
    line.push_back(byte);
  }
  return line;
}

void WriteStandardOutput(std::string_view line) { WriteLineTo(STD_OUTPUT_HANDLE, line); }
void WriteStandardError(std::string_view line) { WriteLineTo(STD_ERROR_HANDLE, line); }

}  // namespace electron_morvane
