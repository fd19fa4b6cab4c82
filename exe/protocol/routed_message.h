// What the router reads of a received message before it hands it on: the envelope's texts, and
// the params, still JSON, for the handler's decoder to take.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "protocol/json_rules.h"
#include "protocol/messages.h"

namespace electron_morvane {

struct RoutedMessage {
  // "type" always; "id" and "method" for a request or an event; "from" and "to" where
  // hasParties says so.
  Envelope envelope;
  // "from" and "to" are both there, and both texts.
  bool hasParties = false;
  std::optional<json> params;
};

// Requests and events are routed; a message of any other type is left unanswered.
inline bool IsRoutedType(std::string_view type) { return type == "request" || type == "event"; }

// Reads a parsed message that is an object. A missing "type", or for a request or an event a
// missing "id" or "method", or one of them not a string, throws the JSON library's own
// exception, which the router reports like a parse error. Of any other type only "type" is read.
RoutedMessage ReadRoutedMessage(json&& message);

// Decodes a routed request or event: all or nothing, and never throws. Its params are taken out
// of `routed`, long texts and all, where their decoder can take them.
template <typename Message>
bool FromRouted(RoutedMessage&& routed, Message& out) {
  using Params = decltype(out.params);
  try {
    if (!routed.hasParties) return false;
    Message decoded;
    if constexpr (detail::kTakesParams<Params>) {
      if (!routed.params || !FromJson(std::move(*routed.params), decoded.params)) return false;
    }
    static_cast<Envelope&>(decoded) = std::move(routed.envelope);
    out = std::move(decoded);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace electron_morvane
