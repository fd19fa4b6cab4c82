// The real bridge with the simulated library: what a host sees of checks, updates, cancels and
// log lines, with the host serving the catalogue and the package through the reverse requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_steps.h"
#include "support/temp_folder.h"

namespace electron_morvane::sim_test {
namespace {

// Asks the bridge for getDisplayDevice and returns the driverVersion of the first device whose
// vendorId matches; only vendorId is compared. With no match it records a failure and returns an
// empty string so the calling test goes on.
std::string DriverVersionOf(SimBridge& bridge, const TestAdapter& adapter) {
  const json response = bridge.Call("getDisplayDevice");
  for (const json& device : response.at("result").at("data")) {
    if (device.at("vendorId") == adapter.vendorId) return device.at("driverVersion");
  }
  ADD_FAILURE() << "no adapter in " << response.dump();
  return "";
}

// Serves the driver with a download that stalls, inits with every log level, and starts an update
// of adapter A; returns its id once the download has reported 10 %.
std::string StartStalledUpdate(SimBridge& bridge) {
  ServeDriver(bridge);
  // The package URL gets StalledDownload after ServeDriver, so the update's download does not
  // finish and the job stays running for the cancel, re-init and exit tests.
  bridge.ServeDownload(kPackageUrl, StalledDownload());
  const json init = Init(bridge, {{"tempDir", bridge.Folder("temp")}, {"logMode", "all"}});
  EXPECT_EQ(init.at("result").at("status"), 0);
  const std::string id = Start(bridge, "updateDisplayDeviceDriver", kAdapterA);
  // Every event before progress 10 must be in state 1.
  for (json event = bridge.NextEvent(id); event.at("params").at("progress") != 10;
       event = bridge.NextEvent(id)) {
    EXPECT_EQ(event.at("params").at("state"), 1) << event.dump();
  }
  return id;
}

TEST(SimulatorThroughBridge, FullUpdateReachesEveryStateAndTheNextRunSeesTheNewDriver) {
  // The config folder outlives both bridges, and the inner scope ends the first bridge before
  // nextRun starts, so the second run can only learn the new version from what the first left in
  // configDir.
  testing::TempFolder config;
  const TestDriver driver;
  {
    SimBridge bridge(Machine());
    ServeDriver(bridge, driver);
    ASSERT_EQ(Init(bridge, {{"configDir", config.Path()}}).at("result").at("status"), 0);
    EXPECT_EQ(DriverVersionOf(bridge, kAdapterA), kAdapterA.driverVersion);

    const json check = bridge.NextEvent(Start(bridge, "checkDisplayDeviceDriver", kAdapterA));
    EXPECT_EQ(check.at("method"), "checkDisplayDeviceDriver");
    EXPECT_EQ(check.at("params").at("needUpdate"), true);
    EXPECT_EQ(check.at("params").at("driverVersion"), driver.version);
    // fileSize must equal the byte count of the package PackageBytes builds for this driver.
    EXPECT_EQ(check.at("params").at("fileSize"), PackageBytes(driver).size());

    ASSERT_EQ(bridge.Call("setDriverDownloadDir",
                          {{"dir", bridge.Folder("downloads")}}).at("result").at("status"),
              0);
    const std::vector<json> events =
        bridge.UpdateEvents(Start(bridge, "updateDisplayDeviceDriver", kAdapterA));
    // A successful update passes through exactly these states in this order and ends with finish
    // and errorCode 0.
    EXPECT_EQ(StatesOf(events), (std::vector<int>{1, 3, 4, 6, 7, 9, 10}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("params").at("stateString"), "update-driver-finish");
    EXPECT_EQ(events.back().at("params").at("errorCode"), 0);
    ASSERT_EQ(bridge.Seen("downloadFile").size(), 1u);
    // rfind at position 0 tests for a prefix: the path the host is asked to download to must lie
    // inside the folder set by setDriverDownloadDir.
    EXPECT_EQ(bridge.Seen("downloadFile").at(0).at("path").get<std::string>().rfind(
                  bridge.Folder("downloads"), 0),
              0u);
    EXPECT_EQ(DriverVersionOf(bridge, kAdapterA), driver.version);
  }
  SimBridge nextRun(Machine());
  ASSERT_EQ(Init(nextRun, {{"configDir", config.Path()}}).at("result").at("status"), 0);
  // Adapter A reports the new version in the next run while B keeps its own, so the stored update
  // applies to one adapter only.
  EXPECT_EQ(DriverVersionOf(nextRun, kAdapterA), driver.version);
  EXPECT_EQ(DriverVersionOf(nextRun, kAdapterB), kAdapterB.driverVersion);
}

TEST(SimulatorThroughBridge, CheckReportsEachOutcomeCode) {
  // current matches A's installed version, giving the same-driver code -2007; otherAdapter carries
  // B's vendor and device ids, so the catalogue holds nothing for A and -2005 follows.
  TestDriver current;
  current.version = kAdapterA.driverVersion;
  TestDriver otherAdapter;
  otherAdapter.vendorId = kAdapterB.vendorId;
  otherAdapter.deviceId = kAdapterB.deviceId;
  // The library's HTTP limit is what "no answer" measures; an answer must come before it,
  // which for the others it does by far, whatever the relay under Wine and busy cores cost.
  struct Case {
    const char* what;
    HttpReply reply;
    int code;
    bool needUpdate;
    int httpTimeoutMs = 60000;
  };
  // The host's -3001 reaches the check's errorCode unchanged, while an HTTP 404 and a body that is
  // not a catalogue get codes of their own.
  const Case cases[] = {
      {"a newer driver", CatalogueReply(CatalogueEntry(TestDriver(), "x")), 0, true},
      {"the same driver", CatalogueReply(CatalogueEntry(current, "x")), -2007, false},
      {"no entry for the adapter", CatalogueReply(CatalogueEntry(otherAdapter, "x")), -2005, false},
      {"HTTP 404", {true, 0, 404, "", ""}, -2002, false},
      {"not a catalogue", {true, 0, 200, "", "[1,2]"}, -2004, false},
      {"the host's network failure", {true, -3001, 0, "refused", ""}, -3001, false},
      {"no answer", NoAnswer(), -3000, false, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh bridge so no reply or machine option carries over; the reply is
    // served after init and before the check starts.
    SimBridge bridge(Machine({{"httpTimeoutMs", c.httpTimeoutMs}}));
    ASSERT_EQ(Init(bridge).at("result").at("status"), 0);
    bridge.ServeHttp(kCatalogueUrl, c.reply);
    const json event = bridge.NextEvent(Start(bridge, "checkDisplayDeviceDriver", kAdapterA));
    EXPECT_EQ(event.at("params").at("errorCode"), c.code) << event.dump();
    EXPECT_EQ(event.at("params").at("needUpdate"), c.needUpdate);
  }
}

TEST(SimulatorThroughBridge, UpdateFailuresEndInTheirErrorStates) {
  struct Case {
    const char* what;
    json faults;
    bool badMd5;
    DownloadPlan plan;  // bytes filled in below
    std::vector<int> states;
    int code;
  };
  // A plan carrying result -3001 and a message; the update is expected to stop at state 2 with
  // that same code.
  DownloadPlan failing;
  failing.result = -3001;
  failing.errorMsg = "connection reset";
  const Case cases[] = {
      {"an MD5 mismatch", json::object(), true, DownloadPlan(), {1, 2}, -2008},
      {"the host's download failure", json::object(), false, failing, {1, 2}, -3001},
      {"an unpack fault", {{"unzipFail", true}}, false, DownloadPlan(), {1, 3, 4, 5}, -2010},
      {"an install fault",
       {{"installFail", true}},
       false,
       DownloadPlan(),
       {1, 3, 4, 6, 7, 8},
       -2009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimBridge bridge(Machine(c.faults));
    const TestDriver driver;
    const std::string package = PackageBytes(driver);
    json entry = CatalogueEntry(driver, package);
    // The entry's md5 is replaced with the hash of a different text, so the served package fails
    // the check and the update stops at state 2 with -2008.
    if (c.badMd5) entry["md5"] = Md5Hex("other");
    bridge.ServeHttp(kCatalogueUrl, CatalogueReply(entry));
    DownloadPlan plan = c.plan;
    plan.bytes = package;
    bridge.ServeDownload(kPackageUrl, plan);
    ASSERT_EQ(Init(bridge, {{"tempDir", bridge.Folder("temp")}}).at("result").at("status"), 0);

    const std::vector<json> events =
        bridge.UpdateEvents(Start(bridge, "updateDisplayDeviceDriver", kAdapterA));
    EXPECT_EQ(StatesOf(events), c.states);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("params").at("errorCode"), c.code);
    // After every failure adapter A still reports its original driver version.
    EXPECT_EQ(DriverVersionOf(bridge, kAdapterA), kAdapterA.driverVersion);
  }
}

TEST(SimulatorThroughBridge, CancelsAtEachStage) {
  {
    SCOPED_TRACE("a check waiting for the catalogue");
    SimBridge bridge(Machine());
    // With no catalogue answer the check stays waiting, so the cancel finds it running: cancel
    // returns 0, the check's event carries -1003, and a second cancel reads cannot_cancel.
    bridge.ServeHttp(kCatalogueUrl, NoAnswer());
    ASSERT_EQ(Init(bridge).at("result").at("status"), 0);
    const std::string id = Start(bridge, "checkDisplayDeviceDriver", kAdapterA);
    EXPECT_EQ(
        bridge.Call("cancelCheckDisplayDeviceDriver", AdapterParams(kAdapterA)).at("result").at("status"),
        0);
    EXPECT_EQ(bridge.NextEvent(id).at("params").at("errorCode"), -1003);
    EXPECT_EQ(bridge.Call("cancelCheckDisplayDeviceDriver",
                          AdapterParams(kAdapterA)).at("result").at("statusString"),
              "cannot_cancel");
  }
  {
    SCOPED_TRACE("a download in progress");
    SimBridge bridge(Machine());
    const std::string id = StartStalledUpdate(bridge);
    EXPECT_EQ(bridge.Call("cancelUpdateDisplayDeviceDriver",
                          AdapterParams(kAdapterA)).at("result").at("status"),
              0);
    const std::vector<json> events = bridge.UpdateEvents(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("params").at("stateString"), "download-error");
    EXPECT_EQ(events.back().at("params").at("errorCode"), -1003);
    // The cancelDownloadFile request can arrive after the last event, so the test serves until it
    // is seen, then drains the rest so the count of exactly one holds over everything sent.
    ASSERT_TRUE(bridge.ServeUntil([&] { return !bridge.Seen("cancelDownloadFile").empty(); }));
    bridge.Drain();
    ASSERT_EQ(bridge.Seen("cancelDownloadFile").size(), 1u);
    // The cancel names the same sdkTaskId as the download it stops.
    EXPECT_EQ(bridge.Seen("cancelDownloadFile").at(0).at("sdkTaskId"),
              bridge.Seen("downloadFile").at(0).at("sdkTaskId"));
  }
  {
    SCOPED_TRACE("an install under way");
    SimBridge bridge(Machine({{"stepDelayMs", 100}}));
    ServeDriver(bridge);
    ASSERT_EQ(Init(bridge, {{"tempDir", bridge.Folder("temp")}}).at("result").at("status"), 0);
    // With no update running, cancel returns -1004.
    EXPECT_EQ(bridge.Call("cancelUpdateDisplayDeviceDriver",
                          AdapterParams(kAdapterA)).at("result").at("status"),
              -1004);
    const std::string id = Start(bridge, "updateDisplayDeviceDriver", kAdapterA);
    // Events are discarded until state 7; a cancel there also gets -1004, and the update still
    // ends in state 10.
    while (bridge.NextEvent(id).at("params").at("state") != 7) {
    }
    EXPECT_EQ(bridge.Call("cancelUpdateDisplayDeviceDriver",
                          AdapterParams(kAdapterA)).at("result").at("status"),
              -1004);
    const std::vector<json> events = bridge.UpdateEvents(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("params").at("state"), 10);
  }
}

// Which levels each log mode lets through is the library's own table (lifecycle tests); here the
// mode the host names reaches the library: error and info lines, no warning or debug line.
TEST(SimulatorThroughBridge, LogLinesFollowTheLogMode) {
  SimBridge bridge(Machine());
  bridge.ServeHttp(kCatalogueUrl, {true, 0, 404, "", ""});
  ASSERT_EQ(Init(bridge, {{"logMode", json::array({"error", "info"})}}).at("result").at("status"), 0);
  EXPECT_EQ(bridge.NextEvent(
                Start(bridge, "checkDisplayDeviceDriver", kAdapterA)).at("params").at("errorCode"),
            -2002);
  // A line counts for a level when it starts with that level's bracketed tag.
  const auto seenAtLevel = [&](const std::string& level) {
    for (const std::string& line : bridge.LogLines()) {
      if (line.rfind(level, 0) == 0) return true;
    }
    return false;
  };
  // The 404 check above gives -2002; the test then serves until both an error line and an info
  // line have arrived.
  EXPECT_TRUE(bridge.ServeUntil([&] { return seenAtLevel("[error] ") && seenAtLevel("[info] "); }))
      << "no error line or no info line";
  // Lines at other levels could still come: the rest of what the bridge sends is read.
  bridge.Drain();
  for (const std::string& line : bridge.LogLines()) {
    EXPECT_TRUE(line.rfind("[error] ", 0) == 0 || line.rfind("[info] ", 0) == 0) << line;
  }
}

TEST(SimulatorThroughBridge, SecondInitEndsRunningJobs) {
  SimBridge bridge(Machine());
  const std::string id = StartStalledUpdate(bridge);

  // A second init during the stalled update ends it: its last event carries -1003.
  ASSERT_EQ(Init(bridge, {{"tempDir", bridge.Folder("temp")}}).at("result").at("status"), 0);
  const std::vector<json> events = bridge.UpdateEvents(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().at("params").at("errorCode"), -1003);

  // The driver is served again, and a new update after the second init must run through to state
  // 10.
  ServeDriver(bridge);
  const std::vector<json> again =
      bridge.UpdateEvents(Start(bridge, "updateDisplayDeviceDriver", kAdapterA));
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back().at("params").at("state"), 10);
}

TEST(SimulatorThroughBridge, BridgeExitsCleanlyWhileJobsRun) {
  // Once its main loop has ended the bridge turns the library's reports away, so the callback of
  // the check that runs at exit is never released.
  SimBridge bridge(Machine(), {"electron_morvane::SdkWrapper::CheckDisplayDeviceDriver"});
  StartStalledUpdate(bridge);
  bridge.ServeHttp(kCatalogueUrl, NoAnswer());
  // The httpRequest count is taken before the check starts, so the wait below detects this check's
  // own request rather than the update's.
  const std::size_t asked = bridge.Seen("httpRequest").size();
  Start(bridge, "checkDisplayDeviceDriver", kAdapterB);
  // The check runs once it has asked for its catalogue, which never comes.
  ASSERT_TRUE(bridge.ServeUntil([&] { return bridge.Seen("httpRequest").size() > asked; }));

  // The host goes away: the pipe breaks and the bridge ends, its library's jobs with it.
  bridge.Host().CloseHostEnd();
  // The bridge is expected to end with exit code 109 once the host end is closed.
  EXPECT_EQ(bridge.Host().WaitExit(), 109);
}

}  // namespace
}  // namespace electron_morvane::sim_test
