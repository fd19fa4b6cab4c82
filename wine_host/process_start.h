// Starting a program under Wine. On a loaded machine Wine now and then fails a start with
// ERROR_INTERNAL_ERROR (1359) before the program runs; what the callers check begins once it
// runs, so such a start is tried again, and said so on standard error.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace electron_morvane::wine_host {

inline constexpr int kStartAttempts = 3;

// CreateProcessA with `application` (nullptr: the command line's first word), no handle
// inherited, this process's environment. False with the system's code in `error` when it cannot.
inline bool StartProcess(const char* who, const char* application, std::string& commandLine,
                         DWORD flags, PROCESS_INFORMATION& started, DWORD& error) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(application, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                       nullptr, &startup, &started)) {
      return true;
    }
    error = GetLastError();
    const bool again = error == ERROR_INTERNAL_ERROR && attempt < kStartAttempts;
    std::fprintf(stderr, "%s: cannot start %s: %lu%s\n", who, commandLine.c_str(), error,
                 again ? ", trying again" : "");
    if (!again) return false;
    Sleep(100);
  }
}

}  // namespace electron_morvane::wine_host
