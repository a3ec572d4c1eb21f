// The rules of vetaid-cobol, each a function from the facts to findings.
#include "cli/cobol/facts/findings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <iterator>
#include <set>
#include <tuple>

namespace vetaid::cobol {

namespace {

const std::vector<RuleInfo> kRules = {
    {"unreachable-procedure", Severity::Warning, true, "Procedure no entry point reaches",
     "No PERFORM, GO TO or fall-through from an entry point reaches this procedure. Delete it, or add the "
     "PERFORM that was meant to run it."},
    {"goto-leaves-range", Severity::Warning, true, "GO TO leaves a PERFORM range",
     "A GO TO in a procedure of the range's THRU span names a procedure outside it: the PERFORM does not "
     "return through the range's end on that path. Go to the range's exit paragraph instead, or PERFORM "
     "the other procedure."},
    {"recursive-perform", Severity::Error, true, "Recursive PERFORM",
     "A range performs itself, directly or through other ranges, while it is active. A PERFORM of an active "
     "range has no defined outcome; the usual result is a loop or a return to the wrong place. Restructure "
     "with a loop (PERFORM UNTIL) or a flag."},
    {"range-never-returns", Severity::Warning, true, "PERFORM range that never returns",
     "Control started at the range's first procedure never falls out of the end of its last procedure by "
     "the range's own procedures, so the PERFORM never returns. Make the last procedure reachable (often an "
     "EXIT paragraph after a GO TO) or replace the PERFORM by a GO TO."},
    {"range-can-end-program", Severity::Note, true, "PERFORM range that can end the program",
     "A procedure of the range itself stops the run or leaves the program (STOP RUN, GOBACK, EXIT PROGRAM, "
     "falling off the end), so the PERFORM may not return. Often intended (an error exit); say so in the "
     "paragraph's name or comment, or return a status instead."},
    {"overlapping-ranges", Severity::Warning, true, "Overlapping PERFORM ranges",
     "Two ranges with different starts share procedures, through their THRU spans, a GO TO or falling "
     "through. Each return depends on which PERFORM is active. Give each range its own procedures."},
    {"thru-end-before-start", Severity::Error, true, "THRU end before start",
     "The procedure after THRU stands before the first one in the source, so the range has no end after "
     "its start: control runs on until it happens to reach the end procedure, if ever. Swap or correct the "
     "names."},
    {"shared-range-end", Severity::Error, true, "Nested active ranges sharing an end",
     "A range is performed while another range that ends at the same procedure is active. When control "
     "reaches the end of that procedure only one of the two returns is taken. Give the inner range its own "
     "exit paragraph."},
    {"fall-into-performed", Severity::Warning, true, "Performed procedure that control also falls into",
     "The procedure starts a PERFORM range, and control also falls into it from the procedure before it "
     "outside any PERFORM of it, then runs on past its end. Put a STOP RUN, GOBACK or GO TO before it."},
    {"mixed-thru", Severity::Warning, true, "Same start performed with and without THRU",
     "One PERFORM of the procedure returns at its own end, another runs on THRU a later procedure; one of "
     "them is likely wrong, and the ranges overlap. Perform the procedure one way."},
    {"alter", Severity::Warning, true, "ALTER and GO TO.",
     "ALTER changes the target of a GO TO while the program runs, and GO TO. has no target until an ALTER "
     "sets one, so the source does not show where control goes; both are obsolete. Use GO TO ... "
     "DEPENDING ON or a flag and IF."},
    {"falls-off-end", Severity::Warning, true, "Falling off the end of the procedure division",
     "Control can run past the last statement of the procedure division, which ends the program "
     "implicitly. End the main line with STOP RUN or GOBACK."},
};

struct Ctx {
  const ScanResult& scan;
  const Program& prog;
  const Results& res;
  const Facts& f;
  std::vector<Finding>& out;
};

std::string name(const Ctx& c, uint32_t p) { return facts_proc_name(c.prog, p); }
std::string rname(const Ctx& c, uint32_t k) { return facts_range_name(c.prog, c.res, k); }

Location at_proc(const Ctx& c, uint32_t p, std::string what = {}) {
  Location l;
  if (p < c.prog.procs.size()) {
    l.file = c.prog.procs[p].file;
    l.line = c.prog.procs[p].line;
    l.column = c.prog.procs[p].column;
  }
  l.message = what.empty() ? name(c, p) : what;
  return l;
}

Location at_perform(const Ctx& c, uint32_t i, std::string what = {}) {
  const PerformRef& pr = c.prog.performs[i];
  Location l;
  l.file = pr.file;
  l.line = pr.line;
  l.column = pr.column;
  l.message = what.empty() ? "PERFORM " + (pr.start == pr.end ? name(c, pr.start)
                                                              : name(c, pr.start) + " THRU " + name(c, pr.end))
                           : what;
  return l;
}

// The PERFORM statements that name range k, in source order.
std::vector<uint32_t> performs_of(const Ctx& c, uint32_t k) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < c.f.performRange.size(); ++i)
    if (c.f.performRange[i] == k && !facts_is_declarative(c.prog, c.prog.performs[i])) v.push_back(i);
  return v;
}

void add(const Ctx& c, const char* rule, Location where, std::string message, std::vector<Location> related = {}) {
  Finding f;
  f.rule = rule;
  f.severity = findings_rule(rule)->severity;
  f.where = std::move(where);
  f.message = std::move(message);
  f.related = std::move(related);
  c.out.push_back(std::move(f));
}

// Where a range is about: its first PERFORM, or its start's header.
Location range_where(const Ctx& c, uint32_t k) {
  std::vector<uint32_t> ps = performs_of(c, k);
  return ps.empty() ? at_proc(c, c.f.ranges[k].start) : at_perform(c, ps[0]);
}

std::vector<Location> range_performs(const Ctx& c, uint32_t k, size_t skip = 1) {
  std::vector<Location> v;
  std::vector<uint32_t> ps = performs_of(c, k);
  for (size_t i = skip; i < ps.size() && i < skip + 8; ++i) v.push_back(at_perform(c, ps[i]));
  return v;
}

// "A", "A and B", "A, B, C, D and 3 more": the first names of `total`.
std::string list(const std::vector<std::string>& names, size_t total = 0) {
  total = std::max(total, names.size());
  std::string s;
  size_t shown = std::min<size_t>(names.size(), 4);
  for (size_t i = 0; i < shown; ++i) s += (i == 0 ? "" : i + 1 == total ? " and " : ", ") + names[i];
  if (total > shown) s += " and " + std::to_string(total - shown) + " more";
  return s;
}

bool performed(const RangeFacts& r) { return r.used && !r.entry; }

void rule_unreachable(const Ctx& c) {
  for (uint16_t p : c.f.unreachable)
    add(c, "unreachable-procedure", at_proc(c, p), name(c, p) + " is not reached from any entry point");
}

void rule_goto_leaves(const Ctx& c) {
  std::map<uint32_t, std::vector<uint32_t>> left;  // GO TO -> ranges it leaves
  for (uint32_t k = 0; k < c.f.ranges.size(); ++k)
    for (uint32_t g : c.f.ranges[k].escapes) left[g].push_back(k);
  for (const auto& [gi, ks] : left) {
    const GotoRef& g = c.prog.gotos[gi];
    std::vector<std::string> names;
    std::vector<Location> rel;
    for (uint32_t k : ks) {
      names.push_back(rname(c, k));
      rel.push_back(range_where(c, k));
      rel.back().message = "the PERFORM of " + rname(c, k);
    }
    rel.push_back(at_proc(c, g.target, "target " + name(c, g.target)));
    std::string what = g.altered ? "ALTER sends the GO TO in " + name(c, g.from) + " to " + name(c, g.target)
                                 : "GO TO " + name(c, g.target) + " in " + name(c, g.from);
    Location where{g.file, g.line, g.column, {}};
    add(c, "goto-leaves-range", where,
        what + " leaves the PERFORM range" + (ks.size() > 1 ? "s " : " ") + list(names) + ": " +
            name(c, g.target) + " is outside the THRU span",
        rel);
  }
}

void rule_recursion(const Ctx& c) {
  for (const Cycle& cy : c.f.cycles) {
    if (cy.performs.empty()) continue;
    std::vector<Location> rel;
    for (uint32_t i : cy.performs) {
      const PerformRef& pr = c.prog.performs[i];
      rel.push_back(at_perform(c, i, name(c, pr.from) + " performs " + rname(c, c.f.performRange[i])));
    }
    std::string msg;
    if (cy.ranges.size() == 1) {
      msg = rname(c, cy.ranges[0]) + " performs itself";
    } else {
      std::vector<std::string> names;
      for (uint32_t k : cy.ranges) names.push_back(rname(c, k));
      msg = "the PERFORM ranges " + list(names) + " perform one another";
    }
    std::string lines;
    for (size_t i = 0; i < cy.performs.size() && i < 6; ++i)
      lines += (i ? ", " : "") + std::to_string(c.prog.performs[cy.performs[i]].line);
    msg += " (PERFORM at line" + std::string(cy.performs.size() > 1 ? "s " : " ") + lines +
           (cy.performs.size() > 6 ? ", ..." : "") + ")";
    Location where = at_perform(c, cy.performs[0]);
    rel.erase(rel.begin());
    add(c, "recursive-perform", where, msg, rel);
  }
}

void rule_returns(const Ctx& c) {
  for (uint32_t k = 0; k < c.f.ranges.size(); ++k) {
    const RangeFacts& r = c.f.ranges[k];
    if (!performed(r) || r.backwards) continue;
    if (!r.returns && !r.canEnd) {
      bool reached = std::binary_search(r.own.begin(), r.own.end(), r.last);
      add(c, "range-never-returns", range_where(c, k),
          "the PERFORM of " + rname(c, k) + " never returns: " +
              (reached ? name(c, r.last) + " does not fall out of its end"
                       : "the end of " + name(c, r.last) + " is not reached from " + name(c, r.start)),
          range_performs(c, k));
    }
    if (r.ender != 0xFFFF) {
      bool tail = r.ender >= c.prog.realProcs;
      add(c, "range-can-end-program", range_where(c, k),
          "performing " + rname(c, k) + " can end the program: " +
              (tail ? std::string("control falls off the end of the procedure division")
                    : name(c, r.ender) + " stops the run or leaves the program") +
              (r.returns ? "" : "; the PERFORM never returns"),
          tail ? range_performs(c, k) : std::vector<Location>{at_proc(c, r.ender)});
    }
  }
}

void rule_backwards(const Ctx& c) {
  for (uint32_t i = 0; i < c.prog.performs.size(); ++i) {
    const PerformRef& pr = c.prog.performs[i];
    if (pr.end >= pr.start) continue;
    add(c, "thru-end-before-start", at_perform(c, i),
        "PERFORM " + name(c, pr.start) + " THRU " + name(c, pr.end) + ": " + name(c, pr.end) +
            " stands before " + name(c, pr.start) + " in the source",
        {at_proc(c, pr.start), at_proc(c, pr.end)});
  }
}

// Pairs (outer, inner, the PERFORM of inner reached from outer) of ranges
// that end at the same procedure where inner is performed while outer is
// active.
struct Nested {
  uint32_t outer, inner, perform;
};
std::vector<Nested> nested_shared_ends(const Facts& f) {
  const auto& R = f.ranges;
  std::vector<Nested> out;
  std::map<uint16_t, uint32_t> ends;  // last procedure -> how many ranges end there
  for (const RangeFacts& r : R)
    if (performed(r) && !r.backwards) ++ends[r.last];
  std::set<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<uint32_t> seen(R.size(), FACT_NONE), via(R.size(), FACT_NONE), todo;
  for (uint32_t a = 0; a < R.size(); ++a) {
    if (!performed(R[a]) || R[a].backwards || ends[R[a].last] < 2) continue;
    // Breadth-first over what the range performs while it is active
    // (seen[b] == a: b was reached from a, through the PERFORM via[b]).
    todo.assign(1, a);
    for (size_t t = 0; t < todo.size(); ++t) {
      const RangeFacts& r = R[todo[t]];
      for (size_t i = 0; i < r.calls.size(); ++i) {
        uint32_t b = r.calls[i];
        if (b == a || seen[b] == a || !R[b].used) continue;
        seen[b] = a;
        via[b] = r.firstCall[i];
        todo.push_back(b);
        if (R[b].backwards || R[b].last != R[a].last) continue;
        if (pairs.insert({std::min(a, b), std::max(a, b)}).second) out.push_back({a, b, via[b]});
      }
    }
  }
  return out;
}

void rule_shared_end(const Ctx& c) {
  for (const Nested& n : nested_shared_ends(c.f)) {
    Location outer = range_where(c, n.outer);
    outer.message = "the PERFORM of " + rname(c, n.outer);
    add(c, "shared-range-end", at_perform(c, n.perform),
        rname(c, n.inner) + " is performed while " + rname(c, n.outer) + " is active, and both end at " +
            name(c, c.f.ranges[n.outer].last),
        {outer});
  }
}

// The ranges that share procedures with an earlier range: per range, at
// most kPartners earlier ones with their shared procedures, found within a
// bounded search (a program where thousands of ranges run into one
// another gets the first ones, and the range is in `cut`).
struct Overlaps {
  std::vector<Location> where;  // per range: its first PERFORM
  std::map<uint32_t, std::vector<std::pair<uint32_t, std::vector<uint16_t>>>> byLater;
  std::set<uint32_t> cut;
};

Overlaps overlaps_find(const Ctx& c) {
  constexpr size_t kPartners = 32;
  const auto& R = c.f.ranges;
  Overlaps ov;
  std::vector<std::vector<uint32_t>> holders(c.prog.procs.size());
  ov.where.resize(R.size());
  for (uint32_t k = 0; k < R.size(); ++k)
    if (performed(R[k]) && !R[k].backwards) {
      ov.where[k] = range_where(c, k);
      for (uint16_t p : R[k].own) holders[p].push_back(k);
    }
  // Nested ranges sharing an end have a finding of their own.
  std::set<std::pair<uint32_t, uint32_t>> nested;
  for (const Nested& n : nested_shared_ends(c.f)) nested.insert({std::min(n.outer, n.inner), std::max(n.outer, n.inner)});
  auto earlier = [&](uint32_t a, uint32_t b) {
    return std::tie(ov.where[a].file, ov.where[a].line, a) < std::tie(ov.where[b].file, ov.where[b].line, b);
  };
  std::vector<uint32_t> stamp(R.size(), FACT_NONE);
  for (uint32_t k = 0; k < R.size(); ++k) {
    if (!performed(R[k]) || R[k].backwards) continue;
    std::vector<uint32_t> partners;
    size_t budget = size_t(1) << 14;  // procedures' holders looked at for this range
    for (size_t i = 0; i < R[k].own.size() && !ov.cut.count(k); ++i)
      for (uint32_t o : holders[R[k].own[i]]) {
        if (budget-- == 0) {
          ov.cut.insert(k);
          break;
        }
        if (o == k || stamp[o] == k) continue;
        stamp[o] = k;
        if (R[o].start == R[k].start || nested.count({std::min(o, k), std::max(o, k)}) || !earlier(o, k)) continue;
        if (partners.size() == kPartners) {
          ov.cut.insert(k);
          break;
        }
        partners.push_back(o);
      }
    std::sort(partners.begin(), partners.end(), earlier);
    for (uint32_t o : partners) {
      std::vector<uint16_t> ps;
      std::set_intersection(R[k].own.begin(), R[k].own.end(), R[o].own.begin(), R[o].own.end(),
                            std::back_inserter(ps));
      ov.byLater[k].push_back({o, ps});
    }
  }
  return ov;
}

// Why ranges k and o share procedure p: their spans, or the GO TO (or the
// fall) by which the range whose span does not hold p reaches it.
std::string overlap_cause(const Ctx& c, uint32_t k, uint32_t o, uint16_t p) {
  const auto& R = c.f.ranges;
  if (facts_in_span(R[k], p) && facts_in_span(R[o], p)) return "both THRU spans hold " + name(c, p);
  uint32_t outer = facts_in_span(R[k], p) ? o : k;
  const RangeFacts& out = R[outer];
  const GotoRef* go = nullptr;
  for (const GotoRef& g : c.prog.gotos)
    if (g.target == p && std::binary_search(out.own.begin(), out.own.end(), g.from) &&
        (!go || (facts_in_span(out, g.from) && !facts_in_span(out, go->from))))
      go = &g;
  return rname(c, outer) + " reaches " + name(c, p) + " by " +
         (go ? "GO TO at line " + std::to_string(go->line) : std::string("falling through"));
}

void rule_overlap(const Ctx& c) {
  Overlaps ov = overlaps_find(c);
  for (auto& [k, others] : ov.byLater) {
    // The other ranges, gathered by what they share and why.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    std::vector<Location> rel;
    for (auto& [o, ps] : others) {
      std::vector<std::string> pn;
      for (size_t i = 0; i < ps.size() && i < 4; ++i) pn.push_back(name(c, ps[i]));
      std::string key = list(pn, ps.size()) + "; " + overlap_cause(c, k, o, ps[0]);
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == key; });
      if (g == groups.end()) groups.push_back({key, {rname(c, o)}});
      else g->second.push_back(rname(c, o));
      rel.push_back(ov.where[o]);
      rel.back().message = "the PERFORM of " + rname(c, o);
    }
    std::string msg = "the PERFORM range " + rname(c, k) + " shares procedures with ";
    for (size_t i = 0; i < groups.size() && i < 3; ++i)
      msg += (i ? "; with " : "") + list(groups[i].second) + " (" + groups[i].first + ")";
    if (groups.size() > 3 || ov.cut.count(k)) msg += "; and others";
    add(c, "overlapping-ranges", ov.where[k], msg, rel);
  }
}

void rule_fall_into(const Ctx& c) {
  const auto& R = c.f.ranges;
  // The ranges each procedure is one of the own procedures of.
  std::vector<std::vector<uint32_t>> holders(c.prog.procs.size());
  for (uint32_t k = 0; k < R.size(); ++k)
    if (R[k].used)
      for (uint16_t p : R[k].own) holders[p].push_back(k);
  std::set<uint16_t> done;
  for (uint32_t k = 0; k < R.size(); ++k) {
    uint16_t s = R[k].start;
    if (!performed(R[k]) || R[k].backwards || s == 0 || s >= c.prog.realProcs || !c.prog.procs[s].reach || done.count(s)) continue;
    if (!c.prog.procs[s - 1].falls) continue;
    for (uint32_t q : holders[s - 1]) {
      const RangeFacts& o = R[q];
      if (o.backwards || facts_in_span(o, s) || (!o.entry && o.last == s - 1)) continue;
      if (!std::binary_search(o.own.begin(), o.own.end(), s)) continue;
      done.insert(s);
      std::vector<Location> rel = range_performs(c, k, 0);
      add(c, "fall-into-performed", at_proc(c, s),
          "control falls into " + name(c, s) + " from " + name(c, s - 1) + " (" +
              (o.entry ? "from the " + (rname(c, q).rfind("ENTRY", 0) == 0 ? rname(c, q) : std::string("program start"))
                       : "in " + rname(c, q)) +
              "), and " + name(c, s) + " is also performed" +
              (rel.empty() ? std::string() : " at line " + std::to_string(rel[0].line)),
          rel);
      break;
    }
  }
}

void rule_mixed_thru(const Ctx& c) {
  std::map<uint16_t, std::vector<uint32_t>> alone, thru;
  for (uint32_t i = 0; i < c.prog.performs.size(); ++i) {
    const PerformRef& pr = c.prog.performs[i];
    if (facts_is_declarative(c.prog, pr)) continue;
    (pr.start == pr.end ? alone : thru)[pr.start].push_back(i);
  }
  for (const auto& [s, is] : alone) {
    auto t = thru.find(s);
    if (t == thru.end()) continue;
    std::vector<Location> rel;
    for (uint32_t i : t->second) rel.push_back(at_perform(c, i));
    const PerformRef& o = c.prog.performs[t->second[0]];
    add(c, "mixed-thru", at_perform(c, is[0]),
        name(c, s) + " is performed alone here and THRU " + name(c, o.end) + " at line " + std::to_string(o.line),
        rel);
  }
}

void rule_alter(const Ctx& c) {
  for (const GotoRef& g : c.prog.gotos)
    if (g.altered)
      add(c, "alter", Location{g.file, g.line, g.column, {}},
          "ALTER changes the GO TO in " + name(c, g.from) + " to proceed to " + name(c, g.target),
          {at_proc(c, g.from, "the altered GO TO in " + name(c, g.from))});
  for (const GotoRef& g : c.prog.bareGotos) {
    std::vector<Location> rel;
    for (const GotoRef& a : c.prog.gotos)
      if (a.altered && a.from == g.from) rel.push_back(Location{a.file, a.line, a.column, "ALTER ... TO PROCEED TO " + name(c, a.target)});
    add(c, "alter", Location{g.file, g.line, g.column, {}},
        "GO TO. in " + name(c, g.from) + " goes where an ALTER sends it" +
            (rel.empty() ? std::string(", and no ALTER names " + name(c, g.from)) : std::string()),
        rel);
  }
}

void rule_falls_off(const Ctx& c) {
  uint32_t n = c.prog.realProcs;
  if (n == 0 || n >= c.res.procs.size() || !(c.res.procs[n].flags & PF_REACHED)) return;
  if (!c.prog.procs[n].reach) return;
  add(c, "falls-off-end", at_proc(c, n - 1),
      "control can fall off the end of the procedure division after " + name(c, n - 1));
}

}  // namespace

const char* severity_name(Severity s) noexcept {
  return s == Severity::Error ? "error" : s == Severity::Warning ? "warning" : "note";
}

const std::vector<RuleInfo>& findings_rules() { return kRules; }

const RuleInfo* findings_rule(const std::string& id) {
  for (const RuleInfo& r : kRules)
    if (id == r.id) return &r;
  return nullptr;
}

bool RuleSet::on(const RuleInfo& r) const {
  bool on = r.enabled;
  if (std::find(disabled.begin(), disabled.end(), r.id) != disabled.end()) on = false;
  if (std::find(enabled.begin(), enabled.end(), r.id) != enabled.end()) on = true;
  return on;
}

std::vector<Finding> findings_compute(const ScanResult& scan, const Program& prog, const Results& res,
                                      const Facts& facts, const RuleSet& rules) {
  std::vector<Finding> out;
  Ctx c{scan, prog, res, facts, out};
  rule_unreachable(c);
  rule_goto_leaves(c);
  rule_recursion(c);
  rule_returns(c);
  rule_overlap(c);
  rule_backwards(c);
  rule_shared_end(c);
  rule_fall_into(c);
  rule_mixed_thru(c);
  rule_alter(c);
  rule_falls_off(c);
  out.erase(std::remove_if(out.begin(), out.end(), [&](const Finding& f) { return !rules.on(*findings_rule(f.rule)); }),
            out.end());
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.where.file, a.where.line, a.where.column) < std::tie(b.where.file, b.where.line, b.where.column);
  });
  return out;
}

std::string findings_gcc_line(const ScanResult& scan, const Finding& f) {
  std::string path = f.where.file < scan.files.size() ? scan.files[f.where.file] : std::string();
  std::string s = path + ":" + std::to_string(f.where.line) + ":";
  if (f.where.column) s += std::to_string(f.where.column) + ":";
  return s + " " + severity_name(f.severity) + ": " + f.message + " [" + f.rule + "]";
}

bool findings_meets(Severity s, Severity level) noexcept { return uint8_t(s) >= uint8_t(level); }

namespace {

// The text of line `line` (1-based) of `text`, or empty.
std::string_view line_text(const std::string& text, uint32_t line) {
  size_t at = 0;
  for (uint32_t l = 1; l < line; ++l) {
    at = text.find('\n', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  size_t end = text.find('\n', at);
  return std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The comment of a source line: after `*>` outside literals, or columns
// 73 and on.
std::string comment_of(std::string_view l) {
  char quote = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    char ch = l[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '*' && i + 1 < l.size() && l[i + 1] == '>') {
      return std::string(l.substr(i + 2));
    }
  }
  return l.size() > 72 ? std::string(l.substr(72)) : std::string();
}

// The comment of a line that is a `*>` comment and nothing else (blanks,
// or a fixed-format sequence area, before it), else empty: such lines
// speak for the line below them.
std::string own_line_comment(std::string_view l) {
  size_t at = l.find("*>");
  if (at == std::string_view::npos) return std::string();
  bool blank = l.find_first_not_of(" \t") == at;
  return blank || at == 6 ? " " + std::string(l.substr(at + 2)) : std::string();
}

bool suppressed(const std::string& comment, const char* rule) {
  std::string low;
  for (char ch : comment) low += char(std::tolower(static_cast<unsigned char>(ch)));
  size_t at = low.find("vetaid-ignore");
  if (at == std::string::npos) return false;
  at += 13;
  while (at < low.size() && low[at] == ' ') ++at;
  if (at >= low.size() || low[at] != ':') return true;
  std::string id;
  for (size_t i = at + 1; i <= low.size(); ++i) {
    char ch = i < low.size() ? low[i] : ' ';
    if (ch == ',' || ch == ' ' || ch == '\t' || ch == '\r') {
      if (id == rule) return true;
      id.clear();
    } else {
      id += ch;
    }
  }
  return false;
}

// Whether the `*>` comment lines just above `line` (up to 16 of them, so
// that suppressions can stand one per line) suppress the rule there.
bool suppressed_above(const std::string& text, uint32_t line, const char* rule) {
  for (uint32_t l = line - 1; l >= 1 && l + 16 >= line; --l) {
    std::string c = own_line_comment(line_text(text, l));
    if (c.empty()) return false;
    if (suppressed(c, rule)) return true;
  }
  return false;
}

}  // namespace

void findings_suppress(std::vector<Finding>& findings, const std::vector<std::string>& texts) {
  findings.erase(std::remove_if(findings.begin(), findings.end(),
                                [&](const Finding& f) {
                                  if (f.where.file >= texts.size() || f.where.line == 0) return false;
                                  const std::string& t = texts[f.where.file];
                                  return suppressed(comment_of(line_text(t, f.where.line)), f.rule) ||
                                         suppressed_above(t, f.where.line, f.rule);
                                }),
                 findings.end());
}

}  // namespace vetaid::cobol
