// Check and update jobs through the real bridge: the events the library's reports become.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scripted_bridge.h"

namespace electron_morvane::testing {
namespace {

// The adapter most tests ask about; its two ids come back in the params of the check and update
// events, as the expected lines below show.
const json kAdapter = {{"vendorId", "10DE"}, {"deviceId", "2484"}};

// Adds the function name under "on" to a fire description, giving one entry for a scenario's
// actions list. It takes the json by value, so the caller's object is untouched.
json OnCall(const char* function, json fire) {
  fire["on"] = function;
  return fire;
}

// The library reports (twice) from a thread of its own once the host has the response: the
// event carries the request's id.
TEST(CheckJob, ReportsOnceWithNineKeysAndTheRequestsIdAfterItsResponse) {
  // The report waits for this file to exist. The test creates the file only after it has read the
  // response, so the event cannot overtake the response.
  constexpr char kResponseRead[] = "response-read";
  ScriptedBridge bridge(
      json{{"actions",
        {OnCall("Morvane_CheckDisplayDeviceDriver",
                {{"fire", "check"}, {"untilFile", kResponseRead}, {"count", 2},
                 {"needUpdate", true}, {"errorCode", -2007}, {"errorMsg", "newer"},
                 {"info", {{"name", "Driver \xc3\xa9"}, {"driverVersion", "32.0.1"},
                           {"driverDate", "2024-02-03"}, {"fileSize", 4294967295u}}}})}}});
  bridge.Send(Request("7", "checkDisplayDeviceDriver", kAdapter));
  // The response carries null data and status 0, "ok". Keys come out sorted, so the whole line can
  // be compared as text.
  EXPECT_EQ(bridge.Host().ReadLine(),
            R"({"from":"client","id":"7","method":"checkDisplayDeviceDriver","result":{"data":null,"status":0,"statusString":"ok"},"to":"host","type":"response"})");
  std::ofstream(bridge.File(kResponseRead)).close();
  EXPECT_EQ(bridge.Host().ReadLine(),
            R"({"from":"client","id":"7","method":"checkDisplayDeviceDriver","params":{"deviceId":"2484","driverDate":"2024-02-03","driverVersion":"32.0.1","errorCode":-2007,"errorMsg":"newer","fileSize":4294967295,"name":"Driver \u00e9","needUpdate":true,"vendorId":"10DE"},"to":"host","type":"event"})");
  // The library reported twice; the job was released after the first report.
  EXPECT_TRUE(bridge.Quiet(300ms));
}

TEST(CheckJob, EventsOfTwoChecksCarryTheirOwnIds) {
  // The action fires on the second call and reports the pending checks in reverse. Events then
  // come in the opposite order to the requests, so each id shows the event was matched to its own
  // job.
  ScriptedBridge bridge(json{{"actions",
                          {OnCall("Morvane_CheckDisplayDeviceDriver",
                                  {{"call", 2}, {"fire", "pendingChecks"}, {"order", "reverse"},
                                   {"delayMs", 20}})}}});
  bridge.Call(Request("first", "checkDisplayDeviceDriver", {{"vendorId", "A"}, {"deviceId", "1"}}));
  bridge.Call(Request("second", "checkDisplayDeviceDriver", {{"vendorId", "B"}, {"deviceId", "2"}}));
  const json one = bridge.NextOf("checkDisplayDeviceDriver");
  const json two = bridge.NextOf("checkDisplayDeviceDriver");
  EXPECT_EQ(one.at("id"), "second");
  EXPECT_EQ(one.at("params").at("vendorId"), "B");
  EXPECT_EQ(two.at("id"), "first");
  EXPECT_EQ(two.at("params").at("vendorId"), "A");
}

TEST(CheckJob, AReportWithoutUserDataIsIgnored) {
  // With "userData" set to "null", the report cannot be tied to a request, so nothing reaches the
  // host.
  ScriptedBridge bridge(json{{"actions",
                          {OnCall("Morvane_CheckDisplayDeviceDriver",
                                  {{"fire", "check"}, {"userData", "null"}})}}});
  bridge.Call(Request("1", "checkDisplayDeviceDriver", kAdapter));
  EXPECT_TRUE(bridge.Quiet());
}

TEST(CheckJob, AnEventTheLibrarySendsBeforeItsStartReturnsComesFirst) {
  // With "when": "before", the report fires before the library's start call returns, so the event
  // is written ahead of the response.
  ScriptedBridge bridge(json{{"actions",
                          {OnCall("Morvane_CheckDisplayDeviceDriver",
                                  {{"fire", "check"}, {"when", "before"}})}}});
  bridge.Send(Request("5", "checkDisplayDeviceDriver", kAdapter));
  EXPECT_EQ(bridge.Host().ReadMessage().at("type"), "event");
  EXPECT_EQ(bridge.Host().ReadMessage().at("type"), "response");
}

// Each report the library makes, and the params of the event the host receives for it.
struct UpdateReportCase {
  // The step holds the fields of one report; params is the exact params text expected for it.
  json step;
  const char* params;
};

// The word of every state, widths and signs are the encoder's (operations tests); here the library's
// reports reach the host in order, whole, as events of the request that started the job.
TEST(UpdateJob, ReportsReachTheHostInOrderAsEventsOfTheirRequest) {
  // The second case has state 4294967295, which has no word and becomes "unknown". Progress -1 and
  // errorCode -2008 keep their signs.
  const UpdateReportCase cases[] = {
      {{{"state", 3}, {"progress", 30}},
       R"({"deviceId":"2484","errorCode":0,"errorMsg":"","progress":30,"state":3,"stateString":"download-success","vendorId":"10DE"})"},
      {{{"state", 4294967295u}, {"progress", -1}, {"errorCode", -2008}, {"errorMsg", "md5"}},
       R"({"deviceId":"2484","errorCode":-2008,"errorMsg":"md5","progress":-1,"state":4294967295,"stateString":"unknown","vendorId":"10DE"})"},
  };
  // The steps are gathered in case order, and the events are then expected in that same order.
  json steps = json::array();
  for (const UpdateReportCase& c : cases) steps.push_back(c.step);
  ScriptedBridge bridge(json{{"actions",
                          {OnCall("Morvane_UpdateDisplayDeviceDriver",
                                  {{"fire", "update"}, {"steps", steps}})}}});
  bridge.Call(Request("u", "updateDisplayDeviceDriver", kAdapter));
  for (const UpdateReportCase& c : cases) {
    SCOPED_TRACE(c.step.dump());
    // The message is dumped compactly with non-ASCII escaped, matching the text form of the
    // expected strings.
    EXPECT_EQ(bridge.NextOf("updateDisplayDeviceDriver").dump(-1, ' ', true),
              std::string(R"({"from":"client","id":"u","method":"updateDisplayDeviceDriver","params":)") +
                  c.params + R"(,"to":"host","type":"event"})");
  }
}

TEST(UpdateJob, KeepsReportingAfterACancel) {
  // Only the cancel function reports, with state 2 and errorCode -1003. The update's own call is
  // scripted to report nothing.
  ScriptedBridge bridge(
      json{{"actions",
        {OnCall("Morvane_CancelUpdateDisplayDeviceDriver",
                {{"fire", "update"}, {"state", 2}, {"errorCode", -1003}, {"errorMsg", "cancelled"}})}}});
  bridge.Call(Request("u1", "updateDisplayDeviceDriver", kAdapter));
  const json cancel = bridge.Call(Request("c1", "cancelUpdateDisplayDeviceDriver", kAdapter));
  // The cancel's answer has null data. Its report arrives as an event of the update request u1,
  // not of the cancel c1.
  EXPECT_EQ(cancel.at("result").at("data"), nullptr);
  const json event = bridge.NextOf("updateDisplayDeviceDriver");
  EXPECT_EQ(event.at("id"), "u1");
  EXPECT_EQ(event.at("params").at("errorCode"), -1003);
  EXPECT_TRUE(bridge.Quiet()) << "a cancel sends no event of its own";
}

TEST(UpdateJob, EventsSwapTheRequestsParties) {
  ScriptedBridge bridge(json{{"actions",
                          {OnCall("Morvane_UpdateDisplayDeviceDriver",
                                  {{"fire", "update"}, {"state", 10}})}}});
  // The request goes from "ui" to "bridge", not between the usual parties. The event must answer
  // with these two reversed, rather than with fixed names.
  bridge.Send({{"type", "request"}, {"from", "ui"}, {"to", "bridge"}, {"id", "9"},
               {"method", "updateDisplayDeviceDriver"}, {"params", kAdapter}});
  const json event = bridge.NextOf("updateDisplayDeviceDriver");
  EXPECT_EQ(event.at("type"), "event");
  EXPECT_EQ(event.at("from"), "bridge");
  EXPECT_EQ(event.at("to"), "ui");
}

}  // namespace
}  // namespace electron_morvane::testing
