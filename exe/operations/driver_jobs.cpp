/*
 * Reads the adapter identity (vendorId, deviceId) of driver job requests, writes the library's
 * driver reports as JSON, and serves the four job requests. Starting a check or an update calls
 * the library with a callback; the callback turns each later report into an event line of that
 * request and sends it through the outlet. The reply itself carries only the status the library's
 * start call returned. Cancels pass the identity to the library and reply with its status.
 */
#include "operations/driver_jobs.h"

#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "operations/response.h"
#include "protocol/message_lines.h"

namespace electron_morvane {

// Decodes into a local and assigns to out only when both members are present and read as text, so
// a failed decode leaves out unchanged. For example, {"vendorId":"10DE"} lacks deviceId and
// returns false.
bool FromJson(const json& value, DisplayDeviceDriverParam& out) {
  DisplayDeviceDriverParam decoded;
  if (!ContainsAll(value, {"vendorId", "deviceId"}) ||
      !ReadText(value, "vendorId", decoded.vendorId) ||
      !ReadText(value, "deviceId", decoded.deviceId)) {
    return false;
  }
  out = std::move(decoded);
  return true;
}

json ToJson(const SdkWrapper::SdkDisplayDriverConfig& config) {
  return json{{"name", config.name},
              {"vendorId", config.vendorId},
              {"deviceId", config.deviceId},
              {"driverVersion", config.driverVersion},
              {"driverDate", config.driverDate},
              {"fileSize", config.fileSize},
              {"needUpdate", config.needUpdate},
              {"errorCode", config.errorCode},
              {"errorMsg", config.errorMsg}};
}

json ToJson(const SdkWrapper::SdkUpdateDriverStatus& status) {
  return json{{"vendorId", status.vendorId},
              {"deviceId", status.deviceId},
              {"state", status.state},
              {"stateString", updateStateName(status.state)},
              {"progress", status.progress},
              {"errorCode", status.errorCode},
              {"errorMsg", status.errorMsg}};
}

// Indexed by the state's number: 0 is "unknown" and 10 is "update-driver-finish". State 8 gives
// "install-error", and any state of 11 or more gives "unknown".
std::string updateStateName(std::uint32_t state) {
  static const char* const kNames[] = {
      "unknown", "download", "download-error", "download-success", "unzip", "unzip-error",
      "unzip-success", "install", "install-error", "install-success", "update-driver-finish"};
  return state < std::size(kNames) ? kNames[state] : "unknown";
}

namespace {

// Starts a check or an update of the request's adapter; each report the library makes on the job
// goes out as an event of that request.
template <typename Report>
ResponseMessage<NoData> startJob(
    const DriverJobRequest& request, const MessageOutlet& outlet,
    ResultCode (*start)(const std::string&, const std::string&,
                        std::function<void(const Report&)>)) {
  auto response = makeResponse<NoData>(request);
  // Whatever the start call returns becomes the reply's status. Reports that come later, possibly
  // from the library's threads, go out as separate event lines.
  response.result.status =
      start(request.params.vendorId, request.params.deviceId,
            [&outlet, request](const Report& report) {
              outlet.SendLine(MessageLine(makeJobEvent(request, report)));
            });
  return response;
}

// Same shape as startJob, without a callback: the reply's status is the cancel call's result.
ResponseMessage<NoData> cancelJob(const DriverJobRequest& request,
                                  ResultCode (*cancel)(const std::string&, const std::string&)) {
  auto response = makeResponse<NoData>(request);
  response.result.status = cancel(request.params.vendorId, request.params.deviceId);
  return response;
}

}  // namespace

ResponseMessage<NoData> handleCheckDisplayDeviceDriver(const DriverJobRequest& request,
                                                       const MessageOutlet& outlet) {
  return startJob(request, outlet, &SdkWrapper::CheckDisplayDeviceDriver);
}

ResponseMessage<NoData> handleCancelCheckDisplayDeviceDriver(const DriverJobRequest& request) {
  return cancelJob(request, &SdkWrapper::CancelCheckDisplayDeviceDriver);
}

ResponseMessage<NoData> handleUpdateDisplayDeviceDriver(const DriverJobRequest& request,
                                                        const MessageOutlet& outlet) {
  return startJob(request, outlet, &SdkWrapper::UpdateDisplayDeviceDriver);
}

ResponseMessage<NoData> handleCancelUpdateDisplayDeviceDriver(const DriverJobRequest& request) {
  return cancelJob(request, &SdkWrapper::CancelUpdateDisplayDeviceDriver);
}

}  // namespace electron_morvane
