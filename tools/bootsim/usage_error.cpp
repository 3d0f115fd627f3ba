#include "tools/bootsim/usage_error.h"

#include <vector>

namespace bootsim {

namespace {

// The words after "expected: ", split at the spaces the parser puts between them.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    const size_t space = text.find(' ', at);
    const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
    if (!word.empty()) words.push_back(word);
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return words;
}

}  // namespace

std::string PlainUsageError(const std::string& message) {
  // Words nobody asked for: an unknown option, or a second value of an option that takes one.
  for (const char* lead :
       {"The following argument was not expected: ", "The following arguments were not expected: "}) {
    const std::string prefix(lead);
    if (message.compare(0, prefix.size(), prefix) != 0) continue;
    const std::vector<std::string> words = Words(message.substr(prefix.size()));
    if (words.empty()) break;
    const std::string& first = words.front();
    if (first.size() > 1 && first[0] == '-') return "no option " + first;
    return "\"" + first + "\" is no option, and the option before it takes at most one value";
  }
  // "--opt: what": the option first, then the parser's complaint.
  const size_t colon = message.find(": ");
  if (message.compare(0, 2, "--") == 0 && colon != std::string::npos) {
    const std::string option = message.substr(0, colon), what = message.substr(colon + 2);
    if (option == "--boots") return "--boots needs a number from 1 to 1000";
    if (option == "--run-timeout") return "--run-timeout needs a number of seconds from 1 to 3600";
    if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos)
      return option + " needs a value";
    if (what.find("At Most") != std::string::npos || what.find("at most") != std::string::npos)
      return option + " was given more than once; give it once";
    if (what.find("non-empty") != std::string::npos) return option + " needs a non-empty value";
    return option + ": " + what;
  }
  return message;
}

}  // namespace bootsim
