// The bridge as the fuzzer drives it: a router with the full method table, an outlet that keeps
// every line the library's threads send, and the scriptable library in the driver library's
// place.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/message_outlet.h"
#include "protocol/message_router.h"
#include "scriptable_control.h"

namespace electron_morvane::fuzz {

class BridgeUnderTest {
 public:
  BridgeUnderTest();
  BridgeUnderTest(const BridgeUnderTest&) = delete;
  BridgeUnderTest& operator=(const BridgeUnderTest&) = delete;

  // Brings the bridge and the library back to a fresh process's state, then scripts the
  // library with `scenario`.
  void Restart(const scriptable_sdk::PreparedScenario& scenario);

  // Dispatches one received line (its line feed included) and returns every line written
  // because of it, once the library's threads have ended: what the library sent during the
  // dispatch, its answer, then what the library's threads sent after it.
  std::vector<std::string> Dispatch(const std::string& line);

  // Has the library report every check still waiting, as a library may at any time; returns
  // the lines written.
  std::vector<std::string> ReportPendingChecks();

 private:
  // Keeps every line it is given, from any thread.
  class KeepingOutlet final : public MessageOutlet {
   public:
    void SendLine(std::string serialized) const override;
    std::vector<std::string> Take() const;

   private:
    mutable std::mutex mutex;
    mutable std::vector<std::string> lines;
  };

  MessageRouter router;
  KeepingOutlet libraryLines;
};

}  // namespace electron_morvane::fuzz
