// SARIF 2.1.0 for code-scanning tools: the rules with their help text and
// every finding of a run with its location and related locations, file
// names relative to %SRCROOT%.
#include <cctype>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cli/cobol/facts/baseline.h"
#include "cli/cobol/facts/fingerprint.h"
#include "cli/cobol/out/report.h"

namespace vetaid::cobol {

namespace {

using Json = nlohmann::ordered_json;

// Percent-encodes what a URI path may not hold as it is.
// A colon stays only where `colon` allows it (a drive letter, a scheme).
std::string uri_path(const std::string& path, bool colon = true) {
  static const char hex[] = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : path) {
    if (c == '\\') c = '/';
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || (c == ':' && colon)) o += char(c);
    else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

// The artifact location of a file as the user named it: relative to the
// root where it lies below it, else an absolute file URI.
Json artifact(const std::string& root, const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  bool absolute = !p.empty() && (p[0] == '/' || (p.size() > 2 && p[1] == ':' && p[2] == '/'));
  if (absolute && !root.empty() && p.compare(0, root.size(), root) == 0) {
    p = p.substr(root.size());
    absolute = false;
  }
  while (p.compare(0, 2, "./") == 0) p = p.substr(2);
  if (absolute) return {{"uri", "file://" + std::string(p[0] == '/' ? "" : "/") + uri_path(p)}};
  // A name with a scheme of its own ("bundled:payroll-demo.cbl") is an
  // absolute URI already.
  size_t colon = p.find(':');
  if (colon != std::string::npos && colon > 1 && p.find('/') > colon && std::isalpha(static_cast<unsigned char>(p[0])))
    return {{"uri", uri_path(p)}};
  return {{"uri", uri_path(p, false)}, {"uriBaseId", "%SRCROOT%"}};
}

std::string sentence(const std::string& s) { return s.empty() || s.back() == '.' ? s : s + "."; }

Json physical(const SarifLog& log, const ScanResult& scan, const Location& l) {
  Json p = {{"artifactLocation", artifact(log.root, l.file < scan.files.size() ? scan.files[l.file] : std::string())}};
  if (l.line) {
    Json region = {{"startLine", l.line}};
    if (l.column) region["startColumn"] = l.column;
    p["region"] = region;
  }
  return p;
}

const char* level(Severity s) { return severity_name(s); }

// The finding's fixes as SARIF fixes: one replacement each, in its file.
Json fixes(const SarifLog& log, const ScanResult& scan, const Finding& f) {
  Json out = Json::array();
  for (const Fix& x : f.fixes) {
    Json region = {{"startLine", x.where.line},
                   {"startColumn", x.where.column},
                   {"endColumn", x.where.column + x.length}};
    Json change = {{"artifactLocation", physical(log, scan, x.where)["artifactLocation"]},
                   {"replacements", Json::array({{{"deletedRegion", region},
                                                  {"insertedContent", {{"text", x.replacement}}}}})}};
    out.push_back({{"description", {{"text", sentence(x.where.message)}}}, {"artifactChanges", Json::array({change})}});
  }
  return out;
}

// The result's identity across runs and its fixes, where it has them.
void identity_and_fixes(const SarifLog& log, const ScanResult& scan, const Finding& f, Json& r) {
  if (!f.fingerprint.empty()) r["partialFingerprints"] = {{fingerprint_key(), f.fingerprint}};
  bool fixable = false;
  for (const Fix& x : f.fixes) fixable |= x.where.line && x.where.column;
  if (fixable) r["fixes"] = fixes(log, scan, f);
}

}  // namespace

void report_sarif_add(SarifLog& log, const ScanResult& scan, const std::vector<Finding>& findings) {
  const auto& rules = findings_rules();
  for (const Finding& f : findings) {
    Json r = {{"ruleId", f.rule}};
    for (size_t i = 0; i < rules.size(); ++i)
      if (std::string(rules[i].id) == f.rule) r["ruleIndex"] = i;
    r["level"] = level(f.severity);
    r["message"] = {{"text", sentence(f.message)}};
    r["locations"] = Json::array({{{"physicalLocation", physical(log, scan, f.where)}}});
    Json rel = Json::array();
    for (size_t i = 0; i < f.related.size(); ++i)
      rel.push_back({{"id", i + 1},
                     {"physicalLocation", physical(log, scan, f.related[i])},
                     {"message", {{"text", sentence(f.related[i].message)}}}});
    if (!rel.empty()) r["relatedLocations"] = rel;
    identity_and_fixes(log, scan, f, r);
    log.results.push_back(r.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

void report_sarif_baseline(SarifLog& log, const Baseline& b) {
  const auto& rules = findings_rules();
  const std::string key = fingerprint_key();
  std::unordered_set<std::string> seen;
  for (std::string& s : log.results) {
    Json r = Json::parse(s);
    std::string print = r.contains("partialFingerprints") ? r["partialFingerprints"].value(key, std::string()) : "";
    seen.insert(print);
    r["baselineState"] = baseline_state_name(baseline_state(b, print, r["message"].value("text", std::string())));
    s = r.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  for (const std::string& print : b.order) {
    if (seen.count(print)) continue;
    // The earlier run's result as it was, its rule's index taken again
    // from this run's rules.
    Json r = Json::parse(b.byPrint.at(print).result);
    r.erase("ruleIndex");
    r.erase("baselineState");
    std::string id = r.value("ruleId", std::string());
    for (size_t i = 0; i < rules.size(); ++i)
      if (id == rules[i].id) r["ruleIndex"] = i;
    r["baselineState"] = "absent";
    log.results.push_back(r.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

std::string report_sarif(const SarifLog& log, const RuleSet& on, const std::string& version) {
  Json rules = Json::array();
  for (const RuleInfo& r : findings_rules()) {
    Json rule = {{"id", r.id},
                 {"shortDescription", {{"text", sentence(r.title)}}},
                 {"fullDescription", {{"text", sentence(r.help)}}},
                 {"help", {{"text", sentence(r.help)}}},
                 {"defaultConfiguration", {{"level", level(r.severity)}, {"enabled", on.on(r)}}}};
    rules.push_back(rule);
  }
  Json results = Json::array();
  for (const std::string& s : log.results) results.push_back(Json::parse(s));
  Json run = {{"tool", {{"driver", {{"name", "vetaid-cobol"}, {"version", version}, {"rules", rules}}}}}};
  if (!log.root.empty()) run["originalUriBaseIds"] = {{"%SRCROOT%", {{"uri", "file://" + uri_path(log.root)}}}};
  Json notes = Json::array();
  for (const SarifNotification& n : log.notifications) {
    Json where = {{"artifactLocation", artifact(log.root, n.file)}};
    if (n.line) where["region"] = {{"startLine", n.line}};
    notes.push_back({{"level", n.error ? "error" : "warning"},
                     {"message", {{"text", sentence(n.message)}}},
                     {"locations", Json::array({{{"physicalLocation", where}}})}});
  }
  Json invocation = {{"executionSuccessful", log.successful}};
  if (!notes.empty()) invocation["toolExecutionNotifications"] = notes;
  run["invocations"] = Json::array({invocation});
  run["results"] = results;
  Json doc = {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"}, {"version", "2.1.0"}, {"runs", Json::array({run})}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace vetaid::cobol
