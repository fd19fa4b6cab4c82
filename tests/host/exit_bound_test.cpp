// A host that stops reading while answers are due, and then ends its side, never keeps the bridge
// alive: whatever waits to be written (answers, log lines queued before an answer, a library call
// whose callbacks wait for room in the line queue), the bridge exits.
//
// On Linux the host half-closes: the bridge may still write, but the host reads no more. A named
// pipe has no half-close: on Windows a host ends its side by closing its end, and that is the
// case the Windows build runs here (natively it runs as well).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "scripted_bridge.h"

namespace electron_morvane::testing {
namespace {

struct PendingCase {
  const char* name;
  // What the library does while the answer is due.
  json scenario;
  // getSdkVersion requests the host writes at once, reading nothing.
  int requests;
};

// The library's call logs before it returns, so the answer comes after those lines.
json LogsBeforeTheVersionCall(const std::string& line, int threads, int count) {
  return json{{"actions",
               {{{"on", "Morvane_GetSDKVersion"},
                 {"when", "before"},
                 {"fire", "log"},
                 {"line", line},
                 {"threads", threads},
                 {"count", count}}}}};
}

// Each case holds more than the socket's buffers take (about 200 kB each way by default), so the
// bridge's writes stop for good while the host reads nothing.
const std::string kLongLine(300 * 1024, 'x');
const std::string kHugeLine(4 * 1024 * 1024, 'x');
const PendingCase kPendingCases[] = {
    // The main thread writes answers itself: 3,000 of them are 375 kB, while the bridge takes in
    // all of the requests (250 kB) before its writes stop.
    {"PipelinedAnswers", json::object(), 3000},
    // The answer waits behind the write of a line longer than the buffers.
    {"AnAnswerBehindALongLine", LogsBeforeTheVersionCall(kHugeLine, 1, 1), 1},
    // The library's call waits for room in the line queue on the main thread.
    {"SixLongLinesBeforeTheAnswer", LogsBeforeTheVersionCall(kLongLine, 1, 6), 1},
    // The library's call waits for its four threads, which wait for room in the line queue.
    {"FourThreadsLoggingBeforeTheAnswer", LogsBeforeTheVersionCall("busy", 4, 100000), 1},
};

enum class HostEnds { kHalfCloses, kCloses };

std::string VersionRequests(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += Request(std::to_string(i), "getSdkVersion").dump() + "\n";
  return lines;
}

constexpr char kNoHalfClose[] =
    "a named pipe has no half-close: the Windows case is the host closing its end";

void EndHostSide(BridgeHost& host, HostEnds how) {
  if (how == HostEnds::kHalfCloses) {
    host.ShutdownHostWrites();
  } else {
    host.CloseHostEnd();
  }
}

class ExitBound : public ::testing::TestWithParam<std::tuple<PendingCase, HostEnds>> {};

TEST_P(ExitBound, AHostThatStopsReadingNeverKeepsTheBridgeAlive) {
  const auto& [pending, hostEnds] = GetParam();
  if (hostEnds == HostEnds::kHalfCloses && RunsUnderWine()) GTEST_SKIP() << kNoHalfClose;
  ScriptedBridge bridge(pending.scenario);
  bridge.Init();
  // From here on the host reads nothing.
  // Many requests fill the sockets both ways: what the bridge takes of them is enough.
  bridge.Host().WriteWhileTaken(VersionRequests(pending.requests));
  EndHostSide(bridge.Host(), hostEnds);
  EXPECT_EQ(bridge.Host().WaitExit(), 109) << "the bridge is still running";
}

INSTANTIATE_TEST_SUITE_P(
    PendingOutput, ExitBound,
    ::testing::Combine(::testing::ValuesIn(kPendingCases),
                       ::testing::Values(HostEnds::kHalfCloses, HostEnds::kCloses)),
    [](const ::testing::TestParamInfo<ExitBound::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == HostEnds::kHalfCloses ? "_HalfCloses" : "_Closes");
    });

// Once the bridge has found the host's end closed, or given up on a host that half-closed and
// reads no more, the requests it has not handled are not served: an update asked for behind a
// library call whose lines cannot leave never starts (the bridge has read it already, with the
// request before it).
class UnreadRequests : public ::testing::TestWithParam<HostEnds> {};

TEST_P(UnreadRequests, AreNotServedOnceTheBridgeKnowsTheHostReadsNoMore) {
  if (GetParam() == HostEnds::kHalfCloses && RunsUnderWine()) GTEST_SKIP() << kNoHalfClose;
  ScriptedBridge bridge(LogsBeforeTheVersionCall(kHugeLine, 1, 3));
  bridge.Init();
  bridge.Host().Write(VersionRequests(1) +
                      Request("update", "updateDisplayDeviceDriver",
                              {{"vendorId", "10DE"}, {"deviceId", "2484"}})
                          .dump() +
                      "\n");
  EndHostSide(bridge.Host(), GetParam());
  ASSERT_EQ(bridge.Host().WaitExit(), 109) << "the bridge is still running";
  EXPECT_EQ(bridge.CallsOf("Morvane_GetSDKVersion").size(), 1u);
  EXPECT_TRUE(bridge.CallsOf("Morvane_UpdateDisplayDeviceDriver").empty());
}

INSTANTIATE_TEST_SUITE_P(ExitBound, UnreadRequests,
                         ::testing::Values(HostEnds::kHalfCloses, HostEnds::kCloses),
                         [](const ::testing::TestParamInfo<HostEnds>& info) {
                           return std::string(info.param == HostEnds::kHalfCloses ? "HalfCloses"
                                                                                  : "Closes");
                         });

}  // namespace
}  // namespace electron_morvane::testing
