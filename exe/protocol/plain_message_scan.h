// The host's usual line read without building a JSON tree for its envelope: the bulk of a busy
// pipe's lines, where the parser's tree costs more than everything else the bridge does.
#pragma once

#include <string_view>

#include "protocol/routed_message.h"

namespace electron_morvane {

// Reads a line in the plain form the host writes: an object whose members are texts of printable
// ASCII without escapes, but for "params", which may hold any JSON; "type", "id" and "method"
// among them. For such a line `out` is what parsing it and ReadRoutedMessage give. For any other
// line it returns false and leaves `out` alone: the parser reads it, and says what is wrong.
bool ScanPlainMessage(std::string_view line, RoutedMessage& out);

}  // namespace electron_morvane
