/*
 * Checks how messages are written and how received lines are decoded. Writing goes through
 * SerializeMessage and MessageLine, and the expected texts fix the wire form: ASCII only, members
 * in key order, no spaces. Decoding goes through DecodeLine, which follows the router's path of
 * plain scan, then parsed envelope, then FromRouted. The parameterized cases require a failed
 * decode to leave the target message as it was.
 */
#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "protocol/message_lines.h"
#include "protocol/plain_message_scan.h"
#include "protocol/routed_message.h"
#include "protocol/wire_format.h"

namespace electron_morvane {
namespace {

struct NameParam {
  std::string name;
};

// Needs a "name" member and lets ReadText judge its value; the ParamsFailToDecode case expects a
// number there to make the whole decode fail.
bool FromJson(const json& value, NameParam& out) {
  if (!ContainsAll(value, {"name"})) return false;
  return ReadText(value, "name", out.name);
}

// Writes the params as an object with one "name" member, the form
// RequestsAndEventsWriteTheirParams expects in the line.
json ToJson(const NameParam& params) { return json{{"name", params.name}}; }

// A received line read and decoded as the router does: the plain scan, else the parsed object's
// envelope, then the handler's decode. A line the router answers before any decode (not an
// object, an envelope text missing or not a string) decodes nothing.
template <typename Message>
bool DecodeLine(const std::string& line, Message& out) {
  RoutedMessage routed;
  // ScanPlainMessage fills routed only when it takes the line; otherwise the parser path below
  // fills it.
  if (!ScanPlainMessage(line, routed)) {
    try {
      json parsed = json::parse(line);
      // A valid JSON value that is not an object, such as the array in the NotAnObject case, is
      // refused before any envelope is read.
      if (!parsed.is_object()) return false;
      routed = ReadRoutedMessage(std::move(parsed));
    } catch (const json::exception&) {
      return false;
    }
  }
  // FromRouted is the handler's decode into out; whether params are read depends on the message
  // type, as the NoParams and NameParam cases show.
  return FromRouted(std::move(routed), out);
}

TEST(Serialization, WritesPureAsciiWithEscapes) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"caf\xc3\xa9", R"("caf\u00e9")"},
      {"a\xff" "b", R"("a\ufffdb")"},              // a lone invalid byte
      {"\xe2\x82", R"("\ufffd")"},                  // an incomplete sequence
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},   // above U+FFFF: a surrogate pair
      {"line\nfeed\ttab\x01", R"("line\nfeed\ttab\u0001")"},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
  };
  // The NUL case builds its text with an explicit length of 6 so the embedded zero byte is kept
  // rather than ending the literal.
  for (const auto& c : cases) EXPECT_EQ(SerializeMessage(json(c.text)), c.written);
}

TEST(Serialization, WritesMembersInKeyOrderWithoutSpaces) {
  ResponseMessage<NoData> response;
  // Assigning through the Envelope base sets type, from, to, id and method in that order and
  // leaves result as it is.
  static_cast<Envelope&>(response) = Envelope{"response", "client", "host", "7", "getSdkVersion"};
  response.result.status = 0;
  // Keys are sorted at both levels, and NoData writes as null.
  EXPECT_EQ(MessageLine(response),
            R"({"from":"client","id":"7","method":"getSdkVersion","result":)"
            R"({"data":null,"status":0,"statusString":"ok"},"to":"host","type":"response"})");
}

TEST(Serialization, AResponseWithoutAStoredResultSaysUnknown) {
  ResponseMessage<std::string> response;
  // Status is never set, so it keeps the value a new result holds, -1005, whose text is unknown;
  // comparing parsed trees ignores key order.
  response.result.data = "1.0";
  EXPECT_EQ(json::parse(MessageLine(response))["result"],
            json::parse(R"({"data":"1.0","status":-1005,"statusString":"unknown"})"));
}

TEST(Serialization, FatalAndErrorMessagesHaveTheirFixedKeys) {
  // Fatal messages carry no id or method, error messages carry both; both helpers fill from client
  // and to host.
  EXPECT_EQ(MessageLine(makeFatalMessage("parse message failed")),
            R"({"error":"parse message failed","from":"client","to":"host","type":"fatal"})");
  EXPECT_EQ(MessageLine(makeErrorMessage("7", "init", "parse request failed")),
            R"({"error":"parse request failed","from":"client","id":"7","method":"init",)"
            R"("to":"host","type":"error"})");
}

struct DecodeCase {
  const char* name;
  const char* message;
  bool decodes;
};

class RequestDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RequestDecoding, IsAllOrNothing) {
  const auto& c = GetParam();
  RequestMessage<NameParam> request;
  // A sentinel id shows whether a failed decode wrote into the message before giving up.
  request.id = "untouched";
  const bool ok = DecodeLine(c.message, request);
  EXPECT_EQ(ok, c.decodes);
  if (!ok) {
    EXPECT_EQ(request.id, "untouched");
    EXPECT_EQ(request.params.name, "");
  }
}

// Extra members at either level are ignored, but a missing or non-object params, a non-text
// envelope member, or params their type refuses each fail the whole decode.
INSTANTIATE_TEST_SUITE_P(
    Messages, RequestDecoding,
    ::testing::Values(
        DecodeCase{"Complete",
                   R"({"type":"request","from":"host","to":"client","id":"7","method":"m","params":{"name":"x"}})",
                   true},
        DecodeCase{"ExtraMembers",
                   R"({"type":"request","from":"host","to":"client","id":"7","method":"m","params":{"name":"x","y":1},"z":2})",
                   true},
        DecodeCase{"MissingParams",
                   R"({"type":"request","from":"host","to":"client","id":"7","method":"m"})",
                   false},
        DecodeCase{"NumericId",
                   R"({"type":"request","from":"host","to":"client","id":7,"method":"m","params":{"name":"x"}})",
                   false},
        DecodeCase{"NullFrom",
                   R"({"type":"request","from":null,"to":"client","id":"7","method":"m","params":{"name":"x"}})",
                   false},
        DecodeCase{"ParamsFailToDecode",
                   R"({"type":"request","from":"host","to":"client","id":"7","method":"m","params":{"name":5}})",
                   false},
        DecodeCase{"ParamsNotAnObject",
                   R"({"type":"request","from":"host","to":"client","id":"7","method":"m","params":"x"})",
                   false},
        DecodeCase{"NotAnObject", R"(["type","request"])", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A NoParams request decodes whether params holds 42 or is absent, so the member is not read.
TEST(Messages, RequestsWithoutParamsIgnoreAnyParamsMember) {
  for (const char* message :
       {R"({"type":"request","from":"host","to":"client","id":"1","method":"getSdkVersion","params":42})",
        R"({"type":"request","from":"host","to":"client","id":"1","method":"getSdkVersion"})"}) {
    RequestMessage<NoParams> request;
    ASSERT_TRUE(DecodeLine(message, request)) << message;
    EXPECT_EQ(request.id, "1");
    EXPECT_EQ(request.method, "getSdkVersion");
  }
}

TEST(Messages, EventsDecodeLikeRequestsAndCopyTheEnvelopeAsItIs) {
  EventMessage<NameParam> event;
  ASSERT_TRUE(DecodeLine(R"({"type":"event","from":"a","to":"b","id":"","method":"m","params":{"name":"n"}})",
                         event));
  EXPECT_EQ(event.type, "event");
  EXPECT_EQ(event.from, "a");
  EXPECT_EQ(event.to, "b");
  EXPECT_EQ(event.params.name, "n");
}

TEST(Messages, RequestsAndEventsWriteTheirParams) {
  RequestMessage<NameParam> request;
  static_cast<Envelope&>(request) = Envelope{"request", "client", "host", "0", "log"};
  request.params.name = "x";
  EXPECT_EQ(MessageLine(request),
            R"({"from":"client","id":"0","method":"log","params":{"name":"x"},"to":"host","type":"request"})");
}

}  // namespace
}  // namespace electron_morvane
