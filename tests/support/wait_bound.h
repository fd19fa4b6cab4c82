// The one bound on the waits of the suites, and a poll for a condition under it.
#pragma once

#include <chrono>
#include <thread>

namespace electron_morvane::testing {

using namespace std::chrono_literals;

// How long a test waits for what should come (a connection, a line, an exit, a state): generous,
// for it only ends the wait of a test that has failed, and it is never what a test measures. A
// start of the bridge under Wine on a busy machine takes seconds; a machine several times slower
// than a developer's, under a sanitizer, must still be far inside it.
constexpr std::chrono::milliseconds kWaitBound = 60s;

// Polls until the condition holds; false when it still does not once the bound has passed.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds bound = kWaitBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace electron_morvane::testing
