/*
 * Reads a message's sender and receiver into its envelope, and builds the client's error and fatal
 * records, whose type and parties are their members' defaults.
 */
#include "protocol/messages.h"

#include <utility>

namespace electron_morvane {

bool PartiesFromJson(const json& value, Envelope& out) {
  std::string from;
  std::string to;
  // `out` is assigned only after both reads succeed, so a failure leaves it as it was.
  if (!ReadText(value, "from", from) || !ReadText(value, "to", to)) return false;
  out.from = std::move(from);
  out.to = std::move(to);
  return true;
}

ErrorMessage makeErrorMessage(std::string id, std::string method, std::string error) {
  ErrorMessage message;
  message.id = std::move(id);
  message.method = std::move(method);
  message.error = std::move(error);
  return message;
}

FatalMessage makeFatalMessage(std::string error) {
  FatalMessage message;
  message.error = std::move(error);
  return message;
}

}  // namespace electron_morvane
