#include "bridge_under_test.h"

#include <utility>

#include "bridge/method_table.h"
#include "scripted_libraries.h"
#include "sdk/sdk_wrapper.h"

namespace electron_morvane::fuzz {
namespace library = scriptable_sdk;

BridgeUnderTest::BridgeUnderTest() { RegisterMethodTable(router, libraryLines); }

void BridgeUnderTest::KeepingOutlet::SendLine(std::string serialized) const {
  const std::lock_guard<std::mutex> lock(mutex);
  lines.push_back(std::move(serialized));
}

std::vector<std::string> BridgeUnderTest::KeepingOutlet::Take() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return std::exchange(lines, {});
}

void BridgeUnderTest::Restart(const scriptable_sdk::PreparedScenario& scenario) {
  // The wrapper keeps the callbacks and the response functions of the last init for the
  // process's life. After an input that called init, an init with none, against a library that
  // fills in no response functions, forgets them, so each input starts as a freshly started
  // bridge does (answers before init are dropped) and runs the same way however often it is
  // replayed.
  if (!library::CallsOf("Morvane_InitSDK").empty()) {
    library::LoadScenario(ForgettingScenario());
    SdkWrapper::InitSDK(SdkWrapper::SdkInitConfig{});
  }
  library::LoadScenario(scenario);
  libraryLines.Take();
}

std::vector<std::string> BridgeUnderTest::Dispatch(const std::string& line) {
  const Reply reply = router.Dispatch(line);
  std::vector<std::string> written = libraryLines.Take();
  if (reply) written.push_back(*reply);
  library::WaitForLibraryThreads();
  for (std::string& late : libraryLines.Take()) written.push_back(std::move(late));
  return written;
}

std::vector<std::string> BridgeUnderTest::ReportPendingChecks() {
  std::string error;
  if (!library::Fire({{"fire", "pendingChecks"}}, &error)) {
    std::fprintf(stderr, "protocol_fuzzer: the library rejects a firing: %s\n", error.c_str());
    std::abort();
  }
  library::WaitForLibraryThreads();
  return libraryLines.Take();
}

}  // namespace electron_morvane::fuzz
