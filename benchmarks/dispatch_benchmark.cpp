// How fast the router turns lines into replies, without any pipe.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/message_router.h"
#include "protocol/method_binder.h"

namespace electron_morvane {
namespace {

void DispatchUnknownEvent(benchmark::State& state) {
  MessageRouter router;
  std::size_t written = 0;
  const std::string line =
      R"({"type":"event","from":"host","to":"client","id":"1","method":"nope","params":{"a":[1,2,3],"b":"text"}})"
      "\n";
  for (auto _ : state) written += router.Dispatch(line)->size();
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DispatchUnknownEvent);

void DispatchMalformedLine(benchmark::State& state) {
  MessageRouter router;
  const std::string line = "{\"type\":\"request\",\"id\":\n";
  for (auto _ : state) benchmark::DoNotOptimize(router.Dispatch(line));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DispatchMalformedLine);

// A request routed to a handler that answers at once: the parse, the routing and the answer's
// line, which is what each pipelined request costs the main loop besides the library call.
void DispatchRequest(benchmark::State& state) {
  MessageRouter router;
  MethodBinder(router).Request<NoParams>("getSdkVersion", [](const RequestMessage<NoParams>& r) {
    ResponseMessage<std::string> response;
    static_cast<Envelope&>(response) = Envelope{"response", r.to, r.from, r.id, r.method};
    response.result.status = kResultOk;
    response.result.data = "1.0.0-sim";
    return response;
  });
  std::size_t written = 0;
  const std::string line =
      R"({"type":"request","from":"host","to":"client","id":"12345","method":"getSdkVersion"})";
  for (auto _ : state) written += router.Dispatch(line)->size();
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DispatchRequest);

}  // namespace
}  // namespace electron_morvane
