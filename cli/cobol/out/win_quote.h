// One argument of a Windows command line, quoted so that CommandLineToArgv
// and the C runtime's parser read it back as it was: the programs that
// vetaid-cobol starts under Windows (its workers, dot) get their arguments
// through one string.
#pragma once

#include <string>

namespace vetaid::cobol {

// Cannot fail (exhausted memory throws std::bad_alloc).
inline std::string win_quote_arg(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes double only before a quote, which gets one of its own.
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, '\\');
  return q + "\"";
}

}  // namespace vetaid::cobol
