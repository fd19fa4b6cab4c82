/*
 * Carries out a scenario's Firing by turning each fire into calls of callbacks the library holds.
 * A firing runs on the caller's thread, on threads joined before return, or on library threads
 * left running. Each thread waits for its file and its delay, then fires its count. Check and
 * update fires find their job in LibraryState through the triggering call, and check jobs are
 * claimed so that each is reported once. The callbacks are read again at every fire, and a null
 * callback makes that fire do nothing.
 */
#include "callback_firing.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "byte_text.h"
#include "library_state.h"
#include "library_threads.h"

namespace electron_morvane::scriptable_sdk {
namespace {

// Merges several lambdas into one visitor for std::visit; the deduction guide lets Overloaded{...}
// take its lambdas' types.
template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

void Pause(std::uint32_t milliseconds) {
  if (milliseconds != 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Waits until the file can be opened; a relative path is taken from the scenario file's folder,
// which is the test's own. The path is put together and opened as the scenario file's own is
// (std::filesystem reads the letters of a narrow path beyond ASCII otherwise on Windows). Without
// a bound: a test that never lets it go on ends the process.
void AwaitFile(const std::string& name) {
  std::string file = name;
  const char* script = std::getenv("MORVANE_SCRIPT");
  // Relative means non-empty, not starting with a slash or backslash, and without any colon.
  // Example: with MORVANE_SCRIPT=/t/case/s.json, the name go becomes /t/case/go. Without
  // MORVANE_SCRIPT, or when it holds no separator, the name is used unchanged.
  const bool relative = !name.empty() && name[0] != '/' && name[0] != '\\' &&
                        name.find(':') == std::string::npos;
  if (relative && script != nullptr) {
    const std::string scenario = script;
    const std::size_t folderEnd = scenario.find_last_of("/\\");
    if (folderEnd != std::string::npos) file = scenario.substr(0, folderEnd + 1) + name;
  }
  while (!std::ifstream(file).is_open()) Pause(5);
}

// The query for "the job" of a report: the triggering call's own, or else the latest one for the
// adapter the call names (the latest of all when it names none).
JobQuery JobOf(void* ownUserData, const TriggeringCall& call) {
  JobQuery query;
  query.userData = ownUserData;
  query.vendorId = call.vendorId;
  query.deviceId = call.deviceId;
  return query;
}

// A job without a callback is skipped. Missing vendorId and deviceId fall back to the job's, and
// the other missing texts become empty. A nullopt errorMsg reaches the callback as a null pointer.
void ReportCheck(const CheckReport& report, const CheckJob& job, void* userData) {
  if (job.callback == nullptr) return;
  SdkDriverInfoRecord info{};
  FillArray(info.name, report.name.value_or(""));
  FillArray(info.vendorId, report.vendorId.value_or(job.vendorId));
  FillArray(info.deviceId, report.deviceId.value_or(job.deviceId));
  FillArray(info.driverVersion, report.driverVersion.value_or(""));
  FillArray(info.driverDate, report.driverDate.value_or(""));
  info.fileSize = report.fileSize;
  job.callback(&info, report.needUpdate ? 1 : 0, report.errorCode,
               report.errorMsg ? report.errorMsg->c_str() : nullptr, userData);
}

void FireCheck(const CheckFire& fire, const TriggeringCall& call) {
  LibraryState& state = LibraryState::Get();
  const JobQuery query = JobOf(call.ownCheckUserData, call);
  // A null-userData fire goes through PeekCheckJob, not ClaimCheckJob, and hands the callback
  // nullptr instead of the job's userData.
  if (fire.userData == JobUserData::kNull) {
    if (const auto job = state.PeekCheckJob(query)) ReportCheck(fire.report, *job, nullptr);
    return;
  }
  // A check is reported once: a job already reported is not found again.
  if (const auto job = state.ClaimCheckJob(query)) ReportCheck(fire.report, *job, job->userData);
}

void FirePendingChecks(const PendingChecksFire& fire) {
  // All waiting jobs are claimed in one call, then reported in start order or, with reverse,
  // newest first. Every job gets the same report, with its own ids and userData filling the gaps.
  std::vector<CheckJob> jobs = LibraryState::Get().ClaimAllCheckJobs();
  if (fire.reverse) std::reverse(jobs.begin(), jobs.end());
  for (const CheckJob& job : jobs) ReportCheck(fire.report, job, job.userData);
}

void FireUpdate(const UpdateFire& fire, const TriggeringCall& call) {
  const auto job = LibraryState::Get().FindUpdateJob(JobOf(call.ownUpdateUserData, call));
  // The ids are settled once, so every step reports the same adapter; steps go out in scripted
  // order, one callback call each.
  if (!job || job->callback == nullptr) return;
  const std::string vendorId = fire.vendorId.value_or(job->vendorId);
  const std::string deviceId = fire.deviceId.value_or(job->deviceId);
  void* userData = fire.userData == JobUserData::kJob ? job->userData : nullptr;
  for (const UpdateStep& step : fire.steps) {
    SdkUpdateStatusRecord status{};
    status.progress = step.progress;
    status.errorCode = step.errorCode;
    FillArray(status.errorMsg, step.errorMsg);
    job->callback(vendorId.c_str(), deviceId.c_str(), step.state, &status, userData);
  }
}

void FireHttpRequest(const HttpRequestFire& fire, const InstalledCallbacks& callbacks) {
  if (callbacks.httpRequest == nullptr) return;
  // The pairs point into fire's strings and stay valid for the synchronous call below. Absent
  // headers pass a null array with count 0, and an empty body passes a null pointer with size 0.
  std::vector<SdkHeaderPair> pairs;
  if (fire.headers) {
    for (const auto& [name, value] : *fire.headers) {
      pairs.push_back(SdkHeaderPair{name.c_str(), value.c_str()});
    }
  }
  callbacks.httpRequest(fire.url.c_str(), fire.method, fire.headers ? pairs.data() : nullptr,
                        static_cast<std::uint32_t>(pairs.size()),
                        fire.body.empty() ? nullptr : fire.body.data(),
                        static_cast<std::uint32_t>(fire.body.size()), fire.sdkTaskId, fire.sdkData);
}

// `thread` and `sequence` number the firing thread (from 0, within its action) and the fire
// (from 0, within that thread).
void FireOnce(const FireWhat& what, const TriggeringCall& call, std::uint32_t thread,
              std::uint32_t sequence) {
  // A copy taken once per fire, so every branch below sees the same set of callbacks.
  const InstalledCallbacks callbacks = LibraryState::Get().Callbacks();
  std::visit(Overloaded{
                 [&](const LogFire& fire) {
                   if (callbacks.log == nullptr) return;
                   if (!fire.numbered) {
                     callbacks.log(fire.line.c_str());
                     return;
                   }
                   // Example: line tick, fired first by thread 2, gives "tick 2 0".
                   const std::string line =
                       fire.line + " " + std::to_string(thread) + " " + std::to_string(sequence);
                   callbacks.log(line.c_str());
                 },
                 [&](const DownloadFire& fire) {
                   if (callbacks.download == nullptr) return;
                   callbacks.download(fire.url.c_str(), fire.path.c_str(), fire.sdkTaskId,
                                      fire.sdkData);
                 },
                 [&](const CancelDownloadFire& fire) {
                   if (callbacks.cancelDownload != nullptr)
                     callbacks.cancelDownload(fire.sdkTaskId);
                 },
                 [&](const HttpRequestFire& fire) { FireHttpRequest(fire, callbacks); },
                 [&](const CheckFire& fire) { FireCheck(fire, call); },
                 [&](const PendingChecksFire& fire) { FirePendingChecks(fire); },
                 [&](const UpdateFire& fire) { FireUpdate(fire, call); },
             },
             what);
}

void FireRepeatedly(const Firing& firing, const TriggeringCall& call, std::uint32_t thread) {
  if (firing.untilFile) AwaitFile(*firing.untilFile);
  Pause(firing.delayMs);
  // Pauses come only between fires: count 3 with intervalMs 10 sleeps twice, 20 ms after the
  // delay. Count 0 still waits for the file and the delay.
  for (std::uint32_t i = 0; i < firing.count; ++i) {
    if (i != 0) Pause(firing.intervalMs);
    FireOnce(firing.what, call, thread, i);
  }
}

}  // namespace

void FireAndWait(const Firing& firing, const TriggeringCall& call) {
  // With zero or one thread, the firing runs here as thread 0. Otherwise the threads share firing
  // and call by reference, so all are joined before return.
  if (firing.threads <= 1) {
    FireRepeatedly(firing, call, 0);
    return;
  }
  std::vector<std::thread> threads;
  for (std::uint32_t i = 0; i < firing.threads; ++i) {
    threads.emplace_back([&, i] { FireRepeatedly(firing, call, i); });
  }
  for (auto& thread : threads) thread.join();
}

void FireFromLibraryThreads(const Firing& firing, const TriggeringCall& call) {
  // The lambda captures firing and call by value, since this returns without waiting. Unlike
  // FireAndWait, threads 0 fires nothing here.
  for (std::uint32_t i = 0; i < firing.threads; ++i) {
    StartLibraryThread([firing, call, i] { FireRepeatedly(firing, call, i); });
  }
}

}  // namespace electron_morvane::scriptable_sdk
