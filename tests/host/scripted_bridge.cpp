/*
 * Builds host-side messages as JSON and runs the bridge with a scriptable library that reads its
 * scenario from a file and logs each call it receives as one JSON line. The constructor writes the
 * scenario into a temporary folder, points the library at it and at the call log through
 * environment variables, and then starts the host and the inbox that collects the bridge's
 * messages. Call and NextOf both take messages from that one inbox, matched by id or by method.
 * CallLog and WaitForCalls read the log file again on each use, so they see calls made up to that
 * moment.
 */
#include "scripted_bridge.h"

#include <gtest/gtest.h>

#include <fstream>

namespace electron_morvane::testing {

json Request(const std::string& id, const std::string& method, const json& params) {
  json request = {{"type", "request"}, {"from", "host"}, {"to", "client"},
                  {"id", id},          {"method", method}};
  // Only a null params is left out, which is the default; an empty object is still written as
  // "params":{}.
  if (!params.is_null()) request["params"] = params;
  return request;
}

json HostEvent(const std::string& id, const std::string& method, const json& params) {
  return {{"type", "event"}, {"from", "host"},     {"to", "client"},
          {"id", id},        {"method", method}, {"params", params}};
}

json InitParams(const json& extra) {
  json params = {{"appName", "Bridge Tests"}, {"appId", "tests"},     {"deviceId", "pc-1"},
                 {"clientVersion", "1.2.3"},  {"oversea", false}};
  // Keys in extra replace the defaults and new keys are added, so {"oversea": true} gives the five
  // keys with oversea set to true.
  params.update(extra);
  return params;
}

ScriptedBridge::ScriptedBridge(const json& scenario, BridgeOptions options) {
  const std::string scenarioPath = files_.File("scenario.json");
  std::ofstream(scenarioPath) << scenario.dump();
  callLogPath_ = files_.File("calls.jsonl");
  // options is a copy, so these settings change only this bridge's options, not the caller's.
  options.libraryFolder = MORVANE_SCRIPTABLE_DIR;
  options.environment["MORVANE_SCRIPT"] = scenarioPath;
  options.environment["MORVANE_CALL_LOG"] = callLogPath_;
  // The optionals let the host start only after the paths above are known, and the inbox must come
  // after the host because it is built from it.
  host_.emplace(options);
  inbox_.emplace(*host_);
}

json ScriptedBridge::Call(const json& request) {
  host_->Send(request);
  // Converting to std::string throws if the id is missing or is not a string.
  const std::string id = request.at("id");
  return inbox_->Take(AnswerTo(id), kWaitBound, "answer to request " + id);
}

void ScriptedBridge::Init(const json& params) {
  const json response = Call(Request("init-1", "init", params));
  ASSERT_EQ(response.at("result").at("status"), 0) << response.dump();
}

json ScriptedBridge::NextOf(const std::string& method, std::chrono::milliseconds timeout) {
  return inbox_->Take(UnaskedOf(method), timeout, "\"" + method + "\" message");
}

bool ScriptedBridge::Quiet(std::chrono::milliseconds duration) {
  return inbox_->Quiet(duration);
}

std::vector<json> ScriptedBridge::CallLog() const {
  std::vector<json> calls;
  std::ifstream log(callLogPath_);
  std::string line;
  while (std::getline(log, line)) {
    // Blank lines are skipped; any other line that is not JSON makes json::parse throw.
    if (!line.empty()) calls.push_back(json::parse(line));
  }
  return calls;
}

std::vector<json> ScriptedBridge::CallsOf(const std::string& function) const {
  std::vector<json> calls;
  // CallLog returns a fresh vector, so matching entries can be moved out of it.
  for (json& call : CallLog()) {
    if (call.at("call") == function) calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<json> ScriptedBridge::WaitForCalls(const std::string& function, std::size_t count,
                                               std::chrono::milliseconds timeout) const {
  std::vector<json> calls;
  // Each poll replaces calls with a fresh read, so after a timeout the last, shorter list is still
  // returned and the failure reports its size.
  const bool seen = Eventually([&] { return (calls = CallsOf(function)).size() >= count; }, timeout);
  EXPECT_TRUE(seen) << calls.size() << " calls of " << function << ", not " << count;
  return calls;
}

}  // namespace electron_morvane::testing
