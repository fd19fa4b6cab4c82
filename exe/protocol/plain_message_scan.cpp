#include "protocol/plain_message_scan.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace electron_morvane {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsPlainTextByte(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// The first byte of a JSON value. A span starting with anything else is not handed to the
// parser, which would skip a byte order mark there that the whole line may not hold.
bool StartsAValue(char c) {
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
         c == 'f' || c == 'n';
}

// Where the string whose opening quote is at `quote` ends (just past its closing quote), by its
// escapes alone: the first quote after it not escaped by an odd run of backslashes. Long texts
// (a body of some MiB) are passed over at memchr's pace.
std::size_t StringEnd(std::string_view text, std::size_t quote) {
  const std::size_t first = quote + 1;
  std::size_t pos = first;
  for (;;) {
    const void* found = std::memchr(text.data() + pos, '"', text.size() - pos);
    if (found == nullptr) return kNone;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (at - backslashes > first && text[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at + 1;
    pos = at + 1;
  }
}

// Where the JSON value starting at `start` ends, found by its brackets and strings alone: the
// parser then checks the span. None for a span holding a NUL outside its strings: the parser
// takes a NUL there for the end of its input, and would pass over what follows it.
std::size_t ValueEnd(std::string_view text, std::size_t start) {
  std::size_t depth = 0;
  std::size_t pos = start;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      pos = StringEnd(text, pos);
      if (pos == kNone || depth == 0) return pos;
      continue;
    }
    if (c == '\0') return kNone;
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return pos;
      if (--depth == 0) return pos + 1;
    } else if (depth == 0 && (c == ',' || IsJsonSpace(c))) {
      return pos;
    }
    ++pos;
  }
  return depth == 0 ? pos : kNone;
}

class PlainScanner {
 public:
  explicit PlainScanner(std::string_view line) : line(line) {}

  bool Scan(RoutedMessage& out) {
    SkipSpace();
    if (!Take('{')) return false;
    SkipSpace();
    if (!Take('}')) {
      do {
        SkipSpace();
        if (!Member()) return false;
        SkipSpace();
      } while (Take(','));
      if (!Take('}')) return false;
    }
    SkipSpace();
    if (pos != line.size() || !(seen & kType) || !(seen & kId) || !(seen & kMethod)) return false;
    if (!IsRoutedType(scanned.envelope.type)) {
      out = RoutedMessage{};
      out.envelope.type = std::move(scanned.envelope.type);
      return true;
    }
    scanned.hasParties = (seen & kFrom) && (seen & kTo);
    if (!scanned.hasParties) {
      scanned.envelope.from.clear();
      scanned.envelope.to.clear();
    }
    out = std::move(scanned);
    return true;
  }

 private:
  // The envelope's members, each a bit of `seen`. A member given twice counts as the parser
  // counts it: the last one.
  struct EnvelopeText {
    std::string_view key;
    unsigned bit;
    std::string Envelope::*text;
  };
  static constexpr unsigned kType = 1, kFrom = 2, kTo = 4, kId = 8, kMethod = 16;
  static constexpr EnvelopeText kTexts[] = {{"type", kType, &Envelope::type},
                                            {"from", kFrom, &Envelope::from},
                                            {"to", kTo, &Envelope::to},
                                            {"id", kId, &Envelope::id},
                                            {"method", kMethod, &Envelope::method}};

  bool Member() {
    std::string_view key;
    if (!PlainText(key)) return false;
    SkipSpace();
    if (!Take(':')) return false;
    SkipSpace();
    if (key == "params") return Params();
    std::string_view value;
    if (!PlainText(value)) return false;
    for (const EnvelopeText& member : kTexts) {
      if (key != member.key) continue;
      seen |= member.bit;
      (scanned.envelope.*member.text).assign(value);
    }
    return true;
  }

  bool Params() {
    if (pos == line.size() || !StartsAValue(line[pos])) return false;
    const std::size_t end = ValueEnd(line, pos);
    if (end == kNone) return false;
    json params = json::parse(line.data() + pos, line.data() + end, nullptr,
                              /*allow_exceptions=*/false);
    if (params.is_discarded()) return false;
    scanned.params = std::move(params);
    pos = end;
    return true;
  }

  bool PlainText(std::string_view& out) {
    if (!Take('"')) return false;
    const std::size_t start = pos;
    while (pos < line.size() && IsPlainTextByte(line[pos])) ++pos;
    if (!Take('"')) return false;
    out = line.substr(start, pos - 1 - start);
    return true;
  }

  void SkipSpace() {
    while (pos < line.size() && IsJsonSpace(line[pos])) ++pos;
  }

  bool Take(char c) {
    if (pos == line.size() || line[pos] != c) return false;
    ++pos;
    return true;
  }

  std::string_view line;
  std::size_t pos = 0;
  unsigned seen = 0;
  RoutedMessage scanned;
};

}  // namespace

bool ScanPlainMessage(std::string_view line, RoutedMessage& out) {
  return PlainScanner(line).Scan(out);
}

}  // namespace electron_morvane
