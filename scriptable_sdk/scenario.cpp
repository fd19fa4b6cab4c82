/*
 * Turns a scenario's JSON into Scenario, Firing and the structs they hold, using one ObjectReader
 * per JSON object. Each reader carries a location built with Where and Indexed, so a failure names
 * the offending member. A fire's members are read from the same object as the action that holds
 * them, so a single object mixes trigger, timing and what to fire. Absent sections keep the struct
 * defaults, and every function name a scenario gives is checked against the fixed list. Finish
 * closes each reader after its last member is read.
 */
#include "scenario.h"

#include <array>
#include <stdexcept>

#include "byte_text.h"
#include "object_reader.h"

namespace electron_morvane::scriptable_sdk {
namespace {

// The library's exported functions plus downloadResponse and httpResponse; results, on and
// callLog.functions may name only these.
constexpr std::array<const char*, 11> kFunctions = {
    "Morvane_InitSDK",
    "Morvane_UninitSDK",
    "Morvane_GetSDKVersion",
    "Morvane_GetDisplayDevice",
    "Morvane_CheckDisplayDeviceDriver",
    "Morvane_CancelCheckDisplayDeviceDriver",
    "Morvane_UpdateDisplayDeviceDriver",
    "Morvane_CancelUpdateDisplayDeviceDriver",
    "Morvane_SetDriverDownloadDir",
    "downloadResponse",
    "httpResponse",
};

// Example: Indexed("x.actions", 2) gives "x.actions[2]".
std::string Indexed(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// Fails through the reader, naming key, unless the member is an array; callers check Has first
// where the member is optional.
const nlohmann::json& ArrayMember(ObjectReader& reader, const std::string& key) {
  const auto& value = reader.Raw(key);
  if (!value.is_array()) reader.Fail(key, "must be an array");
  return value;
}

// Every text defaults to empty, so a record need give only the members a test uses; enable is
// stored as 1 or 0.
SdkDisplayDeviceRecord ParseDeviceRecord(const nlohmann::json& json, const std::string& where) {
  ObjectReader reader(json, where);
  SdkDisplayDeviceRecord record{};
  FillArray(record.name, reader.Text("name", ""));
  FillArray(record.driverVersion, reader.Text("driverVersion", ""));
  FillArray(record.driverDate, reader.Text("driverDate", ""));
  FillArray(record.vendorId, reader.Text("vendorId", ""));
  FillArray(record.deviceId, reader.Text("deviceId", ""));
  record.enable = reader.Bool("enable", false) ? 1 : 0;
  record.problemCode = reader.Int32("problemCode", 0);
  record.vendorType = reader.Int32("vendorType", 0);
  reader.Finish();
  return record;
}

DeviceAnswer ParseDeviceAnswer(const nlohmann::json& json, const std::string& where) {
  ObjectReader reader(json, where);
  DeviceAnswer answer;
  // count and fill stay unset when absent, leaving their values to the call that takes this
  // answer.
  answer.result = reader.Int32("result", MORVANE_OK);
  answer.count = reader.OptionalUInt32("count");
  answer.fill = reader.OptionalUInt32("fill");
  reader.Finish();
  return answer;
}

DisplayDevicesScript ParseDisplayDevices(const nlohmann::json& json, const std::string& where) {
  ObjectReader reader(json, where);
  DisplayDevicesScript script;
  if (reader.Has("records")) {
    const auto& records = ArrayMember(reader, "records");
    // Each element is parsed under its indexed location, so a bad member is reported as, for
    // example, records[1].
    for (std::size_t i = 0; i < records.size(); ++i) {
      script.records.push_back(ParseDeviceRecord(records[i], Indexed(reader.Where("records"), i)));
    }
  }
  if (reader.Has("answers")) {
    const auto& answers = ArrayMember(reader, "answers");
    for (std::size_t i = 0; i < answers.size(); ++i) {
      script.answers.push_back(ParseDeviceAnswer(answers[i], Indexed(reader.Where("answers"), i)));
    }
  }
  script.alwaysTooSmall = reader.Bool("alwaysTooSmall", false);
  reader.Finish();
  return script;
}

JobUserData ParseUserData(ObjectReader& reader) {
  // Defaults to job; any other text but null is rejected.
  const std::string choice = reader.Text("userData", "job");
  if (choice == "job") return JobUserData::kJob;
  if (choice == "null") return JobUserData::kNull;
  reader.Fail("userData", "must be \"job\" or \"null\"");
}

// "errorMsg": a text, or null for a null pointer; absent: the empty text.
std::optional<std::string> ParseNullableText(ObjectReader& reader, const std::string& key) {
  // Absent gives the empty text, JSON null gives nullopt, which is later reported as a null
  // pointer, and a string gives itself.
  if (!reader.Has(key)) return std::string();
  if (reader.Raw(key).is_null()) return std::nullopt;
  return reader.Text(key, "");
}

CheckReport ParseCheckReport(ObjectReader& reader) {
  CheckReport report;
  // info is a nested object finished on its own. needUpdate, errorCode and errorMsg sit in the
  // fire's own object, which the caller finishes. Unset info texts stay nullopt so the report can
  // fall back to the job's ids.
  if (reader.Has("info")) {
    ObjectReader info(reader.Raw("info"), reader.Where("info"));
    report.name = info.OptionalText("name");
    report.vendorId = info.OptionalText("vendorId");
    report.deviceId = info.OptionalText("deviceId");
    report.driverVersion = info.OptionalText("driverVersion");
    report.driverDate = info.OptionalText("driverDate");
    report.fileSize = info.UInt32("fileSize", 0);
    info.Finish();
  }
  report.needUpdate = reader.Bool("needUpdate", false);
  report.errorCode = reader.Int32("errorCode", 0);
  report.errorMsg = ParseNullableText(reader, "errorMsg");
  return report;
}

// Reads one step from whatever object it is given: an element of steps, or the update fire's own
// object.
UpdateStep ParseUpdateStep(ObjectReader& reader) {
  UpdateStep step;
  step.state = reader.UInt32("state", MORVANE_UPDATE_UNKNOWN);
  step.progress = reader.Int32("progress", 0);
  step.errorCode = reader.Int32("errorCode", 0);
  step.errorMsg = reader.Text("errorMsg", "");
  return step;
}

HeaderList ParseHeaders(ObjectReader& reader) {
  const auto& headers = ArrayMember(reader, "headers");
  HeaderList list;
  for (const auto& pair : headers) {
    // Each element must be a two-string array; pairs keep their given order.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      reader.Fail("headers", "must hold [name, value] pairs of strings");
    }
    list.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return list;
}

std::string ParseBody(ObjectReader& reader) {
  // body and bodyHex exclude each other; a bodyHex that FromHex cannot decode is rejected.
  if (reader.Has("body") && reader.Has("bodyHex")) {
    reader.Fail("bodyHex", "cannot be given together with body");
  }
  if (!reader.Has("bodyHex")) return reader.Text("body", "");
  const auto bytes = FromHex(reader.Text("bodyHex", ""));
  if (!bytes) reader.Fail("bodyHex", "must be an even number of hex digits");
  return *bytes;
}

FireWhat ParseFireWhat(ObjectReader& reader) {
  // An absent fire member gives the empty kind, which matches no branch and reaches the Fail at
  // the bottom.
  const std::string kind = reader.Text("fire", "");
  if (kind == "log") return LogFire{reader.Text("line", ""), reader.Bool("numbered", false)};
  if (kind == "download") {
    DownloadFire fire;
    fire.url = reader.Text("url", "");
    fire.path = reader.Text("path", "");
    fire.sdkTaskId = reader.Int32("sdkTaskId", 0);
    fire.sdkData = reader.UInt64("sdkData", 0);
    return fire;
  }
  if (kind == "cancelDownload") return CancelDownloadFire{reader.Int32("sdkTaskId", 0)};
  if (kind == "httpRequest") {
    HttpRequestFire fire;
    fire.url = reader.Text("url", "");
    fire.method = reader.Int32("method", MORVANE_HTTP_GET);
    // An absent or null headers member leaves headers unset, which later becomes a null array; an
    // empty array stays an empty list.
    if (reader.Has("headers") && !reader.Raw("headers").is_null()) {
      fire.headers = ParseHeaders(reader);
    }
    fire.body = ParseBody(reader);
    fire.sdkTaskId = reader.Int32("sdkTaskId", 0);
    fire.sdkData = reader.UInt64("sdkData", 0);
    return fire;
  }
  if (kind == "check") {
    CheckFire fire;
    fire.report = ParseCheckReport(reader);
    fire.userData = ParseUserData(reader);
    return fire;
  }
  if (kind == "pendingChecks") {
    PendingChecksFire fire;
    fire.report = ParseCheckReport(reader);
    // order defaults to started; reverse reports the waiting checks newest first.
    const std::string order = reader.Text("order", "started");
    if (order != "started" && order != "reverse") {
      reader.Fail("order", "must be \"started\" or \"reverse\"");
    }
    fire.reverse = order == "reverse";
    return fire;
  }
  if (kind == "update") {
    UpdateFire fire;
    fire.vendorId = reader.OptionalText("vendorId");
    fire.deviceId = reader.OptionalText("deviceId");
    fire.userData = ParseUserData(reader);
    // With steps, each element is its own object, finished after reading. Without steps, a single
    // step is read from the fire object itself, so a one-step update needs no array.
    if (reader.Has("steps")) {
      const auto& steps = ArrayMember(reader, "steps");
      for (std::size_t i = 0; i < steps.size(); ++i) {
        ObjectReader step(steps[i], Indexed(reader.Where("steps"), i));
        fire.steps.push_back(ParseUpdateStep(step));
        step.Finish();
      }
    } else {
      fire.steps.push_back(ParseUpdateStep(reader));
    }
    return fire;
  }
  reader.Fail("fire",
              "must be one of log, download, cancelDownload, httpRequest, check, pendingChecks, "
              "update");
}

Firing ParseFiringMembers(ObjectReader& reader) {
  Firing firing;
  // The timing members follow from the same reader. threads and count default to 1, the delays to
  // 0, and untilFile stays unset when absent; the caller finishes the reader.
  firing.what = ParseFireWhat(reader);
  firing.threads = reader.UInt32("threads", 1);
  firing.count = reader.UInt32("count", 1);
  firing.untilFile = reader.OptionalText("untilFile");
  firing.delayMs = reader.UInt32("delayMs", 0);
  firing.intervalMs = reader.UInt32("intervalMs", 0);
  return firing;
}

Action ParseAction(const nlohmann::json& json, const std::string& where) {
  ObjectReader reader(json, where);
  Action action;
  action.on = reader.Text("on", "");
  if (!IsScriptableFunction(action.on)) reader.Fail("on", "names no function of the library");
  if (reader.Has("call")) {
    action.call = reader.UInt64("call", 0);
    // Because call counts from 1, a 0 is rejected rather than read as every call.
    if (*action.call == 0) reader.Fail("call", "counts from 1");
  }
  const std::string when = reader.Text("when", "after");
  if (when != "before" && when != "after") reader.Fail("when", "must be \"before\" or \"after\"");
  // when defaults to after, and only before or after is accepted.
  action.when = when == "before" ? Timing::kBeforeReturn : Timing::kAfterReturn;
  action.firing = ParseFiringMembers(reader);
  reader.Finish();
  return action;
}

void ParseCallLog(const nlohmann::json& json, const std::string& where, Scenario& scenario) {
  ObjectReader reader(json, where);
  // Absent functions leaves loggedFunctions unset, while an empty array gives an empty set;
  // repeated names collapse into one.
  if (reader.Has("functions")) {
    std::set<std::string> names;
    for (const auto& name : ArrayMember(reader, "functions")) {
      if (!name.is_string() || !IsScriptableFunction(name.get<std::string>())) {
        reader.Fail("functions", "must list functions of the library by name");
      }
      names.insert(name.get<std::string>());
    }
    scenario.loggedFunctions = std::move(names);
  }
  // Here bodyHex, default true, sets whether HTTP body bytes are logged; it is unrelated to a
  // fire's bodyHex.
  scenario.logBodyBytes = reader.Bool("bodyHex", true);
  if (reader.Has("environment")) {
    // Names must be non-empty strings; they keep their order, and repeats are kept.
    for (const auto& name : ArrayMember(reader, "environment")) {
      if (!name.is_string() || name.get<std::string>().empty()) {
        reader.Fail("environment", "must list variable names");
      }
      scenario.loggedVariables.push_back(name.get<std::string>());
    }
  }
  reader.Finish();
}

}  // namespace

bool IsScriptableFunction(const std::string& name) {
  for (const char* function : kFunctions) {
    if (name == function) return true;
  }
  return false;
}

Scenario ParseScenario(const nlohmann::json& json) {
  ObjectReader reader(json, "scenario");
  Scenario scenario;
  if (reader.Has("results")) {
    ObjectReader results(reader.Raw("results"), reader.Where("results"));
    for (const auto& member : reader.Raw("results").items()) {
      // Each key is checked against the function list before its value is read as an Int32.
      if (!IsScriptableFunction(member.key())) {
        results.Fail(member.key(), "names no function of the library");
      }
      scenario.results[member.key()] = results.Int32(member.key(), 0);
    }
  }
  // version keeps the struct's default text when absent.
  scenario.version = reader.Text("version", scenario.version);
  if (reader.Has("init")) {
    ObjectReader init(reader.Raw("init"), reader.Where("init"));
    // Defaults match the struct's, so an init object may give any subset of the three flags.
    scenario.fillDownloadResponse = init.Bool("fillDownloadResponse", true);
    scenario.fillHttpResponse = init.Bool("fillHttpResponse", true);
    scenario.keepsAppName = init.Bool("keepsAppName", false);
    init.Finish();
  }
  if (reader.Has("displayDevices")) {
    scenario.displayDevices =
        ParseDisplayDevices(reader.Raw("displayDevices"), reader.Where("displayDevices"));
  }
  if (reader.Has("actions")) {
    const auto& actions = ArrayMember(reader, "actions");
    // Actions keep the order of the array.
    for (std::size_t i = 0; i < actions.size(); ++i) {
      scenario.actions.push_back(ParseAction(actions[i], Indexed(reader.Where("actions"), i)));
    }
  }
  // ParseCallLog writes straight into the scenario, since it sets three members.
  if (reader.Has("callLog")) ParseCallLog(reader.Raw("callLog"), reader.Where("callLog"), scenario);
  reader.Finish();
  return scenario;
}

Firing ParseFiring(const nlohmann::json& json) {
  // Parses a standalone firing object, located as action, with the members of an action's firing
  // part but no on, call or when.
  ObjectReader reader(json, "action");
  Firing firing = ParseFiringMembers(reader);
  reader.Finish();
  return firing;
}

}  // namespace electron_morvane::scriptable_sdk
