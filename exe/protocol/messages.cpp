#include "protocol/messages.h"

namespace electron_morvane {

bool EnvelopeFromJson(const json& value, Envelope& out) {
  Envelope decoded;
  if (!ReadText(value, "type", decoded.type) || !ReadText(value, "from", decoded.from) ||
      !ReadText(value, "to", decoded.to) || !ReadText(value, "id", decoded.id) ||
      !ReadText(value, "method", decoded.method)) {
    return false;
  }
  out = std::move(decoded);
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
