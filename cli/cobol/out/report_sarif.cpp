// SARIF 2.1.0 for code-scanning tools: the rules with their help text and
// every finding of a run with its location and related locations, file
// names relative to %SRCROOT%.
#include <cctype>

#include <nlohmann/json.hpp>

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
