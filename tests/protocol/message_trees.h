// Whole messages as JSON trees: the oracle the line writer (protocol/message_lines.h) is held
// against. Serialized, a tree gives the wire text by the serializer's own rules (members in key
// order, its escapes), which the line writer reproduces without building the tree.
#pragma once

#include <string>

#include "protocol/messages.h"

namespace electron_morvane {

inline json ToJson(const NoData& /*data*/) { return nullptr; }
inline json ToJson(const std::string& text) { return text; }

inline json EnvelopeToJson(const Envelope& envelope) {
  return json{{"type", envelope.type},
              {"from", envelope.from},
              {"to", envelope.to},
              {"id", envelope.id},
              {"method", envelope.method}};
}

template <typename Message>
json EnvelopeWithParams(const Message& message) {
  json value = EnvelopeToJson(message);
  value["params"] = ToJson(message.params);
  return value;
}

template <typename Params>
json ToJson(const RequestMessage<Params>& message) {
  return EnvelopeWithParams(message);
}

template <typename Params>
json ToJson(const EventMessage<Params>& message) {
  return EnvelopeWithParams(message);
}

template <typename Data>
json ToJson(const ResponseResult<Data>& result) {
  json value = json::object();
  value["status"] = result.status;
  value["statusString"] = StatusString(result.status);
  value["data"] = ToJson(result.data);
  return value;
}

template <typename Data>
json ToJson(const ResponseMessage<Data>& message) {
  json value = EnvelopeToJson(message);
  value["result"] = ToJson(message.result);
  return value;
}

inline json ToJson(const ErrorMessage& message) {
  return json{{"type", message.type}, {"from", message.from},     {"to", message.to},
              {"id", message.id},     {"method", message.method}, {"error", message.error}};
}

inline json ToJson(const FatalMessage& message) {
  return json{{"type", message.type},
              {"from", message.from},
              {"to", message.to},
              {"error", message.error}};
}

}  // namespace electron_morvane
