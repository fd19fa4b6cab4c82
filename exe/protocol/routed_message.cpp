#include "protocol/routed_message.h"

#include <utility>

namespace electron_morvane {
namespace {

// A missing member or one that is not a string throws the JSON library's own exception.
std::string RequiredText(const json& message, const char* key) {
  return message.at(key).get<std::string>();
}

}  // namespace

RoutedMessage ReadRoutedMessage(json&& message) {
  RoutedMessage routed;
  routed.envelope.type = RequiredText(message, "type");
  if (!IsRoutedType(routed.envelope.type)) return routed;
  routed.envelope.id = RequiredText(message, "id");
  routed.envelope.method = RequiredText(message, "method");
  routed.hasParties = PartiesFromJson(message, routed.envelope);
  const auto params = message.find("params");
  if (params != message.end()) routed.params = std::move(*params);
  return routed;
}

}  // namespace electron_morvane
