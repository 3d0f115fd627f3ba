// The command-line parser's refusals in plain words, one line each: what was wrong with which
// option, as a user who typed it reads it.
#pragma once

#include <string>

namespace bootsim {

// The parser's message ("--board: 1 required TEXT missing", "The following argument was not
// expected: b") as one line of plain words ("--board needs a value").
std::string PlainUsageError(const std::string& parserMessage);

}  // namespace bootsim
