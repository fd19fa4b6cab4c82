// Maps received lines to handlers by "type" and "method", and returns the line that answers each
// one. It writes nothing itself: the main loop writes the answer, and the library's threads
// write through an outlet of their own (message_outlet.h).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "protocol/routed_message.h"

namespace electron_morvane {

// A serialized message that answers a received line (without its line feed); none when the line
// needs no answer.
using Reply = std::optional<std::string>;

// Take what the router read of the message (routed_message.h), whose params are theirs to take
// long texts out of. A request's handler returns its response, serialized; an event's handler
// returns an answer only when the event cannot be delivered.
using RequestHandler = std::function<std::string(RoutedMessage message)>;
using EventHandler = std::function<Reply(RoutedMessage message)>;

class MessageRouter {
 public:
  // An empty router: no methods until they are registered.
  MessageRouter() = default;
  MessageRouter(const MessageRouter&) = delete;
  MessageRouter& operator=(const MessageRouter&) = delete;

  void RegisterRequest(const std::string& method, RequestHandler handler);
  void RegisterEvent(const std::string& method, EventHandler handler);

  // Handles one received line completely and returns its answer: a request's response, or an
  // "error" or "fatal" message for bad input. Never throws: where memory runs out, the answer
  // is DroppedLineReply's.
  Reply Dispatch(const std::string& line) const noexcept;

  // The answer to a line that was dropped for lack of memory ("fatal"), if there is memory to
  // write even that.
  static Reply DroppedLineReply() noexcept;

 private:
  Reply Route(RoutedMessage&& message) const;

  std::map<std::string, RequestHandler> requestHandlers;
  std::map<std::string, EventHandler> eventHandlers;
};

}  // namespace electron_morvane
