/*
 * Holds ScanPlainMessage to the parser. A line the scanner takes must read field for field as
 * ParseLine followed by ReadRoutedMessage reads it. For a line it leaves, the scanner must not
 * have written into its output. The case list marks which lines are taken, covering layouts,
 * params of every JSON kind, duplicate keys and malformed input.
 */
#include "protocol/plain_message_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/wire_format.h"

namespace electron_morvane {
namespace {

// What the parser and ReadRoutedMessage make of a line; none where they throw or it is no object.
std::optional<RoutedMessage> ReadWithTheParser(const std::string& line) {
  // std::exception is caught rather than only the parser's own, so any throw from parsing or from
  // reading the envelope counts as a refusal.
  try {
    json parsed = ParseLine(line);
    if (!parsed.is_object()) return std::nullopt;
    return ReadRoutedMessage(std::move(parsed));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ExpectSame(const RoutedMessage& scanned, const RoutedMessage& read) {
  EXPECT_EQ(scanned.envelope.type, read.envelope.type);
  EXPECT_EQ(scanned.envelope.from, read.envelope.from);
  EXPECT_EQ(scanned.envelope.to, read.envelope.to);
  EXPECT_EQ(scanned.envelope.id, read.envelope.id);
  EXPECT_EQ(scanned.envelope.method, read.envelope.method);
  // hasParties is compared too, since lines without from or to, or with only one of them, are also
  // taken.
  EXPECT_EQ(scanned.hasParties, read.hasParties);
  // params is compared as read, so for ParamsTwice the scanner must keep the same one of the two
  // values that the parser keeps.
  EXPECT_EQ(scanned.params, read.params);
}

struct ScanCase {
  const char* name;
  // A std::string rather than a char pointer, so cases can hold NUL bytes where a C string would
  // end.
  std::string line;
  bool scanned;  // else left to the parser
};

class PlainScan : public ::testing::TestWithParam<ScanCase> {};

// A line the scanner takes reads exactly as the parser reads it; a line it leaves, the parser
// reads (or refuses) on its own.
TEST_P(PlainScan, ReadsALineAsTheParserDoesOrLeavesIt) {
  const ScanCase& c = GetParam();
  RoutedMessage scanned;
  // Sentinel that must survive whenever the scanner leaves the line.
  scanned.envelope.id = "untouched";
  ASSERT_EQ(ScanPlainMessage(c.line, scanned), c.scanned);
  if (!c.scanned) {
    EXPECT_EQ(scanned.envelope.id, "untouched");
    return;
  }
  const std::optional<RoutedMessage> read = ReadWithTheParser(c.line);
  // A taken line must also be one the parser accepts: the scanner may be narrower than the parser
  // but not wider.
  ASSERT_TRUE(read.has_value()) << "the scanner took a line the parser refuses";
  ExpectSame(scanned, *read);
}

// A complete envelope missing only its closing brace; cases append "}" or further members.
const std::string kHead = R"({"type":"request","from":"host","to":"client","id":"7","method":"m")";

// Taken lines may reorder members, put spaces, tabs and CR LF around tokens, hold any JSON value
// as params, including brackets and backslash runs inside strings, and repeat a key. Left lines
// include any escape, non-ASCII or control byte inside the envelope texts, a non-text id or other
// member, anything after the object, and a byte order mark, NUL or invalid UTF-8 anywhere. A
// response with a method is taken, one without is left.
INSTANTIATE_TEST_SUITE_P(
    Lines, PlainScan,
    ::testing::Values(
        // Taken.
        ScanCase{"TheHostsOrder", kHead + "}\n", true},
        ScanCase{"WithParams", kHead + R"(,"params":{"dir":"C:\\d","n":[1,-2.5e3,true,null]}})",
                 true},
        ScanCase{"AnyOrderAndSpace",
                 " {\r\n\t\"method\" : \"m\" , \"params\" : [ ] , \"id\":\"7\",\"type\":\"event\"}\r\n",
                 true},
        ScanCase{"ParamsAString", kHead + R"(,"params":"x"})", true},
        ScanCase{"ParamsANumberBeforeTheEnd", kHead + R"(,"params":12})", true},
        ScanCase{"ParamsALiteralBeforeSpace", kHead + R"(,"params":false })", true},
        ScanCase{"ParamsHoldingBracketsInStrings",
                 kHead + R"(,"params":{"a":"}]\"{[","b":["\\"]}})", true},
        ScanCase{"ParamsWithRunsOfBackslashes", kHead + R"(,"params":["\\\"}","\\\\",""]})",
                 true},
        ScanCase{"ParamsBeyondAscii", kHead + ",\"params\":{\"t\":\"caf\xc3\xa9\\u00e9\"}}", true},
        ScanCase{"WithoutParties", R"({"type":"request","id":"1","method":"m"})", true},
        ScanCase{"OnlyOneParty", R"({"type":"event","to":"client","id":"1","method":"m"})", true},
        ScanCase{"AnotherMemberIgnored", kHead + R"(,"extra":"x"})", true},
        ScanCase{"AnotherType", R"({"type":"response","from":"host","id":"1","method":"m"})",
                 true},
        ScanCase{"TypeTwice", R"({"type":"event","type":"request","id":"1","method":"m"})", true},
        ScanCase{"ParamsTwice", kHead + R"(,"params":1,"params":{"a":2}})", true},
        ScanCase{"EmptyTexts", R"({"type":"","id":"","method":""})", true},
        // Left to the parser.
        ScanCase{"NotAnObject", R"(["type","request"])", false},
        ScanCase{"EmptyObject", "{}", false},
        ScanCase{"NoType", R"({"id":"1","method":"m"})", false},
        ScanCase{"NoId", R"({"type":"request","method":"m"})", false},
        ScanCase{"NoMethodForAnotherType", R"({"type":"response","id":"1"})", false},
        ScanCase{"AnEscapeInTheEnvelope", R"({"type":"request","id":"a\"b","method":"m"})", false},
        ScanCase{"AnEscapedKey", R"({"typ\u0065":"request","id":"1","method":"m"})", false},
        ScanCase{"NonAsciiInTheEnvelope", "{\"type\":\"request\",\"id\":\"\xc3\xa9\",\"method\":\"m\"}",
                 false},
        ScanCase{"AControlByteInTheEnvelope", "{\"type\":\"request\",\"id\":\"\t\",\"method\":\"m\"}",
                 false},
        ScanCase{"IdANumber", R"({"type":"request","id":7,"method":"m"})", false},
        ScanCase{"AnotherMemberNotAText", kHead + R"(,"extra":1})", false},
        ScanCase{"TrailingGarbage", kHead + "} x", false},
        ScanCase{"TwoObjects", kHead + "}{}", false},
        ScanCase{"TrailingComma", kHead + ",}", false},
        ScanCase{"MissingColon", R"({"type" "request","id":"1","method":"m"})", false},
        ScanCase{"Unterminated", kHead, false},
        ScanCase{"ParamsBroken", kHead + R"(,"params":{"a":}})", false},
        ScanCase{"ParamsUnterminatedString", kHead + R"(,"params":"x})", false},
        ScanCase{"ParamsUnclosed", kHead + R"(,"params":{"a":[1})", false},
        ScanCase{"ParamsTwoValues", kHead + R"(,"params":1 2})", false},
        ScanCase{"ParamsMissing", kHead + R"(,"params":})", false},
        ScanCase{"ParamsAfterAByteOrderMark", kHead + ",\"params\":\xef\xbb\xbf{}}", false},
        ScanCase{"ParamsWithARawControlByte", kHead + ",\"params\":\"a\x01\"}", false},
        ScanCase{"ParamsWithInvalidUtf8", kHead + ",\"params\":\"\xff\"}", false},
        ScanCase{"ParamsBeforeANul", kHead + ",\"params\":1" + std::string("\0{}}", 4), false},
        ScanCase{"ParamsHoldingANul", kHead + ",\"params\":[1" + std::string("\0]}", 3), false},
        ScanCase{"ALeadingByteOrderMark", "\xef\xbb\xbf" + kHead + "}", false},
        ScanCase{"ANulAfterTheObject", kHead + std::string("}\0", 2), false},
        ScanCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace electron_morvane
