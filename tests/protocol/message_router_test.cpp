#include "protocol/message_router.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/method_binder.h"

namespace {

// Allocations above this size fail on this thread while it is not 0.
thread_local std::size_t failAllocationsAbove = 0;

}  // namespace

// The allocator of this test program, so that a test can make memory run out where it wants to.
// Kept out of line: inlined, GCC would pair the malloc and free inside and warn at every delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (failAllocationsAbove != 0 && size > failAllocationsAbove) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace electron_morvane {
namespace testing {

// While it lives, every allocation of this thread above `bytes` throws std::bad_alloc.
class LargeAllocationsFail {
 public:
  explicit LargeAllocationsFail(std::size_t bytes) { failAllocationsAbove = bytes; }
  ~LargeAllocationsFail() { failAllocationsAbove = 0; }
  LargeAllocationsFail(const LargeAllocationsFail&) = delete;
  LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;
};

}  // namespace testing
namespace {

// A reply as a list of lines: none or one.
std::vector<std::string> Lines(const Reply& reply) {
  return reply ? std::vector<std::string>{*reply} : std::vector<std::string>{};
}

struct TextParam {
  std::string text;
};

bool FromJson(const json& value, TextParam& out) {
  if (!ContainsAll(value, {"text"})) return false;
  return ReadText(value, "text", out.text);
}

// A router with two test methods: the request "echo" and the event "note", plus handlers that
// throw.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    MethodBinder(router_)
        .Request<TextParam>("echo",
                            [this](const RequestMessage<TextParam>& request) {
                              ++requestCalls_;
                              ResponseMessage<std::string> response;
                              static_cast<Envelope&>(response) = Envelope{
                                  "response", request.to, request.from, request.id,
                                  request.method};
                              response.result.status = 0;
                              response.result.data = request.params.text;
                              return response;
                            })
        .Event<TextParam>("note", [this](const EventMessage<TextParam>& event) {
          notes_.push_back(event.params.text);
        });
    router_.RegisterRequest("throwStd", [](RoutedMessage) -> std::string {
      throw std::runtime_error("handler broke");
    });
    router_.RegisterRequest("throwOther", [](RoutedMessage) -> std::string { throw 42; });
  }

  std::vector<std::string> DispatchAndCollect(const std::string& line) {
    return Lines(router_.Dispatch(line));
  }

  MessageRouter router_;
  std::vector<std::string> notes_;
  int requestCalls_ = 0;
};

TEST_F(RouterTest, AnswersARequestWithItsHandlersResponse) {
  EXPECT_EQ(
      DispatchAndCollect(
          R"({"type":"request","from":"host","to":"client","id":"7","method":"echo","params":{"text":"hi"}})"
          "\n"),
      std::vector<std::string>{
          R"({"from":"client","id":"7","method":"echo","result":{"data":"hi","status":0,"statusString":"ok"},"to":"host","type":"response"})"});
}

TEST_F(RouterTest, DeliversADecodedEventWithoutAnswering) {
  EXPECT_TRUE(DispatchAndCollect(
                  R"({"type":"event","from":"host","to":"client","id":"3","method":"note","params":{"text":"n"}})")
                  .empty());
  EXPECT_EQ(notes_, std::vector<std::string>{"n"});
}

struct FailureCase {
  const char* name;
  std::string line;
  std::vector<std::string> sent;
};

class RouterFailures : public RouterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RouterFailures, AnswerExactly) {
  EXPECT_EQ(DispatchAndCollect(GetParam().line), GetParam().sent);
  EXPECT_EQ(requestCalls_, 0);
  EXPECT_TRUE(notes_.empty());
}

std::string Fatal(const std::string& errorJson) {
  return R"({"error":)" + errorJson + R"(,"from":"client","to":"host","type":"fatal"})";
}

INSTANTIATE_TEST_SUITE_P(
    Router, RouterFailures,
    ::testing::Values(
        FailureCase{"EmptyLine", "", {}},
        FailureCase{"NotJson",
                    "hello\n",
                    {Fatal(R"("parse message failed hello\n [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'h'")")}},
        FailureCase{"TrailingGarbage",
                    "{} x\n",
                    {Fatal(R"("parse message failed {} x\n [json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input")")}},
        FailureCase{"NotAnObject", "[1,2]\n", {Fatal(R"("parse message failed")")}},
        FailureCase{"TypeNotAString",
                    R"({"type":1})",
                    {Fatal(R"("parse message failed {\"type\":1} [json.exception.type_error.302] type must be string, but is number")")}},
        FailureCase{"TypeMissing",
                    R"({"id":"1"})",
                    {Fatal(R"("parse message failed {\"id\":\"1\"} [json.exception.out_of_range.403] key 'type' not found")")}},
        FailureCase{"RequestIdANumber",
                    R"({"type":"request","id":7,"method":"echo"})",
                    {Fatal(R"("parse message failed {\"type\":\"request\",\"id\":7,\"method\":\"echo\"} [json.exception.type_error.302] type must be string, but is number")")}},
        FailureCase{"EventWithoutMethod",
                    R"({"type":"event","id":"1"})",
                    {Fatal(R"("parse message failed {\"type\":\"event\",\"id\":\"1\"} [json.exception.out_of_range.403] key 'method' not found")")}},
        FailureCase{"OtherType", R"({"type":"response","id":"1","method":"echo"})", {}},
        FailureCase{"UnknownRequest",
                    R"({"type":"request","from":"host","to":"client","id":"1","method":"nothing","params":{}})",
                    {}},
        FailureCase{"CaseMatters",
                    R"({"type":"request","from":"host","to":"client","id":"1","method":"Echo","params":{"text":"x"}})",
                    {}},
        FailureCase{"RequestFailsToDecode",
                    R"({"type":"request","from":"host","to":"client","id":"9","method":"echo"})",
                    {R"({"error":"parse request failed","from":"client","id":"9","method":"echo","to":"host","type":"error"})"}},
        FailureCase{"RequestWithoutFrom",
                    R"({"type":"request","to":"client","id":"9","method":"echo","params":{"text":"x"}})",
                    {R"({"error":"parse request failed","from":"client","id":"9","method":"echo","to":"host","type":"error"})"}},
        FailureCase{"RequestToNotAString",
                    R"({"type":"request","from":"host","to":2,"id":"9","method":"echo","params":{"text":"x"}})",
                    {R"({"error":"parse request failed","from":"client","id":"9","method":"echo","to":"host","type":"error"})"}},
        FailureCase{"EventWithoutTo",
                    R"({"type":"event","from":"host","id":"1","method":"note","params":{"text":"n"}})",
                    {Fatal(R"("parse event failed note")")}},
        FailureCase{"UnknownEvent",
                    R"({"type":"event","from":"host","to":"client","id":"1","method":"nope","params":{}})",
                    {Fatal(R"("unknown event nope")")}},
        FailureCase{"EventFailsToDecode",
                    R"({"type":"event","from":"host","to":"client","id":"1","method":"note","params":{"text":1}})",
                    {Fatal(R"("parse event failed note")")}},
        FailureCase{"HandlerThrowsStdException",
                    R"({"type":"request","id":"1","method":"throwStd"})",
                    {Fatal(R"("parse message failed {\"type\":\"request\",\"id\":\"1\",\"method\":\"throwStd\"} handler broke")")}},
        FailureCase{"HandlerThrowsAnythingElse",
                    R"({"type":"request","id":"1","method":"throwOther"})",
                    {Fatal(R"("parse message failed {\"type\":\"request\",\"id\":\"1\",\"method\":\"throwOther\"} unknown exception")")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A new router serves nothing: the bridge's methods come only from whoever wires the process.
TEST(Router, StartsEmpty) {
  MessageRouter router;
  EXPECT_EQ(router.Dispatch(
                R"({"type":"request","from":"host","to":"client","id":"1","method":"getSdkVersion"})"),
            std::nullopt);
  EXPECT_EQ(router.Dispatch(
                R"({"type":"event","from":"host","to":"client","id":"2","method":"downloadFile","params":{}})"),
            Fatal(R"("unknown event downloadFile")"));
}

// What the router read of the envelope reaches the handler; the binder reads only the rest, so
// a request decodes as the whole message read in one go would.
TEST(Router, HandsTheRoutedEnvelopeToTheHandler) {
  MessageRouter router;
  Envelope seen;
  router.RegisterRequest("look", [&](RoutedMessage routed) -> std::string {
    seen = std::move(routed.envelope);
    return "answer";
  });
  EXPECT_EQ(router.Dispatch(
                R"({"type":"request","from":"host","to":"client","id":"4","method":"look"})"),
            "answer");
  EXPECT_EQ(seen.type, "request");
  EXPECT_EQ(seen.id, "4");
  EXPECT_EQ(seen.method, "look");
}

// A line far beyond any message is echoed only in part: the whole echo would cost its memory
// several times over. Ordinary lines keep their whole echo (the table above).
TEST(Router, EchoesOnlyTheStartOfAnEnormousUnusableLine) {
  MessageRouter router;
  const std::string line = "\"" + std::string(3 * 1024 * 1024, 'x');  // an unterminated string
  const Reply reply = router.Dispatch(line);
  ASSERT_TRUE(reply.has_value());
  const json fatal = json::parse(*reply);
  const std::string error = fatal.at("error").get<std::string>();
  EXPECT_EQ(error.rfind("parse message failed \"" + std::string(1023, 'x') + "... (3145729 bytes) [json.exception", 0), 0u)
      << error.substr(0, 100);
  EXPECT_LT(reply->size(), 4096u);
}

// Memory can run out while the answer to an unusable line is made (the echo of a huge line): the
// host still hears of the line in a short text, and the router goes on.
TEST(Router, ReportsALineItHasNoMemoryToEchoInAShortText) {
  MessageRouter router;
  const std::string line = "not json " + std::string(500, 'y');
  Reply reply;
  {
    const testing::LargeAllocationsFail failing(200);
    reply = router.Dispatch(line);
  }
  EXPECT_EQ(Lines(reply),
            std::vector<std::string>{Fatal(R"("parse message failed line dropped: not enough memory")")});
  EXPECT_EQ(MessageRouter::DroppedLineReply(),
            Fatal(R"("parse message failed line dropped: not enough memory")"));
}

}  // namespace
}  // namespace electron_morvane
