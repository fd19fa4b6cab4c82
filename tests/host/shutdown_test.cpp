// The bridge's exit always ends: library threads that keep calling back, and a host that stopped
// reading (the writer thread's write held up, callbacks waiting for room in the line queue),
// cannot hold it up.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "scripted_bridge.h"
#include "support/held_write.h"

namespace electron_morvane::testing {
namespace {

// Library threads that log without pause from the moment "init" returns.
json NonstopLogging(int threads) {
  return json{{"actions",
               {{{"on", "Morvane_InitSDK"},
                 {"fire", "log"},
                 {"line", "busy"},
                 {"threads", threads},
                 {"count", 1000000000}}}}};
}

// Callbacks turned away after the close must not keep the drain from ever seeing none inside.
TEST(Shutdown, ExitsPromptlyWhileThirtyTwoLibraryThreadsLogNonstop) {
  const int runs = RunsUnderWine() ? 3 : 20;
  for (int run = 0; run < runs; ++run) {
    ScriptedBridge bridge(NonstopLogging(32));
    bridge.Send(Request("init", "init", InitParams()));
    ASSERT_TRUE(bridge.Host().ReadLine().has_value()) << "run " << run;
    bridge.Host().CloseHostEnd();
    EXPECT_EQ(bridge.Host().WaitExit(), 109) << "run " << run;
  }
}

// The host stops reading and half-closes: the pipe ends for the bridge's reads while the writer
// thread is held up in a write that the host will never take and the library's threads wait for
// room in the full line queue.
TEST(Shutdown, ExitsWhileACallbackIsBlockedWritingToAHostThatStoppedReading) {
  if (RunsUnderWine()) GTEST_SKIP() << "the relay does not pass a half-close on";
  ScriptedBridge bridge(NonstopLogging(4));
  bridge.Init();
  // The host reads no more: once the socket's buffers are full the writer thread's write waits,
  // and the library threads, logging on, soon wait for room in the queue.
  ASSERT_TRUE(Eventually([&] { return HeldInASocketWrite(bridge.Host().ChildPid()); }))
      << "the bridge's writes never waited for the host";
  bridge.Host().ShutdownHostWrites();
  EXPECT_EQ(bridge.Host().WaitExit(), 109);
}

// The host half-closes while the bridge writes a log line several socket buffers long, and reads
// on to the end: that line arrives whole, and the lines after it are dropped whole. The host
// stops reading first, so that the writer thread is held in the middle of a line when the pipe
// ends for the bridge's reads.
TEST(Shutdown, ALineInFlightWhenTheHostHalfClosesArrivesWhole) {
  if (RunsUnderWine()) GTEST_SKIP() << "the relay does not pass a half-close on";
  const std::string text(300 * 1024, 'x');
  const json scenario{{"actions",
                       {{{"on", "Morvane_InitSDK"},
                         {"fire", "log"},
                         {"line", text},
                         {"numbered", true},
                         {"count", 1000}}}}};
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScriptedBridge bridge(scenario);
    bridge.Init();
    // The socket's buffers hold less than a line: the writer thread's write stops half-way
    // through one.
    ASSERT_TRUE(Eventually([&] { return HeldInASocketWrite(bridge.Host().ChildPid()); }))
        << "the bridge's writes never waited for the host";
    bridge.Host().ShutdownHostWrites();
    int whole = 0;
    while (const std::optional<std::string> line = bridge.Host().ReadLine()) {
      const json message = json::parse(*line, nullptr, false);
      ASSERT_FALSE(message.is_discarded()) << "a cut line: " << line->size() << " bytes";
      ++whole;
    }
    EXPECT_EQ(bridge.Host().Unterminated().size(), 0u) << "a line cut after " << whole << " whole";
    EXPECT_EQ(bridge.Host().WaitExit(), 109);
  }
}

}  // namespace
}  // namespace electron_morvane::testing
