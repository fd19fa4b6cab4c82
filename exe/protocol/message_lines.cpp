/*
 * Writes outgoing JSON lines by appending text, with no JSON tree. Each writer starts from an
 * empty string, appends members in a fixed order, and closes with '}'. Envelope and failure lines
 * keep keys in sorted order; the hello line uses its own order. Text values are quoted by
 * AppendQuoted, while the envelope's params or result member is inserted as already-written JSON.
 */
#include "protocol/message_lines.h"

#include <type_traits>

#include "protocol/wire_texts.h"

namespace electron_morvane {
namespace {

// Appends one member: `{` before the first, `,` before every other one.
void AppendMember(std::string& line, std::string_view key, std::string_view jsonValue) {
  // An empty line marks the first member, so every writer must start from an empty string.
  // Otherwise the object would open with a comma.
  line += line.empty() ? '{' : ',';
  line += '"';
  line += key;
  line += "\":";
  line += jsonValue;
}

void AppendTextMember(std::string& line, std::string_view key, std::string_view text) {
  // An empty value leaves the line ending in "key":, and the quoted text is appended right after
  // the colon.
  AppendMember(line, key, {});
  AppendQuoted(line, text);
}

// An error message, or a fatal one, which has no "id" and "method": members in key order.
template <typename Message>
std::string FailureLine(const Message& message) {
  std::string line;
  AppendTextMember(line, "error", message.error);
  AppendTextMember(line, "from", message.from);
  // Only an error message adds id and method, between from and to, so the keys stay sorted: error,
  // from, id, method, to, type.
  if constexpr (std::is_same_v<Message, ErrorMessage>) {
    AppendTextMember(line, "id", message.id);
    AppendTextMember(line, "method", message.method);
  }
  AppendTextMember(line, "to", message.to);
  AppendTextMember(line, "type", message.type);
  line += '}';
  return line;
}

}  // namespace

std::string EnvelopeLine(const Envelope& envelope, std::string_view member,
                         std::string_view value) {
  std::string line;
  // The reservation is only a size hint: from, to and type are not counted, and the string still
  // grows if needed.
  line.reserve(80 + envelope.id.size() + envelope.method.size() + member.size() + value.size());
  AppendTextMember(line, "from", envelope.from);
  AppendTextMember(line, "id", envelope.id);
  AppendTextMember(line, "method", envelope.method);
  // The value is appended as it is, so it must already be JSON text, such as "null" for NoData.
  AppendMember(line, member, value);
  AppendTextMember(line, "to", envelope.to);
  AppendTextMember(line, "type", envelope.type);
  line += '}';
  return line;
}

std::string MessageLine(const ErrorMessage& message) { return FailureLine(message); }

std::string MessageLine(const FatalMessage& message) { return FailureLine(message); }

std::string FatalLine(std::string_view error) {
  return MessageLine(makeFatalMessage(std::string(error)));
}

std::string HelloLine(std::string_view secret, std::string_view version) {
  std::string line;
  AppendTextMember(line, kTypeMember, kHelloType);
  AppendTextMember(line, kFromMember, kClientParty);
  AppendTextMember(line, kToMember, kHostParty);
  AppendTextMember(line, kSecretMember, secret);
  AppendTextMember(line, kVersionMember, version);
  line += '}';
  return line;
}

}  // namespace electron_morvane
