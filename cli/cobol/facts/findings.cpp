// The rules of vetaid-cobol, each a function from the facts to findings.
#include "cli/cobol/facts/findings.h"

#include "cli/cobol/front/line_index.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <iterator>
#include <set>
#include <tuple>
#include <unordered_map>

namespace vetaid::cobol {

namespace {

// Turns the scanned program and the facts about its PERFORM ranges into a list of findings.
// findings_compute hands one shared Ctx to the rule functions in turn; each appends through add,
// which looks up the severity in this table by rule id, so an id passed to add has to stand here.
// What the user switched off is removed after the rules have run, and the rest is sorted by place
// in the source. findings_suppress is a separate pass over the finished list that drops findings
// which a comment in the source text asks to ignore.
const std::vector<RuleInfo> kRules = {
    {"unknown-procedure", Severity::Error, true, "Procedure name that names no procedure",
     "A PERFORM, GO TO, ALTER or SORT names a procedure that the program does not define, so the compiler "
     "rejects the program. Correct the name (often a misspelling of a defined one), or add the paragraph."},
    {"ambiguous-procedure", Severity::Error, true, "Procedure name that names more than one procedure",
     "The name is defined in more than one section (or as a section and a paragraph), and the reference does "
     "not say which: the compiler rejects it. Qualify it (PARA OF SECT-A) or rename one."},
    {"unalterable-paragraph", Severity::Error, true, "ALTER of a paragraph that is not a lone GO TO",
     "ALTER can change only a paragraph that consists of a single GO TO statement; the compiler rejects any "
     "other. ALTER the paragraph that holds the GO TO, or use GO TO ... DEPENDING ON."},
    {"unreachable-procedure", Severity::Warning, true, "Procedure no entry point reaches",
     "No PERFORM, GO TO or fall-through from an entry point reaches this procedure, as the program runs: a "
     "PERFORM of a range that cannot return ends its path. Delete it, or add the PERFORM that was meant to "
     "run it."},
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
    {"range-can-end-program", Severity::Note, false, "PERFORM range that can end the program",
     "A procedure of the range itself stops the run or leaves the program (STOP RUN, GOBACK, EXIT PROGRAM "
     "when the program is CALLed, falling off the end), so the PERFORM may not return. Often intended (an "
     "error exit or the end of the job); off unless --enable asks for it."},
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
     "implicitly. End the main line with STOP RUN or GOBACK. Not reported in a contained program, where "
     "the implicit EXIT PROGRAM is defined."},
};

// Holds references, so it must not outlive the arguments and the local vector of findings_compute.
// `out` refers to a non-const vector, which is why rules that take a const Ctx can still append to
// it.
struct Ctx {
  const ScanResult& scan;
  const Program& prog;
  const Results& res;
  const Facts& f;
  std::vector<Finding>& out;
};

std::string name(const Ctx& c, uint32_t p) { return facts_proc_name(c.prog, p); }
std::string rname(const Ctx& c, uint32_t k) { return facts_range_name(c.prog, c.res, k); }

// An index past the procedure table leaves file, line and column at their defaults and still fills
// in the message, so a caller gets a usable Location without checking first. An empty `what`
// stands for the procedure's own name.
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

// `i` is used unchecked and has to be a valid index into Program::performs.
Location at_perform(const Ctx& c, uint32_t i, std::string what = {}) {
  const PerformRef& pr = c.prog.performs[i];
  Location l;
  l.file = pr.file;
  l.line = pr.line;
  l.column = pr.column;
  // A PERFORM without THRU is stored with start equal to end, so PERFORM A and PERFORM A THRU A
  // both read "PERFORM A" here.
  l.message = what.empty() ? "PERFORM " + (pr.start == pr.end ? name(c, pr.start)
                                                              : name(c, pr.start) + " THRU " + name(c, pr.end))
                           : what;
  return l;
}

// The PERFORM statements that name range k, in source order.
const std::vector<uint32_t>& performs_of(const Ctx& c, uint32_t k) {
  // The function returns a reference, so the empty answer needs an object that outlives the call;
  // a local vector would leave the caller with a dangling reference.
  static const std::vector<uint32_t> none;
  return k < c.f.performsOf.size() ? c.f.performsOf[k] : none;
}

// The finding keeps `rule` as it is passed, a pointer, and findings_suppress reads it again later,
// so callers hand in string literals rather than the text of a temporary string.
void add(const Ctx& c, const char* rule, Location where, std::string message, std::vector<Location> related = {}) {
  Finding f;
  f.rule = rule;
  // findings_rule returns null for an id missing from kRules, and the result is used directly, so
  // a new rule needs its table entry before it can report.
  f.severity = findings_rule(rule)->severity;
  f.where = std::move(where);
  f.message = std::move(message);
  f.related = std::move(related);
  c.out.push_back(std::move(f));
}

// Where a range is about: its first PERFORM, or its start's header.
Location range_where(const Ctx& c, uint32_t k) {
  // Performs are held in source order, so ps[0] is the first one written. A range that no
  // statement names, such as that of an entry point, is placed at the header of its first
  // procedure.
  const std::vector<uint32_t>& ps = performs_of(c, k);
  return ps.empty() ? at_proc(c, c.f.ranges[k].start) : at_perform(c, ps[0]);
}

// Skips the first PERFORM by default because range_where already uses it as the finding's own
// place; a rule that reports somewhere else passes 0. At most 8 locations come back: items 1 to 8
// of the list with the default, 0 to 7 with skip 0.
std::vector<Location> range_performs(const Ctx& c, uint32_t k, size_t skip = 1) {
  std::vector<Location> v;
  const std::vector<uint32_t>& ps = performs_of(c, k);
  for (size_t i = skip; i < ps.size() && i < skip + 8; ++i) v.push_back(at_perform(c, ps[i]));
  return v;
}

// "A", "A and B", "A, B, C, D and 3 more": the first names of `total`.
std::string list(const std::vector<std::string>& names, size_t total = 0) {
  // Callers may pass a shortened `names` with the real count in `total`; taking the larger of the
  // two also covers the default of 0.
  total = std::max(total, names.size());
  std::string s;
  size_t shown = std::min<size_t>(names.size(), 4);
  // " and " stands before a name only when it is the last of `total`, not the last one shown. Two
  // names of 2 give "A and B"; four names of 7 give "A, B, C, D", and the next line adds " and 3
  // more".
  for (size_t i = 0; i < shown; ++i) s += (i == 0 ? "" : i + 1 == total ? " and " : ", ") + names[i];
  if (total > shown) s += " and " + std::to_string(total - shown) + " more";
  return s;
}

// The filter the range rules share: an entry point's range has no PERFORM to return to, and an
// unused range is not reached as the program runs, so neither is judged as a performed one.
bool performed(const RangeFacts& r) { return r.used && !r.entry; }

// Edit distance of a and b (insertions, deletions, substitutions and
// swaps of neighbours), or `cap` + 1 once it exceeds `cap`.
size_t distance(const std::string& a, const std::string& b, size_t cap) {
  // The difference in length is a lower bound on the distance, so names too far apart in length
  // are refused without building the table. The larger size is taken first because the sizes are
  // unsigned and would wrap.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > cap) return cap + 1;
  // Three rows of the table are enough: the current one, the one above for the plain edits, and
  // the one two above for a swap of neighbours.
  std::vector<size_t> prev2(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    size_t best = cur[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      // The three choices are deleting from a, inserting from b, and substituting, which costs
      // nothing when the letters agree.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap continues from the state before both letters. For "AB" against "BA" prev2[0] is 0,
      // so the cell becomes 1, where two substitutions would have cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) cur[j] = std::min(cur[j], prev2[j - 2] + 1);
      best = std::min(best, cur[j]);
    }
    // Once a whole row is above the cap no later cell can come back under it. That holds for swaps
    // too: one that starts two rows up from value m implies a cell of at most m + 1 in the row
    // between.
    if (best > cap) return cap + 1;
    // Rotates the rows: the old prev becomes prev2, the finished cur becomes prev, and the oldest
    // row is left as scratch space to be overwritten. The order of the two swaps matters, and it
    // is why the result is read from prev after the loop.
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// The defined procedure whose name is closest to the unknown `name`: a
// few edits away for its length, or one name the start of the other; none
// when two are equally close.
uint16_t near_name(const Program& prog, const std::string& name) {
  // The allowance grows with the length of the name: 1 edit up to 4 letters, 2 from 5 to 11, 3
  // from 12 on. Short names differ by a letter or two too easily for more to mean anything.
  size_t cap = name.size() < 5 ? 1 : name.size() < 12 ? 2 : 3;
  size_t best = cap + 1;
  uint16_t hit = 0xFFFF;
  bool tie = false;
  for (uint32_t p = 0; p < prog.realProcs; ++p) {
    const Procedure& q = prog.procs[p];
    if ((q.kind != ProcKind::Section && q.kind != ProcKind::Paragraph) || q.name.empty()) continue;
    size_t d = distance(name, q.name, cap);
    // Both names need at least 6 letters, so that a short common beginning does not count as a
    // match.
    bool prefix = std::min(name.size(), q.name.size()) >= 6 &&
                  (q.name.compare(0, name.size(), name) == 0 || name.compare(0, q.name.size(), q.name) == 0);
    // A prefix match counts as no worse than the cap, so it is accepted but loses to a closer
    // spelling. PROCESS against PROCESS-RECORDS differs by 8 letters, so distance gives 3 for a
    // cap of 2, and this lowers it to 2.
    if (prefix) d = std::min(d, cap);
    if (d > cap) continue;
    // `best` starts at cap + 1 and d is at most cap here, so the first candidate takes this
    // branch, and `hit` is a valid index whenever the branch below reads it. A closer name also
    // clears an earlier tie.
    if (d < best) {
      best = d;
      hit = uint16_t(p);
      tie = false;
    } else if (d == best && q.name != prog.procs[hit].name) {
      // Only a different name makes a tie. The same name defined in a second section would be
      // suggested with the same spelling, so the first definition is kept.
      tie = true;
    }
  }
  return tie ? 0xFFFF : hit;
}

std::string ref_text(const UnresolvedRef& u) { return u.qual.empty() ? u.name : u.name + " OF " + u.qual; }

// Yields one finding per unresolved reference, under one of two ids: ambiguous ones list their
// candidates, unknown ones may carry a suggestion and a Fix that replaces the name.
void rule_unresolved(const Ctx& c) {
  for (const UnresolvedRef& u : c.prog.unresolved) {
    Location where{u.file, u.line, u.column, {}};
    if (u.ambiguous) {
      std::vector<std::string> names;
      std::vector<Location> rel;
      for (uint16_t p : u.candidates) {
        // The candidates share the name being complained about, so a paragraph inside a section
        // gets " OF " and its section, the form the user has to write. 0xFFFF marks a paragraph
        // that lies in no section.
        names.push_back(name(c, p) + (c.prog.procs[p].kind == ProcKind::Paragraph && c.prog.procs[p].section != 0xFFFF
                                          ? " OF " + c.prog.procs[c.prog.procs[p].section].name
                                          : std::string()));
        rel.push_back(at_proc(c, p));
      }
      add(c, "ambiguous-procedure", where,
          u.verb + " " + ref_text(u) + ": the name is defined more than once (" + list(names, u.candidates.size()) +
              "); qualify it with OF and the section",
          rel);
      continue;
    }
    // near_name compares bare names and does not look at sections, so a qualified reference gets
    // no suggestion.
    uint16_t near = u.qual.empty() ? near_name(c.prog, u.name) : 0xFFFF;
    std::string msg = u.verb + " " + ref_text(u) + ": no procedure of that name";
    std::vector<Location> rel;
    const std::string nearName =
        near == 0xFFFF ? std::string() : c.prog.procs[near].spelt.empty() ? c.prog.procs[near].name : c.prog.procs[near].spelt;
    if (near != 0xFFFF) {
      msg += "; did you mean " + nearName + "?";
      rel.push_back(at_proc(c, near));
    }
    add(c, "unknown-procedure", where, msg, rel);
    // A column of 0 means the place within the line is not known, and a replacement cannot be
    // anchored without it. The message still carries the suggestion in that case.
    if (near != 0xFFFF && u.column) {
      Fix fx;
      fx.where = where;
      fx.where.message = "change to " + nearName;
      fx.length = uint32_t(u.name.size());
      fx.replacement = nearName;
      // Relies on add having just appended this finding, so nothing else may be added between the
      // two.
      c.out.back().fixes.push_back(std::move(fx));
    }
  }
}

// ALTER changes only a paragraph that is a lone GO TO.
void rule_unalterable(const Ctx& c) {
  // One finding per paragraph, however many ALTERs name it; the first in Program::gotos is the one
  // reported. The insert comes last in the condition below, so a paragraph is recorded only once
  // the other tests have shown that it is at fault.
  std::set<uint16_t> seen;
  for (const GotoRef& g : c.prog.gotos) {
    if (!g.altered || g.from >= c.prog.realProcs || c.prog.procs[g.from].loneGoto || !seen.insert(g.from).second) continue;
    add(c, "unalterable-paragraph", Location{g.file, g.line, g.column, {}},
        "ALTER " + name(c, g.from) + ": " + name(c, g.from) + " is not an alterable paragraph (it is not a lone GO TO)",
        {at_proc(c, g.from)});
  }
}

// The procedures named by a PERFORM on a debugging line (`D` in the
// indicator column, or `>>D`): comments unless the program is compiled
// WITH DEBUGGING MODE. Name (upper case) -> where.
std::unordered_map<std::string, Location> debug_performs(const ScanResult& scan) {
  std::unordered_map<std::string, Location> out;
  for (uint16_t f = 0; f < scan.texts.size(); ++f) {
    const std::string& t = scan.texts[f];
    uint32_t line = 0;
    for (size_t at = 0; at < t.size();) {
      size_t end = t.find('\n', at);
      if (end == std::string::npos) end = t.size();
      ++line;
      std::string_view l(t.data() + at, end - at);
      at = end + 1;
      size_t body = std::string_view::npos;
      // Index 6 is column 7, the indicator column of fixed format. The statement text starts right
      // after it, and a line that ends at the indicator has none.
      if (l.size() > 7 && (l[6] == 'D' || l[6] == 'd')) body = 7;
      size_t dd = l.find(">>D");
      // The directive has to be followed by a blank or the end of the line, so that a longer word
      // such as >>DEFINE is not taken for it.
      if (dd != std::string_view::npos && (dd + 3 == l.size() || l[dd + 3] == ' ')) body = dd + 3;
      if (body == std::string_view::npos) continue;
      std::string up;
      for (char ch : l.substr(body)) up += char(std::toupper(static_cast<unsigned char>(ch)));
      size_t k = up.find("PERFORM ");
      if (k == std::string::npos) continue;
      // 8 is the length of "PERFORM " with its blank; more blanks may stand before the name.
      size_t from = up.find_first_not_of(' ', k + 8);
      if (from == std::string::npos) continue;
      size_t to = up.find_first_of(" .,", from);
      std::string name = up.substr(from, to == std::string::npos ? std::string::npos : to - from);
      // emplace keeps the first debugging line for a name. Both offsets count from 0 and columns
      // from 1, hence the + 1: a D in column 7 gives body 7, PERFORM in column 12 is then found at
      // k = 4, and 7 + 4 + 1 is 12.
      if (!name.empty()) out.emplace(name, Location{f, line, uint32_t(body + k + 1), "PERFORM " + name + " on a debugging line"});
    }
  }
  return out;
}

// Reports a run of neighbouring unreachable procedures as one finding at its first procedure, and
// tries to say why it is not reached: a misspelt reference first, then a PERFORM that stands on a
// debugging line.
void rule_unreachable(const Ctx& c) {
  const Program& prog = c.prog;
  std::unordered_map<std::string, Location> debugOnly;
  // Searching all the source text is put off until there is an unreachable procedure to explain.
  if (!c.f.unreachable.empty()) debugOnly = debug_performs(c.scan);
  const auto& un = c.f.unreachable;
  // The procedures that end a THRU range: an EXIT paragraph there that is
  // missed only because the body before it cannot fall through is part of
  // that range's story, not a fault of its own.
  std::vector<uint8_t> endsThru(prog.procs.size(), 0);
  for (const RangeFacts& r : c.f.ranges)
    if (performed(r) && !r.backwards && r.last != r.start && r.last < endsThru.size()) endsThru[r.last] = 1;
  // Misspelt names and the procedure each was likely meant to be.
  std::vector<std::pair<uint16_t, const UnresolvedRef*>> meant;
  for (const UnresolvedRef& u : prog.unresolved)
    if (!u.ambiguous && u.qual.empty()) {
      // Uses the same guess as rule_unresolved, so the two findings agree on which procedure a
      // misspelt name was meant to be.
      uint16_t near = near_name(prog, u.name);
      if (near != 0xFFFF) meant.push_back({near, &u});
    }
  for (size_t i = 0; i < un.size();) {
    // A run of consecutive procedures (section headers without statements
    // between them count as part of it).
    size_t j = i + 1;
    // Looks at the procedures strictly between a and b; neighbours have none and pass. If 4 and 6
    // are unreachable, 5 joins them into one run when it is a section header without statements,
    // and splits them when it is a paragraph.
    auto between_empty = [&](uint16_t a, uint16_t b) {
      for (uint32_t p = a + 1u; p < b; ++p)
        if (prog.procs[p].kind != ProcKind::Section || prog.procs[p].statements) return false;
      return true;
    };
    while (j < un.size() && between_empty(un[j - 1], un[j])) ++j;
    uint16_t first = un[i], last = un[j - 1];
    // A run is left out when each procedure in it is a lone EXIT that ends a THRU range. A single
    // other procedure makes the whole run count, its EXIT paragraphs included.
    bool onlyExit = true;
    for (size_t x = i; x < j; ++x) onlyExit = onlyExit && prog.procs[un[x]].exitOnly && endsThru[un[x]];
    if (!onlyExit) {
      std::vector<Location> rel;
      std::string why;
      // Every misspelt reference that points into the run becomes a related place, while the
      // message text explains just the first.
      for (const auto& [p, u] : meant)
        if (p >= first && p <= last) {
          rel.push_back(Location{u->file, u->line, u->column, u->verb + " " + u->name + " (misspelt?)"});
          if (why.empty()) why = "; the " + u->verb + " at line " + std::to_string(u->line) + " names " + u->name + ", not " + name(c, p);
        }
      // Looked up for the first procedure of the run alone, and used only when no misspelling
      // explains the run.
      auto dbg = debugOnly.find(prog.procs[first].name);
      if (why.empty() && dbg != debugOnly.end()) {
        why = "; it is only performed from a debugging line (line " + std::to_string(dbg->second.line) +
              "), a comment unless the program is compiled WITH DEBUGGING MODE";
        rel.push_back(dbg->second);
      }
      std::string msg = first == last ? name(c, first) + " is not reached from any entry point"
                                      : name(c, first) + " through " + name(c, last) + " are not reached from any entry point";
      add(c, "unreachable-procedure", at_proc(c, first), msg + why, rel);
    }
    i = j;
  }
}

// Turns the escapes of each range around, so that a GO TO leaving several ranges gives one finding
// that names them all. The ordered map makes the findings follow the order of Program::gotos.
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
      // range_where may have returned a procedure header with that procedure's name as its
      // message; both cases get the same wording here.
      rel.back().message = "the PERFORM of " + rname(c, k);
    }
    rel.push_back(at_proc(c, g.target, "target " + name(c, g.target)));
    std::string what;
    if (g.altered) {
      what = "ALTER sends the GO TO in " + name(c, g.from) + " to " + name(c, g.target);
    } else if (g.via == GotoVia::Statement) {
      what = "GO TO " + name(c, g.target) + " in " + name(c, g.from);
    } else {
      const char* by = g.via == GotoVia::Aid ? "HANDLE AID" : g.via == GotoVia::Whenever ? "WHENEVER" : "HANDLE CONDITION";
      // Ends in ", and" because the text added below goes on with "leaves the PERFORM range". A
      // handler line of 0 means that there is none to show, and the phrase is dropped.
      what = "EXEC " + g.command + " at line " + std::to_string(g.line) + " may transfer to " + name(c, g.target) +
             " (" + by + (g.handlerLine ? " at line " + std::to_string(g.handlerLine) : std::string()) + "), and";
    }
    // One range with a THRU among those left is enough for the message to speak of the THRU span;
    // the other wordings are for ranges of a single procedure.
    bool thru = false;
    for (uint32_t k : ks) thru = thru || c.f.ranges[k].start != c.f.ranges[k].end;
    Location where{g.file, g.line, g.column, {}};
    add(c, "goto-leaves-range", where,
        what + " leaves the PERFORM range" + (ks.size() > 1 ? "s " : " ") + list(names) + ": " +
            name(c, g.target) + " is outside " + (thru ? "the THRU span" : ks.size() > 1 ? "them" : "it"),
        rel);
  }
}

void rule_recursion(const Ctx& c) {
  for (const Cycle& cy : c.f.cycles) {
    // The finding is placed at the first PERFORM of the cycle, and that same entry is erased from
    // `rel` below, so an empty list has to be skipped here.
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
    // The message lists at most 6 line numbers and then ", ...", while the related places hold all
    // the other PERFORMs of the cycle.
    for (size_t i = 0; i < cy.performs.size() && i < 6; ++i)
      lines += (i ? ", " : "") + std::to_string(c.prog.performs[cy.performs[i]].line);
    msg += " (PERFORM at line" + std::string(cy.performs.size() > 1 ? "s " : " ") + lines +
           (cy.performs.size() > 6 ? ", ..." : "") + ")";
    Location where = at_perform(c, cy.performs[0]);
    // The first entry is the finding's own place, so it would be shown twice.
    rel.erase(rel.begin());
    add(c, "recursive-perform", where, msg, rel);
  }
}

// Two rules over the same range. A PERFORM that does not come back because the program can end
// inside it is not called one that never returns; the second rule covers it, when the range's own
// procedures do the ending.
void rule_returns(const Ctx& c) {
  for (uint32_t k = 0; k < c.f.ranges.size(); ++k) {
    const RangeFacts& r = c.f.ranges[k];
    if (!performed(r) || r.backwards) continue;
    // canEnd also counts ranges performed from this one. A range that stops only because a range
    // it performs ends the program therefore gets neither finding here; that other range is the
    // one to name.
    if (!r.returns && !r.canEnd) {
      // The search depends on `own` being ascending. It picks the wording: either the last
      // procedure runs but control leaves it another way, or control does not get to it at all.
      bool reached = std::binary_search(r.own.begin(), r.own.end(), r.last);
      add(c, "range-never-returns", range_where(c, k),
          "the PERFORM of " + rname(c, k) + " never returns: " +
              (reached ? name(c, r.last) + " does not fall out of its end"
                       : "the end of " + name(c, r.last) + " is not reached from " + name(c, r.start)),
          range_performs(c, k));
    }
    if (r.ender != 0xFFFF) {
      // An index from realProcs on is not a procedure of the source but the point past the last
      // one, where control falls off the end.
      bool tail = r.ender >= c.prog.realProcs;
      // FACT_NONE is larger than any step index, so an ender without a statement gives null here
      // rather than a read past the table.
      const FlowStep* st = r.enderStep < c.prog.flow.size() ? &c.prog.flow[r.enderStep] : nullptr;
      std::string how = tail ? std::string("control falls off the end of the procedure division")
                        : !st ? name(c, r.ender) + " stops the run or leaves the program"
                        : st->op == FlowOp::ExitProgram
                            ? "the EXIT PROGRAM in " + name(c, r.ender) + " can return to the caller, when the program is called"
                        : st->op == FlowOp::MayLeave ? "the EXEC CICS XCTL in " + name(c, r.ender) + " can leave the program"
                                                     : name(c, r.ender) + " stops the run or leaves the program";
      Location where = tail || !st ? range_where(c, k) : Location{st->file, st->line, st->column, {}};
      // Passes 0 because the finding is normally placed at the statement that ends the program, so
      // the first PERFORM has to be listed as well.
      std::vector<Location> rel = range_performs(c, k, 0);
      add(c, "range-can-end-program", where,
          "performing " + rname(c, k) + " can end the program: " + how + (r.returns ? "" : "; the PERFORM never returns"),
          rel);
    }
  }
}

// Goes through the PERFORM statements, not the ranges, so each wrong statement is reported at its
// own line, whether or not an entry point reaches it. Procedures are numbered in source order, so
// comparing indices is enough.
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
  // Marks hold the number of the starting range, so they need no clearing between starts: a mark
  // left by another start simply does not match. FACT_NONE matches no range.
  std::vector<uint32_t> seen(R.size(), FACT_NONE), via(R.size(), FACT_NONE), todo;
  for (uint32_t a = 0; a < R.size(); ++a) {
    // A range whose end no other performed range shares cannot be the outer one of a pair, which
    // spares most searches in an ordinary program.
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
        // Queued before the test of its end, because a range that ends elsewhere can still perform
        // one that shares the end. If 1 performs 2 and 2 performs 3, and 1 and 3 end alike, the
        // pair is (1, 3) with the PERFORM made in 2.
        todo.push_back(b);
        if (R[b].backwards || R[b].last != R[a].last) continue;
        // The pair is stored smaller number first, so two ranges that perform each other are
        // reported once. For 2 and 5 the search from 2 records (2, 5), and the one from 5 finds it
        // already there.
        if (pairs.insert({std::min(a, b), std::max(a, b)}).second) out.push_back({a, b, via[b]});
      }
    }
  }
  return out;
}

// Placed at the PERFORM that starts the inner range, since that is where the second return comes
// to wait on the same end; the outer PERFORM is the related place.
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
  // Later range -> the earlier ranges it meets, each with the procedures they share in ascending
  // order.
  std::map<uint32_t, std::vector<std::pair<uint32_t, std::vector<uint16_t>>>> byLater;
  // Ranges whose search hit one of the two limits, so that the message can say there may be
  // others.
  std::set<uint32_t> cut;
};

Overlaps overlaps_find(const Ctx& c) {
  constexpr size_t kPartners = 32;
  const auto& R = c.f.ranges;
  Overlaps ov;
  // The inverse of `own`: for each procedure, the performed ranges that run it. Looking partners
  // up here avoids comparing every range with every other.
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
  // A strict order by place of the first PERFORM, with the range number to break ties. Each
  // overlapping pair is therefore reported once, under whichever range comes later.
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
        // The break leaves only the inner loop; the outer one stops because its condition finds k
        // in `cut`. Without that test the unsigned budget would have wrapped round and the search
        // would go on almost without limit.
        if (budget-- == 0) {
          ov.cut.insert(k);
          break;
        }
        if (o == k || stamp[o] == k) continue;
        // Marked before the tests that may reject it, so a range sharing many procedures with k is
        // weighed once.
        stamp[o] = k;
        if (R[o].start == R[k].start || nested.count({std::min(o, k), std::max(o, k)}) || !earlier(o, k)) continue;
        if (partners.size() == kPartners) {
          ov.cut.insert(k);
          break;
        }
        partners.push_back(o);
      }
    // Partners were found in the order of the shared procedures; sorting puts them in source order
    // for the message and the related places.
    std::sort(partners.begin(), partners.end(), earlier);
    for (uint32_t o : partners) {
      std::vector<uint16_t> ps;
      // Needs both lists ascending. The result holds at least one procedure, since a partner is
      // found through a procedure both ranges run, and rule_overlap relies on that when it reads
      // ps[0].
      std::set_intersection(R[k].own.begin(), R[k].own.end(), R[o].own.begin(), R[o].own.end(),
                            std::back_inserter(ps));
      ov.byLater[k].push_back({o, ps});
    }
  }
  return ov;
}

// Why ranges k and o share procedure p: their spans, or the GO TO (or the
// fall) by which the range whose span does not hold p reaches it.
// `gotosTo`: per procedure, the GO TOs going to it (Program::gotos).
std::string overlap_cause(const Ctx& c, const std::vector<std::vector<uint32_t>>& gotosTo, uint32_t k, uint32_t o,
                          uint16_t p) {
  const auto& R = c.f.ranges;
  if (facts_in_span(R[k], p) && facts_in_span(R[o], p))
    return (R[k].start != R[k].end && R[o].start != R[o].end ? "both THRU spans hold " : "both ranges hold ") + name(c, p);
  // The range to explain is the one whose span does not hold p. When neither span holds it, this
  // picks k, the range the finding is about.
  uint32_t outer = facts_in_span(R[k], p) ? o : k;
  const RangeFacts& out = R[outer];
  const GotoRef* go = nullptr;
  // Considers GO TOs made in the range's own procedures, and prefers one that starts inside its
  // THRU span, because that is where control first left. A later GO TO replaces the choice only if
  // it has this advantage over the present one.
  for (uint32_t gi : gotosTo[p]) {
    const GotoRef& g = c.prog.gotos[gi];
    if (std::binary_search(out.own.begin(), out.own.end(), g.from) &&
        (!go || (facts_in_span(out, g.from) && !facts_in_span(out, go->from))))
      go = &g;
  }
  // With no GO TO from the range to p, what is left is that control fell into it from the
  // procedure before.
  std::string by = !go ? std::string("falling through")
                   : go->altered ? "the ALTER at line " + std::to_string(go->line)
                   : go->via == GotoVia::Statement ? "GO TO at line " + std::to_string(go->line)
                                                   : "a handler's transfer from EXEC " + go->command + " at line " +
                                                         std::to_string(go->line);
  return rname(c, outer) + " reaches " + name(c, p) + " by " + by;
}

void rule_overlap(const Ctx& c) {
  Overlaps ov = overlaps_find(c);
  // Built once for all pairs, so that overlap_cause looks at the GO TOs to one procedure instead
  // of going through all of them each time.
  std::vector<std::vector<uint32_t>> gotosTo(c.prog.procs.size());
  for (uint32_t i = 0; i < c.prog.gotos.size(); ++i)
    if (c.prog.gotos[i].target < gotosTo.size()) gotosTo[c.prog.gotos[i].target].push_back(i);
  for (auto& [k, others] : ov.byLater) {
    // The other ranges, gathered by what they share and why.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    std::vector<Location> rel;
    for (auto& [o, ps] : others) {
      std::vector<std::string> pn;
      // `list` shows 4 names at most, so no more are built; the full count goes along as its
      // total.
      for (size_t i = 0; i < ps.size() && i < 4; ++i) pn.push_back(name(c, ps[i]));
      // The text itself is the key: partners that share the same procedures for the same reason
      // are named together. The reason is worked out for the lowest shared procedure and stands
      // for the rest.
      std::string key = list(pn, ps.size()) + "; " + overlap_cause(c, gotosTo, k, o, ps[0]);
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == key; });
      if (g == groups.end()) groups.push_back({key, {rname(c, o)}});
      else g->second.push_back(rname(c, o));
      rel.push_back(ov.where[o]);
      rel.back().message = "the PERFORM of " + rname(c, o);
    }
    std::string msg = "the PERFORM range " + rname(c, k) + " shares procedures with ";
    for (size_t i = 0; i < groups.size() && i < 3; ++i)
      msg += (i ? "; with " : "") + list(groups[i].second) + " (" + groups[i].first + ")";
    // Added both when more than 3 groups exist and when the search was cut short, so the reader
    // knows that the list is not complete.
    if (groups.size() > 3 || ov.cut.count(k)) msg += "; and others";
    add(c, "overlapping-ranges", ov.where[k], msg, rel);
  }
}

void rule_fall_into(const Ctx& c) {
  const auto& R = c.f.ranges;
  // The first performed range starting at each procedure.
  std::unordered_map<uint16_t, uint32_t> startOf;
  // emplace keeps the lowest-numbered range for each start. Only its PERFORMs are listed as
  // related places, even when the procedure also starts a longer range.
  for (uint32_t k = 0; k < R.size(); ++k)
    if (performed(R[k]) && !R[k].backwards) startOf.emplace(R[k].start, k);
  for (const FallInto& fi : c.f.fallInto) {
    auto it = startOf.find(fi.proc);
    if (it == startOf.end()) continue;
    uint16_t s = fi.proc;
    uint32_t q = fi.range;
    const RangeFacts& o = R[q];
    std::vector<Location> rel = range_performs(c, it->second, 0);
    // s - 1 is a real procedure, because control fell into s from the one before it. An entry
    // range whose name begins with ENTRY is shown by that name, any other as "program start".
    add(c, "fall-into-performed", at_proc(c, s),
        "control falls into " + name(c, s) + " from " + name(c, s - 1) + " (" +
            (o.entry ? "from the " + (rname(c, q).rfind("ENTRY", 0) == 0 ? rname(c, q) : std::string("program start"))
                     : "in " + rname(c, q)) +
            "), and " + name(c, s) + " is also performed" +
            (rel.empty() ? std::string() : " at line " + std::to_string(rel[0].line)) +
            (fi.more ? "; control falls on into " + std::to_string(fi.more) + " more performed procedure" +
                           (fi.more > 1 ? "s" : "") + ", up to " + name(c, fi.lastInto)
                     : std::string()),
        rel);
  }
}

void rule_mixed_thru(const Ctx& c) {
  std::map<uint16_t, std::vector<uint32_t>> alone, thru;
  for (uint32_t i = 0; i < c.prog.performs.size(); ++i) {
    const PerformRef& pr = c.prog.performs[i];
    // This PERFORM is recorded by the scanner for a declarative section and is not a statement the
    // user wrote, so it says nothing about how the procedure is meant to be performed.
    if (facts_is_declarative(c.prog, pr)) continue;
    (pr.start == pr.end ? alone : thru)[pr.start].push_back(i);
  }
  // One finding per start that appears in both maps, placed at its first PERFORM without THRU. The
  // message quotes the first THRU; all of them are related places. PERFORM A twice and PERFORM A
  // THRU A-EXIT once give a single finding.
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

// Reports both halves of the mechanism: every ALTER, and every GO TO without a target together
// with the ALTERs that name its paragraph. A paragraph altered twice gives two findings of the
// first kind.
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

// In a contained program the implicit EXIT PROGRAM at the end is defined
// behaviour.
void rule_falls_off(const Ctx& c) {
  uint32_t n = c.prog.realProcs;
  // The test for 0 has to come before n - 1 is used, which would wrap to the largest index in a
  // program without procedures.
  if (n == 0 || !c.f.fallsOffEnd || c.prog.nested) return;
  add(c, "falls-off-end", at_proc(c, n - 1),
      "control can fall off the end of the procedure division after " + name(c, n - 1));
}

}  // namespace

const char* severity_name(Severity s) noexcept {
  return s == Severity::Error ? "error" : s == Severity::Warning ? "warning" : "note";
}

const std::vector<RuleInfo>& findings_rules() { return kRules; }

// The pointer goes into kRules, which does not change, so it stays valid and callers may keep it.
// An unknown id gives null.
const RuleInfo* findings_rule(const std::string& id) {
  for (const RuleInfo& r : kRules)
    if (id == r.id) return &r;
  return nullptr;
}

// The rule's default comes first, then `disabled`, then `enabled`, so a rule named in both lists
// is on.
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
  // The order of these calls shows in the output: findings at the same file, line and column keep
  // it through the stable sort below.
  rule_unresolved(c);
  rule_unalterable(c);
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
  // Filtering afterwards keeps the choice of rules out of the rule functions. Each finding's id is
  // in kRules, since add has already looked it up there.
  out.erase(std::remove_if(out.begin(), out.end(), [&](const Finding& f) { return !rules.on(*findings_rule(f.rule)); }),
            out.end());
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.where.file, a.where.line, a.where.column) < std::tie(b.where.file, b.where.line, b.where.column);
  });
  return out;
}

std::string findings_gcc_line(const ScanResult& scan, const Finding& f) {
  // A file number outside the scan's list gives an empty path instead of a failure, and a column
  // of 0 is left out of the line.
  std::string path = f.where.file < scan.files.size() ? scan.files[f.where.file] : std::string();
  std::string s = path + ":" + std::to_string(f.where.line) + ":";
  if (f.where.column) s += std::to_string(f.where.column) + ":";
  return s + " " + severity_name(f.severity) + ": " + f.message + " [" + f.rule + "]";
}

// Compares the numeric values, so the enumerators of Severity have to stay in rising order: note,
// warning, error.
bool findings_meets(Severity s, Severity level) noexcept { return uint8_t(s) >= uint8_t(level); }

namespace {

// The comment of a source line: after `*>` outside literals, or columns
// 73 and on.
std::string comment_of(std::string_view l) {
  // Follows literals so that a `*>` inside quotes is not taken for a comment. A doubled quote
  // closes the literal and opens it again at once, so 'IT''S *> X' is skipped as a whole.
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
  // Reached when no `*>` was found outside a literal. Index 72 is column 73, where the reference
  // area of fixed format ends.
  return l.size() > 72 ? std::string(l.substr(72)) : std::string();
}

// The comment of a line that is a `*>` comment and nothing else (blanks,
// or a fixed-format sequence area, before it), else empty: such lines
// speak for the line below them.
std::string own_line_comment(std::string_view l) {
  size_t at = l.find("*>");
  if (at == std::string_view::npos) return std::string();
  bool blank = l.find_first_not_of(" \t") == at;
  // The blank put in front makes the result non-empty even for a bare `*>`, so suppressed_above
  // goes on past such a line instead of taking it for the end of the comment block. Index 6 is
  // column 7, after a sequence area that may hold anything.
  return blank || at == 6 ? " " + std::string(l.substr(at + 2)) : std::string();
}

bool suppressed(const std::string& comment, const char* rule) {
  // Lowering the whole comment lets the marker and the ids be written in either case; the rule ids
  // in kRules are lower case.
  std::string low;
  for (char ch : comment) low += char(std::tolower(static_cast<unsigned char>(ch)));
  size_t at = low.find("vetaid-ignore");
  if (at == std::string::npos) return false;
  // 13 is the length of "vetaid-ignore".
  at += 13;
  while (at < low.size() && low[at] == ' ') ++at;
  // Without a colon the marker covers every rule; with one, only the ids that follow it.
  if (at >= low.size() || low[at] != ':') return true;
  std::string id;
  // Runs one step past the end with a made-up blank, so that the last id is compared too. For
  // "vetaid-ignore: alter, mixed-thru" the comma ends the first id and that blank the second.
  // Empty pieces between separators match no rule, and a colon with nothing after it suppresses
  // nothing.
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
bool suppressed_above(const LineIndex& lines, uint32_t line, const char* rule) {
  for (uint32_t l = line - 1; l >= 1 && l + 16 >= line; --l) {
    std::string c = own_line_comment(lines.line(l));
    // The first line that is not a comment on its own ends the block, so a marker further up does
    // not reach across code.
    if (c.empty()) return false;
    if (suppressed(c, rule)) return true;
  }
  return false;
}

}  // namespace

// `texts` has to be numbered like the files in Location::file, since that number picks the text in
// which the comment is looked for.
void findings_suppress(std::vector<Finding>& findings, const std::vector<std::string>& texts) {
  std::vector<LineIndex> lines(texts.size());
  findings.erase(std::remove_if(findings.begin(), findings.end(),
                                [&](const Finding& f) {
                                  // A finding without a known source line has no comment to
                                  // consult and is kept.
                                  if (f.where.file >= texts.size() || f.where.line == 0) return false;
                                  LineIndex& l = lines[f.where.file];
                                  // Each text is indexed at the first finding in it, so files
                                  // without findings cost nothing.
                                  if (!l.indexed()) l.index(texts[f.where.file]);
                                  return suppressed(comment_of(l.line(f.where.line)), f.rule) ||
                                         suppressed_above(l, f.where.line, f.rule);
                                }),
                 findings.end());
}

}  // namespace vetaid::cobol
