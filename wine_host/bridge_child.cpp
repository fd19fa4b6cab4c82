/*
 * Starts a program inside a job whose processes end once the job's last handle closes, then waits
 * for its exit code. Start creates the job, starts the program suspended, places it in the job and
 * only then resumes it; the returned BridgeChild keeps the job and the process handles.
 */
#include "bridge_child.h"

#include "process_start.h"

namespace electron_morvane::wine_host {

std::optional<BridgeChild> BridgeChild::Start(const std::string& program, DWORD& error) {
  UniqueHandle job(CreateJobObjectA(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.Valid() || !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation,
                                               &limits, sizeof(limits))) {
    error = GetLastError();
    return std::nullopt;
  }

  PROCESS_INFORMATION started{};
  std::string commandLine = "\"" + program + "\"";
  // Suspended until it is in the job; no handle of this process is inherited, so closing the
  // pipe here is what the bridge sees.
  if (!StartProcess("wine-host", program.c_str(), commandLine, CREATE_SUSPENDED, started, error)) {
    return std::nullopt;
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  // Assigned before resuming, so the program never runs outside the job; on failure the suspended
  // process is ended with the error as its exit code.
  if (!AssignProcessToJobObject(job.Get(), process.Get()) ||
      ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    error = GetLastError();
    TerminateProcess(process.Get(), error);
    return std::nullopt;
  }
  return BridgeChild(std::move(job), std::move(process));
}

DWORD BridgeChild::WaitForExitCode() const {
  // No bound: this returns only once the process has ended.
  WaitForSingleObject(process_.Get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_.Get(), &code);
  return code;
}

}  // namespace electron_morvane::wine_host
