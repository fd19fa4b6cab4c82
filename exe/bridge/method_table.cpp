/*
 * Binds every wire method name the bridge serves to its parameter type and handler, through
 * MethodBinder's chained calls. Job handlers and the library services for init are given the
 * outlet by reference. The library's threads later send their lines through that outlet, so it
 * must outlive every callback the library makes.
 */
#include "bridge/method_table.h"

#include "operations/driver_jobs.h"
#include "operations/library_init.h"
#include "operations/query_methods.h"
#include "protocol/message_outlet.h"
#include "protocol/message_router.h"
#include "protocol/method_binder.h"
#include "services/download_proxy.h"
#include "services/http_proxy.h"
#include "services/log_forwarding.h"

namespace electron_morvane {
namespace {

// Builds the four service callbacks (log, download, cancel download, HTTP request), each
// forwarding through the outlet captured by reference. Only the log callback returns its
// forwarder's result.
LibraryServices ServicesThrough(const MessageOutlet& outlet) {
  LibraryServices services;
  services.log = [&outlet](const SdkWrapper::LogParam& line) { return forwardLog(outlet, line); };
  services.download = [&outlet](const SdkWrapper::DownloadParam& download) {
    forwardDownloadFile(outlet, download);
  };
  services.cancelDownload = [&outlet](const SdkWrapper::CancelDownloadParam& cancel) {
    forwardCancelDownloadFile(outlet, cancel);
  };
  services.httpRequest = [&outlet](const SdkWrapper::HttpRequestParam& request) {
    forwardHttpRequest(outlet, request);
  };
  return services;
}

}  // namespace

void RegisterMethodTable(MessageRouter& router, const MessageOutlet& outlet) {
  // Adapts a handler taking (request, outlet) to the one-argument form the binder takes. The
  // outlet is captured by reference, and the handler pointer is captured by value.
  const auto withOutlet = [&outlet](auto handler) {
    return [&outlet, handler](const DriverJobRequest& request) { return handler(request, outlet); };
  };
  MethodBinder(router)
      .Request<SdkWrapper::SdkInitConfig>(
          "init",
          [services = ServicesThrough(outlet)](const RequestMessage<SdkWrapper::SdkInitConfig>& r) {
            return handleInit(r, services);
          })
      .Request<NoParams>("getSdkVersion", &handleGetSdkVersion)
      .Request<NoParams>("getDisplayDevice", &handleGetDisplayDevice)
      .Request<DisplayDeviceDriverParam>("checkDisplayDeviceDriver",
                                         withOutlet(&handleCheckDisplayDeviceDriver))
      .Request<DisplayDeviceDriverParam>("cancelCheckDisplayDeviceDriver",
                                         &handleCancelCheckDisplayDeviceDriver)
      .Request<DisplayDeviceDriverParam>("updateDisplayDeviceDriver",
                                         withOutlet(&handleUpdateDisplayDeviceDriver))
      .Request<DisplayDeviceDriverParam>("cancelUpdateDisplayDeviceDriver",
                                         &handleCancelUpdateDisplayDeviceDriver)
      .Request<DownloadDirParam>("setDriverDownloadDir", &handleSetDriverDownloadDir)
      .Event<DownloadProgressParam>("downloadFile", &onDownloadFileEvent)
      .Event<HttpResponseParam>("httpRequest", &onHttpRequestEvent);
}

}  // namespace electron_morvane
