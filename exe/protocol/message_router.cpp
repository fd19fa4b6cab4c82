#include "protocol/message_router.h"

#include <cstring>
#include <exception>
#include <utility>

#include "protocol/message_lines.h"
#include "protocol/plain_message_scan.h"
#include "protocol/wire_format.h"
#include "protocol/wire_texts.h"

namespace electron_morvane {
namespace {

// A line up to this size is echoed whole in the fatal message that answers it. Beyond it the echo
// (and the parser's own text, which may quote the line too) is cut short: a full echo of an
// enormous line would need several times its memory again, only to send it back.
constexpr std::size_t kLongestEchoedLine = 1024 * 1024;
constexpr std::size_t kEchoedPart = 1024;

std::string ParseFailureText(const std::string& line, const char* reason) {
  std::string text = kParseMessageFailed;
  text += ' ';
  if (line.size() <= kLongestEchoedLine) {
    text += line;
    text += ' ';
    text += reason;
    return text;
  }
  text.append(line, 0, kEchoedPart);
  text += "... (" + std::to_string(line.size()) + " bytes) ";
  text.append(reason, ::strnlen(reason, kEchoedPart));
  return text;
}

// Where memory runs out (for the parse, the handler or this answer), the host still hears of the
// line, in a text that needs next to none.
Reply UnhandledLineReply(const std::string& line, const char* reason) noexcept {
  try {
    return FatalLine(ParseFailureText(line, reason));
  } catch (...) {
    return MessageRouter::DroppedLineReply();
  }
}

}  // namespace

void MessageRouter::RegisterRequest(const std::string& method, RequestHandler handler) {
  requestHandlers[method] = std::move(handler);
}

void MessageRouter::RegisterEvent(const std::string& method, EventHandler handler) {
  eventHandlers[method] = std::move(handler);
}

Reply MessageRouter::Dispatch(const std::string& line) const noexcept {
  if (line.empty()) return std::nullopt;
  try {
    RoutedMessage message;
    if (!ScanPlainMessage(line, message)) {
      json parsed = ParseLine(line);
      if (!parsed.is_object()) return FatalLine(kParseMessageFailed);
      message = ReadRoutedMessage(std::move(parsed));
    }
    return Route(std::move(message));
  } catch (const std::exception& error) {
    return UnhandledLineReply(line, error.what());
  } catch (...) {
    return UnhandledLineReply(line, kUnknownException);
  }
}

Reply MessageRouter::DroppedLineReply() noexcept {
  try {
    return FatalLine(kLineDroppedNoMemory);
  } catch (...) {
    // There is no memory to say even that; the main loop goes on with the next line.
    return std::nullopt;
  }
}

Reply MessageRouter::Route(RoutedMessage&& message) const {
  const Envelope& envelope = message.envelope;
  if (envelope.type == "request") {
    const auto handler = requestHandlers.find(envelope.method);
    if (handler == requestHandlers.end()) return std::nullopt;
    return handler->second(std::move(message));
  }
  if (envelope.type != "event") return std::nullopt;
  const auto handler = eventHandlers.find(envelope.method);
  if (handler == eventHandlers.end()) return FatalLine(kUnknownEvent + envelope.method);
  return handler->second(std::move(message));
}

}  // namespace electron_morvane
