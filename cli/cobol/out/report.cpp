// The pieces the report's writers share, the figures and the one-line
// summary.
#include "cli/cobol/out/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "cli/cobol/out/report_parts.h"

namespace vetaid::cobol {

namespace report {

namespace {

// Turns scan positions and fact tables into the short strings, lists and counts that reports
// print. The helpers in the report namespace resolve file, procedure, range and GO TO indices.
// report_figures counts one program's results, report_figures_add sums such counts over programs,
// and report_finding_counts and report_line phrase them. No state is kept between calls.
std::string base_name(const std::string& path) {
  size_t k = path.find_last_of("/\\");
  return k == std::string::npos ? path : path.substr(k + 1);
}

}  // namespace

std::string line_of(const ScanResult& scan, uint16_t file, uint32_t line) {
  if (line == 0) return "-";
  if (file == 0 || file >= scan.files.size()) return std::to_string(line);
  return base_name(scan.files[file]) + ":" + std::to_string(line);
}

std::string proc_at(const ScanResult& scan, const Program& prog, uint32_t p) {
  std::string s = facts_proc_name(prog, p);
  if (p < prog.procs.size() && prog.procs[p].line) s += " (" + line_of(scan, prog.procs[p].file, prog.procs[p].line) + ")";
  return s;
}

std::vector<uint32_t> perform_lines(const Program& prog, const Facts& facts, uint32_t k) {
  std::vector<uint32_t> lines;
  if (k >= facts.performsOf.size()) return lines;
  std::unordered_set<uint32_t> seen;
  for (uint32_t i : facts.performsOf[k])
    if (seen.insert(prog.performs[i].line).second) lines.push_back(prog.performs[i].line);
  return lines;
}

std::vector<uint16_t> body_shown(const Program& prog, const Results& res, uint32_t k, uint32_t& more) {
  more = 0;
  const RangeResult& r = res.ranges[k];
  bool entry = std::find(res.entryPerform.begin(), res.entryPerform.end(), k) != res.entryPerform.end();
  // An entry range, or one whose end lies before its start, has no usable span to measure against,
  // so its body is returned whole with `more` at 0.
  if (entry || r.end < r.start) return r.body;
  uint16_t last = facts_span_last(prog, r.start, r.end);
  std::vector<uint16_t> shown;
  uint32_t past = 0;
  // The short circuit makes past++ run only for procedures outside the span, so those inside never
  // use up the allowance. With a limit of 2, a body of 3 inside and 5 outside would show 5 and set
  // `more` to 3.
  for (uint16_t q : r.body)
    if ((q >= r.start && q <= last) || past++ < FACT_PAST_LIMIT) shown.push_back(q);
    else ++more;
  return shown;
}

const char* yes_no(int v) { return v == 1 ? "yes" : v == 0 ? "no" : "unknown"; }

std::vector<Escape> escapes(const Facts& facts) {
  // Inverts range-to-GO TO into GO TO-to-ranges. If ranges 1 and 4 both list GO TO 7, the result
  // holds one entry, 7 with {1, 4}; the map keeps entries sorted by GO TO index.
  std::map<uint32_t, std::vector<uint32_t>> left;
  for (uint32_t k = 0; k < facts.ranges.size(); ++k)
    for (uint32_t g : facts.ranges[k].escapes) left[g].push_back(k);
  std::vector<Escape> out;
  for (auto& [g, ks] : left) out.push_back({g, ks});
  return out;
}

}  // namespace report

std::string json_string(const std::string& s) {
  std::string o = "\"";
  // Read as unsigned, a byte from 0x80 up is not sign-extended when formatted, so the escape stays
  // at four digits and fits the buffer.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

Figures report_figures(const Program& prog, const Results& res, const Facts& facts,
                       const std::vector<Finding>& findings) {
  Figures f;
  f.procs = prog.realProcs;
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    if (!r.hasPair) continue;
    ++f.ranges;
    if (r.processed) ++f.processed;
    // A group is counted once, at the range whose rangeNo is its own index: ranges 2 and 5 sharing
    // rangeNo 2 add one.
    if (r.processed && r.rangeNo == k && r.memberCount > 0) ++f.groups;
    if (k < facts.ranges.size() && facts.ranges[k].used && facts.ranges[k].canEnd) ++f.canExit;
  }
  f.recursive = uint32_t(facts.cycles.size());
  f.unreachable = uint32_t(facts.unreachable.size());
  f.outside = uint32_t(report::escapes(facts).size());
  f.findings = uint32_t(findings.size());
  // Any severity other than Error or Warning counts as a note, so the three counters add up to
  // f.findings.
  for (const Finding& x : findings)
    ++(x.severity == Severity::Error ? f.errors : x.severity == Severity::Warning ? f.warnings : f.notes);
  return f;
}

// A field added to Figures must be added here too, or totals over several programs silently leave
// it out.
void report_figures_add(Figures& sum, const Figures& more) {
  sum.procs += more.procs;
  sum.ranges += more.ranges;
  sum.processed += more.processed;
  sum.groups += more.groups;
  sum.recursive += more.recursive;
  sum.canExit += more.canExit;
  sum.unreachable += more.unreachable;
  sum.outside += more.outside;
  sum.findings += more.findings;
  sum.errors += more.errors;
  sum.warnings += more.warnings;
  sum.notes += more.notes;
  sum.unchanged += more.unchanged;
  sum.updated += more.updated;
}

std::string report_finding_counts(const Figures& f) {
  if (f.errors + f.warnings + f.notes == 0) return "no findings";
  std::string s;
  // Zero counts are dropped along with their separator: 1 error, 0 warnings and 2 notes read "1
  // error, 2 notes".
  auto part = [&s](uint32_t n, const char* one, const char* many) {
    if (n) s += (s.empty() ? "" : ", ") + report_count(n, one, many);
  };
  part(f.errors, "error", "errors");
  part(f.warnings, "warning", "warnings");
  part(f.notes, "note", "notes");
  return s;
}

std::string report_count(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string report_line(const Program& prog, const Figures& f) {
  return prog.name + ": " + report_count(f.procs, "procedure", "procedures") + ", " +
         report_count(f.ranges, "PERFORM range", "PERFORM ranges") + " (" + std::to_string(f.processed) +
         " reached), " + std::to_string(f.canExit) + " can end the program, " + std::to_string(f.recursive) +
         " recursive, " + report_count(f.unreachable, "unreachable procedure", "unreachable procedures") + ", " +
         report_count(f.outside, "GO TO", "GO TOs") + " out of range";
}

}  // namespace vetaid::cobol
