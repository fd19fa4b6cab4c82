// The host's secret, on standard input (with MORVANE_PIPE_SECRET_ON_STDIN=1) or in
// MORVANE_PIPE_SECRET: the bridge presents it in its first line, a hello, and leaves no copy in
// its environment, not even in the block /proc shows. Without one the wire is as it always was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "support/temp_folder.h"

#include "scripted_bridge.h"
#include "support/bridge_host.h"

namespace electron_morvane::testing {
namespace {

constexpr char kSecretVariable[] = "MORVANE_PIPE_SECRET";
constexpr char kOnStandardInputVariable[] = "MORVANE_PIPE_SECRET_ON_STDIN";
// The end of the hello line: the bridge's version, the project's.
const std::string kVersionMember = std::string(R"(","version":")") + MORVANE_EXPECTED_VERSION + "\"}";
constexpr char kHexSecret[] = "3f9c0a7e5b21d84c6e0f19a2b7c3d5e8f1a4b6c9d0e2f3a5b7c8d9e0f1a2b3c4";

struct SecretCase {
  const char* name;
  std::optional<std::string> secret;  // nullopt: the variable is unset
  std::optional<std::string> hello;   // the expected first line; nullopt: none
  // The bytes on standard input, with MORVANE_PIPE_SECRET_ON_STDIN=1; nullopt: neither.
  std::optional<std::string> standardInput = std::nullopt;
};

void PrintTo(const SecretCase& c, std::ostream* out) { *out << c.name; }

// Sets the secret up as the case gives it; standard input needs the native bridge.
bool GiveSecret(const SecretCase& c, BridgeOptions& options, const testing::TempFolder& folder) {
  if (c.secret) options.environment[kSecretVariable] = *c.secret;
  if (!c.standardInput) return true;
  if (RunsUnderWine()) return false;
  options.environment[kOnStandardInputVariable] = "1";
  options.standardInputFile = folder.File("stdin");
  std::ofstream(*options.standardInputFile, std::ios::binary) << *c.standardInput;
  return true;
}

class PipeSecret : public ::testing::TestWithParam<SecretCase> {};

// The first line the host sees is the hello, or else the answer to its first request.
TEST_P(PipeSecret, IsPresentedInTheFirstLineOnlyWhenGiven) {
  const SecretCase& c = GetParam();
  BridgeOptions options;
  options.libraryFolder = MORVANE_SCRIPTABLE_DIR;
  testing::TempFolder folder;
  if (!GiveSecret(c, options, folder)) GTEST_SKIP() << "the test gives standard input natively";
  BridgeHost host(options);
  ASSERT_TRUE(host.Connected());
  if (c.hello) {
    EXPECT_EQ(host.ReadLine(), *c.hello);
  }
  host.Send(Request("1", "getSdkVersion"));
  const json response = host.ReadMessage();
  EXPECT_EQ(response.value("type", ""), "response") << response.dump();
  EXPECT_EQ(response.value("id", ""), "1") << response.dump();
  EXPECT_EQ(response["result"]["data"], "9.8.7-scripted") << response.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, PipeSecret,
    ::testing::Values(
        SecretCase{"HexSecret", kHexSecret,
                   std::string(R"({"type":"hello","from":"client","to":"host","secret":")") +
                       kHexSecret + kVersionMember},
        // Any text is taken, written as the bridge writes every JSON string.
        SecretCase{"TextToEscape", std::string("a\"b\\c\td"),
                   std::string(R"({"type":"hello","from":"client","to":"host","secret":"a\"b\\c\td)") +
                       kVersionMember},
        SecretCase{"Unset", std::nullopt, std::nullopt},
        SecretCase{"Empty", std::string(), std::nullopt},
        // On standard input the line is taken up to its line feed, and the variable is not.
        SecretCase{"OnStandardInput", std::string("from the environment"),
                   std::string(R"({"type":"hello","from":"client","to":"host","secret":")") +
                       kHexSecret + kVersionMember,
                   std::string(kHexSecret) + "\nleft for others"},
        SecretCase{"OnStandardInputUpToItsEnd", std::nullopt,
                   std::string(R"({"type":"hello","from":"client","to":"host","secret":"no line feed)") +
                       kVersionMember,
                   std::string("no line feed")},
        SecretCase{"OnStandardInputEmpty", std::string("from the environment"), std::nullopt,
                   std::string()}),
    [](const auto& info) { return std::string(info.param.name); });

// Programs the library starts must not inherit the secret: by the first call into the library
// the variable is gone, while the variables beside it are still there.
TEST(PipeSecret, IsGoneFromTheEnvironmentBeforeTheLibraryIsCalled) {
  BridgeOptions options;
  options.environment[kSecretVariable] = kHexSecret;
  options.environment["MORVANE_TEST_NEIGHBOUR"] = "still here";
  const json logged = json::array({kSecretVariable, "MORVANE_TEST_NEIGHBOUR"});
  ScriptedBridge bridge({{"callLog", {{"environment", logged}}}}, options);
  const json response = bridge.Call(Request("1", "getSdkVersion"));
  EXPECT_EQ(response["result"]["status"], 0) << response.dump();
  const std::vector<json> calls = bridge.WaitForCalls("Morvane_GetSDKVersion");
  ASSERT_FALSE(calls.empty());
  const json& seen = calls.front()["environment"];
  EXPECT_EQ(seen["MORVANE_TEST_NEIGHBOUR"], "still here") << seen.dump();
  EXPECT_TRUE(seen.contains(kSecretVariable)) << seen.dump();
  EXPECT_EQ(seen[kSecretVariable], nullptr) << seen.dump();
}

// /proc/<pid>/environ shows the block the process started with for its whole life, whatever
// unsetenv did: the secret's bytes must not be found there once the library has been called,
// whichever way they came.
TEST(PipeSecret, LeavesNoCopyInTheEnvironmentTheSystemShows) {
  if (RunsUnderWine()) GTEST_SKIP() << "/proc of the native bridge";
  for (const bool onStandardInput : {false, true}) {
    SCOPED_TRACE(onStandardInput ? "on standard input" : "in the environment");
    const SecretCase c{"", onStandardInput ? std::nullopt : std::optional<std::string>(kHexSecret),
                       std::nullopt,
                       onStandardInput ? std::optional<std::string>(std::string(kHexSecret) + "\n")
                                       : std::nullopt};
    BridgeOptions options;
    testing::TempFolder folder;
    ASSERT_TRUE(GiveSecret(c, options, folder));
    ScriptedBridge bridge(json::object(), options);
    const json response = bridge.Call(Request("1", "getSdkVersion"));
    EXPECT_EQ(response["result"]["status"], 0) << response.dump();
    std::ifstream file("/proc/" + std::to_string(bridge.Host().ChildPid()) + "/environ",
                       std::ios::binary);
    const std::string environ((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    ASSERT_NE(environ.find("MORVANE_PIPE="), std::string::npos) << "not the bridge's block";
    // The secret itself, and each piece of it long enough to tell it: whatever else the block
    // holds (paths with hex runs of their own) is not looked at.
    const std::string secret = kHexSecret;
    EXPECT_EQ(environ.find(secret), std::string::npos);
    constexpr std::size_t kPiece = 16;
    for (std::size_t at = 0; at + kPiece <= secret.size(); ++at) {
      EXPECT_EQ(environ.find(secret.substr(at, kPiece)), std::string::npos)
          << "the piece at " << at << " is left";
    }
  }
}

}  // namespace
}  // namespace electron_morvane::testing
