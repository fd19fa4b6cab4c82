/*
 * Gives each simulator test a private temp folder, a fake host and a machine description, then
 * drives the library's C entry points. `Init` writes `machine_` to a file named by
 * `MORVANE_SIM_MACHINE`, fills the init record and hands the response table to the host.
 * `CheckJob` and `UpdateJob` are passed as callback user data, and their static callbacks copy
 * each report into a `Recorder` that tests wait on. Jobs must outlive the library's calls into
 * them, which is why `TearDown` uninitialises the library before the host goes away.
 */
#include "sim_fixture.h"

#include <stdlib.h>

#include <fstream>

namespace electron_morvane::sim_test {

namespace {

// Copies at most `size` bytes and stops at the first NUL, so a fixed array that is completely full
// still yields all of its bytes. For example, a `char[8]` holding "abc" gives "abc", while eight
// letters with no NUL give all eight.
std::string Field(const char* text, std::size_t size) {
  std::size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  return std::string(text, length);
}

// Takes its bound from the array type, so the record's fixed fields are never read past their end.
template <std::size_t N>
std::string Field(const char (&text)[N]) {
  return Field(text, N);
}

}  // namespace

void CheckJob::Callback(const SdkDriverInfoRecord* info, uint8_t needUpdate, int32_t errorCode,
                        const char* errorMsg, void* userData) {
  // `userData` is the job that `StartCheck` passed in. The fixed fields are copied into owned
  // strings so the report no longer depends on the library's record after the callback returns.
  static_cast<CheckJob*>(userData)->reports.Add(
      {Field(info->name), Field(info->vendorId), Field(info->deviceId), Field(info->driverVersion),
       Field(info->driverDate), info->fileSize, needUpdate != 0, errorCode, errorMsg});
}

CheckReport CheckJob::Result() const {
  // If no report arrives, the test is marked failed but keeps running. The empty check below then
  // returns a default report instead of reading an empty vector.
  EXPECT_TRUE(reports.WaitForCount(1)) << "the check never reported";
  const auto items = reports.Items();
  return items.empty() ? CheckReport{} : items.front();
}

void UpdateJob::Callback(const char* vendorId, const char* deviceId, uint32_t state,
                         const SdkUpdateStatusRecord* status, void* userData) {
  // Only `errorMsg` sits in a fixed field and needs the bounded copy; the ids arrive as plain C
  // strings.
  static_cast<UpdateJob*>(userData)->reports.Add(
      {vendorId, deviceId, state, status->progress, status->errorCode, Field(status->errorMsg)});
}

// An update ends in one of these four states; `Last` and the stalled-job helpers rely on this set.
bool IsFinalState(uint32_t state) {
  return state == MORVANE_UPDATE_DOWNLOAD_ERROR || state == MORVANE_UPDATE_UNZIP_ERROR ||
         state == MORVANE_UPDATE_INSTALL_ERROR || state == MORVANE_UPDATE_FINISH;
}

UpdateReport UpdateJob::Last() const {
  // Waits on the newest report only, so a final state followed by further reports would not count
  // as the end.
  const bool ended = reports.WaitUntil([](const std::vector<UpdateReport>& items) {
    return !items.empty() && IsFinalState(items.back().state);
  });
  EXPECT_TRUE(ended) << "the update never ended";
  const auto items = reports.Items();
  return items.empty() ? UpdateReport{} : items.back();
}

bool UpdateJob::WaitForState(uint32_t state) const {
  // Unlike `Last`, this matches the state anywhere in the history, so a state that has already
  // passed still counts.
  return reports.WaitUntil([state](const std::vector<UpdateReport>& items) {
    for (const UpdateReport& report : items) {
      if (report.state == state) return true;
    }
    return false;
  });
}

std::vector<uint32_t> UpdateJob::States() const {
  std::vector<uint32_t> states;
  for (const UpdateReport& report : reports.Items()) {
    // Collapses consecutive repeats only, so states A, A, B, B, A give A, B, A.
    if (states.empty() || states.back() != report.state) states.push_back(report.state);
  }
  return states;
}

// A death test's child process runs the fixture again and never tears it down: its folder goes
// inside the folder of the test that started it, which that test removes.
constexpr char kParentFolderVariable[] = "MORVANE_SIM_TEST_FOLDER";

void SimulatorTest::SetUp() {
  // A non-empty value means this process is a death-test child started by another test of this
  // fixture.
  const char* parent = std::getenv(kParentFolderVariable);
  const bool deathTestChild = parent != nullptr && *parent != '\0';
  std::string pattern =
      deathTestChild ? std::string(parent) + "/child-XXXXXX"
                     : (std::filesystem::temp_directory_path() / "morvane-sim-test-XXXXXX").string();
  // `mkdtemp` replaces the trailing XXXXXX inside `pattern` in place, so `pattern` then holds the
  // created folder's name.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  // Publishes the folder so that a death-test child spawned from this test nests its own folder
  // inside it.
  setenv(kParentFolderVariable, root_.c_str(), 1);
  host_ = std::make_unique<FakeHost>();
  // By default the machine has adapters A and B and a long host answer limit. Tests change
  // `machine_` before `Init`, since only `Init` writes it out.
  machine_ = {{"adapters", {AdapterJson(kAdapterA), AdapterJson(kAdapterB)}},
              {"faults", {{"httpTimeoutMs", kHostAnswerLimitMs}}}};
}

void SimulatorTest::TearDown() {
  // Ends every job before the host and the jobs' user data go away.
  Morvane_UninitSDK();
  host_.reset();
  // Both variables are cleared so the next test in this process starts as a parent and reads a
  // fresh machine file.
  unsetenv("MORVANE_SIM_MACHINE");
  unsetenv(kParentFolderVariable);
  std::error_code error;
  // The `error_code` overload keeps a failed removal from throwing out of `TearDown`.
  std::filesystem::remove_all(root_, error);
}

std::filesystem::path SimulatorTest::Folder(const std::string& name) const { return root_ / name; }

void SimulatorTest::ServeCatalogue(const json& drivers) {
  host_->ServeHttp(kCatalogueUrl, {true, 0, 200, "", json{{"drivers", drivers}}.dump()});
}

void SimulatorTest::ServeDriver(const TestDriver& driver) {
  // The package bytes are built once, so the catalogue entry derived from them and the served
  // download describe the same bytes.
  const std::string package = PackageBytes(driver);
  ServeCatalogue(json::array({CatalogueEntry(driver, package)}));
  DownloadPlan plan;
  plan.bytes = package;
  host_->ServeDownload(kPackageUrl, plan);
}

int32_t SimulatorTest::Init(const InitOptions& options) {
  const std::filesystem::path machineFile = root_ / "machine.json";
  // Written at every `Init`, so `SetFault` calls made since `SetUp` take effect.
  std::ofstream(machineFile) << machine_.dump();
  setenv("MORVANE_SIM_MACHINE", machineFile.c_str(), 1);

  // The record's texts must outlive the call only as long as the bridge keeps them: until the
  // next init. The library copies what it needs, so these are replaced freely.
  // Tests run in parallel: none may download into the shared default folder.
  const std::string tempDir = options.tempDir.empty() ? Folder("temp").string() : options.tempDir;
  // Kept in a member so the `c_str` pointers placed in the record stay valid after this call
  // returns.
  initTexts_ = {"SimTest",         "app-1", "client-device-1", "9.9.9", options.sdkConfigUrl,
                options.configDir, tempDir};
  SdkInitRecord record{};
  record.size = sizeof(SdkInitRecord);
  record.appName = initTexts_[0].c_str();
  record.appId = initTexts_[1].c_str();
  record.deviceId = initTexts_[2].c_str();
  record.clientVersion = initTexts_[3].c_str();
  host_->FillCallbacks(record);
  record.responseTable = &table_;
  // An empty option is passed to the library as a null pointer rather than an empty string.
  record.sdkConfigUrl = options.sdkConfigUrl.empty() ? nullptr : initTexts_[4].c_str();
  record.configDir = options.configDir.empty() ? nullptr : initTexts_[5].c_str();
  record.tempDir = initTexts_[6].c_str();
  record.logMode = options.logMode;
  // Cleared before the call; the library gets its address through the record, and the host
  // receives the table once init returns.
  table_ = {};
  const int32_t result = Morvane_InitSDK(&record, nullptr);
  host_->UseResponses(table_);
  return result;
}

std::vector<SdkDisplayDeviceRecord> SimulatorTest::Devices() {
  uint32_t count = 0;
  // First call of the two-call negotiation: with no array, the library reports the needed count in
  // `count`.
  EXPECT_EQ(Morvane_GetDisplayDevice(nullptr, &count), MORVANE_ARRAY_SIZE_NOT_ENOUGH);
  std::vector<SdkDisplayDeviceRecord> devices(count);
  EXPECT_EQ(Morvane_GetDisplayDevice(devices.data(), &count), MORVANE_OK);
  EXPECT_EQ(count, devices.size());
  return devices;
}

SdkDisplayDeviceRecord SimulatorTest::Device(const TestAdapter& adapter) {
  for (const SdkDisplayDeviceRecord& device : Devices()) {
    // Matches on both ids; with no match the test fails and a zeroed record is returned.
    if (Field(device.vendorId) == adapter.vendorId && Field(device.deviceId) == adapter.deviceId) {
      return device;
    }
  }
  ADD_FAILURE() << "no adapter " << adapter.vendorId << ":" << adapter.deviceId;
  return {};
}

int32_t SimulatorTest::StartCheck(const TestAdapter& adapter, CheckJob& job) {
  // The job's address is the user data, so the job must stay alive until the library stops calling
  // it.
  return Morvane_CheckDisplayDeviceDriver(adapter.vendorId, adapter.deviceId, &CheckJob::Callback,
                                          &job);
}

int32_t SimulatorTest::StartUpdate(const TestAdapter& adapter, UpdateJob& job) {
  return Morvane_UpdateDisplayDeviceDriver(adapter.vendorId, adapter.deviceId,
                                           &UpdateJob::Callback, &job);
}

void SimulatorTest::StartStalledUpdate(UpdateJob& job) {
  ServeDriver(TestDriver());
  // Sets a stalled download at the same package URL that `ServeDriver` just served.
  host_->ServeDownload(kPackageUrl, StalledDownload());
  ASSERT_EQ(Init(), MORVANE_OK);
  ASSERT_EQ(StartUpdate(kAdapterA, job), MORVANE_OK);
  // A failed ASSERT returns from this helper early, and the calling test must stop as well.
  ASSERT_TRUE(job.reports.WaitUntil([](const std::vector<UpdateReport>& reports) {
    for (const UpdateReport& report : reports) {
      if (report.state == MORVANE_UPDATE_DOWNLOAD && report.progress == 10) return true;
    }
    return false;
  })) << "the download never reported its progress";
}

void SimulatorTest::StartStalledCheck(CheckJob& job) {
  host_->ServeHttp(kCatalogueUrl, NoAnswer());
  ASSERT_EQ(Init(), MORVANE_OK);
  ASSERT_EQ(StartCheck(kAdapterA, job), MORVANE_OK);
  // Waits until the host has seen the catalogue request, so the check is known to be waiting for
  // its answer.
  ASSERT_TRUE(host_->httpRequests.WaitForCount(1)) << "the check never asked for the catalogue";
}

void SimulatorTest::AnswerHttp(const HttpRequestSeen& request, const std::string& body,
                               uint64_t sdkData) {
  // Replies through the table the library filled during init, using the task id the host recorded
  // with the request.
  table_.httpResponse(request.sdkTaskId, MORVANE_OK, 200, "", nullptr, 0, body.data(),
                      static_cast<uint32_t>(body.size()), sdkData);
}

CheckReport SimulatorTest::Check(const TestAdapter& adapter) {
  CheckJob job;
  EXPECT_EQ(StartCheck(adapter, job), MORVANE_OK);
  // `Result` waits for the report before the local job goes out of scope.
  return job.Result();
}

UpdateReport SimulatorTest::Update(const TestAdapter& adapter, UpdateJob& job) {
  EXPECT_EQ(StartUpdate(adapter, job), MORVANE_OK);
  // The caller owns the job, so it stays alive and can be inspected after the update ends.
  return job.Last();
}

}  // namespace electron_morvane::sim_test
