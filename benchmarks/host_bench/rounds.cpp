/*
 * Runs the benchmark's rounds. Each round builds a Round that measures every figure the options
 * ask for, comparing a bridge with raw peers, and adds each result to the report while printing a
 * progress line. Every measurement constructs its own Peer objects from the setups. Sides rotates
 * which side runs first from round to round and tags any failure with the figure, the side and the
 * round.
 */
#include "rounds.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "figures.h"
#include "measure_util.h"
#include "one_core.h"
#include "proc_stats.h"
#include "scenarios.h"
#include "wire.h"

namespace electron_morvane::bench {
namespace {

using namespace std::chrono_literals;

// How long a freshly answered peer is left alone before its idle counters are read.
constexpr auto kIdleSettle = 300ms;

class Round {
 public:
  // Only references are kept, so options, setups, calibration and report must outlive the Round;
  // the body is built once per round and reused by Body().
  Round(const Options& options, const PeerSetups& setups, const Calibration& calibration,
        Report& report, int index)
      : options_(options),
        setups_(setups),
        calibration_(calibration),
        report_(report),
        index_(index),
        body_(BodyOfSize(options.bodyBytes)) {}

  // The figures run in this fixed order; each is skipped unless the options name it.
  void Run() {
    if (options_.Wants("pipelined")) Pipelined();
    if (options_.Wants("roundtrip")) RoundTrip();
    if (options_.Wants("body")) Body();
    if (options_.Wants("logs")) Logs();
    if (options_.Wants("idle")) Idle();
    if (options_.Wants("flood")) Flood();
  }

 private:
  // Runs every side once, each round starting one further along the list, so a slow drift of
  // the machine favours none: with two sides the bridge goes first in rounds 1, 3, 5, ...
  template <typename Value>
  std::vector<Value> Sides(const char* figure,
                           const std::vector<std::pair<const char*, std::function<Value()>>>& sides) {
    // Values are stored by side, not by turn, so callers read index 0 as the first listed side
    // whatever order ran; with three sides and index_ 1 the order is 1, 2, 0.
    std::vector<Value> values(sides.size());
    for (std::size_t step = 0; step < sides.size(); ++step) {
      const std::size_t side = (static_cast<std::size_t>(index_) + step) % sides.size();
      try {
        values[side] = sides[side].second();
      } catch (const std::exception& failure) {
        throw std::runtime_error(std::string(figure) + ", " + sides[side].first + ", round " +
                                 std::to_string(index_ + 1) + ": " + failure.what());
      }
    }
    return values;
  }

  template <typename Value>
  void Both(const char* figure, const std::function<Value()>& bridge,
            const std::function<Value()>& raw, Value& bridgeValue, Value& rawValue) {
    const std::vector<Value> values = Sides<Value>(figure, {{"bridge", bridge}, {"raw peer", raw}});
    bridgeValue = values[0];
    rawValue = values[1];
  }

  void Record(const std::string& figure, const std::string& unit, const std::string& reference,
              Goal goal, double bound, double bridge, double referenceValue) {
    report_.Add(figure, unit, reference, goal, bound, bridge, referenceValue);
    // Rounds print from 1; the reference's label names the second value.
    std::fprintf(stderr, "round %d/%d  %-34s bridge %12.3f  %s %12.3f\n", index_ + 1,
                 options_.rounds, figure.c_str(), bridge, reference.c_str(), referenceValue);
  }

  RawPeerConfig RawReplies() const {
    RawPeerConfig config;
    config.reply = calibration_.replyTemplate;
    return config;
  }

  std::size_t ReplyBytes() const {
    // One reply's length with the one-character id "0"; every side of Pipelined gets this same
    // value.
    return LineTemplate(calibration_.replyTemplate).Fill("0").size();
  }

  static void Initialise(Peer& bridge) {
    bridge.Send(InitRequest("init"));
    // Lines before the answer with id "init" are read and dropped; this blocks until that answer
    // arrives.
    while (IdOf(bridge.In().NextLine()) != "init") {
    }
  }

  // The raw peer's lines are modelled on the bridge's; a difference would skew the ratio.
  static void CompareBytes(const char* figure, const Throughput& bridge, const Throughput& raw) {
    // A mismatch only produces a warning; the figures are still recorded.
    if (bridge.bytes == raw.bytes) return;
    std::fprintf(stderr, "warning: %s: the bridge wrote %zu bytes, the raw peer %zu\n", figure,
                 bridge.bytes, raw.bytes);
  }

  // The raw peer that reads the other way: peeking, then taking out exactly each line.
  RawPeerConfig PeekingRawReplies() const {
    RawPeerConfig config = RawReplies();
    config.peekReads = true;
    return config;
  }

  void Pipelined() {
    // There are three sides, each on a peer started inside its own lambda: the bridge with its
    // library beside it, the buffered raw peer and the peeking one.
    const std::vector<Throughput> values = Sides<Throughput>(
        "pipelined",
        {{"bridge",
          [&] {
            Peer peer(setups_.BridgeWithLibraryBeside());
            return PipelinedRequests(peer, options_.requests, ReplyBytes());
          }},
         {"raw peer",
          [&] {
            Peer peer(setups_.Raw(RawReplies()));
            return PipelinedRequests(peer, options_.requests, ReplyBytes());
          }},
         {"peeking raw peer", [&] {
            Peer peer(setups_.Raw(PeekingRawReplies()));
            return PipelinedRequests(peer, options_.requests, ReplyBytes());
          }}});
    const Throughput& bridge = values[0];
    CompareBytes("pipelined", bridge, values[1]);
    // The goal is a ratio of at least 0.9 against the buffered raw peer; the peeking peer's rate
    // is recorded without a goal.
    Record("pipelined getSdkVersion", "req/s", "raw", Goal::kRatioAtLeast, 0.9, bridge.perSecond,
           values[1].perSecond);
    Record("  peer CPU per request", "us", "raw", Goal::kNone, 0, bridge.cpuUsPerItem,
           values[1].cpuUsPerItem);
    Record("  the same, peeking raw peer", "req/s", "peek", Goal::kNone, 0, bridge.perSecond,
           values[2].perSecond);
  }

  // The bridge and the two raw peers all at once, taking turns (figures.h).
  std::vector<Latency> RoundTripsOfAll() {
    // All three peers are alive together, so their turns share the same machine state; this order
    // fixes indexes 0, 1 and 2 of the result.
    Peer bridge(setups_.BridgeWithLibraryBeside());
    Peer raw(setups_.Raw(RawReplies()));
    Peer peeking(setups_.Raw(PeekingRawReplies()));
    return RoundTripsTakingTurns({&bridge, &raw, &peeking}, options_.roundTrips);
  }

  void RoundTrip() {
    // The peers are started inside OnOneCore, so their processes begin on the benchmark's single
    // core; the second run leaves placement to the scheduler.
    const std::vector<Latency> oneCore = OnOneCore([&] { return RoundTripsOfAll(); });
    const std::vector<Latency> anyCore = RoundTripsOfAll();
    const Latency& bridge = oneCore[0];
    // Only the pinned p50 carries a goal, at most 1.5 times the raw peer's; the unpinned run is
    // recorded beside it.
    Record("round trip p50", "us", "raw", Goal::kRatioAtMost, 1.5, bridge.p50Us, oneCore[1].p50Us);
    Record("round trip p99", "us", "raw", Goal::kNone, 0, bridge.p99Us, oneCore[1].p99Us);
    Record("  p50, peeking raw peer", "us", "peek", Goal::kNone, 0, bridge.p50Us,
           oneCore[2].p50Us);
    Record("  p50 on either core", "us", "raw", Goal::kNone, 0, anyCore[0].p50Us,
           anyCore[1].p50Us);
  }

  void Body() {
    Delivery bridge;
    Delivery raw;
    Both<Delivery>(
        "body",
        [&] {
          // The bridge's library must be initialised before BodyDelivery; the raw peer answers
          // without that step.
          Peer peer(setups_.BridgeWithScenario(BodyScenario(calibration_.version, false)));
          Initialise(peer);
          return BodyDelivery(peer, true, body_, options_.bodyCount);
        },
        [&] {
          Peer peer(setups_.Raw(RawReplies()));
          return BodyDelivery(peer, false, body_, options_.bodyCount);
        },
        bridge, raw);
    // The in-process parse runs after both peers, outside the rotation of Sides.
    const Delivery parse = Parse(body_, options_.bodyCount);
    const std::string size = Size();
    Record(size + " answer into library", "ms", "raw", Goal::kNone, 0, bridge.ms, raw.ms);
    Record(size + " answer vs JSON parse", "ms", "parse", Goal::kRatioAtMost, 1.2, bridge.ms,
           parse.ms);
    Record("  peer CPU vs parse CPU", "ms", "parse", Goal::kNone, 0, bridge.cpuMs, parse.cpuMs);
  }

  void Logs() {
    const std::uint32_t threads = options_.logThreads;
    const std::uint32_t count = options_.logCount;
    // The line length is taken from the first line (id "0", thread 0, sequence 0), and both sides
    // get this value.
    const std::size_t lineBytes =
        LineTemplate(calibration_.logTemplate).Fill("0", LogText(0, 0)).size();
    Throughput bridge;
    Throughput raw;
    Both<Throughput>(
        "logs",
        [&] {
          Peer peer(setups_.BridgeWithScenario(LogScenario(calibration_.version, threads, count)));
          return LogLines(peer, threads, count, lineBytes);
        },
        [&] {
          // This raw peer has the reply template plus the log template; answering the request with
          // id kBurstId starts its burst of threads x count lines.
          RawPeerConfig config = RawReplies();
          config.logLine = calibration_.logTemplate;
          config.burstId = kBurstId;
          config.logThreads = threads;
          config.logCount = count;
          Peer peer(setups_.Raw(config));
          return LogLines(peer, threads, count, lineBytes);
        },
        bridge, raw);
    CompareBytes("logs", bridge, raw);
    Record("log lines from " + std::to_string(threads) + " threads", "lines/s", "raw",
           Goal::kRatioAtLeast, 0.5, bridge.perSecond, raw.perSecond);
    Record("  peer CPU per line", "us", "raw", Goal::kNone, 0, bridge.cpuUsPerItem,
           raw.cpuUsPerItem);
  }

  // Replies beside a library that logs nonstop, against the same bridge with a quiet library.
  void Flood() {
    const std::uint32_t threads = options_.floodThreads;
    FloodLatency flooded;
    FloodLatency quiet;
    // Both sides use the same scenario with the largest uint32 line count per thread; only the
    // flood flag passed to RoundTripsBesideLogs differs.
    const auto measure = [&](bool flood) {
      Peer peer(setups_.BridgeWithScenario(
          LogScenario(calibration_.version, threads, std::numeric_limits<std::uint32_t>::max())));
      return RoundTripsBesideLogs(peer, options_.floodRoundTrips, threads, flood);
    };
    Both<FloodLatency>(
        "flood", [&] { return measure(true); }, [&] { return measure(false); }, flooded, quiet);
    const std::string name = "p50 beside " + std::to_string(threads) + "-thread log flood";
    // The goals allow a flooded p50 up to 5 times the quiet one and a flooded p99 up to 20 times.
    Record(name, "us", "quiet", Goal::kRatioAtMost, 5, flooded.p50Us, quiet.p50Us);
    Record("p99 beside the flood", "us", "quiet", Goal::kRatioAtMost, 20, flooded.p99Us,
           quiet.p99Us);
    Record("  log lines during the requests", "lines/s", "quiet", Goal::kNone, 0,
           flooded.logLinesPerSecond, quiet.logLinesPerSecond);
  }

  // Both sides idle at once: neither disturbs the other while neither does anything.
  void Idle() {
    // Both peers run together, so the idle time of each overlaps the other's.
    Peer bridge(setups_.BridgeWithScenario(QuietScenario(calibration_.version)));
    Initialise(bridge);
    Peer raw(setups_.Raw(RawReplies()));
    // The raw peer answers one request, so each side has served one exchange before the silence,
    // as Initialise did for the bridge.
    raw.Send(VersionRequest("0"));
    raw.In().NextLine();
    // Lets the activity of start-up and the first answer die down before the first counters are
    // read.
    std::this_thread::sleep_for(kIdleSettle);
    const ProcessCounters bridgeBefore = ReadCounters(bridge.Pid());
    const ProcessCounters rawBefore = ReadCounters(raw.Pid());
    // The clock starts after the first reads, so the divisor covers the sleep and the second
    // reads.
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options_.idleSeconds));
    const ProcessCounters bridgeAfter = ReadCounters(bridge.Pid());
    const ProcessCounters rawAfter = ReadCounters(raw.Pid());
    const double seconds = Seconds(Clock::now() - start);
    const IdleUsage bridgeUsage = UsageBetween(bridgeBefore, bridgeAfter, seconds);
    const IdleUsage rawUsage = UsageBetween(rawBefore, rawAfter, seconds);
    // The bounds apply to the bridge alone: at most 100 wake-ups a second and below 0.5 % of a
    // core.
    Record("idle wake-ups", "1/s", "raw", Goal::kBridgeAtMost, 100, bridgeUsage.wakeupsPerSecond,
           rawUsage.wakeupsPerSecond);
    Record("idle CPU", "% core", "raw", Goal::kBridgeBelow, 0.5, bridgeUsage.cpuPercent,
           rawUsage.cpuPercent);
    // A request after the silence is answered at once, not at the end of an idle wait's bound
    // (one second).
    const auto answerAfterSilence = [](Peer& peer) {
      const Clock::time_point sent = Clock::now();
      peer.Send(VersionRequest("late"));
      peer.In().NextLine();
      return Seconds(Clock::now() - sent) * 1000;
    };
    // The bridge is measured first, then the raw peer, each in milliseconds from sending to the
    // answer's line.
    const double bridgeLate = answerAfterSilence(bridge);
    const double rawLate = answerAfterSilence(raw);
    Record("answer after the idle time", "ms", "raw", Goal::kBridgeAtMost, 200, bridgeLate,
           rawLate);
  }

  std::string Size() const {
    const std::size_t bytes = options_.bodyBytes;
    // For example, 1048576 gives "1 MiB", 2048 gives "2 KiB" and 3000 gives "3000 B".
    if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
  }

  const Options& options_;
  const PeerSetups& setups_;
  const Calibration& calibration_;
  Report& report_;
  int index_;
  std::string body_;
};

}  // namespace

void RunRounds(const Options& options, const PeerSetups& setups, const Calibration& calibration,
               Report& report) {
  for (int index = 0; index < options.rounds; ++index) {
    // Each pass gets a new Round carrying the index that Sides rotates on.
    Round(options, setups, calibration, report, index).Run();
  }
}

}  // namespace electron_morvane::bench
