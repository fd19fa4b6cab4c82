/*
 * Measures request latencies of several peers side by side. After each peer's warm-up, the peers
 * take turns of up to kTurn synchronous round trips until each has `count` samples. Each peer's
 * samples then become a p50 and a p99.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.h"
#include "measure_util.h"
#include "wire.h"

namespace electron_morvane::bench {
namespace {

constexpr std::size_t kWarmUp = 200;
// Round trips a peer makes before the next one takes its turn.
constexpr std::size_t kTurn = 100;

// One request, from writing it to its answer's line feed, in microseconds.
double RoundTrip(Peer& peer, std::size_t index) {
  const std::string id = std::to_string(index);
  const std::string request = VersionRequest(id);
  const Clock::time_point start = Clock::now();
  SendAll(peer.Fd(), request);
  const std::string answer = peer.In().NextLine();
  const Clock::time_point end = Clock::now();
  // An answer with another id is a line out of order; the message keeps at most 200 characters of
  // it.
  if (IdOf(answer) != id) {
    throw std::runtime_error("round trip: the " + peer.Label() + " answered " +
                             answer.substr(0, 200) + " to request " + id);
  }
  return Seconds(end - start) * 1e6;
}

}  // namespace

std::vector<Latency> RoundTripsTakingTurns(const std::vector<Peer*>& peers, std::size_t count) {
  std::size_t sent = 0;
  for (Peer* peer : peers) {
    for (std::size_t i = 0; i < kWarmUp; ++i) RoundTrip(*peer, i);
  }
  std::vector<std::vector<double>> microseconds(peers.size());
  for (std::vector<double>& samples : microseconds) samples.reserve(count);
  while (sent < count) {
    // The last turn may be shorter: for count 250 the turns are 100, 100 and 50.
    const std::size_t turn = std::min(kTurn, count - sent);
    for (std::size_t side = 0; side < peers.size(); ++side) {
      for (std::size_t i = 0; i < turn; ++i) {
        // Ids continue after the warm-up's 0 to 199, so no measured request on a peer reuses a
        // warm-up id.
        microseconds[side].push_back(RoundTrip(*peers[side], kWarmUp + sent + i));
      }
    }
    sent += turn;
  }
  std::vector<Latency> latencies;
  for (std::vector<double>& samples : microseconds) {
    latencies.push_back(Latency{Percentile(samples, 0.50), Percentile(samples, 0.99)});
  }
  return latencies;
}

}  // namespace electron_morvane::bench
