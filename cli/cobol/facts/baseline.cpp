// Reading a baseline from a SARIF log and matching findings against it.
#include "cli/cobol/facts/baseline.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/cobol/front/scanner.h"
#include "cli/cobol/facts/fingerprint.h"

namespace vetaid::cobol {

namespace {

using Json = nlohmann::json;

// Compares against ASCII ranges, so neither the locale nor a char with a negative value affects
// the answer. The hyphen counts because COBOL names contain it.
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The fingerprint of one result, or false with `error` set.
bool result_print(const Json& r, size_t i, std::string& print, std::string& error) {
  const std::string key = fingerprint_key();
  const Json* fp = r.contains("partialFingerprints") && r["partialFingerprints"].is_object()
                       ? &r["partialFingerprints"]
                       : nullptr;
  // A fingerprint of the current version wins even when the result also carries others.
  if (fp && fp->contains(key) && (*fp)[key].is_string()) {
    print = (*fp)[key].get<std::string>();
    return true;
  }
  std::string prefix = kFingerprintPrefix;
  if (fp)
    for (auto it = fp->begin(); it != fp->end(); ++it)
      if (it.key().compare(0, prefix.size(), prefix) == 0) {
        // The part of the key after the prefix is quoted as the version, so the user learns why a
        // log with fingerprints is still refused.
        error = "its fingerprints are version " + it.key().substr(prefix.size()) + " (" + it.key() +
                "), this vetaid-cobol makes version " + std::to_string(kFingerprintVersion) +
                ": write the baseline again with --write-baseline";
        return false;
      }
  error = "result " + std::to_string(i + 1) + " has no " + key +
          " fingerprint: not a log of vetaid-cobol, or of one from before fingerprints";
  return false;
}

}  // namespace

const char* baseline_state_name(BaselineState s) noexcept {
  return s == BaselineState::New ? "new" : s == BaselineState::Unchanged ? "unchanged" : "updated";
}

std::string baseline_mask(const std::string& m) {
  std::string o;
  for (size_t i = 0; i < m.size();) {
    bool digit = m[i] >= '0' && m[i] <= '9';
    // A digit after a name character is copied alone, and the next digit then sees that digit
    // before it, so "X12" stays whole.
    if (!digit || (i > 0 && name_char(m[i - 1]))) {
      o += m[i++];
      continue;
    }
    size_t e = i;
    while (e < m.size() && m[e] >= '0' && m[e] <= '9') ++e;
    if (e < m.size() && name_char(m[e])) {
      o.append(m, i, e - i);  // the start of a name ("100-INIT")
    } else {
      // One mark whatever the length, so a line number moving from 99 to 100 leaves the masked
      // text the same.
      o += '#';
    }
    i = e;
  }
  return o;
}

bool baseline_parse(const std::string& text, const std::string& path, Baseline& out, std::string& error,
                    bool results) {
  out = Baseline{};
  out.path = path;
  // Parsing is told not to throw; broken text yields a discarded value, tested below.
  Json doc = Json::parse(text, nullptr, false);
  auto bad = [&](const std::string& why) {
    error = path + ": not a baseline: " + why;
    return false;
  };
  if (doc.is_discarded()) return bad("not JSON");
  if (!doc.is_object() || !doc.contains("runs") || !doc["runs"].is_array()) return bad("not a SARIF log (no runs)");
  // Counts across all runs, so a result number in an error is its place in the whole log, starting
  // from 1.
  size_t i = 0;
  for (const Json& run : doc["runs"]) {
    if (!run.is_object() || !run.contains("results")) continue;
    if (!run["results"].is_array()) return bad("the results of a run are not a list");
    for (const Json& r : run["results"]) {
      if (!r.is_object()) return bad("result " + std::to_string(i + 1) + " is not an object");
      std::string print, why;
      if (!result_print(r, i++, print, why)) return bad(why);
      // Skipped after the fingerprint check, so even an absent result needs a fingerprint of this
      // version.
      if (r.value("baselineState", std::string()) == "absent") continue;
      std::string message;
      if (r.contains("message") && r["message"].is_object() && r["message"].contains("text") &&
          r["message"]["text"].is_string())
        message = r["message"]["text"].get<std::string>();
      // emplace keeps the first result of a repeated fingerprint, and order grows only with it, so
      // each fingerprint is listed once.
      auto [it, fresh] = out.byPrint.emplace(print, Baseline::Entry{baseline_mask(message), results ? r.dump() : std::string()});
      if (fresh) out.order.push_back(print);
    }
  }
  return true;
}

bool baseline_read(const std::string& path, Baseline& out, std::string& error, bool results) {
  std::string text;
  // On a failed read, out keeps what it held; baseline_parse is what resets it.
  if (!cobol_read_file(path, text)) {
    error = path + ": cannot read the baseline: " + cobol_read_error(path);
    return false;
  }
  return baseline_parse(text, path, out, error, results);
}

BaselineState baseline_state(const Baseline& b, const std::string& fingerprint, const std::string& message) {
  auto it = b.byPrint.find(fingerprint);
  if (it == b.byPrint.end()) return BaselineState::New;
  std::string m = message.empty() || message.back() == '.' ? message : message + ".";
  return baseline_mask(m) == it->second.message ? BaselineState::Unchanged : BaselineState::Updated;
}

}  // namespace vetaid::cobol
