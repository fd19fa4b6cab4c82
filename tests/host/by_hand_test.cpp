// The bridge run by hand, as a person runs it from a shell: it says on standard error what it is
// and why it cannot serve, prints its version when asked, and keeps its exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/bridge_host.h"

namespace electron_morvane::testing {
namespace {

const std::string kWhoStartsIt =
    "the bridge is started by its host (the @morvane/bridge-host package), not by hand";

// One line: Windows ends it as its own programs do.
std::string Line(const std::string& text) { return text + (RunsUnderWine() ? "\r\n" : "\n"); }

struct ByHandCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::string> pipeVariable;  // nullopt: unset
  std::optional<std::string> windowsPipe;   // the pipe variable under Wine, where it differs
  int exitCode;
  int windowsExitCode;  // where Windows answers otherwise
  std::string standardOutput;
  std::string standardError;  // "<pipe>" stands for the pipe variable, "<code>" for the exit code
};

// The text with each "<name>" replaced by its value.
std::string Filled(std::string text, const std::string& name, const std::string& value) {
  const std::string mark = "<" + name + ">";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

class ByHand : public ::testing::TestWithParam<ByHandCase> {};

TEST_P(ByHand, SaysWhatItIsOnlyOnItsStandardStreams) {
  const ByHandCase& c = GetParam();
  const std::optional<std::string> pipe =
      RunsUnderWine() && c.windowsPipe ? c.windowsPipe : c.pipeVariable;
  const int exitCode = RunsUnderWine() ? c.windowsExitCode : c.exitCode;
  const std::string expectedError = Filled(
      Filled(c.standardError, "pipe", pipe.value_or("")), "code", std::to_string(exitCode));
  const ByHandRun run = RunByHand(c.arguments, pipe);
  EXPECT_EQ(run.exitCode, exitCode);
  EXPECT_EQ(run.standardOutput, c.standardOutput.empty() ? "" : Line(c.standardOutput));
  EXPECT_EQ(run.standardError, expectedError.empty() ? "" : Line(expectedError));
}

const std::string kNotSet =
    "morvane-bridge: MORVANE_PIPE is not set, so there is no pipe to serve; " + kWhoStartsIt;
const std::string kCannotOpen =
    "morvane-bridge: cannot open the pipe \"<pipe>\" named by MORVANE_PIPE (system error <code>: "
    "no such pipe); " + kWhoStartsIt;
const std::string kVersion = std::string("morvane-bridge ") + MORVANE_EXPECTED_VERSION;

INSTANTIATE_TEST_SUITE_P(
    Bridge, ByHand,
    ::testing::Values(
        ByHandCase{"Version", {"--version"}, std::nullopt, std::nullopt, 0, 0, kVersion, ""},
        // Asked for its version, it does not go near the pipe, even a pipe that is named.
        ByHandCase{"VersionWithAPipeNamed", {"--version"}, "/nonexistent-folder/bridge.sock",
                   R"(\\.\pipe\morvane-absent)", 0, 0, kVersion, ""},
        ByHandCase{"UnsetPipe", {}, std::nullopt, std::nullopt, 3, 3, "", kNotSet},
        ByHandCase{"EmptyPipe", {}, "", std::nullopt, 3, 3, "", kNotSet},
        // Only a first argument of --version is an option; anything else is passed over.
        ByHandCase{"OtherArguments", {"--help", "--version"}, std::nullopt, std::nullopt, 3, 3, "",
                   kNotSet},
        ByHandCase{"AbsentPipe", {}, "/nonexistent-folder/bridge.sock",
                   R"(\\.\pipe\morvane-absent)", 3, 2, "", kCannotOpen}),
    [](const auto& info) { return std::string(info.param.name); });

// A bridge that reached its host keeps its standard error for what goes wrong by hand: the end
// of an ordinary run says nothing there.
TEST(Bridge, SaysNothingOnStandardErrorWhenItsHostGoesAway) {
  if (RunsUnderWine()) GTEST_SKIP() << "the relay keeps the bridge's standard error";
  TempFolder folder;
  BridgeOptions options;
  options.standardErrorFile = folder.File("stderr");
  BridgeHost host(options);
  ASSERT_TRUE(host.Connected());
  host.CloseHostEnd();
  ASSERT_EQ(host.WaitExit(), 109);
  std::ifstream written(*options.standardErrorFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "");
}

}  // namespace
}  // namespace electron_morvane::testing
