/*
 * Checks that the router's own scanner agrees with the full parser on one line. A line the scanner
 * declines is not checked. A line it takes must parse to a JSON object and read back into the same
 * RoutedMessage. Any disagreement is passed to Violation together with the line.
 */
#include "plain_scan_check.h"

#include <exception>
#include <utility>

#include "protocol/plain_message_scan.h"
#include "protocol/wire_format.h"
#include "written_line.h"

namespace electron_morvane::fuzz {
namespace {

// Compares the five envelope members shown, hasParties and params.
bool Same(const RoutedMessage& a, const RoutedMessage& b) {
  const Envelope& x = a.envelope;
  const Envelope& y = b.envelope;
  return x.type == y.type && x.from == y.from && x.to == y.to && x.id == y.id &&
         x.method == y.method && a.hasParties == b.hasParties && a.params == b.params;
}

}  // namespace

void CheckPlainScan(const std::string& line) {
  RoutedMessage scanned;
  if (!ScanPlainMessage(line, scanned)) return;
  RoutedMessage read;
  try {
    json parsed = ParseLine(line);
    if (!parsed.is_object()) Violation("the scanner took a line that is no JSON object", line);
    read = ReadRoutedMessage(std::move(parsed));
  } catch (const std::exception& error) {
    Violation(std::string("the scanner took a line the parser refuses: ") + error.what(), line);
  }
  if (!Same(scanned, read)) Violation("the scanner read a line otherwise than the parser", line);
}

}  // namespace electron_morvane::fuzz
