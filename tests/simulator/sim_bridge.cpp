/*
 * Runs the real bridge as a child process and plays the host for it. The constructor writes the
 * machine to a file and builds the bridge's environment: the machine path, leak suppressions, and,
 * when a crash is asked for, sanitizer options. It then starts the BridgeHost and an inbox whose
 * handler, Serve, answers reverse requests as they arrive. Serve records each request's params by
 * method and answers "httpRequest" and "downloadFile" from the replies and plans arranged per URL,
 * falling back to a -3001 failure. Requests and events the host sends share one counter, so their
 * ids never repeat.
 */
#include "sim_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace electron_morvane::sim_test {

namespace {

// UpdateEvents stops at an event in one of these states. In the cancel tests, a job cancelled
// mid-download ends with states {1, 2}, and one that completes its install ends at 10.
bool IsFinalState(const json& event) {
  const int state = event.at("params").at("state");
  return state == 2 || state == 5 || state == 8 || state == 10;
}

// A machine without a "faults" key reads as an empty object here, so it asks for no crash.
bool AsksForCrash(const json& machine) {
  const json faults = machine.value("faults", json::object());
  return faults.contains("crashDuringUpdate") || faults.contains("crashInCall");
}

}  // namespace

json InitParams(const json& extra) {
  json params = {{"appName", "Simulator Tests"},
                 {"appId", "sim"},
                 {"deviceId", "pc-1"},
                 {"clientVersion", "1.0.0"},
                 {"oversea", false}};
  // update merges at the top level, so each key in extra replaces the default of the same name and
  // new keys are added.
  params.update(extra);
  return params;
}

// The order is needed: the environment must be complete before host_ starts the bridge, and inbox_
// is built last because it reads from host_.
SimBridge::SimBridge(const json& machine, const std::vector<std::string>& keptByBridge) {
  const std::string machineFile = files_.File("machine.json");
  std::ofstream(machineFile) << machine.dump();
  testing::BridgeOptions options;
  options.environment["MORVANE_SIM_MACHINE"] = machineFile;

  // What the bridge keeps on purpose is no leak of the library's; LeakSanitizer is told so.
  const std::string suppressions = files_.File("bridge-leaks.supp");
  {
    std::ofstream file(suppressions);
    // This line is written for every bridge, because the bridge keeps each update's callback for
    // good.
    file << "leak:electron_morvane::SdkWrapper::UpdateDisplayDeviceDriver\n";
    for (const std::string& function : keptByBridge) file << "leak:" << function << "\n";
  }
  const char* lsanOptions = std::getenv("LSAN_OPTIONS");
  // Appends to any inherited LSAN_OPTIONS with a ':' separator. When the variable is unset, the
  // value simply starts with ':'.
  options.environment["LSAN_OPTIONS"] =
      std::string(lsanOptions != nullptr ? lsanOptions : "") + ":suppressions=" + suppressions;
  if (AsksForCrash(machine)) {
    // The sanitizers would otherwise catch the crash and end the bridge in their own way.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] =
        std::string(asanOptions != nullptr ? asanOptions : "") + ":handle_segv=0";
    const char* tsanOptions = std::getenv("TSAN_OPTIONS");
    // TSAN_OPTIONS entries are separated by spaces here, not colons. Thread-leak reports are also
    // turned off, since a crashing bridge leaves threads behind.
    options.environment["TSAN_OPTIONS"] = std::string(tsanOptions != nullptr ? tsanOptions : "") +
                                          " report_thread_leaks=0 handle_segv=0";
  }
  host_.emplace(options);
  inbox_.emplace(*host_, [this](const json& message) { return Serve(message); });
}

json SimBridge::Call(const std::string& method, const json& params) {
  // Blocks for up to kWaitBound. Meanwhile the inbox serves any reverse requests, which a library
  // call may need answered before it can respond.
  return inbox_->Take(testing::AnswerTo(Send(method, params)), testing::kWaitBound, "answer to " + method);
}

std::string SimBridge::Send(const std::string& method, const json& params) {
  // Ids run "r1", "r2", and so on. SendEvent draws "h" ids from the same counter.
  const std::string id = "r" + std::to_string(nextId_++);
  json request = {
      {"type", "request"}, {"from", "host"}, {"to", "client"}, {"id", id}, {"method", method}};
  // The default null params leaves the key out of the request entirely.
  if (!params.is_null()) request["params"] = params;
  host_->Send(request);
  return id;
}

std::optional<json> SimBridge::TryNext(const testing::MessageFilter& wanted,
                                       std::chrono::milliseconds timeout) {
  return inbox_->TryTake(wanted, timeout);
}

json SimBridge::NextEvent(const std::string& id, std::chrono::milliseconds timeout) {
  return inbox_->Take(testing::EventOf(id), timeout, "event of request " + id);
}

std::vector<json> SimBridge::UpdateEvents(const std::string& id) {
  std::vector<json> events;
  for (;;) {
    json event = NextEvent(id);
    // A null event ends the list just as a final state does.
    if (event.is_null()) return events;
    events.push_back(event);
    if (IsFinalState(event)) return events;
  }
}

void SimBridge::Drain(std::chrono::milliseconds quiet) { inbox_->Drain(quiet); }

bool SimBridge::ServeUntil(const std::function<bool()>& condition) {
  // Each short wait reads what arrives, serving reverse requests, and takes nothing.
  const auto takeNothing = [](const json&) { return false; };
  return testing::Eventually([&] {
    if (condition()) return true;
    inbox_->TryTake(takeNothing, 20ms);
    return condition();
  });
}

std::vector<std::string> SimBridge::LogLines() {
  std::vector<std::string> lines;
  for (const json& params : Seen("log")) lines.push_back(params.at("log").get<std::string>());
  return lines;
}

bool SimBridge::Serve(const json& message) {
  // Only requests from the client are served. Answers, events and anything else stay in the inbox
  // for TryNext and Take.
  if (message.value("type", "") != "request" || message.value("from", "") != "client") {
    return false;
  }
  const std::string method = message.at("method");
  const json& params = message.at("params");
  // The params are recorded before any answer is sent, so Seen also lists requests that get no
  // answer.
  seen_[method].push_back(params);
  if (method == "httpRequest") AnswerHttp(params);
  if (method == "downloadFile") AnswerDownload(params);
  return true;
}

void SimBridge::AnswerHttp(const json& params) {
  // An unarranged URL gets an answer reporting failure -3001 with status 0. An arranged reply
  // whose answer flag is false sends nothing, which leaves the request pending.
  HttpReply reply{true, -3001, 0, "no such host", ""};
  if (const auto found = httpReplies_.find(params.at("url").get<std::string>()); found != httpReplies_.end()) {
    reply = found->second;
  }
  if (!reply.answer) return;
  SendEvent("httpRequest", {{"sdkTaskId", params.at("sdkTaskId")},
                            {"result", reply.result},
                            {"httpStatusCode", reply.httpStatusCode},
                            {"errorMsg", reply.errorMsg},
                            {"headers", json::object()},
                            {"body", reply.body},
                            {"sdkData", params.at("sdkData")}});
}

void SimBridge::AnswerDownload(const json& params) {
  DownloadPlan plan;
  // An unarranged URL gets no progress events and a -3001 result.
  plan.progress.clear();
  plan.result = -3001;
  plan.errorMsg = "no such file";
  if (const auto found = downloadPlans_.find(params.at("url").get<std::string>());
      found != downloadPlans_.end()) {
    plan = found->second;
  }
  if (plan.result == 0) {
    // The file is written before any event is sent, so it is already in place when the finishing
    // event arrives. Nothing is written for a failing plan.
    std::ofstream(params.at("path").get<std::string>(), std::ios::binary | std::ios::trunc) << plan.bytes;
  }
  const auto event = [&](int32_t progress, bool isFinish, int32_t result, int32_t status,
                         const std::string& errorMsg) {
    SendEvent("downloadFile", {{"sdkTaskId", params.at("sdkTaskId")},
                               {"progress", progress},
                               {"isFinish", isFinish},
                               {"result", result},
                               {"httpStatusCode", status},
                               {"errorMsg", errorMsg},
                               {"sdkData", params.at("sdkData")}});
  };
  // Each progress step is sent as unfinished with result 0 and status 200. If the plan finishes, a
  // last event follows at 100 carrying the plan's result. For example, the default plan sends 30,
  // then 60, then the finish.
  for (const int32_t progress : plan.progress) event(progress, false, 0, 200, "");
  if (plan.finish) event(100, true, plan.result, plan.httpStatusCode, plan.errorMsg);
}

void SimBridge::SendEvent(const std::string& method, const json& params) {
  // Events from the host carry "h" ids, so they never clash with the "r" ids of requests.
  host_->Send({{"type", "event"},
               {"from", "host"},
               {"to", "client"},
               {"id", "h" + std::to_string(nextId_++)},
               {"method", method},
               {"params", params}});
}

}  // namespace electron_morvane::sim_test
