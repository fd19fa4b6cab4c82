// The router reads the host's usual lines with a scanner of its own and leaves every other line
// to the parser: wherever the scanner takes a line, it must read it as the parser does.
#pragma once

#include <string>

namespace electron_morvane::fuzz {

// Stops the process (Violation) when the scanner takes `line` and reads it otherwise than the
// parser, or takes a line the parser refuses.
void CheckPlainScan(const std::string& line);

}  // namespace electron_morvane::fuzz
