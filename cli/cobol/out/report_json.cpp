// The keys vetaid-cobol adds to the replay tool's result document: names
// and lines of procedures and ranges, the flag names, the per-range facts
// and the findings.
#include <nlohmann/json.hpp>

#include "cli/cobol/facts/fingerprint.h"
#include "cli/cobol/out/report.h"
#include "cli/cobol/out/report_parts.h"

namespace vetaid::cobol {

namespace {

using Json = nlohmann::ordered_json;

// Produces a run of JSON members as text, not a complete document. report_json_extra builds each
// value, partly through the helpers for procedures, ranges and locations, and appends it with key,
// which relies on dump for the text. The ordered JSON type keeps members in insertion order, and
// invalid UTF-8 is replaced rather than making dump throw. Entries of procNames, rangeNames and
// rangeFacts sit at the index of the procedure or range they describe.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// `,\n"key": value`, an array one item a line.
std::string key(const char* name, const Json& v) {
  // The leading comma means the result must follow an existing member of the enclosing object.
  std::string o = ",\n\"" + std::string(name) + "\": ";
  // Scalars, objects and empty arrays stay on the key's line; only a filled array is spread out,
  // each item itself compact.
  if (!v.is_array() || v.empty()) return o + dump(v);
  o += "[";
  for (size_t i = 0; i < v.size(); ++i) o += std::string(i ? "," : "") + "\n  " + dump(v[i]);
  return o + "]";
}

// Both the per-procedure flags and the flagNames legend read this table, so they agree; a bit not
// listed here appears in neither.
const std::pair<uint16_t, const char*> kFlags[] = {
    {PF_EXITPROG, "EXITPROG"},       {PF_PFMEND, "PFMEND"},   {PF_PFMBEG, "PFMBEG"},
    {PF_TRICKLE_OUT, "TRICKLE_OUT"}, {PF_TRICKLE_IN, "TRICKLE_IN"}, {PF_REACHED, "REACHED"},
    {PF_GOTO_TARGET, "GOTO_TARGET"},
};

Json file_of(const ScanResult& scan, uint16_t file) {
  return file < scan.files.size() ? scan.files[file] : std::string();
}

Json proc_names(const ScanResult& scan, const Program& prog, const Results& res) {
  // Indexed by the numeric value of the procedure's kind, so the order must match that enumeration
  // and a new kind needs a new entry.
  static const char* const kinds[] = {"section", "paragraph", "label", "end"};
  Json a = Json::array();
  for (size_t p = 0; p < prog.procs.size(); ++p) {
    const Procedure& pr = prog.procs[p];
    Json flags = Json::array();
    // A procedure without a result entry gets no bits and so an empty flags array.
    uint16_t bits = p < res.procs.size() ? res.procs[p].flags : 0;
    for (const auto& [bit, name] : kFlags)
      if (bits & bit) flags.push_back(name);
    a.push_back({{"name", facts_proc_name(prog, uint32_t(p))}, {"kind", kinds[int(pr.kind)]},
                 {"file", file_of(scan, pr.file)}, {"line", pr.line}, {"flags", flags}});
  }
  return a;
}

Json range_names(const Program& prog, const Results& res, const Facts& f) {
  Json a = Json::array();
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    Json o = {{"name", facts_range_name(prog, res, k)}};
    // A range without a pair carries only its name but still takes its slot, which keeps later
    // indices right.
    if (r.hasPair) {
      o["start"] = r.start;
      o["end"] = r.end;
      o["lines"] = report::perform_lines(prog, f, k);
      uint32_t more = 0;
      // body_shown sets `more`, so this call has to come before bodyMore is stored.
      o["body"] = report::body_shown(prog, res, k, more);
      o["bodyMore"] = more;
    }
    a.push_back(o);
  }
  return a;
}

Json range_facts(const Program& prog, const Facts& f) {
  Json a = Json::array();
  for (uint32_t k = 0; k < f.ranges.size(); ++k) {
    const RangeFacts& r = f.ranges[k];
    if (!r.used) {
      // The null holds the place of an unused range: with ranges 0 and 2 used, the array is
      // object, null, object.
      a.push_back(nullptr);
      continue;
    }
    Json escapes = Json::array();
    for (uint32_t g : r.escapes)
      escapes.push_back({{"line", prog.gotos[g].line}, {"from", prog.gotos[g].from}, {"target", prog.gotos[g].target}});
    // Sentinels (0xFFFF, FACT_NONE) are written as null instead of as numbers. endsVia is tested
    // before it indexes prog.performs, and comes out as a source line, not an index. returns is
    // null for entry and backwards ranges.
    a.push_back({{"range", k},
                 {"entry", r.entry},
                 {"own", r.own},
                 {"ownCut", r.cut},
                 {"performs", r.calls},
                 {"canEnd", r.canEnd},
                 {"endsIn", r.ender == 0xFFFF ? Json(nullptr) : Json(r.ender)},
                 {"endsVia", r.endsVia == FACT_NONE ? Json(nullptr) : Json(prog.performs[r.endsVia].line)},
                 {"returns", r.entry || r.backwards ? Json(nullptr) : Json(r.returns)},
                 {"thruEndBeforeStart", r.backwards},
                 {"cycle", r.cycle == FACT_NONE ? Json(nullptr) : Json(r.cycle)},
                 {"gotosOut", escapes}});
  }
  return a;
}

Json location(const ScanResult& scan, const Location& l) {
  return {{"file", file_of(scan, l.file)}, {"line", l.line}, {"column", l.column}, {"message", l.message}};
}

}  // namespace

std::string report_json_extra(const ScanResult& scan, const Program& prog, const Results& res, const Facts& facts,
                              const std::vector<Finding>& findings) {
  std::string o;
  o += key("file", scan.files.empty() ? std::string() : scan.files[0]);
  o += key("program", prog.name);
  o += key("line", prog.line);
  o += key("procNames", proc_names(scan, prog, res));
  o += key("rangeNames", range_names(prog, res, facts));
  Json comps = Json::array();
  for (const Component& c : res.components) comps.push_back({{"node", c.node}, {"members", c.members}});
  o += key("components", comps);
  Json flags = Json::object();
  // JSON object keys must be strings, so the bit's value is written as decimal text.
  for (const auto& [bit, name] : kFlags) flags[std::to_string(bit)] = name;
  o += key("flagNames", flags);
  o += key("rangeFacts", range_facts(prog, facts));
  Json cycles = Json::array();
  for (const Cycle& c : facts.cycles) {
    Json lines = Json::array();
    // Cycles hold PERFORM indices, which are turned into source lines here, while their ranges
    // stay as indices.
    for (uint32_t i : c.performs) lines.push_back(prog.performs[i].line);
    cycles.push_back({{"ranges", c.ranges}, {"lines", lines}});
  }
  o += key("cycles", cycles);
  Json fs = Json::array();
  for (const Finding& f : findings) {
    Json rel = Json::array();
    for (const Location& l : f.related) rel.push_back(location(scan, l));
    Json j = {{"rule", f.rule}, {"severity", severity_name(f.severity)}};
    // Merges file, line, column and the location's own message; the assignment after it replaces
    // that message with the finding's, so the order of the two matters.
    j.update(location(scan, f.where));
    j["message"] = f.message;
    j["related"] = rel;
    // The member is left out when there is no fingerprint, so readers must treat it as optional.
    if (!f.fingerprint.empty()) j["fingerprint"] = {{fingerprint_key(), f.fingerprint}};
    fs.push_back(j);
  }
  o += key("findings", fs);
  return o;
}

}  // namespace vetaid::cobol
